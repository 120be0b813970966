/*
 * Shows a one-row table with a text field for editing a track's name. The name member is the
 * working copy: it fills the field when the cell is built, follows each edit, and decides whether
 * Done is enabled. The Done button and the keyboard's return key both end in the same method,
 * which passes this controller to the delegate, provided that still exists.
 */
#include "editor/RenameTrackController.h"

#include "editor/DocumentController.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Font.h"
#include "platform/ui/controllers/NavigationItem.h"

RenameTrackController::RenameTrackController(std::string initialName, std::int32_t number,
                                             DocumentController* delegate)
    : VelmoraTableController(std::string(kInterfaceName)), name_(std::move(initialName)), delegate_(delegate) {
    // The weak reference lets done() detect a destroyed delegate behind the raw pointer. The
    // delegate must already be owned by a shared_ptr here; otherwise the reference is empty,
    // counts as expired, and the rename is never reported.
    if (delegate_) delegateAlive_ = delegate_->weak_from_this();
    setTitle(fnd::format(fnd::L("Rename Track %d"), number));
    doneButton_ = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done, this, "done",
                                                    [this](ui::BarButtonItem*) { done(); });
    doneButton_->setEnabled(!name_.empty());
    navigationItem().setRightBarButtonItem(doneButton_);
}

// The field and the button can be held elsewhere and outlive this screen, and their callbacks
// capture a raw `this`, so both are detached here. The field's delegate is cleared only if it is
// still this object.
RenameTrackController::~RenameTrackController() {
    if (auto field = textField_.lock()) {
        if (field->delegate() == this) field->setDelegate(nullptr);
        field->removeTarget(this, "textChanged:", ui::ControlEventEditingChanged);
    }
    if (doneButton_) doneButton_->setTarget(nullptr, {}, nullptr);
}

void RenameTrackController::viewWillAppear(bool animated) {
    VelmoraTableController::viewWillAppear(animated);
    if (ui::TableView* table = tableView()) setContentSizeForViewInPopover({view()->bounds().width(), table->contentSize().height});
}

void RenameTrackController::viewDidAppear(bool animated) {
    VelmoraTableController::viewDidAppear(animated);
    if (ui::ViewController* parent = parentViewController()) parent->setContentSizeForViewInPopover(contentSizeForViewInPopover());
    // The field exists only once its cell has been filled; until then the weak pointer is empty
    // and no keyboard is raised.
    if (auto field = textField_.lock()) field->becomeFirstResponder();
}

std::string RenameTrackController::customTableViewTitleForSection(ui::TableView&, std::int32_t) {
    return fnd::L("Track name:");
}

void RenameTrackController::customTableViewFillCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&) {
    ui::View* content = cell.contentView();
    // A reused cell already carries the field, found by its tag, so the target is added once per
    // field and an edit isn't reported twice.
    auto* field = dynamic_cast<ui::TextField*>(content->viewWithTag(kTextFieldTag));
    if (!field) {
        const double size = ui::Font::labelFontSize();
        const ui::Rect bounds = content->bounds();
        // With a font size of 17 the field is 23 high, and in a row 44 high it starts 10.5 from
        // the top.
        const double height = size + 6;
        auto made = std::make_shared<ui::TextField>(
            ui::Rect{bounds.origin.x + 20, bounds.origin.y + (bounds.height() - height) / 2, bounds.width() - 40, height});
        made->setTag(kTextFieldTag);
        made->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        made->setPlaceholder(fnd::L("You must supply a name"));
        made->setFont(ui::Font::boldSystemFontOfSize(size));
        made->setAutocapitalizationType(ui::TextAutocapitalizationType::Words);
        made->setEnablesReturnKeyAutomatically(true);
        made->setDelegate(this);
        made->addTarget(this, "textChanged:", ui::ControlEventEditingChanged,
                        [this](ui::Control* c) { textChanged(static_cast<ui::TextField&>(*c)); });
        content->addSubview(made);
        field = made.get();
    }
    textField_ = std::static_pointer_cast<ui::TextField>(field->shared_from_this());
    // Taking the text from the working copy means a refilled cell keeps what was typed so far.
    field->setText(name_);
    cell.setSelectionStyle(ui::TableViewCellSelectionStyle::None);
}

void RenameTrackController::textChanged(ui::TextField& field) {
    name_ = field.text();
    doneButton_->setEnabled(!name_.empty());
}

bool RenameTrackController::textFieldShouldReturn(ui::TextField&) {
    done();
    return true;
}

void RenameTrackController::done() {
    if (auto field = textField_.lock()) field->resignFirstResponder();
    // Done is disabled without a name, and so is the return key.
    if (name_.empty()) return;
    if (delegate_ && !delegateAlive_.expired()) delegate_->renameTrackControllerFinished(*this);
}

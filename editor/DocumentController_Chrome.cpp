// The editor's chrome: time bar, sidebar, command sheet, banner, titles and view settings.
// Main thread only.

#include "editor/DocumentController.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/model/Document.h"
#include "display/Drawing.h"
#include "display/GradientView.h"
#include "display/InPlaceTextEditor.h"
#include "display/ProgressMonitorView.h"
#include "display/RoundRectView.h"
#include "display/WaveRangeView2.h"
#include "display/WaveView2.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/touch/Recognizers.h"


#include <cmath>

namespace {

// removeProgressMonitors finds the progress overlays under the editor's view by this tag.
constexpr std::int64_t kProgressOverlayTag = fnd::fourCC("prog");
// The swipe handle travels 96 points while the rows, the time bar's side and the timeline shift by
// kSidebarWidth.
constexpr double kSidebarHandleShift = 96;
constexpr double kBannerHeight = 44;

fnd::UserDefaults& defaults() { return fnd::UserDefaults::standardUserDefaults(); }
bool setting(const char* key) { return defaults().boolForKey(key); }

// Returns a reference to one function-local static, so setFreeSpaceProbe and checkFreeSpace work
// on the same slot. An empty function means that homeFreeBytes is asked instead.
std::function<std::optional<double>()>& freeSpaceProbe() {
    static std::function<std::optional<double>()> probe;
    return probe;
}

// An unreadable volume gives nullopt rather than 0, so checkFreeSpace can tell an unknown amount
// from a full disk.
std::optional<double> homeFreeBytes() {
    const auto bytes = fnd::FileManager::defaultManager().freeSpace(fnd::Folders::home());
    return bytes ? std::optional<double>(double(*bytes)) : std::nullopt;
}

// Accepts null because the callers pass the results of tag lookups, and a row or the sidebar may
// lack that view.
void moveBy(ui::View* v, double dx) {
    if (!v) return;
    ui::Rect f = v->frame();
    f.origin.x += dx;
    v->setFrame(f);
}

// Turns a borrowed view pointer into an owning one, so an animation block can hold the view until
// it has run.
std::shared_ptr<ui::View> strong(ui::View* v) { return v ? v->shared_from_this() : nullptr; }

} // namespace

// Sheets and the title editor are held weakly here and can outlive the controller. Their delegate
// and target pointers to it are cleared while it goes away, so a late dismissal or editing event
// has no dead object to call.
DocumentController::ChromeLinks::~ChromeLinks() {
    for (const auto& weak : closingSheets)
        if (auto sheet = weak.lock()) sheet->setDelegate(nullptr);
    if (auto editor = titleEditor.lock()) {
        editor->setDelegate(nullptr);
        // Target, action and event must match those registered in inplaceEditTitle. The owner
        // field is therefore set there together with titleEditor.
        editor->removeTarget(owner, "inplaceRenamedProject:", ui::ControlEventEditingChanged);
        editor->removeTarget(owner, "inplaceRenameCancelled:", ui::ControlEventEditingDidEnd);
    }
}

// A bar button item takes precedence over a view. With neither the tag is 0, and ensureSingleSheet
// compares that value with the tag of the open sheet.
std::int64_t DocumentController::Sender::tag() const {
    if (item) return item->tag();
    return view ? view->tag() : 0;
}

void DocumentController::setFreeSpaceProbe(std::function<std::optional<double>()> probe) {
    freeSpaceProbe() = std::move(probe);
}

// ---------------------------------------------------------------------------------------------
// The time bar

void DocumentController::showOverviewBar() {
    // The bar's user interaction flag doubles as the record of whether it is shown. Without this
    // check a second call would push the bar and the table down by another bar height.
    if (!overviewBar_ || overviewBar_->isUserInteractionEnabled()) return;
    overviewBar_->setUserInteractionEnabled(true);
    const double h = overviewBar_->frame().height();
    const ui::Point c = overviewBar_->center();
    overviewBar_->setCenter({c.x, c.y + h});
    // The table gives up at the top what the bar takes, so its bottom edge stays put. With a bar
    // of height 40, a table at y 0 and 400 high becomes y 40 and 360 high; hideOverviewBar applies
    // the exact reverse.
    if (table_) {
        ui::Rect f = table_->frame();
        f.origin.y += h;
        f.size.height -= h;
        table_->setFrame(f);
    }
}

void DocumentController::hideOverviewBar() {
    if (!overviewBar_ || !overviewBar_->isUserInteractionEnabled()) return;
    overviewBar_->setUserInteractionEnabled(false);
    const double h = overviewBar_->frame().height();
    const ui::Point c = overviewBar_->center();
    overviewBar_->setCenter({c.x, c.y - h});
    if (table_) {
        ui::Rect f = table_->frame();
        f.origin.y -= h;
        f.size.height += h;
        table_->setFrame(f);
    }
}

// Leaves the stored "timebar.visible" setting alone, so a later updateOverviewBar shows the bar
// again if the setting is still on.
void DocumentController::hideOverviewBarAnimated() {
    ui::View::animateWithDuration(ui::View::defaultAnimationDuration(), [this] { hideOverviewBar(); });
}

// Brings the bar in line with the stored setting. It can be called repeatedly, since the show and
// hide methods return early when the bar is already in the wanted state.
void DocumentController::updateOverviewBar() {
    if (setting("timebar.visible"))
        showOverviewBar();
    else
        hideOverviewBar();
}

void DocumentController::toggleOverviewBar() {
    // The setting is written before the animation because updateOverviewBar reads it back to
    // choose the direction.
    defaults().setBool(!setting("timebar.visible"), "timebar.visible");
    ui::View::animateWithDuration(ui::View::defaultAnimationDuration(), [this] { updateOverviewBar(); });
}

// ---------------------------------------------------------------------------------------------
// Sheets

bool DocumentController::ensureSingleSheet(Sender sender) {
    if (!commandSheet_) return false;
    // The sheet reports its dismissal later; a sheet opened meanwhile must not be the one let go.
    std::shared_ptr<ui::ActionSheet> sheet = std::move(commandSheet_);
    // Entries of sheets that are already destroyed are dropped first, which keeps the list from
    // growing with every sheet opened. The leaving sheet is then remembered so that ~ChromeLinks
    // can still detach it.
    std::erase_if(chromeLinks_.closingSheets, [](const std::weak_ptr<ui::ActionSheet>& s) { return s.expired(); });
    chromeLinks_.closingSheets.push_back(sheet);
    // The tag is compared before the dismissal starts, while the sheet is certain to be intact;
    // the local shared pointer keeps it alive through the call.
    const bool same = sheet->tag() == sender.tag();
    sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), true);
    return same;
}

void DocumentController::specialAction(Sender sender) {
    if (ensureSingleSheet(sender)) return;
    dismissFloatingCopy();
    // The order of the buttons is a contract with commandSheetDidDismissWithButtonIndex, which
    // acts on the bare index. On a pad the four view commands are left out and Help moves from
    // index 7 to index 3, so a button added here needs a matching case there.
    std::vector<std::string> buttons{fnd::L("Rename Project"), fnd::L("Mix Down Tracks"), fnd::L("Quick Export")};
    if (!ui::Device::current().isPad()) {
        buttons.push_back(fnd::L(setting("sidebar.tucked") ? "Show Side Bar" : "Hide Side Bar"));
        buttons.push_back(fnd::L(setting("timebar.visible") ? "Hide Time Bar" : "Show Time Bar"));
        buttons.push_back(fnd::L(setting("zoom.vertical") ? "Unzoom Vertically" : "Zoom Vertically & Show Volume"));
        buttons.push_back(fnd::L("Zoom Out"));
    }
    buttons.push_back(fnd::L("Help"));
    auto sheet = ui::ActionSheet::make("", this, fnd::L("Cancel"), "", std::move(buttons));
    sheet->setTag(kCommandSheetTag);
    // Stored before showing, so a dismissal reported during the show call finds the sheet
    // registered. A sender with neither item nor view shows nothing, and the visibility check
    // below then releases the sheet.
    commandSheet_ = sheet;
    if (sender.item)
        sheet->showFromBarButtonItem(*sender.item, true);
    else if (sender.view)
        sheet->showFromRect(sender.view->bounds(), sender.view, true);
    // A sheet that could not be shown is not open: the next tap opens one again.
    if (!sheet->isVisible() && commandSheet_ == sheet) {
        // The delegate goes first, so the dropped sheet cannot report a dismissal to the editor.
        sheet->setDelegate(nullptr);
        commandSheet_.reset();
    }
}

// Opens no sheet of its own; a tap here just closes one that is open.
void DocumentController::viewAction(Sender sender) { ensureSingleSheet(sender); }

void DocumentController::titleTapped(Sender sender) { ensureSingleSheet(sender); }

void DocumentController::actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet, int index) {
    // The handlers below may open another sheet or let go of commandSheet_, which could be the
    // last owner. This reference keeps the argument valid until the final comparison.
    auto keep = sheet.shared_from_this();
    const std::int64_t tag = sheet.tag();
    // This sheet's handler receives every index, the cancel button's included. The other two
    // sheets are told about real choices and not about a cancel or a negative index.
    if (tag == kDropboxSheetTag) {
        dropboxSheetDidDismissWithButtonIndex(index);
    } else if (index != sheet.cancelButtonIndex() && index >= 0) {
        if (tag == kCommandSheetTag)
            commandSheetDidDismissWithButtonIndex(index);
        else if (tag == kTrackNameTag)
            gearSheetDidDismissWithButtonIndex(index);
    }
    // Compares identity because commandSheet_ may by now hold a newer sheet, opened by a handler
    // or after ensureSingleSheet moved this one out.
    if (commandSheet_.get() == &sheet) commandSheet_.reset();
}

void DocumentController::commandSheetDidDismissWithButtonIndex(int index) {
    // From index 3 on the meaning depends on the device, since specialAction builds a shorter list
    // on a pad. Index 3 is Help there and the sidebar toggle elsewhere; the later cases do nothing
    // on a pad.
    const bool pad = ui::Device::current().isPad();
    switch (index) {
    case 0: inplaceEditTitle(titleControl()); break;
    case 1: enterMixdownMode(); break;
    case 2: quickExport(); break;
    case 3:
        if (pad)
            showHelp();
        else
            toggleSidebar();
        break;
    case 4:
        if (!pad) toggleOverviewBar();
        break;
    case 5:
        // Passes the opposite of the stored setting, in step with the button title that
        // specialAction derived from the same setting.
        if (!pad) setVerticalZoom(!setting("zoom.vertical"));
        break;
    case 6:
        if (!pad) zoomOutFull();
        break;
    case 7:
        if (!pad) showHelp();
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Transient text

void DocumentController::transientTextNotification(const std::string& text) {
    if (!isViewLoaded()) return;
    const ui::Font font = ui::Font::boldSystemFontOfSize(ui::Font::systemFontSize());
    const ui::Size size = font.sizeOfString(text);
    // The extra 20 points leave a margin of 10 on each side of the label: a text of 100 by 20
    // gives a bubble of 120 by 40 with its label at (10, 10).
    auto bubble = std::make_shared<RoundRectView>(ui::Rect{0, 0, size.width + 20, size.height + 20});
    bubble->setAlpha(0.8);
    bubble->setBorderRadius(8);
    auto label = std::make_shared<ui::Label>(ui::Rect{10, 10, size.width, size.height});
    label->setFont(font);
    label->setText(text);
    label->setBackgroundColor(ui::Color::clear());
    label->setTextColor(ui::Color::white());
    bubble->addSubview(label);

    // The navigation controller's view is preferred as host, so the bubble lies above the bars as
    // well as the editor.
    ui::NavigationController* nav = navigationController();
    ui::View* host = nav ? nav->view() : view();
    if (!host) return;
    host->addSubview(bubble);
    if (table_ && table_->superview()) {
        const ui::Rect f = table_->frame();
        // The table's frame is in its superview's coordinates and the bubble's centre in the
        // host's, so the midpoint has to be converted before it is used.
        bubble->setCenter(table_->superview()->convertPointToView({f.midX(), f.midY()}, host));
    } else {
        bubble->setCenter({host->bounds().midX(), host->bounds().midY()});
    }
    // The completion runs after the fade, when the editor may be gone. The bubble is captured by
    // shared pointer and removed in either case; the weak pointer decides whether animationDidStop
    // may be called for it.
    std::weak_ptr<ui::ViewController> self = weak_from_this();
    ui::View::animateWithDuration(
        1.0, 1.0, 0, [bubble] { bubble->setAlpha(0); },
        [self, this, bubble](bool) {
            if (self.lock())
                animationDidStop(bubble.get());
            else
                bubble->removeFromSuperview();
        });
}

void DocumentController::animationDidStop(ui::View* context) {
    if (context) context->removeFromSuperview();
}

// ---------------------------------------------------------------------------------------------
// The sidebar

void DocumentController::toggleSidebar() {
    ui::View* handle = sidebarWidget_.get();
    std::vector<ui::GestureRecognizerPtr> recognizers;
    if (handle) recognizers = ui::gestureRecognizers(*handle);
    if (!recognizers.empty())
        sidebarShowHideSwiped(*recognizers.front());
    else
        // Without the handle (the add-track row was never shown) the rows still change.
        sidebarShowHideFrom(handle);
}

void DocumentController::sidebarShowHideSwiped(ui::GestureRecognizer& gesture) {
    ui::View* container = gesture.view();
    // The gesture may sit on the arrow label itself. The handle is then its superview, and that is
    // the view which has to move.
    if (container && container->tag() == rowtag::indi) container = container->superview();
    sidebarShowHideFrom(container);
}

// Flips the stored sidebar state and moves everything that depends on it. The handle, the time
// bar's side and the timeline move in one animation, the rows in a second one, and on untucking
// the row widths are corrected in a third, delayed step. A null container just leaves out the
// handle.
void DocumentController::sidebarShowHideFrom(ui::View* container) {
    ui::Label* arrow = container ? dynamic_cast<ui::Label*>(container->viewWithTag(rowtag::indi)) : nullptr;

    // Read once before the setting is flipped below; every later choice of direction, arrow, sign
    // and delay depends on this old value.
    const bool untucking = setting("sidebar.tucked");
    if (container) {
        const auto recognizers = ui::gestureRecognizers(*container);
        // The recognizer is turned to the opposite direction for the next swipe: after the sidebar
        // comes out a left swipe puts it away, and after it is tucked a right swipe brings it
        // back.
        if (!recognizers.empty())
            if (auto* swipe = dynamic_cast<ui::SwipeGestureRecognizer*>(recognizers.front().get()))
                swipe->setDirection(untucking ? ui::SwipeLeft : ui::SwipeRight);
    }
    if (arrow) arrow->setText(untucking ? "\u2190" : "\u2192");
    // The new state is stored before any animation runs, so a toggle made while views are still
    // moving goes the other way instead of repeating this one.
    defaults().setBool(!untucking, "sidebar.tucked");
    // Positive moves content right to make room for the sidebar, negative moves it left over the
    // space the sidebar leaves.
    const double f = untucking ? kSidebarWidth : -kSidebarWidth;
    const double g = untucking ? kSidebarHandleShift : -kSidebarHandleShift;

    std::shared_ptr<ui::View> handle = strong(container);
    std::shared_ptr<ui::View> side = timeBarSide_;
    std::shared_ptr<ui::View> line = timelineView_.lock();
    ui::View::animateWithDuration(0.2, untucking ? 0.06 : 0.0, 0, [handle, side, line, f, g] {
        moveBy(handle.get(), g);
        moveBy(side.get(), f);
        if (line) {
            // Shifting the origin by f and taking f off the width leaves the timeline's right edge
            // where it was.
            ui::Rect r = line->frame();
            r.origin.x += f;
            r.size.width -= f;
            line->setFrame(r);
        }
    }, nullptr);

    // Rows are held weakly because the table may release cells before the delayed step runs. Rows
    // for which waveCellAtRow gives nothing are skipped.
    std::vector<std::weak_ptr<ui::View>> rows;
    const std::int32_t n = document_ ? std::int32_t(document_->trackCount()) : 0;
    for (std::int32_t r = 0; r < n; ++r)
        if (WaveCell* cell = waveCellAtRow(r)) rows.push_back(cell->weak_from_this());
    std::weak_ptr<ui::ViewController> self = weak_from_this();
    ui::View::animateWithDuration(0.26, [this, self, rows, f] {
        if (self.expired()) return;
        for (const auto& weak : rows)
            if (auto cell = std::dynamic_pointer_cast<WaveCell>(weak.lock())) applyTuckage(f, *cell, true);
    });
    // The delay equals the duration of the row animation, so the widths shrink once the rows have
    // arrived. Tucking needs no such step, as applyTuckage widens the wave at once.
    if (untucking)
        fnd::performSelector(this, "finishUntucking:", 0.26, [this, rows] {
            for (const auto& weak : rows)
                if (auto cell = std::dynamic_pointer_cast<WaveCell>(weak.lock())) finishUntucking(*cell);
        });

    // The views have just been given new frames, so the first player's position is applied again.
    if (playerUnits_ && !playerUnits_->empty() && (*playerUnits_)[0])
        updatePlayPosition((*playerUnits_)[0]->playPosition());
    // A lifted selection's floating copy follows its row.
    if (relocationData_ && targetWaveView_)
        if (auto* parent = dynamic_cast<WaveView2*>(targetWaveView_->view().get()))
            if (WaveRangeView2* overlay = parent->selectionView())
                if (WaveView2* floating = overlay->floater()) floating->reflectParent();
}

// Moves one row's controls and wave by the offset: positive to untuck, negative to tuck. Say the
// sidebar is 100 wide and the wave sits at x 0 with width 300. A direct untuck gives x 100 and
// width 200; an animated one gives x 100 and width 300 until finishUntucking takes off the 100.
void DocumentController::applyTuckage(double offset, WaveCell& cell, bool animated) {
    ui::View* content = cell.contentView();
    if (!content) return;
    for (std::int64_t tag : {rowtag::gear, rowtag::type, rowtag::timg, rowtag::mute, rowtag::labl, rowtag::gutr,
                             rowtag::grad, rowtag::dial, rowtag::peak})
        moveBy(content->viewWithTag(tag), offset);
    if (ui::View* wave = content->viewWithTag(rowtag::wave)) {
        ui::Rect r = wave->frame();
        r.origin.x += offset;
        // Untucking in view keeps the width until finishUntucking, so no gap opens on the right.
        if (!(animated && offset > 0)) r.size.width -= offset;
        wave->setFrame(r);
    }
}

// Completes an animated untuck and must run once for each such applyTuckage call. Another run
// would take the sidebar's width off the wave again.
void DocumentController::finishUntucking(WaveCell& cell) {
    ui::View* content = cell.contentView();
    if (ui::View* wave = content ? content->viewWithTag(rowtag::wave) : nullptr) {
        ui::Rect r = wave->frame();
        r.size.width -= kSidebarWidth;
        wave->setFrame(r);
    }
}

// ---------------------------------------------------------------------------------------------
// Toolbar hooks

void DocumentController::storeAndSetLeft(ui::BarButtonItemPtr, const std::string&, ui::BarButtonItemPtr) {
    // A second store before the restore keeps what the first found.
    if (setting("sidebar.tucked")) {
        wasTucked_ = true;
        toggleSidebar();
    }
}

void DocumentController::restoreToolbar() {
    // Tucks the sidebar again if the store had brought it out and it is still out. If it was
    // tucked by hand in between, another toggle would bring it back, hence the check of the
    // setting.
    if (wasTucked_ && !setting("sidebar.tucked")) toggleSidebar();
    wasTucked_ = false;
}

void DocumentController::disableToolbar() {
    // The play button's control belongs to the screens, which disable it in their overrides.
}

void DocumentController::enableToolbar() {}

// ---------------------------------------------------------------------------------------------
// Help, zoom, overlays

void DocumentController::showHelp() {
    std::shared_ptr<ui::ViewController> help = EditorServices::shared().makeHelpScreen();
    if (!help) return;
    auto nav = std::make_shared<ui::NavigationController>(help);
    nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presentViewController(nav, true);
}

// The choice is stored even when there is no table yet; the rows change right away if there is
// one.
void DocumentController::setVerticalZoom(bool on) {
    defaults().setBool(on, "zoom.vertical");
    if (!table_) return;
    // Computed from defaultRowHeight_ and not from the present height, so calling this twice with
    // true still gives double height rather than four times.
    table_->setRowHeight((on ? 2.0 : 1.0) * defaultRowHeight_);
    table_->reloadData();
}

void DocumentController::removeProgressMonitors() {
    if (!isViewLoaded()) return;
    // Each pass removes the monitor it found, so the next lookup reaches another one. The loop
    // ends when the tag finds nothing or a view of another class.
    while (auto* monitor = dynamic_cast<ProgressMonitorView*>(view()->viewWithTag(kProgressOverlayTag))) {
        monitor->setDelegate(nullptr);
        monitor->removeFromSuperview();
    }
}

// ---------------------------------------------------------------------------------------------
// Renaming in place

void DocumentController::inplaceEditTitle(ui::View* target) {
    if (!target || !isViewLoaded()) return;
    auto editor = InPlaceTextEditor::editorWithTarget(target->shared_from_this(), *this);
    if (!editor) return;
    editor->setAutocapitalizationType(ui::TextAutocapitalizationType::Words);
    editor->setAutocorrectionType(ui::TextAutocorrectionType::No);
    editor->setEnablesReturnKeyAutomatically(true);
    editor->setDelegate(this);
    editor->setTag(kProjectTitleTag);
    // The handlers are stored inside the editor, so capturing the shared pointer there would make
    // the editor own itself and never be freed.
    InPlaceTextEditor* raw = editor.get();
    editor->addTarget(this, "inplaceRenamedProject:", ui::ControlEventEditingChanged,
                      [this, raw](ui::Control*) { inplaceRenamedProject(*raw); });
    editor->addTarget(this, "inplaceRenameCancelled:", ui::ControlEventEditingDidEnd,
                      [this, raw](ui::Control*) { inplaceRenameCancelled(*raw); });
    // Lets ~ChromeLinks undo this wiring if the controller goes before the editor does.
    chromeLinks_.titleEditor = editor;
    chromeLinks_.owner = this;
    editor->becomeFirstResponder();
}

bool DocumentController::textFieldShouldChangeCharactersInRange(ui::TextField&, fnd::Range range,
                                                                const std::string& replacement) {
    // Looks at the whole replacement, so pasted text containing a slash is refused as a unit. The
    // space and tilde check applies at position 0 alone: "~" is refused as the first character but
    // accepted later on. A deletion has an empty replacement and passes both checks.
    if (replacement.find('/') != std::string::npos) return false;
    if (range.location == 0 && !replacement.empty() && (replacement[0] == ' ' || replacement[0] == '~')) return false;
    return true;
}

void DocumentController::inplaceRenamedProject(InPlaceTextEditor& editor) {
    // Runs on each edit. The text is replaced by its legal form where the two differ, and the
    // message is then chosen from the legal form. For example "Song " with the legal form "Song"
    // is left as typed, so the next word can follow.
    const std::string text = editor.text();
    const std::string legal = Document::fixFilenameForLegality(text);
    // One trailing space may stand while a name of several words is typed.
    if (text != legal && text != legal + " ") editor.setText(legal);
    if (legal.empty())
        editor.setMessage(fnd::L("Your project must have a name."));
    else if (document_->canRenameTo(legal))
        editor.setMessage("");
    else
        editor.setMessage(fnd::L("This name is already in use."));
}

// The focus returns to the editor's view a moment after editing ends, outside the control's own
// event. By then the controller may be gone, which is what the weak pointer checks.
void DocumentController::inplaceRenameCancelled(InPlaceTextEditor&) {
    std::weak_ptr<ui::ViewController> self = weak_from_this();
    fnd::performSelector(this, "becomeFirstResponder", 0.1, [this, self] {
        if (self.lock() && isViewLoaded()) view()->becomeFirstResponder();
    });
}

void DocumentController::inplaceRenamedTrack(InPlaceTextEditor& editor) {
    editor.setMessage(editor.text().empty() ? fnd::L("Tracks must have a name.") : std::string());
}

// Returns false on every path, as the method does the work of the Return key itself. The editor's
// tag decides whether a track name or the project title is being confirmed.
bool DocumentController::textFieldShouldReturn(ui::TextField& field) {
    auto* editor = dynamic_cast<InPlaceTextEditor*>(&field);
    if (!editor) return false;
    if (editor->tag() == kTrackNameTag) {
        editor->confirmAndDismiss();
    } else if (editor->tag() == kProjectTitleTag) {
        const std::string text = editor->text();
        // A name that cannot be used leaves the editor open, with the message set by
        // inplaceRenamedProject while typing.
        if (!document_->canRenameTo(text)) return false;
        const std::string legal = Document::fixFilenameForLegality(text);
        editor->setText(legal);
        if (!document_->renameTo(legal)) {
            // The folder could not move: the old name stands and the editor stays open.
            fnd::Log("Cannot rename %@ to %@", document_->name(), legal);
            editor->setMessage(fnd::L("The project could not be renamed."));
            return false;
        }
        // Reached once the rename has succeeded, so the editor does not close on a name the
        // project failed to take. The title view and its control are then fitted to the new text.
        editor->confirmAndDismiss();
        if (const ui::ViewPtr& title = navigationItem().titleView()) title->sizeToFit();
        resizeTitleControl();
        if (isViewLoaded()) view()->becomeFirstResponder();
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The warning banner

void DocumentController::asyncWarning(const std::string& message, const std::string& key) {
    if (!isViewLoaded()) return;
    if (MyTaggedToolbar* shown = dismissAsyncWarningExceptKey(key)) {
        if (shown->key() == key) {
            if (auto* label = dynamic_cast<ui::Label*>(shown->viewWithTag(kWarningMessageTag))) label->setText(message);
        } else {
            // The banner shown is leaving; this one comes once it has gone.
            std::vector<std::string> warning{message, key};
            // The 2.5 seconds outlast the 0.5 second removal in dismissAsyncWarningExceptKey. If
            // yet another banner is up by then, the retry passes through asyncWarning again and
            // waits once more.
            fnd::performSelector(this, "retriggerAsyncWarning:", 2.5, [this, warning] { retriggerAsyncWarning(warning); });
        }
        return;
    }
    ui::View* root = view();
    const double width = root->bounds().width();
    // Starts one banner height above the top edge, at y -44, and the animation below brings it to
    // 0.
    auto banner = std::make_shared<MyTaggedToolbar>(ui::Rect{0, -kBannerHeight, width, kBannerHeight});
    banner->setKey(key);
    banner->setAutoresizingMask(ui::FlexibleWidth);
    std::weak_ptr<ui::ViewController> self = weak_from_this();
    // The button can be pressed long after this call, so its handler checks that the controller
    // still exists before using it.
    auto okay = ui::BarButtonItem::withTitle(fnd::L("Okay"), ui::BarButtonItemStyle::Done, this, "dismissAsyncWarning",
                                             [this, self](ui::BarButtonItem*) {
                                                 if (self.lock()) dismissAsyncWarning();
                                             });
    banner->setItems({ui::BarButtonItem::flexibleSpace(), okay});
    banner->setTag(kWarningTag);
    const int style = int(banner->barStyle());
    auto label = std::make_shared<ui::Label>(ui::Rect{10, 0, width - 20, kBannerHeight});
    label->setAutoresizingMask(ui::FlexibleWidth);
    label->setBackgroundColor(ui::Color::clear());
    label->setTextColor(BarTextColour(style));
    label->setShadowColor(BarTextShadowColour(style));
    label->setShadowOffset(BarTextShadowOffset(style));
    label->setText(message);
    // The tag is how a later warning with the same key finds this label and replaces its text.
    label->setTag(kWarningMessageTag);
    banner->addSubview(label);
    root->addSubview(banner);
    ui::View::animateWithDuration(0.75, [banner] {
        ui::Rect f = banner->frame();
        f.origin.y = 0;
        banner->setFrame(f);
    });
}

// Returns the banner found, whether it stays or is leaving, and null when there is none. The
// caller tells the two apart by the key: a banner that stays still carries the key asked for.
MyTaggedToolbar* DocumentController::dismissAsyncWarningExceptKey(const std::optional<std::string>& key) {
    if (!isViewLoaded()) return nullptr;
    auto* banner = dynamic_cast<MyTaggedToolbar*>(view()->viewWithTag(kWarningTag));
    if (!banner) return nullptr;
    if (key && banner->key() == *key) return banner;
    // A leaving banner answers to no key, so a warning that comes back meanwhile waits and returns.
    banner->setKey("");
    // The slide holds the banner strongly so that it stays valid while moving. The delayed removal
    // below holds it weakly and does nothing if it has already gone.
    std::shared_ptr<ui::View> keep = banner->shared_from_this();
    ui::View::animateWithDuration(ui::View::defaultAnimationDuration(), [keep] {
        ui::Rect f = keep->frame();
        f.origin.y = -f.height();
        keep->setFrame(f);
    });
    std::weak_ptr<ui::View> weak = keep;
    fnd::performSelector(this, "removeFromSuperview", 0.5, [weak] {
        if (auto b = weak.lock()) b->removeFromSuperview();
    });
    return banner;
}

// Passing no key spares no banner, so whichever one is showing is dismissed.
void DocumentController::dismissAsyncWarning() { dismissAsyncWarningExceptKey(std::nullopt); }

void DocumentController::retriggerAsyncWarning(const std::vector<std::string>& warning) {
    if (warning.size() >= 2) asyncWarning(warning[0], warning[1]);
}

// Raises the low storage banner below the limit and clears the banner again when there is enough
// space.
void DocumentController::checkFreeSpace() {
    const std::optional<double> bytes = freeSpaceProbe() ? freeSpaceProbe()() : homeFreeBytes();
    // When the amount is unknown, a banner that is already up stays as it is.
    if (!bytes) return;
    // Scales bytes by 2 to the power of -20, so 52,428,800 bytes become 50.
    const double free = *bytes * std::ldexp(1.0, -20);
    if (free >= kMinimumFreeMebibytes) {
        dismissAsyncWarning();
        return;
    }
    if (!isViewLoaded()) return;
    // Rounded to whole units and padded to two characters: 12.4 reads "12 MB" and 7.6 reads " 8
    // MB".
    const std::string size = fnd::format("%2.0f MB", free);
    const std::string model = ui::Device::current().model();
    const std::string message =
        view()->bounds().width() > 500
            ? fnd::format(fnd::L("Your %@ has under %@ of space left! Free some up before continuing."), model, size)
            : fnd::format(fnd::L("Your %@ has under %@ of space left!"), model, size);
    const std::string key = "space";
    asyncWarning(message, key);
    if (auto* banner = dynamic_cast<MyTaggedToolbar*>(view()->viewWithTag(kWarningTag)); banner && banner->key() == key)
        if (auto* label = dynamic_cast<ui::Label*>(banner->viewWithTag(kWarningMessageTag))) label->setText(message);
}

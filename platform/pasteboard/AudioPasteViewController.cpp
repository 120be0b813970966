/*
 * Shows what the pasteboard offers and, on Paste, writes it to destination_. refresh() stores the
 * offer in item_ and enables or disables the paste buttons; it runs on load, before each
 * appearance and at the start of paste(), so a paste uses the current offer and not the one last
 * shown. paste() clears the destination, lets the pasteboard write the file, and then hands the
 * delegate the item, the path and the metadata.
 */
#include "platform/pasteboard/AudioPasteViewController.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/NavigationItem.h"

namespace pasteboard {

namespace {
constexpr double kWidth = 480, kHeight = 220;
}

AudioPasteViewController::AudioPasteViewController(std::string destinationPath,
                                                   std::shared_ptr<AudioPasteboard> pasteboard)
    : destination_(std::move(destinationPath)),
      pasteboard_(pasteboard ? std::move(pasteboard) : std::make_shared<AudioPasteboard>()) {
    setTitle(fnd::L("Paste Audio"));
    pasteItem_ = ui::BarButtonItem::withTitle(fnd::L("Paste"), ui::BarButtonItemStyle::Done, this, "paste:",
                                              [this](ui::BarButtonItem*) { paste(); });
    doneItem_ = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done, this, "done:",
                                                  [this](ui::BarButtonItem*) { done(); });
    // Both bar buttons must exist by now, as this call places them in the navigation item.
    updateNavigationItem();
    setContentSizeForViewInPopover({kWidth, kHeight});
}

void AudioPasteViewController::updateNavigationItem() {
    ui::NavigationItem& nav = navigationItem();
    // The right slot is filled only while empty, so an owner's button there survives later calls
    // from setDoneButtonHidden. The left slot is set on each call.
    if (!nav.rightBarButtonItem()) nav.setRightBarButtonItem(pasteItem_);
    nav.setLeftBarButtonItem(doneHidden_ ? nullptr : doneItem_);
}

void AudioPasteViewController::setDoneButtonHidden(bool hidden) {
    doneHidden_ = hidden;
    updateNavigationItem();
}

void AudioPasteViewController::loadView() {
    auto root = ui::View::make(ui::Rect{0, 0, kWidth, kHeight});
    root->setBackgroundColor(ui::Color::white());
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);

    titleLabel_ = ui::View::make<ui::Label>(ui::Rect{20, 20, kWidth - 40, 24});
    titleLabel_->setFont(ui::Font::boldSystemFontOfSize(17));
    titleLabel_->setText(fnd::L("Audio on the pasteboard"));
    titleLabel_->setAutoresizingMask(ui::FlexibleWidth);
    root->addSubview(titleLabel_);

    itemLabel_ = ui::View::make<ui::Label>(ui::Rect{20, 54, kWidth - 40, 44});
    itemLabel_->setNumberOfLines(2);
    itemLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
    itemLabel_->setAutoresizingMask(ui::FlexibleWidth);
    root->addSubview(itemLabel_);

    pasteButton_ = ui::View::make<ui::Button>(ui::Rect{20, 112, 200, 44}, ui::Button::Type::RoundedRect);
    pasteButton_->setTitle(fnd::L("Paste"));
    pasteButton_->addTarget(this, "paste:", ui::ControlEventTouchUpInside, [this](ui::Control*) { paste(); });
    root->addSubview(pasteButton_);

    setView(root);
    // Comes after setView, because refresh() leaves the label and the content button alone until a
    // view is loaded.
    refresh();
}

void AudioPasteViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    refresh();
}

void AudioPasteViewController::refresh() {
    item_ = pasteboard_->currentItem();
    const bool available = item_.has_value();
    // The bar button exists from the constructor on, so it is updated even before the view is
    // loaded.
    pasteItem_->setEnabled(available);
    if (!isViewLoaded()) return;
    pasteButton_->setEnabled(available);
    itemLabel_->setText(available ? item_->name
                                  : fnd::L("There is no audio on the pasteboard. Copy audio in another program, "
                                           "then come back."));
}

bool AudioPasteViewController::paste() {
    refresh();
    // There is no alert in this case: with the view loaded, refresh() has just put the
    // empty-pasteboard text in the label.
    if (!item_) {
        lastError_ = fnd::L("There is no audio on the pasteboard.");
        return false;
    }
    // The destination is the owner's private path: what an earlier paste left there goes.
    fnd::FileManager& files = fnd::FileManager::defaultManager();
    // pasteItem creates its file exclusively and would fail on a leftover. The earlier audio is
    // gone even when the new paste then fails.
    if (files.entryExists(destination_)) files.removeItem(destination_);
    std::string error;
    if (!pasteboard_->pasteItem(*item_, destination_, &error)) {
        lastError_ = error;
        ui::AlertView::make(fnd::L("Could Not Paste"), error, nullptr, fnd::L("OK"))->show();
        return false;
    }
    lastError_.clear();
    fnd::Value metadata;
    // pasteItem has already accepted the file by this same test, so the call is made for the
    // metadata and its answer is not needed.
    AudioPasteboard::isReadableAudioFile(destination_, &metadata);
    // A copy is passed on because the delegate may call refresh() or paste(), which overwrite
    // item_ while its references are still in use.
    const AudioPasteItem pasted = *item_;
    if (delegate_) delegate_->pasteScreenDidPaste(*this, pasted, destination_, pasted.name, metadata);
    return true;
}

void AudioPasteViewController::done() {
    // The delegate is told first, and the dismissal is asked for after it returns, only if the
    // screen was presented.
    if (delegate_) delegate_->pasteScreenDidFinish(*this);
    if (presentingViewController()) dismissViewControllerAnimated(true);
}

} // namespace pasteboard

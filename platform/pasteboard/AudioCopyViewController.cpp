/*
 * Shows the item's name, a status line and a Copy button, and puts the file on the pasteboard
 * through pasteboard_. The first appearance and each tap of the button go through copy(), whose
 * result is kept in copied_ and decides the status text and the alert. copy() may also be called
 * before loadView has built the label, so it touches the label only once the view is loaded.
 */
#include "platform/pasteboard/AudioCopyViewController.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/NavigationItem.h"

namespace pasteboard {

namespace {
constexpr double kWidth = 480, kHeight = 220;
}

// path_ is declared before itemName_ and so is filled first; a file "Loop 1.wav" gives the name
// "Loop 1".
AudioCopyViewController::AudioCopyViewController(std::string path, std::shared_ptr<AudioPasteboard> pasteboard)
    : path_(std::move(path)), itemName_(fnd::deletingPathExtension(fnd::lastPathComponent(path_))),
      pasteboard_(pasteboard ? std::move(pasteboard) : std::make_shared<AudioPasteboard>()) {
    setTitle(fnd::L("AudioCopy"));
    doneItem_ = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done, this, "done:",
                                                  [this](ui::BarButtonItem*) {
                                                      if (presentingViewController()) dismissViewControllerAnimated(true);
                                                  });
    navigationItem().setLeftBarButtonItem(doneItem_);
    setContentSizeForViewInPopover({kWidth, kHeight});
}

void AudioCopyViewController::loadView() {
    auto root = ui::View::make(ui::Rect{0, 0, kWidth, kHeight});
    root->setBackgroundColor(ui::Color::white());
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);

    nameLabel_ = ui::View::make<ui::Label>(ui::Rect{20, 20, kWidth - 40, 24});
    nameLabel_->setFont(ui::Font::boldSystemFontOfSize(17));
    // The name is read once, so setItemName must come before the view loads to show here; copy()
    // reads it afresh each time.
    nameLabel_->setText(itemName_);
    nameLabel_->setAutoresizingMask(ui::FlexibleWidth);
    root->addSubview(nameLabel_);

    statusLabel_ = ui::View::make<ui::Label>(ui::Rect{20, 54, kWidth - 40, 44});
    statusLabel_->setNumberOfLines(2);
    statusLabel_->setLineBreakMode(ui::LineBreakMode::WordWrap);
    statusLabel_->setAutoresizingMask(ui::FlexibleWidth);
    root->addSubview(statusLabel_);

    copyButton_ = ui::View::make<ui::Button>(ui::Rect{20, 112, 200, 44}, ui::Button::Type::RoundedRect);
    copyButton_->setTitle(fnd::L("Copy"));
    copyButton_->addTarget(this, "copy:", ui::ControlEventTouchUpInside, [this](ui::Control*) { copy(); });
    root->addSubview(copyButton_);
    setView(root);
}

void AudioCopyViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // A screen can appear more than once, and a second automatic copy would replace whatever the
    // user has put on the clipboard since.
    if (appeared_) return;
    appeared_ = true;
    copy();
}

std::optional<std::string> AudioCopyViewController::copy() {
    // Each attempt overwrites the last result, so a failed retry makes copied() false again.
    copied_ = pasteboard_->copyFile(path_, itemName_);
    if (isViewLoaded())
        statusLabel_->setText(copied_ ? fnd::L("The audio is on the pasteboard: paste it in another program.")
                                      : fnd::L("The audio could not be copied."));
    if (!copied_)
        ui::AlertView::make(fnd::L("AudioCopy Failed"), fnd::L("The audio could not be copied to the pasteboard."),
                            nullptr, fnd::L("OK"))
            ->show();
    return copied_;
}

} // namespace pasteboard

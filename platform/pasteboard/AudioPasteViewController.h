#pragma once

// The paste screen of the audio pasteboard: shows the audio the clipboard offers and, on the
// user's word, writes it to the destination the owner chose and tells the delegate. The paste
// button sits in the navigation item's right-hand slot (an owner that puts its own button there
// keeps the one in the content); a Done button on the left, which the owner may hide, closes the
// screen. Main thread only.

#include "platform/foundation/Value.h"
#include "platform/pasteboard/AudioPasteboard.h"
#include "platform/ui/Controls.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace pasteboard {

class AudioPasteViewController;

class AudioPasteViewControllerDelegate {
public:
    virtual ~AudioPasteViewControllerDelegate() = default;
    /** The item's audio is now the file at `path` (the screen's destination); `name` is the
        item's name (outside input), `metadata` what isReadableAudioFile says of the file. */
    virtual void pasteScreenDidPaste(AudioPasteViewController& screen, const AudioPasteItem& item,
                                     const std::string& path, const std::string& name,
                                     const fnd::Value& metadata) = 0;
    /** Done was tapped; the screen has asked its presenter to close it. */
    virtual void pasteScreenDidFinish(AudioPasteViewController& screen) { (void)screen; }
};

class AudioPasteViewController : public ui::ViewController {
public:
    /** Pastes to `destinationPath`; reads the general pasteboard unless given another. */
    explicit AudioPasteViewController(std::string destinationPath, std::shared_ptr<AudioPasteboard> pasteboard = nullptr);

    const std::string& destinationPath() const { return destination_; }
    AudioPasteViewControllerDelegate* delegate() const { return delegate_; }
    /** Not owned; the delegate clears itself before it goes. */
    void setDelegate(AudioPasteViewControllerDelegate* d) { delegate_ = d; }

    bool doneButtonHidden() const { return doneHidden_; }
    void setDoneButtonHidden(bool hidden);
    /** The screen's own confirming button, first in the right-hand slot. */
    const ui::BarButtonItemPtr& pasteButtonItem() const { return pasteItem_; }

    /** Reads the clipboard again and shows what it offers. */
    void refresh();
    /** What the clipboard offered at the last refresh. */
    const std::optional<AudioPasteItem>& item() const { return item_; }

    /** Writes the offered audio to the destination (replacing what an earlier paste left there)
        and tells the delegate. On failure shows why and tells no one. */
    bool paste();
    /** The last failure's text, empty after a good paste. */
    const std::string& lastError() const { return lastError_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    ui::Label* itemLabel() const { return itemLabel_.get(); }
    ui::Button* pasteButton() const { return pasteButton_.get(); }

private:
    void updateNavigationItem();
    void done();

    std::string destination_;
    std::shared_ptr<AudioPasteboard> pasteboard_;
    AudioPasteViewControllerDelegate* delegate_ = nullptr;
    bool doneHidden_ = false;
    ui::BarButtonItemPtr pasteItem_, doneItem_;
    std::optional<AudioPasteItem> item_;
    std::string lastError_;
    std::shared_ptr<ui::Label> titleLabel_, itemLabel_;
    std::shared_ptr<ui::Button> pasteButton_;
};

} // namespace pasteboard

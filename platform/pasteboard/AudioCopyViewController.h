#pragma once

// The copy screen of the audio pasteboard: offers one WAV file to other programs. The file is
// copied to the clipboard when the screen first appears and again on "Copy"; Done closes it.
// Main thread only.

#include "platform/pasteboard/AudioPasteboard.h"
#include "platform/ui/Controls.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace pasteboard {

class AudioCopyViewController : public ui::ViewController {
public:
    /** For the WAV file at `path`; copies to the general pasteboard unless given another. */
    explicit AudioCopyViewController(std::string path, std::shared_ptr<AudioPasteboard> pasteboard = nullptr);

    const std::string& path() const { return path_; }
    /** The name offered with the audio; the file's name without extension unless set. */
    const std::string& itemName() const { return itemName_; }
    void setItemName(std::string name) { itemName_ = std::move(name); }

    /** Copies the file to the clipboard; on failure shows why. Answers the private copy's path. */
    std::optional<std::string> copy();
    bool copied() const { return copied_.has_value(); }

    void loadView() override;
    void viewDidAppear(bool animated) override;

    ui::Label* statusLabel() const { return statusLabel_.get(); }
    ui::Button* copyButton() const { return copyButton_.get(); }

private:
    std::string path_, itemName_;
    std::shared_ptr<AudioPasteboard> pasteboard_;
    std::optional<std::string> copied_;
    bool appeared_ = false;
    ui::BarButtonItemPtr doneItem_;
    std::shared_ptr<ui::Label> nameLabel_, statusLabel_;
    std::shared_ptr<ui::Button> copyButton_;
};

} // namespace pasteboard

#pragma once

#include "effects/framework/VelmoraFilter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class WaveSequenceAccess;
namespace pasteboard {
class AudioCopyViewController;
class AudioPasteboard;
}
namespace ui {
class ViewController;
}

/** "AudioCopy": offers the selection to other programs. The editor's final apply writes it as a
    16-bit 44,100 Hz WAV file into the project's audio folder, the selection stays as it was, and
    a second later the copy screen is shown for the file. Previews write nothing. */
class ACPCopy : public VelmoraFilter {
public:
    static constexpr const char* kFileName = "AudioCopy-temporary.wav";
    /** Frames converted and written per write call. */
    static constexpr std::uint32_t kPieceFrames = 44100;

    std::string className() const override { return "ACPCopy"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return false; }

    /** Writes the sequence as a 16-bit 44,100 Hz WAV file with its channel count at `path`:
        samples scaled by 32,767, or normalised to 32,767 when the peak exceeds 1, and truncated
        toward zero. The file is written under a temporary name beside `path` and renamed into
        place only when every write succeeded; otherwise nothing is left of it and the file that
        was at `path` stays. `pieces`, when given, gets the frame count of every write. Any
        thread but the render thread. */
    static bool writeSequence(const WaveSequenceAccess& sequence, const std::string& path,
                              std::vector<std::uint32_t>* pieces = nullptr);

    /** Nothing when cancelled. With "isFinalRender": the file is written and becomes
        copiedPath (null, with no file, when it cannot be written). Answers the input itself. */
    FilterResult applyToSequence(const FilterInput& sequence, const FilterOptionsDictionary& options,
                                 ProgressProtocol* progressTarget, const std::string& folder) override;

    /** Shows the copy screen from the editor's screen (see presentCopyScreenFrom). */
    void postUpdateCallback(DocumentController* editor) override;
    /** Makes the copy screen for copiedPath, clears copiedPath and presents the screen as a
        form sheet from `presenter`. Nothing, and null, while there is no copied file. Main
        thread. */
    std::shared_ptr<pasteboard::AudioCopyViewController> presentCopyScreenFrom(ui::ViewController* presenter);

    std::optional<std::string> copiedPath() const;
    void setCopiedPath(std::optional<std::string> path);

    /** The pasteboard the copy screens use (tests: one over a memory store); null is the
        general one. */
    void setPasteboard(std::shared_ptr<pasteboard::AudioPasteboard> board) { pasteboard_ = std::move(board); }

private:
    // Set on the apply's thread, taken on the main thread.
    mutable std::mutex lock_;
    std::optional<std::string> copiedPath_;
    std::shared_ptr<pasteboard::AudioPasteboard> pasteboard_;
};

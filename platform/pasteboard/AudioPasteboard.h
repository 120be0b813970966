#pragma once

// The audio pasteboard: audio shared with other programs through the desktop's clipboard.
//
// Copying puts a private copy of a WAV file in the runtime folder's "pasteboard" folder (mode
// 0700) and offers it as "audio/wav" (read from the copy only when asked), as a file link
// ("text/uri-list", for file managers and programs that take files) and under its name.
// Pasting takes a file link to a readable audio file, else "audio/wav" data, writes it to the
// destination given (created exclusively, never through a symbolic link), checks that the
// result is audio the platform reads and deletes it otherwise.
//
// A name from the clipboard comes from another program: it is shown and handed on, never used
// as a path here; whoever makes a file name of it passes it through fnd::safeComponent.
// Main thread only.

#include "platform/foundation/Value.h"
#include "platform/pasteboard/PasteboardStore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pasteboard {

/** The audio the clipboard offers now. */
struct AudioPasteItem {
    /** The name under which it is offered: the copier's name, else the linked file's name
        without extension, else "Pasted Audio". Outside input. */
    std::string name;
    /** A local regular file the clipboard links to, or empty. */
    std::string filePath;
    /** The MIME type of data offered in place of a file, or empty. */
    std::string dataType;
    /** The clipboard's change count when it was read. */
    std::uint64_t changeCount = 0;
};

class AudioPasteboard {
public:
    static constexpr const char* kWavType = "audio/wav";
    static constexpr const char* kWavTypeAlternative = "audio/x-wav";
    static constexpr const char* kUriListType = "text/uri-list";
    static constexpr const char* kNameType = "application/x-velmora-audio-name";
    /** Largest audio taken from the clipboard: the largest WAV file there can be. */
    static constexpr std::uint64_t kAudioLimit = 0xFFFFFFFFull;

    /** The launch set-up: makes the private folder of copies and removes the copies the
        clipboard no longer offers. */
    static void setup();
    /** runtime()/pasteboard, made (0700) when missing. */
    static std::string copiesFolder();

    /** Over the general pasteboard's store, or over `store` when given. */
    explicit AudioPasteboard(std::shared_ptr<PasteboardStore> store = nullptr);

    /** Puts a copy of the audio file on the clipboard under `name` (made a safe file name for
        the copy; "Audio" when nothing is left of it). Answers the copy's path; empty, with the
        clipboard unchanged, when the file is not audio the platform reads or cannot be copied.
        Earlier copies are removed. */
    std::optional<std::string> copyFile(const std::string& path, const std::string& name);

    /** The audio on offer, when there is any. */
    std::optional<AudioPasteItem> currentItem() const;

    /** Writes the item's audio to `destinationPath`, which must not exist yet. Answers false,
        leaving no file there, when the destination exists, the audio cannot be read or written
        in full, or the result is not audio; `error` (when given) then says why. */
    bool pasteItem(const AudioPasteItem& item, const std::string& destinationPath, std::string* error = nullptr) const;

    /** Whether the file is audio the platform reads with at least one channel; `metadata` gets
        {"channels", "sampleRate", "frames", "duration"}. */
    static bool isReadableAudioFile(const std::string& path, fnd::Value* metadata = nullptr);

    /** "file://" and the path, percent-escaped except unreserved characters and "/". */
    static std::string fileURL(const std::string& path);
    /** The local path of a "file:" URL (also "file://localhost/"), or empty for other URLs,
        relative paths and escapes that decode to NUL or "/" inside a name. */
    static std::optional<std::string> pathFromFileURL(std::string_view url);

    const std::shared_ptr<PasteboardStore>& store() const { return store_; }

private:
    std::shared_ptr<PasteboardStore> store_;
};

} // namespace pasteboard

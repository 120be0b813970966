#pragma once

#include "platform/media/MediaItem.h"

#include <optional>
#include <string>
#include <vector>

namespace media {

/** The device's music library: the audio files of the user's music folder ($XDG_MUSIC_DIR,
    usually ~/Music; VELMORA_HOME/Music under tests). Nothing here writes to the folder.
    Any thread; every call reads the folder afresh. */
class MediaLibrary {
public:
    /** Folders below the music folder that are scanned, the music folder being level 1. */
    static constexpr int kScanDepth = 4;

    static std::string folder();
    /** Whether there is a library to offer: the music folder exists. */
    static bool isAvailable();
    /** Every readable audio file of the folder and its subfolders down to kScanDepth levels,
        sorted by title. Symbolic links are followed only to files inside the folder; files
        that no reader takes are not items. */
    static std::vector<MediaItem> items();
    /** The item of one file: its title (the file's title tag, else its name without extension)
        and duration; empty when the file is not readable audio. */
    static std::optional<MediaItem> itemForFile(const std::string &path);
};

} // namespace media

#pragma once

// Our WAV files: a 44-byte header (format tag 1 for integers, 3 for floats) with the samples from
// byte 44, so a float file can be mapped and read in place. The RIFF and data sizes are rewritten
// every 44,100 frames, so a crash leaves a file that opens with nearly all its frames. A synced
// file starts writing back every few megabytes, so the sync at close has little left to wait for.

#include "platform/audio/files/AudioFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace afs {

class WavWriter {
public:
    static constexpr std::uint32_t kHeaderBytes = 44;
    static constexpr std::uint32_t kRefreshFrames = 44100;

    /** Checks the description (isUsablePCM, little-endian interleaved) and creates the file. */
    static OSStatus create(const std::string& path, const AudioStreamBasicDescription& format,
                           bool erase, std::unique_ptr<WavWriter>* out, bool syncOnClose = true);
    /** A file without a name in `folder` (a hidden temporary one where the filesystem has no
        unnamed files): it appears under a name only through publish(), and vanishes when the
        writer goes without publishing. Not synced at close. */
    static OSStatus createUnnamed(const std::string& folder, const AudioStreamBasicDescription& format,
                                  std::unique_ptr<WavWriter>* out);
    ~WavWriter();

    /** Writes `frames` frames of the file's format at frame `start` (at most frames()). */
    OSStatus write(std::int64_t start, const void* bytes, std::uint32_t frames);
    OSStatus append(const void* bytes, std::uint32_t frames) { return write(frames_, bytes, frames); }
    /** Allocates the disk space of a file of `frames` frames at once, where the filesystem can,
        without changing the file's length: the writes that follow then find their blocks, which
        is quicker than reserving them page by page. A hint: only a closed writer or a size
        beyond a WAV file's limit fails. */
    OSStatus reserve(std::int64_t frames);
    /** Writes the final header and gives the file created by createUnnamed the name `path`,
        never replacing a file there (kVelmoraFileErr_Exists: another name may be tried). */
    OSStatus publish(const std::string& path);
    /** Writes the final header and syncs (unless created not to); the descriptor is closed in
        any case. */
    OSStatus close();

    std::int64_t frames() const { return frames_; }
    const AudioStreamBasicDescription& format() const { return format_; }

private:
    WavWriter() = default;
    OSStatus writeHeader();
    /** Records that the file now holds `end` frames: header refresh and early write-back. */
    OSStatus grewTo(std::uint64_t end);

    int fd_ = -1;
    std::string tempPath_; ///< the hidden name of an unnamed file, when the system gave it one
    bool unnamed_ = false;
    AudioStreamBasicDescription format_;
    std::int64_t frames_ = 0;
    std::int64_t framesAtRefresh_ = 0;
    std::int64_t bytesAtWriteBack_ = 0;
    bool syncOnClose_ = true;
};

} // namespace afs

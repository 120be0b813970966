#pragma once

// Our WAV files: a 44-byte header (format tag 1 for integers, 3 for floats) with the samples from
// byte 44, so a float file can be mapped and read in place. The RIFF and data sizes are rewritten
// every 44,100 frames, so a crash leaves a file that opens with nearly all its frames.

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
    ~WavWriter();

    /** Writes `frames` frames of the file's format at frame `start` (at most frames()). */
    OSStatus write(std::int64_t start, const void* bytes, std::uint32_t frames);
    OSStatus append(const void* bytes, std::uint32_t frames) { return write(frames_, bytes, frames); }
    /** Writes the final header and syncs (unless created not to); the descriptor is closed in
        any case. */
    OSStatus close();

    std::int64_t frames() const { return frames_; }
    const AudioStreamBasicDescription& format() const { return format_; }

private:
    WavWriter() = default;
    OSStatus writeHeader();

    int fd_ = -1;
    AudioStreamBasicDescription format_;
    std::int64_t frames_ = 0;
    std::int64_t framesAtRefresh_ = 0;
    bool syncOnClose_ = true;
};

} // namespace afs

#pragma once

// Decoded sources of the extended audio files: a file read as interleaved floats at its own rate,
// at most two channels (more are downmixed to stereo).

#include "platform/audio/files/AudioFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SwrContext;

namespace afs {

class Source {
public:
    virtual ~Source();

    /** Reads up to `frames` frames into `out` (channels() floats per frame). Answers the frames
        read, 0 at the end, a negative status on a failure that ends the file. */
    virtual long readFloat(float* out, std::size_t frames) = 0;
    /** Sources whose samples are 16-bit integers can hand them over unchanged. */
    virtual bool hasNativeShorts() const { return false; }
    virtual long readShort(std::int16_t*, std::size_t) { return kVelmoraFileErr_UnsupportedFormat; }

    /** The file's data format as the platform describes it. */
    const AudioStreamBasicDescription& fileFormat() const { return fileFormat_; }
    /** Frames at the file's rate; an estimate for compressed files. */
    std::int64_t lengthFrames() const { return length_; }
    unsigned channels() const { return channels_; }
    double sampleRate() const { return fileFormat_.mSampleRate; }

    /** The source owns the file's descriptor from here on. */
    void adoptDescriptor(int fd) { fd_ = fd; }

protected:
    int fd_ = -1;
    AudioStreamBasicDescription fileFormat_;
    std::int64_t length_ = 0;
    unsigned channels_ = 0;
};

/** Opens the file by its content: libsndfile first, then FFmpeg for what it refuses. */
OSStatus openSource(const std::string& path, std::unique_ptr<Source>* out);

OSStatus openSndfileSource(int fd, std::unique_ptr<Source>* out);
OSStatus openFfmpegSource(int fd, std::int64_t size, std::unique_ptr<Source>* out);

/** Folds interleaved float frames of more than two channels into stereo (libswresample's matrix
    for the channel count's default layout). */
class Downmixer {
public:
    Downmixer() = default;
    ~Downmixer();
    Downmixer(const Downmixer&) = delete;
    Downmixer& operator=(const Downmixer&) = delete;
    bool setUp(unsigned inChannels, int rate);
    /** in: frames × inChannels floats; out: frames × 2. */
    bool run(const float* in, std::size_t frames, float* out);

private:
    SwrContext* swr_ = nullptr;
};

} // namespace afs

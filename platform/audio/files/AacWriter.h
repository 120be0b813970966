#pragma once

// AAC in an MPEG-4 audio file (M4A brand), through FFmpeg's native encoder and the iPod-family
// MP4 muxer. Frames of 1,024 samples are cut from a FIFO; the index is written at close.

#include "platform/audio/files/AudioFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

namespace afs {

class AacWriter {
public:
    static constexpr UInt32 kDefaultBitRate = 128000;

    /** format: 'aac ', 1 or 2 channels, 8,000..96,000 Hz. */
    static OSStatus create(const std::string& path, const AudioStreamBasicDescription& format,
                           bool erase, std::unique_ptr<AacWriter>* out);
    ~AacWriter();

    UInt32 bitRate() const { return bitRate_; }
    /** Only before the first write. */
    OSStatus setBitRate(UInt32 bitsPerSecond);
    bool started() const { return codec_ != nullptr; }

    /** Interleaved floats of the file's channels at the file's rate. */
    OSStatus write(const float* in, std::size_t frames);
    /** Encodes what is left, writes the index and syncs; the descriptor is closed in any case. */
    OSStatus close();

    std::int64_t frames() const { return framesIn_; }

    // For the output callbacks.
    int fd_ = -1;
    std::int64_t pos_ = 0, size_ = 0;
    OSStatus ioStatus_ = noErr;

private:
    AacWriter() = default;
    OSStatus start();
    OSStatus encode(AVFrame* frame);
    OSStatus sendFrames(bool all);

    AudioStreamBasicDescription format_;
    UInt32 bitRate_ = kDefaultBitRate;
    AVIOContext* avio_ = nullptr;
    AVFormatContext* mux_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<float> planar_;
    std::int64_t framesIn_ = 0, pts_ = 0;
    OSStatus failed_ = noErr;
    bool closed_ = false;
};

} // namespace afs

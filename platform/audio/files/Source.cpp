/*
 * Opens a path, picks a decoder by content and hands the descriptor to the resulting Source, which
 * closes it when destroyed. It also implements the stereo fold that sources use for wide files,
 * where setUp must succeed before run.
 */
#include "platform/audio/files/Source.h"

#include "platform/audio/files/FileSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <unistd.h>

namespace afs {

Source::~Source() {
    if (fd_ >= 0) ::close(fd_);
}

OSStatus openSource(const std::string& path, std::unique_ptr<Source>* out) {
    out->reset();
    OSStatus s = noErr;
    std::int64_t size = 0;
    int fd = openForReading(path, &s, &size);
    if (fd < 0) return s;
    if (size == 0) {
        ::close(fd);
        return kVelmoraFileErr_InvalidFile;
    }
    // Ogg goes to FFmpeg: libsndfile's Vorbis reader leaks on damaged streams.
    char magic[4] = {};
    // pread leaves the file position untouched, and a file under four bytes counts as not Ogg.
    const bool ogg = ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "OggS", 4) == 0;
    s = ogg ? kVelmoraFileErr_UnsupportedFile : openSndfileSource(fd, out);
    // The status preset for Ogg leads straight here. If both decoders refuse a file, the caller
    // sees the status from this one.
    if (s != noErr) s = openFfmpegSource(fd, size, out);
    if (s != noErr) {
        ::close(fd);
        return s;
    }
    (*out)->adoptDescriptor(fd);
    return noErr;
}

Downmixer::~Downmixer() { swr_free(&swr_); }

bool Downmixer::setUp(unsigned inChannels, int rate) {
    swr_free(&swr_);
    AVChannelLayout in{}, outLayout{};
    av_channel_layout_default(&in, int(inChannels));
    av_channel_layout_default(&outLayout, 2);
    // Rate and sample format are equal on both sides, so the converter changes the channels alone.
    int err = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLT, rate, &in, AV_SAMPLE_FMT_FLT,
                                  rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&outLayout);
    if (err < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    return true;
}

bool Downmixer::run(const float* in, std::size_t frames, float* out) {
    if (!swr_) return false;
    const auto* inPtr = reinterpret_cast<const std::uint8_t*>(in);
    auto* outPtr = reinterpret_cast<std::uint8_t*>(out);
    int got = swr_convert(swr_, &outPtr, int(frames), &inPtr, int(frames));
    // With equal rates each input frame should give one output frame, so a shorter result counts
    // as failure.
    return got == int(frames);
}

} // namespace afs

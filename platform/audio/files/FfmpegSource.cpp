/*
 * Decodes an already open audio file to interleaved 32-bit float through FFmpeg, for the code that
 * asks for a Source. FFmpeg reads the descriptor through two callbacks; the demuxer hands packets
 * to the decoder, and the converter turns decoded frames into floats held in a small buffer that
 * reads are served from. The open step must succeed before the first read, because it fixes the
 * rate, the channel counts and the described format that later frames are checked against. Reading
 * goes forward only, and once the end is reached it keeps answering 0 frames.
 */
#include "platform/audio/files/Source.h"

#include "platform/audio/files/FileSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace afs {

namespace {

// Demuxers we read. Everything reaches FFmpeg through our own descriptor: no protocol, no nested
// open, so a playlist or reference inside a file cannot make it read anything else.
constexpr const char* kFormatWhitelist = "mov,mp4,m4a,3gp,mp3,aac,wav,w64,aiff,caf,flac,ogg";
constexpr int kIoBufferBytes = 64 * 1024;
// The limit applies to damaged packets in a row, since an accepted one resets the count: 64 are
// skipped and the 65th ends the file.
constexpr int kMaxBadPackets = 64;

// The size is the one the caller passed to open; it answers FFmpeg's size queries and is not
// measured again here.
struct FdIo {
    int fd;
    std::int64_t size;
};

// A short read is fine, as FFmpeg asks again. End of file has to be AVERROR_EOF rather than 0, and
// a read interrupted by a signal is retried so that it does not look like an I/O error.
int readPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* io = static_cast<FdIo*>(opaque);
    for (;;) {
        ssize_t n = ::read(io->fd, buf, std::size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        return int(n);
    }
}

// FFmpeg adds its own bits to whence. AVSEEK_SIZE asks for the length and must not move the
// position; AVSEEK_FORCE is only a hint, which lseek would not understand, so it is masked off.
std::int64_t seekFd(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<FdIo*>(opaque);
    if (whence & AVSEEK_SIZE) return io->size;
    off_t r = ::lseek(io->fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : std::int64_t(r);
}

// Installed as the format context's io_open, which demuxers call when they want a further file;
// EPERM makes that request fail.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Owns the FFmpeg objects but not the descriptor, which it does not close, so the descriptor has
// to stay open as long as the object reads.
class FfmpegSource final : public Source {
public:
    // Also cleans up after an open that failed half way, since these calls accept null pointers.
    // The format context goes before the I/O context it reads through. The buffer is freed through
    // avio_ because FFmpeg may have replaced the one allocated in open.
    ~FfmpegSource() override {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        if (avio_) av_freep(&avio_->buffer);
        avio_context_free(&avio_);
        swr_free(&swr_);
    }

    OSStatus open(int fd, std::int64_t size) {
        io_ = {fd, size};
        // Probing has to start at the first byte, wherever the caller left the descriptor.
        if (::lseek(fd, 0, SEEK_SET) != 0) return kVelmoraFileErr_IO;
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
        if (!buffer) return kVelmoraFileErr_IO;
        // The context keeps the address of io_, so this object must not move while avio_ exists.
        // The 0 makes it read-only, hence no write callback.
        avio_ = avio_alloc_context(buffer, kIoBufferBytes, 0, &io_, readPacket, nullptr, seekFd);
        if (!avio_) {
            // Without a context nothing owns the buffer yet, so the destructor could not free it.
            av_free(buffer);
            return kVelmoraFileErr_IO;
        }
        format_ = avformat_alloc_context();
        if (!format_) return kVelmoraFileErr_IO;
        format_->pb = avio_;
        // Tells FFmpeg that pb belongs to us, so that closing the format leaves it for the
        // destructor.
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->io_open = refuseOpen;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "format_whitelist", kFormatWhitelist, 0);
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        int err = avformat_open_input(&format_, nullptr, nullptr, &opts);
        av_dict_free(&opts);
        if (err < 0) return kVelmoraFileErr_UnsupportedFile; // avformat_open_input freed the context
        if (avformat_find_stream_info(format_, nullptr) < 0) return kVelmoraFileErr_InvalidFile;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream_ < 0) return kVelmoraFileErr_UnsupportedFile;
        // Lets the demuxer drop the packets of other streams, such as cover art or video, instead
        // of delivering them.
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (int(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
        AVStream* st = format_->streams[stream_];
        const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!dec) return kVelmoraFileErr_UnsupportedFile;
        codec_ = avcodec_alloc_context3(dec);
        if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0)
            return kVelmoraFileErr_Codec;
        // Decoding stays on the thread that calls readFloat.
        codec_->thread_count = 1;
        if (avcodec_open2(codec_, dec, nullptr) < 0) return kVelmoraFileErr_Codec;
        const int rate = codec_->sample_rate;
        const int ch = codec_->ch_layout.nb_channels;
        // These values come from the file and go into size calculations and the converter, so they
        // are bounded first.
        if (rate < 1000 || rate > 768000 || ch < 1 || ch > 64) return kVelmoraFileErr_InvalidFile;
        // Output has at most two channels, while describe gets the file's own count: a 5.1 file is
        // described with 6 channels and read as 2.
        channels_ = ch > 2 ? 2 : unsigned(ch);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_) return kVelmoraFileErr_IO;
        describe(st, rate, unsigned(ch));
        return noErr;
    }

    // The buffer must hold frames * channels_ floats. Leftovers stay for the next call: with 1152
    // frames pending, a read of 1000 leaves 152, and the next read of 1000 takes those and decodes
    // for the other 848. If decoding fails after some frames were copied, their count is returned
    // instead of the status.
    long readFloat(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            if (pendingPos_ < pendingFrames_) {
                const std::size_t n = std::min(frames - done, pendingFrames_ - pendingPos_);
                std::memcpy(out + done * channels_, pending_.data() + pendingPos_ * channels_,
                            n * channels_ * sizeof(float));
                pendingPos_ += n;
                done += n;
                continue;
            }
            if (finished_) break;
            OSStatus s = decodeMore();
            if (s != noErr) return done > 0 ? long(done) : long(s);
        }
        return long(done);
    }

private:
    void describe(AVStream* st, int rate, unsigned ch) {
        AudioStreamBasicDescription& d = fileFormat_;
        d.mSampleRate = rate;
        d.mChannelsPerFrame = ch;
        d.mFormatFlags = 0;
        d.mBytesPerFrame = d.mBytesPerPacket = 0;
        d.mBitsPerChannel = 0;
        d.mFramesPerPacket = codec_->frame_size > 0 ? UInt32(codec_->frame_size) : 0;
        switch (codec_->codec_id) {
        case AV_CODEC_ID_AAC: d.mFormatID = kAudioFormatMPEG4AAC; d.mFramesPerPacket = 1024; break;
        case AV_CODEC_ID_MP3: d.mFormatID = kAudioFormatMPEGLayer3; d.mFramesPerPacket = 1152; break;
        case AV_CODEC_ID_ALAC: d.mFormatID = kAudioFormatAppleLossless; break;
        case AV_CODEC_ID_FLAC: d.mFormatID = kAudioFormatFLAC; break;
        default: {
            const int bits = av_get_bits_per_sample(codec_->codec_id);
            const char* name = avcodec_get_name(codec_->codec_id);
            // The name is checked as well as the bit count, because some ADPCM codecs also report
            // bits per sample.
            if (bits > 0 && std::strncmp(name, "pcm_", 4) == 0) {
                d.mFormatID = kAudioFormatLinearPCM;
                const bool isFloat = std::strncmp(name, "pcm_f", 5) == 0;
                const bool isUnsigned = std::strncmp(name, "pcm_u", 5) == 0;
                const bool be = std::strstr(name, "be") != nullptr;
                d.mFormatFlags = kAudioFormatFlagIsPacked |
                                 (isFloat ? kAudioFormatFlagIsFloat
                                          : (isUnsigned ? 0 : kAudioFormatFlagIsSignedInteger)) |
                                 (be && bits > 8 ? kAudioFormatFlagIsBigEndian : 0);
                d.mBitsPerChannel = UInt32(bits);
                // Packed samples: 24-bit stereo gives 3 * 2 = 6 bytes per frame.
                d.mBytesPerFrame = d.mBytesPerPacket = UInt32(bits / 8) * ch;
                d.mFramesPerPacket = 1;
            } else {
                d.mFormatID = kAudioFormatOther;
            }
        }
        }
        std::int64_t frames = 0;
        // The stream's own duration is preferred: 900,000 ticks of 1/90,000 s at 48,000 Hz are
        // 480,000 frames. The container's duration, in microseconds, is the fallback: 2,500,000 at
        // 44,100 Hz gives 110,250. An unknown duration is negative in FFmpeg and fails both tests,
        // leaving a length of 0.
        if (st->duration > 0 && st->time_base.den > 0)
            frames = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
        else if (format_->duration > 0)
            frames = av_rescale(format_->duration, rate, AV_TIME_BASE);
        length_ = frames > 0 ? frames : 0;
    }

    // Builds a converter from this frame's sample format and layout to interleaved float in
    // channels_ channels. The rate is equal on both sides, so nothing is resampled. On failure
    // swr_ is null and the next frame tries again.
    bool setUpConverter(const AVFrame* f) {
        swr_free(&swr_);
        AVChannelLayout in{}, out{};
        if (av_channel_layout_copy(&in, &f->ch_layout) < 0) return false;
        if (in.order == AV_CHANNEL_ORDER_UNSPEC) {
            // Mixing needs to know which speaker each channel is, so a bare count gets FFmpeg's
            // default layout for it. The count is saved first because uninit clears it.
            const int n = in.nb_channels;
            av_channel_layout_uninit(&in);
            av_channel_layout_default(&in, n);
        }
        av_channel_layout_default(&out, int(channels_));
        int err = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLT, f->sample_rate, &in,
                                      AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (err < 0 || swr_init(swr_) < 0) {
            swr_free(&swr_);
            return false;
        }
        swrFormat_ = f->format;
        swrRate_ = f->sample_rate;
        swrChannels_ = f->ch_layout.nb_channels;
        return true;
    }

    /** Takes the decoded frame into `pending_`. A frame whose rate or channels differ from the
        stream's is dropped: a file changing them mid-stream is damaged for our purposes. */
    OSStatus takeFrame() {
        // The comparison uses the file's channel count, not channels_, which may be the smaller
        // downmixed one.
        if (frame_->sample_rate != int(fileFormat_.mSampleRate) || frame_->nb_samples <= 0 ||
            frame_->ch_layout.nb_channels != int(fileFormat_.mChannelsPerFrame))
            return noErr;
        // The sample format may change between frames without harm; the converter is then rebuilt
        // for it.
        if (!swr_ || frame_->format != swrFormat_ || frame_->sample_rate != swrRate_ ||
            frame_->ch_layout.nb_channels != swrChannels_) {
            if (!setUpConverter(frame_)) return kVelmoraFileErr_Codec;
        }
        const std::size_t n = std::size_t(frame_->nb_samples);
        pending_.resize(n * channels_);
        // Interleaved output is a single plane, so one pointer is enough. The input uses
        // extended_data because planar audio with more than 8 channels does not fit in the frame's
        // data array.
        auto* outPtr = reinterpret_cast<std::uint8_t*>(pending_.data());
        int got = swr_convert(swr_, &outPtr, int(n), const_cast<const std::uint8_t**>(frame_->extended_data),
                              int(n));
        if (got < 0) return kVelmoraFileErr_Codec;
        pendingFrames_ = std::size_t(got);
        pendingPos_ = 0;
        return noErr;
    }

    // Runs the decoder until it yields frames, ends or fails. noErr does not promise new frames:
    // at the end finished_ is set, and after a dropped frame the old, used-up counts may remain,
    // so readFloat checks both again in its loop.
    OSStatus decodeMore() {
        for (;;) {
            // Frames are collected before another packet is sent, since one packet can yield
            // several and a full decoder refuses input. EAGAIN means it needs more.
            int r = avcodec_receive_frame(codec_, frame_);
            if (r == 0) {
                OSStatus s = takeFrame();
                av_frame_unref(frame_);
                if (s != noErr) return s;
                if (pendingFrames_ > 0) return noErr;
                continue;
            }
            if (r == AVERROR_EOF) {
                finished_ = true;
                return noErr;
            }
            if (r != AVERROR(EAGAIN)) return kVelmoraFileErr_Codec;
            if (draining_) {
                finished_ = true;
                return noErr;
            }
            r = av_read_frame(format_, packet_);
            if (r < 0) {
                // A read error is treated like the end of the file. The null packet puts the
                // decoder into draining, so the frames it still holds come out before finished_ is
                // set.
                draining_ = true;
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) {
                r = avcodec_send_packet(codec_, packet_);
                // Damaged packets are skipped, as players do; a run of them ends the file.
                if (r < 0 && r != AVERROR(EAGAIN)) {
                    if (++badPackets_ > kMaxBadPackets) {
                        av_packet_unref(packet_);
                        finished_ = true;
                        return noErr;
                    }
                } else {
                    badPackets_ = 0;
                }
            }
            // av_read_frame hands over a new reference each time, and the decoder keeps its own,
            // so ours is released whether or not the packet was used.
            av_packet_unref(packet_);
        }
    }

    FdIo io_{-1, 0};
    AVIOContext* avio_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int swrFormat_ = -1, swrRate_ = 0, swrChannels_ = 0;
    int stream_ = -1;
    std::vector<float> pending_;
    // Counted in frames, not floats; the frames from pendingPos_ up to pendingFrames_ are still to
    // be delivered.
    std::size_t pendingFrames_ = 0, pendingPos_ = 0;
    // draining_ means that no more packets are read though frames may still come; finished_ means
    // that decoding is over.
    bool draining_ = false, finished_ = false;
    int badPackets_ = 0;
};

} // namespace

// On failure *out stays null, and the half-built source frees what it had allocated. The
// descriptor remains the caller's either way.
OSStatus openFfmpegSource(int fd, std::int64_t size, std::unique_ptr<Source>* out) {
    out->reset();
    // This level is global to the process, so it silences FFmpeg's messages for other users of the
    // library too.
    av_log_set_level(AV_LOG_QUIET);
    auto src = std::make_unique<FfmpegSource>();
    OSStatus s = src->open(fd, size);
    if (s != noErr) return s;
    *out = std::move(src);
    return noErr;
}

} // namespace afs

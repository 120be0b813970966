/*
 * Encodes interleaved float samples to AAC and stores them in an MPEG-4 file. create() checks the
 * format and makes the file, while start() opens the encoder and muxer at the first write or at
 * close, so the bit rate can change until then. Samples pass from write() through a FIFO to
 * sendFrames(), which cuts codec frames, then to encode(), which hands packets to the muxer. The
 * muxer's bytes come back through the two callbacks below, which share the descriptor, position
 * and I/O status with the writer. close() drains the FIFO, the encoder and the muxer in that
 * order.
 */
#include "platform/audio/files/AacWriter.h"

#include "platform/audio/files/FileSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace afs {

namespace {
constexpr int kIoBufferBytes = 64 * 1024;

// FFmpeg only carries its own error codes, so the exact status is kept in ioStatus_, where
// start(), encode() and close() look first when a muxer call fails.
int writePacket(void* opaque, std::uint8_t* buf, int size) {
    auto* w = static_cast<AacWriter*>(opaque);
    OSStatus s = writeAll(w->fd_, buf, std::size_t(size), w->pos_);
    if (s != noErr) {
        w->ioStatus_ = s;
        return s == kVelmoraFileErr_DiskFull ? AVERROR(ENOSPC) : AVERROR(EIO);
    }
    w->pos_ += size;
    // size_ is a high-water mark: patching 8 bytes at position 100 of a 5,000-byte file moves pos_
    // to 108 and leaves size_ at 5,000.
    if (w->pos_ > w->size_) w->size_ = w->pos_;
    return size;
}

// Moves pos_ alone; the next writePacket() uses it. AVSEEK_SIZE is a question, not a move, so it
// answers size_ and leaves the position as it was.
std::int64_t seekOut(void* opaque, std::int64_t offset, int whence) {
    auto* w = static_cast<AacWriter*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return w->size_;
    case SEEK_SET: w->pos_ = offset; break;
    case SEEK_CUR: w->pos_ += offset; break;
    case SEEK_END: w->pos_ = w->size_ + offset; break;
    default: return AVERROR(EINVAL);
    }
    return w->pos_;
}
} // namespace

OSStatus AacWriter::create(const std::string& path, const AudioStreamBasicDescription& format,
                           bool erase, std::unique_ptr<AacWriter>* out) {
    out->reset();
    // The rate test is a negated range so that a NaN rate is refused too.
    if (format.mFormatID != kAudioFormatMPEG4AAC || format.mChannelsPerFrame < 1 ||
        format.mChannelsPerFrame > 2 || !(format.mSampleRate >= 8000 && format.mSampleRate <= 96000))
        return kVelmoraFileErr_UnsupportedFormat;
    if (format.mFramesPerPacket != 0 && format.mFramesPerPacket != 1024)
        return kVelmoraFileErr_UnsupportedFormat;
    av_log_set_level(AV_LOG_QUIET);
    // Checked before createFile(), so a missing encoder or muxer fails without touching the path.
    if (!avcodec_find_encoder_by_name("aac") || !av_guess_format("ipod", nullptr, nullptr))
        return kVelmoraFileErr_Codec;
    NewFile file;
    OSStatus s = createFile(path, erase, &file);
    if (s != noErr) return s;
    std::unique_ptr<AacWriter> w(new AacWriter);
    w->fd_ = file.fd;
    w->format_ = format;
    w->format_.mFramesPerPacket = 1024;
    *out = std::move(w);
    return noErr;
}

// close() has to come first because it still encodes and writes through the objects freed below.
// The I/O buffer is freed through avio_, since FFmpeg may have replaced the one start() allocated
// and avio_context_free() does not release it.
AacWriter::~AacWriter() {
    if (!closed_) close();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    av_audio_fifo_free(fifo_);
    avcodec_free_context(&codec_);
    if (mux_) avformat_free_context(mux_);
    if (avio_) av_freep(&avio_->buffer);
    avio_context_free(&avio_);
}

OSStatus AacWriter::setBitRate(UInt32 bitsPerSecond) {
    if (started()) return kVelmoraFileErr_PropertyNotWritable;
    if (bitsPerSecond < 8000 || bitsPerSecond > 512000) return kVelmoraFileErr_Param;
    bitRate_ = bitsPerSecond;
    return noErr;
}

OSStatus AacWriter::start() {
    const AVCodec* enc = avcodec_find_encoder_by_name("aac");
    const AVOutputFormat* fmt = av_guess_format("ipod", nullptr, nullptr);
    if (!enc || !fmt) return kVelmoraFileErr_Codec;
    const int rate = int(format_.mSampleRate);
    const int ch = int(format_.mChannelsPerFrame);
    codec_ = avcodec_alloc_context3(enc);
    if (!codec_) return kVelmoraFileErr_Codec;
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = rate;
    av_channel_layout_default(&codec_->ch_layout, ch);
    codec_->bit_rate = bitRate_;
    codec_->time_base = AVRational{1, rate};
    codec_->thread_count = 1;
    // MP4 keeps the codec setup in the file's header, so the encoder must provide it as extradata
    // before its parameters are copied to the stream.
    if (fmt->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec_, enc, nullptr) < 0) return kVelmoraFileErr_Codec;

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return kVelmoraFileErr_IO;
    avio_ = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, writePacket, seekOut);
    if (!avio_) {
        av_free(buffer);
        return kVelmoraFileErr_IO;
    }
    if (avformat_alloc_output_context2(&mux_, fmt, nullptr, nullptr) < 0 || !mux_)
        return kVelmoraFileErr_Codec;
    mux_->pb = avio_;
    mux_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* st = avformat_new_stream(mux_, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, codec_) < 0) return kVelmoraFileErr_Codec;
    st->time_base = codec_->time_base;
    if (avformat_write_header(mux_, nullptr) < 0)
        return ioStatus_ != noErr ? ioStatus_ : kVelmoraFileErr_Codec;

    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, ch, 4096);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!fifo_ || !frame_ || !packet_) return kVelmoraFileErr_IO;
    return noErr;
}

// A null frame tells the encoder that no more input comes, and the loop then collects its delayed
// packets.
OSStatus AacWriter::encode(AVFrame* frame) {
    int r = avcodec_send_frame(codec_, frame);
    if (r < 0 && r != AVERROR_EOF) return kVelmoraFileErr_Codec;
    for (;;) {
        r = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the encoder wants more input, EOF that it is fully drained; both end the
        // loop normally.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return noErr;
        if (r < 0) return kVelmoraFileErr_Codec;
        packet_->stream_index = 0;
        // The muxer may pick its own stream time base when the header is written, so timestamps
        // counted in samples are converted here.
        av_packet_rescale_ts(packet_, codec_->time_base, mux_->streams[0]->time_base);
        r = av_write_frame(mux_, packet_);
        av_packet_unref(packet_);
        if (r < 0) return ioStatus_ != noErr ? ioStatus_ : kVelmoraFileErr_IO;
    }
}

// With 1,024-sample frames, 2,500 queued samples give two frames and leave 452 in the FIFO; only
// `all`, used at close, sends those as a short last frame.
OSStatus AacWriter::sendFrames(bool all) {
    const int frameSize = codec_->frame_size > 0 ? codec_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= frameSize || (all && av_audio_fifo_size(fifo_) > 0)) {
        const int n = std::min(frameSize, av_audio_fifo_size(fifo_));
        // The encoder may still hold a reference to the previous samples, so each round takes new
        // buffers instead of overwriting them.
        av_frame_unref(frame_);
        frame_->nb_samples = n;
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = codec_->sample_rate;
        if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 ||
            av_frame_get_buffer(frame_, 0) < 0)
            return kVelmoraFileErr_IO;
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n) != n)
            return kVelmoraFileErr_Codec;
        frame_->pts = pts_;
        pts_ += n;
        OSStatus s = encode(frame_);
        if (s != noErr) return s;
    }
    return noErr;
}

OSStatus AacWriter::write(const float* in, std::size_t frames) {
    if (closed_) return kVelmoraFileErr_NotOpen;
    if (failed_ != noErr) return failed_;
    if (!started()) {
        OSStatus s = start();
        if (s != noErr) return failed_ = s;
    }
    if (frames == 0) return noErr;
    const unsigned ch = format_.mChannelsPerFrame;
    // Splits L0 R0 L1 R1 into L0 L1 and R0 R1, the planar layout the FIFO was allocated for. In
    // mono the second plane pointer is not used.
    planar_.resize(frames * ch);
    float* planes[2] = {planar_.data(), planar_.data() + frames};
    for (std::size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < ch; ++c) planes[c][f] = in[f * ch + c];
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), int(frames)) != int(frames))
        return kVelmoraFileErr_IO;
    framesIn_ += std::int64_t(frames);
    OSStatus s = sendFrames(false);
    if (s != noErr) failed_ = s;
    return s;
}

OSStatus AacWriter::close() {
    if (closed_) return kVelmoraFileErr_NotOpen;
    // Set before any work, so a close that fails is not run again by the destructor.
    closed_ = true;
    OSStatus s = failed_;
    // A file that got no samples still needs its header and trailer.
    if (s == noErr && !started()) s = start();
    if (s == noErr) s = sendFrames(true);
    if (s == noErr) s = encode(nullptr);
    if (s == noErr && av_write_trailer(mux_) < 0) s = ioStatus_ != noErr ? ioStatus_ : kVelmoraFileErr_IO;
    // Must run while fd_ is open, because it pushes buffered bytes through writePacket(); an error
    // there shows up only in ioStatus_.
    if (avio_) avio_flush(avio_);
    if (s == noErr && ioStatus_ != noErr) s = ioStatus_;
    if (fd_ >= 0) {
        // EINVAL means the descriptor does not support syncing, which is not treated as a failed
        // write.
        if (::fsync(fd_) != 0 && s == noErr && errno != EINVAL) s = statusFromErrno(errno);
        ::close(fd_);
        fd_ = -1;
    }
    return s;
}

} // namespace afs

#include "platform/audio/files/WavWriter.h"

#include "platform/audio/files/FileSupport.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace afs {

namespace {
void put16(unsigned char* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
constexpr std::uint64_t kMaxRiffBytes = 0xFFFFFFFFull;
} // namespace

OSStatus WavWriter::create(const std::string& path, const AudioStreamBasicDescription& format,
                           bool erase, std::unique_ptr<WavWriter>* out, bool syncOnClose) {
    out->reset();
    if (!isUsablePCM(format, 8) || (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved))
        return kVelmoraFileErr_UnsupportedFormat;
    const bool isFloat = format.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool isSigned = format.mFormatFlags & kAudioFormatFlagIsSignedInteger;
    // WAV integers are unsigned at 8 bits and signed above.
    if (!isFloat && (format.mBitsPerChannel == 8) == isSigned) return kVelmoraFileErr_UnsupportedFormat;
    if (format.mSampleRate != std::floor(format.mSampleRate)) return kVelmoraFileErr_UnsupportedFormat;
    NewFile file;
    OSStatus s = createFile(path, erase, &file);
    if (s != noErr) return s;
    std::unique_ptr<WavWriter> w(new WavWriter);
    w->fd_ = file.fd;
    w->format_ = format;
    w->syncOnClose_ = syncOnClose;
    s = w->writeHeader();
    if (s != noErr) {
        ::close(w->fd_);
        w->fd_ = -1;
        ::unlink(path.c_str());
        return s;
    }
    *out = std::move(w);
    return noErr;
}

WavWriter::~WavWriter() {
    if (fd_ >= 0) close();
}

OSStatus WavWriter::writeHeader() {
    unsigned char h[kHeaderBytes];
    const std::uint64_t dataBytes = std::uint64_t(frames_) * format_.mBytesPerFrame;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, std::uint32_t(36 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, (format_.mFormatFlags & kAudioFormatFlagIsFloat) ? 3 : 1);
    put16(h + 22, format_.mChannelsPerFrame);
    const auto rate = std::uint32_t(format_.mSampleRate);
    put32(h + 24, rate);
    put32(h + 28, rate * format_.mBytesPerFrame);
    put16(h + 32, format_.mBytesPerFrame);
    put16(h + 34, format_.mBitsPerChannel);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, std::uint32_t(dataBytes));
    return writeAll(fd_, h, sizeof h, 0);
}

OSStatus WavWriter::write(std::int64_t start, const void* bytes, std::uint32_t frames) {
    if (fd_ < 0) return kVelmoraFileErr_NotOpen;
    if (start < 0 || start > frames_) return kVelmoraFileErr_InvalidPacket;
    if (frames == 0) return noErr;
    if (!bytes) return kVelmoraFileErr_Param;
    const std::uint64_t bpf = format_.mBytesPerFrame;
    const std::uint64_t end = std::uint64_t(start) + frames;
    if (36 + end * bpf > kMaxRiffBytes) return kVelmoraFileErr_TooLarge;
    OSStatus s = writeAll(fd_, bytes, std::size_t(frames * bpf), kHeaderBytes + std::int64_t(start * bpf));
    if (s != noErr) return s;
    if (std::int64_t(end) > frames_) frames_ = std::int64_t(end);
    if (frames_ - framesAtRefresh_ >= kRefreshFrames) {
        framesAtRefresh_ = frames_;
        s = writeHeader();
    }
    return s;
}

OSStatus WavWriter::close() {
    if (fd_ < 0) return kVelmoraFileErr_NotOpen;
    OSStatus s = writeHeader();
    if (syncOnClose_ && ::fsync(fd_) != 0 && s == noErr && errno != EINVAL) s = statusFromErrno(errno);
    if (::close(fd_) != 0 && s == noErr && errno != EINTR) s = statusFromErrno(errno);
    fd_ = -1;
    return s;
}

} // namespace afs

/*
 * Writes WAV files whose header is rewritten as the data grows. create puts the file at its path
 * at once, while createUnnamed keeps it out of sight until publish links it to a name. Each write
 * goes to an explicit offset and then through grewTo, which updates the frame count that
 * writeHeader turns into sizes. close writes the final header, so the sizes on disk match the data
 * even if the last periodic refresh was long before.
 */
#include "platform/audio/files/WavWriter.h"

#include "platform/audio/files/FileSupport.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace afs {

namespace {
// Stores bytes lowest first whatever the host order, as WAV requires; put32 builds on it.
void put16(unsigned char* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
constexpr std::uint64_t kMaxRiffBytes = 0xFFFFFFFFull;
/** Dirty bytes after which a synced file starts writing back what it has. */
constexpr std::int64_t kWriteBackBytes = std::int64_t(8) << 20;

// Accepts what the plain header can express: up to 8 interleaved channels in a usable PCM layout.
// Signed 8-bit and unsigned 16-bit samples are both refused.
OSStatus checkFormat(const AudioStreamBasicDescription& format) {
    if (!isUsablePCM(format, 8) || (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved))
        return kVelmoraFileErr_UnsupportedFormat;
    const bool isFloat = format.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool isSigned = format.mFormatFlags & kAudioFormatFlagIsSignedInteger;
    // WAV integers are unsigned at 8 bits and signed above.
    if (!isFloat && (format.mBitsPerChannel == 8) == isSigned) return kVelmoraFileErr_UnsupportedFormat;
    // The header stores the rate as an integer, so 44100.5 could not be recorded.
    if (format.mSampleRate != std::floor(format.mSampleRate)) return kVelmoraFileErr_UnsupportedFormat;
    return noErr;
}

/** A hidden name in `folder` that no file has; the descriptor is open read-write. */
int createHidden(const std::string& folder, std::string* path) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "/.wave-%08x%08x.tmp", unsigned(rd()), unsigned(rd()));
        *path = folder + name;
        int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        // A name collision is worth another try; other errors return at once with errno still set
        // for the caller.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

OSStatus WavWriter::create(const std::string& path, const AudioStreamBasicDescription& format,
                           bool erase, std::unique_ptr<WavWriter>* out, bool syncOnClose) {
    out->reset();
    // Checked before createFile, so an unsupported format leaves an existing file at the path
    // untouched.
    if (OSStatus s = checkFormat(format)) return s;
    NewFile file;
    OSStatus s = createFile(path, erase, &file);
    if (s != noErr) return s;
    std::unique_ptr<WavWriter> w(new WavWriter);
    w->fd_ = file.fd;
    w->format_ = format;
    w->syncOnClose_ = syncOnClose;
    // Writing the header with zero frames makes the new file a readable, empty WAV from the start.
    s = w->writeHeader();
    if (s != noErr) {
        ::close(w->fd_);
        // Marks the writer closed, so its destructor does not write a header to a descriptor
        // already given up.
        w->fd_ = -1;
        ::unlink(path.c_str());
        return s;
    }
    *out = std::move(w);
    return noErr;
}

OSStatus WavWriter::createUnnamed(const std::string& folder, const AudioStreamBasicDescription& format,
                                  std::unique_ptr<WavWriter>* out) {
    out->reset();
    if (OSStatus s = checkFormat(format)) return s;
    if (folder.empty()) return kVelmoraFileErr_Param;
    std::unique_ptr<WavWriter> w(new WavWriter);
    w->format_ = format;
    w->syncOnClose_ = false;
    w->unnamed_ = true;
    // Naming an unnamed file goes through /proc; without it the file gets a hidden name at once.
    static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
    // O_TMPFILE is used without O_EXCL, since that flag would forbid linking the file to a name
    // later.
    w->fd_ = canName ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644) : -1;
    if (w->fd_ < 0) {
        // No open was tried in this case, so errno is set by hand to lead into the hidden-name
        // fallback.
        if (!canName) errno = EOPNOTSUPP;
        // Filesystems without unnamed files answer one of these; anything else is a real failure.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return statusFromErrno(errno);
        w->fd_ = createHidden(folder, &w->tempPath_);
        if (w->fd_ < 0) return statusFromErrno(errno);
    }
    if (OSStatus s = w->writeHeader()) return s; // the destructor removes the file
    *out = std::move(w);
    return noErr;
}

WavWriter::~WavWriter() {
    // The status of this close is lost; a caller who needs to know whether the data arrived must
    // call close beforehand.
    if (fd_ >= 0) close();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

OSStatus WavWriter::writeHeader() {
    unsigned char h[kHeaderBytes];
    const std::uint64_t dataBytes = std::uint64_t(frames_) * format_.mBytesPerFrame;
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header. 100 frames of 16-bit stereo make 400
    // data bytes, so 436 is stored here and 400 in the data chunk.
    put32(h + 4, std::uint32_t(36 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    // The WAVE format tag: 3 for IEEE float, 1 for integer PCM.
    put16(h + 20, (format_.mFormatFlags & kAudioFormatFlagIsFloat) ? 3 : 1);
    put16(h + 22, format_.mChannelsPerFrame);
    const auto rate = std::uint32_t(format_.mSampleRate);
    put32(h + 24, rate);
    // Bytes per second: 48000 frames of 4 bytes give 192000.
    put32(h + 28, rate * format_.mBytesPerFrame);
    put16(h + 32, format_.mBytesPerFrame);
    put16(h + 34, format_.mBitsPerChannel);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, std::uint32_t(dataBytes));
    return writeAll(fd_, h, sizeof h, 0);
}

OSStatus WavWriter::write(std::int64_t start, const void* bytes, std::uint32_t frames) {
    if (fd_ < 0) return kVelmoraFileErr_NotOpen;
    // Starting at frames_ appends and starting below it overwrites; a start beyond the end would
    // leave a gap and is refused.
    if (start < 0 || start > frames_) return kVelmoraFileErr_InvalidPacket;
    if (frames == 0) return noErr;
    if (!bytes) return kVelmoraFileErr_Param;
    const std::uint64_t bpf = format_.mBytesPerFrame;
    const std::uint64_t end = std::uint64_t(start) + frames;
    // Tests the end of this block, so the sizes in the header fit their 32-bit fields.
    if (36 + end * bpf > kMaxRiffBytes) return kVelmoraFileErr_TooLarge;
    OSStatus s = writeAll(fd_, bytes, std::size_t(frames * bpf), kHeaderBytes + std::int64_t(start * bpf));
    // After a failed write frames_ stays as it was, so the header does not count frames that may
    // be incomplete.
    if (s != noErr) return s;
    return grewTo(end);
}

OSStatus WavWriter::reserve(std::int64_t frames) {
    if (fd_ < 0) return kVelmoraFileErr_NotOpen;
    if (frames <= 0) return noErr;
    const std::uint64_t bytes = kHeaderBytes + std::uint64_t(frames) * format_.mBytesPerFrame;
    if (bytes > kMaxRiffBytes) return kVelmoraFileErr_TooLarge;
    // A refusal (no support, or no room as counted before compression) leaves the writes to
    // find out for themselves.
    (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes));
    return noErr;
}

OSStatus WavWriter::grewTo(std::uint64_t end) {
    // Overwriting earlier frames must not shrink the count.
    if (std::int64_t(end) > frames_) frames_ = std::int64_t(end);
    OSStatus s = noErr;
    // A file without a name has no reader before it is published: its header is written then.
    if (!unnamed_ && frames_ - framesAtRefresh_ >= kRefreshFrames) {
        framesAtRefresh_ = frames_;
        s = writeHeader();
    }
    const std::int64_t bytes = kHeaderBytes + frames_ * std::int64_t(format_.mBytesPerFrame);
    // The mark moves forward with the end of the file, so each request covers the newly appended
    // stretch. Rewritten bytes before it are left to the fsync in close.
    if (syncOnClose_ && bytes - bytesAtWriteBack_ >= kWriteBackBytes) {
        // Only starts the writing: the sync at close waits for it and reports its errors.
        ::sync_file_range(fd_, bytesAtWriteBack_, bytes - bytesAtWriteBack_, SYNC_FILE_RANGE_WRITE);
        bytesAtWriteBack_ = bytes;
    }
    return s;
}

OSStatus WavWriter::publish(const std::string& path) {
    if (fd_ < 0) return kVelmoraFileErr_NotOpen;
    if (!unnamed_ || path.empty()) return kVelmoraFileErr_Param;
    // The header comes first so that whoever opens the new name finds the full length in it.
    if (OSStatus s = writeHeader()) return s;
    int result;
    if (tempPath_.empty()) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        // Following the /proc link reaches the open file itself. Like link below, this does not
        // replace an existing path but fails with EEXIST.
        result = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        result = ::link(tempPath_.c_str(), path.c_str());
    }
    if (result != 0) return statusFromErrno(errno);
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        // An empty tempPath_ tells the destructor that there is no hidden name left to remove.
        tempPath_.clear();
    }
    // From here the file counts as named: later writes refresh its header, and a second publish is
    // refused.
    unnamed_ = false;
    return noErr;
}

OSStatus WavWriter::close() {
    if (fd_ < 0) return kVelmoraFileErr_NotOpen;
    OSStatus s = writeHeader();
    // The first error wins, so a header failure is not hidden by a later one. EINVAL means the
    // file does not support syncing and is not counted as a failure.
    if (syncOnClose_ && ::fsync(fd_) != 0 && s == noErr && errno != EINVAL) s = statusFromErrno(errno);
    // On Linux the descriptor is released even when close reports EINTR, so a retry could close
    // one reused elsewhere.
    if (::close(fd_) != 0 && s == noErr && errno != EINTR) s = statusFromErrno(errno);
    fd_ = -1;
    return s;
}

} // namespace afs

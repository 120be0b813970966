/*
 * Turns URLs into local paths, opens and creates files, writes blocks, and checks PCM descriptions
 * before conversion code relies on their byte counts. openForReading and createFile hand back an
 * open descriptor that the caller must close, and writeAll takes such a descriptor with an
 * explicit offset, so it leaves the file position alone. Failed opens, renames and writes go
 * through statusFromErrno, which has to see errno before another system call changes it.
 */
#include "platform/audio/files/FileSupport.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace afs {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::string pathFromURL(CFURLRef url) {
    if (!url || !*url) return {};
    std::string s(url);
    if (s.rfind("file://", 0) != 0) {
        // A plain path; anything that looks like another scheme is refused.
        auto colon = s.find(':');
        auto slash = s.find('/');
        if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return {};
        return s;
    }
    std::string rest = s.substr(7);
    // Nine characters are dropped, not ten, so the slash that starts the absolute path stays for
    // the next check.
    if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
    if (rest.empty() || rest[0] != '/') return {};
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // An escape needs two hex digits inside the string; a malformed or cut-off one such as
        // "%zz" is copied as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 &&
            hexValue(rest[i + 2]) >= 0) {
            char c = char(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            // A zero byte would end the path early once it is passed on as a C string, so the
            // whole URL is refused.
            if (c == '\0') return {};
            out += c;
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

OSStatus statusFromErrno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR: return kVelmoraFileErr_NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kVelmoraFileErr_Permission;
    case EEXIST: return kVelmoraFileErr_Exists;
    case ENOSPC:
    case EDQUOT: return kVelmoraFileErr_DiskFull;
    case EISDIR: return kVelmoraFileErr_NotRegularFile;
    case EFBIG: return kVelmoraFileErr_TooLarge;
    default: return kVelmoraFileErr_IO;
    }
}

int openForReading(const std::string& path, OSStatus* status, std::int64_t* size) {
    *status = noErr;
    if (path.empty()) {
        *status = kVelmoraFileErr_Param;
        return -1;
    }
    // O_NONBLOCK keeps a FIFO named like an audio file from hanging the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *status = statusFromErrno(errno);
        return -1;
    }
    struct stat st {};
    // The check runs on the open descriptor, so it describes the very file that will be read, even
    // if the path is renamed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *status = kVelmoraFileErr_NotRegularFile;
        ::close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size) *size = std::int64_t(st.st_size);
    return fd;
}

OSStatus createFile(const std::string& path, bool erase, NewFile* out) {
    out->fd = -1;
    out->path = path;
    if (path.empty() || path.back() == '/') return kVelmoraFileErr_Param;
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as an existing entry even when its
    // target is gone. With erase, the rename below replaces the link and leaves its target alone.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!erase) return kVelmoraFileErr_Exists;
        if (S_ISDIR(st.st_mode)) return kVelmoraFileErr_NotRegularFile;
    }
    if (!erase) {
        // O_EXCL makes the open fail if the name appeared after the lstat above.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return statusFromErrno(errno);
        out->fd = fd;
        return noErr;
    }
    // A temporary name in the same folder, then rename: whoever maps the old file keeps its inode.
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Keeps the temporary name short: two dots, 200 characters, 8 hex digits and ".tmp" make 214,
    // below the usual limit of 255 bytes.
    if (base.size() > 200) base.resize(200);
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char token[24];
        std::snprintf(token, sizeof token, "%08x", unsigned(rd()));
        std::string tmp = (slash == std::string::npos ? std::string() : folder) + "." + base + "." +
                          token + ".tmp";
        int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return statusFromErrno(errno);
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            // The status is taken first because close and unlink may overwrite errno.
            OSStatus s = statusFromErrno(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return s;
        }
        // The descriptor follows the file through the rename, so it now refers to what stands at
        // path.
        out->fd = fd;
        return noErr;
    }
    return kVelmoraFileErr_IO;
}

OSStatus writeAll(int fd, const void* data, std::size_t bytes, std::int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = ::pwrite(fd, p, bytes, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return statusFromErrno(errno);
        }
        // Without this exit a write that makes no progress would loop forever.
        if (n == 0) return kVelmoraFileErr_DiskFull;
        p += n;
        bytes -= std::size_t(n);
        offset += n;
    }
    return noErr;
}

bool isUsablePCM(const AudioStreamBasicDescription& d, UInt32 maxChannels) {
    if (d.mFormatID != kAudioFormatLinearPCM) return false;
    if (d.mChannelsPerFrame < 1 || d.mChannelsPerFrame > maxChannels) return false;
    if (d.mFramesPerPacket != 1) return false;
    if (d.mFormatFlags & kAudioFormatFlagIsBigEndian) return false;
    // Written as a negated range so that a NaN rate, which fails both comparisons, is refused too.
    if (!(d.mSampleRate >= 1000 && d.mSampleRate <= 768000)) return false;
    const bool isFloat = d.mFormatFlags & kAudioFormatFlagIsFloat;
    const UInt32 bits = d.mBitsPerChannel;
    if (isFloat) {
        if (bits != 32 && bits != 64) return false;
    } else if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    const bool planar = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    // Interleaved 16-bit stereo needs 4 bytes per frame and planar needs 2, since each planar
    // buffer holds one channel. Padded layouts such as 24 bits in 4 bytes fail the comparison.
    const UInt32 frameBytes = planar ? bits / 8 : bits / 8 * d.mChannelsPerFrame;
    return d.mBytesPerFrame == frameBytes && d.mBytesPerPacket == frameBytes;
}

} // namespace afs

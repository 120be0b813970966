/*
 * Wraps POSIX file calls in operations that report failure through their result and errno, and
 * adds text-only functions for taking paths apart and joining them. The changing operations share
 * a few steps: writeAll pushes bytes out, doRename puts a finished entry in place, removeAt
 * deletes relative to an open folder, and syncFolder makes a changed name durable. A move tries a
 * rename first and falls back to copyTree across filesystems, which uses copyFile for regular
 * files and calls itself for folders. Cleanup in the write, copy and move paths saves errno first
 * and restores it after, so the caller sees the original cause.
 */
#include "platform/foundation/FileManager.h"

#include "platform/foundation/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fnd {

namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr double kReferenceDateOffset = 978307200.0;

/** Keeps errno across a log call, which may change it. */
template <class... Args>
void logKeepingErrno(std::string_view fmt, const Args&... args) {
    int saved = errno;
    Log(fmt, args...);
    errno = saved;
}

// Owns one descriptor and closes it on scope exit; -1 means it owns nothing. The destructor keeps
// errno, so an early return after a failed call still reports that call's error and not one from
// close.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
    // A copy would close the same number twice, and by the second time another thread may have
    // been given that number for its own file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Gives up ownership, so the caller can close the descriptor itself and check the result,
    // which the destructor cannot report.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// A bare name such as "b.wav" has no folder part, and opening "" fails with ENOENT, so the current
// folder is named as "." instead.
std::string folderOf(const std::string& path) {
    std::string folder = deletingLastPathComponent(path);
    return folder.empty() ? std::string(".") : folder;
}

/** Syncs a folder so a rename or unlink in it survives a crash. */
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

/** A name for a temporary file beside the target; short, so it fits wherever the target fits. */
std::string temporaryName(const std::string& folder) {
    // The counter separates calls in one process that read the same clock value, and the process
    // id separates processes. Uniqueness is still only likely, so the creator must use an
    // exclusive open or a no-replace step where a clash matters.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    auto t = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t mix = (t ^ (std::uint64_t(::getpid()) << 32) ^ (n * 0x9E3779B97F4A7C15ull));
    char name[32];
    // The mask keeps 48 bits, which print as exactly 12 hex digits; with ".vtmp-" the name is 18
    // characters and fits the buffer.
    std::snprintf(name, sizeof name, ".vtmp-%012llx", static_cast<unsigned long long>(mix & 0xFFFFFFFFFFFFull));
    return appendingPathComponent(folder, name);
}

// Tells the link errors that a copy can get round from real failures such as ENOENT or EEXIST,
// which linkItem must report. ENOTSUP and EOPNOTSUPP are one value on Linux, but POSIX lets them
// differ.
bool isRefusedLink(int err) {
    return err == EXDEV || err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP;
}

/** Removes one entry of an open folder without following symbolic links. */
bool removeAt(int dirfd, const char* name) {
    // Works on names relative to an open folder, so renaming a parent during the walk cannot
    // redirect the deletion. A folder is emptied depth first, and each level keeps its own
    // descriptor open until its entries are done.
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name, 0) == 0;

    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Replaced by a link or a file since the stat: remove the entry itself.
        if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dirfd, name, 0) == 0;
        return false;
    }
    // The name could have been given to another folder between the stat and the open. Device and
    // inode together identify the folder, so a mismatch stops with EAGAIN before anything in it is
    // deleted.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        errno = EAGAIN;
        return false;
    }
    // On success the DIR owns fd and closedir closes it; only when fdopendir fails must fd be
    // closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    // The names are collected before anything is deleted, because POSIX leaves open what readdir
    // returns for entries added or removed during a scan.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // The call stands before "&& ok" so that it still runs after an earlier failure: one stubborn
    // entry does not keep its siblings from being removed.
    for (const std::string& n : names) ok = removeAt(::dirfd(dir), n.c_str()) && ok;
    int saved = errno;
    ::closedir(dir);
    errno = saved;
    if (!ok) return false;
    return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

// Lets realpath do the work when the whole path exists. Otherwise it resolves the parent the same
// way and appends the missing name. With only /tmp present, "/tmp/new/a.wav" climbs to "/tmp",
// then gains "new" and "a.wav" on the way back.
std::optional<std::string> resolve(const std::string& path, int depth = 0) {
    if (path.empty() || depth > 4096) return std::nullopt;
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return std::string(buffer);
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // These are their own parents here, so climbing further would repeat the same call until the
    // depth limit.
    if (path == "/" || path == ".") return std::nullopt;
    std::string name = lastPathComponent(path);
    std::string parent = deletingLastPathComponent(path);
    if (parent.empty()) parent = ".";
    auto base = resolve(parent, depth + 1);
    if (!base) return std::nullopt;
    if (name == "." || name.empty()) return base;
    // The step up is taken from the resolved parent, not from the text, so a link earlier in the
    // path has already been replaced by its target.
    if (name == "..") {
        std::string up = deletingLastPathComponent(*base);
        return up.empty() ? std::string("/") : up;
    }
    return appendingPathComponent(*base, name);
}

} // namespace

// For example, 978307201500000000 ns gives 1.5. A double cannot hold present-day nanosecond counts
// exactly, so fractions of a microsecond are lost; compare modificationNs when order matters.
double FileAttributes::modificationDate() const {
    return double(modificationNs) / 1e9 - kReferenceDateOffset;
}

FileManager& FileManager::defaultManager() {
    // Allocated once and never deleted, so code running in static destructors at exit can still
    // use it. The language makes the first initialization thread-safe.
    static FileManager* manager = new FileManager();
    return *manager;
}

int FileManager::doRename(const char* from, const char* to, bool noReplace) const {
    if (hooks_.rename) return hooks_.rename(from, to, noReplace);
    if (!noReplace) return ::rename(from, to);
    // Asks the kernel to test and rename in one step. Only EINVAL and ENOSYS lead to the fallback;
    // an EEXIST goes straight back to the caller.
    int r = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
    // Filesystems without RENAME_NOREPLACE: check, then rename.
    struct stat st {};
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

int FileManager::doLink(const char* from, const char* to) const {
    if (hooks_.link) return hooks_.link(from, to);
    return ::link(from, to);
}

// Repeats until every byte is taken, since write may accept fewer than asked. A count of 2.5 MiB
// goes out as 1, 1 and 0.5 MiB if no write falls short. With a count of zero it succeeds without a
// call.
bool FileManager::writeAll(int fd, const std::uint8_t* bytes, std::size_t count) const {
    while (count > 0) {
        std::size_t chunk = std::min<std::size_t>(count, 1 << 20);
        ssize_t n = hooks_.write ? hooks_.write(fd, bytes, chunk) : ::write(fd, bytes, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero result sets no errno and makes no progress, so it becomes EIO here; otherwise the
        // loop could spin forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        count -= std::size_t(n);
    }
    return true;
}

bool FileManager::fileExists(const std::string& path, bool* isDir) const {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        // The flag is written on failure too, so a caller never reads a stale value.
        if (isDir) *isDir = false;
        return false;
    }
    if (isDir) *isDir = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::entryExists(const std::string& path) const {
    // lstat looks at the entry itself, which is why a dangling link counts as present here but not
    // in fileExists.
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool FileManager::isDirectory(const std::string& path) const {
    bool dir = false;
    return fileExists(path, &dir) && dir;
}

std::optional<FileAttributes> FileManager::attributes(const std::string& path, bool followLinks) const {
    struct stat st {};
    int r = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (path.empty() || r != 0) return std::nullopt;
    FileAttributes a;
    a.size = std::uint64_t(st.st_size);
    a.modificationNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    a.isDirectory = S_ISDIR(st.st_mode);
    a.isRegularFile = S_ISREG(st.st_mode);
    a.isSymbolicLink = S_ISLNK(st.st_mode);
    // Keeps the setuid, setgid and sticky bits along with the nine access bits, and drops the file
    // type.
    a.permissions = st.st_mode & 07777;
    a.device = st.st_dev;
    a.inode = st.st_ino;
    a.linkCount = std::uint64_t(st.st_nlink);
    return a;
}

std::optional<std::uint64_t> FileManager::fileSize(const std::string& path) const {
    auto a = attributes(path);
    if (!a) return std::nullopt;
    return a->size;
}

std::optional<std::uint64_t> FileManager::freeSpace(const std::string& path) const {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize, not of f_bsize: 1000 free units of 4096 bytes give
    // 4096000. Widening both factors first keeps the product in 64 bits.
    return std::uint64_t(vfs.f_bavail) * std::uint64_t(vfs.f_frsize);
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path) const {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // readdir gives no useful order. Sorting by bytes makes the result repeatable and independent
    // of the locale, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<std::uint8_t>> FileManager::contentsAtPath(const std::string& path,
                                                                     std::uint64_t maxBytes) const {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return std::nullopt;
    struct stat st {};
    // The checks use the open descriptor and not the path, so they describe the very file that is
    // read, even if the name is replaced meanwhile.
    if (::fstat(fd.fd, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    if (std::uint64_t(st.st_size) > maxBytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    std::size_t done = 0;
    while (true) {
        // A full buffer does not prove the end of the file. For a 100-byte file the buffer grows
        // to 65636, the next read returns 0, and the final resize trims it back to 100. This also
        // reads files whose reported size is 0.
        if (done == bytes.size()) {
            // The file may have grown since the stat; read on, within the cap.
            if (bytes.size() >= maxBytes) {
                // At the cap there is no room to grow, so one spare byte tells a file of exactly
                // maxBytes from a longer one, which is refused with EFBIG.
                std::uint8_t probe;
                ssize_t n = ::read(fd.fd, &probe, 1);
                if (n > 0) {
                    errno = EFBIG;
                    return std::nullopt;
                }
                break;
            }
            bytes.resize(std::min<std::uint64_t>(maxBytes, bytes.size() + 65536));
        }
        ssize_t n = ::read(fd.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

bool FileManager::createDirectory(const std::string& path, bool intermediates, mode_t mode) const {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (::mkdir(path.c_str(), mode) == 0) return true;
    // Something already has the name. A folder, or a link to one, counts as success with its mode
    // left alone; errno is set again because the isDirectory check may have changed it.
    if (errno == EEXIST) {
        if (isDirectory(path)) return true;
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT || !intermediates) return false;
    std::string parent = deletingLastPathComponent(path);
    // Missing parents are made by recursion with 0755, whatever mode the last folder gets. The
    // tests for an empty or unchanged parent end the climb at the start of a relative path and at
    // "/".
    if (parent.empty() || parent == path || !createDirectory(parent, true, 0755)) return false;
    if (::mkdir(path.c_str(), mode) == 0) return true;
    // Another thread or process may have created the folder since the first attempt, and that is
    // success too.
    return errno == EEXIST && isDirectory(path);
}

bool FileManager::writeAtomically(const std::string& path, std::string_view bytes, mode_t mode) const {
    return writeAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                           mode);
}

bool FileManager::writeAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                  mode_t mode) const {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string folder = folderOf(path);
    // Replacing keeps the file's permissions.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

    std::string temp;
    int fd = -1;
    // Only a name clash is worth another try with a fresh name; any other error would repeat, so
    // it ends the loop. The file starts as 0600, so other users cannot open it while it is being
    // filled.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporaryName(folder);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        logKeepingErrno("Cannot create a temporary file in %@: %@", folder, std::strerror(errno));
        return false;
    }
    Fd guard(fd);
    // Content, mode and sync all come before the rename, so the target name never points at a
    // partly written file. fchmod ignores the umask, so the mode is applied exactly as given.
    bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close can report a late write error, so its result counts. Releasing first keeps the guard
    // from closing the number again.
    if (ok) ok = ::close(guard.release()) == 0;
    if (ok) ok = doRename(temp.c_str(), path.c_str(), false) == 0;
    if (!ok) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        logKeepingErrno("Cannot write %@: %@", path, std::strerror(errno));
        return false;
    }
    syncFolder(folder);
    return true;
}

int FileManager::createExclusive(const std::string& path, mode_t mode) const {
    // The umask may clear bits of mode, as with any open that creates a file.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool FileManager::copyFile(const std::string& from, const std::string& to, mode_t mode) const {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return false;
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // A mode of 0 asks for the source's own access bits; the setuid, setgid and sticky bits are
    // not carried over.
    if (mode == 0) mode = st.st_mode & 0777;
    Fd out(createExclusive(to, mode));
    // Returning here, before the cleanup below, matters: if the name was taken, the unlink would
    // delete a file this call did not create.
    if (out.fd < 0) return false;
    // One MiB lives on the heap because thread stacks can be small.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[1 << 20]);
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in.fd, buffer.get(), 1 << 20);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        ok = writeAll(out.fd, buffer.get(), std::size_t(n));
    }
    if (ok) ok = ::fsync(out.fd) == 0;
    if (ok) ok = ::close(out.release()) == 0;
    if (!ok) {
        int saved = errno;
        ::unlink(to.c_str());
        errno = saved;
    }
    return ok;
}

bool FileManager::copyTree(const std::string& from, const std::string& to) const {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return false;
        // readlink adds no terminator and returns the length, so the string is cut to it.
        target.resize(std::size_t(n));
        return ::symlink(target.c_str(), to.c_str()) == 0;
    }
    if (S_ISREG(st.st_mode)) return copyFile(from, to, st.st_mode & 0777);
    if (!S_ISDIR(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // The owner bits are added for the duration of the copy, or a read-only folder could not be
    // filled: 0555 becomes 0755 here and goes back to 0555 at the end. A failed mkdir returns at
    // once, so a folder that was already there is not cleaned away.
    if (::mkdir(to.c_str(), (st.st_mode & 0777) | 0700) != 0) return false;
    auto names = contentsOfDirectory(from);
    bool ok = names.has_value();
    if (names) {
        for (const std::string& n : *names) {
            if (!copyTree(appendingPathComponent(from, n), appendingPathComponent(to, n))) {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        ::chmod(to.c_str(), st.st_mode & 07777);
        syncFolder(to);
    } else {
        int saved = errno;
        // Removes the partial folder at this level; outer levels do the same as the failure
        // travels up, so no half copy remains if the removals succeed.
        removeItem(to);
        errno = saved;
    }
    return ok;
}

bool FileManager::copyItem(const std::string& from, const std::string& to) const {
    if (entryExists(to)) {
        errno = EEXIST;
        logKeepingErrno("Cannot copy %@ to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    if (!copyTree(from, to)) {
        logKeepingErrno("Cannot copy %@ to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    syncFolder(folderOf(to));
    return true;
}

// The shared body of moveItem and replaceItem. Only EXDEV from the first rename leads to the copy;
// other errors are logged and returned.
bool FileManager::move(const std::string& from, const std::string& to, bool replace) const {
    if (doRename(from.c_str(), to.c_str(), !replace) == 0) {
        syncFolder(folderOf(to));
        return true;
    }
    if (errno != EXDEV) {
        logKeepingErrno("Cannot move %@ to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    // Another filesystem: copy beside the destination, then rename into place, then remove the
    // source. Any failure undoes the copy, so the source is never lost.
    if (!replace && entryExists(to)) {
        errno = EEXIST;
        logKeepingErrno("Cannot move %@ to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    // The temporary copy sits in the destination's folder, so the second rename stays within one
    // filesystem and readers do not see a half-copied item under the final name.
    std::string temp = temporaryName(folderOf(to));
    if (!copyTree(from, temp)) {
        logKeepingErrno("Cannot copy %@ to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    // The no-replace request is repeated because something may have appeared at the destination
    // during the copy.
    if (doRename(temp.c_str(), to.c_str(), !replace) != 0) {
        int saved = errno;
        removeItem(temp);
        errno = saved;
        logKeepingErrno("Cannot move %@ to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    syncFolder(folderOf(to));
    if (!removeItem(from)) {
        int saved = errno;
        removeItem(to);
        errno = saved;
        logKeepingErrno("Cannot remove %@ after copying it to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    return true;
}

bool FileManager::moveItem(const std::string& from, const std::string& to) const {
    return move(from, to, false);
}

bool FileManager::replaceItem(const std::string& from, const std::string& to) const {
    return move(from, to, true);
}

bool FileManager::linkItem(const std::string& from, const std::string& to) const {
    if (doLink(from.c_str(), to.c_str()) == 0) return true;
    if (!isRefusedLink(errno)) {
        logKeepingErrno("Cannot link %@ to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    // Mode 0 keeps the source's access bits. Only regular files can be copied this way: for a
    // folder, link gives EPERM on Linux and copyFile then fails with EISDIR.
    if (!copyFile(from, to, 0)) {
        logKeepingErrno("Cannot link or copy %@ to %@: %@", from, to, std::strerror(errno));
        return false;
    }
    syncFolder(folderOf(to));
    return true;
}

bool FileManager::removeItem(const std::string& path) const {
    // Trailing slashes are dropped here, so "a/link/" removes the link itself. "/", "." and ".."
    // are refused because they do not name an entry within a parent folder.
    std::string name = lastPathComponent(path);
    if (path.empty() || name == "/" || name == "." || name == "..") {
        errno = EINVAL;
        logKeepingErrno("Refusing to remove %@", path);
        return false;
    }
    Fd parent(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) return false;
    if (removeAt(parent.fd, name.c_str())) return true;
    // A missing entry still answers false, but it is not logged, as callers may remove things that
    // might not be there.
    if (errno != ENOENT) logKeepingErrno("Cannot remove %@: %@", path, std::strerror(errno));
    return false;
}

bool FileManager::isPathInside(const std::string& child, const std::string& root) const {
    auto c = resolve(child);
    auto r = resolve(root);
    // A path that cannot be resolved counts as outside.
    if (!c || !r) return false;
    if (*r == "/") return true;
    // The byte after the root must be a slash: "/a/bc/x" starts with "/a/b" but its next byte is
    // "c", so it is outside. The root "/" is handled above because it already ends in the slash.
    return *c == *r || (c->size() > r->size() && c->compare(0, r->size(), *r) == 0 && (*c)[r->size()] == '/');
}

// Path text

namespace {

// Returns a view into the caller's text, valid only as long as that text. One slash always stays,
// so "///" becomes "/" and not an empty path.
std::string_view trimTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

} // namespace

std::string lastPathComponent(std::string_view path) {
    path = trimTrailingSlashes(path);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
    path = trimTrailingSlashes(path);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    // An empty result means there is no folder part; code that needs a folder to open turns it
    // into ".".
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    // Trims again because of doubled slashes: "a//b" is cut to "a/" and then to "a".
    return std::string(trimTrailingSlashes(path.substr(0, slash)));
}

std::string pathExtension(std::string_view path) {
    std::string last = lastPathComponent(path);
    auto dot = last.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension. Only the last dot counts, so
    // "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return "";
    return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
    path = trimTrailingSlashes(path);
    auto slash = path.rfind('/');
    std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    // The dot must lie after the first character of the last component. In "a.b/c" the dot is at 1
    // and the component starts at 4, so nothing is cut; "a/.x" is kept for the same reason.
    if (dot == std::string_view::npos || dot <= start) return std::string(path);
    return std::string(path.substr(0, dot));
}

// Leading slashes of the component are dropped, so "a" and "/b" give "a/b" and an absolute
// component never replaces the path. With an empty path the component stands alone, and "/b" comes
// out as "b".
std::string appendingPathComponent(std::string_view path, std::string_view component) {
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    if (path.empty()) return std::string(component);
    path = trimTrailingSlashes(path);
    std::string out(path);
    if (component.empty()) return out;
    if (out != "/") out += '/';
    out += component;
    return out;
}

std::string appendingPathExtension(std::string_view path, std::string_view extension) {
    // Trimming first puts the extension on the name: "a/b/" gives "a/b.wav", not "a/b/.wav".
    std::string out(trimTrailingSlashes(path));
    out += '.';
    out += extension;
    return out;
}

// Works on the text alone and never asks the filesystem, so where "x" is a link, "x/.." may differ
// from what the kernel would find.
std::string standardizingPath(std::string_view path) {
    bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // A ".." cancels the name before it. With none left it is dropped in an absolute path
            // and kept in a relative one: "/../a" gives "/a", while "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    return out;
}

} // namespace fnd

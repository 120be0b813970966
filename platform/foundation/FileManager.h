#pragma once

// Files and folders. Paths are byte strings (UTF-8 by convention, but any bytes but "/" and NUL
// are legal in a name). Nothing here throws: operations answer false or an empty optional, leave
// errno describing the failure, and log failures of writes, moves, copies, links and removals.
//
// Whole-file writes are atomic: the bytes go to an exclusive temporary file in the target's own
// folder, are synced, and are renamed over the target, so a reader sees the old file or the new
// one, and a file that a wave has mapped keeps its old inode instead of being truncated under it.
//
// Any thread; a FileManager has no mutable state after construction.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

/** What stat says about one entry. */
struct FileAttributes {
    std::uint64_t size = 0;
    /** Modification time in nanoseconds since 1970-01-01 UTC (st_mtim), for version ordering. */
    std::int64_t modificationNs = 0;
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isSymbolicLink = false;
    mode_t permissions = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t linkCount = 0;

    /** The modification time as seconds since 2001-01-01 UTC, the system's date reference. */
    double modificationDate() const;
};

class FileManager {
public:
    /** Replaceable system calls, so tests can force the fallbacks (EXDEV, EPERM) and interrupt a
        write. Each answers like the system call it stands for, setting errno on failure. An empty
        function means the real call. */
    struct Hooks {
        /** rename(2); noReplace asks for RENAME_NOREPLACE. */
        std::function<int(const char* from, const char* to, bool noReplace)> rename = {};
        std::function<int(const char* from, const char* to)> link = {};
        std::function<ssize_t(int fd, const void* bytes, std::size_t count)> write = {};
    };

    FileManager() = default;
    explicit FileManager(Hooks hooks) : hooks_(std::move(hooks)) {}

    /** The process-wide manager with the real system calls. */
    static FileManager& defaultManager();

    // Queries

    /** True when something exists at the path, following a final symbolic link (a dangling
        link answers false). isDirectory, when given, tells whether it is a folder. */
    bool fileExists(const std::string& path, bool* isDirectory = nullptr) const;
    /** True when an entry of any kind, dangling symbolic links included, has this name. */
    bool entryExists(const std::string& path) const;
    bool isDirectory(const std::string& path) const;
    /** stat, or lstat when followLinks is false. */
    std::optional<FileAttributes> attributes(const std::string& path, bool followLinks = true) const;
    std::optional<std::uint64_t> fileSize(const std::string& path) const;
    /** Bytes available to an unprivileged user on the filesystem holding the path (statvfs). */
    std::optional<std::uint64_t> freeSpace(const std::string& path) const;
    /** Names of a folder's entries without "." and "..", in byte order; empty optional when the
        folder cannot be read. */
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) const;
    /** The whole file, when it is a regular file of at most maxBytes. */
    std::optional<std::vector<std::uint8_t>> contentsAtPath(const std::string& path,
                                                            std::uint64_t maxBytes = 64ull << 20) const;

    // Changes

    /** Creates a folder (and its missing parents when intermediates). True when the folder
        exists afterwards, also when it existed before. */
    bool createDirectory(const std::string& path, bool intermediates = true, mode_t mode = 0755) const;
    /** Writes the bytes to the path atomically (see the top of this file); the old file, if any,
        stays intact until the rename. */
    bool writeAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         mode_t mode = 0644) const;
    bool writeAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644) const;
    /** Creates a new regular file, failing when any entry has the name (O_EXCL, no symbolic link
        followed). Answers an open read-write descriptor the caller closes, or -1. */
    int createExclusive(const std::string& path, mode_t mode = 0644) const;
    /** Moves a file or folder to a path where nothing exists yet. A rename within one
        filesystem; across filesystems a copy, synced, then removal of the source. */
    bool moveItem(const std::string& from, const std::string& to) const;
    /** Like moveItem, but an existing file at the destination is replaced (atomically when on
        one filesystem). */
    bool replaceItem(const std::string& from, const std::string& to) const;
    /** Copies a file, or a folder with everything in it, to a path where nothing exists yet.
        Symbolic links are copied as links, never followed. Each copied file is synced. */
    bool copyItem(const std::string& from, const std::string& to) const;
    /** Hard-links a file to a new name; where the filesystem refuses (another device, a file
        the user does not own, too many links, no link support), copies it instead. */
    bool linkItem(const std::string& from, const std::string& to) const;
    /** Removes a file, a symbolic link (never its target), or a folder with everything in it.
        Never follows a symbolic link, so nothing outside the folder is touched. */
    bool removeItem(const std::string& path) const;

    /** True when child is root or lies inside it, compared after resolving symbolic links and
        "..". A child that does not exist yet is resolved through its nearest existing parent. */
    bool isPathInside(const std::string& child, const std::string& root) const;

private:
    int doRename(const char* from, const char* to, bool noReplace) const;
    int doLink(const char* from, const char* to) const;
    bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count) const;
    bool copyFile(const std::string& from, const std::string& to, mode_t mode) const;
    bool copyTree(const std::string& from, const std::string& to) const;
    bool move(const std::string& from, const std::string& to, bool replace) const;

    Hooks hooks_;
};

// Path text helpers, as the system's string operations define them.

/** "a/b.wav" → "b.wav"; trailing slashes are ignored; "/" → "/". */
std::string lastPathComponent(std::string_view path);
/** "a/b.wav" → "a"; "b" → ""; "/b" → "/". */
std::string deletingLastPathComponent(std::string_view path);
/** "a/Version 1.velmora-index" → "velmora-index"; no extension or a leading dot only → "". */
std::string pathExtension(std::string_view path);
/** "a/b.wav" → "a/b". */
std::string deletingPathExtension(std::string_view path);
/** Joins with exactly one "/" between. */
std::string appendingPathComponent(std::string_view path, std::string_view component);
/** "a/b" + "wav" → "a/b.wav". */
std::string appendingPathExtension(std::string_view path, std::string_view extension);
/** Collapses "//" and "/./", resolves "x/.." textually and drops a trailing slash. */
std::string standardizingPath(std::string_view path);

} // namespace fnd

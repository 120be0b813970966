/*
 * Brings whole files into memory, either mapped in place and shared with the file or read into a
 * private block that is then made read-only. Both ways open through openRegular, record the file's
 * device and inode so that a replaced file can be recognised, and add to two process-wide
 * counters. The file descriptor is closed once the bytes are reachable, since a mapping outlives
 * it. A failure leaves a null address and a length of 0, and the destructor then does nothing.
 */
#include "core/storage/OrvelMMap.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Relaxed order is enough: the counters feed log lines and guard no other data.
std::atomic<std::int64_t> gBytesMapped{0};
std::atomic<std::int64_t> gMapCount{0};

/** Opens a regular file; -1 (errno set) for anything else, so a folder named like a wave fails
    here instead of in mmap. */
int openRegular(const std::string& path, int flags, struct stat* st) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0) {
        // Closing may overwrite errno, so the first error is kept and put back for the caller.
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        ::close(fd);
        // No system call has failed here, so the error is made up from the file's kind.
        errno = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

OrvelMMap::OrvelMMap(const std::string& path, bool writable) : writable_(writable) {
    struct stat st {};
    int fd = openRegular(path, writable ? O_RDWR : O_RDONLY, &st);
    if (fd < 0) {
        // A file that is not there or not ours to write: the caller decides what that means.
        if (errno == EISDIR || errno == EINVAL) logFailure(errno);
        return;
    }
    const std::size_t size = std::size_t(st.st_size);
    // An empty file cannot be mapped, so it skips the call and fails with EINVAL.
    void* p = size ? ::mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0)
                   : MAP_FAILED;
    // Taken before the descriptor is closed, which could change errno.
    const int error = size ? errno : EINVAL;
    ::close(fd);
    if (p == MAP_FAILED) {
        logFailure(error);
        return;
    }
    base_ = address_ = static_cast<std::uint8_t*>(p);
    baseLength_ = length_ = size;
    device_ = std::uint64_t(st.st_dev);
    inode_ = std::uint64_t(st.st_ino);
    gBytesMapped.fetch_add(std::int64_t(size), std::memory_order_relaxed);
    gMapCount.fetch_add(1, std::memory_order_relaxed);
    ::madvise(p, size, MADV_SEQUENTIAL);
}

bool OrvelMMap::prefaultWritable(std::size_t offset, std::size_t bytes) const {
#ifdef MADV_POPULATE_WRITE
    if (!writable_ || isCopy() || offset >= length_ || bytes == 0)
        return false;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // The kernel wants a page-aligned start. With 4,096-byte pages, a length of 10,000, offset
    // 5,000 and 9,000 bytes, from is 4,096 and to is 10,000; limiting the bytes before adding
    // keeps the sum from overflowing.
    const std::size_t from = offset / page * page;
    const std::size_t to = std::min(length_, offset + std::min(bytes, length_ - offset));
    return ::madvise(address_ + from, to - from, MADV_POPULATE_WRITE) == 0;
#else
    (void)offset;
    (void)bytes;
    return false;
#endif
}

std::unique_ptr<OrvelMMap> OrvelMMap::alignedCopy(const std::string& path, std::size_t alignOffset) {
    std::unique_ptr<OrvelMMap> m(new OrvelMMap());
    struct stat st {};
    int fd = openRegular(path, O_RDONLY, &st);
    if (fd < 0) {
        m->logFailure(errno);
        return m;
    }
    const std::size_t size = std::size_t(st.st_size);
    // Padding before the file's first byte: an alignOffset of 58 gives 2, which puts that byte at
    // 60, while 44 gives 0.
    const std::size_t shift = (4 - alignOffset % 4) % 4;
    const std::size_t total = size + shift;
    void* p = total ? ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : MAP_FAILED;
    if (p == MAP_FAILED) {
        int e = total ? errno : EINVAL;
        ::close(fd);
        m->logFailure(e);
        return m;
    }
    auto* base = static_cast<std::uint8_t*>(p);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, base + shift + got, size - got, off_t(got));
        // An interrupted read is tried again; another error or the end of the file ends the copy
        // with what has arrived.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    ::mprotect(p, total, PROT_READ);
    // The base and total include the padding, because munmap must get the block as it was
    // allocated.
    m->base_ = base;
    m->baseLength_ = total;
    m->address_ = base + shift;
    m->length_ = got; // a file that shrank while being read keeps only what was read
    m->device_ = std::uint64_t(st.st_dev);
    m->inode_ = std::uint64_t(st.st_ino);
    gBytesMapped.fetch_add(std::int64_t(total), std::memory_order_relaxed);
    gMapCount.fetch_add(1, std::memory_order_relaxed);
    return m;
}

OrvelMMap::~OrvelMMap() {
    // A mapping that failed was not counted, so it must not be subtracted either.
    if (!base_) return;
    ::munmap(base_, baseLength_);
    gBytesMapped.fetch_sub(std::int64_t(baseLength_), std::memory_order_relaxed);
    gMapCount.fetch_sub(1, std::memory_order_relaxed);
}

void OrvelMMap::logFailure(int error) const {
    fnd::Log("Map error %d", error);
    const std::int64_t bytes = bytesMapped();
    fnd::Log("FYI mapped %qi bytes (%f megs) across %qi maps ", bytes, double(bytes) / 1048576.0, mapCount());
}

std::int64_t OrvelMMap::bytesMapped() { return gBytesMapped.load(std::memory_order_relaxed); }
std::int64_t OrvelMMap::mapCount() { return gMapCount.load(std::memory_order_relaxed); }

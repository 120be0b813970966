#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/** One whole-file memory mapping, shared by reference count between a wave and the window
    arrays taken from it; the destructor unmaps.

    The copying form reads the file into a private anonymous mapping instead, shifted so that
    the byte at `alignOffset` of the file lands on a 4-byte boundary: float samples of a file
    that does not place them there can then be read directly. A copy is never writable. */
class OrvelMMap {
public:
    /** Maps `path` shared, readable, and writable when asked. Empty (null, 0) on failure, with
        "Map error %d" and the counters logged. */
    OrvelMMap(const std::string& path, bool writable);
    /** A private, read-only, aligned copy of `path`. */
    static std::unique_ptr<OrvelMMap> alignedCopy(const std::string& path, std::size_t alignOffset);
    ~OrvelMMap();
    OrvelMMap(const OrvelMMap&) = delete;
    OrvelMMap& operator=(const OrvelMMap&) = delete;

    /** First byte of the file; null when mapping failed. */
    std::uint8_t* address() const { return address_; }
    /** Bytes of the file mapped; 0 when mapping failed. */
    std::size_t length() const { return length_; }
    bool writable() const { return writable_; }
    bool isCopy() const { return base_ != address_; }
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    /** Faults bytes [offset, offset + bytes) of a writable mapping in writable at once, where the
        kernel can (Linux 5.14 and later), so changing them in place takes no fault per page.
        Answers whether it was done; nothing changes when it was not. */
    bool prefaultWritable(std::size_t offset, std::size_t bytes) const;

    /** Bytes in live mappings, process-wide (diagnostics only). */
    static std::int64_t bytesMapped();
    /** Live mappings, process-wide (diagnostics only). */
    static std::int64_t mapCount();

private:
    OrvelMMap() = default;
    void logFailure(int error) const;
    std::uint8_t* base_ = nullptr;     ///< what munmap takes
    std::size_t baseLength_ = 0;
    std::uint8_t* address_ = nullptr;
    std::size_t length_ = 0;
    bool writable_ = false;
    std::uint64_t device_ = 0, inode_ = 0;
};

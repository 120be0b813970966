#pragma once

// A single-producer single-consumer byte ring. The producer (the render thread) never allocates,
// locks or waits: it copies in a whole record or refuses it. Storage is allocated once, up front.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

namespace afs {

class AsyncRing {
public:
    explicit AsyncRing(std::size_t capacity) : buffer_(new unsigned char[capacity]), capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }

    /** Producer: copies all `bytes` or nothing. */
    bool push(const void* data, std::size_t bytes) noexcept {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t r = read_.load(std::memory_order_acquire);
        if (capacity_ - (w - r) < bytes) return false;
        const std::size_t at = w % capacity_;
        const std::size_t first = bytes < capacity_ - at ? bytes : capacity_ - at;
        std::memcpy(buffer_.get() + at, data, first);
        std::memcpy(buffer_.get(), static_cast<const unsigned char*>(data) + first, bytes - first);
        write_.store(w + bytes, std::memory_order_release);
        return true;
    }

    /** Consumer: bytes waiting. */
    std::size_t available() const noexcept {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
    }

    /** Consumer: copies out up to `bytes`; answers the bytes taken. */
    std::size_t pop(void* out, std::size_t bytes) noexcept {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t avail = write_.load(std::memory_order_acquire) - r;
        if (bytes > avail) bytes = avail;
        const std::size_t at = r % capacity_;
        const std::size_t first = bytes < capacity_ - at ? bytes : capacity_ - at;
        std::memcpy(out, buffer_.get() + at, first);
        std::memcpy(static_cast<unsigned char*>(out) + first, buffer_.get(), bytes - first);
        read_.store(r + bytes, std::memory_order_release);
        return bytes;
    }

private:
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t capacity_;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

} // namespace afs

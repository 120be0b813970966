#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class WaveAccess;

/** Window layouts. */
enum : std::int32_t {
    WaveWindowLayoutMono = 0,           ///< one float per frame
    WaveWindowLayoutStereo = 1,         ///< two floats per frame, left first
    WaveWindowLayoutStereoChannel = 2,  ///< one channel of interleaved stereo: stride of two floats
};

/** One contiguous run of samples. Read-only: `data` may point into a read-only mapping or the
    shared silence buffer. */
struct WaveWindow {
    const WaveAccess* source = nullptr;  ///< the wave or block that produced the run; not owned
    const float* data = nullptr;         ///< first sample; null only in the terminator
    std::uint32_t frames = 0;
    std::int32_t layout = WaveWindowLayoutMono;
};

/** The answer of retrieveWindowsAt(): windows in frame order followed by one all-zero
    terminator, so callers may walk get() until data == nullptr, or use size()/begin()/end().

    The array also pins the storage its windows point into. A wave's mapping is reference-counted:
    each array holds a reference, so the data pointers stay valid for as long as the array lives,
    even when the wave is unmapped (mapOut) or released meanwhile. Unmapping therefore never pulls
    memory from under a reader; the munmap happens when the last array goes.

    A default-constructed array is "no array at all" (a sequence asked at or past its end);
    WaveWindowArray(0) is the terminator alone.

    Moving is cheap; building and joining allocate, so arrays are made off the render thread.
    The render thread may read a live array; its last reference must not be dropped there. */
class WaveWindowArray {
public:
    WaveWindowArray() = default;
    /** `windows` zeroed entries plus the terminator. */
    explicit WaveWindowArray(std::size_t windows);

    WaveWindowArray(WaveWindowArray&&) noexcept = default;
    WaveWindowArray& operator=(WaveWindowArray&&) noexcept = default;
    WaveWindowArray(const WaveWindowArray&) = delete;
    WaveWindowArray& operator=(const WaveWindowArray&) = delete;

    explicit operator bool() const { return windows_ != nullptr; }
    /** Windows before the terminator. */
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    WaveWindow* get() { return windows_.get(); }
    const WaveWindow* get() const { return windows_.get(); }
    WaveWindow& operator[](std::size_t i) { return windows_[i]; }
    const WaveWindow& operator[](std::size_t i) const { return windows_[i]; }
    WaveWindow* begin() { return windows_.get(); }
    WaveWindow* end() { return windows_.get() + size_; }
    const WaveWindow* begin() const { return windows_.get(); }
    const WaveWindow* end() const { return windows_.get() + size_; }

    /** Total frames of all windows. */
    std::uint64_t frames() const;

    /** Keeps `storage` alive for as long as this array (or an array it is joined into). */
    void pin(std::shared_ptr<const void> storage);
    const std::vector<std::shared_ptr<const void>>& pins() const { return pins_; }

    /** One array of the windows of `parts`, in order, with one terminator, holding every part's
        pins. Empty parts (no array) are skipped; the result is never "no array". */
    static WaveWindowArray join(std::vector<WaveWindowArray>&& parts);

private:
    std::unique_ptr<WaveWindow[]> windows_;
    std::size_t size_ = 0;
    std::vector<std::shared_ptr<const void>> pins_;
};

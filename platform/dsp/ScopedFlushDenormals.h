#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <xmmintrin.h>
#define VELMORA_DSP_HAS_MXCSR 1
#else
#define VELMORA_DSP_HAS_MXCSR 0
#endif

namespace dsp {

/** Flushes subnormal results to zero and reads subnormal inputs as zero on the calling thread
    for the guard's lifetime, then restores the previous mode. Decaying filter states (echo lines,
    gates, IIR sections) otherwise settle on subnormals that never reach 0 and cost a slow path on
    every sample; only values below 1.2e-38 change.

    The mode belongs to the thread: create and destroy the guard on the same thread, around a
    filter run. Nests. On processors without the x86 control register it does nothing. */
class ScopedFlushDenormals {
public:
#if VELMORA_DSP_HAS_MXCSR
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;

    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
    }
    // Only the two mode bits go back: exception flags raised inside stay visible.
    ~ScopedFlushDenormals() {
        const unsigned bits = kFlushToZero | kDenormalsAreZero;
        _mm_setcsr((_mm_getcsr() & ~bits) | (saved_ & bits));
    }
#else
    ScopedFlushDenormals() noexcept {}
    ~ScopedFlushDenormals() {}
#endif

    ScopedFlushDenormals(const ScopedFlushDenormals &) = delete;
    ScopedFlushDenormals &operator=(const ScopedFlushDenormals &) = delete;

    /** Whether this build can change the mode (x86). */
    static constexpr bool isSupported() { return VELMORA_DSP_HAS_MXCSR != 0; }

private:
#if VELMORA_DSP_HAS_MXCSR
    unsigned saved_;
#endif
};

} // namespace dsp

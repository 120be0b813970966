#pragma once

#include <cmath>
#include <cstdint>

/** Linear interpolation of one channel of an interleaved float buffer at a fractional frame.

    `buffer` points at the wanted channel's first sample; frames are `channels` floats apart.
    Frame f = t truncated toward zero and frac = t − f weigh frames f and f + 1; past the end
    the last frame is held (a position beyond the buffer reads the last frame, and the last frame
    has no next frame to blend with). Positions below 0 and NaN read frame 0; an empty buffer
    reads 0.

    The double overload serves read positions kept in double, which stay exact beyond 2²⁴. */
inline float InterpolatedSampleAt(const float *buffer, double t, std::uint32_t channels,
                                  std::uint32_t frames) {
    if (!frames || !buffer) return 0;
    if (!(t > 0)) return buffer[0];
    const double whole = std::trunc(t);
    const float frac = float(t - whole);
    std::uint64_t f = whole >= double(frames) ? frames - 1 : std::uint64_t(whole);
    const float here = buffer[f * channels];
    const float next = f + 1 >= frames ? here : buffer[(f + 1) * channels];
    return (1 - frac) * here + frac * next;
}

inline float InterpolatedSampleAt(const float *buffer, float t, std::uint32_t channels,
                                  std::uint32_t frames) {
    if (!frames || !buffer) return 0;
    if (!(t > 0)) return buffer[0];
    const float whole = std::trunc(t);
    const float frac = t - whole;
    std::uint64_t f = whole >= float(frames) ? frames - 1 : std::uint64_t(whole);
    const float here = buffer[f * channels];
    const float next = f + 1 >= frames ? here : buffer[(f + 1) * channels];
    return (1 - frac) * here + frac * next;
}

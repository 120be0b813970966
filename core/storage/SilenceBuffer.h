#pragma once

#include <cstddef>
#include <cstdint>

/** Frames of one silence window: 44,100 floats, i.e. 44,100 mono or 22,050 stereo frames. */
constexpr std::uint32_t OrvelSilenceBufferFloats = 44100;

/** The process-wide buffer of OrvelSilenceBufferFloats zero floats that every silence window
    points at, so a long silent block costs no memory. It is mapped read-only: a write through it
    faults instead of corrupting every silence in the process. Any thread, the render thread too
    once it has been made (the first call makes it). */
const float* OrvelSilenceBuffer();

/** Frames one silence window holds for the channel count (1 or 2). */
inline std::uint32_t OrvelSilenceWindowFrames(std::uint32_t channels) {
    return channels >= 2 ? OrvelSilenceBufferFloats / 2 : OrvelSilenceBufferFloats;
}

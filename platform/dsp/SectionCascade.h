#pragma once

/* Second-order sections in cascade over one or two channels in one pass.

   Each function gives exactly the samples of running the sections one after another over the
   whole buffer, section by section and channel by channel, each section reading the float
   output of the one before: the same operations in the same order, only scheduled differently.
   The sections of both channels advance together, and while section k works on frame n, section
   k + 1 works on frame n - 1, so their recursions overlap instead of waiting on each other.

   Both functions do nothing for frames = 0, channels outside 1 and 2, or more than
   kMaxCascadeSections sections, and are safe on the render thread (no allocation, no lock). */

#include <cstddef>

namespace dsp {

/** The most sections one call runs. */
constexpr std::size_t kMaxCascadeSections = 8;

/** One vDSP_deq22 section's history on one channel, oldest first: what vDSP_deq22 finds in
    elements 0 and 1 of its input and output vectors. */
struct Deq22History {
    float in[2] = {0, 0};
    float out[2] = {0, 0};
};

/** vDSP_deq22's section (coefficients B[s][0..4], recursion in double from the float history)
    for `sections` sections over `frames` frames of `channels` channels in place, channel c's
    samples at data[n * stride + c]. Section s on channel c has the history
    history[c * sections + s], which the call reads at the start and leaves as the section saw its
    last two frames, rounded to float as vDSP_deq22 stores them. */
void deq22Cascade(float *data, std::size_t stride, std::size_t channels, std::size_t frames, const float (*B)[5],
                  std::size_t sections, Deq22History *history);

/** Biquads in transposed direct form II, in double:
        y = b0 x + z1;  z1 = b1 x - a1 y + z2;  z2 = b2 x - a2 y
    with section s's coefficients coefficients[s] = {b0, b1, b2, a1, a2} (a0 = 1) and its state
    {z1, z2} on channel c in state[c][s], carried from call to call in double. The channels are
    separate planes, `planes[0]` and, for two channels, `planes[1]`, each filtered in place. */
void biquadCascade(float *const planes[], std::size_t channels, std::size_t frames, const double (*coefficients)[5],
                   std::size_t sections, double (*const state[])[2]);

} // namespace dsp

/*
 * Checks two cascaded filters, one with float history on interleaved data and one with double
 * state on separate planes, against simple references that run one section after another over the
 * whole block. Samples and state must agree to the bit, over several block lengths, section counts
 * and channel counts. Consecutive blocks share their state, so an error in handing it over shows
 * up in the next block. Shapes the cascades don't support must leave the samples untouched.
 */
#include "platform/dsp/SectionCascade.h"
#include "platform/dsp/vDSP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The fixed seed gives the same samples on each run, so a failure can be repeated.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto &x : v) x = dist(gen);
    return v;
}

// Stricter than comparing floats: 0.0 and -0.0 differ here, and NaNs with the same bits are equal.
// The sizes are compared first so that memcmp stays within both vectors.
bool sameBits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Low-pass and high-pass pole pairs near the unit circle, a resonant peak and a plain gain, so
// that a cascade both rings and decays.
const float kDeq22[][5] = {{0.0045507f, 0.0091014f, 0.0045507f, -1.78082f, 0.793915f},
                           {1.19037f, -2.38073f, 1.19037f, -1.70125f, 0.725499f},
                           {0.0049157f, 0.0098313f, 0.0049157f, -1.92108f, 0.940351f},
                           {0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
                           {0.0200834f, 0.0401667f, 0.0200834f, -1.5610181f, 0.6413515f},
                           {0.0046771f, 0.0093541f, 0.0046771f, -1.82905f, 0.844946f},
                           {1.0f, -1.9f, 0.95f, -1.8f, 0.9f},
                           {0.25f, 0.5f, 0.25f, 0.2f, 0.1f}};

/** The reference: one vDSP_deq22 call per section and channel over the whole block, each
    section reading the previous one's float output, the history in entries 0 and 1. */
void deq22Reference(std::vector<float> &data, std::size_t stride, std::size_t channels, std::size_t frames,
                    std::size_t sections, std::vector<dsp::Deq22History> &history) {
    for (std::size_t c = 0; c < channels; ++c) {
        // The two entries in front hold the samples before the block, so frame n sits at n + 2.
        std::vector<float> in(frames + 2), out(frames + 2);
        for (std::size_t n = 0; n < frames; ++n) in[n + 2] = data[n * stride + c];
        for (std::size_t s = 0; s < sections; ++s) {
            // Histories are grouped by channel: with 3 sections, the first section of channel 1 is
            // entry 3.
            dsp::Deq22History &h = history[c * sections + s];
            in[0] = h.in[0];
            in[1] = h.in[1];
            out[0] = h.out[0];
            out[1] = h.out[1];
            // The filter computes from index 2 on and reads the two entries before it in both
            // arrays, so all four history values must be in place by now.
            vDSP_deq22(in.data(), 1, kDeq22[s], out.data(), 1, frames);
            // The last two entries become the next history. With frames = 1 these are indices 1
            // and 2, one old sample and one new, so very short blocks work too.
            h = {{in[frames], in[frames + 1]}, {out[frames], out[frames + 1]}};
            // The output becomes the next section's input; its first two entries are overwritten
            // with that section's own history. After the last section the result is in `in`.
            in.swap(out);
        }
        for (std::size_t n = 0; n < frames; ++n) data[n * stride + c] = in[n + 2];
    }
}

TEST(SectionCascade, Deq22CascadeGivesTheSectionBySectionSamplesToTheBit) {
    // Blocks shorter than the cascade fill and drain without a full step.
    for (std::size_t channels : {1u, 2u})
        for (std::size_t stride : {channels, channels + 1})
            for (std::size_t sections = 1; sections <= dsp::kMaxCascadeSections; ++sections)
                for (std::size_t frames : {1u, 2u, 5u, 7u, 300u}) {
                    const std::string where = "channels " + std::to_string(channels) + " stride " +
                                              std::to_string(stride) + " sections " + std::to_string(sections) +
                                              " frames " + std::to_string(frames);
                    const std::vector<float> input = noise(frames * stride * 3, unsigned(frames + sections));
                    std::vector<float> ours = input, theirs = input;
                    // Starts as silence. There is room for two channels even when one is filtered.
                    std::vector<dsp::Deq22History> ourHistory(2 * sections), theirHistory(2 * sections);
                    // Three blocks in a row: the history passes from one to the next.
                    for (std::size_t block = 0; block < 3; ++block) {
                        float *at = ours.data() + block * frames * stride;
                        dsp::deq22Cascade(at, stride, channels, frames, kDeq22, sections, ourHistory.data());
                        // The reference works on a copy of one block, which is then put back into
                        // the full buffer.
                        std::vector<float> slice(theirs.begin() + long(block * frames * stride),
                                                theirs.begin() + long((block + 1) * frames * stride));
                        deq22Reference(slice, stride, channels, frames, sections, theirHistory);
                        std::copy(slice.begin(), slice.end(), theirs.begin() + long(block * frames * stride));
                    }
                    // A third interleaved sample (stride 3 for stereo) stays as it was in both.
                    ASSERT_TRUE(sameBits(ours, theirs)) << where;
                    // Goes over both channels' entries, so a mono run must also leave the second
                    // half at zero.
                    for (std::size_t i = 0; i < 2 * sections; ++i)
                        ASSERT_EQ(std::memcmp(&ourHistory[i], &theirHistory[i], sizeof(dsp::Deq22History)), 0)
                            << where << " history " << i;
                }
}

// A row is b0, b1, b2, a1, a2. The table needs at least kMaxCascadeSections rows, since the test
// goes up to that many sections.
const double kBiquads[][5] = {{1.02, -1.9, 0.9, -1.9, 0.91},   {0.98, -1.7, 0.8, -1.72, 0.81},
                              {1.1, -1.2, 0.5, -1.15, 0.55},   {0.9, 0.1, 0.2, 0.3, 0.2},
                              {1.3, -0.4, 0.1, -0.35, 0.08},   {0.7, -0.9, 0.4, -1.0, 0.5},
                              {1.0, -1.99, 0.995, -1.99, 0.996}, {0.5, 0.0, 0.0, 0.0, 0.0}};

/** The reference: each section in turn over the whole plane, transposed direct form II. */
void biquadReference(float *x, std::size_t frames, std::size_t sections, double (*state)[2]) {
    for (std::size_t s = 0; s < sections; ++s) {
        const double *q = kBiquads[s];
        double z1 = state[s][0], z2 = state[s][1];
        for (std::size_t i = 0; i < frames; ++i) {
            const double v = x[i];
            const double y = q[0] * v + z1;
            // z1 takes the old z2, so it must be updated before z2 is.
            z1 = q[1] * v - q[3] * y + z2;
            z2 = q[2] * v - q[4] * y;
            // The state stays in double, but the sample is rounded to float between sections. The
            // cascade has to round at the same place to match to the bit.
            x[i] = float(y);
        }
        state[s][0] = z1;
        state[s][1] = z2;
    }
}

TEST(SectionCascade, BiquadCascadeGivesTheSectionBySectionSamplesToTheBit) {
    for (std::size_t channels : {1u, 2u})
        for (std::size_t sections = 1; sections <= dsp::kMaxCascadeSections; ++sections)
            for (std::size_t frames : {1u, 3u, 8u, 500u}) {
                const std::string where = "channels " + std::to_string(channels) + " sections " +
                                          std::to_string(sections) + " frames " + std::to_string(frames);
                std::vector<float> left = noise(2 * frames, 3), right = noise(2 * frames, 4);
                std::vector<float> refLeft = left, refRight = right;
                double ourState[2][dsp::kMaxCascadeSections][2] = {}, refState[2][dsp::kMaxCascadeSections][2] = {};
                // One pointer per channel, each to an array of two state values per section.
                double(*const state[2])[2] = {ourState[0], ourState[1]};
                for (std::size_t block = 0; block < 2; ++block) {
                    float *const planes[2] = {left.data() + block * frames, right.data() + block * frames};
                    dsp::biquadCascade(planes, channels, frames, kBiquads, sections, state);
                    biquadReference(refLeft.data() + block * frames, frames, sections, refState[0]);
                    // In a mono run the right reference stays as it was, so the comparisons below
                    // also prove that the cascade left the second plane and its state alone.
                    if (channels == 2) biquadReference(refRight.data() + block * frames, frames, sections, refState[1]);
                }
                ASSERT_TRUE(sameBits(left, refLeft)) << where;
                ASSERT_TRUE(sameBits(right, refRight)) << where;
                ASSERT_EQ(std::memcmp(ourState, refState, sizeof ourState), 0) << where;
            }
}

TEST(SectionCascade, UnsupportedShapesLeaveTheSamplesAlone) {
    const std::vector<float> input = noise(60, 5);
    std::vector<float> data = input;
    // Sized for one section more than the limit, to match the largest count passed below.
    std::vector<dsp::Deq22History> history(2 * (dsp::kMaxCascadeSections + 1));
    // In turn: three channels, no sections, no frames, and one section too many.
    dsp::deq22Cascade(data.data(), 3, 3, 20, kDeq22, 2, history.data());
    dsp::deq22Cascade(data.data(), 1, 1, 20, kDeq22, 0, history.data());
    dsp::deq22Cascade(data.data(), 1, 1, 0, kDeq22, 2, history.data());
    dsp::deq22Cascade(data.data(), 1, 1, 20, kDeq22, dsp::kMaxCascadeSections + 1, history.data());
    EXPECT_TRUE(sameBits(data, input));
    double state[2][dsp::kMaxCascadeSections][2] = {};
    double(*const planesState[2])[2] = {state[0], state[1]};
    float *const planes[2] = {data.data(), data.data() + 30};
    // There are just two planes and two states, so the channel count has to be turned down before
    // a third pointer is read.
    dsp::biquadCascade(planes, 3, 30, kBiquads, 2, planesState);
    dsp::biquadCascade(planes, 2, 30, kBiquads, 0, planesState);
    EXPECT_TRUE(sameBits(data, input));
}

} // namespace

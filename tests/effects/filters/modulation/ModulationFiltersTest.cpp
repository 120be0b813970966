#include "effects/filters/modulation/ModulationFilter.h"
#include "tests/effects/kit/FilterTestKit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using fnd::Value;

Value modulation(int preset, Value strength, Value frequency) {
    return Value::dictionary({{"preset", preset}, {"strength", strength}, {"frequency", frequency}});
}

/** Frame n holds n·2⁻²⁰: an output sample names the input frame it was read from. */
std::vector<float> probe(std::uint32_t frames, std::uint32_t channels) {
    std::vector<float> v(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            v[std::size_t(i) * channels + c] = std::ldexp(float(i), -20);
    return v;
}
double frameOf(float sample) { return std::ldexp(double(sample), 20); }

/** The read position's delay j − s after j frames of a constant LFO, from the integral of
    d·sin(ωk): d·(1 − cos ωj)/ω. */
double expectedDelay(double j, double depth, double hz) {
    const double w = 2 * std::numbers::pi * hz / 44100.0;
    return depth * (1 - std::cos(w * j)) / w;
}

TEST(ModulationFilter, RingModulationAtAQuarterOfTheRate) {
    ModulationFilter filter;
    const Value options = modulation(0, 1.0, 11025.0);
    const std::uint32_t frames = 40000;
    const std::vector<float> input(frames, 0.5f);
    const auto out = fxtest::processInChunks(filter, input, 1, options, 0);
    // The single-precision phase step is π/2 + 8·10⁻⁸, so the zeros stray a little more
    // each frame.
    for (std::uint32_t i = 0; i < 400; ++i) {
        const float expected = i % 2 == 0 ? 0.0f : (i % 4 == 1 ? 0.5f : -0.5f);
        ASSERT_NEAR(out[i], expected, 0.5f * (1e-6f + 1e-7f * i)) << "frame " << i;
    }
    ASSERT_TRUE(filter.chunkable());
    EXPECT_TRUE(fxtest::chunkInvariant(filter, fxtest::noise(frames, 2, 5), 2, options, 0));
}

TEST(ModulationFilter, AmplitudeModeFollowsItsClosedForm) {
    // g = d·sin(φ) + (1 − d), with depth and rate automated over the selection.
    ModulationFilter filter;
    const Value depth = Value::dictionary({{"mode", 1}, {"value1", 0.2}, {"value2", 0.9}});
    const Value rate = Value::dictionary({{"mode", 1}, {"value1", 2.0}, {"value2", 30.0}});
    const std::uint32_t frames = 30000;
    const auto out = fxtest::processInChunks(filter, std::vector<float>(frames, 1.0f), 1,
                                             modulation(0, depth, rate), FlatteningFilter::kChunkFrames);
    double phase = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double x = double(i) / frames, d = 0.2 + 0.7 * x, f = 2 + 28 * x;
        ASSERT_NEAR(out[i], d * std::sin(phase) + 1 - d, 2e-4) << "frame " << i;
        phase = std::fmod(phase + f * 2 * std::numbers::pi / 44100.0, 2 * std::numbers::pi);
    }
    EXPECT_TRUE(
        fxtest::chunkInvariant(filter, fxtest::noise(frames, 1, 8), 1, modulation(0, depth, rate), 0));
}

TEST(ModulationFilter, DefaultsAndNeutralSettings) {
    vtest::TempDir dir;
    ModulationFilter filter;
    const auto input = fxtest::noise(3000, 2, 3);
    // Depth 0 leaves the signal as it is, in both modes.
    for (int preset : {0, 1})
        EXPECT_TRUE(fxtest::samplesNear(
            fxtest::runFilter(filter, input, 2, modulation(preset, 0.0, 440.0), dir.path()).samples, input,
            0))
            << preset;
    // Absent strength and frequency are full depth at 440 Hz.
    const auto absent = fxtest::runFilter(filter, input, 2, Value::dictionary({{"preset", 0}}), dir.path());
    const auto explicitDefaults = fxtest::runFilter(filter, input, 2, modulation(0, 1.0, 440.0), dir.path());
    EXPECT_EQ(absent.samples, explicitDefaults.samples);
    EXPECT_NE(absent.samples, input);
}

TEST(ModulationFilter, FrequencyModeReadsAlongTheSwingingPosition) {
    ModulationFilter filter;
    const double depth = 0.8, hz = 3.0;
    // A minute of 180 LFO cycles: a phase that drifted would carry the position off by frames
    // each cycle.
    const std::uint32_t frames = 60 * 44100;
    const auto out = fxtest::processInChunks(filter, probe(frames, 2), 2, modulation(1, depth, hz), 0);
    EXPECT_FALSE(filter.chunkable());
    for (std::uint32_t j = 0; j < frames; j += 997) {
        const double read = frameOf(out[2 * std::size_t(j)]);
        ASSERT_NEAR(j - read, expectedDelay(j, depth, hz), 1.5) << "frame " << j;
        ASSERT_EQ(out[2 * std::size_t(j)], out[2 * std::size_t(j) + 1]);
    }
}

TEST(ModulationFilter, FrequencyModeAtDepthZeroPassesLongSelectionsThrough) {
    // Beyond 2²⁴ frames a single-precision position would stop advancing by whole frames.
    ModulationFilter filter;
    const std::uint32_t frames = (1u << 24) + 50000;
    std::vector<float> input(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        input[i] = float(i % 1009) - 504.0f;
    const auto out = fxtest::processInChunks(filter, input, 1, modulation(1, 0.0, 440.0), 0);
    EXPECT_EQ(out, input);
}

TEST(FlangeFilter, SubtractsTheSweptCopy) {
    vtest::TempDir dir;
    FlangeFilter flanger;
    const auto input = fxtest::noise(5000, 2, 6);
    // Depth 0 reads each frame itself: silence.
    const auto silent = fxtest::runFilter(flanger, input, 2, Value::dictionary({{"delay", 0.0}}), dir.path());
    EXPECT_EQ(silent.samples, std::vector<float>(input.size(), 0.0f));
    // The first output frame reads input frame 0 at any depth.
    const auto swept = fxtest::runFilter(flanger, input, 2, FilterOptionsEmpty(), dir.path());
    EXPECT_EQ(swept.samples[0], 0.0f);
    EXPECT_EQ(swept.samples[1], 0.0f);
    EXPECT_TRUE(fxtest::allFinite(swept.samples));
}

TEST(FlangeFilter, SweepFollowsTheClosedFormAndNeverReadsAhead) {
    FlangeFilter flanger;
    const std::uint32_t frames = 50000;
    const auto input = probe(frames, 1);
    struct Case {
        double depth, hz;
    };
    // 10 Hz keeps the delay within the line; 1 Hz at full depth would sweep to 14,000 frames.
    for (const Case c : {Case{0.5, 10.0}, Case{1.0, 1.0}}) {
        const auto out = fxtest::processInChunks(
            flanger, input, 1, Value::dictionary({{"delay", c.depth}, {"frequency", c.hz}}), 0);
        for (std::uint32_t j = 0; j < frames; ++j) {
            const double delay = frameOf(out[j]); // x_j − x_p is j − p frames
            ASSERT_GE(delay, 0.0) << "read ahead at frame " << j;
            // The line holds the last 2,400 frames pushed, 800 ahead of the output until the end.
            const double held =
                FlangeFilter::kLineCapacity - std::min<double>(FlangeFilter::kLead, frames - j);
            ASSERT_LE(delay, held) << "frame " << j;
            if (c.hz == 10.0 && j % 53 == 0) {
                ASSERT_NEAR(delay, expectedDelay(j, c.depth, c.hz), 1.5) << j;
            }
        }
    }
}

TEST(FlangeFilter, ScalesTheResultDownWhenItPassesFullScale) {
    vtest::TempDir dir;
    FlangeFilter flanger;
    // A full-scale square wave: its difference with a delayed copy reaches 2.
    std::vector<float> input(20000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = (i / 200) % 2 ? 1.0f : -1.0f;
    const auto out = fxtest::runFilter(flanger, input, 1, FilterOptionsEmpty(), dir.path());
    float peak = 0;
    for (float s : out.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 1.0f, 1e-6f);

    // Quiet input is not scaled.
    std::vector<float> quiet(input);
    for (float &s : quiet)
        s *= 0.1f;
    const auto small = fxtest::runFilter(flanger, quiet, 1, FilterOptionsEmpty(), dir.path());
    EXPECT_NEAR(*std::max_element(small.samples.begin(), small.samples.end()), 0.2f, 1e-6f);
}

} // namespace

/*
 * Drives the delay-line filters with short hand-worked signals, impulses and noise, and compares
 * the output with values from their recurrences. Whole runs go through the kit's run helpers,
 * while the clamping and mix-in tests call the filters directly and pair every prepare with a
 * later cleanup. Samples are interleaved, so stereo results are split by channel before being
 * compared with a mono reference. A filter object is often reused between runs, so a line or
 * smoothing state left over from one run would show up in the next.
 */
#include "effects/filters/echo/SimpleDelayEcho.h"
#include "tests/effects/kit/FilterTestKit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using fnd::Value;

Value echoOptions(std::int64_t delay, double feedback) {
    return Value::dictionary({{"delay", delay}, {"feedback", feedback}});
}

/** Σ fb^k x[n − kD] for one channel: the echo's closed form. */
std::vector<float> echoesOf(const std::vector<float> &x, std::uint32_t delay, double fb) {
    // Works straight from the input, with no delay line, so it can't share a line-position mistake
    // with the filter. The delay must be at least 1, or the inner loop never moves on. With delay
    // 3 and feedback 0.5, y[6] = x[6] + 0.5·x[3] + 0.25·x[0].
    std::vector<float> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        double sum = 0, g = 1;
        for (std::size_t back = 0; back <= n; back += delay, g *= fb)
            sum += g * x[n - back];
        y[n] = float(sum);
    }
    return y;
}

TEST(SimpleDelayEcho, ImpulseGivesDecayingTaps) {
    vtest::TempDir dir;
    SimpleDelayEcho echo;
    const auto out = fxtest::runFilter(echo, {1, 0, 0, 0, 0, 0, 0}, 1, echoOptions(3, 0.5), dir.path());
    // Exact comparison works because 1, 0.5 and 0.25 are exact in binary.
    EXPECT_EQ(out.samples, (std::vector<float>{1, 0, 0, 0.5f, 0, 0, 0.25f}));

    // A delay of 0 or 1 is a one-frame line.
    for (std::int64_t delay : {0, 1}) {
        const auto one = fxtest::runFilter(echo, {1, 0, 0, 0}, 1, echoOptions(delay, 0.5), dir.path());
        EXPECT_EQ(one.samples, (std::vector<float>{1, 0.5f, 0.25f, 0.125f})) << delay;
    }
}

TEST(SimpleDelayEcho, StereoChannelsKeepTheirOwnEchoesAcrossChunks) {
    // Left and right differ, and the delay straddles chunk boundaries.
    const std::uint32_t frames = 40000, delay = 7001;
    std::vector<float> input(2 * frames, 0.0f);
    input[0] = 1.0f;              // left impulse at frame 0
    input[2 * 16380 + 1] = -0.5f; // right impulse just before the first chunk boundary
    input[2 * 30000] = 0.25f;     // a second left impulse
    SimpleDelayEcho echo;
    const Value options = echoOptions(delay, 0.6);
    // Agreement between chunk sizes would also hold for an echo that is wrong in every chunking,
    // so the closed form below checks the values themselves.
    EXPECT_TRUE(fxtest::chunkInvariant(echo, input, 2, options, 0));

    const auto out = fxtest::processInChunks(echo, input, 2, options, FlatteningFilter::kChunkFrames);
    for (std::uint32_t c = 0; c < 2; ++c)
        EXPECT_TRUE(fxtest::samplesNear(fxtest::channel(out, 2, c),
                                        echoesOf(fxtest::channel(input, 2, c), delay, 0.6), 1e-6f))
            << "channel " << c;
}

TEST(SimpleDelayEcho, StoredOptionsAreCutToTheScreensRange) {
    SimpleDelayEcho echo;
    echo.prepareWithOptions(echoOptions(1'000'000'000, 7.0));
    EXPECT_EQ(echo.delayLength(), SimpleDelayEcho::kMaxDelayFrames);
    EXPECT_EQ(echo.feedback(), 1.0f);
    echo.cleanupWithOptions(FilterOptionsEmpty());
    // The bounds must apply to the signed number: −5 turned unsigned first would be huge and end
    // up at the maximum instead of 1.
    echo.prepareWithOptions(echoOptions(-5, -0.5));
    EXPECT_EQ(echo.delayLength(), 1u);
    EXPECT_EQ(echo.feedback(), 0.0f);
    echo.cleanupWithOptions(FilterOptionsEmpty());
}

TEST(SimpleDelayEcho, MixInLeavesTheSourceAndAddsTheEchoedSignal) {
    SimpleDelayEcho echo;
    const Value options = echoOptions(2, 0.5);
    const std::vector<float> source{1, 0, 0, 0, 0};
    std::vector<float> destination{10, 10, 10, 10, 10};
    echo.prepareWithOptions(options);
    // Two calls: the line position carries over.
    echo.filterDataFrom(source.data(), destination.data(), 3, 1, options, 0, 5);
    // Frame 4 gets its 0.25 from the impulse at frame 0 of the first call, by way of the 0.5 at
    // frame 2. A line cleared between the calls would leave 10 there.
    echo.filterDataFrom(source.data() + 3, destination.data() + 3, 2, 1, options, 3, 5);
    echo.cleanupWithOptions(options);
    EXPECT_EQ(source, (std::vector<float>{1, 0, 0, 0, 0}));
    EXPECT_EQ(destination, (std::vector<float>{11, 10, 10.5f, 10, 10.25f}));
}

TEST(ResonanceFilter, FollowsTheSmoothedInvertedFeedback) {
    vtest::TempDir dir;
    ResonanceFilter resonance;
    // delay 0 → a one-frame line; coefficient 1 − 0.5; y = x + line, s += (y − s)·0.5, line = −0.5·s.
    const auto out = fxtest::runFilter(
        resonance, {1, 0, 0}, 1, Value::dictionary({{"delay", 0}, {"feedback", 0.5}, {"resonance", 0.5}}),
        dir.path());
    // By hand: y = 1 gives s = 0.5 and line = −0.25; then y = −0.25 gives s = 0.125 and line =
    // −0.0625, which is the third sample.
    EXPECT_TRUE(fxtest::samplesNear(out.samples, {1, -0.25f, -0.0625f}, 1e-7f));

    // "Bass" 0.5 s arrives as 22,050 frames: a line of 221 frames.
    resonance.prepareWithOptions(
        Value::dictionary({{"delay", 22050}, {"feedback", 0.95}, {"resonance", 0.5}}));
    EXPECT_EQ(resonance.delayLength(), 221u);
    EXPECT_FLOAT_EQ(resonance.resonance(), 0.5f);
    resonance.cleanupWithOptions(FilterOptionsEmpty());
}

TEST(ResonanceFilter, ScalesDownOnlyForPositivePeaksAboveOne) {
    vtest::TempDir dir;
    ResonanceFilter resonance;
    // Full clarity feeds nothing back, so the output is the input, then the peak rule applies.
    const Value clear = Value::dictionary({{"delay", 0}, {"feedback", 0.95}, {"resonance", 1.0}});
    const auto loud = fxtest::runFilter(resonance, {0.8f, 1.6f, -0.4f}, 1, clear, dir.path());
    // The peak 1.6 divides everything: 0.8 / 1.6 = 0.5 and −0.4 / 1.6 = −0.25. The sample before
    // the peak shrinks too, so the factor has to come from the whole result.
    EXPECT_TRUE(fxtest::samplesNear(loud.samples, {0.5f, 1.0f, -0.25f}, 1e-7f));
    const auto deep = fxtest::runFilter(resonance, {0.8f, -1.6f, 1.0f}, 1, clear, dir.path());
    // The highest positive sample is exactly 1, which is not above one, and the −1.6 does not
    // count.
    EXPECT_EQ(deep.samples, (std::vector<float>{0.8f, -1.6f, 1.0f}));
}

TEST(ResonanceFilter, OneSmoothingStateServesBothChannels) {
    // Left carries an impulse, right is silent: the shared state carries it into the right line.
    vtest::TempDir dir;
    ResonanceFilter resonance;
    std::vector<float> input(2 * 10, 0.0f);
    input[0] = 1.0f;
    const auto out = fxtest::runFilter(
        resonance, input, 2, Value::dictionary({{"delay", 0}, {"feedback", 0.5}, {"resonance", 0.5}}),
        dir.path());
    const auto right = fxtest::channel(out.samples, 2, 1);
    // With left taken first in each frame, the impulse leaves s = 0.5; the silent right sample
    // halves it to 0.25 and stores −0.125 in the right line, which comes out one frame later.
    EXPECT_NE(right[1], 0.0f);
    EXPECT_TRUE(fxtest::allFinite(out.samples));
}

TEST(AllPassDelayFilter, KeepsTheImpulseEnergyAndChunks) {
    AllPassDelayFilter allPass;
    const Value options = echoOptions(37, 0.7);
    const auto response = fxtest::processInChunks(allPass, fxtest::impulse(20000, 1), 1, options, 0);
    double energy = 0;
    for (float h : response)
        energy += double(h) * h;
    // The taps are −g, then (1 − g²)·g^k every 37 frames. Their squares add up to 0.49 + 0.51² /
    // (1 − 0.49) = 1. In 20,000 frames there are about 540 taps, so the part cut off is
    // negligible.
    EXPECT_NEAR(energy, 1.0, 1e-5);
    EXPECT_FLOAT_EQ(response[0], -0.7f);
    EXPECT_FLOAT_EQ(response[37], 1 - 0.49f);
    for (std::uint32_t channels : {1u, 2u})
        EXPECT_TRUE(fxtest::chunkInvariant(allPass, fxtest::noise(40000, channels, 2), channels, options, 0));
}

} // namespace

/*
 * Runs the effects that work on sample values (inversion, bit crushing, offset, fuzz and click
 * removal) on short signals whose results can be worked out by hand. Tables of input and output go
 * through expectCases, while longer signals check what depends on neighbours: the mean of a whole
 * selection, low-pass state carried over chunk edges, and the ramp laid over a jump.
 * processInChunks feeds a filter directly, and runFilter goes through the full driver with a
 * temporary folder.
 */
#include "effects/filters/samplewise/SamplewiseFilters.h"
#include "tests/effects/kit/FilterTestKit.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using fnd::Value;

struct ValueCase {
    const char* name;
    FilterOptionsDictionary options;
    std::vector<float> in, out;
};

template <class F>
void expectCases(const std::vector<ValueCase>& cases, float tolerance = 1e-6f) {
    for (const ValueCase& c : cases) {
        // A new filter for each row keeps state left by one case out of the next.
        F filter;
        const std::vector<float> out = fxtest::processInChunks(filter, c.in, 1, c.options, 0);
        EXPECT_TRUE(fxtest::samplesNear(out, c.out, tolerance)) << c.name;
    }
}

TEST(Samplewise, FixSignedUnsignedAndInvert) {
    // The rule is 1 - x above zero and -1 - x otherwise. Zero takes the second branch and becomes
    // -1, while both full-scale values become 0.
    expectCases<DCInsideOut>({{"inside out", FilterOptionsEmpty(), {0.25f, -0.25f, 0.0f, 1.0f, -1.0f},
                               {0.75f, -0.75f, -1.0f, 0.0f, 0.0f}}});
    expectCases<DCInverse>({{"invert", FilterOptionsEmpty(), {0.25f, -0.5f, 0.0f}, {-0.25f, 0.5f, -0.0f}}});
}

TEST(Samplewise, BitCrusherLevels) {
    const auto crush = [](int preset, double strength) {
        return Value::dictionary({{"preset", preset}, {"strength", strength}});
    };
    // With 2 bits the step is 0.5 and a sample moves to the middle of its step: 0.3 lies in 0 to
    // 0.5 and gives 0.25. The 1-bit row uses -1 and +1, with zero on the negative side, so at half
    // strength 0.2 gives 0.5 · 0.2 + 0.5 · 1 = 0.6.
    expectCases<BitCrusherFilter>({
        {"2 bits", crush(1, 1), {0.0f, -1.0f, 0.99f, 0.3f}, {0.25f, -0.75f, 0.75f, 0.25f}},
        {"2 bits, dry", crush(1, 0), {0.0f, -1.0f, 0.99f}, {0.0f, -1.0f, 0.99f}},
        {"1 bit, half", crush(0, 0.5), {0.2f, -0.2f, 0.0f}, {0.6f, -0.6f, -0.5f}},
        {"8 bits", crush(3, 1), {0.0f, -1.0f, 0.999f, -0.001f}, {1 / 256.0f, -255 / 256.0f, 255 / 256.0f, -1 / 256.0f}},
        // Presets outside the table read as the nearest row; strength keeps inside 0 to 1.
        {"preset 9", crush(9, 5), {0.0f}, {1 / 256.0f}},
    });
    // At 4 bits a full-scale ramp takes at most 16 values.
    BitCrusherFilter crusher;
    // The ramp ends just below 1, inside the top step, since 0.9999 · 8 rounds down to 7.
    std::vector<float> out = fxtest::processInChunks(crusher, fxtest::ramp(10000, 1, -1, 0.9999f), 1, crush(2, 1), 0);
    // std::unique drops only equal neighbours, so the values must be sorted before they are
    // counted.
    std::sort(out.begin(), out.end());
    EXPECT_EQ(std::unique(out.begin(), out.end()) - out.begin(), 16);
}

TEST(Samplewise, DCOffsetPlacesTheMeanOrShiftsIt) {
    // A signal with mean 0.2 over the whole selection, chunked by the driver.
    std::vector<float> in = fxtest::sine(50000, 2, 300, 0.3f);
    for (float& x : in) x += 0.2f;
    vtest::TempDir dir;
    DCOffset dc;
    // Absolute mode moves the mean to the offset, so the filter needs the mean of the whole
    // selection before it changes a sample. Relative mode just adds the offset.
    const auto absolute = fxtest::runFilter(dc, in, 2, Value::dictionary({{"offset", 0}, {"relative", false}}),
                                            dir.path());
    const auto relative = fxtest::runFilter(dc, in, 2, Value::dictionary({{"offset", 0.1}, {"relative", true}}),
                                            dir.path());
    ASSERT_TRUE(absolute.result && relative.result);
    // 300 Hz makes about 340.1 cycles in 50,000 frames, so the true mean is not quite 0.2 and is
    // measured here. It is one mean over both channels, summed in double to keep rounding below
    // the tolerance.
    double mean = 0;
    for (float x : in) mean += x;
    mean /= double(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(absolute.samples[i], in[i] - mean, 1e-6) << i;
        ASSERT_NEAR(relative.samples[i], in[i] + 0.1f, 1e-6) << i;
    }
}

TEST(Samplewise, FuzzDistortion) {
    const auto fuzz = [](int preset, double strength) {
        return Value::dictionary({{"preset", preset}, {"strength", strength}, {"frequency", 1000}});
    };
    // The output is the sign of x times |x|^(1 - strength), so 0.25 at strength 0.5 becomes 0.5.
    // At strength 7 the exponent would be -6 and zero would turn into infinity, which is why the
    // strength has to stop at 1.
    expectCases<FuzzboxFilter>({
        {"square root", fuzz(0, 0.5), {0.25f, -0.25f, 0.0f}, {0.5f, -0.5f, 0.0f}},
        // Full strength turns silence into +1: the exponent is 0.
        {"hard", fuzz(0, 1), {0.0f, 0.0f, -0.1f, 0.3f}, {1.0f, 1.0f, -1.0f, 1.0f}},
        // A crafted strength above 1 stays at the hardest fuzz, never infinity.
        {"beyond", fuzz(0, 7), {0.0f, -0.1f}, {1.0f, -1.0f}},
    });
    // Strength 0 leaves the input as it is in every preset (to rounding in the band split).
    const std::vector<float> in = fxtest::noise(20000, 2, 13);
    for (int preset = 0; preset < 3; ++preset) {
        FuzzboxFilter f;
        EXPECT_TRUE(fxtest::samplesNear(fxtest::processInChunks(f, in, 2, fuzz(preset, 0), 0), in, 1e-6f)) << preset;
    }
}

TEST(Samplewise, FuzzBandsSplitAtTheLowPassAndCarryAcrossChunks) {
    const std::vector<float> in = fxtest::noise(40000, 2, 21, 0.8f);
    for (int preset : {1, 2}) {
        const Value options = Value::dictionary({{"preset", preset}, {"strength", 0.6}, {"frequency", 400}});
        FuzzboxFilter f;
        // The band presets run a low-pass whose memory must pass from one chunk to the next.
        // Starting it afresh at a chunk edge would show up as a difference between chunk sizes.
        EXPECT_TRUE(fxtest::chunkInvariant(f, in, 2, options, 1e-6f)) << preset;
        vtest::TempDir dir;
        const auto run = fxtest::runFilter(f, in, 2, options, dir.path());
        EXPECT_TRUE(fxtest::samplesNear(run.samples, fxtest::processInChunks(f, in, 2, options, 0), 1e-6f));
    }
    // Each preset distorts its own band: a low tone through low fuzz gains odd harmonics, a
    // high tone through high fuzz is pushed towards a square wave.
    FuzzboxFilter f;
    // At strength 0.8 the exponent is 0.2, which lifts a peak of 0.25 to about 0.76 and flattens
    // the wave. The cutoffs, 2000 and 100, put each tone well inside the band that is distorted.
    const auto low = fxtest::processInChunks(f, fxtest::sine(20000, 1, 100, 0.25f), 1,
                                             Value::dictionary({{"preset", 1}, {"strength", 0.8}, {"frequency", 2000}}), 0);
    const auto high = fxtest::processInChunks(f, fxtest::sine(20000, 1, 8000, 0.25f), 1,
                                              Value::dictionary({{"preset", 2}, {"strength", 0.8}, {"frequency", 100}}), 0);
    EXPECT_GT(fxtest::toneAmplitude(low, 1, 0, 300, 10000), 0.1);
    EXPECT_GT(fxtest::toneAmplitude(high, 1, 0, 8000, 10000), 0.5);
}

TEST(Samplewise, DepopWeldsAStepIntoARamp) {
    // The capture has to exist before the filter runs, or the message checked below would be
    // missed.
    fnd::LogCapture log;
    std::vector<float> in(1000, 0.0f);
    std::fill(in.begin() + 500, in.end(), 0.5f);
    DepopFilter depop;
    const std::vector<float> out = fxtest::processInChunks(depop, in, 1, FilterOptionsEmpty(), 0);
    EXPECT_TRUE(log.contains("From 495 for 11"));
    for (std::size_t i = 0; i < 1000; ++i) {
        // The jump is found as 11 frames from 495, and the ramp reaches 100 frames further on both
        // sides: 395 to 605, 211 frames in all. Frame 500 therefore becomes 0.5 · 105 / 211, about
        // 0.249.
        const float expected = (i < 395 || i > 605) ? in[i] : 0.5f * float(i - 395) / 211.0f;
        ASSERT_NEAR(out[i], expected, 1e-6) << i;
    }
    EXPECT_NEAR(out[605], 0.4976, 1e-4);

    // In stereo the right channel is left alone.
    std::vector<float> stereo(2000, 0.0f);
    for (std::size_t f = 500; f < 1000; ++f) stereo[2 * f] = 0.5f;
    // The right channel changes at every frame, so a ramp laid over it by mistake could not go
    // unnoticed.
    for (std::size_t f = 0; f < 1000; ++f) stereo[2 * f + 1] = 0.01f * float(f % 7);
    const std::vector<float> s = fxtest::processInChunks(depop, stereo, 2, FilterOptionsEmpty(), 0);
    EXPECT_EQ(fxtest::channel(s, 2, 1), fxtest::channel(stereo, 2, 1));
    EXPECT_EQ(fxtest::channel(s, 2, 0), out);
}

TEST(Samplewise, DepopLeavesJumpsAtChunkEdges) {
    fnd::LogCapture log;
    DepopFilter depop;
    // A jump within the first five frames of a chunk, and one still open when it ends.
    std::vector<float> in(1000, 0.0f);
    std::fill(in.begin() + 3, in.begin() + 600, 0.5f);
    // The sign flips at every frame up to the last one, so the jump never settles before the data
    // ends.
    for (std::size_t i = 992; i < 1000; ++i) in[i] = (i % 2) ? 0.6f : -0.6f;
    const std::vector<float> out = fxtest::processInChunks(depop, in, 1, FilterOptionsEmpty(), 0);
    for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(out[i], in[i]) << i;
    for (std::size_t i = 900; i < 1000; ++i) ASSERT_EQ(out[i], in[i]) << i;
    // By the same count as for a step at 500, this ramp covers 495 to 705, clear of the two
    // stretches compared above.
    EXPECT_NE(out[600], in[600]); // the step down at 600 is welded
}

// DepopFilter is not in this list because it leaves jumps near a chunk edge alone, so its result
// depends on where the chunks fall. The fuzz runs with preset 0 here, which needs no band split.
TEST(Samplewise, ChunkableEffectsDoNotDependOnChunks) {
    const std::vector<float> in = fxtest::noise(40000, 2, 17, 0.9f);
    DCOffset dc;
    DCInverse inverse;
    DCInsideOut insideOut;
    BitCrusherFilter crusher;
    FuzzboxFilter fuzz;
    EXPECT_TRUE(fxtest::chunkInvariant(dc, in, 2, Value::dictionary({{"offset", -0.3}})));
    EXPECT_TRUE(fxtest::chunkInvariant(inverse, in, 2, FilterOptionsEmpty()));
    EXPECT_TRUE(fxtest::chunkInvariant(insideOut, in, 2, FilterOptionsEmpty()));
    EXPECT_TRUE(fxtest::chunkInvariant(crusher, in, 2, Value::dictionary({{"preset", 2}, {"strength", 0.7}})));
    EXPECT_TRUE(fxtest::chunkInvariant(fuzz, in, 2, Value::dictionary({{"preset", 0}, {"strength", 0.3}})));
}

} // namespace

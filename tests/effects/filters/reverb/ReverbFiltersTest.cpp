/*
 * Checks a reverb set by four values, a two-slider filter that derives those values, and a stereo
 * effect that sways its read positions. Options go in as dictionaries, and the kit's drivers hand
 * back interleaved samples, which the tests split by channel and compare with closed formulas for
 * echo places, gains and read positions. Two tests call prepareWithOptions themselves to look at
 * the filter's settings, and close it with cleanupWithOptions before going on. Exact comparison is
 * used where samples should come through untouched or two runs should agree bit for bit.
 */
#include "effects/filters/reverb/ExperimentalReverbFilter2.h"
#include "tests/effects/kit/FilterTestKit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using fnd::Value;

Value reverbOptions(double delay, double earlyFeedback, double tailTime, double cutoff) {
    return Value::dictionary(
        {{"delay", delay}, {"earlyFeedback", earlyFeedback}, {"tailTime", tailTime}, {"cutoff", cutoff}});
}

TEST(ExperimentalReverbFilter2, EchoLengthsAreCoprimeSeries) {
    struct Case {
        double delay;
        std::array<std::uint32_t, 3> lengths;
    };
    // The first length is delay · 44100, and the others fit a rule of 1.5 times the previous
    // length, cut to a whole number and raised until it shares no factor with the earlier ones.
    // For 0.5 s that is 22050, then 33075, which goes up to 33077, then 49615, which goes up to
    // 49619. Lengths without common factors keep the echoes from falling on the same frames early
    // on.
    const std::vector<Case> cases{
        {0.25, {11025, 16537, 24806}},
        {0.5, {22050, 33077, 49619}},
        {1.0, {44100, 66151, 99227}},
        {2.0, {88200, 132301, 198451}},
        {0.0, {1, 2, 3}},
        // Stored values beyond the screen's 2 s are cut back; negative ones read as 0.
        {50.0, {88200, 132301, 198451}},
        {-1.0, {1, 2, 3}},
    };
    ExperimentalReverbFilter2 reverb;
    for (const Case &c : cases) {
        reverb.prepareWithOptions(reverbOptions(c.delay, 0.25, 1.0, 11025));
        EXPECT_EQ(reverb.echoLengths(), c.lengths) << c.delay;
        reverb.cleanupWithOptions(FilterOptionsEmpty());
    }
    // 6 · 1.5 is 9, which shares 3 with 6, and 10 shares 2, so 11 is taken. 11 · 1.5 is cut to 16,
    // which shares 2 with 6, so 17 follows.
    EXPECT_EQ(MakeCoprimeLengthSeries(6, 1.5f, 3), (std::vector<std::uint32_t>{6, 11, 17}));
}

TEST(ExperimentalReverbFilter2, TailGainFallsEightyDecibelsOverTheReverbTime) {
    struct Case {
        float tailTime, feedback;
    };
    // Eighty decibels is a factor of 10⁻⁴, and the expected gains fit one pass of a 2,033-frame
    // loop: 10^(-4 · 2033 / (44100 · t)). At 1 s this is 0.654035, and at 0.5 s its square,
    // 0.427762. Times of 0 or below must give 0, not a gain above 1.
    for (const Case c : {Case{0.1f, 0.014322f}, Case{0.5f, 0.427762f}, Case{1.0f, 0.654035f},
                         Case{4.0f, 0.899291f}, Case{0.0f, 0.0f}, Case{-3.0f, 0.0f}})
        EXPECT_NEAR(ExperimentalReverbFilter2::feedbackForTailTime(c.tailTime), c.feedback, 2e-6f)
            << c.tailTime;
    ExperimentalReverbFilter2 reverb;
    reverb.prepareWithOptions(reverbOptions(0.1, 0.2, -3.0, 8000));
    EXPECT_EQ(reverb.feedback(), 0.0f);
    reverb.cleanupWithOptions(FilterOptionsEmpty());
}

TEST(ExperimentalReverbFilter2, ImpulseShowsDryEarlyEchoAndTail) {
    // 0.01 s is 441 frames; the tail starts L0 + 2,033 frames on (stereo) or 2·L0 + 2,033 (mono).
    const std::uint32_t l0 = 441;
    const float ef = 0.3f, cutoff = 11025, fb = ExperimentalReverbFilter2::feedbackForTailTime(1.0f);
    // The cutoff as a share of 22050 is the low-pass coefficient, here 0.5.
    const float k = cutoff / 22050;
    vtest::TempDir dir;
    ExperimentalReverbFilter2 reverb;
    for (std::uint32_t channels : {2u, 1u}) {
        // Stereo gives 441 + 2033 = 2474 and mono 882 + 2033 = 2915, so 6,000 frames hold the
        // start of the tail in both.
        const std::uint32_t tailStart = (channels == 2 ? l0 : 2 * l0) + 2033;
        // Without early feedback only the dry impulse and the tail are heard.
        const auto plain = fxtest::runFilter(reverb, fxtest::impulse(6000, channels), channels,
                                             reverbOptions(0.01, 0.0, 1.0, cutoff), dir.path());
        const auto left = fxtest::channel(plain.samples, channels, 0);
        EXPECT_EQ(left[0], 1.0f);
        for (std::uint32_t i = 1; i < tailStart; ++i)
            ASSERT_EQ(left[i], 0.0f) << "frame " << i;
        // The first tail sample is 0.5 · 0.654035 / 3, about 0.109. The next is (1 - k) times
        // that, the decay of a one-pole low-pass, so the pair pins both the coefficient and the
        // filter's memory.
        EXPECT_NEAR(left[tailStart], k * fb / 3, 1e-7f) << channels;
        EXPECT_NEAR(left[tailStart + 1], (1 - k) * k * fb / 3, 1e-7f) << channels;

        const auto early = fxtest::runFilter(reverb, fxtest::impulse(6000, channels), channels,
                                             reverbOptions(0.01, ef, 1.0, cutoff), dir.path());
        const auto e = fxtest::channel(early.samples, channels, 0);
        EXPECT_EQ(e[0], 1.0f);
        for (std::uint32_t i = 1; i < l0; ++i)
            ASSERT_EQ(e[i], 0.0f) << "frame " << i;
        // With ef at 0.3 the first line answers with 0.1 at frame 441. At frame 882 the same line
        // has gone round twice, giving 0.1 · 0.1 = 0.01. Both frames lie before the tail, so
        // nothing else adds to them.
        EXPECT_NEAR(e[l0], ef / 3, 1e-7f);
        // Lengths 441, 661, 991: the second and third lines answer at their own lengths.
        EXPECT_NEAR(e[661], 0.75f * ef / 3, 1e-7f);
        EXPECT_NEAR(e[2 * l0], (ef / 3) * (ef / 3), 1e-7f);
    }
}

TEST(ExperimentalReverbFilter2, ChunkingChangesNothingAndChannelsStaySeparate) {
    ExperimentalReverbFilter2 reverb;
    const Value options = reverbOptions(0.05, 0.4, 2.0, 9000);
    for (std::uint32_t channels : {1u, 2u})
        EXPECT_TRUE(fxtest::chunkInvariant(reverb, fxtest::noise(40000, channels, 12), channels, options, 0,
                                           {1, 4096, 16384}))
            << channels;
    // A left-only signal stays on the left.
    std::vector<float> input = fxtest::impulse(12000, 2);
    // Samples are interleaved, so index 1 is the right half of the impulse at frame 0.
    input[1] = 0;
    const auto out = fxtest::processInChunks(reverb, input, 2, options, 0);
    const auto right = fxtest::channel(out, 2, 1);
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float s) { return s == 0; }));
}

TEST(ExperimentalReverbFilter2Home, DerivesTheReverbFromRoomSizeAndThickness) {
    // The result keeps roomSize beside the four derived values, which lets the same dictionary be
    // given to both filters further down.
    const Value derived = ExperimentalReverbFilter2Home::derivedOptions(
        Value::dictionary({{"roomSize", 0.25}, {"thickness", 0.25}}), 0.25f, 0.25f);
    EXPECT_FLOAT_EQ(derived["delay"].floatValue(), 0.125f);
    EXPECT_FLOAT_EQ(derived["earlyFeedback"].floatValue(), 0.25f);
    EXPECT_FLOAT_EQ(derived["tailTime"].floatValue(), 0.5f);
    EXPECT_FLOAT_EQ(derived["cutoff"].floatValue(), 10012.5f);
    EXPECT_FLOAT_EQ(derived["roomSize"].floatValue(), 0.25f);

    // Options holding only the two sliders give the same sound as the derived four.
    ExperimentalReverbFilter2Home home;
    ExperimentalReverbFilter2 advanced;
    const auto input = fxtest::noise(20000, 2, 1);
    const Value sliders = Value::dictionary({{"roomSize", 0.1}, {"thickness", 0.6}});
    EXPECT_EQ(fxtest::processInChunks(home, input, 2, sliders, 0),
              fxtest::processInChunks(advanced, input, 2,
                                      ExperimentalReverbFilter2Home::derivedOptions(sliders, 0.1f, 0.6f), 0));
    EXPECT_EQ(fxtest::processInChunks(home, input, 2, derived, 0),
              fxtest::processInChunks(advanced, input, 2, derived, 0));
}

TEST(StereoSpacialiser, StrengthZeroAndMono) {
    vtest::TempDir dir;
    StereoSpacialiser spacialiser;
    const auto stereo = fxtest::noise(3000, 2, 4);
    // At strength 0 the left channel passes through and the right one comes out with its sign
    // turned. Mono has no second channel to play against and stays as it is, even at full
    // strength.
    const auto out =
        fxtest::runFilter(spacialiser, stereo, 2, Value::dictionary({{"strength", 0.0}}), dir.path());
    EXPECT_EQ(fxtest::channel(out.samples, 2, 0), fxtest::channel(stereo, 2, 0));
    auto inverted = fxtest::channel(stereo, 2, 1);
    for (float &s : inverted)
        s = -s;
    EXPECT_EQ(fxtest::channel(out.samples, 2, 1), inverted);

    const auto mono = fxtest::noise(3000, 1, 4);
    EXPECT_EQ(
        fxtest::runFilter(spacialiser, mono, 1, Value::dictionary({{"strength", 1.0}}), dir.path()).samples,
        mono);
}

TEST(StereoSpacialiser, ReadPositionsSwingInOppositePhase) {
    // Frame n holds n·2⁻²⁰, so each output names the frame it was read from.
    const std::uint32_t frames = 20000;
    std::vector<float> input(2 * frames);
    // Every frame number here is below 2²⁴, so a float holds it exactly, and scaling by a power of
    // two loses nothing.
    for (std::uint32_t i = 0; i < frames; ++i)
        input[2 * i] = input[2 * i + 1] = std::ldexp(float(i), -20);
    StereoSpacialiser spacialiser;
    const float strength = 0.8f;
    const auto out =
        fxtest::processInChunks(spacialiser, input, 2, Value::dictionary({{"strength", strength}}), 0);
    const double w = 2 * std::numbers::pi * 10 / 44100;
    double widest = 0;
    for (std::uint32_t k = 0; k < frames; ++k) {
        // This is the sum of a speed change 0.025 · strength · sin(w · k) up to frame k. The speed
        // differs from 1 by at most 0.02, so k - swing never drops below 0.
        const double swing = 0.025 * strength * (1 - std::cos(w * k)) / w;
        // Multiplying by 2²⁰ turns a sample back into a frame number. The right channel is
        // inverted, hence the minus sign.
        const double readL = std::ldexp(double(out[2 * k]), 20),
                     readR = -std::ldexp(double(out[2 * k + 1]), 20);
        ASSERT_NEAR(readL, k - swing, 1.5) << "frame " << k;
        // Near the end the leading right channel holds the last frame instead of reading past it.
        ASSERT_NEAR(readR, std::min(k + swing, frames - 1.0), 1.5) << "frame " << k;
        ASSERT_LE(readR, frames - 1.0) << "frame " << k;
        widest = std::max(widest, readR - k);
    }
    // 0.025 / w is about 17.5 frames, and 1 - cos reaches 2, so the widest lead is about 28
    // frames.
    EXPECT_NEAR(widest, 2 * 17.5 * strength, 1.0);
}

TEST(StereoSpacialiser, KeepsTrackOfLongSelections) {
    // Past 2²⁴ frames a single-precision position would stall and read overwritten slots.
    const std::uint32_t frames = (1u << 24) + 30000;
    std::vector<float> input(2 * std::size_t(frames));
    // 977 is prime, so a stale read that is a power of two frames away meets a different value.
    // Small whole numbers are exact in a float, which allows the exact comparison below.
    for (std::uint32_t i = 0; i < frames; ++i)
        input[2 * std::size_t(i)] = input[2 * std::size_t(i) + 1] = float(i % 977);
    StereoSpacialiser spacialiser;
    const auto out =
        fxtest::processInChunks(spacialiser, input, 2, Value::dictionary({{"strength", 0.0}}), 0);
    for (std::size_t i = 0; i < input.size(); i += 2) {
        ASSERT_EQ(out[i], input[i]) << "frame " << i / 2;
        ASSERT_EQ(out[i + 1], -input[i + 1]) << "frame " << i / 2;
    }
}

} // namespace

/*
 * Exercises three filters that change duration or pitch: plain resampling, granular stretching
 * and, where the engine is available, a high-quality path. Inputs are chosen so the output tells
 * where it was read from: staircases name their own frame, and tones show the pitch by the
 * strongest of a few candidate frequencies. Lengths are checked together with content, since a
 * filter may get one right and the other wrong. The rest covers cancelling, factors far out of
 * range, and selections longer than single precision can count.
 */
#include "effects/filters/stretch/TimeStretch.h"
#include "effects/framework/MultisliderValue.h"
#include "platform/stretch/TimeStretchEngine.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

namespace {

using fnd::Value;

/** The strongest of a few candidate frequencies in channel 0, by the kit's tone probe. */
double strongest(const std::vector<float> &samples, std::uint32_t channels,
                 std::initializer_list<double> hz) {
    // Only a strictly larger amplitude replaces the best so far, so a tie goes to the earlier
    // candidate. If silence or NaN makes every comparison fail, the result is 0, which matches no
    // expected tone. The returned value is one of those passed in, so callers can compare it
    // exactly.
    double best = 0, bestHz = 0;
    for (double f : hz) {
        const double a = fxtest::toneAmplitude(samples, channels, 0, f, samples.size() / channels / 4);
        if (a > best) best = a, bestHz = f;
    }
    return bestHz;
}

TEST(TimeStretchFilter, ResamplingChangesLengthAndSpeedTogether) {
    vtest::TempDir dir;
    TimeStretchFilter stretch;
    const auto ramp = fxtest::staircase(1000, 2);
    // Above 1 the slider counts double: the stretch is 1 + 2 · (timeFactor - 1), so 1.25 gives 1.5
    // and 1.5 gives 2. At 0.5 the factor is used as it stands and halves the length.
    auto slow = fxtest::runFilter(stretch, ramp, 2, Value::dictionary({{"timeFactor", 1.5}}), dir.path());
    ASSERT_EQ(slow.samples.size(), 2u * ramp.size()); // 1.5 on the screen is twice as long
    // Output frame j reads source position j / 2, between two frames when j is odd. The loop stops
    // at 1997 because frame 1999 would need position 999.5, past the last source frame.
    for (std::size_t j = 0; j < 1998; ++j) {
        ASSERT_FLOAT_EQ(slow.samples[2 * j], float(j) * 0.5f) << j;
        ASSERT_FLOAT_EQ(slow.samples[2 * j + 1], float(j) * 0.5f + 0.5f) << j;
    }
    auto fast = fxtest::runFilter(stretch, ramp, 2, Value::dictionary({{"timeFactor", 0.5}}), dir.path());
    ASSERT_EQ(fast.samples.size(), ramp.size() / 2);
    // At double speed output frame 100 comes from source frame 200, whose left sample holds 200.
    EXPECT_FLOAT_EQ(fast.samples[2 * 100], 200.0f);
    EXPECT_EQ(fast.progress.back(), 1.0f);
}

TEST(TimeStretchFilter, GranularStretchKeepsThePitch) {
    vtest::TempDir dir;
    TimeStretchFilter stretch;
    const auto input = fxtest::noise(20000, 1, 8);
    // Factor 1: both heads read the same frames until the first jump, after output frame 3,999.
    std::vector<float> out(20000);
    // Noise never repeats, so matching it shows that both heads read the right frames and that
    // their weights add up to 1.
    ASSERT_TRUE(TimeStretchFilter::grainStretchData(input.data(), 20000, out.data(), 20000, 1.0f, 1));
    for (std::size_t j = 0; j < 4000; ++j)
        ASSERT_NEAR(out[j], input[j], 1e-6f) << j;

    const auto tone = fxtest::sine(44100, 2, 441);
    auto longer = fxtest::runFilter(
        stretch, tone, 2, Value::dictionary({{"timeFactor", 1.25}, {"grainStretch", true}}), dir.path());
    ASSERT_EQ(longer.samples.size(), 3u * tone.size() / 2);
    // Plain resampling to 1.5 times the length would lower 441 Hz to 294 Hz, and the opposite
    // mistake would raise it to 661.5 Hz. Those two are the other candidates.
    EXPECT_EQ(strongest(longer.samples, 2, {294.0, 441.0, 661.5}), 441.0);
    EXPECT_TRUE(fxtest::allFinite(longer.samples));
}

// The high-quality path needs grainStretch together with a stretch T and a pitch factor inside its
// range. A missing factor does not rule it out, as the first row shows. The rows sit at or near
// the limits: T = 2 is accepted and 2.2 is not.
TEST(TimeStretchFilter, HighQualityServesOnlyItsRange) {
    struct Case {
        Value options;
        bool available;
    } cases[] = {
        {Value::dictionary({{"grainStretch", true}}), true},
        {Value::dictionary({{"grainStretch", false}, {"timeFactor", 1.0}}), false},
        {Value::dictionary({{"grainStretch", true}, {"timeFactor", 1.5}}), true},  // T = 2
        {Value::dictionary({{"grainStretch", true}, {"timeFactor", 1.6}}), false}, // T = 2.2
        {Value::dictionary({{"grainStretch", true}, {"timeFactor", 0.49}}), false},
        {Value::dictionary({{"grainStretch", true}, {"pitchFactor", 2.0}}), true},
        {Value::dictionary({{"grainStretch", true}, {"pitchFactor", 3.0}}), false},
        {Value::dictionary({{"grainStretch", true}, {"pitchFactor", 0.4}}), false},
    };
    for (const Case &c : cases) {
        // Without the engine the expected answer is false for every row, so the test holds in both
        // kinds of build.
        EXPECT_EQ(TimeStretchHighQualityAvailable(c.options),
                  c.available && stretch::TimeStretchEngine::isAvailable())
            << c.options.description();
        // Being available is not enough: the path is used only when highQuality is set as well.
        // Setting it for an unsuitable row must still give false.
        EXPECT_FALSE(TimeStretchWantsHighQuality(c.options)) << c.options.description();
        Value wanted = c.options;
        wanted.set("highQuality", true);
        EXPECT_EQ(TimeStretchWantsHighQuality(wanted), TimeStretchHighQualityAvailable(c.options));
    }
}

TEST(TimeStretchFilter, HighQualityKeepsExactLengthsAndPeaks) {
    // Without the engine these options would take another path, and the test would say nothing
    // about this one.
    if (!stretch::TimeStretchEngine::isAvailable()) GTEST_SKIP() << "the high-quality engine is switched off";
    vtest::TempDir dir;
    const auto tone = fxtest::sine(44100, 2, 441);
    TimeStretchFilter stretch;
    auto twice = fxtest::runFilter(
        stretch, tone, 2,
        Value::dictionary({{"timeFactor", 1.5}, {"grainStretch", true}, {"highQuality", true}}), dir.path());
    ASSERT_EQ(twice.samples.size(), 2 * tone.size());
    EXPECT_EQ(strongest(twice.samples, 2, {220.5, 441.0, 882.0}), 441.0);

    PitchShiftFilter shift;
    auto up = fxtest::runFilter(
        shift, tone, 2,
        Value::dictionary({{"pitchFactor", 1.5}, {"grainStretch", true}, {"highQuality", true}}), dir.path());
    // A pitch shift with grainStretch keeps the duration, so 441 Hz moves to 661.5 Hz while the
    // sample count stays the same.
    ASSERT_EQ(up.samples.size(), tone.size());
    EXPECT_EQ(strongest(up.samples, 2, {441.0, 661.5, 882.0}), 661.5);
    EXPECT_TRUE(fxtest::allFinite(up.samples));
}

TEST(PitchShiftFilter, KeepsOrChangesTheLength) {
    vtest::TempDir dir;
    PitchShiftFilter shift;
    const auto tone = fxtest::sine(44100, 1, 300);
    struct Case {
        Value options;
        std::size_t frames;
        double peak;
    } cases[] = {
        {Value::dictionary({{"pitchFactor", 2.0}}), 22050, 600},
        {Value::dictionary({{"pitchFactor", 2.0}, {"grainStretch", true}}), 44100, 600},
        {Value::dictionary({{"pitchFactor", 0.5}, {"grainStretch", true}}), 44100, 150},
        // 3.0 is outside the high-quality range: the two plain passes run, the length is kept.
        {Value::dictionary({{"pitchFactor", 3.0}, {"grainStretch", true}, {"highQuality", true}}), 44100,
         900},
    };
    for (const Case &c : cases) {
        auto out = fxtest::runFilter(shift, tone, 1, c.options, dir.path());
        ASSERT_TRUE(out.result) << c.options.description();
        // One frame of slack allows for rounding when the length is worked out.
        EXPECT_NEAR(double(out.samples.size()), double(c.frames), 1.0) << c.options.description();
        EXPECT_EQ(strongest(out.samples, 1, {150.0, 300.0, 600.0, 900.0}), c.peak) << c.options.description();
        EXPECT_EQ(out.progress.back(), 1.0f);
    }
}

TEST(TimeStretchFilter, CancelsBeforeAndDuringARun) {
    vtest::TempDir dir;
    const auto input = fxtest::noise(300000, 1, 1);
    auto sequence = fxtest::sequenceOf(input, 1, dir.path());
    TimeStretchFilter stretch;
    PitchBendFilter bend;
    // With 0 the run is refused at the start, and with 1 it is stopped after progress has been
    // recorded. In both cases FilterRun returns an empty result, not a partial one.
    fxtest::RecordingProgress before(0);
    EXPECT_FALSE(FilterRun(stretch, sequence, Value::dictionary({{"timeFactor", 1.5}}), &before, dir.path()));
    // A braced list needs one element type, so both pointers are cast to the base class.
    for (VelmoraFilter *filter :
         {static_cast<VelmoraFilter *>(&stretch), static_cast<VelmoraFilter *>(&bend)}) {
        fxtest::RecordingProgress during(1);
        EXPECT_FALSE(FilterRun(*filter, sequence,
                               Value::dictionary({{"timeFactor", 1.5}, {"grainStretch", true}}), &during,
                               dir.path()))
            << filter->className();
        ASSERT_FALSE(during.values.empty());
        EXPECT_LT(during.values.back(), 1.0f);
    }
}

TEST(TimeStretchFilter, OutOfRangeFactorsStayFinite) {
    vtest::TempDir dir;
    const auto input = fxtest::noise(2000, 2, 6);
    TimeStretchFilter stretch;
    PitchShiftFilter shift;
    PitchBendFilter bend;
    // Each filter gets all five dictionaries, including keys meant for another one. Zero and
    // negative factors have no sensible length, and 1e30 would leave no frames, so the results
    // must stay finite, hold at least one sample and not exceed eleven times the input.
    const Value cases[] = {
        FilterOptionsEmpty(),
        Value::dictionary({{"timeFactor", 0.0}}),
        Value::dictionary({{"timeFactor", -4.0}, {"grainStretch", true}}),
        Value::dictionary({{"pitchFactor", 0.0}}),
        Value::dictionary({{"pitchFactor", 1e30}, {"grainStretch", true}}),
    };
    for (VelmoraFilter *f : {static_cast<VelmoraFilter *>(&stretch), static_cast<VelmoraFilter *>(&shift),
                             static_cast<VelmoraFilter *>(&bend)})
        for (const Value &options : cases) {
            auto out = fxtest::runFilter(*f, input, 2, options, dir.path());
            ASSERT_TRUE(out.result) << f->className() << " " << options.description();
            EXPECT_GT(out.samples.size(), 0u) << f->className() << " " << options.description();
            EXPECT_LE(out.samples.size(), input.size() * 11) << f->className();
            EXPECT_TRUE(fxtest::allFinite(out.samples)) << f->className();
        }
    // No options at all leave the length as it is.
    EXPECT_EQ(fxtest::runFilter(stretch, input, 2, FilterOptionsEmpty(), dir.path()).samples.size(),
              input.size());
}

TEST(PitchBendFilter, ConstantFactorPlaysFaster) {
    vtest::TempDir dir;
    PitchBendFilter bend;
    const auto ramp = fxtest::staircase(1000, 1);
    auto out = fxtest::runFilter(bend, ramp, 1, Value::dictionary({{"pitchFactor", 2.0}}), dir.path());
    ASSERT_EQ(out.samples.size(), 500u);
    // Position 2 · k falls on whole frames, so no interpolation takes place and the values compare
    // exactly.
    for (std::size_t k = 0; k < 500; ++k)
        ASSERT_EQ(out.samples[k], float(2 * k));

    MultisliderValue slide(0.5f);
    // The factor now runs from 0.5 at position 0 to 2 at position 1 of the selection.
    slide.setMode(MultisliderValue::Varying);
    slide.setValue(0.5f, 0);
    slide.setValue(2.0f, 1);
    auto bent =
        fxtest::runFilter(bend, fxtest::noise(10000, 2, 3), 2,
                          Value::dictionary({{"pitchFactor", slide.dictionaryRepresentation()}}), dir.path());
    // The sum of 1/P over a slide from 0.5 to 2: N·ln(4)/1.5.
    EXPECT_NEAR(double(bent.samples.size() / 2), 10000 * std::log(4.0) / 1.5, 5.0);
    EXPECT_TRUE(fxtest::allFinite(bent.samples));
}

TEST(PitchBendFilter, KeepsEveryFrameOfALongSelection) {
    vtest::TempDir dir;
    PitchBendFilter bend;
    // 400 s: beyond the 2²⁴ frames a single-precision length sum stops counting at.
    const std::uint32_t N = 400 * 44100;
    std::vector<float> input(N);
    for (std::uint32_t i = 0; i < N; ++i)
        input[i] = float(i % 1000) * 1e-3f;
    auto sequence = fxtest::sequenceOf(input, 1, dir.path());
    auto same = FilterRun(bend, sequence, Value::dictionary({{"pitchFactor", 1.0}}), nullptr, dir.path());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->sampleCount(), N);
    // The last frame of the input holds 0.999, so this starting value cannot pass for a correct
    // read.
    float last = 0;
    ASSERT_EQ(same->sliceFrom(N - 1, 1)->write(1, &last), 1u);
    EXPECT_EQ(last, input[N - 1]);
    auto half = FilterRun(bend, sequence, Value::dictionary({{"pitchFactor", 2.0}}), nullptr, dir.path());
    ASSERT_TRUE(half);
    EXPECT_EQ(half->sampleCount(), N / 2);
}

} // namespace

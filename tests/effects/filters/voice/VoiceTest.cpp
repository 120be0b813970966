/*
 * Covers a grain player and three voice filters: one that builds sound from grains of the
 * selection, one that adds record wear, and one that mixes in a processed voice. The grain tests
 * render straight into a buffer from a wave made in a temporary folder, while the filters go
 * through the kit's driver. Two outside conditions matter: the gramophone takes its noise from a
 * sound bundle held by a scope object, and the monster voice needs the filter library installed
 * first.
 */
#include "core/storage/OrvelWave3.h"
#include "effects/filters/voice/GrainBox.h"
#include "effects/filters/voice/VoiceFilters.h"
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "tests/effects/filters/generators/BundleSoundsScope.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using fnd::Value;

std::shared_ptr<OrvelWave3> waveOf(const std::vector<float> &samples, std::uint32_t channels,
                                   const std::string &folder) {
    const StreamDescription d = StreamDescription::workingFormat(channels);
    // The length is in frames, so the interleaved count is divided by the channels. With no
    // samples the wave is still made with length 0, and a failed creation is passed on as null.
    auto wave =
        OrvelWave3::mutableWaveOfLength(std::uint32_t(samples.size() / channels), &d, "Grains", folder);
    if (wave && !samples.empty()) std::copy(samples.begin(), samples.end(), wave->mutableData());
    return wave;
}

// One source frame per output frame.
const float kUnitPitch = float(44100.0 / (32.0 * std::numbers::pi));

TEST(GrainBox, UnitPitchContinuingGrainsPlayTheSource) {
    vtest::TempDir dir;
    const auto source = fxtest::sine(30000, 2, 50, 0.5f);
    GrainBox box(waveOf(source, 2, dir.path()), 1);
    GrainParameters p;
    p.grainMode = 1;
    // 44100 / (32π) is about 438.67, the pitch at which a head moves one source frame for each
    // output frame.
    p.pitch = kUnitPitch;
    p.grainSize = 700;
    p.grainSpeed = 1;
    std::vector<float> out(2 * 20000);
    // The first flag asks for interleaved stereo output. The second chooses between adding to the
    // buffer and replacing what it holds.
    box.render(&p, out.data(), 20000, true, false);
    // Both heads read the same place; the step is one frame to within float rounding.
    std::vector<float> expected(source.begin(), source.begin() + out.size());
    // A 50 Hz sine of height 0.5 changes by at most 0.0036 per frame, so this tolerance allows the
    // read position to drift by roughly a quarter of a frame.
    EXPECT_TRUE(fxtest::samplesNear(out, expected, 1e-3f));
}

TEST(GrainBox, RepeatingGrainsRepeatTheSameStretch) {
    vtest::TempDir dir;
    GrainBox box(waveOf(fxtest::noise(20000, 1, 3), 1, dir.path()), 1);
    GrainParameters p;
    p.grainMode = 0;
    p.pitch = kUnitPitch;
    p.grainSize = 1000;
    std::vector<float> out(8000);
    box.render(&p, out.data(), 8000, false, false);
    // The comparison starts beyond the first grain of 1,000 frames. From there each sample must
    // return one grain later, and a noise source rules out a match by chance.
    for (std::size_t j = 1200; j + 1000 < out.size(); ++j)
        ASSERT_NEAR(out[j + 1000], out[j], 2e-3f) << j;
}

TEST(GrainBox, EmptySourceAddsNothingAndEveryModeStaysInBounds) {
    vtest::TempDir dir;
    GrainBox empty(waveOf({}, 1, dir.path()), 1);
    GrainParameters p;
    p.grainMode = 3;
    p.grainSize = 100;
    std::vector<float> out(200, 0.25f);
    // Adding nothing must leave the 0.25 already there. The second call replaces, so the same
    // buffer has to turn to zeros, which shows that it is written even when there is no source.
    empty.render(&p, out.data(), 100, true, true);
    EXPECT_EQ(out, std::vector<float>(200, 0.25f));
    empty.render(&p, out.data(), 100, true, false);
    EXPECT_EQ(out, std::vector<float>(200, 0.0f));

    const auto source = fxtest::noise(5000, 2, 4, 0.8f);
    GrainBox box(waveOf(source, 2, dir.path()), 2);
    for (int mode = 0; mode <= 6; ++mode)
        for (float size : {0.0f, 1.0f, 300.0f, 1e6f}) {
            // The values are given by position, so this line depends on the order of the struct's
            // members. The sizes include 0 and one far longer than the 5,000-frame source.
            GrainParameters q{mode, 880.0f, size, 0.5f, 1.0f, true};
            std::vector<float> o(2 * 3000);
            box.render(&q, o.data(), 3000, true, false);
            ASSERT_TRUE(fxtest::allFinite(o)) << mode << " " << size;
            // A convex mix of two source values never leaves the source's range.
            for (float s : o)
                ASSERT_LE(std::fabs(s), 0.8f + 1e-5f) << mode << " " << size;
        }
}

TEST(GrainChaosFilter, MakesTheAskedLengthFromTheSelection) {
    vtest::TempDir dir;
    GrainChaosFilter chaos;
    chaos.setSeed(11);
    const auto input = fxtest::noise(30000, 2, 5, 0.6f);
    const auto options = Value::dictionary({{"duration", 1.5}, {"grainSize", 0.25}, {"frequency", 440.0}});
    // The same object runs twice with the same options, so equal output shows that each run starts
    // again from the seed and does not carry on from the last random state.
    auto a = fxtest::runFilter(chaos, input, 2, options, dir.path());
    auto b = fxtest::runFilter(chaos, input, 2, options, dir.path());
    ASSERT_EQ(a.channels, 2u);
    ASSERT_EQ(a.samples.size(), 2u * 66150u);
    EXPECT_EQ(a.samples, b.samples); // seeded
    // A grainSize option of 0.25 becomes 5,512.5 frames, as a share of half a second.
    EXPECT_EQ(chaos.grains().grainSize, 0.25f * 22050);
    for (float s : a.samples)
        ASSERT_LE(std::fabs(s), 0.6f);

    struct Case {
        Value options;
        std::size_t frames;
    } cases[] = {
        {Value::dictionary({{"duration", 0.0}}), 0},
        {Value::dictionary({{"duration", 0.2}, {"grainSize", 0.0}}), 8820},
        {Value::dictionary({{"duration", 0.2}, {"frequency", 0.0}, {"grainSize", 0.0}}), 8820},
        {Value::dictionary({{"duration", 600.0}}), 60u * 44100u},
    };
    for (const Case &c : cases) {
        auto out = fxtest::runFilter(chaos, fxtest::noise(500, 1, 2), 1, c.options, dir.path());
        ASSERT_TRUE(out.result) << c.options.description();
        EXPECT_EQ(out.samples.size(), c.frames) << c.options.description();
        EXPECT_TRUE(fxtest::allFinite(out.samples)) << c.options.description();
    }
    fxtest::RecordingProgress cancelled(0);
    EXPECT_FALSE(FilterRun(chaos, fxtest::sequenceOf(input, 2, dir.path()), options, &cancelled, dir.path()));
}

TEST(GramophoneFilter, StrengthZeroLeavesTheInputAndFullStrengthCrackles) {
    // The scope has to outlive the filter runs, since the noise is looked up while it exists.
    fxtest::BundleSoundsScope sounds;
    ASSERT_TRUE(sounds.written());
    vtest::TempDir dir;
    GramophoneFilter gramophone;
    const auto input = fxtest::sine(60000, 2, 330, 0.3f);
    auto untouched =
        fxtest::runFilter(gramophone, input, 2, Value::dictionary({{"strength", 0.0}}), dir.path());
    EXPECT_EQ(untouched.samples, input);

    // An impulse of height 0 is plain silence, so whatever is heard was added by the filter.
    auto worn = fxtest::runFilter(gramophone, fxtest::impulse(60000, 2, 0, 0.0f), 2,
                                  Value::dictionary({{"strength", 1.0}, {"age", 1.0}}), dir.path());
    ASSERT_EQ(worn.samples.size(), input.size());
    EXPECT_TRUE(fxtest::allFinite(worn.samples));
    // Silence in, crackle out.
    float peak = 0;
    for (float s : worn.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01f);

    auto dull = fxtest::runFilter(gramophone, input, 2, Value::dictionary({{"strength", 1.0}, {"age", 0.0}}),
                                  dir.path());
    EXPECT_TRUE(fxtest::allFinite(dull.samples));
    // The 330 Hz tone goes in at 0.3 and has to fall below 0.24.
    EXPECT_LT(fxtest::toneAmplitude(dull.samples, 2, 0, 330, 30000), 0.3 * 0.8); // smoothed
}

TEST(GramophoneFilter, WithoutItsNoiseStillWobbles) {
    // This scope provides no noise. The wobble only moves read positions, and over silence every
    // position gives exactly 0.
    fxtest::BundleSoundsScope none(true);
    vtest::TempDir dir;
    GramophoneFilter gramophone;
    auto silent = fxtest::runFilter(gramophone, fxtest::impulse(50000, 1, 0, 0.0f), 1,
                                    Value::dictionary({{"strength", 1.0}}), dir.path());
    ASSERT_TRUE(silent.result);
    for (float s : silent.samples)
        ASSERT_EQ(s, 0.0f);
}

class MonsterVoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library must be installed before a filter can be made by name. A skip in SetUp keeps
        // the test body from running.
        VelmoraInstallFilterLibrary();
        if (!FilterDatabase::makeFilter("ResonanceFilter"))
            GTEST_SKIP() << "the resonance filter is not built";
    }
};

TEST_F(MonsterVoiceTest, StrengthMixesDryAndProcessed) {
    vtest::TempDir dir;
    MonsterVoiceFilter monster;
    const auto input = fxtest::sine(30000, 2, 220, 0.4f);
    auto dry = fxtest::runFilter(monster, input, 2, Value::dictionary({{"strength", 0.0}}), dir.path());
    ASSERT_TRUE(dry.result);
    ASSERT_EQ(dry.channels, 2u);
    // The processing may change the length by up to one stereo frame, so only the part both have
    // is compared, and there bit for bit.
    const std::size_t common = std::min(dry.samples.size(), input.size());
    EXPECT_NEAR(double(dry.samples.size()), double(input.size()), 2.0);
    for (std::size_t i = 0; i < common; ++i)
        ASSERT_EQ(dry.samples[i], input[i]) << i;

    auto full = fxtest::runFilter(monster, input, 2,
                                  Value::dictionary({{"strength", 1.0}, {"roboticism", 1.0}}), dir.path());
    ASSERT_TRUE(full.result);
    EXPECT_TRUE(fxtest::allFinite(full.samples));
    // A quarter of the dry voice is left, and the rest is lower: the 220 Hz tone falls.
    EXPECT_LT(fxtest::toneAmplitude(full.samples, 2, 0, 220, 10000), 0.4 * 0.6);
    fxtest::RecordingProgress cancelled(0);
    EXPECT_FALSE(FilterRun(monster, fxtest::sequenceOf(input, 2, dir.path()), FilterOptionsEmpty(),
                           &cancelled, dir.path()));
}

} // namespace

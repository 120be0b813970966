/*
 * Runs the hard and soft loop filters on short sequences in a temporary folder and checks the
 * length, content and stored files of the results. Plain repeats must share the input's wave,
 * shifted ones must each derive from the piece before, and oversized or cancelled runs must return
 * no result. The soft loop is checked against its crossfade weights and against the lengths they
 * imply.
 */
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/filters/loops/LoopFilters.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using fnd::Value;

// Counts the direct entries of any kind; a subfolder counts as one and is not entered.
std::size_t filesIn(const std::string &folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

TEST(LoopFilter, RepeatsByReferenceWithoutANewFile) {
    vtest::TempDir dir;
    LoopFilter loop;
    const auto input = fxtest::staircase(1000, 2);
    auto sequence = fxtest::sequenceOf(input, 2, dir.path());
    // Counted after the input sequence is made, so that files belonging to the input are not
    // mistaken for new ones.
    const std::size_t before = filesIn(dir.path());
    auto result = FilterRun(loop, sequence, Value::dictionary({{"count", 3}}), nullptr, dir.path());
    EXPECT_EQ(filesIn(dir.path()), before);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->sampleCount(), 3000u);
    for (const auto &block : result->blocks())
        EXPECT_EQ(block->waveOrNil(), sequence->blocks()[0]->waveOrNil());
    const auto samples = fxtest::samplesOf(*result);
    // Each repetition is 1000 frames of two channels, or 2000 samples: k = 1 covers samples 2000
    // to 3999.
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(fxtest::samplesNear(
            std::vector<float>(samples.begin() + k * 2000, samples.begin() + (k + 1) * 2000), input, 0));
    // With a count of 1, none or −5 there is nothing to repeat, and the input sequence itself
    // comes back.
    for (const Value &one :
         {Value::dictionary({{"count", 1}}), FilterOptionsEmpty(), Value::dictionary({{"count", -5}})})
        EXPECT_EQ(FilterRun(loop, sequence, one, nullptr, dir.path()), sequence) << one.description();
}

TEST(LoopFilter, ShiftsEachRepetitionFromThePrevious) {
    vtest::TempDir dir;
    LoopFilter loop;
    auto sequence = fxtest::sequenceOf(fxtest::noise(1000, 1, 2), 1, dir.path());
    auto shifted =
        FilterRun(loop, sequence, Value::dictionary({{"count", 3}, {"applyFX", true}, {"pitchFactor", 2.0}}),
                  nullptr, dir.path());
    ASSERT_TRUE(shifted);
    // Factor 2 halves the length each time. Shifting every copy from the original instead would
    // give 1000 + 500 + 500.
    EXPECT_EQ(shifted->sampleCount(), 1000u + 500u + 250u);
    auto kept = FilterRun(
        loop, sequence,
        Value::dictionary({{"count", 3}, {"applyFX", true}, {"pitchFactor", 2.0}, {"grainStretch", true}}),
        nullptr, dir.path());
    ASSERT_TRUE(kept);
    // With grainStretch the pitch changes but the length does not, so three pieces stay near 3 ·
    // 1000 frames.
    EXPECT_NEAR(double(kept->sampleCount()), 3000.0, 2.0);
}

TEST(LoopFilter, RefusesLoopsThatWouldGrowBeyondTheLimit) {
    vtest::TempDir dir;
    LoopFilter loop;
    auto sequence = fxtest::sequenceOf(fxtest::noise(44100, 1, 2), 1, dir.path());
    const std::size_t before = filesIn(dir.path());
    // At 0.3 each piece is 3⅓ times the previous: 32 copies of 1 s would be some 10¹⁶ s.
    EXPECT_FALSE(FilterRun(loop, sequence,
                           Value::dictionary({{"count", 32}, {"applyFX", true}, {"pitchFactor", 0.3}}),
                           nullptr, dir.path()));
    // Even at 32 copies, the number the plain run below is held to, doubling each piece would add
    // up to 2³² − 1, about 4.3·10⁹ s.
    EXPECT_FALSE(FilterRun(loop, sequence,
                           Value::dictionary({{"count", 1e12}, {"applyFX", true}, {"pitchFactor", 0.5}}),
                           nullptr, dir.path()));
    // Neither refused run may leave a file behind.
    EXPECT_EQ(filesIn(dir.path()), before);
    // Plain copies stay within it: 32 references to 1 s.
    auto plain = FilterRun(loop, sequence, Value::dictionary({{"count", 1e12}}), nullptr, dir.path());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->sampleCount(), 32u * 44100u);
}

TEST(LoopFilter, StopsAtACancel) {
    vtest::TempDir dir;
    LoopFilter loop;
    auto sequence = fxtest::sequenceOf(fxtest::noise(1000, 1, 2), 1, dir.path());
    const auto options = Value::dictionary({{"count", 4}, {"applyFX", true}, {"pitchFactor", 1.5}});
    fxtest::RecordingProgress atOnce(0), afterOne(1);
    // A cancel returns no result at all, not the repetitions finished so far.
    EXPECT_FALSE(FilterRun(loop, sequence, options, &atOnce, dir.path()));
    EXPECT_FALSE(FilterRun(loop, sequence, options, &afterOne, dir.path()));
}

TEST(SoftLoopFilter, CrossfadesTheEndIntoTheStart) {
    vtest::TempDir dir;
    SoftLoopFilter soften;
    const auto input = fxtest::staircase(1000, 2);
    auto out = fxtest::runFilter(soften, input, 2, Value::dictionary({{"softness", 1.0}}), dir.path());
    // At softness 1 the fade takes half the input, 500 of 1000 frames, and the output is shorter
    // by that amount. Output frame i is input[i] · i/500 + input[i + 500] · (1 − i/500).
    ASSERT_EQ(out.samples.size(), 2u * 500u);
    // Frame 0 is purely input frame 500, while the last output frame is almost purely input frame
    // 499, so the signal runs on across the loop point.
    EXPECT_EQ(out.samples[0], input[2 * 500]);
    EXPECT_EQ(out.samples[1], input[2 * 500 + 1]);
    EXPECT_FLOAT_EQ(out.samples[2 * 250], 0.5f * (input[2 * 250] + input[2 * 750]));
    EXPECT_EQ(out.samples[2 * 499], input[2 * 499] * (499.0f / 500) + input[2 * 999] * (1 - 499.0f / 500));

    // The fade is half of softness times the length, rounded down: 44100 · 0.1 / 2 = 2205 leaves
    // 41895, and 1001 / 2 gives 500 and leaves 501. A single frame has a fade of 0 and stays
    // whole.
    struct Case {
        Value options;
        std::uint32_t in, out;
    } cases[] = {
        {Value::dictionary({{"softness", 0.1}}), 44100, 41895},
        {FilterOptionsEmpty(), 1001, 501},                   // the screen's 1.0
        {Value::dictionary({{"softness", 7.0}}), 1000, 500}, // held at 1
        {Value::dictionary({{"softness", 0.0}}), 1000, 950}, // held at 0.1
        {Value::dictionary({{"softness", 1.0}}), 1, 1},
        {Value::dictionary({{"softness", 1.0}}), 0, 0},
    };
    for (const Case &c : cases) {
        auto r = fxtest::runFilter(soften, fxtest::noise(c.in, 1, 3), 1, c.options, dir.path());
        // An empty input must still give a valid result, with zero samples, and not a failure.
        ASSERT_TRUE(r.result) << c.in;
        EXPECT_EQ(r.samples.size(), c.out) << c.in << " " << c.options.description();
    }
}

} // namespace

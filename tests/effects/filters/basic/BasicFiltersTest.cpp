/*
 * These tests run the whole-selection filters (reversal, silence, fades, normalising and gain) on
 * short interleaved signals whose results can be worked out by hand, and on long noise. Most cases
 * go through the test kit's driver helper with a temporary folder for sequence files, while the
 * reversal and silence tests also handle sequences directly. The long-noise cases check that a
 * filter's result depends on a sample's place in the selection and not on how the audio is cut
 * into chunks. Filter objects are reused from case to case, so nothing from one run may leak into
 * the next.
 */
#include "effects/filters/basic/BasicFilters.h"
#include "tests/effects/kit/FilterTestKit.h"
#include "tests/support/TempDir.h"

#include "core/storage/OrvelWaveSequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <vector>

namespace {

using fnd::Value;

// Counts regular files directly inside the folder and does not descend into subfolders. The folder
// must exist, because this form of directory_iterator throws when it cannot open it.
std::size_t filesIn(const std::string &folder) {
    std::size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        n += e.is_regular_file();
    return n;
}

// Gives the brace lists in the case tables a fixed parameter type, so nested entries such as
// {{"level", 0.8}} convert to Value pairs without naming the type each time.
Value options(std::initializer_list<std::pair<std::string, Value>> entries) {
    return Value::dictionary(entries);
}

TEST(Reverse, ReversesEachChannelThroughTheDriver) {
    struct Case {
        std::vector<float> input;
        std::uint32_t channels;
        std::vector<float> expected;
    };
    // Samples are interleaved and whole frames are reversed, so the stereo frames (1, 10), (2,
    // 20), (3, 30) come out as (3, 30), (2, 20), (1, 10) with left still left. A plain reversal of
    // the array would swap the channels. One frame, mono or stereo, comes back unchanged.
    const std::vector<Case> cases{
        {{1, 2, 3, 4}, 1, {4, 3, 2, 1}},
        {{1, 10, 2, 20, 3, 30}, 2, {3, 30, 2, 20, 1, 10}},
        {{5, 6}, 2, {5, 6}},
        {{7}, 1, {7}},
    };
    vtest::TempDir dir;
    Reverse reverse;
    for (const Case &c : cases) {
        const auto out = fxtest::runFilter(reverse, c.input, c.channels, FilterOptionsEmpty(), dir.path());
        ASSERT_TRUE(out.result);
        EXPECT_EQ(out.channels, c.channels);
        EXPECT_EQ(out.samples, c.expected);
    }
}

TEST(Reverse, TwiceIsTheIdentityAndTheInputStays) {
    vtest::TempDir dir;
    Reverse reverse;
    const auto input = fxtest::noise(40000, 2, 3);
    auto sequence = fxtest::sequenceOf(input, 2, dir.path());
    // The first result is fed back in as the second run's input while both sequences are still
    // held, so the original and the intermediate can be read after both runs.
    auto once = FilterRun(reverse, sequence, FilterOptionsEmpty(), nullptr, dir.path());
    ASSERT_TRUE(once);
    auto twice = FilterRun(reverse, once, FilterOptionsEmpty(), nullptr, dir.path());
    ASSERT_TRUE(twice);
    EXPECT_EQ(fxtest::samplesOf(*twice), input);
    EXPECT_EQ(fxtest::samplesOf(*sequence), input);
    // Two reversals that did nothing would also pass the identity check. This rules that out: the
    // first output sample must be the left sample of the last input frame, index 79998 of 80000.
    EXPECT_EQ(fxtest::samplesOf(*once)[0], input[input.size() - 2]);
}

TEST(Silence, GivesSilentFramesOfTheInputsShapeAndWritesNoFile) {
    // The input sequence gets a folder of its own, so the file count taken on the second folder
    // covers only what the filter puts there.
    vtest::TempDir inputs("inputs"), folder("audio");
    Silence silence;
    auto sequence = fxtest::sequenceOf(fxtest::noise(44100, 2, 5), 2, inputs.path());
    fxtest::RecordingProgress cancelled(0);
    auto result = silence.applyToSequence(sequence, FilterOptionsEmpty(), &cancelled, folder.path());
    ASSERT_TRUE(result);
    // sampleCount() counts frames, not floats: 44100 here, against 88200 interleaved values once
    // both channels are read out below.
    EXPECT_EQ(result->sampleCount(), 44100u);
    EXPECT_EQ(result->audioDescription()->mChannelsPerFrame, 2u);
    EXPECT_EQ(filesIn(folder.path()), 0u);
    EXPECT_TRUE(cancelled.values.empty());
    const auto samples = fxtest::samplesOf(*result);
    ASSERT_EQ(samples.size(), 88200u);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0; }));

    EXPECT_FALSE(silence.applyToSequence(nullptr, FilterOptionsEmpty(), nullptr, folder.path()));
}

TEST(Fades, ScaleByThePositionInTheSelection) {
    vtest::TempDir dir;
    FadeIn in;
    FadeOut out;
    // The fade-in factor is position / length, so four ones give 0, 1/4, 2/4 and 3/4 and the
    // factor 1 is not reached. The fade-out factor is 1 minus that, so it starts at exactly 1 and
    // ends at 0.25, not 0.
    const std::vector<float> ones(4, 1.0f);
    EXPECT_EQ(fxtest::runFilter(in, ones, 1, FilterOptionsEmpty(), dir.path()).samples,
              (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(fxtest::runFilter(out, ones, 1, FilterOptionsEmpty(), dir.path()).samples,
              (std::vector<float>{1, 0.75f, 0.5f, 0.25f}));
    // Both channels of a frame share the factor.
    EXPECT_EQ(fxtest::runFilter(in, {2, -2, 2, -2}, 2, FilterOptionsEmpty(), dir.path()).samples,
              (std::vector<float>{0, 0, 1, -1}));
}

TEST(Fades, GiveTheSameResultWhateverTheChunking) {
    FadeIn in;
    FadeOut out;
    for (std::uint32_t channels : {1u, 2u}) {
        // A fade that measured its position from the start of a chunk, or counted samples instead
        // of frames in stereo, would differ between chunkings here.
        const auto input = fxtest::noise(40000, channels, 11);
        EXPECT_TRUE(fxtest::chunkInvariant(in, input, channels, FilterOptionsEmpty(), 0)) << channels;
        EXPECT_TRUE(fxtest::chunkInvariant(out, input, channels, FilterOptionsEmpty(), 0)) << channels;
    }
}

TEST(Normalise, ScalesThePeakMagnitudeToTheLevel) {
    vtest::TempDir dir;
    Normalise normalise;
    // The peak magnitude is 0.4 and belongs to the negative sample. Level 0.8 therefore gives a
    // scale of 2 and the absent level, which acts as 1, gives 2.5. Taking the largest signed
    // value, 0.3, would give other results.
    const std::vector<float> input{0.1f, -0.4f, 0.2f, 0.3f};
    struct Case {
        Value options;
        std::vector<float> expected;
    };
    const std::vector<Case> cases{
        {options({{"level", 0.8}}), {0.2f, -0.8f, 0.4f, 0.6f}},
        {FilterOptionsEmpty(), {0.25f, -1.0f, 0.5f, 0.75f}},
        // A stored level past the screen's 100 % is cut back to it.
        {options({{"level", 3.0}}), {0.25f, -1.0f, 0.5f, 0.75f}},
    };
    for (const Case &c : cases) {
        const auto out = fxtest::runFilter(normalise, input, 1, c.options, dir.path());
        EXPECT_TRUE(fxtest::samplesNear(out.samples, c.expected, 1e-6f));
    }
    const auto stereo = fxtest::noise(40000, 2, 9);
    // The scale has to come from the peak of the whole selection. A peak taken per chunk would
    // give each chunk its own scale and fail this check.
    EXPECT_TRUE(fxtest::chunkInvariant(normalise, stereo, 2, options({{"level", 0.5}}), 0));
}

TEST(Normalise, LeavesDigitalSilenceSilent) {
    // Every new recording is normalised, a muted one included.
    vtest::TempDir dir;
    Normalise normalise;
    // The peak is 0, so level / peak would be infinite and 0 times infinity is NaN. The scale has
    // to stay at 1 instead, which is read back from the filter after the run.
    const auto out = fxtest::runFilter(normalise, std::vector<float>(2000, 0.0f), 2,
                                       FilterOptionsForFinalRender(options({{"level", 0.8}})), dir.path());
    ASSERT_TRUE(out.result);
    EXPECT_TRUE(fxtest::allFinite(out.samples));
    EXPECT_EQ(out.samples, std::vector<float>(2000, 0.0f));
    EXPECT_EQ(normalise.scale(), 1.0f);

    // An infinite sample has no finite scale either: the rest is kept as it was.
    std::vector<float> input{0.5f, std::numeric_limits<float>::infinity(), -0.25f};
    // Dividing the level by an infinite peak would give 0 and wipe out the finite samples, so both
    // of those must return exactly. The infinite sample itself is not compared.
    const auto kept = fxtest::processInChunks(normalise, input, 1, FilterOptionsEmpty(), 0);
    EXPECT_EQ(kept[0], 0.5f);
    EXPECT_EQ(kept[2], -0.25f);
}

TEST(BasicGain, AppliesConstantAndAutomatedGains) {
    vtest::TempDir dir;
    BasicGain gain;
    const std::vector<float> stereo{1, 2, 1, 2, 1, 2, 1, 2};
    struct Case {
        const char *name;
        Value options;
        std::vector<float> expected;
    };
    // The slide's gain at frame f of 4 is 0 + 2 * f / 4, that is 0, 0.5, 1 and 1.5, shared by both
    // channels: the frame (1, 2) at gain 1.5 becomes (1.5, 3). A constant gain is held between 0
    // and 2, so 5 acts as 2 and -1 as 0, and an absent gain mutes.
    const std::vector<Case> cases{
        {"slide",
         options({{"gain", Value::dictionary({{"mode", 1}, {"value1", 0}, {"value2", 2}})}}),
         {0, 0, 0.5f, 1, 1, 2, 1.5f, 3}},
        {"constant", options({{"gain", 0.5}}), {0.5f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1}},
        {"absent", FilterOptionsEmpty(), std::vector<float>(8, 0.0f)},
        {"stored beyond 200 %", options({{"gain", 5.0}}), {2, 4, 2, 4, 2, 4, 2, 4}},
        {"negative stored", options({{"gain", -1.0}}), std::vector<float>(8, 0.0f)},
    };
    for (const Case &c : cases) {
        const auto out = fxtest::runFilter(gain, stereo, 2, c.options, dir.path());
        EXPECT_TRUE(fxtest::samplesNear(out.samples, c.expected, 1e-6f)) << c.name;
    }
}

TEST(BasicGain, AutomationDoesNotDependOnChunking) {
    BasicGain gain;
    // An automated gain must be read at the frame's place in the whole selection; restarting the
    // curve at each chunk would change the result.
    const Value curve = Value::dictionary(
        {{"mode", 3},
         {"valueList",
          Value::array({Value::array({0.0, 0.2}), Value::array({0.5, 1.8}), Value::array({1.0, 0.0})})}});
    const Value oscillation =
        Value::dictionary({{"mode", 2}, {"value1", 0.0}, {"value2", 2.0}, {"count", 3.0}});
    for (const Value &g : {curve, oscillation})
        for (std::uint32_t channels : {1u, 2u})
            EXPECT_TRUE(fxtest::chunkInvariant(gain, fxtest::noise(40000, channels, 4), channels,
                                               options({{"gain", g}}), 0));
}

} // namespace

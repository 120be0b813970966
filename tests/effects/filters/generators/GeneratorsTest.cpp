/*
 * Runs the sound generators at 44,100 frames per second and checks shape, pitch, length, channel
 * count and the files they leave. Most tests build an options dictionary, run the generator into a
 * temporary folder and read the samples back. Click tracks also need a bundle folder holding the
 * tick, which a scope object supplies for as long as the test lasts. The bundled sounds themselves
 * are generated, so the last test checks that writing them twice gives identical bytes.
 */
#include "effects/filters/generators/Generators.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/filters/generators/BundleSounds.h"
#include "effects/framework/MultisliderValue.h"
#include "platform/foundation/Random.h"
#include "tests/effects/filters/generators/BundleSoundsScope.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using fnd::Value;

FilterOptionsDictionary synthOptions(int waveType, double hz, double seconds, double amplitude = 0.5) {
    return Value::dictionary(
        {{"waveType", waveType}, {"frequency", hz}, {"duration", seconds}, {"amplitude", amplitude}});
}

std::size_t filesIn(const std::string &folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

/** Times (in frames, interpolated) at which the signal crosses zero upwards, from `from` on. */
std::vector<double> upwardCrossings(const std::vector<float> &s, std::size_t from = 0) {
    std::vector<double> t;
    // Starts at 1 at the earliest, because each step looks at the sample before. A crossing is
    // placed by a straight line between the two: from −0.1 at frame 9 to 0.3 at frame 10 it lies
    // at 9.25.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) t.push_back(double(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
    return t;
}

TEST(WaveSynthesiser, ShapesStartWhereTheyShould) {
    vtest::TempDir dir;
    WaveSynthesiser synth;
    // At 441 Hz a cycle is exactly 100 frames, so frames 25, 50 and 75 are its quarters. The table
    // fixes the direction as well: the triangle (2) falls first, and the sawtooth (3) starts at
    // its top and passes zero halfway.
    struct Case {
        int type;
        double hz;
        std::uint32_t frame;
        float expected;
    } cases[] = {
        {0, 440, 0, 0.0f},   {0, 440, 25, 0.499997f},                     // phase 25·0.0099773 cycles
        {1, 441, 0, 0.5f},   {1, 441, 49, 0.5f},      {1, 441, 50, 0.5f}, // still below half a cycle
        {1, 441, 52, -0.5f}, {1, 441, 98, -0.5f},     {2, 441, 0, 0.0f},  {2, 441, 25, -0.5f},
        {2, 441, 50, 0.0f},  {2, 441, 75, 0.5f},      {3, 441, 0, 0.5f},  {3, 441, 50, 0.0f},
    };
    for (const Case &c : cases) {
        auto out = fxtest::runGenerator(synth, synthOptions(c.type, c.hz, 1.0), dir.path());
        ASSERT_TRUE(out.result);
        ASSERT_EQ(out.channels, 1u);
        ASSERT_EQ(out.samples.size(), 44100u);
        EXPECT_NEAR(out.samples[c.frame], c.expected, 2e-5) << "type " << c.type << " frame " << c.frame;
    }
}

TEST(WaveSynthesiser, LongToneKeepsItsPitch) {
    vtest::TempDir dir;
    WaveSynthesiser synth;
    auto out = fxtest::runGenerator(synth, synthOptions(0, 440, 30.0), dir.path());
    ASSERT_EQ(out.samples.size(), 30u * 44100u);
    // The pitch over the last second, where a single-precision phase would have drifted most.
    const auto late = upwardCrossings(out.samples, 29 * 44100);
    // About 440 crossings are expected. The check also guards the next line, which reads the first
    // and last of them.
    ASSERT_GT(late.size(), 400u);
    // n crossings enclose n − 1 whole cycles, hence the minus one.
    const double hz = double(late.size() - 1) * 44100.0 / (late.back() - late.front());
    EXPECT_NEAR(hz, 440.0, 0.1);
    // 30 s × 440 Hz = 13,200 cycles. The tone starts at 0, which is not below zero, so its very
    // first rise is not counted; the margin of 1 allows for that.
    EXPECT_NEAR(double(upwardCrossings(out.samples).size()), 13200.0, 1.0);
}

TEST(WaveSynthesiser, SlidingPitchAddsUpItsIncrements) {
    vtest::TempDir dir;
    WaveSynthesiser synth;
    MultisliderValue slide(100.0f);
    slide.setMode(MultisliderValue::Varying);
    slide.setValue(100.0f, 0);
    slide.setValue(200.0f, 1);
    // The pitch of 0 is only a placeholder and is replaced on the next line. A slide from 100 to
    // 200 Hz over one second averages 150 Hz and so gives 150 cycles; multiplying the current
    // pitch by the elapsed time would reach 200.
    auto options = synthOptions(3, 0, 1.0);
    options.set("frequency", slide.dictionaryRepresentation());
    auto out = fxtest::runGenerator(synth, options, dir.path());
    ASSERT_EQ(out.samples.size(), 44100u);
    // A sawtooth jumps from −A to +A once per cycle: about 150 cycles in all.
    int jumps = 0;
    // The sawtooth falls between jumps and rises by about 1.0 at each, from −0.5 to 0.5. A
    // threshold of 0.5 therefore counts only the jumps.
    for (std::size_t i = 1; i < out.samples.size(); ++i)
        jumps += out.samples[i] - out.samples[i - 1] > 0.5f;
    EXPECT_NEAR(jumps, 150, 1);
}

TEST(WaveSynthesiser, StoredOptionsOutsideTheScreenAreHeldIn) {
    vtest::TempDir dir;
    WaveSynthesiser synth;
    struct Case {
        FilterOptionsDictionary options;
        std::size_t frames;
    } cases[] = {
        {synthOptions(7, 440, 0.1), 4410},         // an unknown shape plays the sine
        {synthOptions(-1, 0, 0.1), 4410},          // a pitch of 0 plays the lowest pitch
        {synthOptions(0, 440, -5), 0},             // a negative duration is empty
        {synthOptions(0, 1e9, 1e9), 30u * 44100u}, // held at the screen's 30 s
        {FilterOptionsEmpty(), 0},                 // nothing given: an empty wave
    };
    for (const Case &c : cases) {
        auto out = fxtest::runGenerator(synth, c.options, dir.path());
        // Empty is not the same as failed: the cases with 0 frames must still return a wave.
        ASSERT_TRUE(out.result) << c.options.description();
        EXPECT_EQ(out.samples.size(), c.frames) << c.options.description();
        EXPECT_TRUE(fxtest::allFinite(out.samples));
        for (float s : out.samples)
            ASSERT_LE(std::fabs(s), 0.5f);
    }
    // A missing amplitude is silence.
    auto quiet =
        fxtest::runGenerator(synth, Value::dictionary({{"frequency", 440}, {"duration", 0.01}}), dir.path());
    for (float s : quiet.samples)
        ASSERT_EQ(s, 0.0f);
}

TEST(WhiteNoiseSynthesiser, SeededRunsRepeatAndLaterRunsDiffer) {
    vtest::TempDir dir;
    WhiteNoiseSynthesiser noise;
    const auto options = Value::dictionary({{"duration", 0.5}});
    // The second run goes on with the same random sequence and so differs. Seeding again before
    // the third run brings back the first one's samples.
    fnd::Random::seed(1234);
    auto a = fxtest::runGenerator(noise, options, dir.path());
    auto b = fxtest::runGenerator(noise, options, dir.path());
    fnd::Random::seed(1234);
    auto c = fxtest::runGenerator(noise, options, dir.path());
    ASSERT_EQ(a.samples.size(), 22050u);
    EXPECT_EQ(a.channels, 1u);
    EXPECT_EQ(a.samples, c.samples);
    EXPECT_NE(a.samples, b.samples);
    double sum = 0, squares = 0;
    for (float s : a.samples) {
        ASSERT_GE(s, -1.0f);
        ASSERT_LE(s, 1.0f); // float rounding may reach +1
        sum += s;
        squares += double(s) * s;
    }
    // Values spread evenly over −1 to 1 have mean 0 and mean square 1/3. With 22,050 samples the
    // mean strays by about 0.004, well inside the margin, and the fixed seed keeps the outcome the
    // same on every run.
    EXPECT_NEAR(sum / a.samples.size(), 0.0, 0.02);
    EXPECT_NEAR(squares / a.samples.size(), 1.0 / 3.0, 0.02);
}

TEST(WhiteNoiseSynthesiser, IsMonoOverAStereoSelection) {
    vtest::TempDir dir;
    WhiteNoiseSynthesiser noise;
    auto out = fxtest::runFilter(noise, fxtest::sine(1000, 2, 100), 2, Value::dictionary({{"duration", 0.1}}),
                                 dir.path());
    // The stereo selection decides neither the channels nor the length: 0.1 s gives 4,410 frames,
    // not the 1,000 selected.
    EXPECT_EQ(out.channels, 1u);
    EXPECT_EQ(out.samples.size(), 4410u);
}

TEST(SilenceInsert, TakesTheSelectionsChannelsAndWritesNoFile) {
    vtest::TempDir dir;
    SilenceInsert silence;
    const auto options = Value::dictionary({{"duration", 2.0}});
    auto stereo = fxtest::sequenceOf(fxtest::sine(100, 2, 100), 2, dir.path());
    // Counted after the stereo input has been made, so files belonging to the input do not count
    // against the silence.
    const std::size_t before = filesIn(dir.path());
    auto inStereo = FilterRun(silence, stereo, options, nullptr, dir.path());
    auto alone = FilterRun(silence, nullptr, options, nullptr, dir.path());
    EXPECT_EQ(filesIn(dir.path()), before);
    ASSERT_TRUE(inStereo && alone);
    EXPECT_EQ(inStereo->audioDescription()->mChannelsPerFrame, 2u);
    EXPECT_EQ(alone->audioDescription()->mChannelsPerFrame, 1u);
    // The count is in frames, so 2 s is 88,200 for stereo too.
    EXPECT_EQ(inStereo->sampleCount(), 88200u);
    EXPECT_TRUE(inStereo->isEntirelySilence());
}

// The sound folder is the first member, so the bundle lookup is redirected before the click track
// is built and restored only after it is destroyed.
class ClickTrackTest : public ::testing::Test {
protected:
    fxtest::BundleSoundsScope sounds;
    vtest::TempDir project{"project"};
    ClickTrack click;

    // The duration of 99 must have no effect, because the length follows from tempo and number of
    // clicks: 10 clicks at 60 bpm give 441,000 frames.
    fxtest::RunOutcome run(int bpm, int clicks) {
        return fxtest::runGenerator(
            click, Value::dictionary({{"bpm", bpm}, {"clicks", clicks}, {"duration", 99}}), project.path());
    }
};

TEST_F(ClickTrackTest, BeatsStartWithTheTickAtEveryOnset) {
    ASSERT_TRUE(sounds.written());
    const std::vector<float> tick = MakeClickTrackTick();
    // 11,025 frames is the beat at 240 bpm. A tick shorter than that fits whole into the
    // one-second beats below, with silence after it.
    ASSERT_LT(tick.size(), 11025u);
    auto out = run(60, 10);
    ASSERT_TRUE(out.result);
    ASSERT_EQ(out.samples.size(), 441000u);
    for (std::uint32_t k = 0; k < 10; ++k) {
        const std::size_t onset = std::size_t(k) * 44100;
        for (std::size_t i = 0; i < tick.size(); ++i)
            ASSERT_EQ(out.samples[onset + i], tick[i]) << k << " " << i;
        for (std::size_t i = tick.size(); i < 44100; ++i)
            ASSERT_EQ(out.samples[onset + i], 0.0f) << k << " " << i;
    }
    // The tick's file is brought into the project rather than referenced in the bundle.
    for (const auto &wave : out.result->onDiskSourceList())
        EXPECT_EQ(std::filesystem::path(wave->fullPath()).parent_path(),
                  std::filesystem::path(project.path()));

    EXPECT_EQ(run(60, 1).samples.size(), 44100u);
    EXPECT_EQ(run(60, 0).samples.size(), 44100u); // at least one beat
    // A tempo of 0 is held at 15 bpm, which also avoids dividing by zero.
    EXPECT_EQ(run(0, 2).samples.size(), 2u * ClickTrack::beatFrames(15));
    EXPECT_EQ(ClickTrack::beatFrames(240), 11025u);
}

TEST_F(ClickTrackTest, ALongTickIsCutToTheBeat) {
    std::vector<float> longTick(20000);
    // On a rising ramp each position has its own value, so a shifted or wrongly cut copy cannot
    // pass.
    for (std::size_t i = 0; i < longTick.size(); ++i)
        longTick[i] = float(i) / 20000.0f;
    const StreamDescription mono = StreamDescription::workingFormat(1);
    // Takes the place of the generated tick under the same name, so the click track finds this one
    // in its normal lookup.
    ASSERT_TRUE(OrvelWave3::writeData(longTick.data(), 20000, &mono,
                                      sounds.soundsFolder() + "/" + std::string(kClickTrackTickSound)));
    auto out = run(240, 4);
    ASSERT_EQ(out.samples.size(), 4u * 11025u);
    // Each beat must begin again at the ramp's start. The 8,975 frames cut from the tick must not
    // be mixed into the next beat. Checking every seventh frame is enough on a ramp.
    for (std::uint32_t k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < 11025; i += 7)
            ASSERT_EQ(out.samples[k * 11025 + i], longTick[i]);
}

TEST(ClickTrack, WithoutItsTickGivesNothing) {
    // Redirects the lookup to a resource folder without sounds, so the tick can't be found.
    fxtest::BundleSoundsScope none(true);
    vtest::TempDir dir;
    ClickTrack click;
    EXPECT_FALSE(
        fxtest::runGenerator(click, Value::dictionary({{"bpm", 60}, {"clicks", 2}}), dir.path()).result);
}

TEST(BundleSounds, AreWrittenTheSameEveryTime) {
    vtest::TempDir a("a"), b("b");
    ASSERT_TRUE(WriteBundleSounds(a.path()));
    // This folder and its parent do not exist yet, so the writer has to create both.
    ASSERT_TRUE(WriteBundleSounds(b.path() + "/made/here"));
    for (std::string_view name : {kClickTrackTickSound, kGramophoneNoiseSound}) {
        auto bytes = [](const std::string &p) {
            std::ifstream f(p, std::ios::binary);
            return std::vector<char>(std::istreambuf_iterator<char>(f), {});
        };
        const auto x = bytes(a.path() + "/" + std::string(name));
        // A file that can't be opened reads as no bytes, and two missing files would compare equal
        // below. The size check rules that out.
        EXPECT_GT(x.size(), 1000u);
        EXPECT_EQ(x, bytes(b.path() + "/made/here/" + std::string(name)));
        // Equal bytes could still be equally broken, so the file is also opened as a wave and its
        // samples are read.
        auto wave = OrvelWave3::waveWithContentsOfFile(std::string(name), a.path());
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->channels(), 1u);
        EXPECT_TRUE(fxtest::allFinite(fxtest::samplesOf(*wave)));
    }
}

} // namespace

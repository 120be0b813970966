/*
 * Mixes staircase waves, whose samples are the frame index times a factor, and checks the result
 * by arithmetic. A mixed value therefore tells which source frame and which gain produced it.
 * Tasks mostly run on their own thread and post their result to the main run loop, so a test must
 * pump that loop before it reads the recorded result. The last test drives the mixer directly, and
 * folder listings show when temporary or abandoned waves are gone.
 */
#include "core/tasks/MixdownTask.h"
#include "core/tasks/OrvelTrackMixer.h"

#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Sequence = std::shared_ptr<const OrvelWaveSequence>;

/** A wave whose frame i holds `scale` × i (left) and, when stereo, `right` × i. */
std::shared_ptr<OrvelWave3> stairs(const std::string &folder, std::uint32_t frames, std::uint32_t channels,
                                   float scale = 1.0f, float right = -1.0f) {
    StreamDescription d = StreamDescription::workingFormat(channels);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, "Stairs", folder);
    float *data = wave->mutableData();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A float holds whole numbers exactly up to 16,777,216. The sums compared here stay far
        // below that, which is why exact equality can be used.
        data[i * channels] = scale * float(i);
        if (channels == 2) data[i * 2 + 1] = right * float(i);
    }
    return wave;
}

std::vector<float> samplesOf(const OrvelWaveSequence &s) {
    const std::uint32_t ch = s.audioDescription()->mChannelsPerFrame;
    // The write call counts frames, while the buffer needs room for frames times channels.
    std::vector<float> out(std::size_t(s.sampleCount()) * ch);
    s.write(s.sampleCount(), out.data());
    return out;
}

// A folder that cannot be listed counts as empty.
std::vector<std::string> entries(const std::string &folder) {
    return fnd::FileManager::defaultManager().contentsOfDirectory(folder).value_or(
        std::vector<std::string>{});
}

// Keeps shared references to the task, tracks and sequence of the latest call, so they outlive the
// delivery. The call count lets a test wait for the result and notice a second one.
struct Result : MixdownTaskDelegate {
    void mixdownTaskFinished(const std::shared_ptr<MixdownTask> &t,
                             const std::vector<std::shared_ptr<VelmoraTrack>> &tr,
                             const Sequence &r) override {
        task = t;
        tracks = tr;
        result = r;
        ++calls;
    }
    std::shared_ptr<MixdownTask> task;
    std::vector<std::shared_ptr<VelmoraTrack>> tracks;
    Sequence result;
    int calls = 0;
};

class MixdownTest : public ::testing::Test {
protected:
    void SetUp() override { doc.ensureDocumentExists(); }
    // Work still queued could call the result recorder of this fixture, so it is dropped before
    // the fixture goes.
    void TearDown() override { fnd::RunLoop::main().discardPendingWork(); }
    std::string folder() const { return doc.audioFilePath(""); }
    std::shared_ptr<VelmoraTrack> track(Sequence s, const char *name = "T") {
        auto t = VelmoraTrack::trackWithOwner(&doc, std::move(s), name);
        return t;
    }
    /** Runs the task on its thread and waits for its delegate call. */
    void run(const std::shared_ptr<MixdownTask> &task) {
        task->start(true);
        // Waits for exactly one call in total, so it serves one task per test; a further task
        // needs its own recorder. A failed assertion only leaves this method, not the test, so
        // callers check the result again.
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return result.calls == 1; }, 20.0));
        // The result is posted before the final progress is set, so having the result does not yet
        // mean that progress has ended.
        ASSERT_TRUE(fnd::RunLoop::main().runUntil(
            [&] { return task->progress() >= 1.0f || task->progress() < 0.0f; }, 5.0));
    }

    Document doc{"Mixdown Test"};
    Result result;
};

TEST_F(MixdownTest, MonoAndShorterStereoMixToStereoAcrossChunkBoundaries) {
    auto mono = track(OrvelWaveSequence::sequenceWithWave(stairs(folder(), 100000, 1)));
    // The left channel rises by 2 a frame and the right by 3, so swapped channels would show.
    auto stereo = track(OrvelWaveSequence::sequenceWithWave(stairs(folder(), 50000, 2, 2.0f, 3.0f)));
    auto task = MixdownTask::initWithTracks({mono, stereo}, &result, folder());
    run(task);
    EXPECT_EQ(task->progress(), 1.0f);
    ASSERT_TRUE(result.result);
    EXPECT_EQ(result.task, task);
    EXPECT_EQ(result.tracks.size(), 2u);
    ASSERT_EQ(result.result->sampleCount(), 100000u);
    ASSERT_EQ(result.result->audioDescription()->mChannelsPerFrame, 2u);
    const auto s = samplesOf(*result.result);
    // Chunks are 44,100, 44,100 and 11,800 frames; the stereo track ends at 50,000.
    for (std::uint32_t i : {0u, 1u, 44099u, 44100u, 44101u, 49999u, 50000u, 50001u, 88199u, 88200u, 99999u}) {
        // The mono track feeds both channels. At frame 49,999 the left is 49,999 + 99,998 =
        // 149,997, and at frame 50,000 the stereo track has ended, leaving just 50,000.
        const float m = float(i);
        const float left = i < 50000 ? m + 2.0f * m : m;
        const float right = i < 50000 ? m + 3.0f * m : m;
        EXPECT_EQ(s[2 * i], left) << i;
        EXPECT_EQ(s[2 * i + 1], right) << i;
    }
    // The result is one block over one new wave of the project.
    ASSERT_EQ(result.result->blocks().size(), 1u);
    EXPECT_EQ(result.result->blocks()[0]->waveOrNil()->fullPath().rfind(folder(), 0), 0u);
}

TEST_F(MixdownTest, GainsMasterGainAndForcedStereo) {
    struct Case {
        bool applyGains;
        float gainA, gainB, scale;
        bool forceStereo;
        float expectA, expectB; // factor of each track's staircase in the mix
    };
    const Case cases[] = {
        {false, 0.5f, 0.0f, 1.0f, false, 1.0f, 1.0f}, // gains ignored: every track at 1.0
        {true, 0.5f, 0.0f, 1.0f, false, 0.5f, 0.0f},  // a muted track contributes nothing
        {true, 0.5f, -2.0f, 1.0f, false, 0.5f, 0.0f}, // a negative gain counts as silent
        {false, 1.0f, 1.0f, 0.5f, false, 0.5f, 0.5f}, // the scale factor halves every sample
        {true, 2.0f, 1.0f, 0.5f, true, 1.0f, 0.5f},   // both, into forced stereo
    };
    for (const Case &c : cases) {
        // A fresh recorder for each case keeps the wait for one call valid inside the loop.
        Result r;
        auto a = track(OrvelWaveSequence::sequenceWithWave(stairs(folder(), 1000, 1, 1.0f)));
        // The second staircase is ten times steeper, so each track's share can be read from the
        // sum. In the last case the gains 2.0 and 1.0, halved by the scale, give 500 + 2,500 =
        // 3,000 at frame 500.
        auto b = track(OrvelWaveSequence::sequenceWithWave(stairs(folder(), 1000, 1, 10.0f)));
        a->setGain(c.gainA);
        b->setGain(c.gainB);
        auto task = MixdownTask::initWithTracks({a, b}, &r, folder());
        task->setApplyTrackGains(c.applyGains);
        task->setScaleFactor(c.scale);
        task->setForceStereo(c.forceStereo);
        task->start(true);
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return r.calls == 1; }, 20.0));
        ASSERT_TRUE(r.result);
        const std::uint32_t ch = c.forceStereo ? 2 : 1;
        ASSERT_EQ(r.result->audioDescription()->mChannelsPerFrame, ch);
        const auto s = samplesOf(*r.result);
        for (std::uint32_t i : {1u, 500u, 999u})
            for (std::uint32_t k = 0; k < ch; ++k)
                EXPECT_FLOAT_EQ(s[i * ch + k], c.expectA * float(i) + c.expectB * 10.0f * float(i))
                    << "case gains " << c.applyGains << " scale " << c.scale << " frame " << i;
    }
}

TEST_F(MixdownTest, SplitStereoHalvesMixTheirOwnChannel) {
    auto wave = stairs(folder(), 2000, 2, 1.0f, -1.0f);
    auto right = track(OrvelWaveSequence::sequenceWithWave(wave));
    // A track of this type takes only the right half of its stereo wave and counts as mono. The
    // right samples are negative, so a positive 1234 would mean that the left half was used.
    right->setType(VelmoraTrackRight);
    auto task = MixdownTask::initWithTracks({right}, &result, folder());
    run(task);
    ASSERT_TRUE(result.result);
    ASSERT_EQ(result.result->audioDescription()->mChannelsPerFrame, 1u);
    const auto s = samplesOf(*result.result);
    EXPECT_EQ(s[1234], -1234.0f);
}

TEST_F(MixdownTest, CancelGivesMinusOneNoSequenceAndNoFileLeft) {
    // Many chunks, so the cancel lands while the mix runs.
    auto a = track(OrvelWaveSequence::sequenceWithWave(stairs(folder(), 60 * 44100, 1)));
    // Listed after the source wave was made, so a difference later can only come from the mix.
    const auto before = entries(folder());
    auto task = MixdownTask::initWithTracks({a}, &result, folder());
    task->start(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waiting for progress to move makes sure the mix is under way before the cancel; the deadline
    // keeps a stuck task from hanging the test.
    while (task->progress() == 0.0f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    task->cancel();
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return result.calls == 1; }, 20.0));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return task->progress() < 0.0f; }, 5.0));
    EXPECT_EQ(task->progress(), -1.0f);
    EXPECT_FALSE(result.result);
    // A cancelled mix still hands back its tracks, with a null sequence in place of the result.
    EXPECT_EQ(result.tracks.size(), 1u);
    result.task.reset();
    // The test still holds the task here, so the unfinished wave has to go without waiting for the
    // task to be destroyed.
    EXPECT_EQ(entries(folder()), before);
}

TEST_F(MixdownTest, AWaveThatCannotBeMadeEndsAsFailedAndTheResultIsPostedBeforeOne) {
    auto a = track(OrvelWaveSequence::sequenceWithWave(stairs(folder(), 500, 1)));
    // The folder does not exist, so the output wave cannot be created there.
    auto failed = MixdownTask::initWithTracks({a}, &result, folder() + "/missing/folder");
    run(failed);
    EXPECT_EQ(failed->progress(), -1.0f);
    EXPECT_FALSE(result.result);

    // Progress reaches 1.0 only once the result is on its way to the main thread.
    Result second;
    auto task = MixdownTask::initWithTracks({a}, &second, folder());
    task->start(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This loop yields without pumping the main loop, so the finished result stays queued:
    // progress is 1 while the call count is still 0. The single run of the loop then delivers it.
    while (task->progress() < 1.0f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(task->progress(), 1.0f);
    EXPECT_EQ(second.calls, 0);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(second.calls, 1);
    EXPECT_TRUE(second.result);
}

TEST_F(MixdownTest, EmptyTracksMixToAnEmptySequence) {
    auto empty = track(OrvelWaveSequence::sequenceWithDescription(nullptr));
    auto task = MixdownTask::initWithTracks({empty}, &result, folder());
    // Runs on the calling thread, so progress is final on return. The delegate call is still
    // posted and needs one turn of the main loop.
    task->start(false);
    EXPECT_EQ(task->progress(), 1.0f);
    fnd::RunLoop::main().runOnce();
    ASSERT_EQ(result.calls, 1);
    ASSERT_TRUE(result.result);
    // Mixing nothing is a success with a sequence of length 0, unlike a failure or cancel, which
    // gives a null one.
    EXPECT_EQ(result.result->sampleCount(), 0u);
}

// The mixer on its own: what a slot costs and how long its samples live.
TEST_F(MixdownTest, MixerSkipsSilenceAndHoldsFlattenedChunksUntilTheNextSlice) {
    const std::string dir = folder();
    auto wave = stairs(dir, 300, 1);
    // Two blocks: a chunk of them must be flattened into a temporary wave.
    auto joined = OrvelWaveSequence::sequenceWithBlock(OrvelWaveBlock::blockWithWave(wave, 0, 100))
                      ->sequenceByAppendingBlock(OrvelWaveBlock::blockWithWave(wave, 200, 100));
    auto silence = OrvelWaveSequence::sequenceWithBlock(OrvelWaveBlock::blockOfSilenceLength(200, 1, dir));
    const auto before = entries(dir).size();
    {
        // The inner scope ends the mixer before the later checks. It has two slots, mono output
        // and room for 200 frames.
        OrvelTrackMixer mixer(2, false, 200, dir, 1.0f);
        mixer.setTrack(1, silence, 1.0f);
        EXPECT_FALSE(mixer.slotIsActive(1));
        EXPECT_EQ(entries(dir).size(), before) << "silence is not flattened";
        mixer.setTrack(0, joined, 1.0f);
        EXPECT_TRUE(mixer.slotIsActive(0));
        EXPECT_EQ(entries(dir).size(), before + 1) << "the slot keeps its temporary wave";
        const float *out = mixer.mix();
        // The blocks cover frames 0 to 99 and 200 to 299 of the wave, so the output jumps from 99
        // to 200 where they meet.
        EXPECT_EQ(out[99], 99.0f);
        EXPECT_EQ(out[100], 200.0f);
        EXPECT_EQ(out[199], 299.0f);
        mixer.setFrameCount(50);
        // A null slice empties the slot and lets go of the temporary wave it held, after which the
        // mix is silent.
        mixer.setTrack(0, nullptr, 1.0f);
        EXPECT_EQ(entries(dir).size(), before) << "the next slice lets the temporary go";
        EXPECT_EQ(mixer.mix()[10], 0.0f);
    }
    // A mono output takes no stereo slot; a stereo output takes a mono one into both channels.
    auto stereoSlice = OrvelWaveSequence::sequenceWithWave(stairs(dir, 10, 2));
    auto monoSlice = OrvelWaveSequence::sequenceWithWave(stairs(dir, 10, 1));
    OrvelTrackMixer mono(1, false, 10, dir, 1.0f);
    mono.setTrack(0, stereoSlice, 1.0f);
    EXPECT_EQ(mono.mix()[5], 0.0f);
    OrvelTrackMixer stereo(1, true, 10, dir, 0.5f);
    stereo.setTrack(0, monoSlice, 1.0f);
    const float *s = stereo.mix();
    // Index 10 is the left sample of frame 5 and index 11 the right: 5 times the scale of 0.5
    // gives 2.5 in both.
    EXPECT_EQ(s[10], 2.5f);
    EXPECT_EQ(s[11], 2.5f);
}

} // namespace

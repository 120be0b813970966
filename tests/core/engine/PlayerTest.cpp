// The sequence player through the mixer and the manual device: cycles across window bounds and
// the end, looping, seeking, the play position, 16-bit conversion, mono duplication, peaks, gain,
// sequence changes, deferred release of old arrays, and no allocation in a cycle.

#include "PlayerGraph.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "platform/foundation/RtGuard.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <limits>

using namespace vtest;

namespace {

// Plays sequences of known samples through a real mixer and hardware unit, one pumped cycle at a
// time, and compares the output frame by frame. Control calls such as a seek or a new sequence are
// handed to the render side, which takes them up in its next cycle, so most tests alternate a
// control call with a pump and then look at samples, position and playing state. Replaced window
// arrays are released later on the main loop, whose virtual clock the tests advance by hand. A few
// tests reach into the player's hand-over slot and gate to stage moments that pumping alone cannot
// produce.
class Player : public ::testing::Test {
protected:
    // Members go after the locals of the test body, so the players have already queued their
    // deferred releases when this destructor runs the clock on and flushes them.
    VirtualMainLoop loop;
    TempDir dir{"player"};

    /** 1,000 staircase frames in three blocks (three windows). */
    std::shared_ptr<const OrvelWaveSequence> thousand(std::uint32_t channels = 2) {
        // The cuts give windows of 300, 400 and 300 frames, and tests choose positions around the
        // bounds at 300 and 700.
        return sequenceOf(waveOf(dir.path(), staircase(1000, channels), channels), {300, 700});
    }
    // The bus keeps a pointer to the player through its callback, so no cycle may be pumped on it
    // once the returned player is gone.
    static std::unique_ptr<OrvelSequencePlayer> attached(PlayerGraph& graph, std::shared_ptr<const OrvelWaveSequence> s,
                                                         bool convert = true, UInt32 bus = 0) {
        auto p = std::make_unique<OrvelSequencePlayer>(std::move(s), convert);
        graph.attach(*p, bus);
        return p;
    }
    /** Expects frames [at, at + count) of the 16-bit output to hold staircase frames from `first`. */
    static void expectStairs(const std::vector<int>& out, std::uint32_t at, std::uint32_t count, std::uint32_t first) {
        // Output is interleaved, so frame n sits at 2n and 2n + 1. The right channel runs 2,000
        // steps above the left, which shows up swapped or duplicated channels.
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(out[2 * (at + i)], int(first + i)) << "frame " << at + i;
            ASSERT_EQ(out[2 * (at + i) + 1], int(first + i + 2000)) << "frame " << at + i;
        }
    }
    static void expectSilence(const std::vector<int>& out, std::uint32_t at, std::uint32_t count) {
        for (std::uint32_t i = 2 * at; i < 2 * (at + count); ++i) ASSERT_EQ(out[i], 0) << "sample " << i;
    }
};

TEST_F(Player, FormatsOfBothOutputs) {
    // Flags 9 are float and packed, 12 are signed integer and packed. Two channels give 2 x 4 = 8
    // bytes or 2 x 2 = 4, and a packet is one frame, so its size is the same.
    struct Case {
        bool convert;
        UInt32 flags, bytes, bits;
    } cases[] = {{false, 9, 8, 32}, {true, 12, 4, 16}};
    for (const Case& c : cases) {
        OrvelSequencePlayer p(nullptr, c.convert);
        const StreamDescription& f = *p.outputFormat();
        EXPECT_EQ(f.mSampleRate, 44100.0);
        EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(f.mFormatFlags, c.flags);
        EXPECT_EQ(f.mBytesPerFrame, c.bytes);
        EXPECT_EQ(f.mBytesPerPacket, c.bytes);
        EXPECT_EQ(f.mFramesPerPacket, 1u);
        EXPECT_EQ(f.mChannelsPerFrame, 2u);
        EXPECT_EQ(f.mBitsPerChannel, c.bits);
        EXPECT_FLOAT_EQ(p.gain(), 1.0f);
        EXPECT_FALSE(p.isPlaying());
        EXPECT_FALSE(p.looping());
    }
}

TEST_F(Player, NoSequenceOrNoFramesIsSilentAndStopsPlaying) {
    PlayerGraph graph;
    const StreamDescription d = StreamDescription::workingFormat(2);
    auto empty = OrvelWaveSequence::sequenceWithDescription(&d);
    // One player has no sequence at all and the other has a sequence of zero frames. The render
    // side must treat both as an end already reached and clear the playing state in the first
    // cycle.
    auto none = attached(graph, nullptr, true, 0);
    auto noFrames = attached(graph, empty, true, 1);
    graph.start();
    none->play();
    noFrames->play();
    const std::vector<int> out = graph.pump16(512);
    expectSilence(out, 0, 512);
    EXPECT_FALSE(none->isPlaying());
    EXPECT_FALSE(noFrames->isPlaying());
}

TEST_F(Player, ThousandFramesInCyclesOf512EndOrLoop) {
    for (bool looping : {false, true}) {
        SCOPED_TRACE(looping ? "looping" : "not looping");
        PlayerGraph graph;
        auto p = attached(graph, thousand());
        p->setLooping(looping);
        graph.start();
        p->play();
        const std::vector<int> first = graph.pump16(512);
        expectStairs(first, 0, 512, 0);
        EXPECT_TRUE(p->isPlaying());
        EXPECT_EQ(p->playPosition(), 512u);
        // After 512 frames 488 are left, so this cycle meets the end with 24 frames still to fill:
        // from frame 0 when looping, with zeros otherwise.
        const std::vector<int> second = graph.pump16(512);
        expectStairs(second, 0, 488, 512);
        if (looping) {
            expectStairs(second, 488, 24, 0);
            EXPECT_TRUE(p->isPlaying());
            EXPECT_EQ(p->playPosition(), 24u);
        } else {
            expectSilence(second, 488, 24);
            EXPECT_FALSE(p->isPlaying());
            // Without looping the position stays at the end and does not fall back to 0.
            EXPECT_EQ(p->playPosition(), 1000u);
            expectSilence(graph.pump16(512), 0, 512);
        }
    }
}

TEST_F(Player, SeeksLandOnTheRightWindowAndOffset) {
    PlayerGraph graph;
    auto p = attached(graph, thousand());
    graph.start();
    p->play();
    // Frames 299/300 and 699/700 straddle the window bounds.
    for (std::uint32_t at : {0u, 1u, 299u, 300u, 650u, 699u, 700u}) {
        SCOPED_TRACE(at);
        p->setPlayPosition(at);
        // The player is still running from the previous round, so this also checks that a second
        // play does not disturb a pending seek.
        p->play();
        const std::uint32_t count = std::min<std::uint32_t>(100, 1000 - at);
        const std::vector<int> out = graph.pump16(100);
        // From 650 the cycle takes 50 frames of the second window and 50 of the third. From 299
        // and 699 a single frame is left before the bound.
        expectStairs(out, 0, count, at);
        EXPECT_EQ(p->playPosition(), at + count);
    }
}

TEST_F(Player, SeekPastTheEndIsSilenceAndStopsAtTheNextCycle) {
    // The first frame past the end, one far beyond it, and the largest value, where adding to the
    // position would overflow.
    for (std::uint32_t at : {1000u, 5000u, std::numeric_limits<std::uint32_t>::max()}) {
        SCOPED_TRACE(at);
        PlayerGraph graph;
        auto p = attached(graph, thousand());
        graph.start();
        p->play();
        graph.pump16(64);
        p->setPlayPosition(at);
        // The seek is only a request at this point. The playing state changes when a cycle finds
        // nothing to play.
        EXPECT_TRUE(p->isPlaying());
        expectSilence(graph.pump16(512), 0, 512);
        EXPECT_FALSE(p->isPlaying());
        // Playing again from the terminator stays silent until a seek.
        p->play();
        expectSilence(graph.pump16(512), 0, 512);
        EXPECT_FALSE(p->isPlaying());
        p->setPlayPosition(10);
        p->play();
        expectStairs(graph.pump16(8), 0, 8, 10);
    }
}

TEST_F(Player, PlayPositionAnswersAnUnrenderedSeekThenWhatWasRendered) {
    PlayerGraph graph;
    auto p = attached(graph, sequenceOf(waveOf(dir.path(), staircase(50000, 1), 1)));
    graph.start();
    p->setPlayPosition(44100);
    // No cycle has run yet, so the answer comes from the request itself.
    EXPECT_EQ(p->playPosition(), 44100u);
    graph.pump16(512); // paused: the seek is taken, nothing advances
    EXPECT_EQ(p->playPosition(), 44100u);
    p->play();
    graph.pump16(512);
    // 44,100 + 512, now counted from what was rendered.
    EXPECT_EQ(p->playPosition(), 44612u);
    // Paused, position kept; stop goes back to 0 before and after the next cycle.
    p->pause();
    graph.pump16(512);
    EXPECT_EQ(p->playPosition(), 44612u);
    p->stop();
    // Stop is visible at once, without waiting for a cycle to take it up.
    EXPECT_EQ(p->playPosition(), 0u);
    graph.pump16(512);
    EXPECT_EQ(p->playPosition(), 0u);
    // A new sequence starts at 0, whatever was asked before it.
    p->setPlayPosition(30000);
    p->setSequence(thousand());
    EXPECT_EQ(p->playPosition(), 0u);
}

TEST_F(Player, SixteenBitValuesAreScaledTruncatedAndClamped) {
    PlayerGraph graph;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The value is sample x gain x 32,767, cut towards zero and clamped. So 0.5 gives 16,383.5 and
    // then 16,383, -1.0 gives -32,767, and only values beyond full scale, such as -1.5, reach
    // -32,768. NaN becomes 0, and the clamp comes after the gain: 0.6 x 2 is over full scale.
    struct Case {
        float sample, gain;
        int expected;
    } cases[] = {
        {1.5f, 1.0f, 32767},     {-1.5f, 1.0f, -32768}, {1.0f, 1.0f, 32767},  {-1.0f, 1.0f, -32767},
        {0.5f, 1.0f, 16383},     {-0.5f, 1.0f, -16383}, {nan, 1.0f, 0},       {inf, 1.0f, 32767},
        {-inf, 1.0f, -32768},    {0.6f, 2.0f, 32767},   {0.5f, 0.5f, 8191},   {1.0f, 0.0f, 0},
        {1e-6f, 1.0f, 0},        {-1e-6f, 1.0f, 0},
    };
    std::vector<float> samples;
    for (const Case& c : cases) samples.push_back(c.sample);
    auto p = attached(graph, sequenceOf(waveOf(dir.path(), samples, 1)));
    graph.start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        p->setGain(cases[i].gain);
        // Each case is one frame of a mono wave, so the case index is also the play position.
        p->setPlayPosition(std::uint32_t(i));
        p->play();
        const std::vector<int> out = graph.pump16(1);
        EXPECT_EQ(out[0], cases[i].expected);
        EXPECT_EQ(out[1], cases[i].expected);
    }
}

TEST_F(Player, MonoAndOneChannelOfStereoFeedBothChannelsAndBothPeaks) {
    // The cut at 500 lies inside the 400 to 599 range played below, so the sliced channels also
    // cross a window bound.
    auto stereo = sequenceOf(waveOf(dir.path(), staircase(1000, 2), 2), {500});
    struct Case {
        const char* name;
        std::shared_ptr<const OrvelWaveSequence> sequence;
        float (*sample)(std::uint32_t);
    } cases[] = {
        {"mono", thousand(1), &stepLeft},
        {"left of stereo", stereo->sequenceBySlicingChannel(true), &stepLeft},
        {"right of stereo", stereo->sequenceBySlicingChannel(false), &stepRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerGraph graph;
        auto p = attached(graph, c.sequence);
        graph.start();
        p->setPlayPosition(400);
        p->play();
        const std::vector<int> out = graph.pump16(200);
        for (std::uint32_t i = 0; i < 200; ++i) {
            // Repeats the player's own arithmetic, scaling and then cutting off the fraction.
            const int expected = int(c.sample(400 + i) * 32767.0f);
            ASSERT_EQ(out[2 * i], expected) << i;
            ASSERT_EQ(out[2 * i + 1], expected) << i;
        }
        // The staircase rises, so the loudest frame is the last one played, 599. The peak is the
        // float value from before the 16-bit conversion.
        EXPECT_FLOAT_EQ(p->peakValueL(), c.sample(599));
        EXPECT_FLOAT_EQ(p->peakValueR(), p->peakValueL());
    }
}

TEST_F(Player, FloatOutputCarriesGainedSamplesAndPeaksPerChannel) {
    PlayerGraph graph;
    // Left rises, right is negative: the right peak starts at 0 and stays there.
    std::vector<float> samples;
    for (int i = 0; i < 256; ++i) {
        // Division by 512 and a gain of one half are exact in float, so the output can be compared
        // with equality.
        samples.push_back(float(i) / 512.0f);
        samples.push_back(-float(i + 1) / 512.0f);
    }
    auto p = attached(graph, sequenceOf(waveOf(dir.path(), samples, 2), {100}), false);
    p->setGain(0.5f);
    graph.start();
    p->play();
    const std::vector<float> out = graph.pump(256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(out[2 * i], samples[2 * i] * 0.5f) << i;
        ASSERT_EQ(out[2 * i + 1], samples[2 * i + 1] * 0.5f) << i;
    }
    // Peaks are taken after the gain: 255 / 512 x 0.5 is 255 / 1,024.
    EXPECT_EQ(p->peakValueL(), 255.0f / 1024.0f);
    EXPECT_EQ(p->peakValueR(), 0.0f);
    // A silent (paused) cycle leaves the peaks of the last cycle that rendered.
    p->pause();
    graph.pump(256);
    EXPECT_EQ(p->peakValueL(), 255.0f / 1024.0f);
}

TEST_F(Player, WindowsOfNoFramesAreSteppedOverAndNeverLoopForever) {
    PlayerGraph graph;
    auto p = attached(graph, nullptr);
    graph.start();
    p->setLooping(true);
    p->play();
    // Hand-made arrays: sequences never make empty windows, but the walk must not depend on it.
    float samples[5];
    for (std::uint32_t i = 0; i < 5; ++i) samples[i] = stepLeft(i);
    // Empty windows stand first and in the middle, around 3 + 2 real frames. The value-initialised
    // last entry is the terminator that ends the walk.
    WaveWindow gaps[] = {{nullptr, samples, 0, WaveWindowLayoutMono},
                         {nullptr, samples, 3, WaveWindowLayoutMono},
                         {nullptr, samples + 3, 0, WaveWindowLayoutMono},
                         {nullptr, samples + 3, 2, WaveWindowLayoutMono},
                         {}};
    // Starting from the value written last keeps the fields that are not replaced here.
    OrvelSequencePlayerPointers ptr = p->data()->transfer.writtenValue();
    // Both pointers must move together: one is where reading goes on, the other where a loop
    // starts again. Leaving either behind would mix two arrays.
    ptr.windowArray = ptr.currentWindow = gaps;
    p->data()->transfer.write(ptr);
    // Twelve frames from a loop of five run 0 to 4, 0 to 4, 0, 1, so the walk passes the empty
    // windows on each round.
    const std::vector<int> out = graph.pump16(12);
    for (std::uint32_t i = 0; i < 12; ++i) ASSERT_EQ(out[2 * i], int(i % 5)) << i;

    // With looping on, going back to the start never finds a frame. The walk has to give up, fill
    // the cycle with silence and stop playing.
    WaveWindow empty[] = {{nullptr, samples, 0, WaveWindowLayoutMono}, {nullptr, samples, 0, WaveWindowLayoutMono}, {}};
    ptr.windowArray = ptr.currentWindow = empty;
    p->data()->transfer.write(ptr);
    expectSilence(graph.pump16(512), 0, 512);
    EXPECT_FALSE(p->isPlaying());
    // The player is declared before these arrays and so outlives them. The graph stops first, so
    // that no cycle is reading when they are taken away.
    graph.stop();
    p->setSequence(nullptr); // nothing of the stack arrays stays with the player
}

TEST_F(Player, NewSequenceWhilePlayingStartsAtItsFrameZeroKeepingTheSettings) {
    PlayerGraph graph;
    auto p = attached(graph, thousand());
    p->setLooping(true);
    p->setGain(0.5f);
    graph.start();
    p->play();
    graph.pump16(300);
    auto other = sequenceOf(waveOf(dir.path(), staircase(100, 2), 2));
    p->setSequence(other);
    EXPECT_EQ(p->sequence(), other);
    // 150 frames of a 100-frame sequence show all three at once: the start at frame 0, the loop
    // back at 100 and the halved gain.
    const std::vector<int> out = graph.pump16(150);
    EXPECT_TRUE(p->isPlaying());
    EXPECT_TRUE(p->looping());
    for (std::uint32_t i = 0; i < 150; ++i)
        ASSERT_EQ(out[2 * i], int(stepLeft(i % 100) * 0.5f * 32767.0f)) << i;
}

TEST_F(Player, OldArraysGoHalfASecondLaterAndNeverDuringACycle) {
    PlayerGraph graph;
    auto first = thousand();
    std::weak_ptr<const WaveSequenceAccess> watch = first;
    auto p = attached(graph, first);
    // Drops the test's own reference, so only the player side keeps the sequence alive and the
    // weak pointer shows when it lets go.
    first.reset();
    graph.start();
    p->play();
    graph.pump16(512);

    p->setSequence(thousand());
    // No cycle is pumped after the hand-over, so the release depends on elapsed time and not on
    // the render side having taken up the new array.
    loop.runFor(0.4);
    EXPECT_FALSE(watch.expired()) << "released before half a second";
    loop.runFor(0.2);
    EXPECT_TRUE(watch.expired());

    // A cycle still running when the hand-over was written holds the release back.
    auto second = p->sequence();
    watch = second;
    second.reset();
    // Entering the gate by hand stands in for a cycle that has begun and not yet finished.
    p->data()->gate.enter();
    p->setSequence(thousand());
    loop.runFor(2.0);
    EXPECT_FALSE(watch.expired()) << "released while a cycle could read it";
    p->data()->gate.exit();
    // The half second passed long ago, so a short wait is enough once the gate is free. The delay
    // does not start again.
    loop.runFor(0.2);
    EXPECT_TRUE(watch.expired());
}

TEST_F(Player, RestartAfterTheOldArrayWentNeverReadsIt) {
    PlayerGraph graph;
    auto p = attached(graph, thousand());
    graph.start();
    p->play();
    graph.pump16(512);
    // Stopped with the render side still pointing into the first array; it goes meanwhile.
    graph.stop();
    p->setSequence(thousand());
    loop.runFor(1.0);
    // Nothing pending means that the first array is really gone before the graph starts again.
    EXPECT_EQ(OrvelPendingReleaseCount(), 0u);
    graph.start();
    // The writer holds the slot while the first cycle runs: that cycle must be silent and leave
    // the stale pointers alone (AddressSanitizer checks the "alone").
    p->data()->transfer.update([&](OrvelSequencePlayerPointers&) { expectSilence(graph.pump16(512), 0, 512); });
    // The silent cycle consumed nothing: the new sequence starts at frame 0, still playing.
    expectStairs(graph.pump16(512), 0, 512, 0);
}

TEST_F(Player, DestroyedPlayerReleasesEverythingLater) {
    auto s = thousand();
    std::weak_ptr<const OrvelWaveSequence> watch = s;
    {
        OrvelSequencePlayer p(std::move(s), true);
    }
    // Destroying the player only queues the release. The sequence lives on until the main loop has
    // run for more than half a second.
    EXPECT_FALSE(watch.expired());
    loop.runFor(0.6);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(OrvelPendingReleaseCount(), 0u);
}

TEST_F(Player, CyclesOfPlayersAndTheScrubberAllocateNothing) {
    PlayerGraph graph;
    std::vector<std::unique_ptr<OrvelSequencePlayer>> players;
    for (UInt32 bus = 0; bus < 4; ++bus) {
        // The four players mix mono and stereo, 16-bit and float output (bus 3), looping and not,
        // so that the different render paths run under the counter.
        players.push_back(attached(graph, thousand(bus % 2 + 1), bus != 3, bus));
        players.back()->setLooping(bus % 2 == 0);
        players.back()->play();
    }
    OrvelSequenceScrubber scrubber;
    graph.attach(scrubber, 33);
    scrubber.setSequence(thousand());
    graph.start();
    std::vector<float> out(2 * 512);
    // Counting starts after all set-up, the output vector included. The device is pumped directly
    // because the graph's own pump builds a vector on each call.
    AllocationCounter allocs;
    // Six cycles make 3,072 frames: the looping players wrap three times, and the others reach
    // their end in the second cycle.
    for (int cycle = 0; cycle < 6; ++cycle) {
        // A seek and a scrub part-way make the next cycle take up new requests. They come before
        // the real-time guard, which covers just the pump.
        if (cycle == 3) {
            players[1]->setPlayPosition(100);
            scrubber.scrubTo(800, 1024);
        }
        fnd::RtGuard rt;
        ASSERT_TRUE(graph.device()->pump(512, nullptr, out.data()));
    }
    EXPECT_EQ(allocs.count(), 0u);
}

} // namespace

TEST_F(Player, PrefetchReadsAheadFromThePositionAndRoundTheLoop) {
    // Windows of 300, 400 and 300 frames.
    auto s = thousand();
    std::uint32_t count = s->sampleCount();
    WaveWindowArray w = s->retrieveWindowsAt(0, &count);
    using Run = OrvelSequencePlayer::PrefetchRun;
    // A run is a window index, an offset in that window and a frame count. Position 250 with 500
    // frames gives 50 from the first window, all 400 of the second and 50 of the third.
    struct Case { std::uint64_t position, frames; bool wrap; std::vector<Run> want; };
    const Case cases[] = {
        {0, 100, false, {{0, 0, 100}}},
        {250, 500, false, {{0, 250, 50}, {1, 0, 400}, {2, 0, 50}}},
        {900, 500, false, {{2, 200, 100}}},                        // the end: nothing more
        {900, 500, true, {{2, 200, 100}, {0, 0, 300}, {1, 0, 100}}}, // looping: on from the start
        {900, 5000, true, {{2, 200, 100}, {0, 0, 300}, {1, 0, 400}, {2, 0, 300}}}, // once round
        {1000, 100, false, {}},
        {5000, 100, true, {{0, 0, 100}}},
        {0, 0, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrvelSequencePlayer::prefetchRuns(w, c.position, c.frames, c.wrap), c.want) << c.position << " " << c.frames;
    EXPECT_TRUE(OrvelSequencePlayer::prefetchRuns(WaveWindowArray(), 0, 100, true).empty());

    // On a real player: harmless with and without a sequence, while playing or not.
    PlayerGraph graph;
    auto p = attached(graph, s);
    graph.start();
    p->setLooping(true);
    p->setPlayPosition(900);
    p->prefetch();
    p->play();
    // Only the 100 frames up to the end are compared. The other 100 in this cycle come from the
    // start of the loop.
    expectStairs(graph.pump16(200), 0, 100, 900);
    p->setSequence(nullptr);
    p->prefetch();
}

// The scrubber on bus 33 through the mixer and the manual device: grain length and peak, the
// position a scrub asks for, the crossfade of two requests, a newer request replacing a pending
// one, stop, gain, and a restart after the old array went.

#include "PlayerGraph.h"

#include "core/engine/OrvelSequenceScrubber.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdlib>

using namespace vtest;

namespace {

constexpr UInt32 kBus = 33;

/** Frames in a grain: 2,756.25 rising, as many falling, stepped in float. */
constexpr int kHalfGrain = 2757;

class Scrubber : public ::testing::Test {
protected:
    VirtualMainLoop loop;
    TempDir dir{"scrub"};
    PlayerGraph graph;
    OrvelSequenceScrubber scrubber;

    void SetUp() override {
        graph.attach(scrubber, kBus);
        graph.start();
    }
    void TearDown() override { graph.stop(); }

    std::shared_ptr<const OrvelWaveSequence> constant(std::uint32_t frames, float value, std::uint32_t channels) {
        return sequenceOf(waveOf(dir.path(), std::vector<float>(std::size_t(frames) * channels, value), channels),
                          {frames / 3, frames / 2});
    }
    /** The left channel of `frames` frames, pumped in cycles of at most 4,096. */
    std::vector<int> left(std::uint32_t frames) {
        std::vector<int> l;
        while (frames > 0) {
            const UInt32 n = std::min<std::uint32_t>(frames, 4096);
            const std::vector<int> out = graph.pump16(n);
            for (UInt32 i = 0; i < n; ++i) {
                EXPECT_EQ(out[2 * i], out[2 * i + 1]) << "channels differ";
                l.push_back(out[2 * i]);
            }
            frames -= n;
        }
        return l;
    }
    /** The frame the last written request starts at (-1 for a stop). */
    std::int64_t requestedFrame() const {
        const OrvelSequenceScrubberUpdate& u = scrubber.data()->transfer.writtenValue();
        if (!u.windowArray || !u.startWindow) return -1;
        std::int64_t frame = u.offset;
        for (const WaveWindow* w = u.windowArray; w != u.startWindow; ++w) frame += w->frames;
        return frame;
    }
    static int nonZero(const std::vector<int>& v) {
        return int(std::count_if(v.begin(), v.end(), [](int x) { return x != 0; }));
    }
};

TEST_F(Scrubber, StartsSilentWithItsFormatAndGain) {
    const StreamDescription& f = *scrubber.outputFormat();
    EXPECT_EQ(f.mFormatFlags, 12u);
    EXPECT_EQ(f.mBytesPerFrame, 4u);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mBitsPerChannel, 16u);
    EXPECT_FLOAT_EQ(scrubber.gain(), 0.5f);
    EXPECT_EQ(nonZero(left(1024)), 0);
    scrubber.scrubTo(5000, 1024); // no sequence: nothing
    EXPECT_EQ(nonZero(left(1024)), 0);
}

TEST_F(Scrubber, ScrubAsksForTheFrameWhoseGrainPeaksOnTheTarget) {
    scrubber.setSequence(sequenceOf(waveOf(dir.path(), staircase(20000, 1), 1), {5000, 9000}));
    struct Case {
        std::uint32_t target;
        std::int64_t requested;
    } cases[] = {{10000, 7243}, {1000, 0}, {2756, 0}, {2757, 0}, {2758, 1}, {19999, 17242}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        scrubber.scrubTo(c.target, 1024);
        EXPECT_EQ(requestedFrame(), c.requested);
    }
    // Heard alone (the update replaces the first grain's before any cycle), the loudest frame of
    // a scrub to 10,000 is frame 10,000 at full level: staircase frame i gives i.
    scrubber.setGain(1.0f);
    scrubber.scrubTo(10000, 1);
    const std::vector<int> l = left(6000);
    const auto loudest = std::max_element(l.begin(), l.end());
    EXPECT_NEAR(*loudest, 10000, 2);
    EXPECT_NEAR(loudest - l.begin(), kHalfGrain, 2);
    EXPECT_EQ(l[0], 0) << "a grain's first frame is silent";
}

TEST_F(Scrubber, OneGrainRisesAndFallsOverTheSameFramesInMonoAndStereo) {
    std::vector<int> lengths;
    for (std::uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        scrubber.setGain(1.0f);
        scrubber.setSequence(constant(20000, 0.5f, channels));
        const std::vector<int> l = left(8192);
        const int peak = int(std::max_element(l.begin(), l.end()) - l.begin());
        EXPECT_NEAR(peak, kHalfGrain, 2);
        EXPECT_EQ(l[peak], 16383);
        for (int i = 1; i <= peak; ++i) ASSERT_GE(l[i], l[i - 1]) << i;
        for (std::size_t i = peak + 1; i < l.size(); ++i) ASSERT_LE(l[i], l[i - 1]) << i;
        EXPECT_NEAR(nonZero(l), 2 * kHalfGrain - 2, 3);
        EXPECT_EQ(nonZero(left(4096)), 0) << "silent once the grain has ended";
        lengths.push_back(nonZero(l));
    }
    EXPECT_EQ(lengths[0], lengths[1]);
}

TEST_F(Scrubber, SecondRequestStartsAtTheFirstPeakAndCrossfades) {
    scrubber.setGain(1.0f);
    scrubber.setSequence(constant(30000, 0.5f, 1));
    std::vector<int> l = left(2205); // 50 ms
    scrubber.setPlayPosition(15000);
    const std::vector<int> rest = left(10000);
    l.insert(l.end(), rest.begin(), rest.end());
    // The levels of the falling and the rising grain add up to 1: the sound holds at full level
    // from the first grain's peak to the second's, then falls.
    const int firstPeak = int(std::find(l.begin(), l.end(), 16383) - l.begin());
    EXPECT_NEAR(firstPeak, kHalfGrain, 2);
    for (int i = firstPeak; i < 2 * kHalfGrain - 2; ++i) ASSERT_NEAR(l[i], 16383, 3) << i;
    EXPECT_LT(l[2 * kHalfGrain + 100], 16000);
    EXPECT_NEAR(nonZero(l), 3 * kHalfGrain - 3, 4);
}

TEST_F(Scrubber, NewerRequestReplacesOneThatHasNotStarted) {
    scrubber.setGain(1.0f);
    scrubber.setSequence(sequenceOf(waveOf(dir.path(), staircase(20000, 1), 1), {3000}));
    std::vector<int> l = left(100);
    scrubber.setPlayPosition(5000);
    std::vector<int> more = left(100);
    l.insert(l.end(), more.begin(), more.end());
    scrubber.setPlayPosition(12000);
    more = left(7000);
    l.insert(l.end(), more.begin(), more.end());
    // The second grain starts at the first's peak from frame 12,000 and peaks one half-grain
    // later, alone, on frame 12,000 + 2,757.
    const int secondPeak = 2 * kHalfGrain;
    const int loudest = *std::max_element(l.begin() + secondPeak - 50, l.begin() + secondPeak + 50);
    EXPECT_NEAR(loudest, 12000 + kHalfGrain, 3);
}

TEST_F(Scrubber, StopOrARequestPastTheEndSilencesTheNextCycle) {
    for (int pastEnd : {0, 1}) {
        SCOPED_TRACE(pastEnd ? "past the end" : "stop");
        scrubber.setSequence(constant(10000, 0.5f, 2));
        EXPECT_GT(nonZero(left(1500)), 1000);
        if (pastEnd)
            scrubber.setPlayPosition(10000);
        else
            scrubber.stop();
        EXPECT_EQ(requestedFrame(), -1);
        EXPECT_EQ(nonZero(left(4096)), 0);
    }
}

TEST_F(Scrubber, GainScalesTheOutput) {
    std::vector<std::vector<int>> outs;
    for (float gain : {1.0f, 0.5f}) {
        scrubber.setGain(gain);
        scrubber.setSequence(constant(10000, 0.8f, 1));
        outs.push_back(left(6000));
    }
    for (std::size_t i = 0; i < outs[0].size(); ++i) ASSERT_NEAR(outs[1][i], outs[0][i] / 2.0, 1.0) << i;
    EXPECT_GT(*std::max_element(outs[1].begin(), outs[1].end()), 13000);
}

TEST_F(Scrubber, SequenceGivenAtCreationSoundsOnlyWhenAsked) {
    graph.stop();
    OrvelSequenceScrubber made(constant(10000, 0.5f, 1));
    PlayerGraph other;
    other.attach(made, kBus);
    other.start();
    std::vector<int> out = other.pump16(4096);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 2 * 4096);
    made.scrubTo(5000, 1024);
    out = other.pump16(4096);
    EXPECT_GT(std::count_if(out.begin(), out.end(), [](int x) { return x != 0; }), 4000);
    other.stop();
}

TEST_F(Scrubber, RestartAfterTheOldArrayWentNeverReadsIt) {
    scrubber.setSequence(constant(10000, 0.5f, 2));
    left(1000); // a grain is sounding: both heads point into the first array
    graph.stop();
    scrubber.setSequence(constant(10000, 0.25f, 2));
    loop.runFor(1.0);
    EXPECT_EQ(OrvelPendingReleaseCount(), 0u);
    graph.start();
    scrubber.data()->transfer.update([&](OrvelSequenceScrubberUpdate&) { EXPECT_EQ(nonZero(left(512)), 0); });
    // The update written under the lock left the slot as it was: a grain of the new sequence.
    const std::vector<int> l = left(6000);
    EXPECT_EQ(l[0], 0);
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), int(0.25f * 0.5f * 32767.0f));
}

} // namespace

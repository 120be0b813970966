/*
 * Checks that a sequence behaves as an immutable list of slices into waves: finding frames,
 * slicing, appending, reading windows and extracting one channel. Edits return new sequences, and
 * the tests show that these point into the same wave memory and create no files. Staircase samples
 * make each frame's value tell its origin, so expected results come from simple arithmetic. Window
 * and lookup calls take a count or index by pointer and change it, so the tests set that variable
 * again before each call.
 */
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/SilenceBuffer.h"
#include "tests/core/storage/SequenceFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace vtest;

namespace {

/** A stereo staircase wave of 1,000 frames and a sequence of three slices of it:
    [100, 200), [500, 550), [0, 30): 180 frames. */
struct ThreeBlocks {
    TempDir dir;
    std::shared_ptr<OrvelWave3> wave = staircaseWave(dir.path(), 1000, 2);
    std::shared_ptr<const OrvelWaveSequence> seq = OrvelWaveSequence::sequenceWithWave(wave)
                                                       ->sliceFrom(100, 100)
                                                       ->sequenceByAppendingBlock(wave->sliceBlockFrom(500, 50))
                                                       ->sequenceByAppendingBlock(wave->sliceBlockFrom(0, 30));
    // Address of the wave's first sample. The data is interleaved stereo, so frame i starts at
    // base() + 2 * i, which lets tests prove by pointer that nothing was copied.
    const float* base() const {
        std::uint32_t n = 1000;
        return wave->retrieveWindowAt(0, &n);
    }
    /** The staircase the sequence holds, frame by frame of the wave. */
    std::vector<std::uint32_t> waveFrames() const {
        std::vector<std::uint32_t> f;
        for (std::uint32_t i = 100; i < 200; ++i) f.push_back(i);
        for (std::uint32_t i = 500; i < 550; ++i) f.push_back(i);
        for (std::uint32_t i = 0; i < 30; ++i) f.push_back(i);
        return f;
    }
};

struct Range {
    std::uint32_t start, count;
};
// Needed to compare vectors of ranges in EXPECT_EQ; the stream operator below also serves
// SCOPED_TRACE.
bool operator==(const Range& a, const Range& b) { return a.start == b.start && a.count == b.count; }
std::ostream& operator<<(std::ostream& o, const Range& r) { return o << "[" << r.start << "+" << r.count << "]"; }

std::vector<Range> ranges(const OrvelWaveSequence& s) {
    std::vector<Range> v;
    for (const auto& b : s.blocks())
        v.push_back({b->startIndex(), b->frameCount()});
    return v;
}

} // namespace

TEST(SequenceTest, LocatesFrames) {
    ThreeBlocks f;
    ASSERT_EQ(f.seq->sampleCount(), 180u);
    struct Case {
        std::uint32_t frame;
        std::int32_t block;
        std::uint32_t inside;
    };
    // The cases sit on both sides of each block border. Frame 149 is past the first 100 frames, so
    // it is frame 49 of block 1. From 180 on there is no block: the result is -1 and the index
    // keeps the value passed in.
    for (const Case c : {Case{0, 0, 0}, Case{99, 0, 99}, Case{100, 1, 0}, Case{149, 1, 49}, Case{150, 2, 0},
                         Case{179, 2, 29}, Case{180, -1, 180}, Case{UINT32_MAX, -1, UINT32_MAX}}) {
        std::uint32_t i = c.frame;
        EXPECT_EQ(f.seq->getBlockIndexForDataIndex(&i), c.block) << c.frame;
        EXPECT_EQ(i, c.inside) << c.frame;
    }
    // Blocks of no frames hold no frame.
    auto gappy = OrvelWaveSequence::sequenceWithBlocks(
        {f.wave->sliceBlockFrom(0, 10), f.wave->sliceBlockFrom(0, 0), f.wave->sliceBlockFrom(20, 5)},
        f.wave->audioDescription(), 0);
    // Frame 10 is the first after block 0. The empty block 1 starts there too but must be passed
    // over, giving frame 0 of block 2.
    std::uint32_t i = 10;
    EXPECT_EQ(gappy->getBlockIndexForDataIndex(&i), 2);
    EXPECT_EQ(i, 0u);
}

TEST(SequenceTest, SlicesAreBlocksOfTheSameWave) {
    ThreeBlocks f;
    const std::size_t files = waveFileCount(f.dir.path());
    struct Case {
        Range slice;
        bool nil;
        std::vector<Range> blocks;
    };
    // The first case covers sequence frames 90 to 159: the last 10 of block 0 (wave frames 190 to
    // 199), all 50 of block 1 and the first 10 of block 2. A start inside the sequence with count
    // 0 gives an empty sequence, but a start at or past 180 gives null whatever the count.
    const Case cases[] = {
        {{90, 70}, false, {{190, 10}, {500, 50}, {0, 10}}}, // tail, whole, head
        {{0, 1000}, false, {{100, 100}, {500, 50}, {0, 30}}}, // past the end: up to the end
        {{100, 50}, false, {{500, 50}}},
        {{179, 10}, false, {{29, 1}}},
        {{50, 0}, false, {}},                                // no blocks, length 0
        {{180, 5}, true, {}},                                // at the end
        {{180, 0}, true, {}},
        {{4000000000u, 1}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slice);
        auto s = f.seq->sliceFrom(c.slice.start, c.slice.count);
        if (c.nil) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_TRUE(s);
        EXPECT_EQ(ranges(*s), c.blocks);
        for (const auto& b : s->blocks())
            EXPECT_EQ(b->waveOrNil(), f.wave);
        // The slice holds exactly the wave frames at its place in the sequence.
        const auto frames = f.waveFrames();
        std::vector<float> expected;
        // The upper bound is cut to 180 as the slice itself is, so {179, 10} expects one frame,
        // wave frame 29.
        for (std::uint32_t i = c.slice.start; i < std::min<std::uint32_t>(180, c.slice.start + c.slice.count); ++i) {
            expected.push_back(stairLeft(frames[i]));
            expected.push_back(stairRight(frames[i]));
        }
        EXPECT_EQ(samplesOf(*s, 2), expected);
    }
    EXPECT_EQ(waveFileCount(f.dir.path()), files) << "slicing made a file";
}

TEST(SequenceTest, EditsShareBlocksAndCopyNoSamples) {
    ThreeBlocks f;
    const std::size_t files = waveFileCount(f.dir.path());
    // The head ends 20 frames into block 1 and the tail is exactly block 2. Joining them drops
    // sequence frames 120 to 149, which are wave frames 520 to 549.
    auto head = f.seq->sliceFrom(0, 120);
    auto tail = f.seq->sliceFrom(150, 30);
    auto joined = head->sequenceByAppendingSequence(*tail);
    EXPECT_EQ(joined->sampleCount(), 150u);
    EXPECT_EQ(joined->blocks()[2], tail->blocks()[0]) << "appending shares the block objects";
    EXPECT_EQ(ranges(*joined), (std::vector<Range>{{100, 100}, {500, 20}, {0, 30}}));
    EXPECT_EQ(f.seq->sampleCount(), 180u) << "the source is unchanged";

    // Every window of the edited sequence points into the wave's own mapping.
    std::uint32_t count = joined->sampleCount();
    WaveWindowArray windows = joined->retrieveWindowsAt(0, &count);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].data, f.base() + 2 * 100);
    EXPECT_EQ(windows[1].data, f.base() + 2 * 500);
    EXPECT_EQ(windows[2].data, f.base());
    EXPECT_EQ(windows[1].source, joined->blocks()[1].get());
    EXPECT_EQ(waveFileCount(f.dir.path()), files);

    // Extracting and then slicing combine: sequence frame 10 is wave frame 110, and the right
    // sample lies one float after the left, hence the + 1 below. All 20 frames fall within the
    // first block, so one window is enough.
    auto extract = joined->sequenceBySlicingChannel(false)->sliceFrom(10, 20);
    count = 20;
    windows = extract->retrieveWindowsAt(0, &count);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].data, f.base() + 2 * 110 + 1);
    EXPECT_EQ(waveFileCount(f.dir.path()), files);
}

TEST(SequenceTest, WindowsCoverWhatIsAsked) {
    ThreeBlocks f;
    struct Case {
        Range ask;
        bool nil;
        std::vector<std::uint32_t> frames;
        std::uint32_t countOut;
    };
    // Starting at 120 leaves 30 frames of block 1 and the 30 of block 2, so 5000 is cut to 60 and
    // written back. A start at or past the end leaves the count as passed, so callers must test
    // the array and not the count.
    const Case cases[] = {
        {{0, 180}, false, {100, 50, 30}, 180},
        {{90, 70}, false, {10, 50, 10}, 70},
        {{120, 5000}, false, {30, 30}, 60},   // past the end: the last block ends it
        {{10, 0}, false, {}, 0},              // the terminator alone
        {{180, 10}, true, {}, 10},            // at the end: no array, count unchanged
        {{500, 0}, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ask);
        std::uint32_t count = c.ask.count;
        WaveWindowArray windows = f.seq->retrieveWindowsAt(c.ask.start, &count);
        EXPECT_EQ(bool(windows), !c.nil);
        EXPECT_EQ(count, c.countOut);
        std::vector<std::uint32_t> frames;
        for (const WaveWindow& w : windows)
            frames.push_back(w.frames);
        EXPECT_EQ(frames, c.frames);
        if (windows) {
            // One entry past the last window can be read and has null data, so a loop may stop
            // there without knowing the size. This holds for an array of no windows too.
            EXPECT_EQ(windows[windows.size()].data, nullptr);
        }
    }
    // With no frames, even index 0 is at the end, so no array comes back; the count pointer may be
    // null here.
    EXPECT_FALSE(OrvelWaveSequence::sequenceWithDescription(f.wave->audioDescription())->retrieveWindowsAt(0, nullptr));
}

TEST(SequenceTest, ExtractsReadOneChannelOfStereoBlocks) {
    TempDir dir;
    auto stereo = staircaseWave(dir.path(), 100, 2);
    // The mono staircase starts at 1000, so its samples can't be confused with stereo ones, which
    // stay below 100.
    auto mono = staircaseWave(dir.path(), 100, 1, 1000);
    std::uint32_t n = 100;
    const float* sbase = stereo->retrieveWindowAt(0, &n);
    n = 100;
    const float* mbase = mono->retrieveWindowAt(0, &n);
    // A stereo track with a pasted mono clip and a silent gap.
    auto mixed = OrvelWaveSequence::sequenceWithBlocks(
        {stereo->sliceBlockFrom(0, 10), mono->sliceBlockFrom(5, 4), OrvelWaveBlock::blockOfSilenceLength(3, 2, dir.path()),
         stereo->sliceBlockFrom(50, 2)},
        stereo->audioDescription(), 0);

    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        auto half = mixed->sequenceBySlicingChannel(left);
        EXPECT_EQ(half->extractType(), left ? 1 : 2);
        // The extract describes itself as mono with 4-byte frames, one float each, while the
        // stored description still tells that the blocks are stereo.
        EXPECT_EQ(half->audioDescription()->mChannelsPerFrame, 1u);
        EXPECT_EQ(half->audioDescription()->mBytesPerFrame, 4u);
        EXPECT_EQ(half->audioDescription()->mBytesPerPacket, 4u);
        EXPECT_EQ(half->storedDescription().mChannelsPerFrame, 2u);

        std::uint32_t count = half->sampleCount();
        WaveWindowArray w = half->retrieveWindowsAt(0, &count);
        ASSERT_EQ(w.size(), 4u);
        // A stereo channel window points at the wanted channel's first sample inside interleaved
        // data, so its samples are two floats apart. A mono window's samples are adjacent.
        EXPECT_EQ(w[0].layout, WaveWindowLayoutStereoChannel);
        EXPECT_EQ(w[0].data, sbase + (left ? 0 : 1));
        EXPECT_EQ(w[1].layout, WaveWindowLayoutMono) << "mono blocks stay as they are";
        EXPECT_EQ(w[1].data, mbase + 5);
        EXPECT_EQ(w[2].layout, WaveWindowLayoutStereoChannel);
        // Silence is read from a shared buffer rather than a file, with the same channel offset as
        // a real stereo block.
        EXPECT_EQ(w[2].data, OrvelSilenceBuffer() + (left ? 0 : 1));
        // Frame 50 of a stereo wave starts at float 100.
        EXPECT_EQ(w[3].data, sbase + 100 + (left ? 0 : 1));

        std::vector<float> expected = left ? stairs(0, 10) : stairsRight(0, 10);
        for (float v : stairs(1005, 4)) expected.push_back(v);
        for (int i = 0; i < 3; ++i) expected.push_back(0);
        expected.push_back(left ? stairLeft(50) : stairRight(50));
        expected.push_back(left ? stairLeft(51) : stairRight(51));
        EXPECT_EQ(samplesOf(*half, 1), expected);
    }

    // Copying the whole stereo sequence interleaves every block alike: the mono clip is
    // written to both channels instead of shifting the frames after it.
    std::vector<float> expected = stairs2(0, 10);
    for (float v : stairs(1005, 4)) {
        expected.push_back(v);
        expected.push_back(v);
    }
    for (int i = 0; i < 6; ++i) expected.push_back(0);
    for (float v : stairs2(50, 2)) expected.push_back(v);
    EXPECT_EQ(samplesOf(*mixed, 2), expected);

    // Counts past the length are cut to it.
    std::vector<float> out(40, -7.0f);
    // The sequence has 10 + 4 + 3 + 2 = 19 frames, one float each in an extract. Asking for 500
    // must write 19 and leave the next float at its marker value.
    EXPECT_EQ(mixed->sequenceBySlicingChannel(false)->write(500, out.data()), 19u);
    EXPECT_EQ(out[19], -7.0f);
}

TEST(SequenceTest, SourceSequenceKeepsTheChannelView) {
    ThreeBlocks f;
    auto right = f.seq->sequenceBySlicingChannel(false)->sliceFrom(0, 50);
    // The copy must carry over both the stereo storage and the choice of channel. For wave frame
    // 100 the right channel is 100.5, whereas the mean of both channels would be 100.25.
    auto copy = OrvelWaveSequence::sequenceWithSourceSequence(*right);
    EXPECT_EQ(copy->extractType(), 2);
    EXPECT_EQ(copy->storedDescription().mChannelsPerFrame, 2u);
    EXPECT_EQ(copy->audioDescription()->mChannelsPerFrame, 1u);
    EXPECT_EQ(samplesOf(*copy, 1), stairsRight(100, 50)) << "the right channel, not the mean";
    // Slicing the copy keeps the channel as well: frame 10 of it is wave frame 110.
    EXPECT_EQ(samplesOf(*copy->sliceFrom(10, 5), 1), stairsRight(110, 5));
}

TEST(SequenceTest, SilenceAndSources) {
    TempDir dir;
    auto a = staircaseWave(dir.path(), 10, 1);
    auto b = staircaseWave(dir.path(), 10, 1);
    auto silence = OrvelWaveBlock::blockOfSilenceLength(5, 1, dir.path());
    auto empty = OrvelWaveSequence::sequenceWithDescription(a->audioDescription());
    // A sequence without blocks counts as silent, since nothing in it holds sound.
    EXPECT_TRUE(empty->isEntirelySilence());
    EXPECT_EQ(empty->sampleCount(), 0u);
    // The same block object is used twice, and each use adds its 5 frames.
    auto quiet = OrvelWaveSequence::sequenceWithBlock(silence)->sequenceByAppendingBlock(silence);
    EXPECT_TRUE(quiet->isEntirelySilence());
    EXPECT_EQ(quiet->sampleCount(), 10u);
    auto s = quiet->sequenceByAppendingBlock(a->sliceBlockFrom(0, 3))
                 ->sequenceByAppendingBlock(b->sliceBlockFrom(0, 3))
                 ->sequenceByAppendingBlock(a->sliceBlockFrom(5, 3));
    EXPECT_FALSE(s->isEntirelySilence());
    // Each wave is listed once, in order of first use, though a has two blocks; the silence blocks
    // add no source.
    EXPECT_EQ(s->onDiskSourceList(), (std::vector<std::shared_ptr<OrvelWave3>>{a, b}));
    // A sequence gives no single block for a range, here not even for [0, 3), which lies wholly in
    // its first block.
    EXPECT_EQ(s->sliceBlockFrom(0, 3), nullptr);
}

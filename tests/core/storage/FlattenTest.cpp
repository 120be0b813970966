#include "core/storage/OrvelWaveSequence.h"
#include "tests/core/storage/SequenceFixtures.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

using namespace vtest;

namespace {

std::vector<float> interleave(const std::vector<float>& l, const std::vector<float>& r) {
    std::vector<float> v;
    for (std::size_t i = 0; i < l.size(); ++i) {
        v.push_back(l[i]);
        v.push_back(r[i]);
    }
    return v;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(FlattenTest, FlattensIntoTheAskedChannels) {
    TempDir dir;
    auto stereo = staircaseWave(dir.path(), 100, 2);
    auto mono = staircaseWave(dir.path(), 100, 1, 1000);
    auto s = OrvelWaveSequence::sequenceWithBlocks({stereo->sliceBlockFrom(10, 3), mono->sliceBlockFrom(0, 2)},
                                                   stereo->audioDescription(), 0);
    const std::vector<float> left = {10, 11, 12, 1000, 1001};
    const std::vector<float> right = {10.5f, 11.5f, 12.5f, 1000, 1001};
    struct Case {
        const char* name;
        std::shared_ptr<const OrvelWaveSequence> seq;
        std::uint32_t channels;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"stereo into 2", s, 2, interleave(left, right)},
        {"stereo into 1 is the mean", s, 1, {10.25f, 11.25f, 12.25f, 1000, 1001}},
        {"mono into 2 duplicates", OrvelWaveSequence::sequenceWithWave(mono)->sliceFrom(3, 3), 2,
         interleave(stairs(1003, 3), stairs(1003, 3))},
        {"right extract into 1", s->sequenceBySlicingChannel(false), 1, right},
        {"left extract into 2", s->sequenceBySlicingChannel(true), 2, interleave(left, left)},
        {"silence in the middle", s->sequenceByAppendingBlock(OrvelWaveBlock::blockOfSilenceLength(2, 2, dir.path()))
                                      ->sequenceByAppendingBlock(mono->sliceBlockFrom(7, 1)),
         1, {10.25f, 11.25f, 12.25f, 1000, 1001, 0, 0, 1007}},
        // A block running past its wave's end: what the wave lacks is silence, whether the block is
        // written as it is or converted.
        {"past the wave's end, as it is", OrvelWaveSequence::sequenceWithBlock(stereo->sliceBlockFrom(98, 4)), 2,
         {98, 98.5f, 99, 99.5f, 0, 0, 0, 0}},
        {"past the wave's end, converted", OrvelWaveSequence::sequenceWithBlock(stereo->sliceBlockFrom(98, 4)), 1,
         {98.25f, 99.25f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wave = c.seq->flattenInto(dir.path(), c.channels);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->channels(), c.channels);
        EXPECT_EQ(wave->sampleCount(), c.seq->sampleCount());
        EXPECT_EQ(wave->filename().rfind("Sequence ", 0), 0u);
        EXPECT_EQ(waveSamples(*wave), c.expected);
    }
    // No wave can be made: nothing is answered.
    EXPECT_EQ(s->flattenInto(dir.file("no/such/folder"), 2), nullptr);
    EXPECT_EQ(s->flattenInto(dir.path(), 3), nullptr);
}

TEST(FlattenTest, LongBlocksConvertInStepsAndCopiedBlocksKeepTheirPlace) {
    TempDir dir;
    // Longer than one conversion step, so the converted block is written in several pieces.
    constexpr std::uint32_t kLong = 150000;
    auto mono = staircaseWave(dir.path(), kLong, 1);
    auto stereo = staircaseWave(dir.path(), 300000, 2, 500000);
    ASSERT_TRUE(mono && stereo);
    // The long stereo block is copied in several writes.
    auto s = OrvelWaveSequence::sequenceWithBlocks({stereo->sliceBlockFrom(10, 5), mono->sliceBlockFrom(1, kLong - 1),
                                                    stereo->sliceBlockFrom(900, 290000)},
                                                   stereo->audioDescription(), 0);
    auto wave = s->flattenInto(dir.path(), 2);
    ASSERT_TRUE(wave);
    ASSERT_EQ(wave->sampleCount(), 5 + kLong - 1 + 290000);
    const std::vector<float> got = waveSamples(*wave);
    std::vector<float> expected;
    for (std::uint32_t i = 10; i < 15; ++i)
        expected.insert(expected.end(), {stairLeft(500000 + i), stairRight(500000 + i)});
    for (std::uint32_t i = 1; i < kLong; ++i)
        expected.insert(expected.end(), {stairLeft(i), stairLeft(i)});
    for (std::uint32_t i = 900; i < 900 + 290000; ++i)
        expected.insert(expected.end(), {stairLeft(500000 + i), stairRight(500000 + i)});
    EXPECT_EQ(got, expected);

    // Rendered piece by piece, each piece followed by what comes after it: the same frames.
    std::vector<float> seen;
    bool aheadMatches = true;
    auto pieces = s->flattenInto(dir.path(), 2, 16384, 300, [&](float* data, std::uint32_t n, std::uint32_t at) {
        const std::size_t ahead = std::min<std::size_t>(300, s->sampleCount() - at - n) * 2;
        aheadMatches &= std::equal(data + 2 * n, data + 2 * n + ahead, expected.begin() + 2 * (at + n));
        seen.insert(seen.end(), data, data + 2 * n);
        return true;
    });
    ASSERT_TRUE(pieces);
    EXPECT_TRUE(aheadMatches);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(waveSamples(*pieces), expected);
    // A piece refused: no wave and no file.
    const auto filesBefore = fnd::FileManager::defaultManager().contentsOfDirectory(dir.path());
    EXPECT_EQ(s->flattenInto(dir.path(), 2, 16384, 0, [](float*, std::uint32_t, std::uint32_t at) { return at == 0; }),
              nullptr);
    EXPECT_EQ(fnd::FileManager::defaultManager().contentsOfDirectory(dir.path())->size(), filesBefore->size());
    // The file is a complete wave of its own: opened afresh it reads the same.
    wave->save();
    const std::string name = wave->filename();
    wave.reset();
    auto reopened = OrvelWave3::waveWithContentsOfFile(name, dir.path());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(waveSamples(*reopened), expected);
}

TEST(FlattenDeathTest, AFailedWriteAnswersNullAndLeavesNoFile) {
    TempDir dir;
    auto stereo = staircaseWave(dir.path(), 300000, 2);
    ASSERT_TRUE(stereo);
    stereo->save();
    const std::string folder = dir.path();
    // A file-size limit in a child process stands for a full disk; the wave's own file is
    // already written.
    auto child = [folder, stereo] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto before = fnd::FileManager::defaultManager().contentsOfDirectory(folder);
        auto s = OrvelWaveSequence::sequenceWithBlocks(
            {stereo->sliceBlockFrom(0, 200000), stereo->sliceBlockFrom(5, 9)}, stereo->audioDescription(), 0);
        auto wave = s->flattenInto(folder, 2);
        auto after = fnd::FileManager::defaultManager().contentsOfDirectory(folder);
        if (before) std::sort(before->begin(), before->end());
        if (after) std::sort(after->begin(), after->end());
        std::_Exit(!wave && before && after && *before == *after ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST(FlattenTest, PadsChunksForTheMixer) {
    TempDir dir;
    auto stereo = staircaseWave(dir.path(), 100, 2);
    auto mono = staircaseWave(dir.path(), 100, 1, 1000);
    auto silence = OrvelWaveBlock::blockOfSilenceLength(50, 2, dir.path());

    EXPECT_EQ(OrvelWaveSequence::sequenceWithBlock(silence)->flattenAndPadSequenceTo(10, dir.path()), nullptr);
    EXPECT_EQ(OrvelWaveSequence::sequenceWithDescription(stereo->audioDescription())->flattenAndPadSequenceTo(10, dir.path()),
              nullptr);

    // One block long enough is answered as it is, and no file is made.
    const std::size_t files = waveFileCount(dir.path());
    auto one = OrvelWaveSequence::sequenceWithWave(stereo)->sliceFrom(20, 60);
    EXPECT_EQ(one->flattenAndPadSequenceTo(60, dir.path()), one->blocks()[0]);
    EXPECT_EQ(waveFileCount(dir.path()), files);

    // A stereo track holding pasted mono: every frame comes out as stereo, then silence.
    auto mixed = OrvelWaveSequence::sequenceWithBlocks(
        {stereo->sliceBlockFrom(0, 2), silence->sliceBlockFrom(0, 1), mono->sliceBlockFrom(0, 2)},
        stereo->audioDescription(), 0);
    auto padded = mixed->flattenAndPadSequenceTo(8, dir.path());
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->frameCount(), 8u);
    EXPECT_EQ(padded->channels(), 2u);
    EXPECT_EQ(samplesOf(*padded, 2),
              concat(stairs2(0, 2), {0, 0, 1000, 1000, 1001, 1001, 0, 0, 0, 0, 0, 0}));
    // A length shorter than the sequence copies that much into a wave of the sequence's length.
    auto shorter = mixed->flattenAndPadSequenceTo(3, dir.path());
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->frameCount(), 5u);
    EXPECT_EQ(samplesOf(*shorter, 2), concat(stairs2(0, 2), {0, 0, 0, 0, 0, 0}));

    // Extracts of stereo give one mono channel of exactly the length.
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right" : "left");
        auto half = mixed->sequenceBySlicingChannel(!right);
        auto block = half->flattenAndPadSequenceTo(7, dir.path());
        ASSERT_TRUE(block);
        EXPECT_EQ(block->channels(), 1u);
        EXPECT_EQ(block->frameCount(), 7u);
        const std::vector<float> head = right ? stairsRight(0, 2) : stairs(0, 2);
        EXPECT_EQ(samplesOf(*block, 1), concat(head, {0, 1000, 1001, 0, 0}));
    }
    auto cut = mixed->flattenAndPadSequenceTo(1, dir.path(), true);
    ASSERT_TRUE(cut);
    EXPECT_EQ(samplesOf(*cut, 1), stairsRight(0, 1));

    // A mono sequence pads as itself whatever the flag.
    auto monoSeq = OrvelWaveSequence::sequenceWithWave(mono)->sliceFrom(0, 3);
    auto monoPad = monoSeq->flattenAndPadSequenceTo(5, dir.path(), true);
    ASSERT_TRUE(monoPad);
    EXPECT_EQ(samplesOf(*monoPad, 1), concat(stairs(1000, 3), {0, 0}));
}

TEST(FlattenTest, MergeReusesTheStereoBlocksItWasSplitFrom) {
    TempDir dir;
    auto stereo = staircaseWave(dir.path(), 1000, 2);
    auto seq = OrvelWaveSequence::sequenceWithWave(stereo)
                   ->sliceFrom(100, 300)
                   ->sequenceByAppendingBlock(stereo->sliceBlockFrom(700, 50));
    const std::size_t files = waveFileCount(dir.path());
    auto merged = OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*seq->sequenceBySlicingChannel(true),
                                                                       *seq->sequenceBySlicingChannel(false), dir.path());
    ASSERT_TRUE(merged);
    EXPECT_EQ(waveFileCount(dir.path()), files) << "no new wave";
    EXPECT_EQ(merged->blocks(), seq->blocks());
    EXPECT_EQ(merged->extractType(), 0);
    EXPECT_EQ(merged->audioDescription()->mChannelsPerFrame, 2u);
    EXPECT_EQ(merged->audioDescription()->mBytesPerFrame, 8u);
    EXPECT_EQ(samplesOf(*merged, 2), samplesOf(*seq, 2));

    // Halves cut at different places still meet in step: the stereo ranges are reused.
    auto l = seq->sequenceBySlicingChannel(true);
    auto r = seq->sequenceBySlicingChannel(false);
    auto lSplit = l->sliceFrom(0, 120)->sequenceByAppendingSequence(*l->sliceFrom(120, 230));
    auto rSplit = r->sliceFrom(0, 250)->sequenceByAppendingSequence(*r->sliceFrom(250, 100));
    auto again = OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*lSplit, *rSplit, dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(waveFileCount(dir.path()), files);
    EXPECT_EQ(samplesOf(*again, 2), samplesOf(*seq, 2));
    for (const auto& b : again->blocks())
        EXPECT_EQ(b->waveOrNil(), stereo);
}

TEST(FlattenTest, MergeCopiesWhatIsNotOneStereoWave) {
    TempDir dir;
    auto stereo = staircaseWave(dir.path(), 100, 2);
    auto mono = staircaseWave(dir.path(), 100, 1, 1000);
    auto full = OrvelWaveSequence::sequenceWithWave(stereo);

    struct Case {
        const char* name;
        std::shared_ptr<const OrvelWaveSequence> left, right;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // The right channel of frame f beside the left of f + 1 lie next to each other in
        // memory but are not one stereo frame.
        {"swapped neighbours", full->sliceFrom(10, 3)->sequenceBySlicingChannel(false),
         full->sliceFrom(11, 3)->sequenceBySlicingChannel(true), interleave(stairsRight(10, 3), stairs(11, 3))},
        {"channels swapped", full->sliceFrom(0, 2)->sequenceBySlicingChannel(false),
         full->sliceFrom(0, 2)->sequenceBySlicingChannel(true), interleave(stairsRight(0, 2), stairs(0, 2))},
        {"mono beside a stereo half", OrvelWaveSequence::sequenceWithWave(mono)->sliceFrom(0, 3),
         full->sliceFrom(5, 3)->sequenceBySlicingChannel(false), interleave(stairs(1000, 3), stairsRight(5, 3))},
        // A left side of three blocks and a shorter right: all the left audio stays, the
        // right channel is silent past its end.
        {"longer left",
         OrvelWaveSequence::sequenceWithBlocks({mono->sliceBlockFrom(0, 2), OrvelWaveBlock::blockOfSilenceLength(1, 1, dir.path()),
                                                mono->sliceBlockFrom(50, 3)},
                                               mono->audioDescription(), 0),
         OrvelWaveSequence::sequenceWithWave(mono)->sliceFrom(10, 3),
         interleave({1000, 1001, 0, 1050, 1051, 1052}, {1010, 1011, 1012, 0, 0, 0})},
        {"longer right", OrvelWaveSequence::sequenceWithWave(mono)->sliceFrom(10, 1),
         full->sliceFrom(0, 3)->sequenceBySlicingChannel(false), interleave({1010, 0, 0}, stairsRight(0, 3))},
        {"empty left", OrvelWaveSequence::sequenceWithDescription(mono->audioDescription()),
         OrvelWaveSequence::sequenceWithWave(mono)->sliceFrom(0, 2), interleave({0, 0}, {1000, 1001})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*c.left, *c.right, dir.path());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->sampleCount(), std::max(c.left->sampleCount(), c.right->sampleCount()));
        EXPECT_EQ(samplesOf(*m, 2), c.expected);
        for (const auto& b : m->blocks()) {
            ASSERT_TRUE(b->waveOrNil());
            EXPECT_NE(b->waveOrNil(), stereo) << "must not reuse the stereo wave";
            EXPECT_EQ(b->waveOrNil()->filename().rfind("Merged ", 0), 0u);
        }
    }
    EXPECT_EQ(OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*cases[0].left, *cases[0].right, dir.file("gone")),
              nullptr);
}

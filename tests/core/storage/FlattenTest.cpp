#include "core/storage/OrvelWaveSequence.h"
#include "tests/core/storage/SequenceFixtures.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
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

std::vector<float> zeros(std::size_t n) { return std::vector<float>(n, 0.0f); }

/** The files in `folder`, sorted; empty when it cannot be read. */
std::vector<std::string> filesIn(const std::string& folder) {
    auto names = fnd::FileManager::defaultManager().contentsOfDirectory(folder);
    std::vector<std::string> v = names ? *names : std::vector<std::string>{};
    std::sort(v.begin(), v.end());
    return v;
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
    auto mono = staircaseWave(dir.path(), 200010, 1);
    ASSERT_TRUE(stereo && mono);
    stereo->save();
    mono->save();
    const std::string folder = dir.path();
    // A file-size limit in a child process stands for a full disk; the waves' own files are
    // already written. Each way of making a wave answers null and leaves the folder as it was;
    // the exit code names the first that does not.
    auto child = [folder, stereo, mono] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<std::string> before = filesIn(folder);
        auto s = OrvelWaveSequence::sequenceWithBlocks(
            {stereo->sliceBlockFrom(0, 200000), stereo->sliceBlockFrom(5, 9)}, stereo->audioDescription(), 0);
        // The first chunk of the merge is copied into a small wave of its own before the second fails.
        auto left = OrvelWaveSequence::sequenceWithBlocks({mono->sliceBlockFrom(0, 10), mono->sliceBlockFrom(10, 200000)},
                                                          mono->audioDescription(), 0);
        auto right = OrvelWaveSequence::sequenceWithWave(stereo)->sliceFrom(0, 200010)->sequenceBySlicingChannel(false);
        const std::function<bool()> attempts[] = {
            [&] { return !s->flattenInto(folder, 2); },
            [&] { return !s->flattenAndPadSequenceTo(250000, folder); },
            [&] { return !s->sequenceBySlicingChannel(false)->flattenAndPadSequenceTo(300000, folder); },
            [&] { return !OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*left, *right, folder); },
            [&] { return !stereo->sliceBlockFrom(0, 200000)->flattenInto(folder, 2); },
        };
        for (std::size_t i = 0; i < std::size(attempts); ++i)
            if (!attempts[i]() || filesIn(folder) != before)
                std::_Exit(int(i) + 1);
        std::_Exit(before.empty() ? 9 : 0);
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

TEST(FlattenTest, PadsLongSequencesPieceByPiece) {
    TempDir dir;
    // Longer than one conversion step, so the mono block is converted in several pieces; the
    // stereo blocks go in as they are, the last one running past its wave's end.
    constexpr std::uint32_t kLong = 150000;
    auto mono = staircaseWave(dir.path(), kLong, 1);
    auto stereo = staircaseWave(dir.path(), 100000, 2, 500000);
    ASSERT_TRUE(mono && stereo);
    auto s = OrvelWaveSequence::sequenceWithBlocks({stereo->sliceBlockFrom(10, 70000), mono->sliceBlockFrom(1, kLong - 1),
                                                    OrvelWaveBlock::blockOfSilenceLength(3, 2, dir.path()),
                                                    stereo->sliceBlockFrom(99998, 5)},
                                                   stereo->audioDescription(), 0);
    const std::uint32_t length = s->sampleCount() + 80000;
    std::vector<float> both, right;
    for (std::uint32_t i = 10; i < 70010; ++i) {
        both.insert(both.end(), {stairLeft(500000 + i), stairRight(500000 + i)});
        right.push_back(stairRight(500000 + i));
    }
    for (std::uint32_t i = 1; i < kLong; ++i) {
        both.insert(both.end(), {stairLeft(i), stairLeft(i)});
        right.push_back(stairLeft(i));
    }
    both = concat(concat(both, zeros(6)), {599998, 599998.5f, 599999, 599999.5f});
    right = concat(concat(right, zeros(3)), {599998.5f, 599999.5f});
    both = concat(both, zeros(2 * (length - s->sampleCount() + 3)));
    right = concat(right, zeros(length - s->sampleCount() + 3));

    auto padded = s->flattenAndPadSequenceTo(length, dir.path());
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->frameCount(), length);
    EXPECT_EQ(padded->waveOrNil()->filename().rfind("Sequence ", 0), 0u);
    EXPECT_EQ(samplesOf(*padded, 2), both);

    auto half = s->sequenceBySlicingChannel(false)->flattenAndPadSequenceTo(length, dir.path());
    ASSERT_TRUE(half);
    EXPECT_EQ(half->channels(), 1u);
    EXPECT_EQ(samplesOf(*half, 1), right);

    // Asked for less than the sequence: a wave of the sequence's length, silent after the asked frames.
    auto cut = s->flattenAndPadSequenceTo(100000, dir.path());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->frameCount(), s->sampleCount());
    EXPECT_EQ(samplesOf(*cut, 2), concat(std::vector<float>(both.begin(), both.begin() + 200000),
                                         zeros(2 * (s->sampleCount() - 100000))));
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

TEST(FlattenTest, MergeCopiesLongSidesInPiecesAndGathersTheRest) {
    TempDir dir;
    auto a = staircaseWave(dir.path(), 100000, 1);
    auto b = staircaseWave(dir.path(), 250000, 1, 1000000);
    ASSERT_TRUE(a && b);
    auto silence = [&](std::uint32_t n) { return OrvelWaveBlock::blockOfSilenceLength(n, 1, dir.path()); };
    // A chunk longer than one copying step, silence windows, and a longer side whose remaining
    // windows go into one wave across several steps.
    auto shorter = OrvelWaveSequence::sequenceWithBlocks(
        {a->sliceBlockFrom(0, 70000), silence(50000), a->sliceBlockFrom(5, 40000)}, a->audioDescription(), 0);
    auto longer = OrvelWaveSequence::sequenceWithBlocks(
        {b->sliceBlockFrom(0, 200000), b->sliceBlockFrom(7, 50000), silence(30000), b->sliceBlockFrom(1000, 20000)},
        b->audioDescription(), 0);
    const std::vector<float> s = concat(samplesOf(*shorter, 1), zeros(longer->sampleCount() - shorter->sampleCount()));
    const std::vector<float> l = samplesOf(*longer, 1);
    for (bool longerOnTheRight : {true, false}) {
        SCOPED_TRACE(longerOnTheRight ? "longer right" : "longer left");
        auto m = longerOnTheRight ? OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*shorter, *longer, dir.path())
                                  : OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*longer, *shorter, dir.path());
        ASSERT_TRUE(m);
        EXPECT_EQ(samplesOf(*m, 2), longerOnTheRight ? interleave(s, l) : interleave(l, s));
        EXPECT_EQ(m->blocks().back()->frameCount(), longer->sampleCount() - shorter->sampleCount());
        for (const auto& block : m->blocks())
            EXPECT_EQ(block->waveOrNil()->filename().rfind("Merged ", 0), 0u);
    }
}

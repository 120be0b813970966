/*
 * Checks how a block presents a stretch of audio, either a range of a wave or plain silence, to
 * code that reads it. The window tests request frames from a start and compare the returned
 * pointers with the shared zero buffer or the wave's mapping. The copying tests go through write,
 * extract and flattenInto, which convert channels and cut or pad at the wave's end. Expected
 * samples come from staircase waves: frame i holds i on the left and i plus a half on the right,
 * so a wrong offset or channel shows in the value.
 */
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/SilenceBuffer.h"
#include "platform/foundation/Log.h"
#include "tests/core/storage/SequenceFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vtest;

namespace {

std::vector<std::uint32_t> frameList(const WaveWindowArray& windows) {
    std::vector<std::uint32_t> v;
    for (const WaveWindow& w : windows)
        v.push_back(w.frames);
    return v;
}

} // namespace

TEST(BlockTest, SilenceWindowsShareOneReadOnlyBuffer) {
    struct Case {
        std::uint32_t frames, channels, start, count;
        std::vector<std::uint32_t> windows;
    };
    // A window may span 44100 floats of zeros, which is 44100 mono frames or 22050 stereo ones. So
    // 100000 stereo frames need four full windows (88200 frames) and one of 11800, while the same
    // length in mono needs two and the same rest.
    const Case cases[] = {
        {100000, 2, 0, 100000, {22050, 22050, 22050, 22050, 11800}},
        {100000, 1, 0, 100000, {44100, 44100, 11800}},
        {100000, 2, 99000, 5000, {1000}},          // cut at the block's end
        {44100, 1, 0, 44100, {44100}},             // exactly one window
        {500, 2, 0, 0, {}},                        // the terminator alone
        {500, 2, 500, 10, {}},                     // at the end
        {500, 2, 4000000000u, 10, {}},             // far past the end, no wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.channels << " ch, at " << c.start);
        auto block = OrvelWaveBlock::blockOfSilenceLength(c.frames, c.channels, "/nowhere");
        // The count goes in as the frames wanted and comes back as the frames covered, so it needs
        // a fresh copy for each case.
        std::uint32_t count = c.count;
        WaveWindowArray windows = block->retrieveWindowsAt(c.start, &count);
        ASSERT_TRUE(windows);
        EXPECT_EQ(frameList(windows), c.windows);
        std::uint32_t sum = 0;
        for (const WaveWindow& w : windows) {
            EXPECT_EQ(w.data, OrvelSilenceBuffer());
            EXPECT_EQ(w.source, block.get());
            EXPECT_EQ(w.layout, c.channels == 2 ? WaveWindowLayoutStereo : WaveWindowLayoutMono);
            sum += w.frames;
        }
        EXPECT_EQ(count, sum);
        // Indexing at size() is deliberate: the array keeps a terminating window with null data
        // there, also when it holds no windows at all.
        EXPECT_EQ(windows[windows.size()].data, nullptr);
    }
    const float* zeros = OrvelSilenceBuffer();
    // Steps of 997 sample the buffer instead of reading it whole. The step is odd, so both even
    // and odd indices, that is both stereo channels, are visited.
    for (std::uint32_t i = 0; i < OrvelSilenceBufferFloats; i += 997)
        ASSERT_EQ(zeros[i], 0.0f);
}

TEST(BlockDeathTest, SilenceBufferCannotBeWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cast removes const for the compiler alone, so the write can only be stopped by the
    // protection of the memory itself.
    EXPECT_DEATH(const_cast<float*>(OrvelSilenceBuffer())[10] = 1.0f, "");
}

TEST(BlockTest, WaveBlockWindowsPointIntoTheMapping) {
    TempDir dir;
    auto wave = staircaseWave(dir.path(), 1000, 2);
    ASSERT_TRUE(wave);
    std::uint32_t all = 1000;
    // The wave's own pointer to frame 0 is the reference for the block's windows, which must point
    // into the same mapping and not at a copy.
    const float* base = wave->retrieveWindowAt(0, &all);
    auto block = OrvelWaveBlock::blockWithWave(wave, 100, 200);

    struct Case {
        std::uint32_t start, count, covered;
    };
    // Starts are relative to the block, which covers wave frames 100 to 299. Asking for 500 frames
    // at 50 therefore covers 200 - 50 = 150.
    for (const Case c : {Case{0, 200, 200}, Case{50, 500, 150}, Case{199, 1, 1}, Case{200, 5, 0}}) {
        SCOPED_TRACE(c.start);
        std::uint32_t count = c.count;
        WaveWindowArray windows = block->retrieveWindowsAt(c.start, &count);
        // A wave block answers one window even at its end, where that window has 0 frames; a
        // silence block answers none there.
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(count, c.covered);
        EXPECT_EQ(windows[0].frames, c.covered);
        EXPECT_EQ(windows[0].source, block.get());
        EXPECT_EQ(windows[0].layout, WaveWindowLayoutStereo);
        if (c.covered) {
            // Offsets count floats, two per stereo frame: start 50 is wave frame 150, which lies
            // at base + 300.
            EXPECT_EQ(windows[0].data, base + 2 * (100 + c.start));
        }
    }

    // A block longer than its wave is cut by the wave.
    auto overlong = OrvelWaveBlock::blockWithWave(wave, 900, 500);
    // The block claims wave frames 900 to 1399, but the wave stops at 1000, so both the window
    // total and the count drop to 100.
    std::uint32_t count = 500;
    EXPECT_EQ(overlong->retrieveWindowsAt(0, &count).frames(), 100u);
    EXPECT_EQ(count, 100u);

    std::uint32_t c2 = 7;
    std::int32_t format = -1;
    EXPECT_EQ(block->retrieveWindowAt(10, &c2, &format), base + 2 * 110);
    EXPECT_EQ(format, 1);
    auto silence = OrvelWaveBlock::blockOfSilenceLength(10, 1, dir.path());
    // Both values are set again as markers. Silence has no wave data to point at, so the call
    // answers null and must leave count and format untouched.
    c2 = 7;
    format = -1;
    EXPECT_EQ(silence->retrieveWindowAt(0, &c2, &format), nullptr);
    EXPECT_EQ(c2, 7u);
    EXPECT_EQ(format, -1);
}

TEST(BlockTest, SlicesStayInsideTheBlock) {
    TempDir dir;
    auto wave = staircaseWave(dir.path(), 1000, 1);
    auto block = OrvelWaveBlock::blockWithWave(wave, 100, 200);
    auto silence = OrvelWaveBlock::blockOfSilenceLength(200, 2, dir.path());
    struct Case {
        std::uint32_t start, count, sliceStart, sliceCount;
    };
    // Slice starts are expected in wave frames: 150 in the block is 250 in the wave, and of the
    // 100 frames wanted 50 remain. A start beyond the block is pulled back to its end, 300, with
    // no frames, and a count of UINT32_MAX is cut to 200 without wrapping.
    const Case cases[] = {
        {0, 200, 100, 200}, {10, 20, 110, 20}, {150, 100, 250, 50}, {200, 10, 300, 0}, {5000, 10, 300, 0},
        {0, UINT32_MAX, 100, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << "+" << c.count);
        auto s = block->sliceBlockFrom(c.start, c.count);
        EXPECT_EQ(s->waveOrNil(), wave);
        EXPECT_EQ(s->startIndex(), c.sliceStart);
        EXPECT_EQ(s->frameCount(), c.sliceCount);
        // Silence is cut by the same arithmetic, but it has no start to compare; what must survive
        // is its channel count and its folder.
        auto q = silence->sliceBlockFrom(c.start, c.count);
        EXPECT_TRUE(q->isSilence());
        EXPECT_EQ(q->frameCount(), c.sliceCount);
        EXPECT_EQ(q->channels(), 2u);
        EXPECT_EQ(q->silenceFolder(), dir.path());
    }
    // From frame 190 just 10 of the 200 frames are left, and they begin at wave frame 290.
    auto seq = block->sliceFrom(190, 50);
    ASSERT_EQ(seq->blocks().size(), 1u);
    EXPECT_EQ(seq->sampleCount(), 10u);
    EXPECT_EQ(samplesOf(*seq, 1), stairs(290, 10));
}

TEST(BlockTest, CopiesConvertChannels) {
    TempDir dir;
    auto mono = OrvelWaveBlock::blockWithWave(staircaseWave(dir.path(), 100, 1), 10, 3);
    auto stereo = OrvelWaveBlock::blockWithWave(staircaseWave(dir.path(), 100, 2), 10, 3);
    auto silence = OrvelWaveBlock::blockOfSilenceLength(3, 2, dir.path());
    // The blocks start at frame 10 of their staircases, so these are the left or mono samples of
    // their three frames.
    const float m = 10, n = 11, o = 12;
    enum Op { Own, Channels, Extract };
    struct Case {
        const char* name;
        // These are plain pointers; the shared pointers declared above keep the blocks alive for
        // the whole loop.
        const OrvelWaveBlock* block;
        Op op;
        std::int32_t type;
        std::uint32_t channels;
        std::vector<float> expected;
    };
    // Type 1 takes the left channel, type 2 the right, and type 0 falls back to an ordinary
    // channel copy. Going from stereo to mono averages: (10 + 10.5) / 2 = 10.25. The zeros under
    // Own stand for arguments that are not passed.
    const Case cases[] = {
        {"mono own", mono.get(), Own, 0, 0, {m, n, o}},
        {"stereo own", stereo.get(), Own, 0, 0, stairs2(10, 3)},
        {"mono into 2", mono.get(), Channels, 0, 2, {m, m, n, n, o, o}},
        {"stereo into 1 is the mean", stereo.get(), Channels, 0, 1, {10.25f, 11.25f, 12.25f}},
        {"stereo into 2", stereo.get(), Channels, 0, 2, stairs2(10, 3)},
        {"left of stereo into 1", stereo.get(), Extract, 1, 1, {m, n, o}},
        {"right of stereo into 1", stereo.get(), Extract, 2, 1, stairsRight(10, 3)},
        {"right of stereo into 2", stereo.get(), Extract, 2, 2, {10.5f, 10.5f, 11.5f, 11.5f, 12.5f, 12.5f}},
        {"right of mono is the mono", mono.get(), Extract, 2, 2, {m, m, n, n, o, o}},
        {"type 0 extract is a channel copy", stereo.get(), Extract, 0, 1, {10.25f, 11.25f, 12.25f}},
        {"silence into 1", silence.get(), Channels, 0, 1, {0, 0, 0}},
        {"silence own", silence.get(), Own, 0, 0, {0, 0, 0, 0, 0, 0}},
        {"silence extract", silence.get(), Extract, 1, 2, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is longer than the expected output and filled with -7, a value no case
        // produces, so a write past the last frame is noticed.
        std::vector<float> out(c.expected.size() + 2, -7.0f);
        std::uint32_t written = 0;
        switch (c.op) {
        case Own: written = c.block->write(3, out.data()); break;
        case Channels: written = c.block->write(3, out.data(), c.channels); break;
        case Extract: written = c.block->extract(3, c.type, out.data(), c.channels); break;
        }
        EXPECT_EQ(written, 3u);
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + long(c.expected.size())), c.expected);
        EXPECT_EQ(out[c.expected.size()], -7.0f) << "wrote past the frames";
    }

    fnd::LogCapture log;
    // The larger of the two copies below is 3 frames in 2 channels, 6 floats, which fits.
    float buf[8];
    stereo->write(3, buf, 1);
    stereo->extract(3, 2, buf, 2);
    EXPECT_TRUE(log.contains("WriteInto[1] start"));
    EXPECT_TRUE(log.contains("WriteInto[1] end"));
    EXPECT_TRUE(log.contains("ExtractInto[2->2] start"));
    EXPECT_TRUE(log.contains("ExtractInto[2] end"));

    // The count is cut at the end of the wave, never read past it.
    auto tail = OrvelWaveBlock::blockWithWave(staircaseWave(dir.path(), 10, 1), 8, 5);
    std::vector<float> out(5, -7.0f);
    // Frames 8 and 9 are all the wave has left.
    EXPECT_EQ(tail->write(5, out.data()), 2u);
    EXPECT_EQ(out[0], 8.0f);
    // write leaves the rest of the buffer as it was. A caller that needs silence there must clear
    // it, unlike with flattenInto, which pads with zeros.
    EXPECT_EQ(out[2], -7.0f);
}

TEST(BlockTest, MutableDataGivesSilenceAWaveOfItsOwn) {
    TempDir dir;
    auto block = OrvelWaveBlock::blockOfSilenceLength(300, 2, dir.path());
    ASSERT_TRUE(block->isSilence());
    // Asking for writable memory changes the block itself: it stops being silence and gets a wave
    // of its own length in its silence folder. The shared zero buffer could not be handed out,
    // since it is read-only.
    float* p = block->mutableData();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(block->isSilence());
    ASSERT_TRUE(block->waveOrNil());
    // rfind with position 0 can match at the very beginning only, so this tests a prefix.
    EXPECT_EQ(block->waveOrNil()->filename().rfind("Untitled ", 0), 0u) << block->waveOrNil()->filename();
    EXPECT_EQ(block->waveOrNil()->sampleCount(), 300u);
    EXPECT_EQ(std::filesystem::path(block->waveOrNil()->fullPath()).parent_path(), dir.path());
    EXPECT_EQ(block->mutableData(), p) << "made once";
    p[0] = 5.0f;
    std::uint32_t count = 1;
    // Windows fetched after the write see the new sample, so reading and writing use the same
    // storage.
    EXPECT_EQ(block->retrieveWindowsAt(0, &count)[0].data[0], 5.0f);
}

TEST(BlockTest, FlattenCopiesTheRange) {
    TempDir dir;
    auto wave = staircaseWave(dir.path(), 100, 2);
    auto flat = OrvelWaveBlock::blockWithWave(wave, 40, 5)->flattenInto(dir.path(), 2);
    ASSERT_TRUE(flat);
    EXPECT_EQ(waveSamples(*flat), stairs2(40, 5));
    // The copy goes into the folder that already holds the source, so it needs a name of its own.
    EXPECT_NE(flat->filename(), wave->filename());
    auto silent = OrvelWaveBlock::blockOfSilenceLength(4, 1, dir.path())->flattenInto(dir.path(), 1);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->filename().rfind("Silence ", 0), 0u);
    EXPECT_EQ(waveSamples(*silent), std::vector<float>(4, 0.0f));
    // A long mono block into two channels is converted step by step; past its wave's end it is silent.
    auto mono = staircaseWave(dir.path(), 100000, 1);
    // The range ends at 100003, three frames past the wave.
    auto wide = OrvelWaveBlock::blockWithWave(mono, 20000, 80003)->flattenInto(dir.path(), 2);
    ASSERT_TRUE(wide);
    std::vector<float> expected;
    for (std::uint32_t i = 20000; i < 100000; ++i)
        expected.insert(expected.end(), {float(i), float(i)});
    // Three missing frames in two channels make six zeros.
    expected.resize(expected.size() + 6, 0.0f);
    EXPECT_EQ(waveSamples(*wide), expected);
    // No frames is not a failure: the result is a wave of length 0, and null is kept for waves
    // that cannot be made.
    auto empty = OrvelWaveBlock::blockWithWave(wave, 10, 0)->flattenInto(dir.path(), 2);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->sampleCount(), 0u);
    // A wave that cannot be made gives nothing, not a block over missing storage.
    EXPECT_EQ(OrvelWaveBlock::blockWithWave(wave)->flattenInto(dir.file("missing/folder"), 2), nullptr);
}

TEST(BlockTest, CopyingThroughABlockLeavesTheWaveUnmappable) {
    TempDir dir;
    std::string name;
    {
        auto made = staircaseWave(dir.path(), 100, 2);
        // The wave is saved and released before the file is opened below, so the test works on a
        // wave read back from disk.
        made->save();
        name = made->filename();
    }
    auto wave = OrvelWave3::waveWithContentsOfFile(name, dir.path());
    ASSERT_TRUE(wave);
    std::vector<float> out(20);
    EXPECT_EQ(OrvelWaveBlock::blockWithWave(wave, 10, 10)->write(10, out.data()), 10u);
    EXPECT_EQ(out, stairs2(10, 10));
    wave->mapOut();
    EXPECT_FALSE(wave->isMapped()); // a copy holds the mapping only while it copies
    // The wave is unmapped at this point, so write has to map it again by itself.
    EXPECT_EQ(OrvelWaveBlock::blockWithWave(wave, 10, 10)->write(10, out.data()), 10u);
    EXPECT_EQ(out, stairs2(10, 10));
}

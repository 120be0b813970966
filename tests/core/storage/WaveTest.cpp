/*
 * Exercises the life of a wave file: finding its samples, creating, naming, saving, opening,
 * reading through windows, and mapping out and in again. Tests fill waves with a staircase whose
 * values encode frame and channel, then compare what comes back, in places against libsndfile or
 * sox as independent judges. Two rules recur: an unsaved wave deletes its file when its last
 * holder goes, and a mapping lives as long as something pins it. Cases that change process limits
 * or privileges run in child processes.
 */
#include "core/storage/OrvelMMap.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "core/storage/WavChunks.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/core/storage/WaveFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wavefix;

namespace {

const StreamDescription kMono = StreamDescription::workingFormat(1);
const StreamDescription kStereo = StreamDescription::workingFormat(2);

// Reads the whole wave into a buffer prefilled with -1, so samples that write skips stand out. The
// one extra float gives a wave of 0 frames a real buffer to point at, and it is dropped before
// returning.
std::vector<float> readAll(const std::shared_ptr<OrvelWave3>& wave) {
    std::vector<float> out(std::size_t(wave->sampleCount()) * wave->channels() + 1, -1.0f);
    EXPECT_EQ(wave->write(wave->sampleCount(), out.data()), wave->sampleCount());
    out.pop_back();
    return out;
}

// Reads the file through libsndfile, so that the result does not depend on the code under test. A
// file that cannot be opened gives an empty vector; otherwise info is filled in for the caller to
// check.
std::vector<float> readWithSndfile(const std::string& path, SF_INFO* info) {
    *info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) return {};
    std::vector<float> v(std::size_t(info->frames) * info->channels);
    sf_readf_float(f, v.data(), info->frames);
    sf_close(f);
    return v;
}

/** "<hint> 0x<hex> YYYY-MM-DD HH:MM:SS +0000.wav" */
bool looksLikeWaveName(const std::string& name, const std::string& hint) {
    // The head has to match before anything is cut off: that proves the name is at least this
    // long, which keeps the later substr in range.
    const std::string head = hint + " 0x";
    if (name.compare(0, head.size(), head) != 0) return false;
    // Hex digits are counted, not compared, since the token differs for each wave; at least one is
    // required.
    std::size_t i = head.size(), hex = 0;
    while (i < name.size() && std::isxdigit(static_cast<unsigned char>(name[i]))) ++i, ++hex;
    const std::string date = name.substr(i);
    // In this pattern a 'd' stands for any digit and every other character for itself. The lengths
    // are compared first, so the loop can index both strings together.
    const std::string shape = " dddd-dd-dd dd:dd:dd +0000.wav";
    if (hex == 0 || date.size() != shape.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k)
        if (shape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(date[k])) : date[k] != shape[k]) return false;
    return true;
}

// Builds and writes the image, then returns the bare name, as waveWithContentsOfFile takes name
// and folder separately.
std::string writeFixture(const vtest::TempDir& dir, const std::string& name, const WavSpec& spec) {
    writeFile(dir.file(name), wavImage(spec));
    return name;
}

} // namespace

// Chunk walk --------------------------------------------------------------------------------------

TEST(WaveChunkWalk, FindsTheSamplesAndNeverLeavesTheImage) {
    // 10 frames * 2 channels * 4 bytes. Each case that is found must report these 80 bytes,
    // whatever its size field claims.
    auto samples = floatBytes(staircase(10, 2));  // 80 bytes
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        std::optional<std::size_t> offset;  // empty: no result
        std::size_t bytes;
    };
    WavSpec plain;
    plain.samples = samples;
    // LIST takes 8 header bytes + 3 + 1 pad = 12, and fact takes 8 + 4 = 12, so the samples move
    // from byte 44 to 68. Without the pad byte the walk would read the next header one byte early.
    WavSpec odd = plain;  // an odd chunk is padded to an even size
    odd.extra = {{"LIST", {1, 2, 3}}, {"fact", {0, 0, 0, 0}}};
    // A format chunk of 19 bytes has 3 beyond the usual 16 plus a pad byte, which moves the
    // samples from 44 to 48.
    WavSpec oddFmt = plain;
    oddFmt.fmtSize = 19;
    WavSpec longer = plain;
    longer.dataSize = 1000;  // past the end: only the bytes present count
    WavSpec zero = plain;
    zero.dataSize = 0;  // a crashed writer's header: everything to the end
    WavSpec huge = plain;  // a size that would wrap a 32-bit position
    huge.extra = {{"junk", {}}};
    // The junk chunk starts at 12 + 8 + 16 = 36, with its size at byte 40. The size written is
    // 0xFFFFFFF8, stored low byte first. In 32 bits, 36 + 8 + 0xFFFFFFF8 wraps to 36 again, so a
    // walk with such a position would visit the same chunk forever.
    auto hugeImage = wavImage(huge);
    hugeImage[36 + 4] = 0xF8, hugeImage[36 + 5] = 0xFF, hugeImage[36 + 6] = 0xFF, hugeImage[36 + 7] = 0xFF;
    WavSpec noData = plain;
    noData.withData = false;
    // Only the form type at bytes 8 to 11 changes, so the chunks behind it are still well formed
    // and the refusal must come from the type.
    auto notWave = wavImage(plain);
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    // The "data" id fills bytes 36 to 39, so the cut leaves the id without its size field.
    auto headerCut = wavImage(plain);
    headerCut.resize(40);  // stops inside the "data" header

    const std::vector<Case> cases = {
        {"plain", wavImage(plain), 44, 80},
        {"odd chunks padded", wavImage(odd), 44 + 12 + 12, 80},
        {"odd fmt size", wavImage(oddFmt), 44 + 4, 80},
        {"data size past the end", wavImage(longer), 44, 80},
        {"data size 0", wavImage(zero), 44, 80},
        {"chunk size near 4 GiB", hugeImage, std::nullopt, 0},
        {"no data chunk", wavImage(noData), std::nullopt, 0},
        {"not WAVE", notWave, std::nullopt, 0},
        {"header cut", headerCut, std::nullopt, 0},
        {"empty", {}, std::nullopt, 0},
        {"RIFF only", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so that a read past the image trips the address sanitizer.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.image.size() + 1]);
        if (!c.image.empty()) std::memcpy(exact.get(), c.image.data(), c.image.size());
        // An empty image is passed as a null pointer with size 0, which must be answered with no
        // result and not read.
        auto found = OrvelFindDataChunk(c.image.empty() ? nullptr : exact.get(), c.image.size());
        // Has to stop the test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(found.has_value(), c.offset.has_value());
        if (!found) continue;
        EXPECT_EQ(found->offset, *c.offset);
        EXPECT_EQ(found->bytes, c.bytes);
        EXPECT_LE(found->offset + found->bytes, c.image.size());
        EXPECT_TRUE(found->hasFormat);
        EXPECT_EQ(found->formatTag, 3);
        EXPECT_EQ(found->channels, 2);
    }
}

TEST(StreamDescriptionTest, DefaultAndWorkingFormats) {
    StreamDescription d;
    EXPECT_EQ(d.mSampleRate, 0);
    EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(d.mFormatFlags, 44u);
    EXPECT_EQ(d.mBytesPerPacket, 2u);
    EXPECT_EQ(d.mFramesPerPacket, 1u);
    EXPECT_EQ(d.mBytesPerFrame, 2u);
    EXPECT_EQ(d.mChannelsPerFrame, 0u);
    EXPECT_EQ(d.mBitsPerChannel, 16u);
    EXPECT_FALSE(d.isWorkingFormat());
    EXPECT_EQ(kStereo.mFormatFlags, 9u);
    // Two channels of 4-byte floats make 8 bytes per frame.
    EXPECT_EQ(kStereo.mBytesPerFrame, 8u);
    EXPECT_TRUE(kMono.isWorkingFormat());
    // Differs from the working stereo format in this one flag, so the byte order alone must be
    // enough to disqualify it.
    StreamDescription bigEndian = kStereo;
    bigEndian.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    StreamDescription threeCh = StreamDescription::workingFormat(3);
    EXPECT_FALSE(bigEndian.isWorkingFormat());
    EXPECT_FALSE(threeCh.isWorkingFormat());
}

// Creating ------------------------------------------------------------------------------------------

TEST(WaveCreate, NewWavesAreSilentUnsavedAndGoWithTheirLastHolder) {
    vtest::TempDir dir;
    // 22,050 and 44,100 frames are the fill block of stereo and mono; one more crosses it.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {0, 1}, {0, 2}, {1, 1}, {22050, 2}, {22051, 2}, {44101, 1}};
    for (auto [frames, ch] : cases) {
        SCOPED_TRACE(testing::Message() << frames << " frames, " << ch << " channels");
        fnd::LogCapture log;
        const StreamDescription desc = StreamDescription::workingFormat(ch);
        auto wave = OrvelWave3::mutableWaveOfLength(frames, &desc, "Take", dir.path());
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->sampleCount(), frames);
        EXPECT_TRUE(*wave->audioDescription() == desc);
        EXPECT_FALSE(wave->saved());
        EXPECT_TRUE(wave->isWritable());
        EXPECT_TRUE(log.contains("Found at 2c")) << "samples start at byte 44, aligned for floats";
        auto samples = readAll(wave);
        // readAll prefills with -1, so samples that were never copied would not be counted as
        // silence here.
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.0f), std::ptrdiff_t(samples.size()));

        // The count goes in as the frames wanted and comes back as the frames covered. Asking for
        // 10 too many shows that it is cut to the length.
        std::uint32_t count = frames + 10;
        auto windows = wave->retrieveWindowsAt(0, &count);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(count, frames);
        EXPECT_EQ(windows[0].frames, frames);
        EXPECT_NE(windows[0].data, nullptr) << "a window of 0 frames is not the terminator";
        EXPECT_EQ(windows[0].layout, ch == 2 ? WaveWindowLayoutStereo : WaveWindowLayoutMono);
        EXPECT_EQ(windows[0].source, wave.get());
        // The array carries one element past its size as a terminator, marked by null data. That
        // is why even an empty window needs a non-null pointer.
        EXPECT_EQ(windows.get()[1].data, nullptr);

        const std::string path = wave->fullPath();
        // The header is 44 bytes and each sample 4, so 22050 stereo frames give 44 + 176400 =
        // 176444 bytes.
        EXPECT_EQ(fnd::FileManager::defaultManager().fileSize(path).value_or(0), 44u + 4ull * ch * frames);
        // The window array holds its own pin on the mapping, so it is dropped before the wave to
        // leave nothing behind from this round.
        windows = WaveWindowArray();
        wave.reset();
        EXPECT_FALSE(fnd::FileManager::defaultManager().fileExists(path));
        EXPECT_TRUE(log.contains("Cleaning up " + path));
    }
}

TEST(WaveCreate, SavedWavesKeepTheirFileAndReadBackThroughLibsndfile) {
    vtest::TempDir dir;
    auto wave = OrvelWave3::mutableWaveOfLength(3000, &kStereo, "Staircase", dir.path());
    ASSERT_TRUE(wave);
    auto stairs = staircase(3000, 2);
    std::memcpy(wave->mutableData(), stairs.data(), stairs.size() * sizeof(float));
    // Without this call the reset below would delete the file, as it does for the unsaved waves
    // above.
    wave->save();
    const std::string path = wave->fullPath();
    wave.reset();
    SF_INFO info;
    // Exact comparison is fair: the values are small multiples of 0.25, which a 32-bit float holds
    // without rounding.
    EXPECT_EQ(readWithSndfile(path, &info), stairs);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);

    // Opened again it is saved from the start: releasing it keeps the file.
    auto opened = OrvelWave3::waveWithContentsOfFile(fnd::lastPathComponent(path), dir.path());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->saved());
    EXPECT_FALSE(opened->isWritable()) << "an opened wave is mapped read-only";
    EXPECT_EQ(readAll(opened), stairs);
    opened.reset();
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExists(path));
}

TEST(WaveCreate, FileNamesCarryASafeHintAUniqueTokenAndTheDate) {
    vtest::TempDir dir;
    // 300 bytes in all. The limit of 100 is counted in bytes, so the expected result is the first
    // 50 characters, none of them split.
    const std::string longAccents = [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "\xC3\xA9";  // "é", two bytes each
        return s;
    }();
    struct Case {
        std::string hint, expected;
    };
    // Slashes and control characters are dropped, leading dots are stripped while inner ones stay,
    // and a hint with nothing left becomes "(null)". The string with the NUL is given its length,
    // 14, because construction from a plain literal would stop at the NUL.
    const std::vector<Case> cases = {
        {"Take", "Take"},
        {"", "(null)"},
        {"Mix.wav", "Mix"},
        {"a/b/../c", "ab..c"},
        {"..hidden", "hidden"},
        {std::string("tab\there\nnul\0x", 14), "tabherenulx"},
        {"///", "(null)"},
        {longAccents, longAccents.substr(0, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(OrvelWave3::sanitisedNameHint(c.hint), c.expected);
    }
    EXPECT_LE(OrvelWave3::sanitisedNameHint(std::string(300, 'x')).size(), 100u);

    // A wave's own file name as the hint (flattening a block does this) cannot grow the name.
    auto first = OrvelWave3::mutableWaveOfLength(1, &kMono, "Sequence", dir.path());
    ASSERT_TRUE(first);
    std::shared_ptr<OrvelWave3> wave = first;
    // Each round uses the previous file name as its hint. If the hint were not bounded, every
    // generation would add another token and date.
    for (int generation = 0; generation < 8; ++generation) {
        wave = OrvelWave3::mutableWaveOfLength(1, &kMono, wave->filename(), dir.path());
        ASSERT_TRUE(wave);
    }
    // A hint of at most 100 bytes, " 0x", a token of up to 16 digits and the 30 characters of date
    // and extension make 149, below this bound.
    EXPECT_LT(wave->filename().size(), 160u);
    EXPECT_TRUE(looksLikeWaveName(first->filename(), "Sequence")) << first->filename();
    // The same hint within one second still gives distinct files.
    auto again = OrvelWave3::mutableWaveOfLength(1, &kMono, "Sequence", dir.path());
    ASSERT_TRUE(again);
    EXPECT_NE(again->fullPath(), first->fullPath());
}

TEST(WaveCreate, FailedCreationAnswersNullAndLeavesNoFile) {
    vtest::TempDir dir;
    fnd::LogCapture log;
    // The fields agree with each other, 2 channels * 2 bytes = 4 per frame, so the description is
    // refused for not being the working format and not for contradicting itself.
    StreamDescription sixteen = kStereo;
    sixteen.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    sixteen.mBitsPerChannel = 16;
    sixteen.mBytesPerFrame = sixteen.mBytesPerPacket = 4;
    EXPECT_FALSE(OrvelWave3::mutableWaveOfLength(10, &sixteen, "x", dir.path()));
    EXPECT_FALSE(OrvelWave3::mutableWaveOfLength(10, nullptr, "x", dir.path()));
    EXPECT_FALSE(OrvelWave3::mutableWaveOfLength(10, &kStereo, "x", dir.file("missing-folder")));
    // 0xF0000000 frames * 8 bytes is about 30 GiB. Worked out in 32 bits it would wrap to
    // 0x80000000, or 2 GiB, and look as if it fitted.
    EXPECT_FALSE(OrvelWave3::mutableWaveOfLength(0xF0000000u, &kStereo, "x", dir.path())) << "past 4 GiB";
    EXPECT_FALSE(log.lines().empty());
    // One check after all the failures: none of them may leave a file in the folder, not even a
    // partial one.
    EXPECT_EQ(fnd::FileManager::defaultManager().contentsOfDirectory(dir.path())->size(), 0u);
}

TEST(WaveCreateDeathTest, AFullDiskGivesNullNotAShortWave) {
    vtest::TempDir dir;
    const std::string folder = dir.path();
    // A file-size limit in a child process stands for a full disk.
    auto child = [folder] {
        // By default this signal kills the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the creation code has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // 1 MiB, while the wave needs 44 + 1000000 * 8 bytes, so creation is bound to run out of
        // room.
        rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto wave = OrvelWave3::mutableWaveOfLength(1000000, &kStereo, "Full", folder);
        auto left = fnd::FileManager::defaultManager().contentsOfDirectory(folder);
        // Both conditions are folded into the exit status, the only result the parent looks at: no
        // wave was returned, and the folder could be listed and is empty.
        std::_Exit(!wave && left && left->empty() ? 0 : 1);
    };
    // The limit and the ignored signal stay in the child process, so later tests are not affected
    // by them.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// Windows and copies ---------------------------------------------------------------------------------

TEST(WaveWindows, CountsAreCutAtTheEnd) {
    vtest::TempDir dir;
    auto wave = OrvelWave3::mutableWaveOfLength(100, &kStereo, "w", dir.path());
    ASSERT_TRUE(wave);
    auto stairs = staircase(100, 2);
    std::memcpy(wave->mutableData(), stairs.data(), stairs.size() * 4);
    struct Case {
        std::uint32_t start, count, covered;
    };
    // Starting at 90 with 50 wanted leaves 10 frames. Starting at the length, 100, or far beyond
    // it covers 0 frames and is not an error.
    for (Case c : std::vector<Case>{{0, 100, 100}, {10, 20, 20}, {90, 50, 10}, {100, 5, 0}, {5000, 5, 0}}) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
        // A fresh copy for each call, because the call overwrites it with the frames covered.
        std::uint32_t count = c.count;
        auto windows = wave->retrieveWindowsAt(c.start, &count);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(count, c.covered);
        EXPECT_EQ(windows[0].frames, c.covered);
        ASSERT_NE(windows[0].data, nullptr);
        if (c.covered) {
            // Element 1 is channel 1 of the first frame in the window, so a start of 90 must show
            // 90.25.
            EXPECT_EQ(windows[0].data[1], float(c.start) + 0.25f);
        }

        std::uint32_t single = c.count;
        // Starts at a value the call must replace, so a format that was never written would show.
        std::int32_t format = -1;
        float* p = wave->retrieveWindowAt(c.start, &single, &format);
        EXPECT_EQ(single, c.covered);
        EXPECT_EQ(format, 1);
        if (c.covered) {
            EXPECT_EQ(p[0], float(c.start));
        }
    }
    // Room for the full 150 frames asked for. The 100 that exist fill 200 floats, ending with
    // 99.25 at index 199, and the -1 at index 200 proves that nothing was written beyond them.
    std::vector<float> into(300, -1.0f);
    EXPECT_EQ(wave->write(150, into.data()), 100u) << "the count is cut to the length";
    EXPECT_EQ(into[199], 99.25f);
    EXPECT_EQ(into[200], -1.0f);

    auto block = wave->sliceBlockFrom(10, 20);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->startIndex(), 10u);
    EXPECT_EQ(block->frameCount(), 20u);
}

// Mapping ----------------------------------------------------------------------------------------------

TEST(WaveMapping, MapOutKeepsTakenWindowsValidAndMapsBackReadWrite) {
    vtest::TempDir dir;
    // Only prepares the file. It takes a raw pointer through mutableData, which would pin the
    // mapping, so the wave is saved, released and opened afresh for the checks.
    auto made = OrvelWave3::mutableWaveOfLength(5000, &kMono, "m", dir.path());
    ASSERT_TRUE(made);
    auto stairs = staircase(5000, 1);
    std::memcpy(made->mutableData(), stairs.data(), stairs.size() * 4);
    made->save();
    const std::string name = made->filename();
    made.reset();

    // An opened wave that has handed out only window arrays really unmaps.
    auto wave = OrvelWave3::waveWithContentsOfFile(name, dir.path());
    ASSERT_TRUE(wave);
    std::uint32_t count = 5000;
    auto before = wave->retrieveWindowsAt(0, &count);
    // The counter covers the whole process, so only differences from this value mean anything.
    const std::int64_t maps = OrvelMMap::mapCount();
    wave->mapOut();
    EXPECT_FALSE(wave->isMapped());
    EXPECT_EQ(OrvelMMap::mapCount(), maps) << "the array still pins the mapping";
    EXPECT_EQ(before[0].data[4999], 4999.0f);

    // Set again because the earlier call used it as its output as well.
    count = 5000;
    auto after = wave->retrieveWindowsAt(0, &count);
    EXPECT_TRUE(wave->isMapped());
    EXPECT_TRUE(wave->isWritable()) << "a wave mapped in again is read-write";
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(std::vector<float>(after[0].data, after[0].data + 5000), stairs);
    // Readying frames for change in place leaves them as they are; a range past the end is refused.
    EXPECT_TRUE(wave->prefaultForWriting(100, 10000));
    // Frame 5000 is just past the last one, 4999, so nothing is left to ready. The call above
    // started inside the wave and was accepted although its count ran far past the end.
    EXPECT_FALSE(wave->prefaultForWriting(5000, 1));
    EXPECT_EQ(std::vector<float>(after[0].data, after[0].data + 5000), stairs);

    // The old array outlives even the wave.
    wave.reset();
    after = WaveWindowArray();
    EXPECT_EQ(before[0].data[1234], 1234.0f);
    before = WaveWindowArray();
    // The value taken earlier included the first mapping. Mapping in again added a second, which
    // went with the wave and the after array; dropping before now releases the first, which leaves
    // one fewer.
    EXPECT_EQ(OrvelMMap::mapCount(), maps - 1);
}

TEST(WaveMapping, RawPointersStayValidForTheWaveOrForTheirPin) {
    vtest::TempDir dir;
    for (bool pinned : {false, true}) {
        SCOPED_TRACE(pinned ? "pinned by the caller" : "pinned by the wave");
        auto made = OrvelWave3::mutableWaveOfLength(64, &kMono, "raw", dir.path());
        ASSERT_TRUE(made);
        std::uint32_t count = 64;
        {
            // The sample is set through a window array, not mutableData, because a raw pointer
            // taken here would pin the mapping to the wave and spoil the case pinned by the
            // caller. The inner scope drops the array before the mappings are counted.
            auto windows = made->retrieveWindowsAt(0, &count);
            const_cast<float*>(windows[0].data)[63] = 63.0f;
        }
        const std::int64_t maps = OrvelMMap::mapCount();
        std::shared_ptr<const void> pin;
        count = 64;
        // Given a pin to fill, the call leaves the lifetime to the caller. Without one, the wave
        // itself has to keep the mapping for as long as it lives.
        const float* p = pinned ? made->retrieveWindowAt(0, &count, nullptr, &pin) : made->retrieveWindowAt(0, &count);
        made->mapOut();
        EXPECT_FALSE(made->isMapped());
        EXPECT_EQ(p[63], 63.0f);
        // After mapOut the count is unchanged in both cases, since either the pin or the wave
        // still holds the mapping.
        EXPECT_EQ(OrvelMMap::mapCount(), maps);
        // Does nothing in the case pinned by the wave, where the pin was never filled.
        pin.reset();
        EXPECT_EQ(OrvelMMap::mapCount(), pinned ? maps - 1 : maps) << "only a caller's pin lets the mapping go";
        // Either way the wave maps back with the same samples.
        std::vector<float> back(64);
        EXPECT_EQ(made->write(64, back.data()), 64u);
        EXPECT_EQ(back[63], 63.0f);
    }
}

TEST(WaveMapping, AWaveWhoseFileIsGoneOrReplacedStaysMapped) {
    vtest::TempDir dir;
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "deleted");
        auto wave = OrvelWave3::mutableWaveOfLength(10, &kMono, "gone", dir.path());
        ASSERT_TRUE(wave);
        wave->mutableData()[9] = 9.0f;
        ::unlink(wave->fullPath().c_str());
        // The replacement puts a different file at the same path, so checking that the path exists
        // is not enough to tell that the wave's own file is gone.
        if (replace) writeFile(wave->fullPath(), {1, 2, 3});
        fnd::LogCapture log;
        // The mapping is now the only way to the samples. Letting it go would lose them, so the
        // wave has to refuse even though the empty set keeps no names.
        OrvelWaveDatabase::sharedInstance().unmapWavesExcept(std::set<std::string>{});
        EXPECT_TRUE(wave->isMapped());
        std::uint32_t count = 10;
        auto windows = wave->retrieveWindowsAt(0, &count);
        EXPECT_EQ(windows[0].data[9], 9.0f);
        EXPECT_TRUE(log.contains("its file is gone"));
    }
}

TEST(WaveMappingDeathTest, ReadOnlyFilesMapReadOnlyInsteadOfFailing) {
    vtest::TempDir dir;
    WavSpec spec;
    spec.channels = 1;
    spec.samples = floatBytes(staircase(50, 1));
    writeFixture(dir, "ro.wav", spec);
    ::chmod(dir.file("ro.wav").c_str(), 0444);
    const std::string folder = dir.path();
    // Root may write any file: the check runs in a child that gives up its privileges.
    auto child = [folder] {
        if (::geteuid() == 0) {
            // Opens each folder on the way up to the root for reading and traversal, since the
            // unprivileged user could not reach the file otherwise.
            for (std::string p = folder; p.size() > 1; p = fnd::deletingLastPathComponent(p))
                ::chmod(p.c_str(), 0755);
            // The group goes first: once the user id is given up, the process may no longer change
            // its group. Exit codes 2 and 3 tell a failed setup and a failed open from a failed
            // check, which gives 1.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        }
        auto wave = OrvelWave3::waveWithContentsOfFile("ro.wav", folder);
        if (!wave) std::_Exit(3);
        // Mapping in again normally makes a wave read-write. Here the file forbids it, so the wave
        // has to fall back to a read-only mapping, keep its samples readable and refuse both ways
        // of preparing a change.
        wave->mapOut();
        wave->mapIn();
        std::vector<float> back(50);
        const bool ok = wave->isMapped() && !wave->isWritable() && wave->write(50, back.data()) == 50 &&
                        back == staircase(50, 1) && wave->mutableData() == nullptr &&
                        !wave->prefaultForWriting(0, 50);
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// Opening other files ---------------------------------------------------------------------------------

TEST(WaveOpen, BadFilesGiveNullAndALoggedReason) {
    vtest::TempDir dir;
    WavSpec good;
    good.samples = floatBytes(staircase(64, 2));
    auto truncated = wavImage(good);
    // 20 bytes hold the RIFF header and the header of the format chunk, but nothing of the chunk's
    // content.
    const auto headerOnly = std::vector<std::uint8_t>(truncated.begin(), truncated.begin() + 20);
    // The size field still declares 512 bytes while 100 remain, and 100 / 8 = 12.5 frames.
    truncated.resize(44 + 100);  // 12.5 frames present of 64 declared
    WavSpec noData = good;
    noData.withData = false;
    WavSpec pcm16 = good;
    pcm16.formatTag = 1, pcm16.bits = 16;
    WavSpec rate48 = good;
    rate48.rate = 48000;
    WavSpec threeCh = good;
    threeCh.channels = 3;
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> bytes;  // empty: a folder
    };
    const std::vector<Case> bad = {
        {"zero length", std::vector<std::uint8_t>{}},
        {"foreign", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"header only", headerOnly},
        {"no data chunk", wavImage(noData)},
        {"16-bit PCM", wavImage(pcm16)},
        {"48 kHz", wavImage(rate48)},
        {"3 channels", wavImage(threeCh)},
        {"folder", std::nullopt},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".wav";
        // The case without bytes makes a folder that carries the file's name, so opening has to
        // cope with a path that exists but is no regular file.
        if (c.bytes) writeFile(dir.file(name), *c.bytes);
        else ::mkdir(dir.file(name).c_str(), 0755);
        fnd::LogCapture log;
        EXPECT_FALSE(OrvelWave3::waveWithContentsOfFile(name, dir.path()));
        EXPECT_FALSE(log.lines().empty());
        // A failed open must not leave an entry that a later open of the same path would find.
        EXPECT_FALSE(OrvelWaveDatabase::sharedInstance().lookupWaveForPath(dir.file(name)));
        EXPECT_TRUE(fnd::FileManager::defaultManager().fileExists(dir.file(name))) << "never deleted";
    }
    for (const char* name : {"missing.wav", "../truncated.wav", "sub/x.wav", "", ".."})
        EXPECT_FALSE(OrvelWave3::waveWithContentsOfFile(name, dir.path())) << name;

    // A file that lies about its length opens with the frames that are there, and no more.
    writeFile(dir.file("truncated.wav"), truncated);
    auto wave = OrvelWave3::waveWithContentsOfFile("truncated.wav", dir.path());
    ASSERT_TRUE(wave);
    // Only whole frames count: 12 * 8 = 96 bytes are used and the last 4, half a frame, are
    // ignored.
    EXPECT_EQ(wave->sampleCount(), 12u);
    EXPECT_EQ(readAll(wave), staircase(12, 2));
    std::uint32_t count = 64;
    wave->retrieveWindowsAt(0, &count);
    EXPECT_EQ(count, 12u);
}

TEST(WaveOpen, AFloatFileWrittenBySoxOpens) {
    if (::access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "/usr/bin/sox is not installed";
    vtest::TempDir dir;
    const std::string path = dir.file("sox.wav");
    // The path is in single quotes because the command goes through the shell. The input is
    // generated by sox itself: 0.1 seconds of two sines, one for each channel.
    const std::string cmd = "/usr/bin/sox -n -e floating-point -b 32 -r 44100 -c 2 '" + path +
                            "' synth 0.1 sine 440 sine 660 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    SF_INFO info;
    const auto expected = readWithSndfile(path, &info);
    // 0.1 s * 44100 frames per second. Stops here if sox made something else, as the checks below
    // rely on this length.
    ASSERT_EQ(info.frames, 4410);
    auto wave = OrvelWave3::waveWithContentsOfFile("sox.wav", dir.path());
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->sampleCount(), 4410u);
    EXPECT_EQ(wave->channels(), 2u);
    std::uint32_t count = 4410;
    auto windows = wave->retrieveWindowsAt(0, &count);
    ASSERT_EQ(count, 4410u);
    // The samples of a foreign file may start at an offset unfit for floats, yet the window handed
    // out has to be aligned.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(windows[0].data) % alignof(float), 0u);
    EXPECT_EQ(std::vector<float>(windows[0].data, windows[0].data + 8820), expected);
    EXPECT_EQ(wave->mutableData(), nullptr) << "an aligned copy is read-only";
}

// writeData -------------------------------------------------------------------------------------------

TEST(WaveWriteData, WritesWholeFilesAndNeverOverALiveWave) {
    vtest::TempDir dir;
    const auto stairs = staircase(777, 2);
    const std::string path = dir.file("written.wav");
    writeFile(path, {1, 2, 3});  // replaced
    ASSERT_TRUE(OrvelWave3::writeData(stairs.data(), 777, &kStereo, path));
    SF_INFO info;
    EXPECT_EQ(readWithSndfile(path, &info), stairs);

    // Holding this wave is what makes the path live: the same call that succeeded above must now
    // be refused.
    auto wave = OrvelWave3::waveWithContentsOfFile("written.wav", dir.path());
    ASSERT_TRUE(wave);
    const auto zeros = std::vector<float>(20, 0.0f);
    fnd::LogCapture log;
    EXPECT_FALSE(OrvelWave3::writeData(zeros.data(), 10, &kStereo, path));
    EXPECT_TRUE(log.contains("Refusing"));
    // The mapped samples must be unchanged, which shows that the refusal came before anything was
    // written to the file.
    EXPECT_EQ(readAll(wave), stairs);
    EXPECT_EQ(fnd::FileManager::defaultManager().contentsOfDirectory(dir.path())->size(), 1u)
        << "no temporary file is left";
}

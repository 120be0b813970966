/*
 * Checks the copy filter by writing short float sequences to WAV files in a temporary folder and
 * reading the bytes back with a small parser of its own, so the writer is not judged by its own
 * reader. Samples go from a vector through sequenceOf into a wave, then through writeSequence or a
 * whole filter run, and come back as 16-bit integers in Wav16. The later tests follow the copied
 * path kept in the filter: a final render sets it, a failed write clears it and presenting the
 * copy screen uses it up.
 */
#include "effects/screens/AudioCopyFilter.h"
#include "effects/screens/ScreenFilters.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/framework/FilterDatabase.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/pasteboard/AudioCopyViewController.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The sample count must be a multiple of channels: the frame count rounds down, but the copy below
// takes the whole vector. Samples are interleaved, so {2, -2, 1, -0.5} with two channels is two
// frames.
std::shared_ptr<const OrvelWaveSequence> sequenceOf(const std::vector<float>& samples, std::uint32_t channels,
                                                    const std::string& folder) {
    const StreamDescription format = StreamDescription::workingFormat(channels);
    auto wave = OrvelWave3::mutableWaveOfLength(std::uint32_t(samples.size() / channels), &format, "src", folder);
    if (!wave) return nullptr;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!samples.empty()) std::memcpy(wave->mutableData(), samples.data(), samples.size() * sizeof(float));
    return OrvelWaveSequence::sequenceWithWave(wave);
}

struct Wav16 {
    std::uint16_t channels = 0, bits = 0, formatTag = 0;
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;
};

/** Reads a PCM WAV file chunk by chunk. */
Wav16 readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string b = s.str();
    Wav16 w;
    // Both readers go through memcpy because a chunk can start at an offset that is not aligned
    // for the type. They take the host's byte order, which matches WAV's on a little-endian host.
    auto u16 = [&](std::size_t at) { std::uint16_t v; std::memcpy(&v, b.data() + at, 2); return v; };
    auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, b.data() + at, 4); return v; };
    // Anything that is not RIFF/WAVE gives an all-zero Wav16, so a missing file shows up as failed
    // expectations on the format fields.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE")) return w;
    // A chunk is a 4-byte id, a 4-byte size and then its payload, so payload fields start at at +
    // 8. The condition keeps the id and size readable.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = u32(at + 4);
        if (!b.compare(at, 4, "fmt ")) {
            w.formatTag = u16(at + 8);
            w.channels = u16(at + 10);
            w.rate = u32(at + 12);
            w.bits = u16(at + 22);
        } else if (!b.compare(at, 4, "data")) {
            // The stated size is cut to the bytes the file really holds, then halved to count
            // 16-bit samples.
            w.samples.resize(std::min<std::size_t>(size, b.size() - at - 8) / 2);
            std::memcpy(w.samples.data(), b.data() + at + 8, w.samples.size() * 2);
        }
        // Chunks are padded to an even length: a payload of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return w;
}

class AudioCopyTest : public ::testing::Test {
protected:
    void SetUp() override { VelmoraLinkScreenFilters(); }
    vtest::TempDir dir_;
    ACPCopy copy_;
};

// Reports cancellation from the first time it is asked, so a render given this target cannot get
// through as a normal one.
struct CancelledTarget : ProgressProtocol {
    void setProgress(float) override {}
    bool cancelled() const override { return true; }
};

} // namespace

TEST_F(AudioCopyTest, ListedAsTheTableSays) {
    auto filter = FilterDatabase::makeFilter("ACPCopy");
    ASSERT_TRUE(filter);
    EXPECT_EQ(FilterDatabase::tableMismatch(*filter), std::nullopt);
    EXPECT_EQ(filter->localizedDescription(), "AudioCopy the selection");
}

TEST_F(AudioCopyTest, ScalesTruncatesAndNormalisesOnlyAbovePeakOne) {
    struct Case {
        std::vector<float> input;
        std::uint32_t channels;
        std::vector<std::int16_t> expected;
    };
    // Scaling is by 32767 with the fraction dropped: 0.5 gives 16383.5 and is stored as 16383,
    // -0.25 gives -8191.75 and is stored as -8191. In the second case the peak is 2, so all
    // samples are halved first and 1.0 ends as 16383. A peak of exactly 1 already fits and keeps
    // its level.
    const Case cases[] = {
        {{0.5f, -0.25f, 0.1f, 0.0f}, 1, {16383, -8191, 3276, 0}},
        {{2.0f, -2.0f, 1.0f, -0.5f}, 2, {32767, -32767, 16383, -8191}},
        {{1.0f, -1.0f}, 1, {32767, -32767}},
    };
    for (const Case& c : cases) {
        auto sequence = sequenceOf(c.input, c.channels, dir_.path());
        ASSERT_TRUE(sequence);
        ASSERT_TRUE(ACPCopy::writeSequence(*sequence, dir_.file("out.wav")));
        const Wav16 wav = readWav(dir_.file("out.wav"));
        EXPECT_EQ(wav.formatTag, 1);
        EXPECT_EQ(wav.rate, 44100u);
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.channels, c.channels);
        EXPECT_EQ(wav.samples, c.expected);
    }
}

TEST_F(AudioCopyTest, WritesInPiecesOfOneSecond) {
    auto sequence = sequenceOf(std::vector<float>(100000, 0.25f), 1, dir_.path());
    std::vector<std::uint32_t> pieces;
    ASSERT_TRUE(ACPCopy::writeSequence(*sequence, dir_.file("long.wav"), &pieces));
    // At 44100 frames a second, 100000 frames make two full pieces and a remainder of 11800.
    EXPECT_EQ(pieces, (std::vector<std::uint32_t>{44100, 44100, 11800}));
    EXPECT_EQ(readWav(dir_.file("long.wav")).samples.size(), 100000u);
}

TEST_F(AudioCopyTest, OnlyTheFinalRenderWrites) {
    auto sequence = sequenceOf({0.1f, 0.2f}, 1, dir_.path());
    const std::string path = dir_.file(ACPCopy::kFileName);

    // A marker value: the preview has to leave it alone and the final render has to replace it.
    copy_.setCopiedPath("earlier");
    FilterResult preview = FilterRun(copy_, sequence, FilterOptionsEmpty(), nullptr, dir_.path());
    EXPECT_EQ(preview, sequence); // the selection is replaced by itself
    EXPECT_FALSE(fnd::FileManager::defaultManager().entryExists(path));
    EXPECT_EQ(copy_.copiedPath(), "earlier");

    FilterResult final = FilterRun(copy_, sequence, FilterOptionsForFinalRender(FilterOptionsEmpty()), nullptr, dir_.path());
    EXPECT_EQ(final, sequence);
    EXPECT_EQ(copy_.copiedPath(), path);
    EXPECT_EQ(readWav(path).samples, (std::vector<std::int16_t>{3276, 6553}));

    CancelledTarget cancelled;
    // Calls the filter directly instead of through FilterRun, so the null compared here is the
    // filter's own answer to a cancelled render.
    EXPECT_EQ(copy_.applyToSequence(sequence, FilterOptionsForFinalRender(FilterOptionsEmpty()), &cancelled, dir_.path()),
              nullptr);
}

TEST_F(AudioCopyTest, AFailedWriteLeavesNoPartialFile) {
    auto sequence = sequenceOf(std::vector<float>(100000, 0.5f), 1, dir_.path());
    const std::string path = dir_.file(ACPCopy::kFileName);
    std::ofstream(path) << "old copy";
    // Listed after the sequence is built, so files it may keep in this folder are in both listings
    // and only leftovers of the failed write would differ.
    const auto before = fnd::FileManager::defaultManager().contentsOfDirectory(dir_.path());

    fnd::LogCapture log;
    ExtAudioFileTestHooks::failWrites(1, kVelmoraFileErr_Param);
    copy_.setCopiedPath("earlier");
    FilterRun(copy_, sequence, FilterOptionsForFinalRender(FilterOptionsEmpty()), nullptr, dir_.path());
    // The hook is static and outlives this test, so it is set back before another test writes a
    // file.
    ExtAudioFileTestHooks::failWrites(0, 0);
    // The earlier path is dropped as well, otherwise the copy screen would offer a file that does
    // not belong to this run.
    EXPECT_EQ(copy_.copiedPath(), std::nullopt);
    // The old file is untouched and nothing new is left beside it.
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "old copy");
    EXPECT_EQ(fnd::FileManager::defaultManager().contentsOfDirectory(dir_.path()), before);

    // With nothing copied, no copy screen is made.
    auto presenter = ui::ViewController::make<ui::ViewController>();
    EXPECT_EQ(copy_.presentCopyScreenFrom(presenter.get()), nullptr);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
}

TEST_F(AudioCopyTest, TheCopyScreenTakesTheCopiedPath) {
    copy_.setCopiedPath(dir_.file(ACPCopy::kFileName));
    auto presenter = ui::ViewController::make<ui::ViewController>();
    presenter->view();
    auto screen = copy_.presentCopyScreenFrom(presenter.get());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->path(), dir_.file(ACPCopy::kFileName));
    EXPECT_EQ(screen->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
    // Presenting consumes the path, so the same copy is not offered a second time.
    EXPECT_EQ(copy_.copiedPath(), std::nullopt);

    // The editor reaches the presenter through the installed resolver; none installed, none shown.
    copy_.setCopiedPath(dir_.file(ACPCopy::kFileName));
    fnd::LogCapture log;
    // With no presenter to be had, the path has to survive the callback, since nothing has shown
    // it yet.
    copy_.postUpdateCallback(nullptr);
    EXPECT_EQ(copy_.copiedPath(), dir_.file(ACPCopy::kFileName));
}

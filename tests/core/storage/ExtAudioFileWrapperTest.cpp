/*
 * Exercises the wrapper around audio files by writing small WAVE files into a temporary folder and
 * opening them again. Opening yields an object even on failure, so the other calls have to cope
 * with one that has no file inside. The tests follow samples through writing, reading and format
 * conversion, and check lengths, durations and property sizes. Writers are released before their
 * path is reopened, since the reader depends on a finished file.
 */
#include "core/storage/OrvelExtAudioFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RtGuard.h"
#include "tests/core/storage/WaveFixtures.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <thread>

namespace {

const StreamDescription kStereo = StreamDescription::workingFormat(2);

StreamDescription int16Format(double rate, std::uint32_t channels) {
    StreamDescription d;
    d.mSampleRate = rate;
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    d.mBitsPerChannel = 16;
    d.mChannelsPerFrame = channels;
    // Uncompressed audio has one frame per packet, so both sizes agree: 2 bytes per channel, 4 for
    // stereo.
    d.mBytesPerFrame = d.mBytesPerPacket = 2 * channels;
    return d;
}

// The samples must hold two floats for each frame. The asserts leave just this helper when they
// fail, and the calling test runs on.
void writeFloatFile(const std::string& path, const std::vector<float>& samples, std::uint32_t frames) {
    auto f = OrvelExtAudioFileCreate(path, kAudioFileWAVEType, &kStereo);
    ASSERT_TRUE(f->file);
    ASSERT_EQ(OrvelExtAudioFileWrite(f.get(), samples.data(), frames), noErr);
}

} // namespace

TEST(ExtAudioFileWrapper, AMissingFileGivesAnEmptyObjectThatReadsNothing) {
    vtest::TempDir dir;
    fnd::LogCapture log;
    auto f = OrvelExtAudioFileOpen(dir.file("missing.wav"));
    ASSERT_TRUE(f);
    // Failure shows in the inner file, not in the returned pointer, so callers must test this
    // field.
    EXPECT_EQ(f->file, nullptr);
    EXPECT_TRUE(f->fileFormat == StreamDescription());
    EXPECT_TRUE(f->clientFormat == StreamDescription());
    EXPECT_EQ(OrvelExtAudioFileLength(f.get()), 0u);
    EXPECT_EQ(OrvelExtAudioFileDuration(f.get()), 0.0) << "never 0/0";
    // The marker value shows that a read without a file leaves the buffer alone.
    float buffer[4] = {7, 7, 7, 7};
    EXPECT_EQ(OrvelExtAudioFileRead(f.get(), buffer, 1), 0u);
    EXPECT_EQ(buffer[0], 7.0f);
    EXPECT_TRUE(OrvelExtAudioFileCanResume(f.get()));
    EXPECT_TRUE(log.contains("AU Error"));

    // The failed opening has already logged an error, which would spoil the check two lines down.
    log.clear();
    EXPECT_NE(OrvelExtAudioFileWrite(f.get(), buffer, 1), noErr);
    EXPECT_FALSE(log.contains("AU Error")) << "write statuses are returned, not logged";
    EXPECT_EQ(OrvelExtAudioFileDuration(nullptr), 0.0);
    EXPECT_EQ(OrvelExtAudioFileLength(nullptr), 0u);
}

TEST(ExtAudioFileWrapper, FloatFilesRoundTripAndReportThePlatformDescription) {
    vtest::TempDir dir;
    const std::string path = dir.file("round.wav");
    const auto stairs = wavefix::staircase(1000, 2);
    writeFloatFile(path, stairs, 1000);

    auto f = OrvelExtAudioFileOpen(path);
    ASSERT_TRUE(f->file);
    EXPECT_TRUE(f->fileFormat == kStereo) << f->fileFormat.description();
    EXPECT_TRUE(f->clientFormat == kStereo);
    EXPECT_EQ(OrvelExtAudioFileLength(f.get()), 1000u);
    EXPECT_DOUBLE_EQ(OrvelExtAudioFileDuration(f.get()), 1000.0 / 44100.0);
    EXPECT_TRUE(OrvelExtAudioFileCanResume(f.get())) << "plain PCM has no converter to ask";
    // The request is one frame more than the file has, so the buffer must have room for 1001
    // stereo frames, 2002 floats, although 1000 frames arrive.
    std::vector<float> back(2000 + 2, -1.0f);
    EXPECT_EQ(OrvelExtAudioFileRead(f.get(), back.data(), 1001), 1000u);
    back.resize(2000);
    EXPECT_EQ(back, stairs);
    EXPECT_EQ(OrvelExtAudioFileRead(f.get(), back.data(), 10), 0u) << "past the end";

    // The independent reader agrees.
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_TRUE(sf);
    std::vector<float> viaSndfile(2000);
    // This call counts frames, not floats: 1000 frames fill the 2000 values.
    EXPECT_EQ(sf_readf_float(sf, viaSndfile.data(), 1000), 1000);
    sf_close(sf);
    EXPECT_EQ(viaSndfile, stairs);
}

TEST(ExtAudioFileWrapper, ClientFormatsConvertAndDurationsUseTheFileRate) {
    vtest::TempDir dir;
    const std::string path = dir.file("half.wav");
    std::vector<float> half(2 * 441, 0.5f);
    writeFloatFile(path, half, 441);
    auto f = OrvelExtAudioFileOpen(path);
    const StreamDescription client = int16Format(44100, 2);
    // The client format decides what reading delivers. It must be set before the read, or floats
    // would land in the 16-bit buffer.
    OrvelExtAudioFileSetClientFormat(f.get(), &client);
    EXPECT_TRUE(f->clientFormat == client);
    std::vector<std::int16_t> pcm(2 * 441);
    EXPECT_EQ(OrvelExtAudioFileRead(f.get(), pcm.data(), 441), 441u);
    // Half of full scale is 0.5 * 32768 = 16384; the tolerance of 1 allows for another scale or
    // rounding.
    EXPECT_NEAR(pcm[100], 16384, 1);

    // A 22,050 Hz file: the duration is its length over its own rate.
    const std::string slow = dir.file("slow.wav");
    {
        const StreamDescription format = int16Format(22050, 1);
        auto w = OrvelExtAudioFileCreate(slow, kAudioFileWAVEType, &format);
        ASSERT_TRUE(w->file);
        std::vector<std::int16_t> ones(22050, 1000);
        ASSERT_EQ(OrvelExtAudioFileWrite(w.get(), ones.data(), 22050), noErr);
    }
    auto r = OrvelExtAudioFileOpen(slow);
    EXPECT_EQ(OrvelExtAudioFileLength(r.get()), 22050u);
    // 22050 frames at 22050 Hz last one second; dividing by 44100 would give 0.5.
    EXPECT_DOUBLE_EQ(OrvelExtAudioFileDuration(r.get()), 1.0);
}

TEST(ExtAudioFileWrapper, PropertiesNeverOverrunTheDestination) {
    vtest::TempDir dir;
    const std::string path = dir.file("p.wav");
    writeFloatFile(path, std::vector<float>(20), 10);
    auto f = OrvelExtAudioFileOpen(path);
    fnd::LogCapture log;
    // The guard lies right behind the small field, so a property written at its full size would
    // change it.
    struct {
        UInt32 small = 0xABCDEF01;
        UInt32 guard = 0x12345678;
    } probe;
    // No size is passed, so it follows from the pointer's type. Four bytes cannot hold a stream
    // description, and the call must refuse before it copies anything.
    EXPECT_FALSE(OrvelExtAudioFileGetProperty(f.get(), kExtAudioFileProperty_FileDataFormat, &probe.small));
    EXPECT_EQ(probe.small, 0xABCDEF01u);
    EXPECT_EQ(probe.guard, 0x12345678u);
    EXPECT_TRUE(log.contains("AU Error"));
    SInt64 frames = 0;
    EXPECT_TRUE(OrvelExtAudioFileGetProperty(f.get(), kExtAudioFileProperty_FileLengthFrames, &frames));
    EXPECT_EQ(frames, 10);
    const UInt32 wrongSize = 0;
    EXPECT_FALSE(OrvelExtAudioFileSetProperty(f.get(), kExtAudioFileProperty_ClientDataFormat, &wrongSize));
}

TEST(ExtAudioFileWrapper, AsynchronousWritesAllocateNothingAndLoseNothing) {
    vtest::TempDir dir;
    const std::string path = dir.file("async.wav");
    const auto stairs = wavefix::staircase(4 * 512, 2);
    {
        auto f = OrvelExtAudioFileCreate(path, kAudioFileWAVEType, &kStereo);
        ASSERT_TRUE(f->file);
        // Asynchronous writing is enabled before counting starts and before the render thread
        // runs, which keeps its preparation out of the measured part.
        OrvelExtAudioFileEnableAsyncWrite(f.get());
        EXPECT_TRUE(f->asyncWrite);
        vtest::AllocationCounter allocations;
        std::thread render([&] {
            fnd::RtGuard rt;
            // A cycle writes 512 stereo frames, so the source advances by 1024 floats; four cycles
            // use up all 4096.
            for (int cycle = 0; cycle < 4; ++cycle)
                EXPECT_EQ(OrvelExtAudioFileWriteAsync(f.get(), stairs.data() + cycle * 1024, 512), noErr);
        });
        // The thread uses the file and the samples by reference, so it must finish before the
        // count is read and the file is released.
        render.join();
        EXPECT_EQ(allocations.count(), 0u);
    }
    auto r = OrvelExtAudioFileOpen(path);
    // All 2048 frames must be there once the writer is gone, so releasing it may not drop queued
    // audio.
    EXPECT_EQ(OrvelExtAudioFileLength(r.get()), 2048u);
    std::vector<float> back(4096);
    EXPECT_EQ(OrvelExtAudioFileRead(r.get(), back.data(), 2048), 2048u);
    EXPECT_EQ(back, stairs);
}

/*
 * Tests recording through ExtAudioFileWriteAsync, where the calling thread hands frames to a ring
 * and a separate writer takes them to disk. Each test primes the file with a call of zero frames,
 * pushes audio, and then disposes of the file, which has to finish the queued frames before the
 * result can be read back. Between them the tests cover a real-time caller, a ring that overflows
 * and a disk that fills up.
 */
#include "FileTestSupport.h"

#include "platform/audio/files/ExtAudioFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RtGuard.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace aftest;

namespace {

// Returns all samples interleaved. If the file cannot be opened, the result is empty and *channels
// is left as it was, so callers set it beforehand.
std::vector<float> readWithSndfile(const std::string& path, int* channels) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return {};
    std::vector<float> v(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(sf, v.data(), info.frames);
    sf_close(sf);
    *channels = info.channels;
    return v;
}

ExtAudioFileRef createRecording(const std::string& path) {
    const auto fmt = pcm(44100, 2, 32, true);
    ExtAudioFileRef f = nullptr;
    // A fatal assertion needs a function returning void, so this one only records the failure.
    // Callers check the returned reference for null before using it.
    EXPECT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, kAudioFileFlags_EraseFile, &f), noErr);
    return f;
}

} // namespace

TEST(ExtAudioFileAsync, RenderThreadWritesAllocateNothingAndDisposeKeepsEveryFrame) {
    vtest::TempDir dir;
    const std::string path = dir.file("rec.wav");
    ExtAudioFileRef f = createRecording(path);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ExtAudioFileWriteAsync(f, 0, nullptr), noErr); // prime on this thread
    constexpr UInt32 kCycle = 512;
    // 300 * 512 = 153600 frames, under the 176400 that four seconds at 44100 Hz take, so no call
    // may overflow even if the writer never runs.
    constexpr int kCycles = 300; // about 3.5 s: within the ring, whatever the writer's pace
    std::size_t allocations = 0;
    int failures = 0;
    std::thread render([&] {
        // The buffer is allocated before the counter starts, so that only allocations made during
        // the cycles are counted.
        std::vector<float> buf(kCycle * 2);
        vtest::AllocationCounter allocs;
        for (int c = 0; c < kCycles; ++c) {
            for (UInt32 i = 0; i < kCycle * 2; ++i) buf[i] = float((c * kCycle * 2 + i) % 10007) / 10007.0f;
            {
                fnd::RtGuard rt;
                AudioBufferList l = oneBuffer(buf.data(), UInt32(buf.size() * 4), 2);
                if (ExtAudioFileWriteAsync(f, kCycle, &l) != noErr) ++failures;
            }
        }
        // Plain variables are enough for the results, because they are read only after join, which
        // orders them after the thread's work.
        allocations = allocs.count();
    });
    render.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(ExtAudioFileDispose(f), noErr);

    int channels = 0;
    auto back = readWithSndfile(path, &channels);
    EXPECT_EQ(channels, 2);
    ASSERT_EQ(back.size(), std::size_t(kCycles) * kCycle * 2);
    for (std::size_t i = 0; i < back.size(); ++i)
        ASSERT_EQ(back[i], float(i % 10007) / 10007.0f) << i;
}

TEST(ExtAudioFileAsync, AFullRingDropsWholeCallsAndSaysSo) {
    vtest::TempDir dir;
    const std::string path = dir.file("over.wav");
    fnd::LogCapture log;
    ExtAudioFileRef f = createRecording(path);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ExtAudioFileWriteAsync(f, 0, nullptr), noErr);
    std::vector<float> buf(4410 * 2, 0.5f);
    AudioBufferList l = oneBuffer(buf.data(), UInt32(buf.size() * 4), 2);
    // 10 s in one burst: the writer drains at most every 50 ms, so the 4-s ring fills up.
    int accepted = 0, dropped = 0;
    for (int i = 0; i < 100; ++i) {
        OSStatus s = ExtAudioFileWriteAsync(f, 4410, &l);
        if (s == noErr) ++accepted;
        else if (s == kVelmoraFileErr_AsyncOverflow) ++dropped;
        else ADD_FAILURE() << s;
    }
    EXPECT_GT(dropped, 0);
    // A ring of four seconds holds 176400 frames, or 40 calls of 4410, so at least that many must
    // get in whatever the writer's speed.
    EXPECT_GE(accepted, 40);
    ASSERT_EQ(ExtAudioFileDispose(f), noErr);
    int channels = 0;
    // The file must hold exactly the accepted calls: a partly stored call would make it longer, a
    // lost one shorter.
    EXPECT_EQ(readWithSndfile(path, &channels).size(), std::size_t(accepted) * 4410 * 2);
    EXPECT_TRUE(log.contains("dropped"));
}

TEST(ExtAudioFileAsync, AWriterFailureIsLatchedAndAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    vtest::TempDir dir;
    const std::string mnt = dir.file("small");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=128k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared after dir, so it is destroyed first and the mount is gone before the temporary
    // directory is removed. The detaching unmount also works when a failed test leaves the
    // recording open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};
    ExtAudioFileRef f = createRecording(mnt + "/rec.wav");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ExtAudioFileWriteAsync(f, 0, nullptr), noErr);
    std::vector<float> buf(4410 * 2, 0.5f);
    AudioBufferList l = oneBuffer(buf.data(), UInt32(buf.size() * 4), 2);
    OSStatus latched = noErr;
    // 128 KiB hold under half a second: keep writing until the writer's failure comes back.
    for (int i = 0; i < 400 && latched == noErr; ++i) {
        OSStatus s = ExtAudioFileWriteAsync(f, 4410, &l);
        // An overflow is passing and only means that the ring is full for now. Any other error is
        // taken as the writer's own failure.
        if (s != noErr && s != kVelmoraFileErr_AsyncOverflow) latched = s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(latched, kVelmoraFileErr_DiskFull);
    // Once latched, the error answers later writes as well, and dispose returns it too, so a
    // caller that ignored the writes still learns of it.
    EXPECT_EQ(ExtAudioFileWriteAsync(f, 4410, &l), kVelmoraFileErr_DiskFull);
    EXPECT_EQ(ExtAudioFileDispose(f), kVelmoraFileErr_DiskFull);
}

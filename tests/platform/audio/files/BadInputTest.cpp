/*
 * Feeds damaged, foreign and wrongly sized input to the ExtAudioFile calls and checks the status
 * each one gives. The first test builds byte images in memory, cuts or edits them, writes them to
 * a temporary folder and reads them back through one open-and-read helper that counts frames. The
 * other tests work on files being written: property calls with wrong sizes and ids, write failures
 * forced by a hook, and a small tmpfs that fills up. Sizes in the images are picked so that the
 * expected frame counts can be worked out by hand.
 */
#include "FileTestSupport.h"

#include "platform/audio/files/AudioFormat.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace aftest;

namespace {

// Builds the 44-byte header of a PCM WAV: RIFF at 0, the format fields from 20 to 35, the data
// chunk header at 36. The data size is only what the header claims, so a caller can append fewer
// bytes than it declares. With the defaults a frame takes 2 bytes, so 400 bytes are 200 frames.
std::vector<unsigned char> wavHeader(std::uint32_t dataBytes, std::uint16_t tag = 1, std::uint16_t ch = 1,
                                     std::uint16_t bits = 16) {
    std::vector<unsigned char> h(44);
    // WAV numbers are little-endian, so the low byte goes first: 44100 is 0xAC44 and is stored as
    // 44 AC 00 00.
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        h[at] = std::uint8_t(v);
        h[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes, so it is the other 36 header bytes plus the data:
    // 436 for 400 data bytes.
    put32(4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, tag);
    put16(22, ch);
    put32(24, 44100);
    // Bytes per second: 44100 * 1 * 16 / 8 = 88200 for the defaults. With 0 channels this and the
    // frame size below both become 0, which is what the zero-channels case is after.
    put32(28, 44100u * ch * bits / 8);
    put16(32, ch * bits / 8);
    put16(34, bits);
    std::memcpy(h.data() + 36, "data", 4);
    put32(40, dataBytes);
    return h;
}

// Appends a repeating pattern that wraps at 256 and leaves the header's sizes as they are. An odd
// count would leave half a 16-bit sample at the end.
std::vector<unsigned char> withSamples(std::vector<unsigned char> h, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) h.push_back(std::uint8_t(i * 7));
    return h;
}

/** Opens the file and reads it to the end in the default client format. Answers the open status;
    *frames gets the frames read. Sanitizers catch any read out of bounds. */
OSStatus openAndRead(const std::string& path, std::size_t* frames) {
    *frames = 0;
    // Starts as null so that the check after a refused open also shows that no handle was left
    // behind.
    ExtAudioFileRef f = nullptr;
    OSStatus s = ExtAudioFileOpenURL(path.c_str(), &f);
    if (s != noErr) {
        EXPECT_EQ(f, nullptr);
        return s;
    }
    AudioStreamBasicDescription client;
    UInt32 size = sizeof client;
    EXPECT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_ClientDataFormat, &size, &client), noErr);
    std::vector<unsigned char> buf(4096 * client.mBytesPerFrame);
    // The limit ends the test even if the reader never reports the end of the file.
    for (int guard = 0; guard < 100000; ++guard) {
        // The count is both input and output: it asks for 4096 frames and comes back as the frames
        // read, so it is set again for each pass.
        UInt32 n = 4096;
        AudioBufferList l = oneBuffer(buf.data(), UInt32(buf.size()), client.mChannelsPerFrame);
        // A read error ends the loop just like the end of the file, and the helper still answers
        // noErr. Callers therefore check the frame count as well as the status.
        if (ExtAudioFileRead(f, &n, &l) != noErr || n == 0) break;
        *frames += n;
    }
    EXPECT_EQ(ExtAudioFileDispose(f), noErr);
    return noErr;
}

} // namespace

TEST(ExtAudioFileBadInput, DamagedAndForeignFilesGiveStatusesAndNeverReadPastTheirBytes) {
    vtest::TempDir dir;
    // A real AAC file to cut short.
    const std::string good = dir.file("good.m4a");
    {
        AudioStreamBasicDescription d{};
        // Only the format and channel count are given; the FormatInfo call fills in the rest,
        // sample rate included.
        d.mFormatID = kAudioFormatMPEG4AAC;
        d.mChannelsPerFrame = 2;
        UInt32 size = sizeof d;
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &d), noErr);
        ExtAudioFileRef f = nullptr;
        ASSERT_EQ(ExtAudioFileCreateWithURL(good.c_str(), kAudioFileM4AType, &d, nullptr, 0, &f), noErr);
        std::vector<float> noise(88200);
        // Spreads values over -0.5 to 0.5: i = 1 gives 7919 % 2001 = 1916, so 0.958 - 0.5 = 0.458.
        // Noise compresses badly, which keeps the file big enough to cut. The 88200 values are
        // 44100 stereo frames.
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = float((i * 7919) % 2001) / 2000.0f - 0.5f;
        AudioBufferList l = oneBuffer(noise.data(), UInt32(noise.size() * 4), 2);
        ASSERT_EQ(ExtAudioFileWrite(f, 44100, &l), noErr);
        ASSERT_EQ(ExtAudioFileDispose(f), noErr);
    }
    auto m4a = fileBytes(good);
    // The cases below take the first half and the first 64 bytes, so the file must be clearly
    // longer than that for the cuts to remove audio.
    ASSERT_GT(m4a.size(), 1000u);

    auto noData = wavHeader(0);
    // Offset 36 holds the id of the data chunk. Renaming it leaves a good format chunk and no data
    // chunk at all.
    std::memcpy(noData.data() + 36, "junk", 4);
    auto oddChunk = wavHeader(0);
    // Keeps the RIFF and format parts, then puts a LIST chunk before the data. Its 3 bytes are
    // followed by a pad byte, since RIFF chunks start at even offsets, so the data chunk starts at
    // 36 + 8 + 4 = 48. A walk that skips only the declared 3 bytes looks at 47 and misses it. The
    // RIFF size still says 36, so the reader must also go on past that.
    oddChunk.resize(36);
    const unsigned char list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    oddChunk.insert(oddChunk.end(), list, list + sizeof list);
    const auto dataHeader = wavHeader(400);
    // Takes just the last 8 header bytes: the data id and its size of 400.
    oddChunk.insert(oddChunk.end(), dataHeader.begin() + 36, dataHeader.end());
    oddChunk = withSamples(oddChunk, 400);
    auto badChannels = withSamples(wavHeader(400, 1, 0), 400);
    auto badTag = withSamples(wavHeader(400, 0x7777), 400);
    // Both texts name another source to load. They must be refused as audio, not followed.
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:9/a.ts\n";
    const std::string concat = "ffconcat version 1.0\nfile '/etc/passwd'\n";

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool opens;         // a damaged file may still open with what it holds
        std::size_t maxFrames;
    };
    // The frame limits come from the bytes present, not from the header: lying-size.wav declares
    // 1000000 bytes but holds 400, so 200 frames. The half M4A can give no more than the 44100
    // frames written to the whole one.
    const Case cases[] = {
        {"empty.wav", {}, false, 0},
        {"header-cut.wav", std::vector<unsigned char>(dataHeader.begin(), dataHeader.begin() + 20), false, 0},
        {"foreign.wav", std::vector<unsigned char>(100, 'x'), false, 0},
        {"no-data.wav", noData, false, 0},
        {"lying-size.wav", withSamples(wavHeader(1000000), 400), true, 200},
        {"odd-chunk.wav", oddChunk, true, 200},
        {"zero-channels.wav", badChannels, false, 0},
        {"unknown-tag.wav", badTag, false, 0},
        {"playlist.wav", std::vector<unsigned char>(playlist.begin(), playlist.end()), false, 0},
        {"concat.m4a", std::vector<unsigned char>(concat.begin(), concat.end()), false, 0},
        {"half.m4a", std::vector<unsigned char>(m4a.begin(), m4a.begin() + std::ptrdiff_t(m4a.size() / 2)), true, 44100},
        {"head.m4a", std::vector<unsigned char>(m4a.begin(), m4a.begin() + 64), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeBytes(path, c.bytes);
        std::size_t frames = 0;
        const OSStatus s = openAndRead(path, &frames);
        if (c.opens) {
            // A damaged file may open with what it holds, or be refused; it never gives more.
            EXPECT_LE(frames, c.maxFrames);
        } else {
            EXPECT_LT(s, 0);
            EXPECT_EQ(frames, 0u);
        }
    }
    // The file that lies about its data size opens with the frames it has.
    std::size_t frames = 0;
    // The loop accepts a refusal for damaged files, so these two, whose samples are all present,
    // are opened again and must give exactly 200 frames.
    EXPECT_EQ(openAndRead(dir.file("lying-size.wav"), &frames), noErr);
    EXPECT_EQ(frames, 200u);
    EXPECT_EQ(openAndRead(dir.file("odd-chunk.wav"), &frames), noErr);
    EXPECT_EQ(frames, 200u);

    // Things that are not regular files.
    ASSERT_EQ(::mkdir(dir.file("folder.wav").c_str(), 0755), 0);
    EXPECT_EQ(openAndRead(dir.file("folder.wav"), &frames), kVelmoraFileErr_NotRegularFile);
    // Opening a FIFO for reading normally waits for a writer, and none comes here. If the file
    // type were checked only after such an open, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0644), 0);
    EXPECT_EQ(openAndRead(dir.file("pipe.wav"), &frames), kVelmoraFileErr_NotRegularFile);
    EXPECT_EQ(openAndRead("http://127.0.0.1:9/a.wav", &frames), kVelmoraFileErr_Param);
}

TEST(ExtAudioFileBadInput, PropertiesCheckIdsSizesAndFormats) {
    vtest::TempDir dir;
    const std::string path = dir.file("p.wav");
    const auto fmt = pcm(44100, 1, 32, true);
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, 0, &f), noErr);
    AudioStreamBasicDescription d;
    // Too few bytes for a description, so the call must refuse. The size is set to the full value
    // again before the next call, so that only the unknown id can be at fault there.
    UInt32 size = 20;
    EXPECT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileDataFormat, &size, &d), kVelmoraFileErr_BadPropertySize);
    size = sizeof d;
    EXPECT_EQ(ExtAudioFileGetProperty(f, fnd::fourCC("zzzz"), &size, &d), kVelmoraFileErr_UnknownProperty);
    EXPECT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_FileDataFormat, sizeof fmt, &fmt),
              kVelmoraFileErr_PropertyNotWritable);
    // 12 bits do not fill whole bytes: pcm() computes 12 / 8 = 1 byte per frame, too small for the
    // sample it describes.
    auto weird = pcm(44100, 1, 12, false);
    EXPECT_EQ(setClient(f, weird), kVelmoraFileErr_UnsupportedFormat);
    UInt32 infoSize = 0;
    Boolean writable = 0;
    EXPECT_EQ(ExtAudioFileGetPropertyInfo(f, kExtAudioFileProperty_FileLengthFrames, &infoSize, &writable), noErr);
    EXPECT_EQ(infoSize, 8u);
    EXPECT_EQ(writable, 0);
    // The converter of a PCM file can resume and has no bit rate.
    AudioConverterRef conv = nullptr;
    size = sizeof conv;
    ASSERT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_AudioConverter, &size, &conv), noErr);
    UInt32 value = 0;
    size = sizeof value;
    EXPECT_EQ(AudioConverterGetProperty(conv, kAudioConverterPropertyCanResumeFromInterruption, &size, &value), noErr);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(AudioConverterGetProperty(conv, kAudioConverterEncodeBitRate, &size, &value), kVelmoraFileErr_UnknownProperty);
    // Reading a file being written, and asynchronous writes before priming.
    UInt32 n = 1;
    // A single mono float: the list describes 4 bytes, room for one frame only. The last write
    // asks for 2 frames, which need 8 bytes, and must be refused before it reads past x.
    float x = 0;
    AudioBufferList l = oneBuffer(&x, 4, 1);
    EXPECT_EQ(ExtAudioFileRead(f, &n, &l), kVelmoraFileErr_NotReadable);
    EXPECT_EQ(ExtAudioFileWriteAsync(f, 1, &l), kVelmoraFileErr_AsyncNotPrimed);
    EXPECT_EQ(ExtAudioFileWrite(f, 2, &l), kVelmoraFileErr_BufferTooSmall);
    EXPECT_EQ(ExtAudioFileDispose(f), noErr);
}

TEST(ExtAudioFileBadInput, WriteHooksGiveTheCodecStatusesWithAndWithoutConsumingTheInput) {
    vtest::TempDir dir;
    const std::string path = dir.file("hook.wav");
    const auto fmt = pcm(44100, 1, 32, true);
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, 0, &f), noErr);
    std::vector<float> block(100, 0.5f);
    AudioBufferList l = oneBuffer(block.data(), 400, 1);
    // The hook takes how many writes to fail and the status to give. The two statuses differ in
    // whether the block was taken: after the first the length stays 0, so a caller must send the
    // block again; after the second it is 100, and sending it again would double the audio.
    ExtAudioFileTestHooks::failWrites(1, kExtAudioFileError_CodecUnavailableInputNotConsumed);
    EXPECT_EQ(ExtAudioFileWrite(f, 100, &l), kExtAudioFileError_CodecUnavailableInputNotConsumed);
    EXPECT_EQ(lengthFrames(f), 0);
    ExtAudioFileTestHooks::failWrites(1, kExtAudioFileError_CodecUnavailableInputConsumed);
    EXPECT_EQ(ExtAudioFileWrite(f, 100, &l), kExtAudioFileError_CodecUnavailableInputConsumed);
    EXPECT_EQ(lengthFrames(f), 100);
    // Both hooks were set for one write, so this one goes through and adds its 100 frames to those
    // already taken.
    EXPECT_EQ(ExtAudioFileWrite(f, 100, &l), noErr);
    EXPECT_EQ(lengthFrames(f), 200);
    // Clears the hook before the file is closed, so that no forced failure carries over into later
    // tests.
    ExtAudioFileTestHooks::failWrites(0, noErr);
    EXPECT_EQ(ExtAudioFileDispose(f), noErr);
}

TEST(ExtAudioFileBadInput, AFullDiskGivesDiskFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    vtest::TempDir dir;
    const std::string mnt = dir.file("small");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts on each way out of the test, a failed ASSERT included. It is declared after the
    // temporary folder and so is destroyed first, before that folder goes away. MNT_DETACH lets
    // the unmount succeed even while a file is still open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};
    std::vector<float> block(44100, 0.25f);
    AudioBufferList l = oneBuffer(block.data(), UInt32(block.size() * 4), 1);
    // A WAV and an AAC file both stop with DiskFull, and the call answers it.
    {
        const auto fmt = pcm(44100, 1, 32, true);
        ExtAudioFileRef f = nullptr;
        ASSERT_EQ(ExtAudioFileCreateWithURL((mnt + "/full.wav").c_str(), kAudioFileWAVEType, &fmt, nullptr, 0, &f), noErr);
        OSStatus s = noErr;
        // Each write holds 44100 * 4 = 176400 bytes and the disk 262144, so two writes are already
        // too much. The limit of 10 only ends the loop if the error never comes.
        for (int i = 0; i < 10 && s == noErr; ++i) s = ExtAudioFileWrite(f, 44100, &l);
        EXPECT_EQ(s, kVelmoraFileErr_DiskFull);
        ExtAudioFileDispose(f);
        ::unlink((mnt + "/full.wav").c_str());
    }
    {
        // Leaves at most 40 KiB free, so that the much smaller AAC output also runs out of room.
        writeBytes(mnt + "/filler", std::vector<unsigned char>(216 * 1024, 1));
        AudioStreamBasicDescription d{};
        d.mFormatID = kAudioFormatMPEG4AAC;
        d.mSampleRate = 44100;
        d.mChannelsPerFrame = 1;
        ExtAudioFileRef f = nullptr;
        ASSERT_EQ(ExtAudioFileCreateWithURL((mnt + "/full.m4a").c_str(), kAudioFileM4AType, &d, nullptr, 0, &f), noErr);
        ASSERT_EQ(setClient(f, pcm(44100, 1, 32, true)), noErr);
        OSStatus s = noErr;
        for (int i = 0; i < 30 && s == noErr; ++i) s = ExtAudioFileWrite(f, 44100, &l);
        // The encoded file may meet the full disk only when it is finished, so the dispose status
        // counts if all writes passed. Either branch disposes the file exactly once.
        if (s == noErr) s = ExtAudioFileDispose(f);
        else ExtAudioFileDispose(f);
        EXPECT_EQ(s, kVelmoraFileErr_DiskFull);
    }
}

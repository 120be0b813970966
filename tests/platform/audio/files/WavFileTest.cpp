/*
 * Tests writing and reading WAV files at three levels: the packet calls, the WavWriter class and
 * the ExtAudioFile calls with their format conversion. A test typically writes a known ramp of
 * samples, closes the file so that its header is final, and then checks the raw bytes, reads it
 * back through libsndfile, or reopens it with the ExtAudioFile calls. Frame and packet counts are
 * passed by pointer, going in as the request and coming back as the amount done, so tests set them
 * again before reuse. Each test works in its own temporary directory.
 */
#include "FileTestSupport.h"

#include "platform/audio/files/AudioFile.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "platform/audio/files/WavWriter.h"
#include "platform/foundation/Log.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace aftest;

namespace {

// Assembles the value byte by byte, so neither alignment nor host byte order matters. Each byte is
// widened to unsigned before shifting, because a top byte of 0x80 or more shifted by 24 would not
// fit a signed int. The caller must ensure that at + 3 is inside the vector.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

// The staircase: sample i holds a value that tells where it came from.
std::vector<float> staircase(std::size_t frames, unsigned ch) {
    std::vector<float> v(frames * ch);
    // The index counts single samples, not frames, so the two channels of a stereo frame differ by
    // one step and a swap shows up. Values run from -0.5 to just under 0.5 and repeat every 20000
    // samples: samples 5000 and 25000 are both -0.25.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i % 20000) / 20000.0f - 0.5f;
    return v;
}

} // namespace

TEST(AudioFileWrite, WritesTheExactHeaderAndPacketsThatLibsndfileReads) {
    vtest::TempDir dir;
    const std::string path = dir.file("w.wav");
    const auto fmt = pcm(44100, 2, 32, true);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, kAudioFileFlags_EraseFile, &file), noErr);
    auto samples = staircase(50000, 2);
    // Two writes, the second at the running packet position, as the wave's zero fill does.
    UInt32 n = 30000;
    ASSERT_EQ(AudioFileWritePackets(file, false, n * 8, nullptr, 0, &n, samples.data()), noErr);
    EXPECT_EQ(n, 30000u);
    n = 20000;
    // The source pointer counts floats while the start position counts packets: 30000 stereo
    // packets are 60000 floats. The byte count is 20000 * 8 = 160000.
    ASSERT_EQ(AudioFileWritePackets(file, false, n * 8, nullptr, 30000, &n, samples.data() + 60000), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    auto b = fileBytes(path);
    ASSERT_EQ(b.size(), 44u + 50000u * 8u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own tag and size field, eight bytes in all: a file of 400044
    // bytes stores 400036 here.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 3u); // IEEE float
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 44100u * 8);
    EXPECT_EQ(le16(b, 32), 8u);
    EXPECT_EQ(le16(b, 34), 32u);
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(b, 40), 50000u * 8);
    EXPECT_EQ(std::memcmp(b.data() + 44, samples.data(), samples.size() * 4), 0);

    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.frames, 50000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> back(samples.size());
    EXPECT_EQ(sf_readf_float(sf, back.data(), 50000), 50000);
    sf_close(sf);
    // Exact equality is right here because the samples are stored and read as 32-bit floats, with
    // no rounding on the way.
    EXPECT_EQ(back, samples);
}

TEST(AudioFileWrite, RefusesBadArgumentsAndNeverTruncatesAnExistingFileInPlace) {
    vtest::TempDir dir;
    const std::string path = dir.file("old.wav");
    const auto fmt = pcm(44100, 1, 32, true);
    std::vector<float> old(1000, 0.25f);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, 0, &file), noErr);
    UInt32 n = 1000;
    ASSERT_EQ(AudioFileWritePackets(file, false, 4000, nullptr, 0, &n, old.data()), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);

    // A live mapping of the old file, as a wave holds it.
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::size_t len = 44 + 4000;
    // The mapping outlives the descriptor, so closing fd straight afterwards is fine. It stays
    // tied to the old file's contents even when the path later names another file.
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);

    EXPECT_EQ(AudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, 0, &file), kVelmoraFileErr_Exists);
    ASSERT_EQ(AudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, kAudioFileFlags_EraseFile, &file), noErr);
    ASSERT_EQ(AudioFileClose(file), noErr);
    // A file closed without any packets is just the 44-byte header, which shows that the path now
    // leads to the new, empty file.
    EXPECT_EQ(fileBytes(path).size(), 44u);
    float first;
    // Offset 44 is the first sample after the header. Had the old file been cut short in place,
    // the shared mapping would have shown it and this read could no longer give 0.25.
    std::memcpy(&first, static_cast<char*>(map) + 44, 4);
    EXPECT_EQ(first, 0.25f) << "the old mapping must keep its samples";
    ::munmap(map, len);
    // No temporary file is left beside it.
    EXPECT_EQ(std::system(("test $(ls -A " + dir.path() + " | wc -l) -eq 1").c_str()), 0);

    struct Case {
        const char* what;
        AudioFileTypeID type;
        AudioStreamBasicDescription fmt;
        OSStatus status;
    };
    auto bigEndian = pcm(44100, 1, 16, false);
    bigEndian.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    auto badBytes = pcm(44100, 2, 16, false);
    // Two channels of 16 bits need four bytes per frame, so a value of 2 contradicts the other
    // fields.
    badBytes.mBytesPerFrame = 2;
    auto aac = fmt;
    aac.mFormatID = kAudioFormatMPEG4AAC;
    const Case cases[] = {
        {"AIFF type", kAudioFileAIFFType, fmt, kVelmoraFileErr_UnsupportedFileType},
        {"big-endian", kAudioFileWAVEType, bigEndian, kVelmoraFileErr_UnsupportedFormat},
        {"inconsistent bytes", kAudioFileWAVEType, badBytes, kVelmoraFileErr_UnsupportedFormat},
        {"not PCM", kAudioFileWAVEType, aac, kVelmoraFileErr_UnsupportedFormat},
    };
    for (const Case& c : cases) {
        // Starting from a non-null dummy proves that a failed create clears the handle instead of
        // leaving the caller's old value.
        file = reinterpret_cast<AudioFileID>(1);
        EXPECT_EQ(AudioFileCreateWithURL(dir.file("x.wav").c_str(), c.type, &c.fmt, 0, &file), c.status) << c.what;
        EXPECT_EQ(file, nullptr) << c.what;
    }
    EXPECT_EQ(AudioFileCreateWithURL(dir.file("no/such/folder.wav").c_str(), kAudioFileWAVEType, &fmt, 0, &file),
              kVelmoraFileErr_NotFound);
    EXPECT_EQ(AudioFileCreateWithURL("http://example.com/a.wav", kAudioFileWAVEType, &fmt, 0, &file),
              kVelmoraFileErr_Param);
    // The erase flag permits replacing a file, but not a directory: the path given here is the
    // temporary directory itself.
    EXPECT_EQ(AudioFileCreateWithURL(dir.path().c_str(), kAudioFileWAVEType, &fmt, kAudioFileFlags_EraseFile, &file),
              kVelmoraFileErr_NotRegularFile);

    // Packets past the end, and a byte count that disagrees with the packets.
    ASSERT_EQ(AudioFileCreateWithURL(dir.file("p.wav").c_str(), kAudioFileWAVEType, &fmt, 0, &file), noErr);
    n = 10;
    // The file is still empty, so starting at packet 5 would leave a gap. The call is refused as a
    // whole and reports zero packets written.
    EXPECT_EQ(AudioFileWritePackets(file, false, 40, nullptr, 5, &n, old.data()), kVelmoraFileErr_InvalidPacket);
    EXPECT_EQ(n, 0u);
    // The count must be set again because the refused call above left it at zero. Ten mono float
    // packets take 40 bytes, so 39 cannot match.
    n = 10;
    EXPECT_EQ(AudioFileWritePackets(file, false, 39, nullptr, 0, &n, old.data()), kVelmoraFileErr_Param);
    EXPECT_EQ(AudioFileClose(file), noErr);
}

TEST(AudioFileWrite, KeepsTheHeaderCurrentWhileWriting) {
    vtest::TempDir dir;
    const std::string path = dir.file("live.wav");
    const auto fmt = pcm(44100, 1, 32, true);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, 0, &file), noErr);
    std::vector<float> block(22050, 0.1f);
    for (int i = 0; i < 5; ++i) {
        UInt32 n = 22050;
        ASSERT_EQ(AudioFileWritePackets(file, false, n * 4, nullptr, SInt64(i) * 22050, &n, block.data()), noErr);
    }
    // Before close, the sizes already cover at least the frames up to the last refresh.
    auto b = fileBytes(path);
    // Five blocks of 22050 frames make 110250. The bound of 88200 frames, or four blocks, allows
    // the header to lag behind the last write by up to one block.
    EXPECT_GE(le32(b, 40), 88200u * 4);
    // The two size fields must agree even in mid-recording: 36 is the 44-byte header less the
    // eight bytes that the RIFF size does not count.
    EXPECT_EQ(le32(b, 4), le32(b, 40) + 36);
    ASSERT_EQ(AudioFileClose(file), noErr);
    b = fileBytes(path);
    EXPECT_EQ(le32(b, 40), 110250u * 4);
}

TEST(AudioFileWrite, UnnamedFilesAppearOnlyWhenPublishedAndNeverReplaceAFile) {
    vtest::TempDir dir;
    const auto fmt = pcm(44100, 2, 32, true);
    const std::string taken = dir.file("taken.wav");
    writeBytes(taken, {'o', 'l', 'd'});
    // Lists the names in the directory, sorted because directory iteration has no defined order
    // and the results are compared as whole vectors.
    auto visible = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<float> samples = staircase(100000, 2);
    {
        // Dropped before it is published: nothing is left.
        std::unique_ptr<afs::WavWriter> w;
        ASSERT_EQ(afs::WavWriter::createUnnamed(dir.path(), fmt, &w), noErr);
        ASSERT_EQ(w->append(samples.data(), 100000), noErr);
    }
    EXPECT_EQ(visible(), std::vector<std::string>{"taken.wav"});

    std::unique_ptr<afs::WavWriter> w;
    ASSERT_EQ(afs::WavWriter::createUnnamed(dir.path(), fmt, &w), noErr);
    // Room reserved for more frames than are written changes nothing that is read back.
    ASSERT_EQ(w->reserve(150000), noErr);
    ASSERT_EQ(w->append(samples.data(), 60000), noErr);
    // The writer takes a frame count, while the pointer moves in floats: the 60000 stereo frames
    // already appended end at float 120000.
    ASSERT_EQ(w->append(samples.data() + 120000, 40000), noErr);
    EXPECT_EQ(visible(), std::vector<std::string>{"taken.wav"}) << "no name while being written";
    // A refused publish is not fatal to the writer: the existing file keeps its bytes, and the
    // same writer is published under a free name just below.
    EXPECT_EQ(w->publish(taken), kVelmoraFileErr_Exists);
    EXPECT_EQ(fileBytes(taken), (std::vector<unsigned char>{'o', 'l', 'd'}));
    ASSERT_EQ(w->publish(dir.file("new.wav")), noErr);
    ASSERT_EQ(w->close(), noErr);
    w.reset();
    EXPECT_EQ(visible(), (std::vector<std::string>{"new.wav", "taken.wav"}));

    // The size follows the 100000 frames appended, not the 150000 reserved, so the unused room
    // must be gone after close: 44 + 800000 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.file("new.wav")), 44u + 100000u * 8);
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.file("new.wav").c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    EXPECT_EQ(info.frames, 100000);
    std::vector<float> back(200000);
    EXPECT_EQ(sf_readf_float(f, back.data(), 100000), 100000);
    sf_close(f);
    EXPECT_EQ(back, samples);
}

TEST(ExtAudioFileWav, RoundTripsEachPcmFormatThroughOurWriterAndLibsndfile) {
    struct Case {
        UInt32 bits;
        bool isFloat;
        int sfSub;
        AudioFormatFlags flags;
    };
    // Eight-bit WAV samples are unsigned, unlike the wider integer formats, so that row expects
    // the packed flag alone.
    const Case cases[] = {
        {8, false, SF_FORMAT_PCM_U8, kAudioFormatFlagIsPacked},
        {16, false, SF_FORMAT_PCM_16, 12},
        {24, false, SF_FORMAT_PCM_24, 12},
        {32, false, SF_FORMAT_PCM_32, 12},
        {32, true, SF_FORMAT_FLOAT, 9},
        {64, true, SF_FORMAT_DOUBLE, 9},
    };
    vtest::TempDir dir;
    const auto samples = staircase(3000, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << (c.isFloat ? " float" : " int"));
        // The trailing letter keeps the 32-bit integer and 32-bit float files apart, as f32i.wav
        // and f32f.wav.
        const std::string path = dir.file("f" + std::to_string(c.bits) + (c.isFloat ? "f" : "i") + ".wav");
        const auto fmt = pcm(48000, 2, c.bits, c.isFloat);
        ExtAudioFileRef f = nullptr;
        ASSERT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, 0, &f), noErr);
        // The client side is float for every case, so the write converts to the file's format and
        // the read below converts back.
        ASSERT_EQ(setClient(f, pcm(48000, 2, 32, true)), noErr);
        AudioBufferList l = oneBuffer(const_cast<float*>(samples.data()), UInt32(samples.size() * 4), 2);
        ASSERT_EQ(ExtAudioFileWrite(f, 3000, &l), noErr);
        EXPECT_EQ(lengthFrames(f), 3000);
        ASSERT_EQ(ExtAudioFileDispose(f), noErr);

        SF_INFO info{};
        SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | c.sfSub);
        EXPECT_EQ(info.frames, 3000);
        sf_close(sf);
        // The multiplication runs before the division, so nothing is lost for 24 bits: 3000 * 2 *
        // 24 / 8 = 18000 bytes of samples after the header.
        EXPECT_EQ(fileBytes(path).size(), 44u + 3000u * 2 * c.bits / 8);

        ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &f), noErr);
        const auto ff = fileFormat(f);
        EXPECT_EQ(ff.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(ff.mFormatFlags, c.flags);
        EXPECT_EQ(ff.mBitsPerChannel, c.bits);
        EXPECT_EQ(ff.mBytesPerFrame, 2 * c.bits / 8);
        EXPECT_EQ(ff.mSampleRate, 48000);
        EXPECT_EQ(lengthFrames(f), 3000);
        ASSERT_EQ(setClient(f, pcm(48000, 2, 32, true)), noErr);
        auto back = readAll<float>(f, 2, 700);
        ASSERT_EQ(back.size(), samples.size());
        // The allowance is one step of the stored format for 8 and 16 bits. The wider formats
        // share 1e-6, which is still several times the 24-bit step of about 1.2e-7.
        const float tolerance = c.bits == 8 ? 1.0f / 128 : c.bits == 16 ? 1.0f / 32768 : 1e-6f;
        for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(back[i], samples[i], tolerance) << i;
        ExtAudioFileDispose(f);
    }
}

TEST(ExtAudioFileWav, OpensAFloatFileWithThePlatformDescriptionAndReadsUntilZero) {
    vtest::TempDir dir;
    const std::string path = dir.file("float.wav");
    const auto fmt = pcm(44100, 2, 32, true);
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, kAudioFileFlags_EraseFile, &f), noErr);
    const auto samples = staircase(10000, 2);
    AudioBufferList l = oneBuffer(const_cast<float*>(samples.data()), UInt32(samples.size() * 4), 2);
    ASSERT_EQ(ExtAudioFileWrite(f, 10000, &l), noErr);
    ASSERT_EQ(ExtAudioFileDispose(f), noErr);

    // The path is absolute, so the prefix yields a proper file URL. Other tests open plain paths,
    // and both forms must work.
    ASSERT_EQ(ExtAudioFileOpenURL(("file://" + path).c_str(), &f), noErr);
    const auto d = fileFormat(f);
    EXPECT_EQ(d.mSampleRate, 44100);
    EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(d.mFormatFlags, 9u);
    EXPECT_EQ(d.mBytesPerPacket, 8u);
    EXPECT_EQ(d.mFramesPerPacket, 1u);
    EXPECT_EQ(d.mBytesPerFrame, 8u);
    EXPECT_EQ(d.mChannelsPerFrame, 2u);
    EXPECT_EQ(d.mBitsPerChannel, 32u);
    EXPECT_EQ(lengthFrames(f), 10000);
    // No client format is set on this handle, so the frames come back in the file's own format,
    // float here, and must match exactly.
    EXPECT_EQ(readAll<float>(f, 2, 4096), samples);
    // Past the end: 0 frames, no error.
    float one[2];
    UInt32 n = 1;
    AudioBufferList l1 = oneBuffer(one, sizeof one, 2);
    EXPECT_EQ(ExtAudioFileRead(f, &n, &l1), noErr);
    EXPECT_EQ(n, 0u);
    ExtAudioFileDispose(f);
}

TEST(ExtAudioFileWav, SixteenBitReadAsSixteenBitIsBitIdentical) {
    vtest::TempDir dir;
    const std::string path = dir.file("i16.wav");
    std::vector<std::int16_t> samples;
    // Steps of 7 from -32768 end at 32766, so the upper limit is never hit and is added by hand
    // below.
    for (int i = -32768; i <= 32767; i += 7) samples.push_back(std::int16_t(i));
    samples.push_back(32767);
    samples.push_back(-32768);
    // A stereo write needs whole frames. The loop gives 9363 samples and the two limits make 9365,
    // so one more is added to reach 4683 frames.
    if (samples.size() % 2) samples.push_back(1);
    const auto fmt = pcm(44100, 2, 16, false);
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, 0, &f), noErr);
    AudioBufferList l = oneBuffer(samples.data(), UInt32(samples.size() * 2), 2);
    ASSERT_EQ(ExtAudioFileWrite(f, UInt32(samples.size() / 2), &l), noErr);
    ASSERT_EQ(ExtAudioFileDispose(f), noErr);
    // Without a client format the 16-bit samples must pass through untouched, so the bytes after
    // the header are compared directly with memory.
    EXPECT_EQ(std::memcmp(fileBytes(path).data() + 44, samples.data(), samples.size() * 2), 0);

    ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &f), noErr);
    EXPECT_EQ(fileFormat(f).mFormatFlags, 12u);
    auto back = readAll<std::int16_t>(f, 2);
    EXPECT_EQ(back, samples);
    ExtAudioFileDispose(f);

    // Mono client of a stereo file: the average of the pair; float client: 1/32768 steps.
    ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &f), noErr);
    ASSERT_EQ(setClient(f, pcm(44100, 1, 32, true)), noErr);
    auto mono = readAll<float>(f, 1);
    ASSERT_EQ(mono.size(), samples.size() / 2);
    // Dividing by 65536 halves the sum and scales it by 32768 in one step. The sum is formed as
    // int, so it cannot overflow 16 bits: the first pair, -32768 and -32761, gives -65529 / 65536,
    // about -0.9999.
    for (std::size_t i = 0; i < mono.size(); i += 97)
        ASSERT_FLOAT_EQ(mono[i], (samples[2 * i] + samples[2 * i + 1]) / 65536.0f);
    ExtAudioFileDispose(f);
}

TEST(ExtAudioFileWav, ReadsIntoNonInterleavedClientBuffers) {
    vtest::TempDir dir;
    const std::string path = dir.file("ni.wav");
    const auto fmt = pcm(44100, 2, 32, true);
    const auto samples = staircase(500, 2);
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileWAVEType, &fmt, nullptr, 0, &f), noErr);
    AudioBufferList l = oneBuffer(const_cast<float*>(samples.data()), UInt32(samples.size() * 4), 2);
    ASSERT_EQ(ExtAudioFileWrite(f, 500, &l), noErr);
    ASSERT_EQ(ExtAudioFileDispose(f), noErr);

    ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &f), noErr);
    auto planar = fmt;
    planar.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    // With one buffer per channel, a frame within a buffer is a single float. Leaving the
    // interleaved value of 8 would contradict the non-interleaved flag.
    planar.mBytesPerFrame = planar.mBytesPerPacket = 4;
    ASSERT_EQ(setClient(f, planar), noErr);
    std::vector<float> left(500), right(500);
    AudioBufferListStorage<2> two;
    // Each buffer holds one channel and 500 frames * 4 bytes = 2000 bytes.
    two.mBuffers[0] = {1, 2000, left.data()};
    two.mBuffers[1] = {1, 2000, right.data()};
    UInt32 n = 500;
    ASSERT_EQ(ExtAudioFileRead(f, &n, two.list()), noErr);
    EXPECT_EQ(n, 500u);
    EXPECT_EQ(two.mBuffers[0].mDataByteSize, 2000u);
    for (std::size_t i = 0; i < 500; ++i) {
        ASSERT_EQ(left[i], samples[2 * i]);
        ASSERT_EQ(right[i], samples[2 * i + 1]);
    }
    // A buffer list too small for the frames asked reads nothing.
    n = 10;
    // Eight bytes hold two frames, fewer than the ten requested. All 500 frames were consumed
    // above, so the size error is reported even when no audio is left, not hidden by a normal end
    // of file.
    two.mBuffers[1].mDataByteSize = 8;
    EXPECT_EQ(ExtAudioFileRead(f, &n, two.list()), kVelmoraFileErr_BufferTooSmall);
    EXPECT_EQ(n, 0u);
    ExtAudioFileDispose(f);
}

TEST(ExtAudioFileWav, MissingFilesAndNullReferencesGiveStatusesNotCrashes) {
    vtest::TempDir dir;
    // The dummy value shows that a failed open resets the reference to null, so a caller cannot go
    // on with a stale one.
    ExtAudioFileRef f = reinterpret_cast<ExtAudioFileRef>(1);
    EXPECT_EQ(ExtAudioFileOpenURL(dir.file("missing.wav").c_str(), &f), kVelmoraFileErr_NotFound);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(ExtAudioFileOpenURL(nullptr, &f), kVelmoraFileErr_Param);
    // The count starts at 10 so that the zero checked below must come from the failed read itself.
    UInt32 n = 10, size = 8;
    SInt64 frames = 0;
    EXPECT_EQ(ExtAudioFileRead(nullptr, &n, nullptr), kVelmoraFileErr_NotOpen);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ExtAudioFileGetProperty(nullptr, kExtAudioFileProperty_FileLengthFrames, &size, &frames),
              kVelmoraFileErr_NotOpen);
    EXPECT_EQ(ExtAudioFileWrite(nullptr, 1, nullptr), kVelmoraFileErr_NotOpen);
    EXPECT_EQ(ExtAudioFileWriteAsync(nullptr, 0, nullptr), kVelmoraFileErr_NotOpen);
    EXPECT_EQ(ExtAudioFileDispose(nullptr), kVelmoraFileErr_NotOpen);
}

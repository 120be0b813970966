/*
 * Checks that each supported kind of audio file opens, reports its format and gives the right
 * sound at the client's rate, and that written files can be read by other programs. Fixtures hold
 * half a second of a 440 Hz sine, made by libsndfile, ffmpeg, sox or the code under test. Since
 * that signal is known, a test can compare frame counts with the duration and the level with the
 * sine's RMS. Kinds that no tool can make on the machine are skipped, not failed.
 */
#include "FileTestSupport.h"

#include "platform/audio/files/AudioFormat.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

using namespace aftest;

namespace {

constexpr double kSeconds = 0.5;

// Interleaved samples at amplitude 0.5, the same in each channel, starting at phase 0. The RMS is
// 0.5 / sqrt(2), about 0.354, which later checks rely on.
std::vector<float> sine(double rate, UInt32 ch, std::size_t frames, double hz = 440) {
    std::vector<float> v(frames * ch);
    for (std::size_t i = 0; i < frames; ++i)
        for (UInt32 c = 0; c < ch; ++c) v[i * ch + c] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    return v;
}

// Answers false when the library refuses the format, for example when it was built without MP3
// support; the caller then skips that kind.
bool writeWithSndfile(const std::string& path, int format, double rate, UInt32 ch) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(ch);
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return false;
    auto s = sine(rate, ch, std::size_t(rate * kSeconds));
    // Counts frames, not samples, hence the division by the channel count.
    sf_writef_float(sf, s.data(), sf_count_t(s.size() / ch));
    sf_close(sf);
    return true;
}

bool writeWithUs(const std::string& path, AudioFileTypeID type, AudioStreamBasicDescription fmt) {
    ExtAudioFileRef f = nullptr;
    if (ExtAudioFileCreateWithURL(path.c_str(), type, &fmt, nullptr, kAudioFileFlags_EraseFile, &f) != noErr)
        return false;
    const UInt32 ch = fmt.mChannelsPerFrame;
    // The client rate equals the file rate, so no rate conversion takes part in making the
    // fixture.
    if (setClient(f, pcm(fmt.mSampleRate, ch, 32, true)) != noErr) return false;
    auto s = sine(fmt.mSampleRate, ch, std::size_t(fmt.mSampleRate * kSeconds));
    AudioBufferList l = oneBuffer(s.data(), UInt32(s.size() * 4), ch);
    OSStatus w = ExtAudioFileWrite(f, UInt32(s.size() / ch), &l);
    // Dispose stands first so that it runs even after a failed write. Both must succeed, because
    // an encoder may still write its last packets while closing.
    return ExtAudioFileDispose(f) == noErr && w == noErr;
}

// Completes the description through FormatInfo, since a caller knows only the rate and channel
// count. The status is not checked: if the call fails, the later create or open shows it.
AudioStreamBasicDescription aacFormat(double rate, UInt32 ch) {
    AudioStreamBasicDescription d{};
    d.mFormatID = kAudioFormatMPEG4AAC;
    d.mSampleRate = rate;
    d.mChannelsPerFrame = ch;
    UInt32 size = sizeof d;
    AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &d);
    return d;
}

/** Makes a fixture of the kind the extension names; answers false when no tool can. */
bool makeFixture(const std::string& ext, double rate, UInt32 ch, const std::string& path) {
    if (ext == "wav" || ext == "wave") return writeWithUs(path, kAudioFileWAVEType, pcm(rate, ch, 16, false));
    if (ext == "caf" || ext == "caff") return writeWithSndfile(path, SF_FORMAT_CAF | SF_FORMAT_PCM_16, rate, ch);
    if (ext == "aif" || ext == "aiff") return writeWithSndfile(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, rate, ch);
    if (ext == "m4a" || ext == "m4r") return writeWithUs(path, kAudioFileM4AType, aacFormat(rate, ch));
    if (ext == "mp3") return writeWithSndfile(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, ch);
    if (ext == "aac") {
        // Raw AAC with ADTS headers comes from ffmpeg. Its sine source has amplitude 1/8, so
        // volume=4 brings it to the 0.5 that the level check expects; for stereo the one channel
        // is copied to both sides.
        if (!haveTool("ffmpeg")) return false;
        return run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(int(rate)) +
                   ":duration=" + std::to_string(kSeconds) +
                   (ch == 2 ? " -af 'volume=4,pan=stereo|c0=c0|c1=c0'" : " -af volume=4") +
                   " -c:a aac -f adts '" + path + "'");
    }
    return false;
}

// The range counts samples, not frames, and must not be empty: with from equal to to, the division
// is 0 / 0 and the result is not a number.
double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

} // namespace

TEST(ExtAudioFileFormats, EveryImportKindOpensAtEachRateAndReadsAtTheClientRate) {
    vtest::TempDir dir;
    const char* kinds[] = {"wav", "wave", "caf", "caff", "aif", "aiff", "m4a", "m4r", "aac", "mp3"};
    for (const char* ext : kinds) {
        for (double rate : {22050.0, 44100.0, 48000.0}) {
            for (UInt32 ch : {1u, 2u}) {
                SCOPED_TRACE(testing::Message() << ext << " " << rate << " Hz " << ch << " ch");
                const std::string path =
                    dir.file(std::string("in") + std::to_string(int(rate)) + "_" + std::to_string(ch) + "." + ext);
                // Leaves all three loops at once, so one failed fixture skips the remaining rates
                // and channel counts of that extension too.
                if (!makeFixture(ext, rate, ch, path)) {
                    std::printf("[  SKIP    ] no tool makes .%s fixtures here\n", ext);
                    goto nextKind;
                }
                ExtAudioFileRef f = nullptr;
                ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &f), noErr);
                const auto ff = fileFormat(f);
                EXPECT_EQ(ff.mSampleRate, rate);
                EXPECT_EQ(ff.mChannelsPerFrame, ch);
                const SInt64 estimate = lengthFrames(f);
                // The length may be an estimate for compressed files, so a tenth of a second is
                // allowed either way: at 44100 Hz, 22050 give or take 4410 frames.
                EXPECT_NEAR(double(estimate), rate * kSeconds, rate * 0.1);

                // The import's client format: 16-bit at 44,100 Hz.
                ASSERT_EQ(setClient(f, pcm(44100, ch, 16, false)), noErr);
                // Keeps the buffer at 32768 samples for mono and stereo alike: 32768 or 16384
                // frames for each read.
                auto shorts = readAll<std::int16_t>(f, ch, 32768 / ch);
                ExtAudioFileDispose(f);
                const bool pcmKind = ff.mFormatID == kAudioFormatLinearPCM;
                // The count is in client frames, so it is 22050 whatever the rate of the file.
                const double expected = 44100 * kSeconds;
                // Compressed data: up to an encoder frame of priming and padding each side.
                const double tolerance = pcmKind ? 2 : 2 * 1152 * 44100 / rate + 64;
                // The tolerance is in client frames too, so it grows as the file rate falls: 2 *
                // 1152 * 44100 / 22050 + 64 = 4672 for a compressed file at 22050 Hz, and 2368 at
                // 44100 Hz. PCM has no padding and gets 2 frames for rounding in the rate
                // conversion.
                EXPECT_NEAR(double(shorts.size() / ch), expected, tolerance);
                std::vector<float> v(shorts.size());
                for (std::size_t i = 0; i < v.size(); ++i) v[i] = shorts[i] / 32768.0f;
                // Stops here if far too little was read, since the level below is taken from the
                // middle half of the samples. Using the middle keeps the silence of priming and
                // padding out of the average.
                ASSERT_GT(v.size(), std::size_t(expected * 0.5 * ch));
                // A 0.5-amplitude sine keeps its level through decoding and rate conversion.
                EXPECT_NEAR(rms(v, v.size() / 4, v.size() * 3 / 4), 0.5 / std::sqrt(2.0), 0.02);
            }
        }
    // The jump lands at the end of the outer loop's body, so the next extension follows. The empty
    // statement is there because a label needs one after it.
    nextKind:;
    }
}

TEST(ExtAudioFileFormats, ContentDecidesTheFormatNotTheName) {
    vtest::TempDir dir;
    // An MPEG-4 file named .mp3, and a WAV named .m4a.
    const std::string mp4 = dir.file("song.mp3"), wav = dir.file("song.m4a");
    // The fixtures are written with the type given explicitly, so the misleading extension plays
    // no part in making them.
    ASSERT_TRUE(writeWithUs(mp4, kAudioFileM4AType, aacFormat(44100, 2)));
    ASSERT_TRUE(writeWithUs(wav, kAudioFileWAVEType, pcm(44100, 2, 16, false)));
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(mp4.c_str(), &f), noErr);
    EXPECT_EQ(fileFormat(f).mFormatID, kAudioFormatMPEG4AAC);
    // An AAC packet holds 1024 frames, so this shows that the stream itself was looked at, not
    // just the container.
    EXPECT_EQ(fileFormat(f).mFramesPerPacket, 1024u);
    // The handle is used again for the second file, so the first must be disposed before the open
    // overwrites it.
    ExtAudioFileDispose(f);
    ASSERT_EQ(ExtAudioFileOpenURL(wav.c_str(), &f), noErr);
    EXPECT_EQ(fileFormat(f).mFormatID, kAudioFormatLinearPCM);
    ExtAudioFileDispose(f);
}

TEST(ExtAudioFileFormats, AFloatWavFromSoxReadsRight) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is not installed; the float WAV from another program is not checked";
    vtest::TempDir dir;
    const std::string path = dir.file("sox.wav");
    // Synthesises the same signal as sine(): 440 Hz, amplitude 0.5, half a second, so the samples
    // can be compared one by one.
    ASSERT_TRUE(run("sox -n -e floating-point -b 32 -r 44100 -c 2 '" + path + "' synth 0.5 sine 440 vol 0.5"));
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &f), noErr);
    const auto ff = fileFormat(f);
    // 9 is the float flag (1) together with the packed flag (8).
    EXPECT_EQ(ff.mFormatFlags, 9u);
    EXPECT_EQ(ff.mBitsPerChannel, 32u);
    EXPECT_EQ(ff.mChannelsPerFrame, 2u);
    EXPECT_EQ(lengthFrames(f), 22050);
    // No client format is set, so this also relies on the default being 32-bit float at the file's
    // own rate.
    auto v = readAll<float>(f, 2);
    ExtAudioFileDispose(f);
    ASSERT_EQ(v.size(), 44100u);
    const auto expected = sine(44100, 2, 22050);
    // Comparing each sample catches a shift, swapped channels or a wrong scale, which an RMS would
    // let through.
    for (std::size_t i = 0; i < v.size(); ++i) ASSERT_NEAR(v[i], expected[i], 5e-3) << i;
}

TEST(ExtAudioFileFormats, MoreThanTwoChannelsReadAsStereo) {
    vtest::TempDir dir;
    const std::string path = dir.file("six.wav");
    ASSERT_TRUE(writeWithUs(path, kAudioFileWAVEType, pcm(48000, 6, 16, false)));
    ExtAudioFileRef f = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &f), noErr);
    EXPECT_EQ(fileFormat(f).mChannelsPerFrame, 6u);
    AudioStreamBasicDescription client;
    UInt32 size = sizeof client;
    ASSERT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_ClientDataFormat, &size, &client), noErr);
    // Read before any client format is set: the default is already stereo though the file has six
    // channels.
    EXPECT_EQ(client.mChannelsPerFrame, 2u);
    // Asking for all six channels is refused, and the next call shows that the file still takes a
    // valid format afterwards.
    EXPECT_EQ(setClient(f, pcm(44100, 6, 16, false)), kVelmoraFileErr_UnsupportedFormat);
    ASSERT_EQ(setClient(f, pcm(44100, 2, 32, true)), noErr);
    auto v = readAll<float>(f, 2);
    ExtAudioFileDispose(f);
    // Half a second at 48000 Hz is 24000 frames in the file and 22050 at the client rate.
    EXPECT_NEAR(double(v.size() / 2), 22050, 2);
    // Only a lower bound, because the level depends on how six channels are mixed into two. A
    // full-level sine would give about 0.354; silence or a nearly lost signal fails.
    EXPECT_GT(rms(v, v.size() / 4, v.size() * 3 / 4), 0.2);
}

TEST(ExtAudioFileFormats, ExportFormatsWriteWhatOtherProgramsRead) {
    // 44,100 Hz 16-bit client data into a 22,050 Hz WAV, and AAC at each bit rate.
    vtest::TempDir dir;
    const auto client = pcm(44100, 2, 16, false);
    std::vector<std::int16_t> data(44100 * 2);
    for (std::size_t i = 0; i < 44100; ++i)
        data[2 * i] = data[2 * i + 1] = std::int16_t(16000 * std::sin(2 * M_PI * 440 * double(i) / 44100));

    const std::string low = dir.file("low.wav");
    ExtAudioFileRef f = nullptr;
    const auto lowFmt = pcm(22050, 2, 16, false);
    ASSERT_EQ(ExtAudioFileCreateWithURL(low.c_str(), kAudioFileWAVEType, &lowFmt, nullptr, kAudioFileFlags_EraseFile, &f), noErr);
    ASSERT_EQ(setClient(f, client), noErr);
    // Five writes, four of 10000 frames and a last one of 4100. The rate converter must carry its
    // state from one to the next, or frames would be lost or added at the seams and the total
    // would drift from 22050.
    for (std::size_t at = 0; at < 44100; at += 10000) {
        const UInt32 n = UInt32(std::min<std::size_t>(10000, 44100 - at));
        // Two 16-bit channels make 4 bytes a frame; the offset counts samples, so it is twice the
        // frame position.
        AudioBufferList l = oneBuffer(data.data() + at * 2, n * 4, 2);
        ASSERT_EQ(ExtAudioFileWrite(f, n, &l), noErr);
    }
    // The file must be finished before another library opens it.
    ASSERT_EQ(ExtAudioFileDispose(f), noErr);
    SF_INFO info{};
    SNDFILE* sf = sf_open(low.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(double(info.frames), 22050, 2);
    sf_close(sf);

    std::vector<std::size_t> sizes;
    // Runs from the highest rate to the lowest; the size comparisons after the loop depend on this
    // order.
    for (UInt32 bitRate : {160000u, 128000u, 64000u}) {
        SCOPED_TRACE(bitRate);
        const std::string path = dir.file("e" + std::to_string(bitRate) + ".m4r");
        const auto fmt = aacFormat(44100, 2);
        ASSERT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileM4AType, &fmt, nullptr, kAudioFileFlags_EraseFile, &f), noErr);
        ASSERT_EQ(setClient(f, client), noErr);
        AudioConverterRef conv = nullptr;
        UInt32 size = sizeof conv;
        ASSERT_EQ(ExtAudioFileGetProperty(f, kExtAudioFileProperty_AudioConverter, &size, &conv), noErr);
        // The rate has to be set before the first write, because it is fixed once the encoder
        // runs, as the check after the writes shows.
        ASSERT_EQ(AudioConverterSetProperty(conv, kAudioConverterEncodeBitRate, sizeof bitRate, &bitRate), noErr);
        void* none = nullptr;
        // Setting a null configuration tells the file that its converter was changed directly, so
        // that it takes up the new settings.
        ASSERT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ConverterConfig, sizeof none, &none), noErr);
        UInt32 canResume = 0;
        size = sizeof canResume;
        ASSERT_EQ(AudioConverterGetProperty(conv, kAudioConverterPropertyCanResumeFromInterruption, &size, &canResume), noErr);
        EXPECT_EQ(canResume, 1u);
        // Writes the same second four times. 440 Hz makes whole cycles in a second, so the sine
        // runs on without a jump at the seams.
        for (int second = 0; second < 4; ++second) {
            AudioBufferList l = oneBuffer(data.data(), UInt32(data.size() * 2), 2);
            ASSERT_EQ(ExtAudioFileWrite(f, 44100, &l), noErr);
        }
        // The encoder is running now: its bit rate is fixed.
        EXPECT_NE(AudioConverterSetProperty(conv, kAudioConverterEncodeBitRate, sizeof bitRate, &bitRate), noErr);
        ASSERT_EQ(ExtAudioFileDispose(f), noErr);
        // Measured after dispose, when the file is complete. At 160000 bits per second, 4 s are
        // 80000 bytes, so 64000 to 96000 pass.
        sizes.push_back(fileBytes(path).size());
        // The size follows the bit rate: 4 s at the rate, within a fifth.
        EXPECT_NEAR(double(sizes.back()), 4 * bitRate / 8.0, 0.2 * 4 * bitRate / 8.0);

        ASSERT_EQ(ExtAudioFileOpenURL(path.c_str(), &f), noErr);
        EXPECT_EQ(fileFormat(f).mFormatID, kAudioFormatMPEG4AAC);
        auto back = readAll<float>(f, 2, 4096);
        ExtAudioFileDispose(f);
        // Allows two AAC packets of 1024 frames for priming and padding.
        EXPECT_NEAR(double(back.size() / 2), 4 * 44100, 2048);
        // The source peaks at 16000 of 32768, about 0.488, so its RMS is about 0.345.
        EXPECT_NEAR(rms(back, back.size() / 4, back.size() * 3 / 4), 16000 / 32768.0 / std::sqrt(2.0), 0.03);
        if (haveTool("ffprobe")) {
            EXPECT_TRUE(run("ffprobe -v error -show_entries stream=codec_name '" + path + "' | grep -q codec_name=aac"));
        }
    }
    // The size ranges accepted above overlap, so these two checks are what proves that a lower bit
    // rate gives a smaller file.
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
}

TEST(AudioFormatInfo, CompletesDescriptions) {
    AudioStreamBasicDescription aac{};
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mChannelsPerFrame = 1;
    UInt32 size = sizeof aac;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &aac), noErr);
    // The rate was left at 0 and is filled with 44100, while the channel count that was given
    // stays. Bytes per packet remain 0 because AAC packets vary in size.
    EXPECT_EQ(aac.mSampleRate, 44100);
    EXPECT_EQ(aac.mFramesPerPacket, 1024u);
    EXPECT_EQ(aac.mChannelsPerFrame, 1u);
    EXPECT_EQ(aac.mBytesPerPacket, 0u);

    AudioStreamBasicDescription lpcm{};
    lpcm.mFormatID = kAudioFormatLinearPCM;
    lpcm.mSampleRate = 22050;
    // 12 is the signed integer flag (4) together with the packed flag (8).
    lpcm.mFormatFlags = 12;
    lpcm.mChannelsPerFrame = 2;
    lpcm.mBitsPerChannel = 16;
    ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &lpcm), noErr);
    // Worked out from the other fields: 16 / 8 * 2 channels = 4 bytes a frame, and a PCM packet is
    // one frame.
    EXPECT_EQ(lpcm.mBytesPerFrame, 4u);
    EXPECT_EQ(lpcm.mBytesPerPacket, 4u);
    EXPECT_EQ(lpcm.mFramesPerPacket, 1u);

    AudioStreamBasicDescription other{};
    other.mFormatID = fnd::fourCC("zzzz");
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &other),
              kVelmoraFileErr_UnsupportedFormat);
    // Too small for a description. The format passed is one that was accepted before, so only the
    // size can cause the refusal.
    size = 8;
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &aac),
              kVelmoraFileErr_BadPropertySize);
}

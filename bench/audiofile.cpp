// Reading and encoding ten minutes of audio through the audio-file services, each beside ffmpeg
// doing the same job on the same file in the same run. Counters: ours_s, ffmpeg_s and ratio
// (ours / ffmpeg; goals: at most 1.3 for reading, 1.1 for AAC encoding).

#include "platform/audio/files/AudioFormat.h"
#include "platform/audio/files/ExtAudioFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 600;
constexpr int kRate = 44100;

// The steady clock cannot jump when the system time is set, so differences between two calls are
// true durations.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// True only when the command exits with status 0. Both output streams are discarded to keep
// ffmpeg's text out of the benchmark report.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The folder is filled in as soon as it exists, before ffmpeg runs, so that main() can remove it
// even when ok stays false.
struct Fixtures {
    std::string folder, wav, mp3, m4a;
    bool ok = false;
};

/** A 10-minute stereo programme (two drifting tones and a little noise) as 16-bit WAV, MP3 and
    M4A, made once per run by ffmpeg. */
const Fixtures& fixtures() {
    // The lambda runs once, at the first call. The benchmarks call fixtures() before their timed
    // loops, so making the files is not measured.
    static Fixtures f = [] {
        Fixtures x;
        char folder[] = "/tmp/velmora-bench-XXXXXX";
        if (!mkdtemp(folder)) return x;
        x.folder = folder;
        x.wav = x.folder + "/ten.wav";
        x.mp3 = x.folder + "/ten.mp3";
        x.m4a = x.folder + "/ten.m4a";
        // The "|" separates the expressions of the two channels, and the quotes keep the shell
        // from acting on it. The pitch is the derivative of the phase: (220+0.5t)t gives 220+t Hz,
        // so the left tone climbs from 220 to 820 Hz in 600 seconds, and the right one from 330 to
        // 690 Hz.
        const std::string src = "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*(220+0.5*t)*t)+0.05*(random(0)-0.5)|"
                                "0.3*sin(2*PI*(330+0.3*t)*t)+0.05*(random(1)-0.5):s=44100:d=" +
                                std::to_string(kSeconds) + "\"";
        // The WAV comes first because the other two are encoded from it; the chain stops at the
        // first failure.
        x.ok = run("ffmpeg -nostdin -y -v error " + src + " -c:a pcm_s16le " + x.wav) &&
               run("ffmpeg -nostdin -y -v error -i " + x.wav + " -c:a libmp3lame -b:a 192k " + x.mp3) &&
               run("ffmpeg -nostdin -y -v error -i " + x.wav + " -c:a aac -b:a 160k " + x.m4a);
        return x;
    }();
    return f;
}

// The time includes starting a shell and the ffmpeg process, since run() goes through
// std::system(). A failed run gives -1.
double ffmpegSeconds(const std::string& args) {
    const double t0 = now();
    if (!run("ffmpeg -nostdin -v error " + args)) return -1;
    return now() - t0;
}

AudioStreamBasicDescription clientFormat(bool isFloat) {
    AudioStreamBasicDescription d;
    const UInt32 bits = isFloat ? 32 : 16;
    d.mSampleRate = kRate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked;
    // Interleaved stereo: a frame is 32 / 8 * 2 = 8 bytes as float and 4 as 16-bit integers.
    // Linear PCM has one frame to a packet, so both sizes are equal.
    d.mBytesPerPacket = d.mBytesPerFrame = bits / 8 * 2;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = 2;
    d.mBitsPerChannel = bits;
    return d;
}

/** Reads the whole file as 44,100 Hz float stereo; answers the frames read. */
std::int64_t readThrough(const std::string& path) {
    ExtAudioFileRef f = nullptr;
    if (ExtAudioFileOpenURL(path.c_str(), &f) != noErr) return -1;
    const auto client = clientFormat(true);
    // Has to come before the first read: from here on the file's own format is decoded and
    // converted to the client format.
    ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
    std::vector<float> buf(32768 * 2);
    std::int64_t total = 0;
    for (;;) {
        // The count goes in as the room in the buffer and comes out as the frames delivered, so it
        // and the buffer list are set up afresh for each read. Zero frames mean the end of the
        // file.
        UInt32 n = 32768;
        AudioBufferList l;
        l.mNumberBuffers = 1;
        l.mBuffers[0] = {2, UInt32(buf.size() * 4), buf.data()};
        if (ExtAudioFileRead(f, &n, &l) != noErr || n == 0) break;
        total += n;
    }
    ExtAudioFileDispose(f);
    return total;
}

void reportPair(benchmark::State& state, double ours, double theirs) {
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = theirs;
    // Below 1 our code was faster; 0 stands for a missing ffmpeg time and avoids a division by
    // zero.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void readBench(benchmark::State& state, const std::string& path) {
    if (!fixtures().ok) {
        state.SkipWithError("ffmpeg could not make the fixtures");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        const std::int64_t frames = readThrough(path);
        const double t = now() - t0;
        // The benchmarks are registered with manual time, so each pass must report its own. The
        // ffmpeg run below stays out of it and appears only in the counters.
        state.SetIterationTime(t);
        ours += t;
        // The limit is 599 * 44100 = 26,415,900 frames of the full 26,460,000, one second of
        // slack. The -1 of a file that would not open falls below it too.
        if (frames < std::int64_t(kSeconds - 1) * kRate) state.SkipWithError("short read");
        theirs += ffmpegSeconds("-i " + path + " -f f32le - > /dev/null");
    }
    reportPair(state, ours / double(state.iterations()), theirs / double(state.iterations()));
}

void BM_ReadMp3ClientFormat(benchmark::State& state) { readBench(state, fixtures().mp3); }
void BM_ReadM4aClientFormat(benchmark::State& state) { readBench(state, fixtures().m4a); }

void BM_EncodeAac(benchmark::State& state) {
    if (!fixtures().ok) {
        state.SkipWithError("ffmpeg could not make the fixtures");
        return;
    }
    // Our encoder takes the samples from memory, ffmpeg from the (cached) WAV file.
    std::vector<std::int16_t> pcm;
    {
        ExtAudioFileRef f = nullptr;
        ExtAudioFileOpenURL(fixtures().wav.c_str(), &f);
        std::vector<std::int16_t> buf(32768 * 2);
        for (;;) {
            UInt32 n = 32768;
            AudioBufferList l;
            l.mNumberBuffers = 1;
            l.mBuffers[0] = {2, UInt32(buf.size() * 2), buf.data()};
            if (!f || ExtAudioFileRead(f, &n, &l) != noErr || n == 0) break;
            // n counts frames and the vector holds single samples, two to a frame; hence
            // pcm.size() / 2 below wherever frames are meant.
            pcm.insert(pcm.end(), buf.begin(), buf.begin() + n * 2);
        }
        ExtAudioFileDispose(f);
    }
    const std::string out = fixtures().folder + "/ours.m4a", theirsOut = fixtures().folder + "/theirs.m4a";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        AudioStreamBasicDescription d{};
        d.mFormatID = kAudioFormatMPEG4AAC;
        d.mChannelsPerFrame = 2;
        UInt32 size = sizeof d;
        // Only the format and the channel count are given; the query fills in what follows from
        // them.
        AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &d);
        ExtAudioFileRef f = nullptr;
        ExtAudioFileCreateWithURL(out.c_str(), kAudioFileM4AType, &d, nullptr, kAudioFileFlags_EraseFile, &f);
        const auto client = clientFormat(false);
        ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
        AudioConverterRef conv = nullptr;
        size = sizeof conv;
        // The converter is asked for after the client format is set, since it is the link between
        // that format and the file's. Its bit rate matches the 160k given to ffmpeg, so that both
        // encoders do comparable work.
        ExtAudioFileGetProperty(f, kExtAudioFileProperty_AudioConverter, &size, &conv);
        const UInt32 bitRate = 160000;
        AudioConverterSetProperty(conv, kAudioConverterEncodeBitRate, sizeof bitRate, &bitRate);
        // Counts in frames. The full 26,460,000 frames take 403 writes of 65,536 and a last one of
        // 48,992, which the minimum below cuts to size.
        for (std::size_t at = 0; at < pcm.size() / 2; at += 65536) {
            const UInt32 n = UInt32(std::min<std::size_t>(65536, pcm.size() / 2 - at));
            AudioBufferList l;
            l.mNumberBuffers = 1;
            l.mBuffers[0] = {2, n * 4, pcm.data() + at * 2};
            if (ExtAudioFileWrite(f, n, &l) != noErr) state.SkipWithError("write failed");
        }
        // Closing belongs to the measured time, because the encoder's remaining output is written
        // and the file finished only here.
        if (ExtAudioFileDispose(f) != noErr) state.SkipWithError("dispose failed");
        const double t = now() - t0;
        state.SetIterationTime(t);
        ours += t;
        theirs += ffmpegSeconds("-y -i " + fixtures().wav + " -c:a aac -b:a 160k " + theirsOut);
    }
    reportPair(state, ours / double(state.iterations()), theirs / double(state.iterations()));
}

} // namespace

// The pass counts are fixed because each pass handles ten minutes of audio twice, once by our code
// and once by ffmpeg; the counters are means over these passes.
BENCHMARK(BM_ReadMp3ClientFormat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadM4aClientFormat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EncodeAac)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!fixtures().folder.empty()) run("rm -rf '" + fixtures().folder + "'");
    return 0;
}

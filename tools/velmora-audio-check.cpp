// velmora-audio-check: lists the audio devices, plays one second of a 440 Hz tone through the
// engine's graph host on the default device, and, when a microphone exists, records one second
// from it through mixer bus 32 (the pass-through) into velmora-recorded.wav. With --play it plays a
// file through a sequence player and the mixer instead; with --scrub it sweeps the scrubber across
// a file.
//
//   velmora-audio-check [recorded.wav]
//   velmora-audio-check --play FILE.wav | --scrub FILE.wav
//   VELMORA_AUDIO=null VELMORA_AUDIO_OUTPUT=out.wav velmora-audio-check --play FILE.wav   compares out.wav with the file
//   VELMORA_AUDIO=null VELMORA_AUDIO_OUTPUT=out.wav velmora-audio-check      the tone lands in out.wav
//   VELMORA_AUDIO=null VELMORA_AUDIO_INPUT=in.wav velmora-audio-check        the recording matches in.wav

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "core/engine/Tamburet.h"
#include "core/storage/OrvelExtAudioFile.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/audio/units/HardwareIOUnit.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frames in one second at 44,100 Hz, the rate used throughout. It sizes the tone and the recording
// buffer and limits how much of a file main reads back.
constexpr UInt32 kSecond = 44100;

/** A sine of `hz` for exactly `frames` frames, then silence; float stereo. */
class ToneNode : public OrvelCallbackUnit {
public:
    // The callback receives `this` as its context, so the node must stay at the same address for
    // as long as it is connected.
    ToneNode(double hz, UInt32 frames) : hz_(hz), frames_(frames) {
        streamDescription = StreamDescription::workingFormat(2);
        callbackData = AURenderCallbackStruct{&render, this};
    }
    // Polled from the main thread while the callback runs, hence the atomic. It stops at frames_,
    // so reaching that value means the whole tone has been rendered.
    UInt32 rendered() const { return rendered_.load(); }

private:
    static OSStatus render(void* ctx, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                           AudioBufferList* io) {
        auto* self = static_cast<ToneNode*>(ctx);
        float* out = static_cast<float*>(io->mBuffers[0].mData);
        // Carries on from the frame where the previous cycle ended. The phase comes from this
        // absolute frame number, so the sine has no jump between cycles.
        UInt32 done = self->rendered_.load(std::memory_order_relaxed);
        for (UInt32 i = 0; i < frames; ++i, ++done) {
            // The tone can end inside a cycle: with 512-frame cycles, 86 of them make 44,032
            // frames, so the 87th holds 68 frames of tone and 444 of silence.
            const float v = done < self->frames_ ? float(0.25 * std::sin(2 * M_PI * self->hz_ * done / 44100.0)) : 0.0f;
            out[2 * i] = out[2 * i + 1] = v;
        }
        // Capping the count keeps later cycles silent and stops it from growing, however long the
        // host runs. Relaxed order is enough because no other data is handed over through it.
        self->rendered_.store(std::min(done, self->frames_), std::memory_order_relaxed);
        return noErr;
    }
    double hz_;
    UInt32 frames_;
    std::atomic<UInt32> rendered_{0};
};

/** The input callback: renders the microphone (element 1) into a one-second buffer. */
struct Recorder {
    // Must be set before the callback is enabled, since input() renders from it.
    AudioUnit hardware = nullptr;
    // Allocated in full before recording starts, so the callback only copies into it. Interleaved
    // stereo, hence two floats per frame.
    std::vector<float> frames = std::vector<float>(kSecond * 2, 0.0f);
    // Frames stored so far, and also the position where the next callback writes.
    std::atomic<UInt32> recorded{0};
    std::atomic<int> failures{0};
    static OSStatus input(void* ctx, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                          UInt32 n, AudioBufferList*) {
        auto* r = static_cast<Recorder*>(ctx);
        const UInt32 at = r->recorded.load(std::memory_order_relaxed);
        // With the buffer full, later callbacks do nothing, so main can read the samples while the
        // device is still stopping.
        if (at >= kSecond) return noErr;
        // Trims the last cycle to the room left: with 512-frame cycles and 44,032 frames stored,
        // only 68 are kept. The render below still pulls all n frames.
        const UInt32 take = std::min(n, kSecond - at);
        float scratch[2 * 4096];
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = AudioBuffer{2, UInt32(sizeof scratch), scratch};
        const OSStatus st = AudioUnitRender(r->hardware, flags, ts, bus, n, &list);
        if (st) {
            // A failed render leaves `recorded` alone, so the next callback writes at the same
            // position. The failure count appears in the timeout message.
            r->failures.fetch_add(1);
            return st;
        }
        std::copy(scratch, scratch + take * 2, r->frames.data() + std::size_t(at) * 2);
        // Release pairs with the acquire load in main: once main sees the full count, it also sees
        // every sample copied before it.
        r->recorded.store(at + take, std::memory_order_release);
        return noErr;
    }
};

// Checks the condition about every 5 ms and drains the real-time log between checks. The condition
// is tested before the clock, so one that has come true during the last sleep still counts as
// success, even past the deadline.
template <class Pred>
bool waitFor(Pred pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fnd::RtLog::drain();
    }
    return true;
}

/** Frequency from the rising zero crossings of the first channel. */
double estimateHz(const std::vector<float>& interleaved, int channels) {
    // Frames, not samples: the vector holds `channels` values for each frame.
    std::size_t n = interleaved.size() / std::size_t(channels);
    long first = -1, last = -1, count = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const float a = interleaved[(i - 1) * channels], b = interleaved[i * channels];
        // The strict test on the earlier sample means that a run of zeros adds no crossings, so
        // silence before or after the tone does not lower the estimate.
        if (a < 0 && b >= 0) {
            if (first < 0) first = long(i);
            last = long(i);
            ++count;
        }
    }
    // One crossing marks no full period, and would also make the divisor below zero.
    if (count < 2) return 0;
    // The number of periods is one less than the number of crossings. Crossings at frames 101, 201
    // and 301 span two periods in 200 frames, which gives 44100 * 2 / 200 = 441 Hz.
    return 44100.0 * double(count - 1) / double(last - first);
}

// Writes to a temporary name and renames it only after a complete write, so a failure leaves any
// earlier recording at `path` as it was.
bool writeWav(const std::string& path, const std::vector<float>& frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::string tmp = path + ".tmp";
    SNDFILE* f = sf_open(tmp.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // libsndfile counts frames here, so the float count is halved. A short write counts as
    // failure.
    const bool ok = sf_writef_float(f, frames.data(), sf_count_t(frames.size() / 2)) == sf_count_t(frames.size() / 2);
    sf_close(f);
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Returns at most maxFrames frames, interleaved. When the file cannot be opened, *channels is left
// untouched; callers set it to 0 beforehand and read 0 as "nothing was read".
std::vector<float> readWav(const char* path, int* channels, sf_count_t maxFrames) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f) return {};
    const sf_count_t n = std::min(info.frames, maxFrames);
    std::vector<float> v(std::size_t(n) * std::size_t(info.channels));
    sf_readf_float(f, v.data(), n);
    sf_close(f);
    *channels = info.channels;
    return v;
}


/** The file's frames as a sequence over a new wave in `folder`: 44,100 Hz float, one or two
    channels. Null, with the reason printed, when the file cannot be read. */
std::shared_ptr<const OrvelWaveSequence> loadSequence(const std::string& path, const std::string& folder,
                                                      std::vector<float>* samples, UInt32* channels) {
    auto file = OrvelExtAudioFileOpen(path);
    if (!file || !file->file) {
        std::printf("Cannot open %s as audio\n", path.c_str());
        return nullptr;
    }
    *channels = std::clamp<UInt32>(file->fileFormat.mChannelsPerFrame, 1, 2);
    // Reads are delivered in this format whatever the file holds, so the rest of the check handles
    // only float samples. Files with more than two channels are read as two.
    const StreamDescription client = StreamDescription::workingFormat(*channels);
    OrvelExtAudioFileSetClientFormat(file.get(), &client);
    std::vector<float> chunk(std::size_t(65536) * *channels);
    // Read until the file says no more: compressed lengths are estimates.
    while (UInt32 n = OrvelExtAudioFileRead(file.get(), chunk.data(), 65536))
        samples->insert(samples->end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(n) * *channels);
    // Taken from the samples actually read, not from a length the file declares.
    const auto frames = UInt32(samples->size() / *channels);
    if (frames == 0) {
        std::printf("%s holds no frames\n", path.c_str());
        return nullptr;
    }
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &client, "Play check", folder);
    if (!wave) {
        std::printf("Cannot make a wave of %u frames in %s\n", frames, folder.c_str());
        return nullptr;
    }
    // The wave gets its own copy. The caller keeps `samples`, which playCheck later compares with
    // the captured output.
    std::copy(samples->begin(), samples->end(), wave->mutableData());
    return OrvelWaveSequence::sequenceWithWave(wave);
}

/** A private folder for the check's wave, removed at exit. */
std::string scratchFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-play-check-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so on success templ already holds the real path.
    // An empty string means that no folder was made.
    if (!mkdtemp(templ.data())) return std::string();
    return templ;
}

/** Lets `seconds` of real time pass on the main run loop (deferred releases run there). */
void runMainLoop(double seconds) {
    fnd::RunLoop::main().runFor(seconds);
    fnd::RtLog::drain();
}

/** What the timed device captured, when VELMORA_AUDIO_OUTPUT names its file. */
std::vector<float> capturedOutput(sf_count_t maxFrames) {
    // An unset variable and an unreadable file both give an empty result. A caller that must tell
    // them apart has to look at the variable itself, as scrubCheck does.
    const char* out = std::getenv("VELMORA_AUDIO_OUTPUT");
    if (!out) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(120)); // the capture writer drains every 50 ms
    int ch = 0;
    auto captured = readWav(out, &ch, maxFrames);
    // Callers index the result as left and right pairs, so a capture with another channel count is
    // dropped.
    return ch == 2 ? captured : std::vector<float>{};
}

/** --play: the whole file through a 16-bit player on mixer bus 0. */
int playCheck(const std::string& path) {
    const std::string folder = scratchFolder();
    std::vector<float> samples;
    UInt32 channels = 0;
    auto sequence = loadSequence(path, folder, &samples, &channels);
    if (!sequence) return 1;
    const UInt32 frames = sequence->sampleCount();
    std::printf("Playing %s: %u frames (%.2f s), %u channel%s, through a player on mixer bus 0...\n", path.c_str(),
                frames, frames / 44100.0, channels, channels == 1 ? "" : "s");

    Tamburet* host = Tamburet::sharedInstance();
    // Buses are numbered from 0, so 34 of them make bus 33, the one scrubCheck uses, the highest.
    host->mixer()->setInputBusCount(34);
    auto player = std::make_unique<OrvelSequencePlayer>(sequence, true);
    host->connect(player.get(), 0, host->mixer(), 0);
    host->initialise();
    // Started before the polling loop, which ends as soon as isPlaying() is false.
    player->play();
    host->play();
    float peakL = 0, peakR = 0;
    // The file's own length plus three seconds of slack: 88,200 frames get 5 seconds. This bounds
    // the loop if the player never reaches its end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(frames / 44100.0 + 3.0);
    double nextReport = 0.5;
    while (player->isPlaying() && std::chrono::steady_clock::now() < deadline) {
        runMainLoop(0.02);
        peakL = std::max(peakL, player->peakValueL());
        peakR = std::max(peakR, player->peakValueR());
        const double at = player->playPosition() / 44100.0;
        // The next report is set from the position just printed, not from a fixed grid: one made
        // at 0.51 s puts the next at 1.01 s or later.
        if (at >= nextReport) {
            std::printf("  %6.2f s  peaks %.3f %.3f\n", at, player->peakValueL(), player->peakValueR());
            nextReport = at + 0.5;
        }
    }
    // Both conditions are needed: a player that stopped before the last frame has not finished,
    // and neither has one still running at the deadline.
    const bool finished = !player->isPlaying() && player->playPosition() == frames;
    runMainLoop(0.1); // let the last cycles reach the device
    host->stop();
    // The mixer must let go of the player before it is destroyed, because the connection was made
    // with a raw pointer.
    host->disconnect(player.get(), 0, host->mixer(), 0);
    player.reset();
    runMainLoop(0.7); // the player's arrays go half a second after it
    std::printf("Played %u of %u frames: %s; largest peaks %.4f left, %.4f right\n", finished ? frames : 0, frames,
                finished ? "done" : "TIMED OUT", peakL, peakR);
    int status = finished ? 0 : 1;

    // The comparison starts at frame 0 and needs no more than `frames`, so one extra second is
    // ample. An empty capture skips it and leaves the playback result to decide the status.
    const std::vector<float> captured = capturedOutput(sf_count_t(frames) + 44100);
    if (!captured.empty()) {
        // Played as 16-bit and summed back to float, every frame comes out within a step of the file.
        double worst = 0;
        const std::size_t n = std::min<std::size_t>(captured.size() / 2, frames);
        for (std::size_t i = 0; i < n; ++i)
            for (UInt32 c = 0; c < 2; ++c) {
                // A mono file is expected on both sides, so both values of c read the same sample.
                // Clamping matches what 16-bit playback can carry: 1.2 in the file is expected as
                // 1.0.
                const float want = std::clamp(samples[i * channels + (channels == 2 ? c : 0)], -1.0f, 1.0f);
                worst = std::max(worst, double(std::fabs(captured[2 * i + c] - want)));
            }
        // The tolerance is two 16-bit steps, about 0.00006. A capture shorter than the file fails
        // even if every frame it holds agrees.
        const bool match = n == frames && worst < 2.0 / 32768.0;
        std::printf("Captured output: %zu frames, largest difference from the file %g -> %s\n", n, worst,
                    match ? "MATCH" : "DIFFERENT");
        if (!match) status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}

/** --scrub: the scrubber on mixer bus 33, asked for a grain every 50 ms from the start of the file
    to its end over two seconds (one second for a file shorter than that). */
int scrubCheck(const std::string& path) {
    const std::string folder = scratchFolder();
    std::vector<float> samples;
    UInt32 channels = 0;
    auto sequence = loadSequence(path, folder, &samples, &channels);
    if (!sequence) return 1;
    const UInt32 frames = sequence->sampleCount();
    // 88,200 frames are two seconds; shorter files are swept in one.
    const double sweep = frames >= 88200 ? 2.0 : 1.0;
    std::printf("Scrubbing %s (%u frames) from start to end in %.0f s on mixer bus 33...\n", path.c_str(), frames,
                sweep);

    Tamburet* host = Tamburet::sharedInstance();
    host->mixer()->setInputBusCount(34);
    auto scrubber = std::make_unique<OrvelSequenceScrubber>();
    host->connect(scrubber.get(), 0, host->mixer(), 33);
    host->initialise();
    host->play();
    scrubber->setSequence(sequence);
    int requests = 0;
    const auto start = std::chrono::steady_clock::now();
    // Rounded because 0.05 has no exact binary form and truncation could lose a step. Two seconds
    // give 40 steps and 41 requests, as the loop includes both ends.
    const int steps = int(std::lround(sweep / 0.05));
    for (int step = 0; step <= steps; ++step) {
        const double t = step * 0.05;
        // Each wake-up is measured from the start, so time spent in earlier steps does not add up
        // and stretch the sweep.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(t));
        // Maps time to a frame, with frames - 1 as the last valid index: for 88,200 frames at t =
        // 1.0 of 2.0, 0.5 * 88,199 gives frame 44,099. The cap keeps rounding in t from passing
        // the end. loadSequence has refused empty files, so the subtraction cannot wrap.
        const auto frame = UInt32(std::min(1.0, t / sweep) * double(frames - 1));
        scrubber->scrubTo(frame, 1024);
        ++requests;
        // Zero seconds: gives the main run loop a turn without delaying the next request.
        runMainLoop(0.0);
    }
    runMainLoop(0.2); // the last grain lasts 125 ms
    host->stop();
    // Same order as in playCheck: disconnect, destroy, then let the main loop run the deferred
    // releases.
    host->disconnect(scrubber.get(), 0, host->mixer(), 33);
    scrubber.reset();
    runMainLoop(0.7);
    std::printf("Scrubbed with %d requests: done\n", requests);

    int status = 0;
    // The sweep plus one second for the start and the tail: a two-second sweep reads up to 132,300
    // frames.
    const std::vector<float> captured = capturedOutput(sf_count_t((sweep + 1.0) * 44100));
    // Tests the variable rather than the capture, so an output file that was asked for but cannot
    // be read is reported as SILENT and fails the check.
    if (std::getenv("VELMORA_AUDIO_OUTPUT")) {
        std::size_t audible = 0;
        float loudest = 0;
        for (float v : captured) {
            // Adds one for each non-zero sample, so left and right count separately.
            audible += v != 0.0f;
            loudest = std::max(loudest, std::fabs(v));
        }
        std::printf("Captured output: %zu frames, %zu samples sounding, loudest %.4f -> %s\n", captured.size() / 2,
                    audible, loudest, audible > 0 ? "SOUNDING" : "SILENT");
        if (audible == 0) status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--play" || std::string(argv[1]) == "--scrub")) {
        // Both modes take exactly one file. Wrong usage exits with 2, while a failed check exits
        // with 1.
        if (argc != 3) {
            std::printf("usage: %s --play FILE.wav | --scrub FILE.wav\n", argv[0]);
            return 2;
        }
        const int status = std::string(argv[1]) == "--play" ? playCheck(argv[2]) : scrubCheck(argv[2]);
        fnd::RtLog::drain();
        return status;
    }
    const std::string recordedPath = argc > 1 ? argv[1] : "velmora-recorded.wav";

    std::printf("Audio devices (PortAudio, ALSA host API):\n");
    const auto devices = aud::AudioDevices::list();
    if (devices.empty()) std::printf("  none listed (device choice: %s)\n", aud::AudioDevices::preferredKind().c_str());
    for (const auto& d : devices)
        std::printf("  %s%s%s  in %d, out %d\n", d.name.c_str(), d.defaultOutput ? "  [default output]" : "",
                    d.defaultInput ? "  [default input]" : "", d.maxInputChannels, d.maxOutputChannels);

    // 1. One second of 440 Hz through the host.
    Tamburet* host = Tamburet::sharedInstance();
    host->mixer()->setInputBusCount(34);
    ToneNode tone(440.0, kSecond);
    host->connect(&tone, 0, host->mixer(), 0);
    host->initialise();
    // The cast gives null when the unit is of another type; that case and a unit without a device
    // are both reported as "none".
    auto* hw = dynamic_cast<aud::HardwareIOUnit*>(host->hardware()->unit());
    const std::string kind = hw && hw->device() ? hw->device()->kind() : "none";
    if (kind == "portaudio") std::printf("Playing a 440 Hz tone for one second on the default device...\n");
    else std::printf("No audio device could be opened: fell back to the %s device (silent).\n", kind.c_str());
    host->play();
    // Becomes true when the last tone frame has been rendered, which can be before the device has
    // played it; hence the pause before stopping.
    const bool played = waitFor([&] { return tone.rendered() >= kSecond; }, 5.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the tail drain
    host->stop();
    host->disconnect(&tone, 0, host->mixer(), 0);
    std::printf("Tone: %s (%u frames rendered)\n", played ? "done" : "TIMED OUT", tone.rendered());
    int status = played ? 0 : 1;

    if (const char* out = std::getenv("VELMORA_AUDIO_OUTPUT")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(120)); // the capture writer drains every 50 ms
        int ch = 0;
        // Two seconds leave room for silence around the one-second tone. The frequency is only
        // printed and does not change the exit status.
        const auto captured = readWav(out, &ch, 2 * kSecond);
        // ch is 0 when the file could not be read, and testing it avoids a division by zero.
        std::printf("Captured output %s: %zu frames, first second at %.1f Hz\n", out, ch ? captured.size() / ch : 0,
                    ch ? estimateHz(captured, ch) : 0.0);
    }

    // 2. One second from the microphone through bus 32.
    auto& session = aud::AudioSession::sharedInstance();
    session.setActive(true);
    // A machine without a microphone is not a failure: the exit status remains that of the tone.
    if (!session.inputAvailable()) {
        std::printf("No audio input: recording skipped.\n");
        fnd::RtLog::drain();
        return status;
    }
    std::printf("Recording one second from the input (%u channels) through mixer bus 32...\n",
                session.currentHardwareInputNumberOfChannels());
    // Lives on the stack while the hardware unit holds its address, so disableRecording() has to
    // run before any return below.
    Recorder recorder;
    recorder.hardware = host->hardware()->unit();
    // The host was initialised for the tone. It is taken down here so that the input callback, its
    // format and the new connection are all in place before it is initialised again.
    host->uninitialise();
    StreamDescription micFormat = StreamDescription::workingFormat(2);
    AURenderCallbackStruct cb{&Recorder::input, &recorder};
    host->hardware()->enableRecordingVia(&cb, &micFormat);
    // Output 1 of the hardware unit is its input side, the microphone; the recording callback
    // renders from the same unit.
    host->connect(host->hardware(), 1, host->mixer(), 32);
    host->initialise();
    host->play();
    const bool recorded = waitFor([&] { return recorder.recorded.load(std::memory_order_acquire) >= kSecond; }, 5.0);
    // Undoes the setup before the result is examined, so the timeout return also leaves nothing
    // connected.
    host->stop();
    host->disconnect(host->hardware(), 1, host->mixer(), 32);
    host->uninitialise();
    host->hardware()->disableRecording();
    fnd::RtLog::drain();
    if (!recorded) {
        // The two numbers tell the causes apart: no frames and no failures means the callback
        // never got to render, while many failures point to the input render itself.
        std::printf("Recording TIMED OUT (%u frames, %d failed renders)\n", recorder.recorded.load(), recorder.failures.load());
        return 1;
    }
    if (!writeWav(recordedPath, recorder.frames)) {
        std::printf("Could not write %s\n", recordedPath.c_str());
        return 1;
    }
    std::printf("Recorded one second into %s\n", recordedPath.c_str());

    if (const char* in = std::getenv("VELMORA_AUDIO_INPUT")) {
        int ch = 0;
        const auto expect = readWav(in, &ch, kSecond);
        double worst = 0;
        std::size_t compared = 0;
        // With an unreadable file ch is 0 and the loop does not run, so `compared` stays 0 and the
        // check fails below. A file shorter than a second is compared only as far as it goes.
        for (std::size_t i = 0; ch > 0 && i < expect.size() / std::size_t(ch); ++i) {
            // A mono input file is expected on both recorded channels.
            const float l = expect[i * std::size_t(ch)], r = ch > 1 ? expect[i * std::size_t(ch) + 1] : l;
            worst = std::max({worst, double(std::fabs(l - recorder.frames[2 * i])), double(std::fabs(r - recorder.frames[2 * i + 1]))});
            ++compared;
        }
        std::printf("Compared with %s: %zu frames, largest difference %g -> %s\n", in, compared, worst,
                    compared > 0 && worst == 0 ? "MATCH" : "DIFFERENT");
        // Unlike playCheck, this allows no tolerance: a single differing sample fails the check. A
        // tone failure recorded earlier in status is kept.
        if (compared == 0 || worst != 0) status = 1;
    }
    return status;
}

// What a user waits for when applying the high-quality time stretch: 60 s of stereo noise and
// tones stretched by 1.25 through TimeStretchEngine, beside the `rubberband` command-line tool
// doing the same job on the same input WAV in the same run (its figure includes reading and
// writing the files, a few tens of milliseconds of it). The two take turns over a few rounds
// (in reverse order every other round) and the medians are printed, so that other work on the
// machine weighs on both alike.

#include "platform/stretch/TimeStretchEngine.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

using stretch::TimeStretchEngine;

// Output length over input length: the 60 s input becomes 75 s, for the engine and for the tool's
// -t option alike.
constexpr double kRatio = 1.25;
constexpr std::size_t kFrames = 60 * TimeStretchEngine::kSampleRate;
constexpr unsigned kChannels = 2;

std::vector<float> gInput;
std::string gFolder, gInputPath;
// The first index is the benchmark argument, 0 for Faster and 1 for Finer. main pairs entry r of
// ours with entry r of the tool's.
std::vector<double> gSeconds[2][2]; // [engine][0 ours, 1 tool]: the wall time of each round

// Builds the interleaved input from a fixed seed, so repeated runs stretch the same signal. The
// four tones add up to at most 0.6 before the noise is added.
std::vector<float> noiseAndTones() {
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> v(kFrames * kChannels);
    const double tones[] = {220.0, 330.0, 554.4, 1320.0};
    for (std::size_t i = 0; i < kFrames; ++i) {
        // The envelope depends on t modulo 0.5: it decays from 1 to about 0.14 (exp(-2)), then
        // jumps back to 1.
        const double t = double(i) / TimeStretchEngine::kSampleRate;
        // A note every half second, so the stretcher sees onsets as in music.
        const double envelope = std::exp(-4.0 * std::fmod(t, 0.5));
        for (unsigned c = 0; c < kChannels; ++c) {
            double x = 0;
            // Channel 1 plays each tone 1% higher, 222.2 Hz for 220 Hz, so the two channels are
            // not copies of each other.
            for (int k = 0; k < 4; ++k)
                x += 0.15 * std::sin(2 * std::numbers::pi * tones[k] * (1 + 0.01 * c) * t);
            v[i * kChannels + c] = float(envelope * x) + noise(gen);
        }
    }
    return v;
}

// Float samples keep the tool's input equal to gInput, with no rounding to integers. True means
// that every frame was written and the file closed without error.
bool writeWav(const std::string &path, const std::vector<float> &frames) {
    SF_INFO info{};
    info.samplerate = int(TimeStretchEngine::kSampleRate);
    info.channels = int(kChannels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t n = sf_writef_float(f, frames.data(), sf_count_t(frames.size() / kChannels));
    // sf_close comes first in the condition, so the handle is closed even after a short write.
    return sf_close(f) == 0 && n == sf_count_t(frames.size() / kChannels);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

constexpr int kRounds = 3;

// Sorts its own copy, so the caller's rounds stay in order for pairing. `v` must not be empty: the
// even branch would read before its start.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Times building the engine and stretching the whole input in one call. The argument picks both
// the engine and the row of gSeconds.
void engineRun(benchmark::State &state) {
    const auto engine = state.range(0) ? TimeStretchEngine::Engine::Finer : TimeStretchEngine::Engine::Faster;
    const std::size_t m = std::size_t(kRatio * double(kFrames));
    // Allocated and zeroed before the clock starts, so the first touch of the output pages is not
    // part of the figure.
    std::vector<float> out(m * kChannels);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!TimeStretchEngine(engine).stretch(gInput.data(), kFrames, kChannels, kRatio, 1.0, out.data(),
                                               m)) {
            state.SkipWithError("stretch failed");
            return;
        }
        const double s = seconds(start);
        // The benchmarks are registered with UseManualTime, so this value is what gets reported.
        state.SetIterationTime(s);
        gSeconds[state.range(0)][0].push_back(s);
    }
    // Items are input frames, not the 1.25 times as many output frames.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

void toolRun(benchmark::State &state) {
    const std::string out = gFolder + "/tool-out.wav";
    const std::string ratio = std::to_string(kRatio);
    // The first entry is the program name by convention; the ratio reaches the tool as "1.250000".
    std::vector<std::string> args = {"rubberband", "-q", state.range(0) ? "-3" : "-2", "-t", ratio,
                                     gInputPath,   out};
    // These pointers lead into the strings of `args`, which must stay unchanged until the last
    // spawn.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes to /dev/null so that it does not mix with the benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int status = 0;
        // The order matters: waitpid needs the pid of a successful spawn, and WEXITSTATUS means
        // something only after WIFEXITED. The measured time therefore runs from process start to
        // process exit.
        if (posix_spawnp(&pid, "rubberband", &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // Leaves by break rather than return, so the file actions below are still destroyed. A
            // failed round records no time.
            state.SkipWithError("the rubberband tool failed (is rubberband-cli installed?)");
            break;
        }
        const double s = seconds(start);
        state.SetIterationTime(s);
        gSeconds[state.range(0)][1].push_back(s);
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames));
}

/** Per engine, the rounds of ours and the tool's, taking turns. */
void registerRounds() {
    for (int finer = 0; finer < 2; ++finer) {
        for (int round = 0; round < kRounds; ++round) {
            // Each round is a benchmark of its own with one iteration; repetitions of a single
            // benchmark would run in a row instead of alternating with the other side.
            const std::string suffix = "/round:" + std::to_string(round + 1);
            const auto ours = [&] {
                benchmark::RegisterBenchmark(("BM_TimeStretchEngine" + suffix).c_str(), engineRun)
                    ->ArgName("finer")
                    ->Arg(finer)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            };
            const auto tool = [&] {
                benchmark::RegisterBenchmark(("BM_RubberbandTool" + suffix).c_str(), toolRun)
                    ->ArgName("finer")
                    ->Arg(finer)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            };
            // With three rounds the order is ours, tool, then tool, ours, then ours, tool.
            if (round % 2)
                tool(), ours();
            else
                ours(), tool();
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    // Takes the library's own flags out of argv; anything left over ends the program before a
    // folder is made.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char folder[] = "/tmp/velmora-bench-stretch-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    gFolder = folder;
    gInputPath = gFolder + "/in.wav";
    gInput = noiseAndTones();
    if (!writeWav(gInputPath, gInput)) {
        std::fprintf(stderr, "could not write %s\n", gInputPath.c_str());
        return 1;
    }

    registerRounds();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n60 s stereo, time ratio %.2f (medians over the rounds; ratio = ours / tool's):\n", kRatio);
    const char *names[] = {"faster (R2)", "finer (R3)"};
    for (int e = 0; e < 2; ++e) {
        const auto &ours = gSeconds[e][0], &tool = gSeconds[e][1];
        // A side has no times when its rounds failed or were filtered out on the command line;
        // median could not handle that.
        if (ours.empty() || tool.empty()) continue;
        std::vector<double> ratios;
        // The ratio is taken within each round and the median after that. Ours at 2, 3, 4 s
        // against 4, 2, 3 s prints 1.33, although both medians are 3 s.
        for (std::size_t r = 0; r < std::min(ours.size(), tool.size()); ++r)
            ratios.push_back(ours[r] / tool[r]);
        std::printf("  %-12s TimeStretchEngine %6.2f s   rubberband tool %6.2f s   ratio %.2f\n", names[e],
                    median(ours), median(tool), median(ratios));
    }
    std::error_code ec;
    // With an error code the removal does not throw if it fails, and the results are already
    // printed.
    std::filesystem::remove_all(gFolder, ec);
    return 0;
}

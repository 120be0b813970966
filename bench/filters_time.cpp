// What a user waits for when applying the phaser, the chorus, the time stretch and the pitch
// shift to 10 minutes of stereo: each filter's complete run (flattening the selection into a new
// wave, processing, the new wave written), beside the standard tools doing the same job on the
// same input WAV in the same run: SoX's phaser and chorus, the rubberband command line with the
// same engine (R2) for the high-quality stretch and shift (with its default of channels apart, and
// with --centre-focus, the channels analysed together as our engine does), and SoX's tempo and
// pitch. The tools' figures include reading and writing their files.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"
#include "effects/filters/phaser/PhaserChorus.h"
#include "effects/filters/stretch/TimeStretch.h"
#include "platform/foundation/Value.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr std::uint32_t kFrames = 600 * 44100;
constexpr std::uint32_t kChannels = 2;

std::string gFolder, gInputPath;
std::shared_ptr<const OrvelWaveSequence> gInput;
std::map<std::string, double> gSeconds; // the best run of each job

std::vector<float> music() {
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> v(std::size_t(kFrames) * kChannels);
    const double tones[] = {220.0, 330.0, 554.4, 1320.0};
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = double(i) / 44100.0;
        const double envelope = std::exp(-4.0 * std::fmod(t, 0.5)); // a note every half second
        for (unsigned c = 0; c < kChannels; ++c) {
            double x = 0;
            for (double hz : tones)
                x += 0.15 * std::sin(2 * std::numbers::pi * hz * (1 + 0.01 * c) * t);
            v[i * kChannels + c] = float(envelope * x) + noise(gen);
        }
    }
    return v;
}

bool writeWav(const std::string &path, const std::vector<float> &frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = int(kChannels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t n = sf_writef_float(f, frames.data(), sf_count_t(kFrames));
    return sf_close(f) == 0 && n == sf_count_t(kFrames);
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void record(const std::string &job, double s) {
    auto [it, fresh] = gSeconds.emplace(job, s);
    if (!fresh && s < it->second) it->second = s;
}

void runFilter(benchmark::State &state, VelmoraFilter &filter, const fnd::Value &options,
               const std::string &job) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = FilterRun(filter, gInput, options, nullptr, gFolder);
        const double s = since(start);
        if (!result) {
            state.SkipWithError("the filter gave no result");
            return;
        }
        benchmark::DoNotOptimize(result->sampleCount());
        state.SetIterationTime(s);
        record(job, s);
    }
}

void runTool(benchmark::State &state, std::vector<std::string> args, const std::string &job) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the tool failed (are sox and rubberband installed?)");
            break;
        }
        const double s = since(start);
        state.SetIterationTime(s);
        record(job, s);
    }
    posix_spawn_file_actions_destroy(&actions);
}

std::string out(const char *name) { return gFolder + "/" + name; }

// Phaser and chorus at their screens' defaults; SoX's with comparable settings.
void BM_Phaser(benchmark::State &state) {
    PhaserFilter f;
    runFilter(state, f, fnd::Value::dictionary({{"strength", 0.5}, {"feedback", 0.5}, {"frequency", 440.0}}),
              "phaser");
}
void BM_SoxPhaser(benchmark::State &state) {
    runTool(state,
            {"sox", gInputPath, out("sox-phaser.wav"), "phaser", "0.8", "0.74", "3", "0.4", "0.5", "-t"},
            "sox phaser");
}
void BM_Chorus(benchmark::State &state) {
    ChorusFilter f;
    runFilter(state, f, fnd::Value::dictionary({{"choristers", 3}, {"delay", 0.5}, {"frequency", 1.0}}),
              "chorus");
}
void BM_SoxChorus(benchmark::State &state) {
    runTool(state,
            {"sox", gInputPath, out("sox-chorus.wav"), "chorus", "0.6", "0.9", "50", "0.4", "0.25", "2", "-t",
             "60", "0.32", "0.4", "1.3", "-s"},
            "sox chorus");
}

// Time stretch ×1.5 (the screen's 1.25) and pitch shift ×1.5, high quality.
void BM_TimeStretch(benchmark::State &state) {
    TimeStretchFilter f;
    runFilter(state, f,
              fnd::Value::dictionary({{"timeFactor", 1.25}, {"grainStretch", true}, {"highQuality", true}}),
              "stretch");
}
void BM_TimeStretchGranular(benchmark::State &state) {
    TimeStretchFilter f;
    runFilter(state, f, fnd::Value::dictionary({{"timeFactor", 1.25}, {"grainStretch", true}}),
              "stretch granular");
}
void BM_RubberbandStretch(benchmark::State &state) {
    runTool(state, {"rubberband", "-q", "-2", "-t", "1.5", gInputPath, out("rb-stretch.wav")},
            "rubberband stretch");
}
// The same stretch with the channels analysed together, as our engine runs it.
void BM_RubberbandStretchTogether(benchmark::State &state) {
    runTool(state,
            {"rubberband", "-q", "-2", "--centre-focus", "-t", "1.5", gInputPath, out("rb-stretch-cf.wav")},
            "rubberband together");
}
void BM_SoxTempo(benchmark::State &state) {
    runTool(state, {"sox", gInputPath, out("sox-tempo.wav"), "tempo", "0.666667"}, "sox tempo");
}
void BM_PitchShift(benchmark::State &state) {
    PitchShiftFilter f;
    runFilter(state, f,
              fnd::Value::dictionary({{"pitchFactor", 1.5}, {"grainStretch", true}, {"highQuality", true}}),
              "pitch");
}
void BM_PitchShiftGranular(benchmark::State &state) {
    PitchShiftFilter f;
    runFilter(state, f, fnd::Value::dictionary({{"pitchFactor", 1.5}, {"grainStretch", true}}),
              "pitch granular");
}
void BM_RubberbandPitch(benchmark::State &state) {
    runTool(state, {"rubberband", "-q", "-2", "-f", "1.5", gInputPath, out("rb-pitch.wav")},
            "rubberband pitch");
}
void BM_RubberbandPitchTogether(benchmark::State &state) {
    runTool(state,
            {"rubberband", "-q", "-2", "--centre-focus", "-f", "1.5", gInputPath, out("rb-pitch-cf.wav")},
            "rubberband pitch together");
}
void BM_SoxPitch(benchmark::State &state) {
    runTool(state, {"sox", gInputPath, out("sox-pitch.wav"), "pitch", "701.955"}, "sox pitch");
}

// The slow high-quality jobs run once; the quick ones three times, the best run counting.
#define VELMORA_TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond)
#define VELMORA_TIMED_QUICK(f) BENCHMARK(f)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond)
VELMORA_TIMED_QUICK(BM_Phaser);
VELMORA_TIMED_QUICK(BM_SoxPhaser);
VELMORA_TIMED_QUICK(BM_Chorus);
VELMORA_TIMED_QUICK(BM_SoxChorus);
VELMORA_TIMED(BM_TimeStretch);
VELMORA_TIMED_QUICK(BM_TimeStretchGranular);
VELMORA_TIMED(BM_RubberbandStretch);
VELMORA_TIMED(BM_RubberbandStretchTogether);
VELMORA_TIMED(BM_SoxTempo);
VELMORA_TIMED(BM_PitchShift);
VELMORA_TIMED_QUICK(BM_PitchShiftGranular);
VELMORA_TIMED(BM_RubberbandPitch);
VELMORA_TIMED(BM_RubberbandPitchTogether);
VELMORA_TIMED(BM_SoxPitch);

void ratio(const char *what, const std::string &ours, const std::string &theirs, const char *goal) {
    auto a = gSeconds.find(ours), b = gSeconds.find(theirs);
    if (a == gSeconds.end() || b == gSeconds.end()) return;
    std::printf("  %-26s %7.2f s   %-26s %7.2f s   %5.2fx as fast   (%s)\n", what, a->second, theirs.c_str(),
                b->second, b->second / a->second, goal);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    char folder[] = "/tmp/velmora-bench-filters-time-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    gFolder = folder;
    gInputPath = gFolder + "/in.wav";
    {
        const std::vector<float> samples = music();
        if (!writeWav(gInputPath, samples)) {
            std::fprintf(stderr, "could not write %s\n", gInputPath.c_str());
            return 1;
        }
        const StreamDescription stereo = StreamDescription::workingFormat(kChannels);
        auto wave = OrvelWave3::mutableWaveOfLength(kFrames, &stereo, "BenchInput", gFolder);
        if (!wave || !wave->mutableData()) {
            std::fprintf(stderr, "could not make the input wave\n");
            return 1;
        }
        std::copy(samples.begin(), samples.end(), wave->mutableData());
        gInput = OrvelWaveSequence::sequenceWithWave(std::move(wave));
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\n10 minutes of stereo, best run of each (tools include reading and writing their files):\n");
    ratio("Phaser", "phaser", "sox phaser", "goal: at least 2x");
    ratio("Chorus", "chorus", "sox chorus", "goal: at least 2x");
    ratio("Time stretch x1.5 (HQ)", "stretch", "rubberband stretch", "goal: at least 1x");
    ratio("Time stretch x1.5 (HQ)", "stretch", "rubberband together", "the same settings");
    ratio("Time stretch x1.5 (HQ)", "stretch", "sox tempo", "for reference");
    ratio("Time stretch x1.5 (grain)", "stretch granular", "sox tempo", "for reference");
    ratio("Pitch shift x1.5 (HQ)", "pitch", "rubberband pitch", "goal: at least 1x");
    ratio("Pitch shift x1.5 (HQ)", "pitch", "rubberband pitch together", "the same settings");
    ratio("Pitch shift x1.5 (HQ)", "pitch", "sox pitch", "for reference");
    ratio("Pitch shift x1.5 (grain)", "pitch granular", "sox pitch", "for reference");
    gInput.reset();
    std::error_code ec;
    std::filesystem::remove_all(gFolder, ec);
    return 0;
}

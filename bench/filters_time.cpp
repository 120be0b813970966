// What a user waits for when applying the phaser, the chorus, the time stretch and the pitch
// shift to 10 minutes of stereo: each filter's complete run (flattening the selection into a new
// wave, processing, the new wave written), beside the standard tools doing the same job on the
// same input WAV in the same run: SoX's phaser and chorus, the rubberband command line with the
// same engine (R2) for the high-quality stretch and shift (with its default of channels apart, and
// with --centre-focus, the channels analysed together as our engine does), and SoX's tempo and
// pitch. The tools' figures include reading and writing their files.
//
// The machine may be busy with other work, so the jobs run in rounds, ours and the tools' taking
// turns (in reverse order every other round), and the figures are medians: of each job's times,
// and of the ratios within each round.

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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

extern char **environ;

namespace {

constexpr std::uint32_t kFrames = 600 * 44100;
constexpr std::uint32_t kChannels = 2;

std::string gFolder, gInputPath;
std::shared_ptr<const OrvelWaveSequence> gInput;
std::map<std::string, std::vector<double>> gSeconds; // each job's time in each round it ran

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

/** Writes out what earlier jobs left in the page cache, so that no job pays for another's files. */
void settle() { sync(); }

/** Runs a new filter of type F over the whole input. */
template <class F>
void runFilter(benchmark::State &state, const fnd::Value &options, const std::string &job) {
    for (auto _ : state) {
        F filter;
        settle();
        const auto start = std::chrono::steady_clock::now();
        auto result = FilterRun(filter, gInput, options, nullptr, gFolder);
        const double s = since(start);
        if (!result) {
            state.SkipWithError("the filter gave no result");
            return;
        }
        benchmark::DoNotOptimize(result->sampleCount());
        state.SetIterationTime(s);
        gSeconds[job].push_back(s);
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
        settle();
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
        gSeconds[job].push_back(s);
    }
    posix_spawn_file_actions_destroy(&actions);
}

std::string out(const char *name) { return gFolder + "/" + name; }

struct Job {
    std::string name;
    int rounds; // the slow high-quality jobs run fewer rounds
    std::function<void(benchmark::State &, const std::string &)> run;
};

Job filterJob(std::string name, int rounds,
              std::function<void(benchmark::State &, const std::string &)> run) {
    return {std::move(name), rounds, std::move(run)};
}

Job toolJob(std::string name, int rounds, std::vector<std::string> args) {
    return {std::move(name), rounds,
            [args](benchmark::State &state, const std::string &job) { runTool(state, args, job); }};
}

constexpr int kQuickRounds = 5, kSlowRounds = 3, kReferenceRounds = 1;

/** Every job in the order one round runs them, each of ours beside the tools it is compared with. */
std::vector<Job> jobs() {
    using fnd::Value;
    // Phaser and chorus at their screens' defaults; SoX's with comparable settings.
    const Value phaser = Value::dictionary({{"strength", 0.5}, {"feedback", 0.5}, {"frequency", 440.0}});
    const Value chorus = Value::dictionary({{"choristers", 3}, {"delay", 0.5}, {"frequency", 1.0}});
    // Time stretch ×1.5 (the screen's 1.25) and pitch shift ×1.5; high quality or granular.
    const Value stretch =
        Value::dictionary({{"timeFactor", 1.25}, {"grainStretch", true}, {"highQuality", true}});
    const Value stretchGrain = Value::dictionary({{"timeFactor", 1.25}, {"grainStretch", true}});
    const Value pitch =
        Value::dictionary({{"pitchFactor", 1.5}, {"grainStretch", true}, {"highQuality", true}});
    const Value pitchGrain = Value::dictionary({{"pitchFactor", 1.5}, {"grainStretch", true}});
    auto filter = [](auto tag, Value options) {
        using F = typename decltype(tag)::type;
        return
            [options](benchmark::State &state, const std::string &job) { runFilter<F>(state, options, job); };
    };
    return {
        filterJob("phaser", kQuickRounds, filter(std::type_identity<PhaserFilter>{}, phaser)),
        toolJob("sox phaser", kQuickRounds,
                {"sox", gInputPath, out("sox-phaser.wav"), "phaser", "0.8", "0.74", "3", "0.4", "0.5", "-t"}),
        filterJob("chorus", kQuickRounds, filter(std::type_identity<ChorusFilter>{}, chorus)),
        toolJob("sox chorus", kQuickRounds,
                {"sox", gInputPath, out("sox-chorus.wav"), "chorus", "0.6", "0.9", "50", "0.4", "0.25", "2",
                 "-t", "60", "0.32", "0.4", "1.3", "-s"}),
        filterJob("stretch", kSlowRounds, filter(std::type_identity<TimeStretchFilter>{}, stretch)),
        toolJob("rubberband stretch", kSlowRounds,
                {"rubberband", "-q", "-2", "-t", "1.5", gInputPath, out("rb-stretch.wav")}),
        // The same stretch with the channels analysed together, as our engine runs it.
        toolJob(
            "rubberband together", kSlowRounds,
            {"rubberband", "-q", "-2", "--centre-focus", "-t", "1.5", gInputPath, out("rb-stretch-cf.wav")}),
        filterJob("stretch granular", kQuickRounds,
                  filter(std::type_identity<TimeStretchFilter>{}, stretchGrain)),
        toolJob("sox tempo", kReferenceRounds,
                {"sox", gInputPath, out("sox-tempo.wav"), "tempo", "0.666667"}),
        filterJob("pitch", kSlowRounds, filter(std::type_identity<PitchShiftFilter>{}, pitch)),
        toolJob("rubberband pitch", kSlowRounds,
                {"rubberband", "-q", "-2", "-f", "1.5", gInputPath, out("rb-pitch.wav")}),
        toolJob(
            "rubberband pitch together", kSlowRounds,
            {"rubberband", "-q", "-2", "--centre-focus", "-f", "1.5", gInputPath, out("rb-pitch-cf.wav")}),
        filterJob("pitch granular", kQuickRounds, filter(std::type_identity<PitchShiftFilter>{}, pitchGrain)),
        toolJob("sox pitch", kReferenceRounds, {"sox", gInputPath, out("sox-pitch.wav"), "pitch", "701.955"}),
    };
}

/** Registers the rounds: each one runs the jobs that still have rounds to go, in reverse order
    every other round, so neither side of a comparison always runs first. */
void registerRounds() {
    auto all = std::make_shared<std::vector<Job>>(jobs());
    int most = 0;
    for (const Job &j : *all)
        most = std::max(most, j.rounds);
    for (int round = 0; round < most; ++round) {
        std::vector<const Job *> order;
        for (const Job &j : *all)
            if (round < j.rounds) order.push_back(&j);
        if (round % 2) std::reverse(order.begin(), order.end());
        for (const Job *j : order) {
            std::string label = j->name;
            std::replace(label.begin(), label.end(), ' ', '_');
            benchmark::RegisterBenchmark((label + "/round:" + std::to_string(round + 1)).c_str(),
                                         [all, j](benchmark::State &state) { j->run(state, j->name); })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

/** Our job beside a tool's: the medians of both, and the median of the rounds' ratios (from the
    rounds both ran in; a reference tool's single run counts against each of ours). */
void ratio(const char *what, const std::string &ours, const std::string &theirs, const char *goal) {
    auto a = gSeconds.find(ours), b = gSeconds.find(theirs);
    if (a == gSeconds.end() || b == gSeconds.end() || a->second.empty() || b->second.empty()) return;
    std::vector<double> ratios;
    for (std::size_t r = 0; r < a->second.size(); ++r)
        ratios.push_back(b->second[std::min(r, b->second.size() - 1)] / a->second[r]);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %-26s %7.2f s   %-26s %7.2f s   %5.2fx as fast (%4.2f-%4.2f)   (%s)\n", what,
                median(a->second), theirs.c_str(), median(b->second), median(ratios), *low, *high, goal);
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

    registerRounds();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\n10 minutes of stereo, medians over the rounds, the ratios' range in brackets (tools include "
        "reading and writing their files):\n");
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

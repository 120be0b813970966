// Applying the amplitude, time, echo, modulation and reverb filters to one 10-minute stereo
// float file, each beside its nearest SoX effect on the same file in the same run.
//
// Per filter: ours_s, a complete run as the editor makes it (flatten into a new wave, then the
// filter in place); sox_s, `sox in.wav -e floating-point out.wav <effect>`; speedup = sox_s /
// ours_s (the goal is at least 2). dsp_s is the filter's pass alone over the samples in memory,
// and dsp_per_memcpy its time over a memcpy of the same bytes (the goal for the per-sample
// filters is at most 4). A table of the same figures is printed at the end.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"
#include "effects/filters/basic/BasicFilters.h"
#include "effects/filters/echo/SimpleDelayEcho.h"
#include "effects/filters/modulation/ModulationFilter.h"
#include "effects/filters/reverb/ExperimentalReverbFilter2.h"
#include "effects/framework/FilterRandom.h"
#include "platform/dsp/ScopedFlushDenormals.h"
#include "platform/foundation/Log.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using fnd::Value;

constexpr std::uint32_t kFrames = 600 * 44100;
constexpr std::uint32_t kChannels = 2;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const std::string &folder() {
    static std::string f = [] {
        char templ[] = "/tmp/velmora-bench-filters-XXXXXX";
        return std::string(mkdtemp(templ) ? templ : "/tmp");
    }();
    return f;
}

/** Noise under a moving sine, peaking near 0.6: loud enough to exercise every filter. */
const std::vector<float> &inputSamples() {
    static std::vector<float> v = [] {
        std::vector<float> s(std::size_t(kFrames) * kChannels);
        FilterRandomSource random(7);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const float tone = 0.4f * std::sin(float(i % 44100) * (2 * 3.14159265f * 220 / 44100));
            s[2 * std::size_t(i)] = tone + 0.2f * random.bipolar();
            s[2 * std::size_t(i) + 1] = -tone + 0.2f * random.bipolar();
        }
        return s;
    }();
    return v;
}

const std::string &inputPath() {
    static std::string path = [] {
        const std::string p = folder() + "/input.wav";
        const StreamDescription d = StreamDescription::workingFormat(kChannels);
        return OrvelWave3::writeData(inputSamples().data(), kFrames, &d, p) ? p : std::string();
    }();
    return path;
}

std::shared_ptr<const OrvelWaveSequence> inputSequence() {
    static std::shared_ptr<const OrvelWaveSequence> sequence = [] {
        auto wave = inputPath().empty() ? nullptr : OrvelWave3::waveWithContentsOfFile("input.wav", folder());
        return wave ? OrvelWaveSequence::sequenceWithWave(std::move(wave)) : nullptr;
    }();
    return sequence;
}

double soxSeconds(const std::string &effect) {
    if (::access("/usr/bin/sox", X_OK) != 0 || inputPath().empty()) return -1;
    const std::string out = folder() + "/sox-out.wav";
    ::sync();  // each job starts with the page cache written out, ours as sox's
    const double t0 = now();
    const int rc = std::system(
        ("/usr/bin/sox '" + inputPath() + "' -e floating-point '" + out + "' " + effect + " >/dev/null 2>&1")
            .c_str());
    const double t = now() - t0;
    ::unlink(out.c_str());
    return rc == 0 ? t : -1;
}

/** A buffer of the input's size with every page touched, so first-touch faults are not timed. */
std::vector<float> &scratch() {
    static std::vector<float> v(inputSamples().size(), 1.0f);
    return v;
}

double memcpySeconds() {
    static double best = [] {
        double b = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double t0 = now();
            std::memcpy(scratch().data(), inputSamples().data(), inputSamples().size() * sizeof(float));
            benchmark::ClobberMemory();
            b = std::min(b, now() - t0);
        }
        return b;
    }();
    return best;
}

/** The filter's own pass over the samples in memory, chunked as the driver chunks it. */
double dspSeconds(VelmoraFilter &filter, const Value &options) {
    auto *flat = dynamic_cast<FlatteningFilter *>(&filter);
    if (!flat) return -1;
    std::vector<float> &data = scratch();
    std::memcpy(data.data(), inputSamples().data(), data.size() * sizeof(float));
    dsp::ScopedFlushDenormals flush;
    const double t0 = now();
    flat->prepareWithOptions(options);
    flat->prepassData(data.data(), kFrames, kChannels, options);
    if (flat->chunkable()) {
        for (std::uint32_t offset = 0; offset < kFrames; offset += FlatteningFilter::kChunkFrames) {
            const std::uint32_t n = std::min(FlatteningFilter::kChunkFrames, kFrames - offset);
            flat->filterData(data.data() + std::size_t(offset) * kChannels, n, kChannels, options, offset,
                             kFrames);
        }
    } else {
        flat->filterData(data.data(), kFrames, kChannels, options, 0, kFrames);
    }
    flat->cleanupWithOptions(options);
    const double t = now() - t0;
    benchmark::DoNotOptimize(data[data.size() / 2]);
    return t;
}

struct Case {
    const char *name;
    std::function<std::shared_ptr<VelmoraFilter>()> make;
    Value options;
    const char *sox;
    /// A plain pass over the samples, held to the memcpy goal; the recursive filters and those
    /// that compute a sine per frame are not.
    bool perSample;
};

struct Row {
    std::string name, sox;
    double ours = 0, soxTime = 0, dsp = 0, memcpyTime = 0;
    bool perSample = false;
};
std::vector<Row> &rows() {
    static std::vector<Row> r;
    return r;
}

template <class T> std::function<std::shared_ptr<VelmoraFilter>()> maker() {
    return [] { return std::make_shared<T>(); };
}

std::vector<Case> cases() {
    return {
        {"Reverse", maker<Reverse>(), Value::dictionary({}), "reverse", true},
        {"Silence", maker<Silence>(), Value::dictionary({}), "vol 0", false},
        {"FadeIn", maker<FadeIn>(), Value::dictionary({}), "fade t 600", true},
        {"FadeOut", maker<FadeOut>(), Value::dictionary({}), "fade t 0 600 600", true},
        {"Normalise", maker<Normalise>(), Value::dictionary({{"level", 0.8}}), "norm -1.9", true},
        {"BasicGain", maker<BasicGain>(), Value::dictionary({{"gain", 0.5}}), "vol 0.5", true},
        {"BasicGain (slide)", maker<BasicGain>(),
         Value::dictionary({{"gain", Value::dictionary({{"mode", 1}, {"value1", 0.0}, {"value2", 2.0}})}}),
         "vol 0.5", true},
        {"SimpleDelayEcho", maker<SimpleDelayEcho>(),
         Value::dictionary({{"delay", 11025}, {"feedback", 0.25}}), "echo 1 1 250 0.25", true},
        {"ResonanceFilter", maker<ResonanceFilter>(),
         Value::dictionary({{"delay", 22050}, {"feedback", 0.95}, {"resonance", 0.5}}), "echo 1 1 5 0.95",
         false},
        {"ModulationFilter (amplitude)", maker<ModulationFilter>(),
         Value::dictionary({{"preset", 0}, {"strength", 1.0}, {"frequency", 440.0}}), "tremolo 440 100",
         false},
        {"ModulationFilter (frequency)", maker<ModulationFilter>(),
         Value::dictionary({{"preset", 1}, {"strength", 0.5}, {"frequency", 5.0}}), "tremolo 5 50", false},
        {"FlangeFilter", maker<FlangeFilter>(), Value::dictionary({{"delay", 0.5}, {"frequency", 10.0}}),
         "flanger", false},
        {"ExperimentalReverbFilter2", maker<ExperimentalReverbFilter2>(),
         Value::dictionary(
             {{"delay", 0.25}, {"earlyFeedback", 0.25}, {"tailTime", 1.0}, {"cutoff", 11025.0}}),
         "reverb", false},
        {"ExperimentalReverbFilter2Home", maker<ExperimentalReverbFilter2Home>(),
         Value::dictionary({{"roomSize", 0.25}, {"thickness", 0.25}}), "reverb", false},
        {"StereoSpacialiser", maker<StereoSpacialiser>(), Value::dictionary({{"strength", 0.25}}), "flanger",
         false},
    };
}

void runCase(benchmark::State &state, const Case &c) {
    fnd::LogCapture quiet;
    auto sequence = inputSequence();
    if (!sequence) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    auto filter = c.make();
    Row row{c.name, c.sox};
    row.perSample = c.perSample;
    for (auto _ : state) {
        ::sync();
        const double t0 = now();
        FilterResult result = FilterRun(*filter, sequence, c.options, nullptr, folder());
        const double t = now() - t0;
        if (!result) {
            state.SkipWithError("the filter gave no result");
            return;
        }
        state.SetIterationTime(t);
        row.ours += t;
        result.reset(); // unsaved: its wave and file go, outside the measured time
        row.soxTime += soxSeconds(c.sox);
        row.dsp += dspSeconds(*filter, c.options);
    }
    const double n = double(state.iterations());
    row.ours /= n;
    row.soxTime /= n;
    row.dsp /= n;
    row.memcpyTime = memcpySeconds();
    state.counters["ours_s"] = row.ours;
    state.counters["sox_s"] = row.soxTime;
    state.counters["speedup"] = row.soxTime > 0 ? row.soxTime / row.ours : 0;
    state.counters["dsp_s"] = row.dsp;
    state.counters["dsp_per_memcpy"] = row.dsp > 0 ? row.dsp / row.memcpyTime : 0;
    rows().push_back(row);
}

void printTable() {
    std::printf("\n%-30s %9s %9s %8s %9s %8s  %s\n", "filter (10 min stereo)", "ours s", "sox s", "speedup",
                "dsp s", "/memcpy", "sox effect");
    for (const Row &r : rows())
        std::printf("%-30s %9.3f %9.3f %7.1fx %9.4f %7.1fx%s  %s\n", r.name.c_str(), r.ours, r.soxTime,
                    r.soxTime > 0 ? r.soxTime / r.ours : 0.0, r.dsp, r.dsp > 0 ? r.dsp / r.memcpyTime : 0.0,
                    r.perSample ? "" : "*", r.sox.c_str());
    if (!rows().empty())
        std::printf("memcpy of the same %zu MB: %.4f s   (* recursive or a sine per frame: not held to the "
                    "memcpy goal)\n",
                    inputSamples().size() * sizeof(float) >> 20, rows().front().memcpyTime);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    for (const Case &c : cases())
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State &s) { runCase(s, c); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    ::unlink((folder() + "/input.wav").c_str());
    ::rmdir(folder().c_str());
    return 0;
}

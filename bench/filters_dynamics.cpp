// Applying the level, frequency, sample-wise and preset-equaliser filters to one 10-minute
// stereo selection (a complete run: flattening into a new wave, then the filter), beside sox
// applying its nearest effect to the same float WAV file in the same run, writing a new file in
// the same folder; every job starts with the page cache written out (sync), so one job's
// write-back does not slow the next. Each pair runs three rounds. Counters, medians over the
// rounds: ours_s, sox_s and speedup (sox_s / ours_s; above 1 we are faster);
// dsp_s, for a filter that flattens, is its own work alone on a copy of the input in memory, in
// the driver's chunks, so ours_s - dsp_s is about what flattening and the new wave cost.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "effects/framework/FilterRandom.h"
#include "effects/framework/FlatteningFilter.h"
#include "platform/dsp/ScopedFlushDenormals.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using fnd::Value;

constexpr std::uint32_t kFrames = 600 * 44100;
constexpr int kRounds = 3; // each filter and its sox effect, alternately

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const std::string& folder() {
    static std::string f = [] {
        char templ[] = "/tmp/velmora-bench-filters-XXXXXX";
        return std::string(mkdtemp(templ) ? templ : "/tmp");
    }();
    return f;
}

/** Speech-like material: a 220 Hz tone in bursts of changing loudness over quiet noise. */
std::shared_ptr<OrvelWave3>& input() {
    static std::shared_ptr<OrvelWave3> wave = [] {
        const StreamDescription stereo = StreamDescription::workingFormat(2);
        auto w = OrvelWave3::mutableWaveOfLength(kFrames, &stereo, "BenchInput", folder());
        float* d = w ? w->mutableData() : nullptr;
        if (!d) return std::shared_ptr<OrvelWave3>();
        FilterRandomSource random(7);
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            const double t = f / 44100.0;
            const double level = (std::fmod(t, 3.0) < 2.0) ? 0.2 + 0.6 * std::fabs(std::sin(t * 0.7)) : 0.0;
            const float tone = float(level * std::sin(2 * std::numbers::pi * 220 * t));
            d[2 * f] = tone + 0.01f * random.bipolar();
            d[2 * f + 1] = 0.8f * tone + 0.01f * random.bipolar();
        }
        return w;
    }();
    return wave;
}

double soxSeconds(const std::string& effect) {
    if (::access("/usr/bin/sox", X_OK) != 0 || !input()) return -1;
    const std::string out = folder() + "/sox-out.wav";
    ::sync();  // each job starts with the page cache written out, ours as sox's
    const double t0 = now();
    const int rc = std::system(("/usr/bin/sox '" + input()->fullPath() + "' '" + out + "' " + effect +
                                " >/dev/null 2>&1").c_str());
    const double t = now() - t0;
    ::unlink(out.c_str());
    return rc == 0 ? t : -1;
}

double dspSeconds(VelmoraFilter& filter, const Value& options) {
    auto* flattening = dynamic_cast<FlatteningFilter*>(&filter);
    const float* from = input() ? input()->mutableData() : nullptr;
    if (!flattening || !from) return -1;
    std::vector<float> data(from, from + 2 * std::size_t(kFrames));
    dsp::ScopedFlushDenormals flush;
    filter.prepareWithOptions(options);
    const double t0 = now();
    flattening->prepassData(data.data(), kFrames, 2, options);
    const std::uint32_t chunk = flattening->chunkable() ? FlatteningFilter::kChunkFrames : kFrames;
    for (std::uint32_t at = 0; at < kFrames; at += chunk)
        flattening->filterData(data.data() + 2 * std::size_t(at), std::min(chunk, kFrames - at), 2, options, at,
                               kFrames);
    const double t = now() - t0;
    filter.cleanupWithOptions(options);
    return t;
}

void runBeside(benchmark::State& state, const char* className, Value options, const std::string& soxEffect) {
    fnd::LogCapture quiet;
    VelmoraInstallFilterLibrary();
    auto filter = FilterDatabase::makeFilter(className);
    auto wave = input();
    if (!filter || !wave) {
        state.SkipWithError("no filter or no input");
        return;
    }
    const FilterInput sequence = OrvelWaveSequence::sequenceWithWave(wave);
    std::vector<double> ours, sox, dsp;
    for (auto _ : state) {
        ::sync();
        const double t0 = now();
        FilterResult result = FilterRun(*filter, sequence, options, nullptr, folder());
        const double t = now() - t0;
        if (!result) {
            state.SkipWithError("the run gave no result");
            return;
        }
        state.SetIterationTime(t);
        ours.push_back(t);
        result.reset(); // unsaved: its file goes, outside the measured time
        sox.push_back(soxSeconds(soxEffect));
        dsp.push_back(dspSeconds(*filter, options));
    }
    // Medians over the rounds: one slow round (the machine busy, the disk writing back) does not
    // decide the figure, for ours as for sox's.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double o = median(ours), x = median(sox), d = median(dsp);
    state.counters["ours_s"] = o;
    state.counters["sox_s"] = x;
    state.counters["speedup"] = o > 0 && x > 0 ? x / o : 0;
    if (d > 0) state.counters["dsp_s"] = d;
}

const char* const kCompand = "compand 0.01,0.25 6:-70,-60,-20 -5 -90 0.2";
const char* const kEqualizer = "bass 6 80 equalizer 160 1q 4 equalizer 400 1q 1 equalizer 1000 1q 0 "
                               "equalizer 2500 1q 0 equalizer 6300 1q 0 treble 0 12000";

#define VELMORA_BENCH_BESIDE(Name, ClassName, Options, Sox)                                                         \
    void BM_##Name(benchmark::State& state) { runBeside(state, ClassName, Options, Sox); }                          \
    BENCHMARK(BM_##Name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

VELMORA_BENCH_BESIDE(NoiseGate_vs_compand, "NoiseGateFilter",
                     Value::dictionary({{"cutoff", 0.1}, {"strength", 1.0}, {"harshness", 0.25}}), kCompand)
VELMORA_BENCH_BESIDE(Compressor_vs_compand, "AmplitudeCompressionFilter",
                     Value::dictionary({{"threshold", 0.5}, {"gainRatio", 0.5}, {"responseTime", 0.25},
                                        {"rmsBufferTime", 0.25}}),
                     kCompand)
VELMORA_BENCH_BESIDE(PeakLimiter_vs_compand, "PeakLimiterFilter", Value::dictionary({{"cutoffLevel", 0.75}}),
                     kCompand)
VELMORA_BENCH_BESIDE(LevelSmoother_vs_compand, "LevelSmoothingFilter",
                     Value::dictionary({{"cutoffLevel", 0.5}, {"harshness", 0.5}}), kCompand)
VELMORA_BENCH_BESIDE(Ducking_vs_compand, "DuckingFilter",
                     Value::dictionary({{"duckLevel", 0.5}, {"introTime", 0.25}, {"outroTime", 0.25}}), kCompand)
VELMORA_BENCH_BESIDE(LowPass_vs_lowpass, "FrequencyCutFilter", Value::dictionary({{"cutoff", 1000}, {"bandMode", 0}}),
                     "lowpass -1 2299")
VELMORA_BENCH_BESIDE(HighPass_vs_highpass, "FrequencyCutFilter",
                     Value::dictionary({{"cutoff", 1000}, {"bandMode", 1}}), "highpass -1 1000")
VELMORA_BENCH_BESIDE(BandPass_vs_bandpass, "FrequencyCutFilter",
                     Value::dictionary({{"cutoff", 1000}, {"bandMode", 2}}), "bandpass 1000 1000h")
VELMORA_BENCH_BESIDE(Booster_vs_equalizer, "FrequencyBoostFilter",
                     Value::dictionary({{"cutoff", 1000}, {"bandMode", 2}, {"strength", 0.5}}),
                     "equalizer 1000 1000h 3")
VELMORA_BENCH_BESIDE(Chebyshev_vs_lowpass, "ChebyshevFilter",
                     Value::dictionary({{"cutoff", 1000}, {"q", 0.5}, {"highpass", 0}}), "lowpass 1000 lowpass 1000 lowpass 1000")
VELMORA_BENCH_BESIDE(PresetEQ_vs_equalizer, "iPodEQFilter", Value::dictionary({{"preset", 0}}), kEqualizer)
VELMORA_BENCH_BESIDE(DCOffset_vs_dcshift, "DCOffset", Value::dictionary({{"offset", 0.1}}), "dcshift 0.1")
VELMORA_BENCH_BESIDE(Invert_vs_dcshift, "DCInverse", Value::dictionary({}), "dcshift 0.1")
VELMORA_BENCH_BESIDE(FixSigned_vs_dcshift, "DCInsideOut", Value::dictionary({}), "dcshift 0.1")
VELMORA_BENCH_BESIDE(BitCrusher_vs_overdrive, "BitCrusherFilter", Value::dictionary({{"preset", 2}, {"strength", 1.0}}),
                     "overdrive 20")
VELMORA_BENCH_BESIDE(FuzzFlat_vs_overdrive, "FuzzboxFilter", Value::dictionary({{"preset", 0}, {"strength", 0.7}}),
                     "overdrive 20")
VELMORA_BENCH_BESIDE(FuzzHigh_vs_overdrive, "FuzzboxFilter",
                     Value::dictionary({{"preset", 2}, {"strength", 0.7}, {"frequency", 2000}}), "overdrive 20")
VELMORA_BENCH_BESIDE(Depop_vs_dcshift, "DepopFilter", Value::dictionary({}), "dcshift 0.1")

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    input().reset(); // unsaved: its file goes
    fnd::RunLoop::main().runUntil([] { return ::rmdir(folder().c_str()) == 0; }, 5.0);
    return 0;
}

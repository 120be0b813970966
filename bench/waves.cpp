// Creating and filling a 10-minute stereo wave (a new file of silence, mapped, then written
// through mutableData), beside sox writing a silent 10-minute stereo float WAV in the same
// folder in the same run. Counters: ours_s, sox_s and ratio (ours / sox).
// Reading the same wave back through its windows is measured too, for scale.

#include "core/storage/OrvelWave3.h"
#include "platform/foundation/Log.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// 26,460,000 frames; the stereo sample indexes, up to 52,920,000, still fit in 32 bits.
constexpr std::uint32_t kFrames = 600 * 44100;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The folder is made on the first call and shared by both benchmarks and the sox run.
const std::string& folder() {
    static std::string f = [] {
        char templ[] = "/tmp/velmora-bench-waves-XXXXXX";
        return std::string(mkdtemp(templ) ? templ : "/tmp");
    }();
    return f;
}

// Wall time of one sox run including the start of the shell, or -1 when sox is absent or fails.
double soxSeconds() {
    if (::access("/usr/bin/sox", X_OK) != 0) return -1;
    const std::string out = folder() + "/sox.wav";
    const double t0 = now();
    const int rc = std::system(
        ("/usr/bin/sox -n -e floating-point -r 44100 -c 2 '" + out + "' trim 0 600 >/dev/null 2>&1").c_str());
    // Read before the unlink, so deleting the file is not counted.
    const double t = now() - t0;
    ::unlink(out.c_str());
    return rc == 0 ? t : -1;
}

void BM_CreateAndFillTenMinuteStereoWave(benchmark::State& state) {
    fnd::LogCapture quiet;
    const StreamDescription stereo = StreamDescription::workingFormat(2);
    double ours = 0, sox = 0;
    for (auto _ : state) {
        const double t0 = now();
        auto wave = OrvelWave3::mutableWaveOfLength(kFrames, &stereo, "Bench", folder());
        // One null check covers both a wave that could not be created and one without writable
        // data.
        float* data = wave ? wave->mutableData() : nullptr;
        if (!data) {
            state.SkipWithError("cannot create the wave");
            return;
        }
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            // A ramp from -0.5 to just under 0.5 every second, mirrored on the right channel:
            // frame 11025 gives about -0.25 and 0.25.
            const float v = float(f % 44100) * (1.0f / 44100.0f) - 0.5f;
            data[2 * f] = v;
            data[2 * f + 1] = -v;
        }
        benchmark::DoNotOptimize(data[2 * kFrames - 1]);
        const double t = now() - t0;
        state.SetIterationTime(t);
        ours += t;
        wave.reset();  // unsaved: deletes its file, outside the measured time
        sox += soxSeconds();
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["sox_s"] = sox / n;
    // Without sox every pass adds -1, so the sum is negative: sox_s shows -1 and the ratio 0.
    state.counters["ratio"] = sox > 0 ? ours / sox : 0;
}

void BM_ReadTenMinuteStereoWaveThroughWindows(benchmark::State& state) {
    fnd::LogCapture quiet;
    const StreamDescription stereo = StreamDescription::workingFormat(2);
    auto wave = OrvelWave3::mutableWaveOfLength(kFrames, &stereo, "Read", folder());
    if (!wave) {
        state.SkipWithError("cannot create the wave");
        return;
    }
    for (auto _ : state) {
        wave->mapOut();
        // Passed by address and open to change by the call, so it is set again on every pass.
        std::uint32_t count = kFrames;
        auto windows = wave->retrieveWindowsAt(0, &count);
        // The sum gives the reads a result that DoNotOptimize keeps alive; otherwise the loop
        // could be removed.
        double sum = 0;
        for (const WaveWindow& w : windows)
            for (std::size_t i = 0; i < std::size_t(w.frames) * 2; ++i) sum += w.data[i];
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

// Manual time leaves the sox run and the wave's deletion out of the reported figure.
BENCHMARK(BM_CreateAndFillTenMinuteStereoWave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadTenMinuteStereoWaveThroughWindows)->Unit(benchmark::kMillisecond)->Iterations(3);

// The closing rmdir removes only an empty folder, so the benchmarks have to delete their own files
// first.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::rmdir(folder().c_str());
    return 0;
}

// The cost of the filter framework itself, beside the work it cannot avoid.
//
// BM_FlattenOnly renders 10 minutes of stereo into a new wave, as every flattening filter's run
// must; BM_NoOpFilterRun is a whole driver run of a chunkable filter that changes nothing over the
// same input (flatten, map, 1,615 chunks with progress and cancel tests, the result sequence).
// The driver's overhead is the difference; BM_FlattenVersusDriver times both in one iteration
// and reports it as overhead_pct (goal: under 10 %). The driver readies the new wave's pages for
// writing at once (about 0.02 s here), which a filter that changes nothing does not need but
// every filter that writes saves many times over; BM_FlattenVersusWritingDriver shows the
// driver with a filter that writes every sample, beside flattening plus the same stores in
// memory (stores_s).
//
// BM_PaintedCurve evaluates a MultisliderValue curve of 1,000 keys at every frame of 26 million
// (about 10 minutes), forwards, as a filter does (goal: under 0.2 s).

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/framework/FilterRandom.h"
#include "effects/framework/FlatteningFilter.h"
#include "effects/framework/MultisliderValue.h"
#include "platform/foundation/Log.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kTenMinutes = 44100 * 600;

class NoOpFilter : public FlatteningFilter {
public:
    std::string className() const override { return "NoOpFilter"; }
    std::string localizedName() const override { return "No-op"; }
    std::string localizedSection() const override { return "Bench"; }
    std::string localizedDescription() const override { return "Changes nothing"; }
    bool hasUI() const override { return false; }
    void filterData(float *data, std::uint32_t, std::uint32_t, const FilterOptionsDictionary &, std::uint32_t,
                    std::uint32_t) override {
        benchmark::DoNotOptimize(data);
    }
};

/** Adds 0 to every sample (only a negative zero changes): the least a filter that writes its
    samples does. */
class StoreBackFilter : public NoOpFilter {
public:
    void filterData(float *data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary &,
                    std::uint32_t, std::uint32_t) override {
        for (std::size_t i = 0; i < std::size_t(length) * channels; ++i) data[i] += 0.0f;
        benchmark::ClobberMemory();
    }
};

class Progress : public ProgressProtocol {
public:
    void setProgress(float p) override { last = p; }
    bool cancelled() const override { return false; }
    float last = 0;
};

/** Ten minutes of stereo noise in a folder of its own, made once. */
struct Input {
    std::string folder;
    std::shared_ptr<const OrvelWaveSequence> sequence;

    Input() {
        std::string t = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        folder = ::mkdtemp(t.data()) ? t : std::string();
        const StreamDescription d = StreamDescription::workingFormat(2);
        auto wave = OrvelWave3::mutableWaveOfLength(kTenMinutes, &d, "BenchInput", folder);
        if (!wave || !wave->mutableData()) return;
        FilterRandomSource random(11);
        float *p = wave->mutableData();
        for (std::size_t i = 0; i < std::size_t(kTenMinutes) * 2; ++i)
            p[i] = 0.5f * random.bipolar();
        sequence = OrvelWaveSequence::sequenceWithWave(std::move(wave));
    }
    ~Input() {
        sequence.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Input &input() {
    static Input i;
    return i;
}

double flattenOnce() {
    const auto start = std::chrono::steady_clock::now();
    auto wave = input().sequence->flattenInto(input().folder, 2);
    std::uint32_t n = wave ? wave->sampleCount() : 0;
    benchmark::DoNotOptimize(wave ? wave->retrieveWindowAt(0, &n) : nullptr);
    auto result = OrvelWaveSequence::sequenceWithWave(std::move(wave));
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result ? t : -1;
}

template <class Filter = NoOpFilter>
double driverOnce() {
    Filter filter;
    Progress progress;
    const auto start = std::chrono::steady_clock::now();
    FilterResult result =
        filter.applyToSequence(input().sequence, FilterOptionsEmpty(), &progress, input().folder);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result && progress.last == 1.0f ? t : -1;
}

void BM_FlattenOnly(benchmark::State &state) {
    fnd::LogCapture quiet;
    if (!input().sequence) return state.SkipWithError("no input wave");
    for (auto _ : state) {
        const double t = flattenOnce();
        if (t < 0) return state.SkipWithError("flattening failed");
        state.SetIterationTime(t);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTenMinutes);
}

void BM_NoOpFilterRun(benchmark::State &state) {
    fnd::LogCapture quiet;
    if (!input().sequence) return state.SkipWithError("no input wave");
    for (auto _ : state) {
        const double t = driverOnce();
        if (t < 0) return state.SkipWithError("the run failed");
        state.SetIterationTime(t);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTenMinutes);
}

void BM_FlattenVersusDriver(benchmark::State &state) {
    fnd::LogCapture quiet;
    if (!input().sequence) return state.SkipWithError("no input wave");
    double flatten = 0, driver = 0;
    for (auto _ : state) {
        // Alternate the order so neither always runs on a warmer page cache.
        const bool flip = state.iterations() % 2;
        const double a = flip ? driverOnce() : flattenOnce();
        const double b = flip ? flattenOnce() : driverOnce();
        if (a < 0 || b < 0) return state.SkipWithError("a run failed");
        flatten += flip ? b : a;
        driver += flip ? a : b;
        state.SetIterationTime(a + b);
    }
    state.counters["flatten_s"] = flatten / double(state.iterations());
    state.counters["driver_s"] = driver / double(state.iterations());
    state.counters["overhead_pct"] = 100.0 * (driver - flatten) / flatten;
}

/** The driver with a filter that writes every sample, beside flattening plus the same stores over
    a copy of the samples in memory: what the driver adds for a filter that changes its input. */
void BM_FlattenVersusWritingDriver(benchmark::State &state) {
    fnd::LogCapture quiet;
    if (!input().sequence) return state.SkipWithError("no input wave");
    std::uint32_t n = kTenMinutes;
    const float *samples = input().sequence->blocks().front()->retrieveWindowAt(0, &n);
    if (!samples) return state.SkipWithError("no input samples");
    std::vector<float> copy(samples, samples + std::size_t(n) * 2);
    double flatten = 0, driver = 0, stores = 0;
    for (auto _ : state) {
        const bool flip = state.iterations() % 2;
        const double a = flip ? driverOnce<StoreBackFilter>() : flattenOnce();
        const double b = flip ? flattenOnce() : driverOnce<StoreBackFilter>();
        if (a < 0 || b < 0) return state.SkipWithError("a run failed");
        flatten += flip ? b : a;
        driver += flip ? a : b;
        const auto start = std::chrono::steady_clock::now();
        StoreBackFilter().filterData(copy.data(), n, 2, FilterOptionsEmpty(), 0, n);
        stores += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(a + b);
    }
    const double k = double(state.iterations());
    state.counters["flatten_s"] = flatten / k;
    state.counters["stores_s"] = stores / k;
    state.counters["driver_s"] = driver / k;
    state.counters["overhead_pct"] = 100.0 * (driver - flatten - stores) / (flatten + stores);
}

void BM_PaintedCurve(benchmark::State &state) {
    const int keys = int(state.range(0));
    fnd::Value::Array list;
    FilterRandomSource random(3);
    for (int k = 0; k < keys; ++k)
        list.push_back(fnd::Value::array({double(k) / (keys - 1), double(random.unit())}));
    const fnd::Value option = fnd::Value::dictionary({{"mode", 3}, {"valueList", fnd::Value(list)}});
    for (auto _ : state) {
        MultisliderValue value(option);
        float sum = 0;
        const float length = float(kTenMinutes);
        for (std::uint32_t i = 0; i < kTenMinutes; ++i)
            sum += value.valueAt(float(i) / length);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kTenMinutes);
}

} // namespace

BENCHMARK(BM_FlattenOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_NoOpFilterRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_FlattenVersusWritingDriver)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlattenVersusDriver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_PaintedCurve)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();

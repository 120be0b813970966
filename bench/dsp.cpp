// The vector functions the filters and mix-down spend their time in, over 1 M samples
// (about 23 s of mono or 11 s of stereo), at unit stride and at the stereo stride of 2.

#include "platform/dsp/vDSP.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr vDSP_Length kSamples = 1 << 20;

std::vector<float> noise(std::size_t n) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto &x : v)
        x = dist(gen);
    return v;
}

void setThroughput(benchmark::State &state, vDSP_Length n, int bytesPerSample) {
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * bytesPerSample);
}

void BM_vsma(benchmark::State &state) {
    const vDSP_Stride stride = state.range(0);
    const vDSP_Length n = kSamples / vDSP_Length(stride);
    const auto a = noise(n);
    std::vector<float> d(kSamples, 0.0f);
    const float gain = 0.5f;
    for (auto _ : state) {
        vDSP_vsma(a.data(), 1, &gain, d.data(), stride, d.data(), stride, n);
        benchmark::ClobberMemory();
    }
    setThroughput(state, n, 12);
}
BENCHMARK(BM_vsma)->Arg(1)->Arg(2);

void BM_vsmul(benchmark::State &state) {
    const auto a = noise(kSamples);
    std::vector<float> c(kSamples);
    const float gain = 0.5f;
    for (auto _ : state) {
        vDSP_vsmul(a.data(), 1, &gain, c.data(), 1, kSamples);
        benchmark::ClobberMemory();
    }
    setThroughput(state, kSamples, 8);
}
BENCHMARK(BM_vsmul);

void BM_meanv(benchmark::State &state) {
    const auto a = noise(kSamples);
    float mean = 0;
    for (auto _ : state) {
        vDSP_meanv(a.data(), 1, &mean, kSamples);
        benchmark::DoNotOptimize(mean);
    }
    setThroughput(state, kSamples, 4);
}
BENCHMARK(BM_meanv);

void BM_maxmgv(benchmark::State &state) {
    const vDSP_Stride stride = state.range(0);
    const vDSP_Length n = kSamples / vDSP_Length(stride);
    const auto a = noise(kSamples);
    float peak = 0;
    for (auto _ : state) {
        vDSP_maxmgv(a.data(), stride, &peak, n);
        benchmark::DoNotOptimize(peak);
    }
    setThroughput(state, n, 4);
}
BENCHMARK(BM_maxmgv)->Arg(1)->Arg(2);

void BM_vfix16(benchmark::State &state) {
    auto a = noise(kSamples);
    for (auto &x : a)
        x *= 40000.0f;
    std::vector<short> c(kSamples);
    for (auto _ : state) {
        vDSP_vfix16(a.data(), 1, c.data(), 1, kSamples);
        benchmark::ClobberMemory();
    }
    setThroughput(state, kSamples, 6);
}
BENCHMARK(BM_vfix16);

void BM_vrvrs(benchmark::State &state) {
    const vDSP_Stride stride = state.range(0);
    const vDSP_Length n = kSamples / vDSP_Length(stride);
    auto c = noise(kSamples);
    for (auto _ : state) {
        vDSP_vrvrs(c.data(), stride, n);
        benchmark::ClobberMemory();
    }
    setThroughput(state, n, 8);
}
BENCHMARK(BM_vrvrs)->Arg(1)->Arg(2);

void BM_deq22(benchmark::State &state) {
    const auto a = noise(kSamples + 2);
    std::vector<float> c(kSamples + 2, 0.0f);
    const float section[5] = {0.0200834f, 0.0401667f, 0.0200834f, -1.5610181f, 0.6413515f};
    for (auto _ : state) {
        vDSP_deq22(a.data(), 1, section, c.data(), 1, kSamples);
        benchmark::ClobberMemory();
    }
    setThroughput(state, kSamples, 8);
}
BENCHMARK(BM_deq22);

void BM_nzcros(benchmark::State &state) {
    // No crossing until the very end: the whole vector is scanned.
    std::vector<float> a(kSamples, 0.25f);
    a.back() = -0.25f;
    vDSP_Length index = 0, count = 0;
    for (auto _ : state) {
        vDSP_nzcros(a.data(), 1, 1, &index, &count, kSamples);
        benchmark::DoNotOptimize(index);
    }
    setThroughput(state, kSamples, 4);
}
BENCHMARK(BM_nzcros);

} // namespace

BENCHMARK_MAIN();

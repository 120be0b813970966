// The vector functions the filters and mix-down spend their time in, over 1 M samples
// (about 23 s of mono or 11 s of stereo), at unit stride and at the stereo stride of 2.

#include "platform/dsp/SectionCascade.h"
#include "platform/dsp/SignedPower.h"
#include "platform/dsp/vDSP.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Times vector kernels on buffers of about a million floats. Inputs are built before the timed
// loop, and each loop body ends in ClobberMemory or DoNotOptimize so that the compiler cannot drop
// the work. Benchmarks with a stride argument divide the element count by it, so they span the
// same memory at either stride. The two cascade benchmarks overwrite their samples and therefore
// copy the input afresh in every iteration, which is part of their time.
constexpr vDSP_Length kSamples = 1 << 20;

// The fixed seed gives every benchmark the same values; a longer vector begins with the samples of
// a shorter one.
std::vector<float> noise(std::size_t n) {
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto &x : v)
        x = dist(gen);
    return v;
}

// bytesPerSample counts what is read plus what is written per element. For vsma that is 12: a
// float from a, a float from d and the float stored back.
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
        // d is both addend and result and is not reset, so each iteration adds another half of a
        // to it. At stride 2, the 524,288 results land on the even indices of d.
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
    // Scaling to ±40,000 puts about 18 percent of the values outside the int16 range, so the
    // conversion meets out-of-range input too.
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
        // The reversal is in place and not undone, so every second iteration brings back the
        // original order.
        vDSP_vrvrs(c.data(), stride, n);
        benchmark::ClobberMemory();
    }
    setThroughput(state, n, 8);
}
BENCHMARK(BM_vrvrs)->Arg(1)->Arg(2);

void BM_deq22(benchmark::State &state) {
    // The two extra samples are the filter's history: vDSP_deq22 takes elements 0 and 1 of input
    // and output as the past and writes from index 2 on. The zeros at the front of c therefore
    // survive, and each iteration starts from the same state.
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

// Items are samples times sections, so the figures compare with one deq22 section's; each
// iteration also restores the input.
void BM_deq22Cascade(benchmark::State &state) {
    const std::size_t sections = std::size_t(state.range(0));
    const float B[3][5] = {{0.0045507f, 0.0091014f, 0.0045507f, -1.78082f, 0.793915f},
                           {0.0046771f, 0.0093541f, 0.0046771f, -1.82905f, 0.844946f},
                           {0.0049157f, 0.0098313f, 0.0049157f, -1.92108f, 0.940351f}};
    const auto a = noise(kSamples);
    std::vector<float> c(kSamples);
    // Six entries match three sections on two channels. They are declared outside the loop and not
    // reset when the samples are restored.
    dsp::Deq22History history[6];
    for (auto _ : state) {
        c = a;
        dsp::deq22Cascade(c.data(), 2, 2, kSamples / 2, B, sections, history);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples) * int64_t(sections));
}
BENCHMARK(BM_deq22Cascade)->Arg(1)->Arg(3);

void BM_biquadCascade(benchmark::State &state) {
    const double B[7][5] = {{1.02, -1.9, 0.9, -1.9, 0.91}, {0.98, -1.7, 0.8, -1.72, 0.81},
                            {1.1, -1.2, 0.5, -1.15, 0.55}, {0.9, 0.1, 0.2, 0.3, 0.2},
                            {1.3, -0.4, 0.1, -0.35, 0.08}, {0.7, -0.9, 0.4, -1.0, 0.5},
                            {1.0, -1.99, 0.995, -1.99, 0.996}};
    const auto a = noise(kSamples);
    std::vector<float> c(kSamples);
    double left[7][2] = {}, right[7][2] = {};
    // One pointer per channel, each to seven rows of two state values, one row per section.
    double(*const planesState[2])[2] = {left, right};
    for (auto _ : state) {
        c = a;
        // The channels are planar here: the first half of c serves as one, the second half as the
        // other, 524,288 samples each.
        float *const planes[2] = {c.data(), c.data() + kSamples / 2};
        dsp::biquadCascade(planes, 2, kSamples / 2, B, 7, planesState);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples) * 7);
}
BENCHMARK(BM_biquadCascade);

void BM_nzcros(benchmark::State &state) {
    // No crossing until the very end: the whole vector is scanned.
    std::vector<float> a(kSamples, 0.25f);
    a.back() = -0.25f;
    vDSP_Length index = 0, count = 0;
    for (auto _ : state) {
        // The second 1 is the number of crossings to find. The search ends at the first one, which
        // is why the sign change has to sit at the last sample.
        vDSP_nzcros(a.data(), 1, 1, &index, &count, kSamples);
        benchmark::DoNotOptimize(index);
    }
    setThroughput(state, kSamples, 4);
}
BENCHMARK(BM_nzcros);

// sign(v)·|v|^0.3 over audio-level noise: the kernel this processor runs, the baseline one, and
// the library's powf for reference.
void BM_SignedPower(benchmark::State &state) {
    const int kernel = int(state.range(0));
    const auto a = noise(kSamples);
    std::vector<float> d(kSamples);
    const dsp::SignedPower power(0.3f);
    for (auto _ : state) {
        if (kernel == 0) {
            power.apply(a.data(), d.data(), kSamples);
        } else if (kernel == 1) {
            power.applyBaseline(a.data(), d.data(), kSamples);
        } else {
            // pow of a negative base with a fractional exponent is NaN, so the sign is taken off
            // and put back: -0.5 gives -(0.5^0.3), about -0.81.
            for (vDSP_Length i = 0; i < kSamples; ++i)
                d[i] = a[i] < 0 ? -std::pow(-a[i], 0.3f) : std::pow(a[i], 0.3f);
        }
        benchmark::ClobberMemory();
    }
    setThroughput(state, kSamples, 8);
}
BENCHMARK(BM_SignedPower)->ArgName("kernel")->Arg(0)->Arg(1)->Arg(2);

} // namespace

BENCHMARK_MAIN();

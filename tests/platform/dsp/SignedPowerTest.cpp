/*
 * Checks dsp::SignedPower, which raises the magnitude of each sample to a fixed exponent and puts
 * the sample's sign back, against the same power worked out in double. One test sweeps about
 * 240,000 inputs through several exponents and both entry points, apply and applyBaseline, and
 * measures the error in float steps. The other pins zeros, infinities, NaN, short lengths and
 * in-place use at exponent 0.5.
 */
#include "platform/dsp/SignedPower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

/** The power worked out in double and rounded once: what SignedPower promises but for values
    within a few parts in 1e16 of a rounding boundary. */
float reference(float v, float e) {
    const float p = float(std::pow(std::fabs(double(v)), double(e)));
    return v < 0 ? -p : p;
}

// Counts float steps between a and b. Negative floats read as ints that grow as the value falls,
// so subtracting from INT32_MIN reverses them: -0.0f maps to 0 like +0.0f, and the smallest
// negative denormal to -1.
std::int64_t ulpsApart(float a, float b) {
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Ordered so that neighbouring floats differ by 1 across zero too.
    auto ordered = [](std::int32_t i) { return i < 0 ? std::int64_t(INT32_MIN) - i : std::int64_t(i); };
    return std::llabs(ordered(ia) - ordered(ib));
}

TEST(SignedPower, MatchesTheOnceRoundedPowerOverAudioAndBeyond) {
    std::mt19937 gen(11);
    std::vector<float> input;
    // Audio levels, very quiet samples, values above full scale and the extremes of float.
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f), loud(-1e6f, 1e6f);
    std::uniform_real_distribution<double> tinyExponent(-120.0, -10.0);
    for (int i = 0; i < 200000; ++i) input.push_back(audio(gen));
    for (int i = 0; i < 20000; ++i) input.push_back(loud(gen));
    // Drawing the exponent rather than the value spreads the samples evenly over the octaves from
    // 2^-120 to 2^-10.
    for (int i = 0; i < 20000; ++i) input.push_back(float((i % 2 ? -1 : 1) * std::exp2(tinyExponent(gen))));
    for (float v : {1.0f, -1.0f, 0.5f, 2.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                    -std::numeric_limits<float>::max()})
        input.push_back(v);

    for (float e : {0.01f, 0.1f, 0.25f, 0.3f, 0.5f, 0.7f, 0.999f, 1.0f}) {
        const dsp::SignedPower power(e);
        // The kernel this processor runs and the baseline one.
        for (bool baseline : {false, true}) {
            std::vector<float> got(input.size());
            if (baseline)
                power.applyBaseline(input.data(), got.data(), input.size());
            else
                power.apply(input.data(), got.data(), input.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < input.size(); ++i) {
                const float want = reference(input[i], e);
                ASSERT_LE(ulpsApart(got[i], want), 1) << input[i] << "^" << e << (baseline ? " baseline" : "");
                // A single sample may be one step off, but only two in the whole sweep may differ
                // at all.
                differing += got[i] != want;
            }
            EXPECT_LE(differing, 2u) << "exponent " << e << (baseline ? " baseline" : "");
        }
    }
}

TEST(SignedPower, SpecialValuesAndOddLengths) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {0.0f, -0.0f, inf, -inf, nan, 0.25f, -0.25f};
    for (std::size_t n : {in.size(), in.size() - 1, std::size_t(1)}) {
        std::vector<float> out(n, 7.0f);
        dsp::SignedPower(0.5f).apply(in.data(), out.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            // -0.0f < 0 is false, so -0.0f takes the second branch, where std::pow gives +0: the
            // sign of a negative zero is not kept.
            const float want = in[i] < 0 ? -std::pow(-in[i], 0.5f) : std::pow(in[i], 0.5f);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(out[i])) << i;
            } else {
                EXPECT_EQ(out[i], want) << i;
                // EXPECT_EQ treats -0 and +0 as equal, so the sign needs its own check.
                EXPECT_EQ(std::signbit(out[i]), std::signbit(want)) << i;
            }
        }
    }
    // In place.
    std::vector<float> v = {0.0625f, -0.0625f, 1.0f};
    dsp::SignedPower(0.5f).apply(v.data(), v.data(), v.size());
    EXPECT_EQ(v, (std::vector<float>{0.25f, -0.25f, 1.0f}));
}

} // namespace

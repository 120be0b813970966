#include "effects/filters/dynamics/DynamicsFilters.h"
#include "tests/effects/kit/FilterTestKit.h"

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using fnd::Value;

/** Piecewise-constant mono signal: (value, frames) pieces in order. */
std::vector<float> steps(std::initializer_list<std::pair<float, std::uint32_t>> pieces) {
    std::vector<float> v;
    for (auto [value, frames] : pieces) v.insert(v.end(), frames, value);
    return v;
}

// Noise gate -----------------------------------------------------------------------------------

TEST(NoiseGate, HoldComesFromHarshness) {
    struct Case {
        double harshness;
        std::uint32_t hold;
    };
    for (Case c : {Case{0.25, 16537}, Case{0.0, 22027}, Case{1.0, 0}, Case{0.5, 11025}}) {
        NoiseGateFilter gate;
        gate.prepareWithOptions(Value::dictionary({{"cutoff", 0.1}, {"strength", 1.0}, {"harshness", c.harshness}}));
        EXPECT_EQ(gate.gateCountFrom(), c.hold) << "harshness " << c.harshness;
    }
}

TEST(NoiseGate, ClosesAfterHoldPlusOneQuietSamplesAndGlidesWithItsCoefficient) {
    NoiseGateFilter gate;
    const Value options = Value::dictionary({{"cutoff", 0.1}, {"strength", 1.0}, {"harshness", 0.25}});
    const std::uint32_t hold = 16537, loud = 1000, quiet = 20000;
    const std::vector<float> in = steps({{0.5f, loud}, {0.05f, quiet}, {0.5f, 3000}});
    const std::vector<float> out = fxtest::processInChunks(gate, in, 1, options, 0);
    const double a = 0.25 * 0.01;

    // Open from the first sample, held through hold quiet samples after the last loud one.
    for (std::uint32_t i = 0; i < loud + hold; ++i) ASSERT_EQ(out[i], in[i]) << i;
    // The (hold + 1)-th quiet sample closes it; the gain decays towards 0 from there.
    for (std::uint32_t k = 0; k < quiet - hold; ++k) {
        const std::uint32_t i = loud + hold + k;
        const double expected = std::pow(1 - a, k + 1);
        ASSERT_NEAR(out[i] / in[i], expected, 1e-4 * expected + 1e-6) << "quiet sample " << k;
    }
    // The first sample above the cutoff reopens it, and the gain glides back up.
    const std::uint32_t reopen = loud + quiet;
    const double g0 = std::pow(1 - a, quiet - hold);
    for (std::uint32_t k = 0; k < 3000; ++k) {
        const double expected = 1 - (1 - g0) * std::pow(1 - a, k + 1);
        ASSERT_NEAR(out[reopen + k] / in[reopen + k], expected, 1e-4) << "reopened sample " << k;
    }
}

TEST(NoiseGate, StartsClosedWhenTheFirstHoldIsQuiet) {
    NoiseGateFilter gate;
    const Value options = Value::dictionary({{"cutoff", 0.1}, {"strength", 0.5}, {"harshness", 0.25}});
    // Sound only after the first 16,537 frames: the gate starts at its gated level.
    const std::vector<float> out = fxtest::processInChunks(gate, steps({{0.05f, 17000}, {0.5f, 100}}), 1, options, 0);
    EXPECT_FLOAT_EQ(out[0], 0.05f * 0.5f);
    // Sound within the first hold starts it open, at full gain (the quiet sample itself then
    // begins the glide towards the gated level).
    const std::vector<float> open = fxtest::processInChunks(gate, steps({{0.05f, 16000}, {0.5f, 100}}), 1, options, 0);
    const float a = 0.0025f;
    EXPECT_FLOAT_EQ(open[0], 0.05f * (0.5f * a + (1 - a)));
}

TEST(NoiseGate, OneStateServesBothChannelsAndCarriesAcrossChunks) {
    NoiseGateFilter gate;
    const Value options = Value::dictionary({{"cutoff", 0.2}, {"strength", 1.0}, {"harshness", 0.9}});
    // A signal that starts loud, so that the first-chunk look-ahead opens it for any chunking.
    std::vector<float> in = fxtest::sine(60000, 2, 3.0, 0.5f, std::numbers::pi / 2);
    EXPECT_TRUE(fxtest::chunkInvariant(gate, in, 2, options));
    // Negative samples count as quiet, but the loud left sample of every frame keeps the shared
    // gate open.
    std::vector<float> lr(2 * 5000);
    for (std::size_t f = 0; f < 5000; ++f) {
        lr[2 * f] = 0.5f;
        lr[2 * f + 1] = -0.5f;
    }
    const std::vector<float> out = fxtest::processInChunks(gate, lr, 2, options, 0);
    EXPECT_EQ(out, lr);
}

// Compressor -----------------------------------------------------------------------------------

struct CompressorCase {
    bool upCompress;
    float quietGain, loudGain;
};

class CompressorSteps : public ::testing::TestWithParam<CompressorCase> {};

TEST_P(CompressorSteps, SwitchesAtTheMeasuredLevelAndRampsOverTheResponseTime) {
    const CompressorCase c = GetParam();
    fnd::LogCapture log;
    AmplitudeCompressionFilter compressor;
    const Value options = Value::dictionary({{"threshold", 0.5},
                                             {"gainRatio", 0.5},
                                             {"responseTime", 0.1},
                                             {"rmsBufferTime", 0.01},
                                             {"upCompress", c.upCompress}});
    const std::uint32_t quiet = 88200, loud = 88200;
    const std::vector<float> in = steps({{0.05f, quiet}, {0.8f, loud}, {0.05f, quiet}});
    const std::vector<float> out = fxtest::processInChunks(compressor, in, 1, options, 0);
    ASSERT_TRUE(fxtest::allFinite(out));

    std::vector<double> gain(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) gain[i] = out[i] / in[i];

    // The level is measured over 441 samples up to 2,205 frames ahead: 42 loud samples lift the
    // RMS above 0.5² (k·0.64 + (441 − k)·0.0025 > 441·0.0625).
    const std::uint32_t ahead = 2205, ramp = 4410;
    const std::uint32_t up = quiet - ahead + 41;
    for (std::uint32_t i = 0; i <= up; ++i) ASSERT_FLOAT_EQ(float(gain[i]), c.quietGain) << i;
    const double step = double(c.loudGain - c.quietGain) / ramp;
    for (std::uint32_t n = 0; n < ramp - 1; ++n)
        ASSERT_NEAR(gain[up + n], c.quietGain + n * step, 1e-4) << "ramp frame " << n;
    // The new gain is reached after the response time (one frame later when the float steps
    // sum to just short of it) and never overshot.
    ASSERT_NE(float(gain[up + ramp - 2]), c.loudGain);
    ASSERT_FLOAT_EQ(float(gain[up + ramp + 1]), c.loudGain);
    const double lo = std::min(c.quietGain, c.loudGain), hi = std::max(c.quietGain, c.loudGain);
    for (double g : gain) ASSERT_TRUE(g >= lo - 1e-6 && g <= hi + 1e-6) << g;
    // Loud passages, and the quiet one after them, at their own gains.
    EXPECT_FLOAT_EQ(float(gain[quiet + loud / 2]), c.loudGain);
    EXPECT_FLOAT_EQ(float(gain.back()), c.quietGain);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(c.upCompress ? "upcompress? 1  oT: 1.0" : "upcompress? 0  oT: 0.5"),
              std::string::npos)
        << log.lines()[0];
}

INSTANTIATE_TEST_SUITE_P(Directions, CompressorSteps,
                         ::testing::Values(CompressorCase{false, 1.0f, 0.5f}, CompressorCase{true, 1.5f, 1.0f}));

TEST(Compressor, DegenerateTimesAndSilenceStayFinite) {
    fnd::LogCapture log;
    AmplitudeCompressionFilter compressor;
    // No response time and no change of gain: the ramp must not be 0 / 0.
    for (const Value& options : {Value::dictionary({{"gainRatio", 1.0}}), FilterOptionsEmpty(),
                                 Value::dictionary({{"responseTime", -3.0}, {"rmsBufferTime", 99.0}})}) {
        EXPECT_TRUE(fxtest::allFinite(
            fxtest::processInChunks(compressor, steps({{0.0f, 3000}, {0.9f, 3000}, {0.0f, 3000}}), 1, options, 0)));
        EXPECT_TRUE(fxtest::allFinite(fxtest::processInChunks(compressor, {}, 2, options, 0)));
    }
}

// Peak limiter ---------------------------------------------------------------------------------

TEST(PeakLimiter, ScalesEachHalfWaveAboveTheLevel) {
    struct Case {
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {{0.2f, 0.8f, 0.4f, -0.9f, -0.3f, 0.6f}, {0.125f, 0.5f, 0.25f, -0.5f, -0.3f * 0.5f / 0.9f, 0.5f}},
        // 0 belongs to the non-positive half-waves.
        {{0.8f, 0.0f, -0.2f}, {0.5f, 0.0f, -0.2f}},
        {{-0.8f, 0.0f, 0.9f}, {-0.5f, 0.0f, 0.5f}},
        // Within the level: unchanged, exactly.
        {{0.5f, -0.5f, 0.1f, 0.0f}, {0.5f, -0.5f, 0.1f, 0.0f}},
    };
    for (const Case& c : cases) {
        std::vector<float> v = c.in;
        PeakLimiterFilter::limit(v.data(), std::uint32_t(v.size()), 1, 0.5f);
        EXPECT_TRUE(fxtest::samplesNear(v, c.out, 1e-6f));
    }
}

TEST(PeakLimiter, ChannelsAreLimitedApartAndALimitedBufferStaysPut) {
    PeakLimiterFilter limiter;
    const Value options = Value::dictionary({{"cutoffLevel", 0.3}});
    std::vector<float> in = fxtest::noise(20000, 2, 5, 0.9f);
    for (std::size_t f = 0; f < 20000; ++f) in[2 * f + 1] *= 0.2f; // the right channel stays below 0.3
    const std::vector<float> out = fxtest::processInChunks(limiter, in, 2, options, 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out[i]), 0.3f * (1 + 1e-6f)) << i;
        ASSERT_EQ(std::signbit(out[i]), std::signbit(in[i])) << i;
        if (i % 2) {
            ASSERT_EQ(out[i], in[i]) << i;
        }
    }
    EXPECT_TRUE(fxtest::samplesNear(fxtest::processInChunks(limiter, out, 2, options, 0), out, 1e-7f));
}

} // namespace

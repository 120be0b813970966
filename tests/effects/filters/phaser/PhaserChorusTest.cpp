#include "effects/filters/phaser/PhaserChorus.h"
#include "effects/framework/MultisliderValue.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

using fnd::Value;

Value sweep(float from, float to) {
    MultisliderValue v(from);
    v.setMode(MultisliderValue::Varying);
    v.setValue(from, 0);
    v.setValue(to, 1);
    return v.dictionaryRepresentation();
}

TEST(PhaserFilter, CoefficientAndMixEnds) {
    EXPECT_NEAR(PhaserFilter::allPassCoefficient(440), 0.882017f, 1e-6f);

    vtest::TempDir dir;
    PhaserFilter phaser;
    const auto input = fxtest::noise(20000, 2, 3);
    auto dry = fxtest::runFilter(phaser, input, 2, Value::dictionary({{"strength", 0.0}, {"feedback", 0.7}}),
                                 dir.path());
    EXPECT_EQ(dry.samples, input);
    // Strength 1, no feedback, a fixed corner: four all-pass stages pass every frequency at full level.
    const auto pure = Value::dictionary({{"strength", 1.0}, {"feedback", 0.0}, {"frequency", 440.0}});
    for (double hz : {100.0, 440.0, 3000.0, 12000.0})
        EXPECT_NEAR(fxtest::responseAt(phaser, hz, pure).gainDb, 0.0, 0.05) << hz;
    // Half the all-pass output against the input: a notch where the four stages turn the phase by π.
    const auto half = Value::dictionary({{"strength", 0.5}, {"feedback", 0.0}, {"frequency", 440.0}});
    // The deepest notch of 0.5·H⁴ + 0.5 with H = (a − z⁻¹)/(1 − a z⁻¹), found by a scan.
    const double a = PhaserFilter::allPassCoefficient(440);
    double notch = 0, deepest = 1e9;
    for (double hz = 20; hz < 20000; hz += 1) {
        const auto z1 = std::polar(1.0, -2 * std::numbers::pi * hz / 44100);
        const auto h = (a - z1) / (1.0 - a * z1);
        const double m = std::abs(0.5 * h * h * h * h + 0.5);
        if (m < deepest) deepest = m, notch = hz;
    }
    ASSERT_LT(deepest, 0.01);
    EXPECT_LT(fxtest::responseAt(phaser, notch, half, 1, 88200).gainDb, -25.0) << notch;
}

TEST(PhaserFilter, SweptStereoIsTheSameInChunks) {
    PhaserFilter phaser;
    const auto options =
        Value::dictionary({{"strength", 0.8}, {"feedback", 0.6}, {"frequency", sweep(100, 1400)}});
    const auto input = fxtest::noise(40000, 2, 5);
    EXPECT_TRUE(fxtest::chunkInvariant(phaser, input, 2, options));
    const auto out = fxtest::processInChunks(phaser, input, 2, options, 0);
    EXPECT_TRUE(fxtest::allFinite(out));
    // The channels keep their own memories.
    auto left = fxtest::processInChunks(phaser, fxtest::channel(input, 2, 0), 1, options, 0);
    EXPECT_TRUE(fxtest::samplesNear(fxtest::channel(out, 2, 0), left, 0));
}

/** The phaser as described, stage by stage in double, with the filter's own coefficient. */
std::vector<float> phaserReference(const std::vector<float> &in, std::uint32_t C, const Value &frequency,
                                   double feedback, double strength) {
    const auto N = std::uint32_t(in.size() / C);
    MultisliderValue f(frequency);
    std::vector<float> out(in.size());
    for (std::uint32_t c = 0; c < C; ++c) {
        double lastOut[4] = {}, lastIn[4] = {};
        for (std::uint32_t n = 0; n < N; ++n) {
            const double a =
                PhaserFilter::allPassCoefficient(std::clamp(f.valueAt(float(n) / float(N)), 50.0f, 1500.0f));
            const double v = in[std::size_t(n) * C + c];
            double x = v + feedback * lastOut[3];
            for (int k = 0; k < 4; ++k) {
                const double y = a * (x + lastOut[k]) - lastIn[k];
                lastIn[k] = x;
                lastOut[k] = y;
                x = y;
            }
            out[std::size_t(n) * C + c] = float(strength * x + v * (1 - strength));
        }
    }
    return out;
}

TEST(PhaserFilter, FollowsTheStagesWithFeedback) {
    // Fixed and swept corners, strong feedback, mono and stereo.
    const Value corners[] = {Value(440.0), Value(60.0), sweep(1500, 50)};
    for (std::uint32_t C : {1u, 2u}) {
        const auto input = fxtest::noise(30000, C, 11);
        for (const Value &corner : corners) {
            PhaserFilter phaser;
            const auto options =
                Value::dictionary({{"strength", 0.7}, {"feedback", 0.9}, {"frequency", corner}});
            const auto out = fxtest::processInChunks(phaser, input, C, options, 0);
            EXPECT_TRUE(fxtest::samplesNear(out, phaserReference(input, C, corner, 0.9, 0.7), 2e-5f)) << C;
        }
    }
}

/** The chorus as described, straight from the untouched input, in double where it may be. */
std::vector<float> chorusReference(const std::vector<float> &in, std::uint32_t C, int voices, float depth,
                                   float rate) {
    const auto N = std::uint32_t(in.size() / C);
    const int extra = voices - 1;
    std::vector<float> phase(std::size_t(extra), 0.0f), out(in.size());
    const float twoPi = float(2 * std::numbers::pi);
    for (std::uint32_t n = 0; n < N; ++n) {
        for (std::uint32_t c = 0; c < C; ++c) {
            double sum = in[std::size_t(n) * C + c];
            for (int k = 0; k < extra; ++k) {
                const double t = double(n) + double(std::sin(phase[k]) * depth * 1800.0f);
                if (t < 0 || t >= double(N) - 1) continue;
                const auto f = std::size_t(t);
                const double frac = t - double(f);
                sum += (1 - frac) * in[f * C + c] + frac * in[(f + 1) * C + c];
            }
            out[std::size_t(n) * C + c] = float(sum / voices);
        }
        for (int k = 0; k < extra; ++k) {
            phase[k] += rate * (float(k) / float(extra) + 0.5f) * twoPi / 44100.0f;
            while (phase[k] > twoPi)
                phase[k] -= twoPi;
        }
    }
    return out;
}

TEST(ChorusFilter, SineOverItsPhaseRange) {
    double worst = 0;
    for (int i = 0; i <= 100000; ++i) {
        const float x = float(2 * std::numbers::pi * i / 100000);
        worst = std::max(worst, std::fabs(double(ChorusSine(x)) - std::sin(double(x))));
    }
    EXPECT_LT(worst, 3e-7);
}

TEST(ChorusFilter, VoicesReadOnlyTheUntouchedInput) {
    ChorusFilter chorus;
    const auto input = fxtest::noise(40000, 2, 9);
    const auto options = Value::dictionary({{"choristers", 5}, {"delay", 1.0}, {"frequency", 5.0}});
    const auto whole = fxtest::processInChunks(chorus, input, 2, options, 0);
    // The filter's own sine is within 10⁻⁷ of the library's; over a swing of 1,800 frames that
    // moves a read by up to 2·10⁻⁴ frames. Reading processed audio would be off by far more.
    EXPECT_TRUE(fxtest::samplesNear(whole, chorusReference(input, 2, 5, 1.0f, 5.0f), 1e-3f));
    // Mono, and the most voices the screen offers, reaching past both ends.
    const auto mono = fxtest::channel(input, 2, 1);
    const auto most = Value::dictionary({{"choristers", 10}, {"delay", 1.0}, {"frequency", 3.0}});
    EXPECT_TRUE(fxtest::samplesNear(fxtest::processInChunks(chorus, mono, 1, most, 0),
                                    chorusReference(mono, 1, 10, 1.0f, 3.0f), 1e-3f));
    // Each call copies the frames a voice can reach either side, so very small chunks are slow.
    const std::vector<std::uint32_t> chunks = {13, 4096, 16384, 16385};
    EXPECT_TRUE(fxtest::chunkInvariant(chorus, input, 2, options, 1e-6f, chunks));
    const auto swept =
        Value::dictionary({{"choristers", 10}, {"delay", sweep(0, 1)}, {"frequency", sweep(5, 0.5)}});
    EXPECT_TRUE(fxtest::chunkInvariant(chorus, input, 2, swept, 1e-6f, chunks));
}

TEST(ChorusFilter, DepthZeroPassesTheInputButHalvesTheLastFrame) {
    vtest::TempDir dir;
    ChorusFilter chorus;
    const auto input = fxtest::noise(5000, 2, 2);
    auto out = fxtest::runFilter(chorus, input, 2, Value::dictionary({{"choristers", 2}, {"delay", 0.0}}),
                                 dir.path());
    ASSERT_EQ(out.samples.size(), input.size());
    for (std::size_t i = 0; i + 2 < input.size(); ++i)
        ASSERT_EQ(out.samples[i], input[i]) << i;
    EXPECT_EQ(out.samples[input.size() - 2], input[input.size() - 2] * 0.5f);
    EXPECT_EQ(out.samples[input.size() - 1], input[input.size() - 1] * 0.5f);
}

TEST(ChorusFilter, VoiceCountsOutsideTheScreenAreSafe) {
    vtest::TempDir dir;
    ChorusFilter chorus;
    const auto input = fxtest::noise(3000, 1, 4);
    for (int voices : {-3, 0, 1, 99}) {
        auto out =
            fxtest::runFilter(chorus, input, 1, Value::dictionary({{"choristers", voices}}), dir.path());
        ASSERT_EQ(out.samples.size(), input.size()) << voices;
        EXPECT_TRUE(fxtest::allFinite(out.samples)) << voices;
        EXPECT_LE(chorus.choristers(), 9);
        EXPECT_GE(chorus.choristers(), 0);
    }
    // A single voice is the input itself.
    auto one = fxtest::runFilter(chorus, input, 1, Value::dictionary({{"choristers", 1}}), dir.path());
    EXPECT_EQ(one.samples, input);
}

} // namespace

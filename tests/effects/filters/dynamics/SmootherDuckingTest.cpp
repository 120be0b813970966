#include "effects/filters/dynamics/LevelFilters.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using fnd::Value;

constexpr std::uint32_t kSecond = 44100;

/** Frames [from, to) of every channel of `v`. */
std::vector<float> frames(const std::vector<float>& v, std::uint32_t channels, std::uint32_t from, std::uint32_t to) {
    return {v.begin() + std::ptrdiff_t(from) * channels, v.begin() + std::ptrdiff_t(to) * channels};
}

double rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

// Level smoother -------------------------------------------------------------------------------

class SmootherPhrases : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SmootherPhrases, BringsPhrasesToOneLevelAndSilencesThePauses) {
    const std::uint32_t channels = GetParam();
    // A loud and a quiet phrase, each 1 s of a 200 Hz tone, over quiet noise below the cutoff:
    // 0.5 s noise, phrase, 1 s noise, phrase, 0.5 s noise.
    const std::uint32_t p1 = kSecond / 2, p2 = p1 + 2 * kSecond, n = p2 + kSecond + kSecond / 2;
    std::vector<float> in = fxtest::noise(n, channels, 9, 0.02f);
    const std::vector<float> loud = fxtest::sine(kSecond, channels, 200, 0.9f);
    const std::vector<float> soft = fxtest::sine(kSecond, channels, 200, 0.3f);
    std::copy(loud.begin(), loud.end(), in.begin() + std::ptrdiff_t(p1) * channels);
    std::copy(soft.begin(), soft.end(), in.begin() + std::ptrdiff_t(p2) * channels);

    LevelSmoothingFilter smoother;
    const std::vector<float> out = fxtest::processInChunks(
        smoother, in, channels, Value::dictionary({{"cutoffLevel", 0.1}, {"harshness", 0.5}}), 0);
    ASSERT_TRUE(fxtest::allFinite(out));

    // Both phrases land on the same level, 0.85 / 4.
    const std::uint32_t margin = kSecond / 10;
    EXPECT_NEAR(rms(frames(out, channels, p1 + margin, p1 + kSecond - margin)), 0.2125, 0.003);
    EXPECT_NEAR(rms(frames(out, channels, p2 + margin, p2 + kSecond - margin)), 0.2125, 0.003);

    // The pause is silent but for 0.25 s after the first phrase and 0.25 s before the second.
    const std::uint32_t hold = kSecond / 4;
    const std::vector<float> pause = frames(out, channels, p1 + kSecond + hold + 10, p2 - hold - 10);
    EXPECT_EQ(rms(pause), 0.0);
    // The lead-in fades in: its gain grows linearly towards the phrase's.
    const double g2 = rms(frames(out, channels, p2 + margin, p2 + kSecond - margin)) /
                      rms(frames(in, channels, p2 + margin, p2 + kSecond - margin));
    for (std::uint32_t f = p2 - hold + 100; f < p2; f += 997) {
        const std::size_t i = std::size_t(f) * channels;
        const double t = double(f - (p2 - hold)) / hold;
        ASSERT_NEAR(out[i] / in[i], g2 * t, 0.02 * g2) << "lead-in frame " << f;
    }
    // The tail fades out to 0.
    const std::vector<float> tail = frames(out, channels, p1 + kSecond + hold - 200, p1 + kSecond + hold);
    EXPECT_LT(rms(tail), 0.001);
    EXPECT_GT(rms(frames(out, channels, p1 + kSecond, p1 + kSecond + 1000)), 0.002);
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, SmootherPhrases, ::testing::Values(1u, 2u));

TEST(Smoother, DegenerateSelectionsStayFinite) {
    LevelSmoothingFilter smoother;
    const Value defaults = Value::dictionary({{"cutoffLevel", 0.5}, {"harshness", 0.5}});

    // Silence has no normalising scale: it is left as it is.
    EXPECT_EQ(fxtest::processInChunks(smoother, std::vector<float>(2 * 5000, 0.0f), 2, defaults, 0),
              std::vector<float>(2 * 5000, 0.0f));

    // A stereo run whose one loud sample stands at an even index and is followed by a quiet
    // one measures no level at all; it keeps its gain of 1 instead of becoming infinite.
    std::vector<float> single(2 * 40000, 0.0f);
    single[2 * 30000] = 1.0f;
    const std::vector<float> out = fxtest::processInChunks(smoother, single, 2, defaults, 0);
    ASSERT_TRUE(fxtest::allFinite(out));
    EXPECT_FLOAT_EQ(out[2 * 30000], 0.85f);

    // A last run without any quiet sample runs to the end, after an earlier run that ended.
    std::vector<float> lastOpen(3 * kSecond, 0.0f);
    std::fill(lastOpen.begin() + 1000, lastOpen.begin() + 20000, 0.9f);
    std::fill(lastOpen.begin() + 2 * kSecond, lastOpen.end(), 0.7f);
    const std::vector<float> o = fxtest::processInChunks(smoother, lastOpen, 1, defaults, 0);
    ASSERT_TRUE(fxtest::allFinite(o));
    EXPECT_NEAR(rms(frames(o, 1, 2 * kSecond + 100, 3 * kSecond)), 0.2125, 1e-3);
}

TEST(Smoother, GatedRMSCountsOnlyTheLoudRegions) {
    // Never above the threshold: nothing counted.
    const std::vector<float> quiet(1000, 0.3f);
    EXPECT_EQ(GatedRMS(quiet.data(), 1000, 1, 0.5f, 10), 0.0f);
    EXPECT_EQ(GatedRMS(nullptr, 0, 1, 0.5f, 10), 0.0f);
    // A loud region, a long quiet stretch (left out), a loud region open at the end.
    std::vector<float> v;
    v.insert(v.end(), 100, 0.8f);
    v.insert(v.end(), 500, 0.1f);
    v.insert(v.end(), 100, 0.6f);
    EXPECT_NEAR(GatedRMS(v.data(), std::uint32_t(v.size()), 1, 0.5f, 10), std::sqrt((0.64 + 0.36) / 2), 1e-6);
    // A quiet stretch no longer than the hold stays inside the region.
    std::vector<float> w;
    w.insert(w.end(), 100, 0.8f);
    w.insert(w.end(), 10, 0.0f);
    w.insert(w.end(), 100, 0.8f);
    EXPECT_NEAR(GatedRMS(w.data(), std::uint32_t(w.size()), 1, 0.5f, 10), std::sqrt(200 * 0.64 / 210), 1e-6);
}

// Ducking --------------------------------------------------------------------------------------

TEST(Ducking, GainFollowsTheIntroHoldAndOutro) {
    DuckingFilter ducking;
    const std::uint32_t n = 10 * kSecond;
    const std::vector<float> ones(2 * std::size_t(n), 1.0f);
    const std::vector<float> out = fxtest::processInChunks(
        ducking, ones, 2, Value::dictionary({{"duckLevel", 0.5}, {"introTime", 1.0}, {"outroTime", 1.0}}), 16384);
    struct Point {
        std::uint32_t frame;
        float gain;
    };
    for (Point p : {Point{0, 1.0f}, Point{kSecond / 2, 0.75f}, Point{kSecond, 0.5f}, Point{5 * kSecond, 0.5f},
                    Point{9 * kSecond - 1, 0.5f}, Point{9 * kSecond + kSecond / 2, 0.75f}}) {
        EXPECT_FLOAT_EQ(out[2 * std::size_t(p.frame)], p.gain) << p.frame;
        EXPECT_FLOAT_EQ(out[2 * std::size_t(p.frame) + 1], p.gain) << p.frame;
    }
    EXPECT_LT(out.back(), 1.0f);
    EXPECT_GT(out.back(), 0.9999f);
    EXPECT_TRUE(fxtest::chunkInvariant(ducking, fxtest::noise(50000, 2, 4),
                                       2, Value::dictionary({{"duckLevel", 0.2}, {"introTime", 0.3}, {"outroTime", 0.4}})));
}

TEST(Ducking, ShortAndOverlongFades) {
    DuckingFilter ducking;
    const std::vector<float> ones(3000, 1.0f);
    // No fades: everything at the ducked level.
    EXPECT_EQ(fxtest::processInChunks(ducking, ones, 1,
                                      Value::dictionary({{"duckLevel", 0.25}, {"introTime", 0}, {"outroTime", 0}}), 0),
              std::vector<float>(3000, 0.25f));
    // An outro longer than the selection: ducked from the end of the intro on.
    const std::vector<float> o = fxtest::processInChunks(
        ducking, ones, 1, Value::dictionary({{"duckLevel", 0.25}, {"introTime", 0.01}, {"outroTime", 5.0}}), 0);
    EXPECT_FLOAT_EQ(o[0], 1.0f);
    for (std::size_t i = 441; i < o.size(); ++i) ASSERT_EQ(o[i], 0.25f) << i;
}

} // namespace

// Float to 16-bit conversion: nearest, halves to even, clamped, NaN to 0.

#include "platform/audio/units/SampleFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

// The plain reference that floatToInt16 is compared with. NaN is handled first because it fails
// both range checks and has no defined integer conversion. Scaling in double is exact, and
// nearbyint rounds halves to even in the default rounding mode.
std::int16_t nearestClamped(float x) {
    if (std::isnan(x)) return 0;
    const double scaled = double(x) * 32768.0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return std::int16_t(std::nearbyint(scaled));
}

TEST(SampleFormat, FloatToInt16RoundsToNearestWithHalvesToEven) {
    struct Case {
        float in;
        std::int16_t out;
    };
    // Dividing by 32768 is exact, so the halves are true ties: 1.5 and 2.5 both go to 2, and
    // 32766.5 goes down to the even 32766.
    const Case cases[] = {{0.5f / 32768, 0},        {1.5f / 32768, 2},          {2.5f / 32768, 2},
                          {-0.5f / 32768, 0},       {-1.5f / 32768, -2},        {-2.5f / 32768, -2},
                          {32766.5f / 32768, 32766}, {-32767.5f / 32768, -32768}, {0.5f, 16384},
                          {1.0f, 32767},            {-1.0f, -32768},            {3.0f, 32767},
                          {-0.0f, 0},               {std::numeric_limits<float>::infinity(), 32767},
                          {-std::numeric_limits<float>::infinity(), -32768},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases) EXPECT_EQ(aud::floatToInt16(c.in), c.out) << c.in;
}

TEST(SampleFormat, FloatToInt16AgreesWithNearestEverywhere) {
    // Every half step of the 16-bit range, and random values in and beyond it.
    for (int k = -2 * 32768 - 4; k <= 2 * 32768 + 4; ++k) {
        // Odd k are ties, for example k = 3 scales to 1.5. The range runs two int16 steps past
        // each end to reach the clamps.
        const float x = float(k) / 65536.0f;
        ASSERT_EQ(aud::floatToInt16(x), nearestClamped(x)) << x;
    }
    // The fixed seed keeps a failure repeatable.
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
    for (int i = 0; i < 200000; ++i) {
        const float x = dist(gen);
        ASSERT_EQ(aud::floatToInt16(x), nearestClamped(x)) << x;
    }
}

} // namespace

/*
 * Checks that a guard object makes subnormal floats count as zero while it lives, and that the
 * earlier mode returns when it is destroyed, with nested guards too.
 */
#include "platform/dsp/ScopedFlushDenormals.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace {

// volatile keeps the compiler from folding the products at build time, where no mode applies.
float product(float a, float b) {
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

TEST(ScopedFlushDenormals, FlushesInsideAndRestoresAfter) {
    if (!dsp::ScopedFlushDenormals::isSupported()) GTEST_SKIP() << "no flush-to-zero control here";

    const float tiny = FLT_MIN; // smallest normal
    volatile float subnormal = FLT_MIN / 4.0f;
    ASSERT_GT(product(tiny, 0.5f), 0.0f) << "subnormal results must exist before the guard";
    {
        dsp::ScopedFlushDenormals outer;
        EXPECT_EQ(product(tiny, 0.5f), 0.0f) << "results flush to zero";
        // Unflushed, the product is about 2.9e-9, a normal number, so a zero can only come from
        // the input.
        EXPECT_EQ(product(subnormal, 1e30f), 0.0f) << "subnormal inputs read as zero";
        {
            dsp::ScopedFlushDenormals inner;
            EXPECT_EQ(product(tiny, 0.5f), 0.0f);
        }
        EXPECT_EQ(product(tiny, 0.5f), 0.0f) << "the inner guard restores the outer's mode";
        EXPECT_EQ(product(3.0f, 0.5f), 1.5f) << "normal values are untouched";
    }
    // Exact equality holds because half of FLT_MIN is itself representable as a subnormal.
    EXPECT_EQ(product(tiny, 0.5f), FLT_MIN / 2.0f);
    EXPECT_GT(product(subnormal, 1e30f), 0.0f);
}

} // namespace

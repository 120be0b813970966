/*
 * Checks the small helpers that filters build on: interpolated reads from interleaved buffers, a
 * ring buffer used as a delay line, the random source and the option readers. Tables of edge
 * inputs are compared with values worked out by hand. The tests share no fixture, but the random
 * test reseeds the process-wide generator.
 */
#include "effects/framework/CircularBufferT.h"
#include "effects/framework/FilterOptions.h"
#include "effects/framework/FilterRandom.h"
#include "effects/framework/InterpolatedSampleAt.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RtGuard.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(InterpolatedSampleAt, BlendsNeighboursAndHoldsTheLastFrame) {
    // Ten stereo frames: left i, right 100 + i. The buffer pointer starts at the wanted channel.
    std::vector<float> b;
    for (int i = 0; i < 10; ++i) {
        b.push_back(float(i));
        b.push_back(100.0f + i);
    }
    struct Case {
        double t;
        float left, right;
    };
    // 7.5 lies halfway between frames 7 and 8, giving 7.5 on the left and 107.5 on the right. 9.5
    // has no frame 10 to blend with and holds frame 9, while negative and NAN positions read frame
    // 0.
    for (Case c :
         {Case{0, 0, 100}, Case{7.5, 7.5f, 107.5f}, Case{3.25, 3.25f, 103.25f}, Case{9, 9, 109},
          Case{9.5, 9, 109}, Case{12, 9, 109}, Case{12.5, 9, 109}, Case{-3, 0, 100}, Case{NAN, 0, 100}}) {
        EXPECT_FLOAT_EQ(InterpolatedSampleAt(b.data(), float(c.t), 2, 10), c.left) << c.t;
        EXPECT_FLOAT_EQ(InterpolatedSampleAt(b.data() + 1, float(c.t), 2, 10), c.right) << c.t;
        EXPECT_FLOAT_EQ(InterpolatedSampleAt(b.data(), c.t, 2, 10), c.left) << c.t;
    }
    // The buffer does hold data, and a blend would give 0.5; the length of 0 must win.
    EXPECT_EQ(InterpolatedSampleAt(b.data(), 0.5f, 2, 0), 0.0f);
}

TEST(CircularBufferT, FixedDelayAndSwingingReads) {
    CircularBufferT<float> line(4, 88200, 0);
    EXPECT_EQ(line.length1(), 88200u);
    for (int i = 1; i <= 6; ++i)
        line.push(float(i)); // 5 6 3 4
    // Six pushes into four slots leave the next write at 6 mod 4 = 2.
    EXPECT_EQ(line.writeIndex(), 2u);
    struct Case {
        std::int64_t p;
        float item;
    };
    // Positions wrap in both directions. -9 must land in slot 3, which holds 4, although the C++
    // remainder of -9 by 4 is -1.
    for (Case c : {Case{0, 5}, Case{1, 6}, Case{3, 4}, Case{4, 5}, Case{8, 5}, Case{-1, 4}, Case{-4, 5},
                   Case{-9, 4}, Case{INT64_C(1) << 40, 5}})
        EXPECT_EQ(line.itemAt(c.p), c.item) << c.p;

    // As a fixed delay a value comes back `capacity` steps after it went in.
    CircularBufferT<float> delay(3);
    std::vector<float> out;
    for (int i = 1; i <= 7; ++i) {
        // Reading before pushing gives the full delay of three steps; the first three reads return
        // the initial zeros.
        out.push_back(delay.read());
        delay.push(float(i));
    }
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 1, 2, 3, 4}));

    // A thousand reads and pushes may not allocate, so the line has to keep to the storage it
    // already has.
    vtest::AllocationCounter counter;
    {
        fnd::RtGuard guard;
        for (int i = 0; i < 1000; ++i)
            delay.push(delay.read() + line.itemAt(i));
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(FilterRandomSource, SeededSourcesRepeatAndMatchTheProcessGenerator) {
    FilterRandomSource a(42), b(42), c(43);
    fnd::Random::seed(42);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        // Drawn once per round and reused, which keeps all the generators in step.
        const std::int32_t x = a.next();
        EXPECT_EQ(x, b.next());
        EXPECT_EQ(long(x), fnd::Random::next());
        // One differing value is enough, since two seeds may agree on a single draw. The operator
        // does not short-circuit, so c advances every round.
        differs |= x != c.next();
        EXPECT_GE(x, 0);
    }
    EXPECT_TRUE(differs);
    FilterRandomSource d(7);
    for (int i = 0; i < 10000; ++i) {
        const float u = d.unit(), s = d.bipolar();
        EXPECT_TRUE(u >= 0 && u < 1) << u;
        EXPECT_TRUE(s >= -1 && s <= 1) << s;
    }
    EXPECT_FALSE(FilterRandomSource().isPrivate());
}

TEST(FilterOptions, ReadsWithDefaultsAndMarksFinalRenders) {
    using fnd::Value;
    const Value o =
        Value::dictionary({{"n", 2.5}, {"i", 7}, {"s", "text"}, {"nan", NAN}, {"big", 1e300}, {"flag", 1}});
    EXPECT_EQ(FilterOptionFloat(o, "n"), 2.5f);
    EXPECT_EQ(FilterOptionFloat(o, "missing", 3), 3.0f);
    EXPECT_EQ(FilterOptionFloat(o, "s", 4), 4.0f);
    EXPECT_EQ(FilterOptionFloat(o, "nan", 5), 5.0f);
    // 1e300 is finite as a double but beyond the range of float, so the default is returned, as
    // for NAN.
    EXPECT_EQ(FilterOptionFloat(o, "big", 6), 6.0f);
    EXPECT_EQ(FilterOptionInteger(o, "n"), 2);
    EXPECT_EQ(FilterOptionInteger(o, "nan", -1), -1);
    EXPECT_TRUE(FilterOptionBool(o, "flag"));
    EXPECT_FALSE(FilterOptionBool(o, "missing"));
    EXPECT_EQ(FilterOptionString(o, "s"), "text");
    // The stored 7 is limited to the range 0 to 5.
    EXPECT_EQ(FilterOptionClamped(o, "i", 0, 0, 5), 5.0f);
    EXPECT_EQ(FilterLastUsedKey("BasicGain"), "filter.lastUsed.BasicGain");

    const Value final = FilterOptionsForFinalRender(o);
    EXPECT_TRUE(final["isFinalRender"].boolValue());
    EXPECT_FALSE(o.dictionary()->contains("isFinalRender")) << "the caller's options are a snapshot";
    // An empty Value has no dictionary to copy, yet marking it must still give one.
    EXPECT_TRUE(FilterOptionsForFinalRender(Value())["isFinalRender"].boolValue());
}

} // namespace

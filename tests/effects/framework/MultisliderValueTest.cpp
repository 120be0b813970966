/*
 * Checks a value that is read from an option, either a plain number or a dictionary with a mode,
 * and evaluated at a position that normally runs from 0 to 1. Modes 0 to 3 are a constant, a
 * slide, an oscillation and a curve through keys. Evaluating a curve fills a cache, so several
 * tests evaluate first, then change, copy or revisit the value and look for stale answers. The
 * rest cover the dictionary form, mode changes and the repair of malformed input.
 */
#include "effects/framework/MultisliderValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using fnd::Value;

// Builds a mode 3 option from (time, value) pairs, kept in the order given and without checks.
Value curve(std::initializer_list<std::pair<double, double>> keys) {
    Value::Array list;
    for (auto [t, v] : keys)
        list.push_back(Value::array({t, v}));
    return Value::dictionary({{"mode", 3}, {"valueList", Value(list)}});
}

// The reference spline between p1 (t = 0) and p2 (t = 1), with p0 and p3 as the outer neighbours.
// For 0, 0, 1, 0 at t = 0.5 it gives 0.5 * (0.5 + 1 - 0.375) = 0.5625, above the straight line's
// 0.5.
float catmullRom(float p0, float p1, float p2, float p3, float t) {
    return 0.5f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                   (3 * p1 - 3 * p2 + p3 - p0) * t * t * t);
}

TEST(MultisliderValue, EvaluatesEachMode) {
    struct Case {
        const char *name;
        Value option;
        float x;
        float expected;
    };
    // Gives no count, so the expected values also fix the default at one cycle over 0 to 1.
    const Value osc = Value::dictionary({{"mode", 2}, {"value1", 0}, {"value2", 1}});
    // A slide extrapolates past 1, while a curve holds its end keys outside its range. Three
    // cycles peak at x = 1/6, half way through the first. Position 0.25 lies midway between the
    // keys at 0 and 0.5, hence t = 0.5, and the neighbour missing at either end takes the end
    // key's value. Unknown modes, strings and null evaluate to 0.
    const std::vector<Case> cases = {
        {"number", Value(0.5), 0.7f, 0.5f},
        {"constant dict", Value::dictionary({{"mode", 0}, {"value1", 0.25}}), 0.9f, 0.25f},
        {"slide", Value::dictionary({{"mode", 1}, {"value1", 0}, {"value2", 1}}), 0.25f, 0.25f},
        {"slide unclamped", Value::dictionary({{"mode", 1}, {"value1", 0}, {"value2", 1}}), 1.5f, 1.5f},
        {"oscillation start", osc, 0.0f, 0.0f},
        {"oscillation far side", osc, 0.5f, 1.0f},
        {"oscillation back", osc, 1.0f, 0.0f},
        {"three cycles", Value::dictionary({{"mode", 2}, {"value1", 0}, {"value2", 1}, {"count", 3}}),
         1.0f / 6.0f, 1.0f},
        {"curve start", curve({{0, 0}, {0.5, 1}, {1, 0}}), 0.0f, 0.0f},
        {"curve before start", curve({{0, 0}, {0.5, 1}, {1, 0}}), -2.0f, 0.0f},
        {"curve key", curve({{0, 0}, {0.5, 1}, {1, 0}}), 0.5f, 1.0f},
        {"curve end", curve({{0, 0}, {0.5, 1}, {1, 0}}), 1.0f, 0.0f},
        {"curve past end", curve({{0, 0}, {0.5, 1}, {1, 0}}), 3.0f, 0.0f},
        {"curve between", curve({{0, 0}, {0.5, 1}, {1, 0}}), 0.25f, catmullRom(0, 0, 1, 0, 0.5f)},
        {"curve after key", curve({{0, 0}, {0.5, 1}, {1, 0}}), 0.75f, catmullRom(0, 1, 0, 0, 0.5f)},
        {"unknown mode", Value::dictionary({{"mode", 7}, {"value1", 3}}), 0.5f, 0.0f},
        {"string", Value("0.5"), 0.5f, 0.0f},
        {"null", Value(), 0.5f, 0.0f},
    };
    for (const Case &c : cases) {
        MultisliderValue v(c.option);
        EXPECT_NEAR(v.valueAt(c.x), c.expected, 1e-6f) << c.name;
    }
}

// Compares for exact equality, so the order of operations and the precision of each step matter,
// not just the formula.
TEST(MultisliderValue, OscillationKeepsItsSinglePrecisionSteps) {
    MultisliderValue v(Value::dictionary({{"mode", 2}, {"value1", -1}, {"value2", 3}, {"count", 7.3}}));
    for (float x : {0.013f, 0.377f, 0.9f}) {
        const float cycles = x * 7.3f;
        // The phase is computed in double but narrowed before the cosine, which picks the float
        // overload. Keeping it in double could change the last bits.
        const float t = 0.5f - 0.5f * std::cos(float(2.0 * M_PI * double(cycles)));
        EXPECT_EQ(v.valueAt(x), t * 3.0f + (1 - t) * -1.0f) << x;
    }
}

// The cache may speed up a curve but must not affect its values, whichever order positions are
// asked in.
TEST(MultisliderValue, CurveGivesTheSameValuesBackwardsAndAtRandom) {
    MultisliderValue forward(curve({{0, 0.1}, {0.1, 0.9}, {0.3, -0.4}, {0.35, 0.2}, {0.8, 1.0}, {1, 0.5}}));
    // Copied before anything is evaluated, so neither copy inherits cached state from the forward
    // pass.
    MultisliderValue backward = forward, jumping = forward;
    const int n = 2000;
    std::vector<float> ahead(n + 1);
    for (int i = 0; i <= n; ++i)
        ahead[i] = forward.valueAt(float(i) / n);
    for (int i = n; i >= 0; --i)
        EXPECT_EQ(backward.valueAt(float(i) / n), ahead[i]) << i;
    for (int k = 0; k <= n; ++k) {
        // 7919 shares no factor with 2001, so the 2001 steps visit each index exactly once in
        // scattered order: 0, 1916, 1831 and so on.
        const int i = (k * 7919) % (n + 1);
        EXPECT_EQ(jumping.valueAt(float(i) / n), ahead[i]) << i;
    }
}

TEST(MultisliderValue, DictionaryFormRoundTripsPerMode) {
    const std::vector<Value> forms = {
        Value::dictionary({{"mode", 0}, {"value1", 0.5}}),
        Value::dictionary({{"mode", 1}, {"value1", 0.25}, {"value2", 0.75}}),
        Value::dictionary({{"mode", 2}, {"value1", 0.25}, {"value2", 0.75}, {"count", 4}}),
    };
    // The forms must match whole, so a mode may write just the entries it uses. The values are
    // exact in single precision and survive the trip unchanged.
    for (const Value &form : forms)
        EXPECT_EQ(MultisliderValue(form).dictionaryRepresentation(), form);

    EXPECT_EQ(MultisliderValue(Value(0.5)).dictionaryRepresentation(),
              Value::dictionary({{"mode", 0}, {"value1", 0.5}}));

    const Value painted =
        MultisliderValue(curve({{0, 0.25}, {0.5, 1}, {1, 0.75}})).dictionaryRepresentation();
    EXPECT_EQ(painted["mode"].intValue(), 3);
    // The option held no value1 or value2; a curve fills them from its first and last keys.
    EXPECT_EQ(painted["value1"].floatValue(), 0.25f);
    EXPECT_EQ(painted["value2"].floatValue(), 0.75f);
    EXPECT_EQ(painted["valueList"].count(), 3u);
    EXPECT_EQ(MultisliderValue(painted).dictionaryRepresentation(), painted);

    // A mode with no dictionary form of its own gives null.
    EXPECT_TRUE(MultisliderValue(Value::dictionary({{"mode", 9}})).dictionaryRepresentation().isNull());
}

TEST(MultisliderValue, ModeChangesMakeTheirKeys) {
    struct Case {
        int fromMode;
        float expectFirst, expectLast;
    };
    // An oscillation becomes a flat curve at the midpoint, (0.2 + 0.6) / 2 = 0.4; a slide keeps
    // its two ends; a constant repeats value1 at both keys and ignores value2.
    for (const Case &c : {Case{2, 0.4f, 0.4f}, Case{1, 0.2f, 0.6f}, Case{0, 0.2f, 0.2f}}) {
        MultisliderValue v(Value::dictionary({{"mode", c.fromMode}, {"value1", 0.2}, {"value2", 0.6}}));
        v.setMode(3);
        ASSERT_EQ(v.valueList().size(), 2u) << c.fromMode;
        EXPECT_EQ(v.valueList()[0], (FingerpaintKeyframe{0, c.expectFirst})) << c.fromMode;
        EXPECT_EQ(v.valueList()[1], (FingerpaintKeyframe{1, c.expectLast})) << c.fromMode;
        EXPECT_EQ(v.valueAt(1.0f), c.expectLast);
    }

    // Leaving curve mode keeps the list out of evaluation and out of the dictionary form.
    MultisliderValue v(curve({{0, 0}, {1, 1}}));
    v.setMode(1);
    EXPECT_EQ(v.valueList().size(), 2u);
    EXPECT_FALSE(v.dictionaryRepresentation().dictionary()->contains("valueList"));
}

// The second argument selects the target: 0 is the main value, 1 the second value and 2 the
// oscillation count.
TEST(MultisliderValue, SetValueFlattensACurveAndKeepsAConstantWhole) {
    MultisliderValue painted(curve({{0, 0}, {0.5, 1}, {1, 0}}));
    EXPECT_EQ(painted.valueAt(0.5f), 1.0f); // fills the cache, which the change must clear
    painted.setValue(0.3f, 0);
    EXPECT_EQ(painted.mode(), 3);
    ASSERT_EQ(painted.valueList().size(), 2u);
    EXPECT_EQ(painted.valueList()[0], (FingerpaintKeyframe{0, 0.3f}));
    EXPECT_EQ(painted.valueList()[1], (FingerpaintKeyframe{1, 0.3f}));
    // The same position gave 1.0 before the change, so a stale cache would show here.
    EXPECT_EQ(painted.valueAt(0.5f), 0.3f);

    MultisliderValue constant(0.1f);
    constant.setValue(0.7f, 0);
    // On a constant, target 0 also sets the second value, so the two stay equal.
    EXPECT_EQ(constant.value2(), 0.7f);
    constant.setValue(5, 2);
    EXPECT_EQ(constant.oscCount(), 5.0f);
    constant.setValue(9, 3); // no such target
    EXPECT_EQ(constant.value1(), 0.7f);

    MultisliderValue slide(Value::dictionary({{"mode", 1}, {"value1", 0}, {"value2", 1}}));
    slide.setValue(0.5f, 1);
    EXPECT_EQ(slide.valueAt(1.0f), 0.5f);
}

// Keys are sorted, their times clamped to 0..1 and unusable pairs dropped. With fewer than two
// keys left the mode falls back to constant, taking the single key's value or, with none, value1.
TEST(MultisliderValue, MalformedCurvesAreRepairedOrRefused) {
    struct Case {
        const char *name;
        Value list;
        int mode;       // mode after reading
        float at0, at1; // values at 0 and 1
    };
    const Value good = Value::array({0.0, 0.5});
    const std::vector<Case> cases = {
        {"unsorted", Value::array({Value::array({1, 1}), Value::array({0, 0})}), 3, 0, 1},
        {"times outside 0..1", Value::array({Value::array({-5, 0.2}), Value::array({7, 0.8})}), 3, 0.2f,
         0.8f},
        {"short pairs dropped", Value::array({Value::array({0.5}), good, Value::array({1, 1})}), 3, 0.5f, 1},
        {"non-numbers dropped", Value::array({Value::array({"a", 1}), good, Value::array({1, 1})}), 3, 0.5f,
         1},
        {"NaN dropped",
         Value::array({Value::array({NAN, 1}), good, Value::array({1, INFINITY}), Value::array({1, 2})}), 3,
         0.5f, 2},
        {"one key", Value::array({Value::array({0.3, 0.6})}), 0, 0.6f, 0.6f},
        {"no keys", Value::array({}), 0, 0.9f, 0.9f},
        {"not an array", Value("x"), 0, 0.9f, 0.9f},
    };
    for (const Case &c : cases) {
        // A value1 of 0.9 differs from every key value, so the fallback to it can be told apart
        // from a curve.
        MultisliderValue v(Value::dictionary({{"mode", 3}, {"value1", 0.9}, {"valueList", c.list}}));
        EXPECT_EQ(v.mode(), c.mode) << c.name;
        EXPECT_NEAR(v.valueAt(0), c.at0, 1e-6f) << c.name;
        EXPECT_NEAR(v.valueAt(1), c.at1, 1e-6f) << c.name;
        // Sweeps the range between the ends too, where keys that needed repair could produce NaN
        // or infinity.
        for (float x = 0; x <= 1; x += 0.01f)
            EXPECT_TRUE(std::isfinite(v.valueAt(x))) << c.name;
    }

    // Non-finite plain values read as their defaults.
    MultisliderValue v(
        Value::dictionary({{"mode", 2}, {"value1", NAN}, {"value2", INFINITY}, {"count", NAN}}));
    EXPECT_EQ(v.value1(), 0.0f);
    EXPECT_EQ(v.value2(), 0.0f);
    // The count defaults to 1 rather than 0, unlike the two values.
    EXPECT_EQ(v.oscCount(), 1.0f);
}

TEST(MultisliderValue, AssignmentCopiesTheCurveAndClearsTheCache) {
    MultisliderValue a(curve({{0, 0}, {0.5, 1}, {1, 0}}));
    MultisliderValue b(0.0f);
    // Evaluated before the assignment, so that anything cached for the old constant would surface
    // afterwards.
    EXPECT_EQ(b.valueAt(0.9f), 0.0f);
    // Evaluates the source near its end, so the copy is then asked for an earlier position than
    // the one last used.
    a.valueAt(0.9f);
    b = a;
    EXPECT_EQ(b, a);
    EXPECT_EQ(b.valueAt(0.1f), a.valueAt(0.1f));
    EXPECT_EQ(b.valueAt(0.5f), 1.0f);
}

} // namespace

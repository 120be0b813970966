/*
 * Runs the vDSP vector functions over several lengths, strides and in-place layouts and compares
 * them with a double reference or with exact expected values. Strided lays each vector out in a
 * guarded buffer: a test fills it by index, hands its base and stride to the function, reads the
 * result back by index, and expectSentinelsKept then looks for writes that missed the vector. The
 * expected values are worked out before the call wherever the output may overwrite the input.
 */
#include "platform/dsp/vDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Exact in float, so an untouched sentinel compares equal, and no whole-number fill such as the 0
// to 1000 of the reversal test can match it.
constexpr float kSentinel = 1234.5f;
constexpr long kGuard = 4;

/** A vector of N elements at stride S inside a buffer with guard elements around it; every
    element not addressed holds a sentinel, so a write off the stride shows. */
template <class T> struct Strided {
    Strided(vDSP_Length n, vDSP_Stride s, T fill) : count(n), stride(s) {
        // The span runs from the first to the last addressed element. For n = 3 and s = -2 it is 2
        // * 2 + 1 = 5, storage holds 13 elements and base is at offset 8, so the elements sit at
        // 8, 6 and 4. An empty vector gets a span of 1, since the formula would give zero or less.
        const long span = n == 0 ? 1 : (static_cast<long>(n) - 1) * std::labs(s) + 1;
        storage.assign(static_cast<std::size_t>(span + 2 * kGuard), fill);
        // With a negative stride, element 0 is the highest address and indexing walks down from
        // there, so base can be passed to a function as it is for either direction.
        base = storage.data() + kGuard + (s < 0 ? span - 1 : 0);
    }
    T &operator[](long n) { return base[n * stride]; }
    const T &operator[](long n) const { return base[n * stride]; }
    // Compares addresses, not values, so an element that happens to equal the sentinel is still
    // recognised as an element.
    bool isElement(const T *p) const {
        for (long n = 0; n < static_cast<long>(count); ++n)
            if (p == base + n * stride) return true;
        return false;
    }

    vDSP_Length count;
    vDSP_Stride stride;
    std::vector<T> storage;
    // Points into storage, so a default copy would still address the original's buffer; pass
    // Strided by reference.
    T *base;
};

// The same seed and range give the same values on each call, so every stride and layout of a given
// length is tested on identical data.
std::vector<float> randomFloats(std::size_t n, float lo, float hi, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (auto &x : v)
        x = dist(gen);
    return v;
}

// Scans the whole buffer, covering both the guards and the gaps between strided elements. The
// ASSERT leaves only this helper, so the calling test carries on with its next case.
template <class T> void expectSentinelsKept(const Strided<T> &v, T sentinel, const std::string &where) {
    for (const T &x : v.storage)
        if (!v.isElement(&x)) {
            // The offset counts elements from base, so it is negative for a write below element 0.
            ASSERT_EQ(x, sentinel) << where << ": wrote outside the vector at offset " << (&x - v.base);
        }
}

std::string caseName(const char *name, vDSP_Length n, vDSP_Stride ia, vDSP_Stride ic, bool inPlace) {
    return std::string(name) + " N=" + std::to_string(n) + " IA=" + std::to_string(ia) +
           " IC=" + std::to_string(ic) + (inPlace ? " in place" : "");
}

// Zero checks that nothing is written, and 1001 is odd, so it leaves a remainder after blocks of
// any even size.
const vDSP_Length kCounts[] = {0, 1, 2, 1001};

struct StridePair {
    vDSP_Stride in, out;
};
// Covers equal, unequal and opposite directions. Only the first three pairs have equal strides and
// so also run in place.
const StridePair kStrides[] = {{1, 1}, {2, 2}, {-1, -1}, {1, 2}, {2, 1}, {-1, 2}};

/** One element-wise function: the call under test, and its reference in double. */
struct ElementwiseCase {
    const char *name;
    std::function<void(const float *a, vDSP_Stride ia, float *c, vDSP_Stride ic, vDSP_Length n)> call;
    std::function<double(double a, double c)> reference; // c: the output's previous value
};

TEST(VectorDSP, ElementwiseFunctionsMatchDoubleReference) {
    // The references capture this float and widen it, so they use exactly the scalar the function
    // receives and not a double 0.7.
    const float b = 0.7f;
    const float second = -0.3f;
    // vsma reads a second vector; here it is the output's previous value, which also covers the
    // accumulate-in-place use of mix-down (C and D the same vector).
    const ElementwiseCase cases[] = {
        {"vsmul",
         [&](const float *a, vDSP_Stride ia, float *c, vDSP_Stride ic, vDSP_Length n) {
             vDSP_vsmul(a, ia, &b, c, ic, n);
         },
         [&](double a, double) { return a * b; }},
        {"vsadd",
         [&](const float *a, vDSP_Stride ia, float *c, vDSP_Stride ic, vDSP_Length n) {
             vDSP_vsadd(a, ia, &b, c, ic, n);
         },
         [&](double a, double) { return a + b; }},
        {"vneg",
         [](const float *a, vDSP_Stride ia, float *c, vDSP_Stride ic, vDSP_Length n) {
             vDSP_vneg(a, ia, c, ic, n);
         },
         [](double a, double) { return -a; }},
        {"vclr",
         [](const float *, vDSP_Stride, float *c, vDSP_Stride ic, vDSP_Length n) { vDSP_vclr(c, ic, n); },
         [](double, double) { return 0.0; }},
        {"vsma",
         [&](const float *a, vDSP_Stride ia, float *c, vDSP_Stride ic, vDSP_Length n) {
             vDSP_vsma(a, ia, &b, c, ic, c, ic, n);
         },
         [&](double a, double c) { return a * b + c; }},
    };

    for (const auto &fc : cases)
        for (vDSP_Length n : kCounts)
            for (const auto &s : kStrides)
                for (bool inPlace : {false, true}) {
                    // In place, input and output are one vector in one buffer, which has a single
                    // stride.
                    if (inPlace && s.in != s.out) continue;
                    const std::string where = caseName(fc.name, n, s.in, s.out, inPlace);
                    const auto values = randomFloats(n, -2.0f, 2.0f, 7);
                    Strided<float> a(n, s.in, kSentinel);
                    Strided<float> c(n, s.out, kSentinel);
                    for (long i = 0; i < static_cast<long>(n); ++i) {
                        a[i] = values[i];
                        // Cycles through 0, -0.3, -0.6, -0.9 and -1.2, so vsma has varied values
                        // to add to.
                        c[i] = second * static_cast<float>(i % 5);
                    }
                    Strided<float> &out = inPlace ? a : c;
                    // Must be filled before the call, which in place destroys the inputs. There
                    // a[i] and out[i] are the same element, so vsma is expected to give a * b + a.
                    std::vector<double> expected(n);
                    for (long i = 0; i < static_cast<long>(n); ++i)
                        expected[i] = fc.reference(a[i], out[i]);

                    fc.call(a.base, s.in, out.base, s.out, n);

                    // The tolerance is absolute up to a magnitude of 1 and relative above it: an
                    // expected 3.0 may be off by 3e-6.
                    for (long i = 0; i < static_cast<long>(n); ++i)
                        ASSERT_NEAR(out[i], expected[i], 1e-6 * std::max(1.0, std::fabs(expected[i])))
                            << where << " at " << i;
                    expectSentinelsKept(a, kSentinel, where + " (input)");
                    expectSentinelsKept(c, kSentinel, where + " (output)");
                }
}

TEST(VectorDSP, Fix16TruncatesClampsAndZeroesNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {0.9f,      -0.9f,     1.5f,      -1.5f, 32767.9f, 40000.0f,
                                   -40000.0f, -32768.5f, -32768.0f, nan,   inf,      -inf};
    // Truncation goes towards zero, so -0.9 gives 0 and -1.5 gives -1. 32767.9 and -32768.5 reach
    // the limits by truncation alone, while 40000 and the infinities need the clamp.
    const std::vector<short> want = {0, 0, 1, -1, 32767, 32767, -32768, -32768, -32768, 0, 32767, -32768};
    // 99 is not among the expected values, so an element left unwritten shows.
    std::vector<short> out(in.size(), 99);
    vDSP_vfix16(in.data(), 1, out.data(), 1, in.size());
    EXPECT_EQ(out, want);

    // Strided, both directions, against the same rule in double.
    for (vDSP_Length n : kCounts)
        for (const auto &s : kStrides) {
            const std::string where = caseName("vfix16", n, s.in, s.out, false);
            // The range is wider than a short, so about a third of the samples exercise the clamp.
            const auto values = randomFloats(n, -50000.0f, 50000.0f, 11);
            Strided<float> a(n, s.in, kSentinel);
            Strided<short> c(n, s.out, short(-7));
            for (long i = 0; i < static_cast<long>(n); ++i)
                a[i] = values[i];
            vDSP_vfix16(a.base, s.in, c.base, s.out, n);
            for (long i = 0; i < static_cast<long>(n); ++i) {
                // The clamp has to come before the cast, because converting an out-of-range double
                // to short is undefined.
                const double t = std::clamp(std::trunc(double(a[i])), -32768.0, 32767.0);
                ASSERT_EQ(c[i], static_cast<short>(t)) << where << " at " << i;
            }
            expectSentinelsKept(c, short(-7), where);
        }
}

TEST(VectorDSP, ReductionsMatchDoubleReference) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (vDSP_Length n : kCounts)
        for (vDSP_Stride ia : {1L, 2L, -1L, 3L}) {
            const std::string where = caseName("reductions", n, ia, 0, false);
            const auto values = randomFloats(n, -3.0f, 2.0f, 3);
            Strided<float> a(n, ia, kSentinel);
            double sum = 0, peak = 0;
            for (long i = 0; i < static_cast<long>(n); ++i) {
                a[i] = values[i];
                sum += a[i];
                peak = std::max(peak, std::fabs(double(a[i])));
            }
            // A magnitude cannot be negative, so -1 reveals a result that was never stored.
            float mean = -1, mag = -1;
            vDSP_meanv(a.base, ia, &mean, n);
            vDSP_maxmgv(a.base, ia, &mag, n);
            // An empty vector must store a mean of 0 rather than leave the -1 in place.
            EXPECT_NEAR(mean, n ? sum / double(n) : 0.0, 1e-6) << where;
            // Exact equality holds because taking a magnitude never rounds: peak is the double
            // copy of one float and converts back unchanged.
            EXPECT_EQ(mag, float(peak)) << where;

            // NaN elements never win or poison the maximum.
            if (n > 1) {
                // NaN goes at both ends, where a running maximum would start or finish. With n = 2
                // no number is left, so the expected result is 0.
                a[0] = nan;
                a[static_cast<long>(n) - 1] = nan;
                double rest = 0;
                for (long i = 1; i + 1 < static_cast<long>(n); ++i)
                    rest = std::max(rest, std::fabs(double(a[i])));
                vDSP_maxmgv(a.base, ia, &mag, n);
                EXPECT_EQ(mag, float(rest)) << where << " with NaN";
            }
        }

    const std::vector<float> allNaN(9, nan);
    float mag = -1;
    vDSP_maxmgv(allNaN.data(), 1, &mag, allNaN.size());
    EXPECT_EQ(mag, 0.0f);
    // The largest magnitude belongs to a negative element, so a signed maximum would give 3
    // instead of 4.
    const std::vector<float> negatives = {-0.5f, -4.0f, 3.0f, -0.0f};
    vDSP_maxmgv(negatives.data(), 1, &mag, negatives.size());
    EXPECT_EQ(mag, 4.0f);
}

TEST(VectorDSP, MeanOfTenMillionSamplesKeepsDoublePrecision) {
    // Pairs a and 0.75 - a (both exact in float) have the exact mean 0.375. The halves are apart,
    // so a float running sum drifts far from it while a double sum stays exact.
    constexpr std::size_t half = 5'000'000;
    std::vector<float> v = randomFloats(2 * half, 0.25f, 0.5f, 5);
    for (std::size_t i = 0; i < half; ++i)
        v[half + i] = 0.75f - v[i];
    float mean = 0;
    vDSP_meanv(v.data(), 1, &mean, v.size());
    // The tolerance of 3.75e-10 is smaller than the float spacing near 0.375, about 3e-8, so the
    // result must be exactly 0.375f.
    EXPECT_NEAR(mean, 0.375, 0.375 * 1e-9);
}

TEST(VectorDSP, ReverseInPlace) {
    // An odd length has a middle element that stays put: with 1001 elements, index 500 keeps the
    // value 500.
    for (vDSP_Length n : {0UL, 1UL, 2UL, 1000UL, 1001UL})
        for (vDSP_Stride ic : {1L, 2L, -1L}) {
            const std::string where = caseName("vrvrs", n, 0, ic, true);
            Strided<float> c(n, ic, kSentinel);
            for (long i = 0; i < static_cast<long>(n); ++i)
                c[i] = float(i);
            vDSP_vrvrs(c.base, ic, n);
            for (long i = 0; i < static_cast<long>(n); ++i)
                ASSERT_EQ(c[i], float(static_cast<long>(n) - 1 - i)) << where << " at " << i;
            expectSentinelsKept(c, kSentinel, where);
        }
}

TEST(VectorDSP, BiquadSectionMatchesDoubleRecursion) {
    // A resonant low-pass (a0, a1, a2, b1, b2 as the section takes them) and a plain gain.
    const float sections[][5] = {{0.0200834f, 0.0401667f, 0.0200834f, -1.5610181f, 0.6413515f},
                                 {0.5f, 0.0f, 0.0f, 0.0f, 0.0f}};
    for (const auto &B : sections)
        for (vDSP_Length n : kCounts)
            for (const auto &s : kStrides)
                for (bool inPlace : {false, true}) {
                    if (inPlace && s.in != s.out) continue;
                    const std::string where = caseName("deq22", n, s.in, s.out, inPlace);
                    // Two history elements precede the n new ones in both vectors; results start
                    // at index 2.
                    const vDSP_Length total = n + 2;
                    const auto values = randomFloats(total, -1.0f, 1.0f, 9);
                    Strided<float> a(total, s.in, kSentinel);
                    Strided<float> c(total, s.out, kSentinel);
                    for (long i = 0; i < static_cast<long>(total); ++i)
                        a[i] = values[i];
                    Strided<float> &out = inPlace ? a : c;
                    // In place, the first two input samples also serve as the output history, so
                    // they must not be overwritten here.
                    if (!inPlace) {
                        out[0] = 0.25f;
                        out[1] = -0.125f;
                    }
                    std::vector<double> x(total), y(total);
                    for (long i = 0; i < static_cast<long>(total); ++i)
                        x[i] = a[i];
                    // The reference starts from the same history but then feeds back its own
                    // double results, so rounding built up by the float recursion counts against
                    // the tolerance.
                    y[0] = out[0];
                    y[1] = out[1];
                    for (long i = 2; i < static_cast<long>(total); ++i)
                        y[i] = x[i] * B[0] + x[i - 1] * B[1] + x[i - 2] * B[2] - y[i - 1] * B[3] -
                               y[i - 2] * B[4];
                    // Saved before the call, because the section may read its output history but
                    // must leave it unchanged.
                    const float history0 = out[0], history1 = out[1];

                    // The count is n, not total: the history is reached through the pointers but
                    // not counted.
                    vDSP_deq22(a.base, s.in, B, out.base, s.out, n);

                    EXPECT_EQ(out[0], history0) << where;
                    EXPECT_EQ(out[1], history1) << where;
                    for (long i = 2; i < static_cast<long>(total); ++i)
                        ASSERT_NEAR(out[i], y[i], 1e-6 * std::max(1.0, std::fabs(y[i])))
                            << where << " at " << i;
                    expectSentinelsKept(a, kSentinel, where + " (input)");
                    expectSentinelsKept(c, kSentinel, where + " (output)");
                }
}

TEST(VectorDSP, ZeroCrossings) {
    struct Case {
        const char *name;
        std::vector<float> data;
        vDSP_Stride stride;
        vDSP_Length limit;
        long index; // n * stride of the last crossing found
        vDSP_Length count;
    };
    // The sign bit decides, not a comparison with zero: +0, -0, +0 crosses twice, while -0, -1, 1
    // crosses only at index 2. Index and count are both 0 when nothing is found.
    const Case cases[] = {
        {"alternating, stops at the third", {1, -1, 1, -1, 1, -1}, 1, 3, 3, 3},
        {"fewer than the limit", {1, 2, -1, -2}, 1, 3, 2, 1},
        {"none", {1, 2, 3, 0}, 1, 3, 0, 0},
        {"+0 and -0 differ in sign", {0.0f, -0.0f, 0.0f}, 1, 3, 2, 2},
        {"-0 is negative", {-0.0f, -1.0f, 1.0f}, 1, 3, 2, 1},
        {"limit 0 finds nothing", {1, -1}, 1, 0, 0, 0},
        {"N = 1", {-1}, 1, 3, 0, 0},
        {"stride 2 reads one channel", {1, -5, -1, 5, -1, -5, 1, 5}, 2, 3, 6, 2},
        {"stride -1 walks backwards", {-1, 2, 3}, -1, 3, -2, 1},
    };
    for (const auto &c : cases) {
        // Rounds up, so a trailing partial step still counts as an element: 8 values at stride 2
        // give (8 + 2 - 1) / 2 = 4.
        const long n = c.stride > 0 ? (static_cast<long>(c.data.size()) + c.stride - 1) / c.stride
                                    : static_cast<long>(c.data.size());
        // A negative stride starts at the last value. {-1, 2, 3} is read as 3, 2, -1, which
        // crosses at its third element, giving index -2.
        const float *start = c.stride > 0 ? c.data.data() : c.data.data() + c.data.size() - 1;
        vDSP_Length index = 77, count = 77;
        vDSP_nzcros(start, c.stride, c.limit, &index, &count, static_cast<vDSP_Length>(n));
        // The index comes back in a vDSP_Length, so it is cast to long to compare with the
        // negative offset of a backwards walk.
        EXPECT_EQ(static_cast<long>(index), c.index) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
    vDSP_Length index = 77, count = 77;
    // With N = 0 the null input must not be read, yet both results must still be set to 0.
    vDSP_nzcros(nullptr, 1, 3, &index, &count, 0);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(count, 0u);
}

} // namespace

/*
 * Checks the three-section filter as numbers and as sound. Stored sections are compared with
 * tabulated values and with ChebyshevPolePairCoefficients, and the measured gain with cascadeGain,
 * which evaluates those same stored sections. A hand-written recursion confirms that resonant mode
 * uses the last section alone, and further tests cover cutoff limits, chunk sizes and channel
 * separation. The sections depend on the options last applied, so they are read only after
 * preparing or processing.
 */
#include "effects/filters/iir/ChebyshevFilter.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using fnd::Value;

Value chebyshevOptions(double cutoff, double q, bool highpass, bool resonant = false) {
    return Value::dictionary({{"cutoff", cutoff}, {"q", q}, {"highpass", highpass ? 1 : 0}, {"resonant", resonant}});
}

/** |H| at `hz` of the sections as stored (a0, a1, a2, −b1, −b2), in cascade or the last alone. */
double cascadeGain(const ChebyshevFilter& f, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / 44100), z2 = z1 * z1;
    std::complex<double> h = 1;
    // In resonant mode the loop starts at the last section and runs once; otherwise the gains of
    // all sections multiply.
    for (int p = f.resonant() ? ChebyshevFilter::kSections - 1 : 0; p < ChebyshevFilter::kSections; ++p) {
        const auto& s = f.stage(p);
        // The stored feedback terms are already negated, hence the plus signs. At 0 Hz both delays
        // equal 1, so the first section of the 1000 Hz low-pass at q 0 gives 0.0182028 / (1 −
        // 1.78082 + 0.793915) ≈ 1.390, and all three multiply to about 1.669.
        h *= (double(s[0]) + double(s[1]) * z1 + double(s[2]) * z2) / (1.0 + double(s[3]) * z1 + double(s[4]) * z2);
    }
    return std::abs(h);
}

TEST(Chebyshev, SectionsOfTheSixPoleDesign) {
    struct Expected {
        double a0, a1, a2, b1, b2;
    };
    ChebyshevFilter f;
    f.prepareWithOptions(chebyshevOptions(1000, 0, false));
    const Expected low[] = {{0.0045507, 0.0091014, 0.0045507, 1.78082, -0.793915},
                            {0.0046771, 0.0093541, 0.0046771, 1.82905, -0.844946},
                            {0.0049157, 0.0098313, 0.0049157, 1.92108, -0.940351}};
    for (int p = 0; p < 3; ++p) {
        const auto& s = f.stage(p);
        const Expected& e = low[p];
        // The feed-forward values are tabulated to seven decimals and the feedback values to five
        // or six, which is why the tolerances differ.
        EXPECT_NEAR(s[0], e.a0, 2e-7) << p;
        EXPECT_NEAR(s[1], e.a1, 2e-7) << p;
        EXPECT_NEAR(s[2], e.a2, 2e-7) << p;
        // The table lists b1 and b2 as the recurrence adds them, so the stored values change sign
        // here.
        EXPECT_NEAR(-s[3], e.b1, 2e-5) << p;
        EXPECT_NEAR(-s[4], e.b2, 2e-5) << p;
    }
    // No gain normalisation: the cascade's pass-band gain shows the ripple.
    EXPECT_NEAR(cascadeGain(f, 0), 1.669, 0.002);
    f.prepareWithOptions(chebyshevOptions(1000, 1, false));
    EXPECT_NEAR(cascadeGain(f, 0), 12.95, 0.02);

    f.prepareWithOptions(chebyshevOptions(1000, 0, true));
    const auto& hp = f.stage(0);
    EXPECT_NEAR(hp[0], 1.19037, 2e-5);
    EXPECT_NEAR(hp[1], -2.38073, 2e-5);
    EXPECT_NEAR(hp[2], 1.19037, 2e-5);
    EXPECT_NEAR(-hp[3], 1.70125, 2e-5);
    EXPECT_NEAR(-hp[4], -0.725499, 2e-5);
    // At half the rate z1 is −1, which is to the high-pass what 0 Hz is to the low-pass, so the
    // same ripple gain of 1.669 appears.
    EXPECT_NEAR(cascadeGain(f, 22050), 1.669, 0.002);
}

TEST(Chebyshev, CutoffsOutsideTheRangeAreLimited) {
    ChebyshevFilter f, g;
    f.prepareWithOptions(chebyshevOptions(10, 0.3, false));
    // 44.1 Hz is 0.001 of the rate. This cutoff lies just under it and 10 Hz far under, so both
    // must be held at that fraction and give identical sections.
    g.prepareWithOptions(chebyshevOptions(44.1 * 0.999, 0.3, false));
    for (int p = 0; p < 3; ++p) {
        // The third argument runs from 0.0001 at q 0 to 5 at q 1; q 0.3 gives 1.5 + 0.00007 =
        // 1.50007. It is computed in single precision because the checks below are exact.
        const ChebyshevSection s = ChebyshevPolePairCoefficients(0.001f, false, 5 * 0.3f + 0.7f * 0.0001f, 6, p);
        EXPECT_EQ(f.stage(p)[0], s.A0);
        EXPECT_EQ(f.stage(p)[3], -s.B1);
        EXPECT_EQ(g.stage(p), f.stage(p));
    }
    // Ten seconds of noise give a slowly growing recursion time to show itself at the lowest
    // cutoff and highest q.
    for (bool highpass : {false, true})
        EXPECT_TRUE(fxtest::allFinite(fxtest::processInChunks(f, fxtest::noise(10 * 44100, 1, 3), 1,
                                                              chebyshevOptions(10, 1, highpass), 0)));
    // At and above half the rate a pole would sit on the unit circle; the screen's 22 kHz is
    // the limit, and the output stays finite.
    for (double cutoff : {22050.0, 30000.0, 1e12}) {
        for (bool highpass : {false, true}) {
            f.prepareWithOptions(chebyshevOptions(cutoff, 1, highpass));
            g.prepareWithOptions(chebyshevOptions(22000, 1, highpass));
            // Exact equality means the cutoff was limited before the design, not that the results
            // merely came out close.
            EXPECT_EQ(f.stage(0), g.stage(0));
            EXPECT_TRUE(fxtest::allFinite(
                fxtest::processInChunks(f, fxtest::noise(10 * 44100, 1, 3), 1, chebyshevOptions(cutoff, 1, highpass), 0)));
        }
    }
}

struct ChebyshevCase {
    double cutoff, q;
    bool highpass, resonant;
};

class ChebyshevResponse : public ::testing::TestWithParam<ChebyshevCase> {};

TEST_P(ChebyshevResponse, MatchesTheClosedFormWithinFiveHundredthsOfADecibel) {
    const ChebyshevCase c = GetParam();
    ChebyshevFilter f;
    const Value options = chebyshevOptions(c.cutoff, c.q, c.highpass, c.resonant);
    f.prepareWithOptions(options);
    for (int i = 0; i < 20; ++i) {
        const double hz = 60 * std::pow(19000.0 / 60, i / 19.0);
        const double expected = 20 * std::log10(cascadeGain(f, hz));
        const fxtest::Response r = fxtest::responseAt(f, hz, options, 2, 44100, 0.05f, 1);
        // Far down the slope only a ceiling is checked. A gain of exactly zero gives minus
        // infinity and takes this branch too.
        if (expected < -60) {
            EXPECT_LT(r.gainDb, -55) << hz << " Hz";
        } else {
            EXPECT_NEAR(r.gainDb, expected, 0.05) << hz << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ChebyshevResponse,
                         ::testing::Values(ChebyshevCase{1000, 0, false, false}, ChebyshevCase{3000, 0.6, false, false},
                                           ChebyshevCase{1000, 0, true, false}, ChebyshevCase{8000, 1, true, false},
                                           ChebyshevCase{2000, 0.5, false, true}, ChebyshevCase{500, 0.2, true, true}));

TEST(Chebyshev, ResonantModeRunsTheLastSectionAlone) {
    ChebyshevFilter f;
    const Value options = chebyshevOptions(2000, 0.5, false, true);
    const std::vector<float> out = fxtest::processInChunks(f, fxtest::impulse(200, 1), 1, options, 0);
    // The filter is not prepared by hand here; processing applied the options, so the section is
    // read afterwards.
    const auto& s = f.stage(2);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < 200; ++n) {
        const double x = n == 0 ? 1 : 0;
        // s[3] and s[4] hold negated coefficients, so subtracting them adds the feedback.
        const double y = s[0] * x + s[1] * x1 + s[2] * x2 - s[3] * y1 - s[4] * y2;
        // The older value is moved first; in the reverse order x1 and x2 would both hold the
        // current sample, and likewise for y.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        ASSERT_NEAR(out[n], y, 1e-6) << n;
    }
}

TEST(Chebyshev, ChunksAndChannelsDoNotChangeTheResult) {
    ChebyshevFilter f;
    for (const Value& options : {chebyshevOptions(1000, 0.4, false), chebyshevOptions(300, 0.9, true, true)}) {
        // 40000 frames make two chunks of 16384 and a rest of 7232, so the history is carried
        // across two borders.
        const std::vector<float> in = fxtest::noise(40000, 2, 8, 0.3f);
        // Chunks at the driver's size give the same samples as one piece; other sizes agree
        // to the rounding of the carried history.
        EXPECT_TRUE(fxtest::chunkInvariant(f, in, 2, options, 0.0f, {16384}));
        // 16385 moves each border one frame past the driver's, and 1 carries the history after
        // every frame.
        EXPECT_TRUE(fxtest::chunkInvariant(f, in, 2, options, 2e-5f, {1, 7, 4096, 16385}));

        vtest::TempDir dir;
        const fxtest::RunOutcome run = fxtest::runFilter(f, in, 2, options, dir.path());
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.samples, fxtest::processInChunks(f, in, 2, options, 0));

        // Silence in one channel stays silence.
        std::vector<float> leftOnly = in;
        // Odd indices are the right channel of the interleaved pair.
        for (std::size_t i = 1; i < leftOnly.size(); i += 2) leftOnly[i] = 0;
        const std::vector<float> out = fxtest::processInChunks(f, leftOnly, 2, options, 0);
        EXPECT_EQ(fxtest::channel(out, 2, 1), std::vector<float>(40000, 0.0f));
    }
}

} // namespace

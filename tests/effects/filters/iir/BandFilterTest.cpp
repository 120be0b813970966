/*
 * Checks the cut and boost band filters by comparing their measured gain with the gain computed
 * from the coefficients they designed, and pins those coefficients at one cutoff. The same option
 * dictionary prepares the filter and drives the signal helpers, and closedFormGain reads the
 * coefficients back, so a filter has to be prepared before its expected gain is taken. Further
 * tests cover separate channel histories, additive mixing, modes outside 0 to 3, surplus
 * coefficients and a run over a whole selection.
 */
#include "effects/filters/iir/IIRFilter.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using fnd::Value;

Value bandOptions(int mode, double cutoff, double strength = 0) {
    return Value::dictionary({{"bandMode", mode}, {"cutoff", cutoff}, {"strength", strength}});
}

/** |H| at `hz` of the designed difference equation, from its single-precision coefficients. */
double closedFormGain(const IIRFilter& f, double hz) {
    // A delay of one sample at 44100 Hz turns the phase by −2π·hz/44100: at 11025 Hz that is −π/2,
    // so z1 is −i.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / 44100);
    std::complex<double> num = 0, den = 1, zk = 1;
    // zk advances between the two sums, so feedForward()[k] pairs with a delay of k samples and
    // feedback()[k] with k + 1. Feedback is subtracted because the coefficients keep the sign with
    // which the recurrence adds past outputs.
    for (int k = 0; k < 4; ++k) {
        num += double(f.feedForward()[std::size_t(k)]) * zk;
        zk *= z1;
        den -= double(f.feedback()[std::size_t(k)]) * zk;
    }
    const std::complex<double> h = num / den;
    // The dry signal is added while h is still complex: its phase decides whether the two
    // reinforce or cancel, which the magnitudes alone would lose.
    return std::abs(f.isAdditive() ? 1.0 + double(f.additiveStrength()) * h : h);
}

/** 20 probe frequencies from 60 Hz to 19 kHz, evenly spaced in log frequency. */
std::vector<double> probeFrequencies() {
    std::vector<double> v;
    // The exponent runs from 0 to 1 inclusive, so both ends are probed; each frequency is about
    // 1.354 times the one before.
    for (int i = 0; i < 20; ++i) v.push_back(60 * std::pow(19000.0 / 60, i / 19.0));
    return v;
}

TEST(BandFilter, DesignsAtTheDefaultCutoff) {
    FrequencyCutFilter f;
    f.prepareWithOptions(bandOptions(0, 11025));
    EXPECT_NEAR(f.feedForward()[0], 0.896229, 1e-6);
    EXPECT_NEAR(f.feedback()[0], 0.108072, 1e-6);
    EXPECT_NEAR(f.feedback()[1], -0.004380, 1e-6);
    EXPECT_NEAR(f.feedback()[2], 7.89e-5, 1e-7);
    EXPECT_NEAR(f.feedback()[3], -5.33e-7, 1e-9);
    f.prepareWithOptions(bandOptions(1, 11025));
    EXPECT_NEAR(f.feedForward()[0], 0.603940, 1e-6);
    EXPECT_NEAR(f.feedForward()[1], -0.603940, 1e-6);
    EXPECT_NEAR(f.feedback()[0], 0.207880, 1e-6);
    // The counts show that preparing again replaces the design: none of the low-pass's four
    // feedback coefficients remain in mode 1.
    EXPECT_EQ(f.feedForwardCount(), 2u);
    EXPECT_EQ(f.feedbackCount(), 1u);
    f.prepareWithOptions(bandOptions(2, 11025));
    EXPECT_NEAR(f.feedForward()[0], 0.065713, 1e-6);
    EXPECT_NEAR(f.feedForward()[1], 0.0, 1e-6);
    EXPECT_NEAR(f.feedForward()[2], -0.065713, 1e-6);
    EXPECT_NEAR(f.feedback()[1], -0.868573, 1e-6);
    // An impulse through the low-pass: a0, then b0·a0.
    const std::vector<float> out = fxtest::processInChunks(f, fxtest::impulse(8, 1), 1, bandOptions(0, 11025), 0);
    EXPECT_NEAR(out[0], 0.896229, 1e-6);
    // The second sample is pure feedback: 0.108072 · 0.896229 = 0.096857.
    EXPECT_NEAR(out[1], 0.096857, 1e-6);
}

struct ResponseCase {
    bool boost;
    int mode;
    double cutoff;
};

class BandResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(BandResponse, MatchesTheClosedFormWithinFiveHundredthsOfADecibel) {
    const ResponseCase c = GetParam();
    FrequencyCutFilter cut;
    FrequencyBoostFilter boost;
    // The cast gives both branches the base type; without it the conditional would have two
    // unrelated class types and not compile.
    GenericBandFilter& f = c.boost ? static_cast<GenericBandFilter&>(boost) : cut;
    const Value options = bandOptions(c.mode, c.cutoff, c.boost ? 0.7 : 0);
    f.prepareWithOptions(options);
    for (double hz : probeFrequencies()) {
        const double expected = 20 * std::log10(closedFormGain(f, hz));
        const fxtest::Response r = fxtest::responseAt(f, hz, options);
        // At −60 dB the gain is 0.001, where 0.05 dB is a change of only about 6·10⁻⁶, so deep
        // attenuation gets just an upper bound.
        if (expected < -60) {
            EXPECT_LT(r.gainDb, -55) << hz << " Hz";
        } else {
            EXPECT_NEAR(r.gainDb, expected, 0.05) << hz << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BandResponse,
                         ::testing::Values(ResponseCase{false, 0, 1000}, ResponseCase{false, 0, 100},
                                           ResponseCase{false, 1, 2000}, ResponseCase{false, 2, 1000},
                                           ResponseCase{false, 3, 3000}, ResponseCase{true, 0, 300},
                                           ResponseCase{true, 1, 5000}, ResponseCase{true, 2, 1000},
                                           ResponseCase{true, 3, 1000}));

TEST(BandFilter, ChannelsKeepTheirOwnHistory) {
    for (int mode = 0; mode < 4; ++mode) {
        FrequencyCutFilter f;
        // Samples are interleaved, so index 0 is the left channel of frame 0. A history shared by
        // the channels would leak the impulse into the right one.
        std::vector<float> in(2 * 4000, 0.0f);
        in[0] = 1.0f; // left only
        const std::vector<float> out = fxtest::processInChunks(f, in, 2, bandOptions(mode, 1000), 0);
        const std::vector<float> right = fxtest::channel(out, 2, 1);
        EXPECT_EQ(right, std::vector<float>(4000, 0.0f)) << "mode " << mode;
        // A filter that output nothing would also pass the silence check, so the left channel has
        // to respond.
        EXPECT_NE(out[0], 0.0f) << "mode " << mode;
    }
}

TEST(BandFilter, AdditiveModeAddsTheFilteredSignal) {
    const std::vector<float> in = fxtest::noise(10000, 2, 11);
    FrequencyBoostFilter boost;
    FrequencyCutFilter cut;
    // Strength 0: the input, exactly.
    EXPECT_EQ(fxtest::processInChunks(boost, in, 2, bandOptions(2, 1000, 0), 0), in);
    // Strength 1: the input plus the band-pass output.
    const std::vector<float> band = fxtest::processInChunks(cut, in, 2, bandOptions(2, 1000), 0);
    // This reference holds only if both filters design the same band-pass for equal mode and
    // cutoff. The small tolerance covers the rounding of a separate addition.
    std::vector<float> sum(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) sum[i] = in[i] + band[i];
    EXPECT_TRUE(fxtest::samplesNear(fxtest::processInChunks(boost, in, 2, bandOptions(2, 1000, 1), 0), sum, 1e-6f));
    // A bass boost stays bounded over the whole cutoff range.
    for (double cutoff : {100.0, 1000.0, 11025.0, 22000.0, 0.0, 1e9}) {
        const std::vector<float> out = fxtest::processInChunks(boost, in, 2, bandOptions(0, cutoff, 0.9), 0);
        float peak = 0;
        for (float x : out) peak = std::max(peak, std::fabs(x));
        // std::max(peak, NaN) keeps peak, so the bound below would miss a NaN; finiteness needs
        // its own check.
        EXPECT_TRUE(fxtest::allFinite(out)) << cutoff;
        EXPECT_LT(peak, 2.0f) << cutoff;
    }
}

TEST(BandFilter, ModesOutsideTheTableAndExtraCoefficients) {
    const std::vector<float> in = fxtest::noise(3000, 1, 2);
    FrequencyCutFilter cut;
    FrequencyBoostFilter boost;
    // Without a design for the mode the filtered signal is zero: the cut filter outputs silence,
    // while the boost filter adds nothing and returns its input exactly.
    for (int mode : {4, -1, 1000}) {
        EXPECT_EQ(fxtest::processInChunks(cut, in, 1, bandOptions(mode, 1000), 0), std::vector<float>(3000, 0.0f));
        EXPECT_EQ(fxtest::processInChunks(boost, in, 1, bandOptions(mode, 1000, 0.5), 0), in);
    }
    // The low-pass has all four feedback coefficients: a fifth is ignored.
    cut.prepareWithOptions(bandOptions(0, 1000));
    // auto makes a copy, which keeps the state from before addB for the comparison.
    const auto b = cut.feedback();
    cut.addB(7);
    EXPECT_EQ(cut.feedback(), b);
    cut.reset();
    // After the reset, values fill the slots from the first; the fifth finds all four taken and is
    // dropped, and the count stays at 4.
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) cut.addA(v);
    EXPECT_EQ(cut.feedForward(), (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(cut.feedForwardCount(), 4u);
}

TEST(BandFilter, RunsOverTheWholeSelectionAtOnce) {
    vtest::TempDir dir;
    FrequencyCutFilter f;
    const Value options = bandOptions(0, 200);
    const std::vector<float> in = fxtest::noise(40000, 2, 6);
    const fxtest::RunOutcome run = fxtest::runFilter(f, in, 2, options, dir.path());
    ASSERT_TRUE(run.result);
    // One filter object serves both runs, so exact equality also requires that no history carries
    // over from the first.
    EXPECT_EQ(run.samples, fxtest::processInChunks(f, in, 2, options, 0));
    EXPECT_EQ(run.progress.back(), 1.0f);
}

} // namespace

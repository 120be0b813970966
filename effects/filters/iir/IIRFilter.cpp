/*
 * Runs a recursive filter of up to four input and four feedback coefficients over interleaved
 * samples in place, and designs those coefficients for four kinds of band. prepareWithOptions has
 * to come first: it clears the old coefficients, derives new ones from cutoff and bandwidth, and
 * appends them through addA and addB. filterData then applies them to each channel separately. The
 * cut and boost variants share the designs and differ in the output, which is either the filtered
 * signal itself or the input with a share of it added.
 */
#include "effects/filters/iir/IIRFilter.h"

#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"

#include <cmath>
#include <numbers>

// IIR core --------------------------------------------------------------------------------------

void IIRFilter::reset() {
    // The values are zeroed along with the counts because filterData reads four of each whatever
    // was added, and leftovers from a longer design would still act. The additive setting is not
    // touched here.
    aCount = bCount = 0;
    a.fill(0);
    b.fill(0);
    xes.fill(0);
    xIndex = 0;
}

void IIRFilter::setAdditiveStrength(float s) {
    additive = true;
    strength = s;
}

void IIRFilter::addA(float value) {
    // The order of the calls decides each coefficient's index. Values beyond the array's capacity
    // are dropped silently.
    if (aCount < a.size()) a[aCount++] = value;
}

void IIRFilter::addB(float value) {
    if (bCount < b.size()) b[bCount++] = value;
}

void IIRFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary&,
                           std::uint32_t, std::uint32_t) {
    if (!data || length == 0 || channels == 0) return;
    const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    const double b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
    const double mix = strength;
    // With x = 0.5, y = 0.2 and a strength of 0.5, additive mode gives 0.6 and plain mode gives
    // 0.2.
    auto out = [&](double x, double y) { return float(additive ? x + mix * y : y); };
    const std::size_t stride = channels;
    // Every channel starts from silence: channels never share history.
    std::uint32_t c = 0;
    // Takes channels in pairs while two remain. Stereo is done in one pass; with three channels
    // the last is left to the loop below, which continues from the same c.
    for (; c + 1 < channels; c += 2) {
        // The two channels' recursions run in the two lanes of one register each, with the same
        // operations in the same order as one channel's.
        using D2 = double __attribute__((vector_size(16)));
        Recursion<D2> both;
        const D2 va0 = {a0, a0}, va1 = {a1, a1}, va2 = {a2, a2}, va3 = {a3, a3};
        const D2 vb0 = {b0, b0}, vb1 = {b1, b1}, vb2 = {b2, b2}, vb3 = {b3, b3};
        float* s = data + c;
        for (std::size_t n = 0; n < length; ++n) {
            // Both inputs are read before either output is stored, since the results overwrite
            // them in the buffer.
            const D2 x = {s[n * stride], s[n * stride + 1]};
            const D2 y = both.step(x, va0, va1, va2, va3, vb0, vb1, vb2, vb3);
            s[n * stride] = out(x[0], y[0]);
            s[n * stride + 1] = out(x[1], y[1]);
        }
        // Lane 1 holds the later channel of the pair, so its history is the one kept.
        xes = {float(both.x1[1]), float(both.x2[1]), float(both.x3[1]), 0.0f};
    }
    for (; c < channels; ++c) {
        Recursion<double> h;
        float* s = data + c;
        for (std::size_t n = 0; n < length; ++n) {
            const double x = s[n * stride];
            s[n * stride] = out(x, h.step(x, a0, a1, a2, a3, b0, b1, b2, b3));
        }
        xes = {float(h.x1), float(h.x2), float(h.x3), 0.0f};
    }
    // The input ring as the last channel left it.
    xIndex = 0;
}

// Band filters ----------------------------------------------------------------------------------

std::string GenericBandFilter::localizedSection() const { return fnd::L("Frequency"); }

void GenericBandFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    // Must precede the design, because addA and addB append to whatever is already there.
    reset();
    const std::int64_t m = FilterOptionInteger(options, "bandMode");
    mode = (m >= 0 && m <= 3) ? std::int32_t(m) : -1;
    // A cutoff of 0 would divide by zero in the band designs; the screen offers 100 Hz up.
    cutoff = FilterOptionClamped(options, "cutoff", 0, kMinCutoff, kMaxCutoff);
    boostStrength = FilterOptionClamped(options, "strength", 0, 0, 1);

    const float f = cutoff / 44100.0f;
    const float c = std::cos(float(double(f) * 2 * std::numbers::pi));
    // Set or cancelled on each run, since reset() leaves an earlier additive setting standing.
    if (boost)
        setAdditiveStrength(boostStrength);
    else
        cancelAdditive();

    // R is the distance of the pole pair from the centre of the unit circle: a bandwidth of 147 Hz
    // gives 1 − 3/300 = 0.99, and a wider band pulls the poles inward. K scales the band-reject so
    // that its gain at 0 Hz is 1.
    const float R = 1 - 3 * (bandwidth / 44100.0f);
    const float K = (1 - 2 * R * c + R * R) / (2 - 2 * c);
    switch (mode) {
    case 0: { // four-stage low-pass
        // Four equal one-pole stages multiplied out, hence the binomial factors 4, 6, 4, 1 with
        // alternating signs. The input factor (1 − x)⁴ keeps the gain at 0 Hz at 1. At 1,000 Hz, x
        // is about 0.72.
        const float x = std::exp(-14.445f * f);
        const float ox = 1 - x;
        addA(ox * ox * ox * ox);
        addB(4 * x);
        addB(-6 * x * x);
        addB(4 * x * x * x);
        addB(-(x * x * x * x));
        break;
    }
    case 1: { // single-pole high-pass
        const float x = std::exp(float(-2 * std::numbers::pi * double(f)));
        // The two input weights cancel for a constant signal, so 0 Hz is removed, while their size
        // gives a gain of 1 at half the sample rate.
        addA((1 + x) * 0.5f);
        addA((1 + x) * -0.5f);
        addB(x);
        break;
    }
    case 2: // band-pass
        // These weights are the exact complement of the band-reject below: the two outputs add up
        // to the input, so the gain at the cutoff is 1.
        addA(1 - K);
        addA(2 * (K - R) * c);
        addA(R * R - K);
        addB(2 * R * c);
        addB(-(R * R));
        break;
    case 3: // band-reject
        // Puts zeros on the unit circle at the cutoff, which cancels that frequency entirely; the
        // poles just inside keep the notch narrow.
        addA(K);
        addA(-2 * K * c);
        addA(K);
        addB(2 * R * c);
        addB(-(R * R));
        break;
    // With no coefficients added the filtered signal is zero, so an unknown mode silences a cut
    // and leaves a boost's input as it was.
    default:
        break;
    }
}

std::string FrequencyCutFilter::localizedName() const { return fnd::L("Frequency Filter"); }
std::string FrequencyCutFilter::localizedDescription() const { return fnd::L("Filter a signal by frequency range"); }
std::optional<std::string> FrequencyCutFilter::localizedFullDescription() const {
    return fnd::L("Reduces the loudness of sounds that fall within a particular frequency range, filtering sounds "
                  "either above, below, close to, or away from, a particular frequency.");
}

std::string FrequencyBoostFilter::localizedName() const { return fnd::L("Frequency Booster"); }
std::string FrequencyBoostFilter::localizedDescription() const { return fnd::L("Boost a signal by frequency range"); }
std::optional<std::string> FrequencyBoostFilter::localizedFullDescription() const {
    return fnd::L("Increases the loudness of sounds that fall within a particular frequency range, boosting sounds "
                  "either above, below, close to, or away from, a particular frequency.");
}

VELMORA_REGISTER_FILTER(FrequencyCutFilter)
VELMORA_REGISTER_FILTER(FrequencyBoostFilter)

void VelmoraLinkFilterFamily_iir() {
    VELMORA_LINK_FILTER(FrequencyCutFilter);
    VELMORA_LINK_FILTER(FrequencyBoostFilter);
    // Registered in its own source file but listed here, as part of the same family.
    VELMORA_LINK_FILTER(ChebyshevFilter);
}

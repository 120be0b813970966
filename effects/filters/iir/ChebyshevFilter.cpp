#include "effects/filters/iir/ChebyshevFilter.h"

#include "effects/framework/FilterRegistration.h"
#include "platform/dsp/SectionCascade.h"
#include "platform/foundation/Localization.h"

#include <algorithm>
#include <cmath>
#include <numbers>

ChebyshevSection ChebyshevPolePairCoefficients(float fc, bool highPass, float ripplePercent, int poles, int p) {
    constexpr double pi = std::numbers::pi;
    const float theta = float(pi / (2.0 * poles) + p * pi / poles);
    float rp = -std::cos(theta);
    float ip = std::sin(theta);
    if (ripplePercent > 0) {
        // Warping the circle into an ellipse. In double: at the smallest ripple, 1/ES is about
        // 700, and single precision loses the digits that the sections depend on.
        const double pr = ripplePercent;
        const double es = std::sqrt(std::pow(100.0 / (100.0 - pr), 2) - 1);
        const double vx = (1.0 / poles) * std::log(1 / es + std::sqrt(1 / (es * es) + 1));
        double kx = (1.0 / poles) * std::log(1 / es + std::sqrt(1 / (es * es) - 1));
        kx = (std::exp(kx) + std::exp(-kx)) / 2;
        rp = float(rp * ((std::exp(vx) - std::exp(-vx)) / 2) / kx);
        ip = float(ip * ((std::exp(vx) + std::exp(-vx)) / 2) / kx);
    }
    // From the s-plane to the z-plane.
    const float t = 2 * std::tan(0.5f);
    const float w = float(2 * pi * double(fc));
    const float m = rp * rp + ip * ip;
    float d = 4 - 4 * rp * t + m * t * t;
    const float x0 = t * t / d;
    const float x1 = 2 * t * t / d;
    const float x2 = t * t / d;
    const float y1 = (8 - 2 * m * t * t) / d;
    const float y2 = (-4 - 4 * rp * t - m * t * t) / d;
    // From the unit low-pass to the wanted cutoff and kind.
    const float k = highPass ? -std::cos(w / 2 + 0.5f) / std::cos(w / 2 - 0.5f)
                             : std::sin(0.5f - w / 2) / std::sin(0.5f + w / 2);
    d = 1 + y1 * k - y2 * k * k;
    ChebyshevSection s;
    s.A0 = (x0 - x1 * k + x2 * k * k) / d;
    s.A1 = (-2 * x0 * k + x1 + x1 * k * k - 2 * x2 * k) / d;
    s.A2 = (x0 * k * k - x1 * k + x2) / d;
    s.B1 = (2 * k + y1 + y1 * k * k - 2 * y2 * k) / d;
    s.B2 = (-(k * k) - y1 * k + y2) / d;
    if (highPass) {
        s.A1 = -s.A1;
        s.B1 = -s.B1;
    }
    return s;
}

std::optional<std::string> ChebyshevFilter::incompatibilityMessage() const {
    // Only systems older than any this program runs on lacked the vector routine.
    return std::nullopt;
}

std::string ChebyshevFilter::localizedName() const { return fnd::L("Frequency Filter (Advanced)"); }
std::string ChebyshevFilter::localizedSection() const { return fnd::L("Frequency"); }
std::string ChebyshevFilter::localizedDescription() const { return fnd::L("Improved-quality high or low-pass filter."); }
std::optional<std::string> ChebyshevFilter::localizedFullDescription() const {
    return fnd::L("This will cut a range of frequencies which you can set, along with the Q-factor.");
}

void ChebyshevFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    std::fill(&carriedIns[0][0][0], &carriedIns[0][0][0] + sizeof carriedIns / sizeof(float), 0.0f);
    std::fill(&carriedOuts[0][0][0], &carriedOuts[0][0][0] + sizeof carriedOuts / sizeof(float), 0.0f);

    const float cutoff = FilterOptionFloat(options, "cutoff", 1000.0f);
    const float q = FilterOptionClamped(options, "q", 0, 0, 1);
    const bool highPass = FilterOptionBool(options, "highpass");
    tweaky = FilterOptionBool(options, "resonant");

    const float fc = std::clamp(cutoff / 44100.0f, kMinFC, kMaxFC);
    const float ripple = 5 * q + (1 - q) * 0.0001f;
    for (int p = 0; p < kSections; ++p) {
        const ChebyshevSection s = ChebyshevPolePairCoefficients(fc, highPass, ripple, kPoles, p);
        stages[std::size_t(p)] = {s.A0, s.A1, s.A2, -s.B1, -s.B2};
    }
}

void ChebyshevFilter::cleanupWithOptions(const FilterOptionsDictionary&) {}

void ChebyshevFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                                 const FilterOptionsDictionary&, std::uint32_t, std::uint32_t) {
    if (!data || length == 0 || channels == 0) return;
    // A whole buffer in one call is taken in the driver's chunk size, so it gives the same
    // samples as the driver's chunks (the history passes between blocks as floats).
    for (std::uint32_t at = 0; at < length; at += kChunkFrames)
        filterBlock(data + std::size_t(at) * channels, std::min(kChunkFrames, length - at), channels);
}

void ChebyshevFilter::filterBlock(float* data, std::uint32_t length, std::uint32_t channels) {
    // History exists for two channels; the program never passes more.
    const std::size_t filtered = std::min(channels, 2u);
    const int first = tweaky ? kSections - 1 : 0;
    const std::size_t count = std::size_t(kSections - first);
    // Every section of both channels in one pass: the samples of one vDSP_deq22 call per
    // section and channel, each section reading the previous one's output.
    float B[kSections][5];
    dsp::Deq22History history[2 * kSections];
    for (std::size_t k = 0; k < count; ++k)
        std::copy(stages[std::size_t(first) + k].begin(), stages[std::size_t(first) + k].end(), B[k]);
    for (std::size_t c = 0; c < filtered; ++c)
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t s = std::size_t(first) + k;
            history[c * count + k] = {{carriedIns[c][0][s], carriedIns[c][1][s]},
                                      {carriedOuts[c][0][s], carriedOuts[c][1][s]}};
        }
    dsp::deq22Cascade(data, channels, filtered, length, B, count, history);
    for (std::size_t c = 0; c < filtered; ++c)
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t s = std::size_t(first) + k;
            const dsp::Deq22History& h = history[c * count + k];
            carriedIns[c][0][s] = h.in[0];
            carriedIns[c][1][s] = h.in[1];
            carriedOuts[c][0][s] = h.out[0];
            carriedOuts[c][1][s] = h.out[1];
        }
}

VELMORA_REGISTER_FILTER(ChebyshevFilter)

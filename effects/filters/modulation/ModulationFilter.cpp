/*
 * Applies amplitude modulation, vibrato and flanging, all driven by a sine oscillator. Preparing
 * reads depth and rate, which may vary over the selection, and makes fresh delay lines where the
 * effect needs them; filterData then works in place, and cleanup releases the lines. Amplitude
 * modulation runs its own loop and carries its phase from call to call. Vibrato and flanger hand
 * the selection to SwingingDelayRead and differ in what they do with each delayed sample.
 */
#include "effects/filters/modulation/ModulationFilter.h"

#include "effects/filters/basic/ParameterReading.h"
#include "effects/filters/modulation/SwingingDelayReader.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/dsp/vDSP.h"
#include "platform/foundation/Localization.h"

#include <cmath>

namespace {

constexpr SwingRange kModulationRange{0.0f, 1.0f, 0.001f, 11025.0f};
constexpr SwingRange kFlangeRange{0.0f, 1.0f, 0.001f, 25.0f};

// Two lines are made whatever the input's channel count; with more than two channels, the size
// checks in filterData leave the audio unprocessed.
std::vector<CircularBufferT<float>> makeLines(std::uint32_t capacity, std::uint32_t length1,
                                              std::uint32_t length2) {
    std::vector<CircularBufferT<float>> lines;
    lines.reserve(2);
    for (int c = 0; c < 2; ++c)
        lines.emplace_back(capacity, length1, length2);
    return lines;
}

} // namespace

// Modulation ------------------------------------------------------------------------------------

std::string ModulationFilter::localizedName() const { return fnd::L("Modulation"); }
std::string ModulationFilter::localizedSection() const { return fnd::L("Special FX"); }
std::string ModulationFilter::localizedDescription() const {
    return fnd::L("Apply amplitude/frequency modulation");
}
std::optional<std::string> ModulationFilter::localizedFullDescription() const {
    return fnd::L(
        "Either the amplitude (volume) or frequency (pitch) of the sound will be varied according to a "
        "sinewave at the frequency of your choice.");
}

void ModulationFilter::prepareWithOptions(const FilterOptionsDictionary &options) {
    // The screen offers two presets; anything else stored is the first.
    type_ = FilterOptionInteger(options, "preset") == 1 ? 1 : 0;
    depth_ = FilterParameter(options, "strength", 1.0f);
    frequency_ = FilterParameter(options, "frequency", 440.0f);
    stepScale_ = kLfoStepScale;
    sinOffset_ = 0;
    canChunk_ = type_ == 0;
    // Lines from an earlier vibrato run must go: amplitude mode needs none, and the reader expects
    // freshly made ones.
    buffer_.clear();
    // With a capacity of twice the lead, the line at output frame j reaches back to frame j −
    // 44,100, so the delay can grow to 44,100 frames before reads are held back.
    if (type_ == 1) buffer_ = makeLines(kLineCapacity, kLineCapacity, 0);
}

void ModulationFilter::cleanupWithOptions(const FilterOptionsDictionary &) {
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void ModulationFilter::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                                  const FilterOptionsDictionary &, std::uint32_t offset,
                                  std::uint32_t fullLength) {
    if (!data || channels == 0 || fullLength == 0) return;
    if (type_ == 1) {
        if (buffer_.size() < channels) return;
        SwingingDelayRead(data, length, channels, buffer_, kLead, depth_, frequency_, kModulationRange,
                          [](float, float r) { return r; });
        return;
    }
    const bool constantDepth = FilterParameterIsConstant(depth_);
    const bool constantFrequency = FilterParameterIsConstant(frequency_);
    const SwingRange &range = kModulationRange;
    float d = FilterParameterAt(depth_, 0, range.depthLow, range.depthHigh);
    float f = FilterParameterAt(frequency_, 0, range.frequencyLow, range.frequencyHigh);
    const float n = float(fullLength);
    double phase = sinOffset_;
    for (std::uint32_t i = 0; i < length; ++i) {
        // The position is relative to the whole selection, so automation continues across chunks:
        // a chunk at offset 44,100 of 88,200 frames starts at x = 0.5.
        const float x = float(offset + i) / n;
        if (!constantDepth) d = FilterParameterAt(depth_, x, range.depthLow, range.depthHigh);
        if (!constantFrequency) f = FilterParameterAt(frequency_, x, range.frequencyLow, range.frequencyHigh);
        // The gain swings between 1 − 2d and 1: d = 0.5 gives 0 to 1, while d = 1 gives −1 to 1
        // and inverts the signal for half of each cycle.
        const float g = d * LfoSine(phase) + (1 - d);
        float *frame = data + std::size_t(i) * channels;
        for (std::uint32_t c = 0; c < channels; ++c)
            frame[c] *= g;
        phase = LfoAdvance(phase, f, stepScale_);
    }
    // Without this the next chunk would resume from an old phase and the gain would jump at the
    // boundary.
    sinOffset_ = phase;
}

// Flanger ---------------------------------------------------------------------------------------

std::string FlangeFilter::localizedName() const { return fnd::L("Flanger"); }
std::string FlangeFilter::localizedSection() const { return fnd::L("Special FX"); }
std::string FlangeFilter::localizedDescription() const { return fnd::L("Classic flange effect"); }
std::optional<std::string> FlangeFilter::localizedFullDescription() const {
    return fnd::L(
        "Mixes the signal with itself but with a constantly-varying delay that causes \"spacey\"-sounding "
        "interference patterns.");
}

void FlangeFilter::prepareWithOptions(const FilterOptionsDictionary &options) {
    depth_ = FilterParameter(options, "delay", 0.5f);
    frequency_ = FilterParameter(options, "frequency", 10.0f);
    // A lead of 800 in 2,400 frames leaves room for a delay of 1,600. The defaults, depth 0.5 at
    // 10 Hz, sweep it up to about 702.
    buffer_ = makeLines(kLineCapacity, 800, 1600);
    stepScale_ = kLfoStepScale;
}

void FlangeFilter::cleanupWithOptions(const FilterOptionsDictionary &) {
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void FlangeFilter::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                              const FilterOptionsDictionary &, std::uint32_t, std::uint32_t) {
    if (!data || length == 0 || channels == 0 || buffer_.size() < channels) return;
    float peak = 0;
    SwingingDelayRead(data, length, channels, buffer_, kLead, depth_, frequency_, kFlangeRange,
                      [&peak](float x, float r) {
                          // At depth 0 the read keeps pace with the output, so r equals x and the
                          // result is silence.
                          const float y = x - r;
                          peak = std::max(peak, std::fabs(y));
                          return y;
                      });
    // Two samples within ±1 can differ by up to 2. One factor for the whole selection and all
    // channels preserves dynamics and balance: a peak of 1.6 scales everything by 0.625.
    if (peak > 1) {
        const float scale = 1.0f / peak;
        vDSP_vsmul(data, 1, &scale, data, 1, vDSP_Length(length) * channels);
    }
}

VELMORA_REGISTER_FILTER(ModulationFilter)
VELMORA_REGISTER_FILTER(FlangeFilter)

void VelmoraLinkFilterFamily_modulation() {
    VELMORA_LINK_FILTER(ModulationFilter);
    VELMORA_LINK_FILTER(FlangeFilter);
}

#include "effects/filters/phaser/PhaserChorus.h"

#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

/** The automatable value under `key`, the constant `absent` when the key is missing. */
MultisliderValue parameter(const FilterOptionsDictionary& options, std::string_view key, float absent) {
    const fnd::Value& v = options[key];
    return v.isNull() ? MultisliderValue(absent) : MultisliderValue(v);
}

/** `v` inside [low, high]; NaN reads as `low`. */
float clampTo(float v, float low, float high) { return !(v >= low) ? low : (v > high ? high : v); }

/** Fills `out` with value(x) for the chunk's frames, clamped; one evaluation for a constant. */
void evaluate(MultisliderValue& value, float low, float high, std::uint32_t offset, std::uint32_t length,
              std::uint32_t fullLength, float* out) {
    if (value.mode() == MultisliderValue::Constant) {
        std::fill(out, out + length, clampTo(value.valueAt(0), low, high));
        return;
    }
    const float n = float(fullLength);
    for (std::uint32_t i = 0; i < length; ++i) out[i] = clampTo(value.valueAt(float(offset + i) / n), low, high);
}

constexpr float kTwoPi = float(2.0 * std::numbers::pi);

} // namespace

// Phaser ----------------------------------------------------------------------------------------

std::string PhaserFilter::localizedName() const { return fnd::L("Phaser"); }
std::string PhaserFilter::localizedSection() const { return fnd::L("Special FX"); }
std::string PhaserFilter::localizedDescription() const { return fnd::L("Classic phaser effect"); }
std::optional<std::string> PhaserFilter::localizedFullDescription() const {
    return fnd::L("Uses all-pass filters to cause a signal to interfere with itself, creating a distinctive "
                  "sweeping effect.");
}

float PhaserFilter::allPassCoefficient(float frequency) {
    const float w = kTwoPi * frequency / 44100.0f;
    return (1 - w) / (1 + w);
}

void PhaserFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    strength_ = parameter(options, "strength", 0.5f);
    feedback_ = parameter(options, "feedback", 0.5f);
    frequency_ = parameter(options, "frequency", 440.0f);
    for (auto& channel : currOut_) channel.fill(0);
    for (auto& channel : prevIn_) channel.fill(0);
    a_.assign(kChunkFrames, 0);
    fb_.assign(kChunkFrames, 0);
    mix_.assign(kChunkFrames, 0);
}

void PhaserFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                              const FilterOptionsDictionary&, std::uint32_t offset, std::uint32_t fullLength) {
    if (!data || length == 0) return;
    // The chunk's coefficients, in pieces of the prepared size (one piece for the driver's chunks).
    for (std::uint32_t start = 0; start < length; start += kChunkFrames) {
        const std::uint32_t n = std::min(kChunkFrames, length - start);
        evaluate(frequency_, 50.0f, 1500.0f, offset + start, n, fullLength, a_.data());
        for (std::uint32_t i = 0; i < n; ++i) a_[i] = allPassCoefficient(a_[i]);
        evaluate(feedback_, 0.0f, 1.0f, offset + start, n, fullLength, fb_.data());
        evaluate(strength_, 0.0f, 1.0f, offset + start, n, fullLength, mix_.data());

        for (std::uint32_t c = 0; c < std::min(channels, 2u); ++c) {
            float* x = data + std::size_t(start) * channels + c;
            float o0 = currOut_[c][0], o1 = currOut_[c][1], o2 = currOut_[c][2], o3 = currOut_[c][3];
            float i0 = prevIn_[c][0], i1 = prevIn_[c][1], i2 = prevIn_[c][2], i3 = prevIn_[c][3];
            for (std::uint32_t i = 0; i < n; ++i) {
                const float v = x[std::size_t(i) * channels];
                const float a = a_[i];
                const float u = v + fb_[i] * o3;
                const float n0 = a * (u + o0) - i0;
                i0 = u;
                o0 = n0;
                const float n1 = a * (n0 + o1) - i1;
                i1 = n0;
                o1 = n1;
                const float n2 = a * (n1 + o2) - i2;
                i2 = n1;
                o2 = n2;
                const float n3 = a * (n2 + o3) - i3;
                i3 = n2;
                o3 = n3;
                const float m = mix_[i];
                x[std::size_t(i) * channels] = m * n3 + v * (1 - m);
            }
            currOut_[c] = {o0, o1, o2, o3};
            prevIn_[c] = {i0, i1, i2, i3};
        }
    }
}

// Chorus ----------------------------------------------------------------------------------------

std::string ChorusFilter::localizedName() const { return fnd::L("Chorus"); }
std::string ChorusFilter::localizedSection() const { return fnd::L("Special FX"); }
std::string ChorusFilter::localizedDescription() const { return fnd::L("Chorus effect"); }
std::optional<std::string> ChorusFilter::localizedFullDescription() const {
    return fnd::L("Repeats the sound multiple times with slight adjustments to timing/pitch to give the effect of "
                  "multiple singers or instruments.");
}

void ChorusFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    depth_ = parameter(options, "delay", 0.5f);
    frequency_ = parameter(options, "frequency", 1.0f);
    // The screen offers 2 to 10 voices; a single voice (no extra one) passes the input through.
    choristers_ = std::int32_t(std::clamp<std::int64_t>(FilterOptionInteger(options, "choristers", 2), 1, 10)) - 1;
    choristerTracking_.assign(std::size_t(choristers_), 0.0f);
    for (auto& h : history_) h.assign(kHistory, 0.0f);
}

void ChorusFilter::cleanupWithOptions(const FilterOptionsDictionary&) {
    choristerTracking_.clear();
    choristerTracking_.shrink_to_fit();
    for (auto& h : history_) {
        h.clear();
        h.shrink_to_fit();
    }
}

void ChorusFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                              const FilterOptionsDictionary&, std::uint32_t offset, std::uint32_t fullLength) {
    if (!data || length == 0 || history_[0].size() != kHistory) return;
    const std::uint32_t used = std::min(channels, 2u);
    // Frames at or after the current one are still unprocessed in the buffer; earlier ones come
    // from the history ring.
    const float* base = data - std::size_t(offset) * channels;
    const std::uint32_t voices = std::uint32_t(choristers_);
    const float scale = 1.0f / float(voices + 1);
    const float n = float(fullLength);
    const double last = double(fullLength) - 1.0;
    const bool constantDepth = depth_.mode() == MultisliderValue::Constant;
    const bool constantRate = frequency_.mode() == MultisliderValue::Constant;
    float depth = clampTo(depth_.valueAt(0), 0.0f, 1.0f);
    float rate = clampTo(frequency_.valueAt(0), 0.001f, 5.0f);
    constexpr std::uint32_t mask = kHistory - 1;

    float sines[9];
    float sums[2];
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t frame = offset + i;
        const float x = float(frame) / n;
        if (!constantDepth) depth = clampTo(depth_.valueAt(x), 0.0f, 1.0f);
        if (!constantRate) rate = clampTo(frequency_.valueAt(x), 0.001f, 5.0f);
        for (std::uint32_t k = 0; k < voices; ++k) sines[k] = std::sin(choristerTracking_[k]) * depth * kMaxSwing;

        sums[0] = sums[1] = 0;
        for (std::uint32_t k = 0; k < voices; ++k) {
            // Kept in double: a float position stops resolving fractions of a frame past 2²⁴.
            const double t = double(frame) + double(sines[k]);
            if (!(t >= 0 && t < last)) continue;
            const double whole = std::floor(t);
            const auto f = std::uint32_t(whole);
            const float frac = float(t - whole);
            for (std::uint32_t c = 0; c < used; ++c) {
                const float a = f < frame ? history_[c][f & mask] : base[std::size_t(f) * channels + c];
                const float b = f + 1 < frame ? history_[c][(f + 1) & mask] : base[std::size_t(f + 1) * channels + c];
                sums[c] += a + frac * (b - a);
            }
        }
        float* out = data + std::size_t(i) * channels;
        for (std::uint32_t c = 0; c < used; ++c) {
            history_[c][frame & mask] = out[c];
            out[c] = (out[c] + sums[c]) * scale;
        }

        for (std::uint32_t k = 0; k < voices; ++k) {
            float& phase = choristerTracking_[k];
            phase += rate * (float(k) / float(voices) + 0.5f) * kTwoPi / 44100.0f;
            while (phase > kTwoPi) phase -= kTwoPi;
        }
    }
}

VELMORA_REGISTER_FILTER(PhaserFilter)
VELMORA_REGISTER_FILTER(ChorusFilter)

void VelmoraLinkFilterFamily_phaser() {
    VELMORA_LINK_FILTER(PhaserFilter);
    VELMORA_LINK_FILTER(ChorusFilter);
}

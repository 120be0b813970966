#include "effects/filters/phaser/PhaserChorus.h"

#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

/** The automatable value under `key`, the constant `absent` when the key is missing. */
MultisliderValue parameter(const FilterOptionsDictionary &options, std::string_view key, float absent) {
    const fnd::Value &v = options[key];
    return v.isNull() ? MultisliderValue(absent) : MultisliderValue(v);
}

/** `v` inside [low, high]; NaN reads as `low`. */
float clampTo(float v, float low, float high) { return !(v >= low) ? low : (v > high ? high : v); }

/** Fills `out` with value(x) for the chunk's frames, clamped; one evaluation for a constant. */
void evaluate(MultisliderValue &value, float low, float high, std::uint32_t offset, std::uint32_t length,
              std::uint32_t fullLength, float *out) {
    if (value.mode() == MultisliderValue::Constant) {
        std::fill(out, out + length, clampTo(value.valueAt(0), low, high));
        return;
    }
    const float n = float(fullLength);
    for (std::uint32_t i = 0; i < length; ++i)
        out[i] = clampTo(value.valueAt(float(offset + i) / n), low, high);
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

void PhaserFilter::prepareWithOptions(const FilterOptionsDictionary &options) {
    strength_ = parameter(options, "strength", 0.5f);
    feedback_ = parameter(options, "feedback", 0.5f);
    frequency_ = parameter(options, "frequency", 440.0f);
    for (auto &channel : currOut_)
        channel.fill(0);
    for (auto &channel : prevIn_)
        channel.fill(0);
    a_.assign(kChunkFrames, 0);
    fb_.assign(kChunkFrames, 0);
    mix_.assign(kChunkFrames, 0);
}

void PhaserFilter::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                              const FilterOptionsDictionary &, std::uint32_t offset,
                              std::uint32_t fullLength) {
    if (!data || length == 0) return;
    // The chunk's coefficients, in pieces of the prepared size (one piece for the driver's chunks).
    for (std::uint32_t start = 0; start < length; start += kChunkFrames) {
        const std::uint32_t n = std::min(kChunkFrames, length - start);
        evaluate(frequency_, 50.0f, 1500.0f, offset + start, n, fullLength, a_.data());
        for (std::uint32_t i = 0; i < n; ++i)
            a_[i] = allPassCoefficient(a_[i]);
        evaluate(feedback_, 0.0f, 1.0f, offset + start, n, fullLength, fb_.data());
        evaluate(strength_, 0.0f, 1.0f, offset + start, n, fullLength, mix_.data());

        if (channels == 2) {
            processStereo(data + std::size_t(start) * 2, n);
        } else {
            for (std::uint32_t c = 0; c < std::min(channels, 2u); ++c)
                processChannel(data + std::size_t(start) * channels + c, n, channels, c);
        }
    }
}

namespace {

/** One sample through the four stages of one channel; the stage memories are in `o` and `i`. */
inline float phaserStep(float v, float a, float fb, float m, float *o, float *i) {
    // out = a·(in + lastOut) − lastIn, written as a·in + (a·lastOut − lastIn): the bracket does
    // not wait for this sample, so each stage adds one multiply-add to the chain through the four.
    const float u = v + fb * o[3];
    const float n0 = a * u + (a * o[0] - i[0]);
    const float n1 = a * n0 + (a * o[1] - i[1]);
    const float n2 = a * n1 + (a * o[2] - i[2]);
    const float n3 = a * n2 + (a * o[3] - i[3]);
    i[0] = u, i[1] = n0, i[2] = n1, i[3] = n2;
    o[0] = n0, o[1] = n1, o[2] = n2, o[3] = n3;
    return m * n3 + v * (1 - m);
}

} // namespace

void PhaserFilter::processChannel(float *x, std::uint32_t n, std::uint32_t stride, std::uint32_t c) {
    float o[4], i[4];
    std::copy(currOut_[c].begin(), currOut_[c].end(), o);
    std::copy(prevIn_[c].begin(), prevIn_[c].end(), i);
    for (std::uint32_t k = 0; k < n; ++k) {
        float &s = x[std::size_t(k) * stride];
        s = phaserStep(s, a_[k], fb_[k], mix_[k], o, i);
    }
    std::copy(o, o + 4, currOut_[c].begin());
    std::copy(i, i + 4, prevIn_[c].begin());
}

void PhaserFilter::processStereo(float *x, std::uint32_t n) {
    // Both channels in one pass: each sample's four stages form one long chain of dependent
    // steps, and two independent chains side by side keep the processor busy.
    float oL[4], iL[4], oR[4], iR[4];
    std::copy(currOut_[0].begin(), currOut_[0].end(), oL);
    std::copy(prevIn_[0].begin(), prevIn_[0].end(), iL);
    std::copy(currOut_[1].begin(), currOut_[1].end(), oR);
    std::copy(prevIn_[1].begin(), prevIn_[1].end(), iR);
    for (std::uint32_t k = 0; k < n; ++k) {
        const float a = a_[k], fb = fb_[k], m = mix_[k];
        x[2 * std::size_t(k)] = phaserStep(x[2 * std::size_t(k)], a, fb, m, oL, iL);
        x[2 * std::size_t(k) + 1] = phaserStep(x[2 * std::size_t(k) + 1], a, fb, m, oR, iR);
    }
    std::copy(oL, oL + 4, currOut_[0].begin());
    std::copy(iL, iL + 4, prevIn_[0].begin());
    std::copy(oR, oR + 4, currOut_[1].begin());
    std::copy(iR, iR + 4, prevIn_[1].begin());
}

// Chorus ----------------------------------------------------------------------------------------

std::string ChorusFilter::localizedName() const { return fnd::L("Chorus"); }
std::string ChorusFilter::localizedSection() const { return fnd::L("Special FX"); }
std::string ChorusFilter::localizedDescription() const { return fnd::L("Chorus effect"); }
std::optional<std::string> ChorusFilter::localizedFullDescription() const {
    return fnd::L(
        "Repeats the sound multiple times with slight adjustments to timing/pitch to give the effect of "
        "multiple singers or instruments.");
}

void ChorusFilter::prepareWithOptions(const FilterOptionsDictionary &options) {
    depth_ = parameter(options, "delay", 0.5f);
    frequency_ = parameter(options, "frequency", 1.0f);
    // The screen offers 2 to 10 voices; a single voice (no extra one) passes the input through.
    choristers_ =
        std::int32_t(std::clamp<std::int64_t>(FilterOptionInteger(options, "choristers", 2), 1, 10)) - 1;
    choristerTracking_.assign(std::size_t(choristers_), 0.0f);
    before_.assign(std::size_t(kPad) * 2, 0.0f);
    window_.assign((std::size_t(kChunkFrames) + 2 * kPad) * 2, 0.0f);
    sums_.assign(std::size_t(kChunkFrames) * 2, 0.0f);
    depths_.assign(kChunkFrames, 0.0f);
    rates_.assign(kChunkFrames, 0.0f);
    phases_.assign(std::size_t(kChunkFrames) * 9, 0.0f);
}

void ChorusFilter::cleanupWithOptions(const FilterOptionsDictionary &) {
    choristerTracking_ = {};
    before_ = {};
    window_ = {};
    sums_ = {};
    depths_ = {};
    rates_ = {};
    phases_ = {};
}

void ChorusFilter::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                              const FilterOptionsDictionary &, std::uint32_t offset,
                              std::uint32_t fullLength) {
    if (!data || length == 0 || channels == 0 || window_.empty()) return;
    for (std::uint32_t start = 0; start < length; start += kChunkFrames)
        filterPiece(data + std::size_t(start) * channels, std::min(kChunkFrames, length - start), channels,
                    offset + start, fullLength);
}

namespace {

/** Adds one voice, reading frame + swing[i] for each frame i of a piece, to `sums`. The whole
    frame and the fraction are split on the swing alone, in integers and exact float steps, so
    the read stays exact however long the selection. */
template <std::uint32_t C>
void addVoice(const float *window, std::int64_t windowStart, const float *swing, std::uint32_t offset,
              std::uint32_t length, std::uint32_t fullLength, float *sums) {
    // A voice reads frames f and f + 1; one that reaches the last frame or before the first gives 0.
    const std::int64_t lastStart = std::int64_t(fullLength) - 2;
    for (std::uint32_t i = 0; i < length; ++i) {
        const float whole = std::floor(swing[i]);
        const float frac = swing[i] - whole;
        const std::int64_t f = std::int64_t(offset) + i + std::int64_t(whole);
        if (f < 0 || f > lastStart) continue;
        const float *p = window + std::size_t(f - windowStart) * C;
        for (std::uint32_t c = 0; c < C; ++c)
            sums[std::size_t(i) * C + c] += (1 - frac) * p[c] + frac * p[C + c];
    }
}

} // namespace

void ChorusFilter::filterPiece(float *data, std::uint32_t length, std::uint32_t channels,
                               std::uint32_t offset, std::uint32_t fullLength) {
    const std::uint32_t used = std::min(channels, 2u);
    // The window holds the unprocessed input from kPad frames before the piece to kPad frames
    // after it: the frames before are kept from the previous piece, those after are still
    // untouched in the buffer.
    const std::uint32_t after =
        std::min<std::uint32_t>(kPad, fullLength - std::min(fullLength, offset + length));
    float *w = window_.data();
    std::copy(before_.begin(), before_.begin() + std::size_t(kPad) * used, w);
    for (std::uint32_t i = 0; i < length + after; ++i)
        for (std::uint32_t c = 0; c < used; ++c)
            w[(std::size_t(kPad) + i) * used + c] = data[std::size_t(i) * channels + c];
    const std::int64_t windowStart = std::int64_t(offset) - kPad;

    const std::uint32_t voices = std::uint32_t(choristers_);
    const float scale = 1.0f / float(voices + 1);
    evaluate(depth_, 0.0f, 1.0f, offset, length, fullLength, depths_.data());
    evaluate(frequency_, 0.001f, 5.0f, offset, length, fullLength, rates_.data());
    float *sums = sums_.data();
    std::fill(sums, sums + std::size_t(length) * used, 0.0f);

    // Voice by voice over the piece: the phases in order (each frame's phase is the one before
    // its step), their sines in one pass the compiler can vectorise, then the reads.
    // The phases of all voices frame by frame (each frame's phase is the one before its step):
    // the voices' chains are independent, so the processor overlaps them.
    float steps[9], phase[9];
    for (std::uint32_t k = 0; k < voices; ++k) {
        steps[k] = (float(k) / float(voices) + 0.5f) * kTwoPi / 44100.0f;
        phase[k] = choristerTracking_[k];
    }
    float *phases = phases_.data();
    for (std::uint32_t i = 0; i < length; ++i) {
        const float rate = rates_[i];
        for (std::uint32_t k = 0; k < voices; ++k) {
            phases[std::size_t(k) * kChunkFrames + i] = phase[k];
            // A step is at most 5 Hz's worth, so one subtraction brings the phase back.
            const float next = phase[k] + rate * steps[k];
            phase[k] = next > kTwoPi ? next - kTwoPi : next;
        }
    }
    for (std::uint32_t k = 0; k < voices; ++k) {
        choristerTracking_[k] = phase[k];
        float *__restrict swing = phases + std::size_t(k) * kChunkFrames;
        const float *__restrict depths = depths_.data();
        for (std::uint32_t i = 0; i < length; ++i)
            swing[i] = ChorusSine(swing[i]) * depths[i] * kMaxSwing;
        if (used == 2)
            addVoice<2>(w, windowStart, swing, offset, length, fullLength, sums);
        else
            addVoice<1>(w, windowStart, swing, offset, length, fullLength, sums);
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        float *out = data + std::size_t(i) * channels;
        const float *dry = w + (std::size_t(kPad) + i) * used;
        for (std::uint32_t c = 0; c < used; ++c)
            out[c] = (dry[c] + sums[std::size_t(i) * used + c]) * scale;
    }
    // The last kPad unprocessed frames before the next piece.
    std::copy(w + std::size_t(length) * used, w + (std::size_t(length) + kPad) * used, before_.begin());
}

VELMORA_REGISTER_FILTER(PhaserFilter)
VELMORA_REGISTER_FILTER(ChorusFilter)

void VelmoraLinkFilterFamily_phaser() {
    VELMORA_LINK_FILTER(PhaserFilter);
    VELMORA_LINK_FILTER(ChorusFilter);
}

#include "effects/filters/phaser/PhaserChorus.h"

#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
    // Constant corner and feedback give one set of step coefficients for the whole run.
    const bool steady =
        frequency_.mode() == MultisliderValue::Constant && feedback_.mode() == MultisliderValue::Constant;
    // The chunk's coefficients, in pieces of the prepared size (one piece for the driver's chunks).
    for (std::uint32_t start = 0; start < length; start += kChunkFrames) {
        const std::uint32_t n = std::min(kChunkFrames, length - start);
        evaluate(frequency_, 50.0f, 1500.0f, offset + start, n, fullLength, a_.data());
        if (steady) {
            a_[0] = allPassCoefficient(a_[0]);
        } else {
            for (std::uint32_t i = 0; i < n; ++i)
                a_[i] = allPassCoefficient(a_[i]);
        }
        evaluate(feedback_, 0.0f, 1.0f, offset + start, n, fullLength, fb_.data());
        evaluate(strength_, 0.0f, 1.0f, offset + start, n, fullLength, mix_.data());

        float *x = data + std::size_t(start) * channels;
        if (channels == 2) {
            steady ? processStereo<true>(x, n) : processStereo<false>(x, n);
        } else {
            for (std::uint32_t c = 0; c < std::min(channels, 2u); ++c)
                steady ? processChannel<true>(x + c, n, channels, c)
                       : processChannel<false>(x + c, n, channels, c);
        }
    }
}

namespace {

using Lanes = float __attribute__((vector_size(16)));

/** One frame of a channel's four stages as a linear map. Stage k gives
    out = a·(in + lastOut) − lastIn, and its input is the new output of stage k − 1, so the four
    new outputs follow from the new sample v, the four last outputs o0…o3 and stage 0's last input
    alone; a stage's last input is the previous stage's last output. Worked out:
        n0 = a·u + a·o0 − i0
        n1 = a²·u + (a² − 1)·o0 + a·o1 − a·i0
        n2 = a³·u + a(a² − 1)·o0 + (a² − 1)·o1 + a·o2 − a²·i0
        n3 = a⁴·u + a²(a² − 1)·o0 + a(a² − 1)·o1 + (a² − 1)·o2 + a·o3 − a³·i0
    with u = v + fb·o3. All four come out of one multiply and a tree of adds, where the chain of
    stages waits for four dependent steps per sample. */
struct PhaserStep {
    Lanes v, o0, o1, o2, o3, i0; // the columns: each lane is one stage's coefficient
    float fb;

    PhaserStep(float a, float feedback) : fb(feedback) {
        const float a2 = a * a, a3 = a2 * a, a4 = a3 * a, q = a2 - 1;
        v = Lanes{a, a2, a3, a4};
        o0 = Lanes{a, q, a * q, a2 * q};
        o1 = Lanes{0, a, q, a * q};
        o2 = Lanes{0, 0, a, q};
        o3 = v * feedback + Lanes{0, 0, 0, a};
        i0 = Lanes{-1, -a, -a2, -a3};
    }
};

/** A channel's memories: the four stages' last outputs and stage 0's last input. */
struct PhaserState {
    Lanes out;
    float in;
};

inline float phaserStep(const PhaserStep &k, PhaserState &s, float v, float m) {
    const Lanes o = s.out;
    s.out = (k.v * v + k.i0 * s.in) + ((k.o3 * o[3] + k.o0 * o[0]) + (k.o1 * o[1] + k.o2 * o[2]));
    s.in = v + k.fb * o[3];
    return m * s.out[3] + v * (1 - m);
}

PhaserState loadState(const std::array<float, 4> &out, const std::array<float, 4> &in) {
    return {Lanes{out[0], out[1], out[2], out[3]}, in[0]};
}

void storeState(const PhaserState &s, std::array<float, 4> &out, std::array<float, 4> &in) {
    out = {s.out[0], s.out[1], s.out[2], s.out[3]};
    in = {s.in, s.out[0], s.out[1], s.out[2]};
}

} // namespace

template <bool Steady>
void PhaserFilter::processChannel(float *x, std::uint32_t n, std::uint32_t stride, std::uint32_t c) {
    PhaserState s = loadState(currOut_[c], prevIn_[c]);
    const PhaserStep steady(a_[0], fb_[0]);
    for (std::uint32_t k = 0; k < n; ++k) {
        float &sample = x[std::size_t(k) * stride];
        sample = phaserStep(Steady ? steady : PhaserStep(a_[k], fb_[k]), s, sample, mix_[k]);
    }
    storeState(s, currOut_[c], prevIn_[c]);
}

template <bool Steady> void PhaserFilter::processStereo(float *x, std::uint32_t n) {
    // Both channels in one pass: two independent chains side by side keep the processor busy.
    PhaserState l = loadState(currOut_[0], prevIn_[0]), r = loadState(currOut_[1], prevIn_[1]);
    const PhaserStep steady(a_[0], fb_[0]);
    for (std::uint32_t k = 0; k < n; ++k) {
        const PhaserStep step = Steady ? steady : PhaserStep(a_[k], fb_[k]);
        const float m = mix_[k];
        x[2 * std::size_t(k)] = phaserStep(step, l, x[2 * std::size_t(k)], m);
        x[2 * std::size_t(k) + 1] = phaserStep(step, r, x[2 * std::size_t(k) + 1], m);
    }
    storeState(l, currOut_[0], prevIn_[0]);
    storeState(r, currOut_[1], prevIn_[1]);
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
    // Rounded up to whole groups of four frames, read four at a time.
    depths_.assign(kChunkFrames + 4, 0.0f);
    rates_.assign(kChunkFrames + 4, 0.0f);
    blockFractions_.assign(std::size_t(kBlock) * 9, 0.0f);
    blockWhole_.assign(std::size_t(kBlock) * 9, 0);
}

void ChorusFilter::cleanupWithOptions(const FilterOptionsDictionary &) {
    choristerTracking_ = {};
    before_ = {};
    window_ = {};
    depths_ = {};
    rates_ = {};
    blockFractions_ = {};
    blockWhole_ = {};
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

/** The phases of V voices over `length` frames, each frame's phase the one before its step,
    voice after voice in `phases` (kBlock floats per voice). The phases stay in registers,
    so each voice's chain is one add and a wrap per frame, the voices' chains side by side. */
template <std::uint32_t V>
void chorusPhases(float *phase, const float *steps, const float *rates, std::uint32_t length, float *phases) {
    float p[V], s[V];
    for (std::uint32_t k = 0; k < V; ++k)
        p[k] = phase[k], s[k] = steps[k];
    for (std::uint32_t i = 0; i < length; ++i) {
        const float rate = rates[i];
        for (std::uint32_t k = 0; k < V; ++k) {
            phases[std::size_t(k) * ChorusFilter::kBlock + i] = p[k];
            // A step is at most 5 Hz's worth, so one subtraction brings the phase back.
            const float next = p[k] + rate * s[k];
            p[k] = next > kTwoPi ? next - kTwoPi : next;
        }
    }
    for (std::uint32_t k = 0; k < V; ++k)
        phase[k] = p[k];
}

using PhasesFunction = void (*)(float *, const float *, const float *, std::uint32_t, float *);
constexpr PhasesFunction kChorusPhases[] = {chorusPhases<1>, chorusPhases<2>, chorusPhases<3>,
                                            chorusPhases<4>, chorusPhases<5>, chorusPhases<6>,
                                            chorusPhases<7>, chorusPhases<8>, chorusPhases<9>};

/** Turns a voice's phases into its read offsets from the current frame, four frames at a time:
    the swing sin(phase)·depth·1,800 split into floor(swing) and the fraction. The split is on
    the swing alone, in integers and exact float steps, so the read stays exact however long the
    selection. */
void chorusSwings(float *phaseToFraction, const float *depths, std::uint32_t length, std::int32_t *whole) {
    const ChorusLanes one = ChorusLanes{} + 1.0f;
    for (std::uint32_t i = 0; i < length; i += 4) {
        ChorusLanes phase, depth;
        std::memcpy(&phase, phaseToFraction + i, sizeof phase);
        std::memcpy(&depth, depths + i, sizeof depth);
        const ChorusLanes t = ChorusSine(phase) * depth * ChorusFilter::kMaxSwing;
        // Truncated, then one less where truncation went up (a negative swing).
        ChorusMask w = __builtin_convertvector(t, ChorusMask);
        ChorusLanes floor = __builtin_convertvector(w, ChorusLanes);
        const ChorusMask above = floor > t;
        w += above;
        floor -= std::bit_cast<ChorusLanes>(std::bit_cast<ChorusMask>(one) & above);
        const ChorusLanes frac = t - floor;
        std::memcpy(whole + i, &w, sizeof w);
        std::memcpy(phaseToFraction + i, &frac, sizeof frac);
    }
}

/** Sums the voices' reads of frame `at` + whole[k] (interpolated by frac[k]) for each of
    `length` frames and writes the mean with the dry frame. `Edges`: some reads may fall before
    the first frame or on or after the last, and give 0. */
template <std::uint32_t C, bool Edges>
void chorusMix(const float *window, std::uint32_t windowFrame, std::int64_t at, std::int64_t lastStart,
               const std::int32_t *whole, const float *frac, std::uint32_t voices, std::uint32_t length,
               float scale, float *out, std::uint32_t channels) {
    constexpr std::size_t kB = ChorusFilter::kBlock;
    for (std::uint32_t i = 0; i < length; ++i, out += channels) {
        const float *here = window + std::size_t(windowFrame + i) * C;
        if constexpr (C == 2) {
            ChorusLanes sum{};
            for (std::uint32_t k = 0; k < voices; ++k) {
                const std::int32_t w = whole[k * kB + i];
                if (Edges && (at + i + w < 0 || at + i + w > lastStart)) continue;
                ChorusLanes pair; // frames f and f + 1, both channels
                std::memcpy(&pair, here + std::ptrdiff_t(w) * 2, sizeof pair);
                const float f = frac[k * kB + i];
                const ChorusLanes near = pair * (1 - f), far = pair * f;
                sum += near + __builtin_shufflevector(far, far, 2, 3, 2, 3);
            }
            out[0] = (here[0] + sum[0]) * scale;
            out[1] = (here[1] + sum[1]) * scale;
        } else {
            float sum = 0;
            for (std::uint32_t k = 0; k < voices; ++k) {
                const std::int32_t w = whole[k * kB + i];
                if (Edges && (at + i + w < 0 || at + i + w > lastStart)) continue;
                const float f = frac[k * kB + i];
                sum += (1 - f) * here[w] + f * here[w + 1];
            }
            out[0] = (here[0] + sum) * scale;
        }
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
    if (used == channels) {
        std::copy(data, data + std::size_t(length + after) * used, w + std::size_t(kPad) * used);
    } else {
        for (std::uint32_t i = 0; i < length + after; ++i)
            for (std::uint32_t c = 0; c < used; ++c)
                w[(std::size_t(kPad) + i) * used + c] = data[std::size_t(i) * channels + c];
    }

    const std::uint32_t voices = std::uint32_t(choristers_);
    const float scale = 1.0f / float(voices + 1);
    evaluate(depth_, 0.0f, 1.0f, offset, length, fullLength, depths_.data());
    evaluate(frequency_, 0.001f, 5.0f, offset, length, fullLength, rates_.data());
    float steps[9];
    for (std::uint32_t k = 0; k < voices; ++k)
        steps[k] = (float(k) / float(voices) + 0.5f) * kTwoPi / 44100.0f;
    // A voice reads frames f and f + 1; one that reaches the last frame or before the first gives 0.
    const std::int64_t lastStart = std::int64_t(fullLength) - 2;
    const std::uint32_t reach = std::uint32_t(kMaxSwing) + 1;

    // Block by block, so a block's phases, read offsets and fractions stay in the cache.
    for (std::uint32_t b = 0; b < length; b += kBlock) {
        const std::uint32_t n = std::min(kBlock, length - b);
        const std::int64_t at = std::int64_t(offset) + b;
        float *out = data + std::size_t(b) * channels;
        if (voices > 0) {
            kChorusPhases[voices - 1](choristerTracking_.data(), steps, rates_.data() + b, n,
                                      blockFractions_.data());
            for (std::uint32_t k = 0; k < voices; ++k)
                chorusSwings(blockFractions_.data() + std::size_t(k) * kBlock, depths_.data() + b, n,
                             blockWhole_.data() + std::size_t(k) * kBlock);
        }
        const bool edges = at < reach || at + n + reach > lastStart;
        const std::uint32_t from = kPad + b;
        const auto *whole = blockWhole_.data();
        const float *frac = blockFractions_.data();
        if (used == 2) {
            (edges ? chorusMix<2, true> : chorusMix<2, false>)(w, from, at, lastStart, whole, frac, voices, n,
                                                               scale, out, channels);
        } else {
            (edges ? chorusMix<1, true> : chorusMix<1, false>)(w, from, at, lastStart, whole, frac, voices, n,
                                                               scale, out, channels);
        }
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

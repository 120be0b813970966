/*
 * Changes levels of interleaved audio in place, each filter with its own measure of loudness.
 * prepareWithOptions turns the options into members and filterData works from those members alone,
 * so the preparation has to run first. The gate judges single samples and keeps its state in
 * members, so a selection may arrive in chunks. The compressor judges a running RMS read ahead of
 * the output and the limiter whole half-waves, so both take the selection in one call. The
 * limiter's core is static and keeps no state, and the level smoother calls it too.
 */
#include "effects/filters/dynamics/DynamicsFilters.h"

#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kRate = 44100.0f;

/** Seconds to whole frames: truncated, never negative. */
std::uint32_t framesIn(float seconds) {
    const float f = seconds * kRate;
    // Converting a negative or NaN float to unsigned is undefined, and this test turns both into
    // 0. As an example, 0.05 s gives 2205 frames.
    return f > 0 ? std::uint32_t(f) : 0;
}

} // namespace

// Noise gate ------------------------------------------------------------------------------------

std::string NoiseGateFilter::localizedName() const { return fnd::L("Noise Gate"); }
std::string NoiseGateFilter::localizedSection() const { return fnd::L("Noise Control"); }
std::string NoiseGateFilter::localizedDescription() const { return fnd::L("Cut out sound below a threshold"); }
std::optional<std::string> NoiseGateFilter::localizedFullDescription() const {
    return fnd::L("A noise gate can sometimes make a vocal recording sound more professional by reducing background "
                  "noise. It finds very quiet sections of sound and completely silences them.");
}

void NoiseGateFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    cutoff = FilterOptionClamped(options, "cutoff", 0, 0, 1);
    strength = FilterOptionClamped(options, "strength", 0, 0, 1);
    harshness = FilterOptionClamped(options, "harshness", 0, 0, 1);
    // The glide in filterData moves by harshness * 0.01 per sample, so a harshness of 0 would
    // freeze trackedLevel for good.
    if (harshness == 0) harshness = kLeastHarshness;
    highThreshold = lowThreshold = cutoff;
    // The gain of a closed gate: strength 1 mutes completely, strength 0.25 leaves 0.75.
    gatedLevel = 1 - strength;
    softness = 1 - harshness;
    // Harsher settings hold for less time: harshness 0.5 gives 11025 samples, and 1 gives 0, so
    // the first sample below the threshold shuts the gate.
    gateCountFrom_ = std::uint32_t((1 - harshness) * kHoldSamples);
    gateCount = 1;
    open = false;
    trackedLevel = 1;
}

void NoiseGateFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                                 const FilterOptionsDictionary&, std::uint32_t offset, std::uint32_t) {
    if (!data) return;
    const std::size_t samples = std::size_t(length) * channels;
    if (offset == 0) {
        // The gate starts open when sound comes within the first hold (of this first chunk).
        const std::size_t ahead = std::size_t(std::min(gateCountFrom_, length)) * channels;
        open = std::any_of(data, data + ahead, [this](float x) { return x > lowThreshold; });
        // Starting the level at its target spares the head of the selection a glide. Later chunks
        // skip this and go on from the level the previous one reached.
        trackedLevel = open ? 1.0f : gatedLevel;
    }
    const float a = harshness * 0.01f;
    for (std::size_t i = 0; i < samples; ++i) {
        const float x = data[i];
        if (open) {
            // The signed sample is compared, not its magnitude, so the negative half of a wave
            // runs the hold down just as quiet does, until a sample at or above the threshold
            // refills it.
            if (x < lowThreshold) {
                if (--gateCount == 0) open = false;
            } else {
                // With a hold of 11025, the extra 1 lets that many low samples pass and shuts the
                // gate on the next. It also keeps the count above 0 while the gate is open, as
                // decrementing an unsigned 0 would wrap.
                gateCount = gateCountFrom_ + 1;
            }
        } else if (x > highThreshold) {
            open = true;
            gateCount = gateCountFrom_ + 1;
        }
        const float target = open ? 1.0f : gatedLevel;
        // One-pole smoothing, so that opening and closing do not click. At harshness 1 and
        // strength 1 a closing gate goes 1, 0.99, 0.9801 and so on.
        trackedLevel = target * a + trackedLevel * (1 - a);
        data[i] = x * trackedLevel;
    }
}

// Compressor ------------------------------------------------------------------------------------

std::string AmplitudeCompressionFilter::localizedName() const { return fnd::L("Gain Compressor"); }
std::string AmplitudeCompressionFilter::localizedSection() const { return fnd::L("Amplitude"); }
std::string AmplitudeCompressionFilter::localizedDescription() const {
    return fnd::L("Adjust the difference between loud and soft sounds");
}
std::optional<std::string> AmplitudeCompressionFilter::localizedFullDescription() const {
    return fnd::L("It can sometimes be annoying to have audio with very loud and very quiet sections, because if you "
                  "turn the volume up for the quiet bits, the rest is too loud, and if you turn it down, you can't "
                  "make out the quiet bits. This will attempt to turn up the quiet bits and turn down the loud bits "
                  "without affecting each other.");
}

void AmplitudeCompressionFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    const float t = FilterOptionClamped(options, "threshold", 0, 0, 1);
    // Squaring gives the low end of the control finer steps: a setting of 0.5 becomes an RMS
    // threshold of 0.25.
    threshold = t * t;
    upCompress = FilterOptionBool(options, "upCompress");
    gainRatio = FilterOptionClamped(options, "gainRatio", 0, 0, 1);
    // Upward mode needs a boost of 1 to 2 for the quiet parts; otherwise the ratio stays within 0
    // to 1 and turns the loud parts down.
    if (upCompress) gainRatio += 1;
    // A response time of 0 would make the ramp 0 / 0.
    gainResponseTime = FilterOptionClamped(options, "responseTime", 0, 0.001f, 0.5f);
    // Half the response time, so that a ramp is about half done when the frame that caused it is
    // played.
    lookahead = gainResponseTime * 0.5f;
    rmsBufferTime = FilterOptionClamped(options, "rmsBufferTime", 0, 0, 0.5f);
}

void AmplitudeCompressionFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                                            const FilterOptionsDictionary&, std::uint32_t, std::uint32_t) {
    const float loudGain = upCompress ? 1.0f : gainRatio;
    const float quietGain = upCompress ? gainRatio : 1.0f;
    fnd::Log("upcompress? %d  oT: %f  cT: %f", int(upCompress), double(loudGain), double(quietGain));
    if (!data || length == 0 || channels == 0) return;

    // The squares of the last W samples (all channels together). The sum is kept in double, so
    // that the running differences do not drift over a long selection.
    const std::uint32_t w = std::max<std::uint32_t>(1, framesIn(rmsBufferTime));
    std::vector<float> ring(w, 0.0f);
    std::size_t ringAt = 0;
    double sum = 0;
    auto enter = [&](float x) {
        const float sq = x * x;
        sum += double(sq) - double(ring[ringAt]);
        ring[ringAt] = sq;
        if (++ringAt == w) ringAt = 0;
    };
    // Rounding can leave the sum slightly below 0, whose root would be NaN, hence the max.
    // Dividing by the full w makes the level read low until the ring has filled once.
    auto isLoud = [&] { return float(std::sqrt(std::max(sum, 0.0) / w)) > threshold; };

    // Fills the window before any output. A response time of 0.1 s reads 2205 frames ahead,
    // against a ramp of 4410 frames.
    std::uint32_t ahead = std::min(length, framesIn(lookahead));
    for (std::size_t i = 0; i < std::size_t(ahead) * channels; ++i) enter(data[i]);

    bool loud = isLoud();
    float g = loud ? loudGain : quietGain;
    float target = g;
    float step = 0;
    const float rampFrames = gainResponseTime * kRate;
    for (std::uint32_t f = 0; f < length; ++f) {
        // One more frame enters per output frame, and it is read before the multiplication below
        // can reach it, so the RMS is that of the unscaled sound. Once the end is reached the
        // window stands still and the last decision holds.
        if (ahead < length) {
            for (std::uint32_t c = 0; c < channels; ++c) enter(data[std::size_t(ahead) * channels + c]);
            ++ahead;
        }
        const bool nowLoud = isLoud();
        if (nowLoud != loud) {
            target = nowLoud ? loudGain : quietGain;
            loud = nowLoud;
            // The ramp starts from the present gain, even in the middle of another ramp, so the
            // gain never jumps. Going from 1 to 0.5 over 4410 frames takes steps of about
            // -0.000113.
            step = (target - g) / rampFrames;
        }
        float* frame = data + std::size_t(f) * channels;
        for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= g;
        const float next = g + step;
        // The ramp length need not be a whole number of frames, so the gain is set to the target
        // once a step would reach or pass it.
        if (step == 0 || (step > 0 ? next >= target : next <= target)) {
            g = target;
            step = 0;
        } else {
            g = next;
        }
    }
}

// Peak limiter ----------------------------------------------------------------------------------

std::string PeakLimiterFilter::localizedName() const { return fnd::L("Peak Limiter"); }
std::string PeakLimiterFilter::localizedSection() const { return fnd::L("Amplitude"); }
std::string PeakLimiterFilter::localizedDescription() const {
    return fnd::L("Prevent a sound from clipping by limiting peaks");
}
std::optional<std::string> PeakLimiterFilter::localizedFullDescription() const {
    return fnd::L("If a sound gets too loud, it can distort unpleasantly due to the sound's peaks getting clipped "
                  "off. This will prevent clipping from occurring by applying a very narrow volume change around "
                  "patches that clip.");
}

void PeakLimiterFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    cutoffLevel = FilterOptionClamped(options, "cutoffLevel", 0, 0, 1);
}

void PeakLimiterFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                                   const FilterOptionsDictionary&, std::uint32_t, std::uint32_t) {
    limit(data, length, channels, cutoffLevel);
}

void PeakLimiterFilter::limit(float* data, std::uint32_t length, std::uint32_t channels, float peak) {
    if (!data || length == 0 || channels == 0) return;
    const std::size_t stride = channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
        float* s = data + c;
        auto scaleRun = [&](std::size_t from, std::size_t to, float m) {
            // A silent run has m = 0 and returns here even when peak is 0, so the division below
            // never sees a zero.
            if (!(m > peak)) return;
            // With peak 0.5, a run of 0.4, 1.0, 0.6 becomes 0.2, 0.5, 0.3. Scaling the run as a
            // whole keeps its shape and puts the gain change at the sign change, where the signal
            // is near zero.
            const float k = peak / m;
            for (std::size_t i = from; i < to; ++i) s[i * stride] *= k;
        };
        std::size_t runStart = 0;
        // Seeded from the first sample, so that the loop does not begin by closing an empty run.
        bool positive = s[0] > 0;
        float m = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const float x = s[i * stride];
            const bool p = x > 0;
            if (p != positive) {
                // Sample i already belongs to the next run, so the range ends before it.
                scaleRun(runStart, i, m);
                runStart = i;
                positive = p;
                m = 0;
            }
            m = std::max(m, std::fabs(x));
        }
        // No sign change follows the last run, so it has to be closed here.
        scaleRun(runStart, length, m);
    }
}

VELMORA_REGISTER_FILTER(NoiseGateFilter)
VELMORA_REGISTER_FILTER(AmplitudeCompressionFilter)
VELMORA_REGISTER_FILTER(PeakLimiterFilter)

void VelmoraLinkFilterFamily_dynamics() {
    VELMORA_LINK_FILTER(NoiseGateFilter);
    VELMORA_LINK_FILTER(AmplitudeCompressionFilter);
    VELMORA_LINK_FILTER(PeakLimiterFilter);
    // This filter and the next are registered in LevelFilters.cpp; the list covers both files of
    // the family.
    VELMORA_LINK_FILTER(LevelSmoothingFilter);
    VELMORA_LINK_FILTER(DuckingFilter);
}

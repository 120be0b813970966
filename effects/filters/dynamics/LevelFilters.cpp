/*
 * Evens out speech levels and ducks a selection, in place on interleaved samples. The smoother
 * brings the whole selection to a known peak, then makes one pass that finds runs above a cutoff,
 * measures each with GatedRMS and scales it to a common level, with a fade at either side and
 * silence in the longer pauses before runs. A final limiter pass catches what the gains pushed too
 * high, so the order of these stages matters. Ducking keeps no state between calls: its gain
 * follows from a frame's position in the full selection.
 */
#include "effects/filters/dynamics/LevelFilters.h"

#include "effects/filters/dynamics/DynamicsFilters.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/dsp/vDSP.h"
#include "platform/foundation/Localization.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kRate = 44100.0f;

/** An index made even, so that a stereo frame is never split. */
constexpr std::size_t even(std::size_t i) { return i & ~std::size_t(1); }

std::uint32_t framesIn(float seconds) {
    const float f = seconds * kRate;
    return f > 0 ? std::uint32_t(f) : 0;
}

double sumOfSquares(const float* data, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(data[i]) * double(data[i]);
    return sum;
}

} // namespace

// Measures the RMS of the loud regions only. A region opens above the threshold and closes once
// more than the hold's worth of samples in a row lie below it; that quiet tail is left out, while
// shorter dips count. The squares of all regions are pooled, so longer regions weigh more. Returns
// 0 when nothing was measured.
float GatedRMS(const float* data, std::uint32_t frames, std::uint32_t channels, float threshold,
               std::uint32_t holdFrames) {
    if (!data || frames == 0 || channels == 0) return 0;
    const std::size_t samples = std::size_t(frames) * channels;
    const std::size_t hold = std::size_t(holdFrames) * channels;
    double sum = 0;
    std::size_t count = 0;
    bool inRegion = false;
    std::size_t regionStart = 0, quiet = 0, quietStart = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const float x = data[i];
        if (!inRegion) {
            if (x > threshold) {
                inRegion = true;
                regionStart = even(i);
                quiet = 0;
            }
        } else if (x < threshold) {
            if (quiet++ == 0) quietStart = even(i);
            // The region ends where the quiet began, not here. With a hold of 4 samples, the fifth
            // low one closes it and all five are left out, apart from the rounding to an even
            // index.
            if (quiet > hold) {
                sum += sumOfSquares(data, regionStart, quietStart);
                count += quietStart - regionStart;
                inRegion = false;
                quiet = 0;
            }
        } else {
            quiet = 0;
        }
    }
    // A region still open at the end counts in full, including a quiet stretch too short to close
    // it.
    if (inRegion) {
        sum += sumOfSquares(data, regionStart, samples);
        count += samples - regionStart;
    }
    return count ? float(std::sqrt(sum / double(count))) : 0.0f;
}

// Level smoother --------------------------------------------------------------------------------

std::string LevelSmoothingFilter::localizedName() const { return fnd::L("Vocal Levels Smoother"); }
std::string LevelSmoothingFilter::localizedSection() const { return fnd::L("Amplitude"); }
std::string LevelSmoothingFilter::localizedDescription() const {
    return fnd::L("Automatically level out speech volume");
}
std::optional<std::string> LevelSmoothingFilter::localizedFullDescription() const {
    return fnd::L("If you have a recording of someone speaking, with louder and quieter sections, this will try and "
                  "smooth it out. Similar to automatic gain control, but more sophisticated.");
}

void LevelSmoothingFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    cutoffLevel = FilterOptionClamped(options, "cutoffLevel", 0, 0, 1);
    harshness = FilterOptionClamped(options, "harshness", 0, 0, 1);
}

void LevelSmoothingFilter::normalise(float* data, std::uint32_t length, std::uint32_t channels, float level) {
    if (!data) return;
    const vDSP_Length n = vDSP_Length(length) * channels;
    float peak = 0;
    vDSP_maxmgv(data, 1, &peak, n);
    // Silence, or a peak that is not finite, would give a useless factor, so the data stays as it
    // is.
    if (!(peak > 0) || !std::isfinite(peak)) return;
    const float k = level / peak;
    vDSP_vsmul(data, 1, &k, data, 1, n);
}

void LevelSmoothingFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                                      const FilterOptionsDictionary&, std::uint32_t, std::uint32_t) {
    if (!data || length == 0 || channels == 0) return;
    // Bringing the peak to 1 first makes the cutoff relative to the loudest sample of the
    // selection rather than to its recorded level.
    normalise(data, length, channels, 1.0f);
    PeakLimiterFilter::limit(data, length, channels, kRunLevel);

    const std::size_t samples = std::size_t(length) * channels;
    const std::uint32_t hold = std::uint32_t((1 - harshness) * 22050.0f);
    // The hold serves three purposes: the quiet needed to end a run, the length of its fade-out
    // and the longest fade-in before a run. Harshness 0.5 gives 11025 frames, or 22050 samples in
    // stereo.
    const std::size_t H = std::size_t(hold) * channels;
    const float cutoff = cutoffLevel;

    bool inRun = false;
    std::size_t quietCount = 0, quietStart = 0, runStart = 0, done = 0;

    auto gainFor = [&](std::size_t to) {
        // Measures from the start of the lead, so this has to run before the lead and body are
        // scaled.
        const float level = GatedRMS(data + done, std::uint32_t((to - done) / channels), channels, cutoff,
                                     kGateHoldFrames);
        // A run that measures silent (its loud samples fell outside the measured frames) keeps
        // its level rather than becoming infinite.
        return level > 0 ? kRunLevel / (kRunLevelDivisor * level) : 1.0f;
    };
    auto scaleLeadAndBody = [&](float g, std::size_t bodyEnd) {
        const std::size_t leadFrames = std::max<std::size_t>(1, (runStart - done) / channels);
        // The lead rises linearly from 0: over 4 frames the factors are 0, 1/4, 2/4 and 3/4 of g,
        // and the body then takes g itself. The integer division gives all channels of a frame the
        // same factor.
        for (std::size_t k = done; k < runStart; ++k)
            data[k] *= g * (float((k - done) / channels) / float(leadFrames));
        for (std::size_t k = runStart; k < bodyEnd; ++k) data[k] *= g;
    };

    for (std::size_t i = 0; i < samples; ++i) {
        const float x = data[i];
        if (!inRun) {
            if (x > cutoff) {
                runStart = even(i);
                // The fade-in reaches back by the hold, or to the start of the selection if that
                // is nearer. After a short pause it can reach into the previous run's fade-out,
                // and those samples then take both ramps.
                const std::size_t lead = runStart > H ? runStart - H : 0;
                if (done < lead) std::fill(data + done, data + lead, 0.0f); // the pause
                done = lead;
                inRun = true;
            }
            continue;
        }
        // A single sample at or above the cutoff cancels the quiet stretch, so only an unbroken
        // one can end the run.
        if (x >= cutoff) {
            quietCount = 0;
            continue;
        }
        if (quietCount == 0) {
            quietStart = even(i);
            quietCount = 1;
            continue;
        }
        if (quietCount + 1 <= H) {
            ++quietCount;
            continue;
        }
        // A pause long enough: the run ends with a fade-out over its quiet tail.
        const float g = gainFor(quietStart);
        scaleLeadAndBody(g, quietStart);
        // Harshness 1 gives a hold of 0, which must not become the divisor.
        const float holdFrames = float(std::max<std::uint32_t>(1, hold));
        for (std::size_t k = quietStart; k < i; ++k)
            data[k] *= g * (1 - float((k - quietStart) / channels) / holdFrames);
        quietCount = 0;
        // The next lead or pause starts from here; what lies before has its gain.
        done = even(i);
        inRun = false;
    }
    if (inRun) {
        // A run still open at the end: without a quiet stretch in progress it reaches the end.
        const std::size_t end = quietCount > 0 ? quietStart : samples;
        scaleLeadAndBody(gainFor(end), end);
    }
    // The gains above follow RMS, so single peaks can exceed 1; this pulls just those half-waves
    // back.
    PeakLimiterFilter::limit(data, length, channels, 1.0f);
}

// Ducking ---------------------------------------------------------------------------------------

std::string DuckingFilter::localizedName() const { return fnd::L("Fade Down & Up (Ducking)"); }
std::string DuckingFilter::localizedSection() const { return fnd::L("Amplitude"); }
std::string DuckingFilter::localizedDescription() const { return fnd::L("Fade gain down and then back up again"); }
std::optional<std::string> DuckingFilter::localizedFullDescription() const {
    return fnd::L("Fade gain down, hold it steady, then bring it back up to full again. Typically used to quieten a "
                  "music track while someone is talking on another track.");
}

void DuckingFilter::prepareWithOptions(const FilterOptionsDictionary& options) {
    duckLevel = FilterOptionClamped(options, "duckLevel", 0, 0, 1);
    introTime = FilterOptionClamped(options, "introTime", 0, 0, kMaxDuration);
    outroTime = FilterOptionClamped(options, "outroTime", 0, 0, kMaxDuration);
}

void DuckingFilter::filterData(float* data, std::uint32_t length, std::uint32_t channels,
                               const FilterOptionsDictionary&, std::uint32_t offset, std::uint32_t fullLength) {
    if (!data || fullLength == 0) return;
    const std::uint32_t intro = framesIn(introTime);
    const std::uint32_t outroFrames = framesIn(outroTime);
    // An outro longer than the selection leaves everything after the intro ducked.
    const std::uint32_t outro =
        outroFrames > fullLength ? fullLength : std::max(intro, fullLength - outroFrames);
    const float fi = float(intro), fo = float(outro), tail = float(fullLength) - float(outro);
    for (std::uint32_t i = 0; i < length; ++i) {
        // The position in the whole selection, so the curve runs on unbroken from chunk to chunk.
        const std::uint32_t j = offset + i;
        float gain;
        // An intro of 0 never enters this branch, so fi is not used as a zero divisor. With
        // duckLevel 0.2, the gain halfway through the intro is 0.6.
        if (j < intro) {
            const float t = float(j) / fi;
            gain = duckLevel * t + (1 - t);
        } else if (j < outro) {
            gain = duckLevel;
        } else {
            // Reached only when outro lies before the end, so tail is positive here. h starts at 0
            // and stops one step short of 1 on the last frame.
            const float h = (float(j) - fo) / tail;
            gain = h + duckLevel * (1 - h);
        }
        float* frame = data + std::size_t(i) * channels;
        for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
    }
}

VELMORA_REGISTER_FILTER(LevelSmoothingFilter)
VELMORA_REGISTER_FILTER(DuckingFilter)

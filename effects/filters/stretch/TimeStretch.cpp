/*
 * Changes the length or pitch of a selection by writing a new wave and leaving the input alone.
 * Each filter checks for cancellation, flattens its input to at most two interleaved channels,
 * works out the output length, makes a wave of that size and fills it. Filling is done by plain
 * resampling, by a granular stretcher with two crossfading read heads, or by the external
 * high-quality engine; the pitch bend has its own resampling loop. A null result stands for
 * cancellation or failure, and progress reaches 1 only after success.
 */
#include "effects/filters/stretch/TimeStretch.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/framework/FilterRegistration.h"
#include "effects/framework/InterpolatedSampleAt.h"
#include "effects/framework/MultisliderValue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/stretch/TimeStretchEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The screens' ranges.
constexpr float kTimeLow = 0.5f, kTimeHigh = 1.5f;
// A pitch factor p turns into the length ratio 1 / p, so these limits keep that ratio between a
// third and about 3.33.
constexpr float kPitchLow = 0.3f, kPitchHigh = 3.0f;
// The lower limit above zero keeps 1 / factor finite, so a bent selection gets between a tenth and
// ten times its input length.
constexpr float kBendLow = 0.1f, kBendHigh = 10.0f;
// The high-quality engine serves factors within this range.
constexpr float kHighQualityLow = 0.5f, kHighQualityHigh = 2.0f;
// Frames between cancel polls and progress reports in the plain engines.
constexpr std::uint32_t kPollFrames = 1u << 16;

// The negated test sends NaN to low, where a plain v < low would let it through.
float clampTo(float v, float low, float high) { return !(v >= low) ? low : (v > high ? high : v); }

/** Progress scaled into [base, base + span], never 1 before the end, and the cancel poll. */
struct Meter {
    // May be null; then nothing is reported and cancelled() stays false.
    ProgressProtocol *target;
    float base, span;
    bool cancelled() const { return target && target->cancelled(); }
    void report(double fraction) const {
        // base and span let one of several passes fill its share of the bar: with both at 0.5, a
        // pass that is 0.4 done reports 0.7. The cap of 0.99 leaves the final 1 to the filters.
        if (target) target->setProgress(std::min(0.99f, base + span * float(std::clamp(fraction, 0.0, 1.0))));
    }
};

/** A whole flattened input: its wave and its samples. */
struct Flattened {
    // Held next to samples because that pointer was obtained from this wave; keep the struct for
    // as long as the samples are read.
    std::shared_ptr<OrvelWave3> wave;
    // Interleaved, frames times channels values, and null when an empty input was flattened.
    const float *samples = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
};

// Delivers the input as one readable run, taken directly from its wave where possible and from a
// flattened copy otherwise. An empty input counts as success with no frames; nullopt means failure
// and has been logged under the name in who.
std::optional<Flattened> flatten(const WaveSequenceAccess &sequence, const std::string &folder,
                                 const std::string &who) {
    Flattened f;
    f.channels = std::clamp(sequence.audioDescription()->mChannelsPerFrame, 1u, 2u);
    // A selection that is one stretch of one wave is read where it lies: flattening it would
    // only copy it.
    if (auto *s = dynamic_cast<const OrvelWaveSequence *>(&sequence);
        s && s->blocks().size() == 1 && s->extractType() == 0 && s->blocks()[0]->frameCount()) {
        const auto &block = s->blocks()[0];
        auto wave = block->waveOrNil();
        std::uint32_t count = block->frameCount();
        // The callers step through the samples by f.channels, so a wave with another channel count
        // cannot be read in place and goes through flattenInto.
        const float *samples = wave && wave->channels() == f.channels
                                   ? wave->retrieveWindowAt(block->startIndex(), &count)
                                   : nullptr;
        // count comes back as the number of frames the window really covers. A shorter window is
        // not used, and the code falls through to the copy.
        if (samples && count == block->frameCount()) {
            f.wave = std::move(wave);
            f.samples = samples;
            f.frames = count;
            return f;
        }
    }
    f.wave = sequence.flattenInto(folder, f.channels);
    if (!f.wave) {
        fnd::Log("%@: the input could not be flattened", who);
        return std::nullopt;
    }
    f.frames = f.wave->sampleCount();
    std::uint32_t mapped = f.frames;
    f.samples = f.frames ? f.wave->retrieveWindowAt(0, &mapped) : nullptr;
    if (f.frames && (!f.samples || mapped < f.frames)) {
        fnd::Log("%@: the flattened input %@ cannot be read", who, f.wave->fullPath());
        return std::nullopt;
    }
    return f;
}

/** A new wave of `frames` frames in the given format and its writable samples. */
std::shared_ptr<OrvelWave3> newWave(std::uint32_t frames, const StreamDescription *format,
                                    const std::string &hint, const std::string &folder, float **samples,
                                    const std::string &who) {
    auto wave = OrvelWave3::mutableWaveOfLength(frames, format, hint, folder);
    *samples = wave && frames ? wave->mutableData() : nullptr;
    // An empty wave has a null sample pointer and still counts as success; the fill loops then do
    // not run.
    if (!wave || (frames && !*samples)) {
        fnd::Log("%@: no output wave of %u frames could be made in %@", who, frames, folder);
        return nullptr;
    }
    return wave;
}

/** u·N truncated, when it fits a wave. */
std::optional<std::uint32_t> scaledLength(double u, std::uint32_t N) {
    // The check comes before the conversion because casting a NaN or out-of-range double to an
    // unsigned integer is undefined. A ratio of 1.5 on 1001 frames gives 1501.
    const double m = std::trunc(u * double(N));
    if (!std::isfinite(m) || m < 0 || m > double(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return std::uint32_t(m);
}

stretch::TimeStretchEngine highQualityEngine() {
    // Read on each call, so a changed setting takes effect with the next stretch.
    const auto setting = fnd::UserDefaults::standardUserDefaults().stringForKey("stretch.engine");
    return stretch::TimeStretchEngine(stretch::TimeStretchEngine::engineNamed(setting ? *setting : ""));
}

/** The granular stretcher's jump target for output frame j: j/u, moved back so that the head
    still has min(M − j, 2G) frames of input ahead of it, and never below 0. */
double jumpTarget(std::uint32_t j, float u, std::uint32_t N, std::uint32_t M, std::int64_t G) {
    // The 2G frames are a head's life between two jumps, G fading in and G fading out. With u = 2,
    // N = 10000, M = 20000, G = 8000 and j = 15999 the plain target is 7999.5, but 4001 frames
    // ahead would pass the end. The head goes to 10000 - 1 - 4001 = 5998 instead, and its
    // remaining 4000 reads end at 9997.
    double target = double(j) / double(u);
    const std::int64_t ahead = std::min<std::int64_t>(std::int64_t(M) - std::int64_t(j), 2 * G);
    if (target + double(ahead) >= double(N))
        target = double(std::max<std::int64_t>(0, std::int64_t(N) - 1 - ahead));
    return target;
}

} // namespace

// Tells whether the high-quality engine can serve these options. It needs the granular option to
// be on and the engine to be present, and it tests only the factors that are given. The time
// factor is tested after conversion: 1.5 becomes 2 and passes. A pitch factor of 0.4 is allowed on
// the screen but fails here, which leaves the work to the plain engines.
bool TimeStretchHighQualityAvailable(const FilterOptionsDictionary &options) {
    if (!FilterOptionBool(options, "grainStretch") || !stretch::TimeStretchEngine::isAvailable())
        return false;
    auto inRange = [](float v) { return v >= kHighQualityLow && v <= kHighQualityHigh; };
    if (!options["timeFactor"].isNull() &&
        !inRange(TimeStretchAppliedFactor(FilterOptionFloat(options, "timeFactor", 1.0f))))
        return false;
    if (!options["pitchFactor"].isNull() && !inRange(FilterOptionFloat(options, "pitchFactor", 1.0f)))
        return false;
    return true;
}

// A true result implies that grainStretch is on too. A request that cannot be met is not an error:
// the callers then use the plain engines.
bool TimeStretchWantsHighQuality(const FilterOptionsDictionary &options) {
    return FilterOptionBool(options, "highQuality") && TimeStretchHighQualityAvailable(options);
}

float TimeStretchAppliedFactor(float v) { return v <= 1 ? v : 1 + 2 * (v - 1); }

// Time stretch ----------------------------------------------------------------------------------

std::string TimeStretchFilter::localizedName() const { return fnd::L("Time Stretch"); }
std::string TimeStretchFilter::localizedSection() const { return fnd::L("Time & Space"); }
std::string TimeStretchFilter::localizedDescription() const {
    return fnd::L("Make the sound longer or shorter");
}
std::optional<std::string> TimeStretchFilter::localizedFullDescription() const {
    return fnd::L(
        "Normally, speeding up or slowing down a recording also raises or lowers the pitch. The time "
        "stretcher can do this, but it can also keep the pitch unchanged. Note that you may get strange "
        "effects if you stretch or shrink too far!");
}

// Translates the options into the ratio u of output to input length and the choice of engine. A
// given pitch factor takes over u from the time factor.
TimeStretchFilter::Plan TimeStretchFilter::planFor(const FilterOptionsDictionary &options) {
    Plan plan;
    plan.grain = FilterOptionBool(options, "grainStretch");
    plan.highQuality = TimeStretchWantsHighQuality(options);
    // An absent factor is the screen's 1.0: reading it as 0 would make the selection vanish.
    plan.T = TimeStretchAppliedFactor(FilterOptionClamped(options, "timeFactor", 1.0f, kTimeLow, kTimeHigh));
    plan.u = plan.T;
    if (!options["pitchFactor"].isNull()) {
        plan.pitch = FilterOptionClamped(options, "pitchFactor", 1.0f, kPitchLow, kPitchHigh);
        // Reading the input p times as fast leaves 1 / p of its length: a pitch of 2 gives u =
        // 0.5.
        plan.u = 1.0f / *plan.pitch;
    }
    return plan;
}

std::optional<std::uint32_t> TimeStretchFilter::outputLength(const Plan &plan, std::uint32_t N) {
    // The high-quality engine shifts pitch without changing the duration, so u does not apply to
    // it here.
    if (plan.highQuality && plan.pitch) return N;
    return scaledLength(plan.u, N);
}

FilterResult TimeStretchFilter::applyToSequence(const FilterInput &sequence,
                                                const FilterOptionsDictionary &options,
                                                ProgressProtocol *progressTarget, const std::string &folder) {
    if (progressTarget && progressTarget->cancelled()) return nullptr;
    if (!sequence) {
        fnd::Log("%@: no audio to stretch", className());
        return nullptr;
    }
    // The cancel and null checks above come first because the call dereferences the sequence.
    FilterResult result =
        stretchSequence(*sequence, planFor(options), progressTarget, folder, localizedName());
    if (result && progressTarget) progressTarget->setProgress(1.0f);
    return result;
}

// Shared by the time stretch and by the pitch shifts that need a single pass. The output length is
// settled before the wave is made, so a result that would not fit is refused without allocating
// anything.
FilterResult TimeStretchFilter::stretchSequence(const WaveSequenceAccess &sequence, const Plan &plan,
                                                ProgressProtocol *progress, const std::string &folder,
                                                const std::string &nameHint, float base, float span) {
    const Meter meter{progress, base, span};
    auto input = flatten(sequence, folder, nameHint);
    if (!input || meter.cancelled()) return nullptr;
    const std::uint32_t N = input->frames, C = input->channels;
    const auto M = outputLength(plan, N);
    if (!M) {
        fnd::Log("%@: %u frames stretched by %f do not fit a wave", nameHint, N, double(plan.u));
        return nullptr;
    }
    float *out = nullptr;
    auto wave = newWave(*M, input->wave->audioDescription(), nameHint, folder, &out, nameHint);
    if (!wave) return nullptr;

    if (!plan.highQuality) {
        // Both plain engines take the same arguments and return false only when cancelled; the
        // partly filled wave is then dropped.
        const bool done = plan.grain
                              ? grainStretchData(input->samples, N, out, *M, plan.u, C, progress, base, span)
                              : resampleData(input->samples, N, out, *M, plan.u, C, progress, base, span);
        if (!done) return nullptr;
        return OrvelWaveSequence::sequenceWithWave(std::move(wave));
    }

    // An empty output needs no engine run and is returned as it is.
    if (*M) {
        // One of the two factors is always 1: a pitch shift keeps the duration, and a time stretch
        // keeps the pitch.
        const double T = plan.pitch ? 1.0 : double(plan.T);
        const double p = plan.pitch ? double(*plan.pitch) : 1.0;
        const bool done = highQualityEngine().stretch(
            input->samples, N, C, T, p, out, *M, [&meter](double f) { meter.report(f); },
            [&meter] { return meter.cancelled(); });
        if (!done) {
            // The engine also returns false after a cancel, which is not worth a failure message.
            if (!meter.cancelled()) fnd::Log("%@: the high-quality stretch failed", nameHint);
            return nullptr;
        }
    }
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

bool TimeStretchFilter::resampleData(const float *in, std::uint32_t N, float *out, std::uint32_t M, float u,
                                     std::uint32_t C, ProgressProtocol *progress, float base, float span) {
    const Meter meter{progress, base, span};
    const float step = 1.0f / u;
    const double total = double(M) * C;
    for (std::uint32_t c = 0; c < C; ++c) {
        // A float position could no longer hold single frames beyond 2^24, so t is kept in double.
        // It restarts for each channel, which keeps the channels aligned.
        double t = 0;
        for (std::uint32_t j = 0; j < M; ++j) {
            // The mask works as a remainder because kPollFrames is a power of two.
            if ((j & (kPollFrames - 1)) == 0 && j) {
                if (meter.cancelled()) return false;
                // Channels are done one after the other, so finished ones count in full: halfway
                // through the second of two channels this reports 0.75.
                meter.report((double(c) * M + j) / total);
            }
            out[std::size_t(j) * C + c] = InterpolatedSampleAt(in + c, t, C, N);
            t += double(step);
        }
    }
    // Catches a cancel since the last poll, and is the only check for outputs of up to 65536
    // frames.
    return !meter.cancelled();
}

// Changes the length and keeps the pitch. Two read heads move at normal speed, one input frame per
// output frame, while the output crossfades between them. After each G frames the silent head
// jumps to the input position that matches the output. G grows with u, so successive targets lie
// about 4000 input frames apart: at u = 2 G is 8000, and the first two are 3999.5 and 7999.5.
bool TimeStretchFilter::grainStretchData(const float *in, std::uint32_t N, float *out, std::uint32_t M,
                                         float u, std::uint32_t C, ProgressProtocol *progress, float base,
                                         float span) {
    const Meter meter{progress, base, span};
    // G output frames per crossfade, counted with an integer so that the heads change after
    // exactly G frames whatever the rounding of the gains.
    const auto G = std::max<std::int64_t>(1, std::int64_t(u * 4000.0f));
    const double total = double(M) * C;
    for (std::uint32_t c = 0; c < C; ++c) {
        // Both heads start together, so the first crossfade mixes equal samples and simply copies
        // the input.
        double pos[2] = {0, 0};
        int fading = 0; // the head whose gain falls during this crossfade
        std::int64_t k = 0;
        for (std::uint32_t j = 0; j < M; ++j) {
            if ((j & (kPollFrames - 1)) == 0 && j) {
                if (meter.cancelled()) return false;
                meter.report((double(c) * M + j) / total);
            }
            // The two gains add up to 1, and rising starts at 0 for the head that has just jumped,
            // so the jump itself is not heard.
            const float rising = float(k) / float(G);
            out[std::size_t(j) * C + c] = (1 - rising) * InterpolatedSampleAt(in + c, pos[fading], C, N) +
                                          rising * InterpolatedSampleAt(in + c, pos[1 - fading], C, N);
            pos[0] += 1;
            pos[1] += 1;
            if (++k == G) {
                // The head that has faded out jumps to where the output is and fades in next.
                pos[fading] = jumpTarget(j, u, N, M, G);
                fading = 1 - fading;
                k = 0;
            }
        }
    }
    return !meter.cancelled();
}

// Pitch shift -----------------------------------------------------------------------------------

std::string PitchShiftFilter::localizedName() const { return fnd::L("Pitch Shift"); }
std::string PitchShiftFilter::localizedSection() const { return fnd::L("Frequency"); }
std::string PitchShiftFilter::localizedDescription() const {
    return fnd::L("Shift the pitch of a sound up or down");
}
std::optional<std::string> PitchShiftFilter::localizedFullDescription() const {
    return fnd::L(
        "Normally, if you raise the pitch, the sound will also speed up, and if you lower it, it'll slow "
        "down. The pitch shifter can do this, but it also has an option to keep the duration unchanged.");
}

// Takes one of three routes: the high-quality engine, which keeps the length; resampling followed
// by a granular stretch, which restores it; or resampling alone, which leaves N / p frames.
FilterResult PitchShiftFilter::applyToSequence(const FilterInput &sequence,
                                               const FilterOptionsDictionary &options,
                                               ProgressProtocol *progressTarget, const std::string &folder) {
    if (progressTarget && progressTarget->cancelled()) return nullptr;
    if (!sequence) {
        fnd::Log("%@: no audio to shift", className());
        return nullptr;
    }
    const float p = FilterOptionClamped(options, "pitchFactor", 1.0f, kPitchLow, kPitchHigh);
    const bool grain = FilterOptionBool(options, "grainStretch");
    const bool highQuality = TimeStretchWantsHighQuality(options);
    FilterResult result;
    if (!highQuality && grain) {
        // Resample by p (pitch times p, length N/p), then stretch granularly by p back to the
        // input's length, straight from the first pass's samples.
        const Meter meter{progressTarget, 0, 1};
        auto input = flatten(*sequence, folder, className());
        if (!input || meter.cancelled()) return nullptr;
        const float u1 = 1.0f / p;
        // Undoes TimeStretchAppliedFactor in advance, so that u2 comes out as p: for p = 2, v is
        // 1.5 and u2 is 2.
        const float v = p > 1 ? (p - 1) * 0.5f + 1 : p;
        const float u2 = TimeStretchAppliedFactor(v);
        // Both lengths are truncated, so the result can fall slightly short of the input. With p =
        // 2, 10000 frames become 5000 and then 10000 again; with p = 3 they become 3333 and then
        // 9999.
        const auto M1 = scaledLength(u1, input->frames);
        const auto M2 = M1 ? scaledLength(u2, *M1) : std::nullopt;
        if (!M2) return nullptr;
        float *middle = nullptr, *out = nullptr;
        auto first =
            newWave(*M1, input->wave->audioDescription(), localizedName(), folder, &middle, className());
        // The first pass fills the lower half of the progress range and the second pass the upper
        // half.
        if (!first || !resampleData(input->samples, input->frames, middle, *M1, u1, input->channels,
                                    progressTarget, 0, 0.5f))
            return nullptr;
        auto second =
            newWave(*M2, input->wave->audioDescription(), localizedName(), folder, &out, className());
        // middle points into the first wave, so first has to stay alive until this pass has
        // finished reading.
        if (!second ||
            !grainStretchData(middle, *M1, out, *M2, u2, input->channels, progressTarget, 0.5f, 0.5f))
            return nullptr;
        result = OrvelWaveSequence::sequenceWithWave(std::move(second));
    } else {
        // Reached with the high-quality engine or without the granular option. plan.T can keep its
        // default, because a set pitch makes stretchSequence ignore it.
        Plan plan;
        plan.pitch = p;
        plan.u = 1.0f / p;
        plan.grain = grain;
        plan.highQuality = highQuality;
        result = stretchSequence(*sequence, plan, progressTarget, folder, localizedName());
    }
    if (result && progressTarget) progressTarget->setProgress(1.0f);
    return result;
}

// Pitch bend ------------------------------------------------------------------------------------

std::string PitchBendFilter::localizedName() const { return fnd::L("Pitch Bend"); }
std::string PitchBendFilter::localizedSection() const { return fnd::L("Frequency"); }
std::string PitchBendFilter::localizedDescription() const {
    return fnd::L("Bend the pitch of a sound up or down");
}
std::optional<std::string> PitchBendFilter::localizedFullDescription() const {
    return fnd::L("Allows you to vary the pitch of a sound over time, raising, lowering or warbling it.");
}

// Resamples with a factor that varies along the selection. The output length comes from a first
// walk over the curve, before the input is flattened, so an oversized result is refused without
// copying any audio.
FilterResult PitchBendFilter::applyToSequence(const FilterInput &sequence,
                                              const FilterOptionsDictionary &options,
                                              ProgressProtocol *progressTarget, const std::string &folder) {
    const Meter meter{progressTarget, 0, 1};
    if (meter.cancelled()) return nullptr;
    if (!sequence) {
        fnd::Log("%@: no audio to bend", className());
        return nullptr;
    }
    const fnd::Value &option = options["pitchFactor"];
    MultisliderValue factor = option.isNull() ? MultisliderValue(1.0f) : MultisliderValue(option);
    // Limits each value read from the curve, because the code below divides by it and steps by it.
    auto at = [&factor](float x) { return clampTo(factor.valueAt(x), kBendLow, kBendHigh); };

    const std::uint32_t N = sequence->sampleCount();
    // At factor f an input frame lasts 1 / f output frames, and the sum of these is the output
    // length. A constant 2 over 10000 frames gives 5000. An empty selection skips the loop, and
    // with it the division by N.
    double sum = 0;
    for (std::uint32_t i = 0; i < N; ++i)
        sum += double(1.0f / at(float(i) / float(N)));
    // A count of 1 makes this a plain truncation and range check of the sum.
    const auto M = scaledLength(sum, 1);
    if (!M) {
        fnd::Log("%@: the bent selection does not fit a wave", className());
        return nullptr;
    }
    auto input = flatten(*sequence, folder, className());
    if (!input || meter.cancelled()) return nullptr;
    const std::uint32_t C = input->channels;
    float *out = nullptr;
    auto wave = newWave(*M, input->wave->audioDescription(), localizedName(), folder, &out, className());
    if (!wave) return nullptr;

    double t = 0;
    for (std::uint32_t k = 0; k < *M; ++k) {
        if ((k & (kPollFrames - 1)) == 0 && k) {
            if (meter.cancelled()) return nullptr;
            meter.report(double(k) / double(*M));
        }
        // The channels share one position and are written frame by frame, so they stay in step
        // however the speed changes.
        for (std::uint32_t c = 0; c < C; ++c)
            out[std::size_t(k) * C + c] = InterpolatedSampleAt(input->samples + c, t, C, input->frames);
        // Moves on by the current factor: at 2 every second input frame is read, at 0.5 each one
        // is spread over two output frames.
        t += double(at(float(k) / float(*M)));
    }
    if (progressTarget) progressTarget->setProgress(1.0f);
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

VELMORA_REGISTER_FILTER(TimeStretchFilter)
VELMORA_REGISTER_FILTER(PitchShiftFilter)
VELMORA_REGISTER_FILTER(PitchBendFilter)

void VelmoraLinkFilterFamily_stretch() {
    // These are the three classes registered above; a filter added to one list goes into the other
    // too.
    VELMORA_LINK_FILTER(TimeStretchFilter);
    VELMORA_LINK_FILTER(PitchShiftFilter);
    VELMORA_LINK_FILTER(PitchBendFilter);
}

#pragma once

// "Time Stretch", "Pitch Shift" and "Pitch Bend". They implement the run themselves (no
// flattening driver): the output length differs from the input's.
//
// The time stretch has three engines: a linear-interpolation resampler (speed and pitch change
// together), a two-head granular stretcher (keeps the pitch) and, for "High Quality (Slower)",
// the offline stretcher of platform/stretch. The pitch shift is built on them; it is also a
// stage of the monster voice and of the loop.
//
// Read positions and the bend's length sum are kept in double (increments in single precision):
// a float accumulator stops advancing by fractions of a frame, and the bend's sum by whole frames,
// once it passes 2²⁴ (some 380 s). The long loops poll the progress target for a cancel and then
// give up (nil), so a cancelled preview frees the preview worker at once.

#include "effects/framework/VelmoraFilter.h"

#include <cstdint>
#include <optional>
#include <string>

class ProgressProtocol;

/** Whether the high-quality engine may serve these options: "grainStretch" is on, the engine is
    available, the applied time factor (when "timeFactor" is present) and "pitchFactor" (when
    present) both lie in 0.5 to 2. */
bool TimeStretchHighQualityAvailable(const FilterOptionsDictionary &options);
/** "highQuality" is on and the high-quality engine is available for the options. */
bool TimeStretchWantsHighQuality(const FilterOptionsDictionary &options);
/** The applied time factor of a screen value v: v up to 1, then 1 + 2·(v − 1). */
float TimeStretchAppliedFactor(float v);

class TimeStretchFilter : public VelmoraFilter {
public:
    /** One run's settings, as the options give them. */
    struct Plan {
        float u = 1;                ///< speed factor of the plain engines: output frames per input frame
        float T = 1;                ///< applied time factor
        std::optional<float> pitch; ///< "pitchFactor", when given
        bool grain = false;         ///< keep the pitch (granular or high quality)
        bool highQuality = false;   ///< the offline stretcher
    };

    std::string className() const override { return "TimeStretchFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const { return false; }

    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;

    /** The plan of a time stretch: stored values are kept inside the screen's ranges ("timeFactor"
        0.5 to 1.5, 1.0 when absent; "pitchFactor" 0.3 to 3.0). */
    static Plan planFor(const FilterOptionsDictionary &options);
    /** The output length of a plan over N frames: N for a high-quality pitch shift, else u·N
        truncated; empty when it does not fit a wave. */
    static std::optional<std::uint32_t> outputLength(const Plan &plan, std::uint32_t N);

    /** Runs a plan over a sequence into a new wave in the folder named `nameHint`. Progress goes
        to `progress` scaled into [base, base + span]. Null when cancelled or failed (logged). */
    static FilterResult stretchSequence(const WaveSequenceAccess &sequence, const Plan &plan,
                                        ProgressProtocol *progress, const std::string &folder,
                                        const std::string &nameHint, float base = 0, float span = 1);

    /** The granular stretcher: M frames of C channels from N at factor u; two heads crossfading
        over G = u·4000 output frames, the faded-out head jumping to the input position of the
        current output frame. Answers NO when cancelled. */
    static bool grainStretchData(const float *in, std::uint32_t N, float *out, std::uint32_t M, float u,
                                 std::uint32_t C, ProgressProtocol *progress = nullptr, float base = 0,
                                 float span = 1);
    /** The resampler: output frame j of each channel reads the input at j/u, interpolated. Answers
        NO when cancelled. */
    static bool resampleData(const float *in, std::uint32_t N, float *out, std::uint32_t M, float u,
                             std::uint32_t C, ProgressProtocol *progress = nullptr, float base = 0,
                             float span = 1);
};

/** "Pitch Shift": resampling by the pitch factor (the length changes with it), or with "Keep time
    constant" a resampling followed by a granular stretch back to the input's length, or the
    high-quality engine in one pass. */
class PitchShiftFilter : public TimeStretchFilter {
public:
    std::string className() const override { return "PitchShiftFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;

    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;
};

/** "Pitch Bend": the playback speed follows the automatable "pitchFactor" (0.1 to 10) along the
    selection; the output is as long as the speeds make it. */
class PitchBendFilter : public TimeStretchFilter {
public:
    std::string className() const override { return "PitchBendFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;

    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;
};

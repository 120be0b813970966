#pragma once

// Gain shaping over a whole selection: the speech level smoother and the duck-down-and-up fade.
// All times assume 44,100 frames per second.

#include "effects/framework/FlatteningFilter.h"

#include <cstdint>
#include <string>

/** Finds the runs of sound separated by pauses, scales each run to a common gated RMS level
    with short fades at both ends, and silences the pauses between runs. Needs the whole buffer. */
class LevelSmoothingFilter : public FlatteningFilter {
public:
    static constexpr float kRunLevel = 0.85f;          ///< the limit before the walk
    static constexpr float kRunLevelDivisor = 4.0f;    ///< runs land on a gated RMS of 0.85 / 4
    static constexpr std::uint32_t kGateHoldFrames = 2205;

    std::string className() const override { return "LevelSmoothingFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const override { return false; }
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

    /** Multiplies every sample by level / (the largest magnitude). A silent buffer, or one with
        no finite peak, is left as it is. */
    static void normalise(float* data, std::uint32_t length, std::uint32_t channels, float level);

private:
    float cutoffLevel = 0;
    float harshness = 0;
};

/** The RMS of the loud regions of `frames` frames: a region starts at a sample above
    `threshold` and ends where more than channels × hold consecutive samples stay below it.
    0 when nothing was counted. */
float GatedRMS(const float* data, std::uint32_t frames, std::uint32_t channels, float threshold,
               std::uint32_t holdFrames);

/** Fades from full gain down to the ducked level over the intro, holds it, and fades back up
    over the outro at the end of the selection. */
class DuckingFilter : public FlatteningFilter {
public:
    static constexpr float kMaxDuration = 10.0f; ///< seconds, the screen's maximum

    std::string className() const override { return "DuckingFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

private:
    float duckLevel = 1;
    float introTime = 0;
    float outroTime = 0;
};

#pragma once

// Level control: the noise gate, the two-level gain compressor and the half-wave peak limiter.
// All times assume 44,100 frames per second.

#include "effects/framework/FlatteningFilter.h"

#include <cstdint>
#include <string>

/** Silences stretches that stay below a threshold, after a hold, with a gliding gain. One gate
    state serves all channels, in interleaved order; it carries over between chunks. */
class NoiseGateFilter : public FlatteningFilter {
public:
    static constexpr float kHoldSamples = 22050.0f; ///< the hold at harshness 0
    static constexpr float kLeastHarshness = 0.001f;

    std::string className() const override { return "NoiseGateFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

    std::uint32_t gateCountFrom() const { return gateCountFrom_; }
    bool isOpen() const { return open; }
    float currentTrackedLevel() const { return trackedLevel; }

private:
    float cutoff = 0, strength = 0, harshness = kLeastHarshness;
    float highThreshold = 0, lowThreshold = 0;
    float gatedLevel = 1;
    float softness = 0;
    std::uint32_t gateCountFrom_ = 0;
    std::uint32_t gateCount = 1;
    bool open = false;
    float trackedLevel = 1;
};

/** Switches between a loud and a quiet gain by the running RMS level, measured up to half a
    response time ahead, and slides linearly between them over the response time. */
class AmplitudeCompressionFilter : public FlatteningFilter {
public:
    std::string className() const override { return "AmplitudeCompressionFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const override { return false; }
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

private:
    float threshold = 0;
    float gainRatio = 0;
    float lookahead = 0;
    float gainResponseTime = 0.001f;
    float rmsBufferTime = 0;
    bool upCompress = false;
};

/** Scales down every half-wave whose peak exceeds a level. */
class PeakLimiterFilter : public FlatteningFilter {
public:
    std::string className() const override { return "PeakLimiterFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const override { return false; }
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

    /** For each channel on its own: every run of samples of one sign (positive, or not positive:
        0 belongs to the negative side) whose largest magnitude m exceeds `peak` is multiplied by
        peak / m. Other runs are left exactly as they are. */
    static void limit(float* data, std::uint32_t length, std::uint32_t channels, float peak);

private:
    float cutoffLevel = 0;
};

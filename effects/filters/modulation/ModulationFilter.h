#pragma once

// Effects driven by a sine-wave oscillator whose depth and rate can be automated over the
// selection: amplitude (ring) or frequency modulation, and the flanger.

#include "effects/framework/CircularBufferT.h"
#include "effects/framework/FlatteningFilter.h"
#include "effects/framework/MultisliderValue.h"

#include <cstdint>
#include <string>
#include <vector>

/** "Modulation". Preset 0 multiplies the signal by d·sin(φ) + (1 − d) (chunkable, the phase
    carried from chunk to chunk); preset 1 reads the signal back at a speed swinging around normal
    speed, a vibrato (the whole selection in one call). "strength" (0 to 1) is absent as 1.0 and
    "frequency" (0.001 to 11,025 Hz) as 440. */
class ModulationFilter : public FlatteningFilter {
public:
    static constexpr std::uint32_t kLineCapacity = 88200;
    static constexpr std::uint32_t kLead = 44100;

    std::string className() const override { return "ModulationFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    /** Answers the mode of the last prepare: frequency modulation needs the whole selection. */
    bool chunkable() const override { return canChunk_; }
    bool hasUI() const override { return true; }

    void prepareWithOptions(const FilterOptionsDictionary &options) override;
    void cleanupWithOptions(const FilterOptionsDictionary &options) override;
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;

    std::int32_t type() const { return type_; }

private:
    std::int32_t type_ = 0;
    MultisliderValue depth_{0.0f};
    MultisliderValue frequency_{0.0f};
    float stepScale_ = 0;
    double sinOffset_ = 0; ///< the phase carried between chunks
    bool canChunk_ = true;
    std::vector<CircularBufferT<float>> buffer_;
};

/** "Flanger": the signal minus a copy of itself read at a swinging speed, scaled down afterwards
    when the result exceeds full scale. "delay" (the depth, 0 to 1) is absent as 0.5 and
    "frequency" (0.001 to 25 Hz) as 10. */
class FlangeFilter : public FlatteningFilter {
public:
    static constexpr std::uint32_t kLineCapacity = 2400;
    static constexpr std::uint32_t kLead = 800;

    std::string className() const override { return "FlangeFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const override { return false; }

    void prepareWithOptions(const FilterOptionsDictionary &options) override;
    void cleanupWithOptions(const FilterOptionsDictionary &options) override;
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;

private:
    MultisliderValue frequency_{0.0f};
    float stepScale_ = 0;
    MultisliderValue depth_{0.0f};
    std::vector<CircularBufferT<float>> buffer_;
};

#pragma once

// The simple amplitude and time filters: Reverse, Silence, Fade In, Fade Out, Normalise and Gain.
// All but Silence work in place on the flattened selection; Silence builds its result from a
// silence block and writes no file.

#include "effects/framework/FlatteningFilter.h"

#include <cstdint>
#include <string>

/** Reverses each channel of the selection. Needs the whole buffer in one call. */
class Reverse : public FlatteningFilter {
public:
    std::string className() const override { return "Reverse"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return false; }
    bool chunkable() const override { return false; }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;
};

/** Replaces the selection by silence of the same length and channel count. Reports no progress
    and ignores cancels: the run is immediate. */
class Silence : public VelmoraFilter {
public:
    std::string className() const override { return "Silence"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return false; }
    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;
};

/** Multiplies frame k of N by k / N. */
class FadeIn : public FlatteningFilter {
public:
    std::string className() const override { return "FadeIn"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return false; }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;
};

/** Multiplies frame k of N by 1 − k / N. */
class FadeOut : public FlatteningFilter {
public:
    std::string className() const override { return "FadeOut"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return false; }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;
};

/** Scales the selection so that its largest magnitude becomes "level" (1.0 when absent). Also
    run by the editor on every new recording. A silent selection (or one holding no finite peak)
    is left as it is. */
class Normalise : public FlatteningFilter {
public:
    std::string className() const override { return "Normalise"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    void prepassData(float *data, std::uint32_t length, std::uint32_t channels,
                     const FilterOptionsDictionary &options) override;
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;

    /** The factor the current run's prepass found. */
    float scale() const { return scale_; }

private:
    float scale_ = 1.0f;
};

/** Multiplies by the automatable "gain" (0 to 2; absent reads 0 and silences the selection);
    both channels of a frame get the same factor. */
class BasicGain : public FlatteningFilter {
public:
    std::string className() const override { return "BasicGain"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;
};

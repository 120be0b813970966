#pragma once

// Effects that work sample by sample (or over a short window) on the flattened selection: DC
// offset, inversion, signed/unsigned repair, bit crushing, fuzz and the depop welder.

#include "effects/framework/FlatteningFilter.h"
#include "platform/dsp/SignedPower.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

/** Adds an offset to every sample: relative to the signal, or (absolute) so that the mean of
    the whole selection lands on the offset. */
class DCOffset : public FlatteningFilter {
public:
    std::string className() const override { return "DCOffset"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    std::optional<std::string> localizedShortDescription() const override;
    bool hasUI() const override { return true; }
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void prepassData(float* data, std::uint32_t length, std::uint32_t channels,
                     const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

private:
    float signalOffset = 0;
    bool relative = false;
};

/** x becomes -x. */
class DCInverse : public FlatteningFilter {
public:
    std::string className() const override { return "DCInverse"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return false; }
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;
};

/** x becomes (x > 0 ? 1 : -1) - x: a signed signal read as unsigned, or the reverse, undone. */
class DCInsideOut : public FlatteningFilter {
public:
    std::string className() const override { return "DCInsideOut"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return false; }
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;
};

/** Quantises to 1, 2, 4 or 8 bits ("preset" 0 to 3), mixed with the input by "strength". */
class BitCrusherFilter : public FlatteningFilter {
public:
    std::string className() const override { return "BitCrusherFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

private:
    std::uint32_t bitDepth = 8;
    float strength = 1;
};

/** Power-law distortion sign(v)·|v|^e, e = 1 - "strength", of the whole signal (preset 0), of
    its low band (1) or of its high band (2); the band split is the four-stage low-pass of the
    band filters, run continuously across chunks for two channels. */
class FuzzboxFilter : public FlatteningFilter {
public:
    static constexpr float kMinFrequency = 10.0f, kMaxFrequency = 22000.0f;

    std::string className() const override { return "FuzzboxFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

private:
    std::int32_t type = 0;
    float frequency = 11025;
    float strength = 0; ///< the exponent
    float a = 0;
    std::array<float, 4> b{};
    /** Each channel's last four low-pass outputs, newest first; double so that low cutoffs keep
        their accuracy over a long selection. */
    double y[2][4] = {};
    /** The distortion for an exponent strictly between 0 and 1. */
    std::optional<dsp::SignedPower> power;
};

/** Finds sudden jumps and replaces them by straight ramps, in each chunk and channel on its
    own. A jump within a chunk's first five frames, or one whose region is still open when the
    chunk ends, is left alone. */
class DepopFilter : public FlatteningFilter {
public:
    static constexpr float kJump = 0.1f;
    static constexpr std::uint32_t kQuietFrames = 11;

    std::string className() const override { return "DepopFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return false; }
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;
};

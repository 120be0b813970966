#pragma once

// The recursive filter core and the band filters built on it. All constants assume 44,100 frames
// per second.

#include "effects/framework/FlatteningFilter.h"

#include <array>
#include <cstdint>
#include <string>

/** A difference equation of up to four feed-forward and four feedback coefficients:
        y[n] = a0 x[n] + a1 x[n-1] + a2 x[n-2] + a3 x[n-3] + b0 y[n-1] + b1 y[n-2] + b2 y[n-3] + b3 y[n-4]
    run over each channel on its own from zero history, in one call over the whole selection.
    The coefficients are single precision as designed; the recursion runs in double, which keeps
    low cutoffs (poles close to 1) accurate. In additive mode the result is x + strength·y. */
class IIRFilter : public FlatteningFilter {
public:
    IIRFilter() { reset(); }

    /** No coefficients, no history. */
    void reset();
    bool chunkable() const override { return false; }
    void setAdditiveStrength(float strength);
    void cancelAdditive() { additive = false; }
    /** The next feed-forward coefficient; a fifth and later one is ignored. */
    void addA(float a);
    /** The next feedback coefficient; a fifth and later one is ignored. */
    void addB(float b);
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

    const std::array<float, 4>& feedForward() const { return a; }
    const std::array<float, 4>& feedback() const { return b; }
    std::uint32_t feedForwardCount() const { return aCount; }
    std::uint32_t feedbackCount() const { return bCount; }
    bool isAdditive() const { return additive; }
    float additiveStrength() const { return strength; }

private:
    std::array<float, 4> a{}, b{};
    std::array<float, 4> xes{};
    std::uint32_t aCount = 0, bCount = 0;
    std::int32_t xIndex = 0;
    /** One recursion's history: of a channel (double), or of two side by side (a pair of
        doubles). */
    template <class T>
    struct Recursion {
        T x1{}, x2{}, x3{}, y1{}, y2{}, y3{}, y4{};
        // The newest output enters last, which keeps the chain from one sample to the next short.
        T step(T x, T a0, T a1, T a2, T a3, T b0, T b1, T b2, T b3) {
            const T rest = a0 * x + a1 * x1 + a2 * x2 + a3 * x3 + b1 * y2 + b2 * y3 + b3 * y4;
            const T y = rest + b0 * y1;
            x3 = x2;
            x2 = x1;
            x1 = x;
            y4 = y3;
            y3 = y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    bool additive = false;
    float strength = 0;
};

/** Designs the coefficients of one of four band modes from a cutoff frequency: 0 four-stage
    low-pass, 1 single-pole high-pass, 2 band-pass, 3 band-reject; any other mode has none. */
class GenericBandFilter : public IIRFilter {
public:
    static constexpr float kBandwidth = 1000.0f; ///< Hz, fixed
    static constexpr float kMinCutoff = 100.0f, kMaxCutoff = 22000.0f;

    GenericBandFilter() = default;
    std::string localizedSection() const override;
    bool hasUI() const override { return true; }
    /** Clears the coefficients and history and designs anew from "bandMode", "cutoff" and
        "strength". */
    void prepareWithOptions(const FilterOptionsDictionary& options) override;

protected:
    float cutoff = 11025.0f;
    float bandwidth = kBandwidth;
    std::int32_t mode = 3;
    bool boost = false;
    float boostStrength = 0;
};

/** Replaces the signal by its band-filtered version. */
class FrequencyCutFilter : public GenericBandFilter {
public:
    FrequencyCutFilter() { mode = 0; }
    std::string className() const override { return "FrequencyCutFilter"; }
    std::string localizedName() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
};

/** Adds the band-filtered signal to the input, making the chosen range louder. */
class FrequencyBoostFilter : public GenericBandFilter {
public:
    FrequencyBoostFilter() {
        mode = 0;
        boost = true;
    }
    std::string className() const override { return "FrequencyBoostFilter"; }
    std::string localizedName() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
};

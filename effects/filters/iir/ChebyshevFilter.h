#pragma once

// The six-pole Chebyshev low-pass or high-pass filter: three two-pole sections in cascade, run
// chunk by chunk with each section's history carried over, so the result does not depend on
// where the chunks fall.

#include "effects/framework/FlatteningFilter.h"

#include <array>
#include <cstdint>
#include <string>

/** One pole pair's section: y[n] = A0 x[n] + A1 x[n-1] + A2 x[n-2] + B1 y[n-1] + B2 y[n-2]. */
struct ChebyshevSection {
    float A0 = 0, A1 = 0, A2 = 0, B1 = 0, B2 = 0;
};

/** Pole pair `p` (from 0) of an `poles`-pole Chebyshev filter with cutoff fraction `fc` of the
    sample rate and `ripplePercent` > 0. */
ChebyshevSection ChebyshevPolePairCoefficients(float fc, bool highPass, float ripplePercent, int poles, int p);

class ChebyshevFilter : public FlatteningFilter {
public:
    static constexpr int kPoles = 6;
    static constexpr int kSections = kPoles / 2;
    static constexpr float kMinFC = 0.001f;
    /** The screen's highest cutoff, 22,000 Hz. Half the rate puts a pole on the unit circle. */
    static constexpr float kMaxFC = 22000.0f / 44100.0f;

    std::string className() const override { return "ChebyshevFilter"; }
    std::optional<std::string> incompatibilityMessage() const override;
    std::string localizedName() const override;
    std::string localizedSection() const override;
    bool hasUI() const override { return true; }
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void cleanupWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

    /** Section p's coefficients in the order a0, a1, a2, -b1, -b2 (as the two-pole section
        routine takes them). */
    const std::array<float, 5>& stage(int p) const { return stages[std::size_t(p)]; }
    bool resonant() const { return tweaky; }

private:
    /** One block of at most kChunkFrames frames, both channels through every section. */
    void filterBlock(float* data, std::uint32_t length, std::uint32_t channels);

    std::array<std::array<float, 5>, kSections> stages{};
    float carriedIns[2][2][kSections] = {};
    float carriedOuts[2][2][kSections] = {};
    bool tweaky = false;
};

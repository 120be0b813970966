#pragma once

// The reverbs and the stereo spacialiser. All constants assume 44,100 frames per second.

#include "effects/framework/CircularBufferT.h"
#include "effects/framework/FlatteningFilter.h"
#include "effects/framework/MultisliderValue.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** Lengths after `first`, each about `ratio` times the one before and coprime with every earlier
    one, so that the echoes of lines of these lengths do not pile up on the same frames. Answers
    `count` lengths, `first` included. */
std::vector<std::uint32_t> MakeCoprimeLengthSeries(std::uint32_t first, float ratio, std::size_t count);

/** "Reverb (Advanced)": early reflections from three coprime feedback echoes per channel, and a
    late tail from a three-line feedback network with an orthogonal mixing matrix, fed by a
    pre-delayed copy of the input and low-pass filtered. The dry signal stays at full level.

    Options: "tailTime" (s; the tail falls by 80 dB over it), "delay" (s, early-reflection delay),
    "earlyFeedback" (0 to 1), "cutoff" (Hz). The work per sample is constant whatever the times. */
class ExperimentalReverbFilter2 : public FlatteningFilter {
public:
    static constexpr std::array<std::uint32_t, 3> kFeedbackLengths{2033, 3400, 4609};

    std::string className() const override { return "ExperimentalReverbFilter2"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }

    void prepareWithOptions(const FilterOptionsDictionary &options) override;
    void cleanupWithOptions(const FilterOptionsDictionary &options) override;
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;

    /** The late-tail gain for a reverb time: 0.0001^(1 / (tailTime × 44,100 / 2,033)); 0 for a
        time of 0 or less. */
    static float feedbackForTailTime(float tailTime);

    float feedback() const { return feedback_; }
    /** The three early-echo lengths of the current run. */
    std::array<std::uint32_t, 3> echoLengths() const { return echoLengths_; }

protected:
    /** Reads the four reverb options (cut to what the screens can set). */
    void prepareFrom(float tailTime, float delay, float earlyFeedback, float cutoff);

private:
    std::vector<CircularBufferT<float>> feedbackLines_;
    std::vector<CircularBufferT<float>> echoLines_;
    std::vector<CircularBufferT<float>> tailDelay_;
    float feedback_ = 0;
    std::array<float, 2> lastChannels_{0, 0};
    std::array<std::uint32_t, 3> echoLengths_{1, 2, 3};
    float earlyFeedback_ = 0;
    float cutoffFactor_ = 0;
};

/** "Reverb": the same processor behind a screen of two sliders, room size r and thickness t,
    which it maps onto the four reverb options. When those are missing from the options (stored
    by hand rather than by the screen), the filter derives them from "roomSize" and "thickness"
    itself. */
class ExperimentalReverbFilter2Home : public ExperimentalReverbFilter2 {
public:
    std::string className() const override { return "ExperimentalReverbFilter2Home"; }
    std::string localizedName() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;

    void prepareWithOptions(const FilterOptionsDictionary &options) override;

    /** `options` with "delay" = r × 0.5, "earlyFeedback" = t, "tailTime" = t × (r × 8) and
        "cutoff" = r × 22,050 + (1 − r) × 6,000 for room size r and thickness t. */
    static FilterOptionsDictionary derivedOptions(const FilterOptionsDictionary &options, float roomSize,
                                                  float thickness);
};

/** "Stereo Spacialiser": widens a stereo selection by reading the two channels with time offsets
    that swing by about ±17.5 × strength frames at 10 Hz in opposite phase, and inverting the
    right channel. A mono selection is left as it is. "strength" (0 to 1) is automatable. */
class StereoSpacialiser : public FlatteningFilter {
public:
    static constexpr std::uint32_t kLineCapacity = 2400;
    static constexpr std::uint32_t kLead = 800;

    std::string className() const override { return "StereoSpacialiser"; }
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
    MultisliderValue strength_{0.0f};
    std::vector<CircularBufferT<float>> buffer_;
};

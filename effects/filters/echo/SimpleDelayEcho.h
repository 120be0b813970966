#pragma once

// Filters on one feedback delay line per channel: the plain echo, the resonance comb and the
// all-pass variant. The line holds interleaved frames (the float at index × channels + c belongs
// to channel c), made in prepare and freed in cleanup; its position carries over from chunk to
// chunk within one run.

#include "effects/framework/FlatteningFilter.h"

#include <cstdint>
#include <memory>
#include <string>

/** "Digital Echo": the input plus its echoes, each "delay" frames after the previous one and
    "feedback" times as loud. A feedback of 1 repeats forever without decaying. */
class SimpleDelayEcho : public FlatteningFilter {
public:
    /** The longest line the screen offers: 2 s. Stored options beyond it are cut back. */
    static constexpr std::uint32_t kMaxDelayFrames = 88200;

    /** A new private echo (an effect made of other effects runs one of its own). */
    static std::shared_ptr<SimpleDelayEcho> unit();

    std::string className() const override { return "SimpleDelayEcho"; }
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
    /** The same step with x read from `source` and y added to `destination`; the source stays
        as it is. */
    void filterDataFrom(const float *source, float *destination, std::uint32_t length, std::uint32_t channels,
                        const FilterOptionsDictionary &options, std::uint32_t offset,
                        std::uint32_t fullLength);

    std::uint32_t delayLength() const { return delayLength_; }
    float feedback() const { return feedback_; }
    std::uint32_t echoIndex() const { return echoIndex_; }

protected:
    /** A zeroed line of `delayFrames` frames (at least 1) and the feedback factor. */
    void prepareLine(std::uint32_t delayFrames, float feedback);
    /** Advances the line position by `frames` (less than the line's length). */
    void advance(std::uint32_t frames) {
        echoIndex_ += frames;
        if (echoIndex_ >= delayLength_) echoIndex_ -= delayLength_;
    }

    std::unique_ptr<float[]> echoBuffer_;
    std::uint32_t echoIndex_ = 0;
    std::uint32_t delayLength_ = 0;
    float feedback_ = 0;
};

/** "Resonance": a short comb whose feedback is smoothed and inverted, giving a metallic ringing.
    The line is 1/100 of "delay" (plus one frame) long. One smoothing state serves both channels
    in interleaved order, so a stereo run mixes them in its feedback. Afterwards the whole result
    is scaled down when its largest positive sample exceeds 1. */
class ResonanceFilter : public SimpleDelayEcho {
public:
    std::string className() const override { return "ResonanceFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool chunkable() const override { return false; }

    void prepareWithOptions(const FilterOptionsDictionary &options) override;
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;

    float resonance() const { return resonance_; }

private:
    float resonance_ = 0;
};

/** The all-pass variant of the echo line. Not listed in the browser. */
class AllPassDelayFilter : public SimpleDelayEcho {
public:
    std::string className() const override { return "AllPassDelayFilter"; }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;
};

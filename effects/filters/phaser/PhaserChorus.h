#pragma once

// "Phaser" and "Chorus": chunked effects whose state runs on from chunk to chunk, so their
// results do not depend on the chunk size. Both keep memories for two channels.

#include "effects/framework/FlatteningFilter.h"
#include "effects/framework/MultisliderValue.h"

#include <array>
#include <cstdint>
#include <vector>

/** Four first-order all-pass stages per channel with feedback from the last stage, mixed with
    the input. Corner frequency, feedback and mix are automatable. A feedback of 1 (the screen's
    maximum) sits on the edge of stability and is kept as the screen offers it. */
class PhaserFilter : public FlatteningFilter {
public:
    std::string className() const override { return "PhaserFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const override { return true; }

    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

    /** The all-pass coefficient (1 − w)/(1 + w) for w = 2π·f/44100. */
    static float allPassCoefficient(float frequency);

private:
    MultisliderValue frequency_{0.0f};
    MultisliderValue feedback_{0.0f};
    MultisliderValue strength_{0.0f};
    std::array<std::array<float, 4>, 2> currOut_{};
    std::array<std::array<float, 4>, 2> prevIn_{};
    // Per-frame coefficients of one chunk, made in prepare.
    std::vector<float> a_, fb_, mix_;
};

/** Up to nine extra voices, each the unprocessed input read at a position swinging up to
    1,800·depth frames around the current frame under its own sine, averaged with the input.

    The voices read ahead into frames the driver has not handed over yet (still unprocessed in
    the buffer) and behind from a ring of the last unprocessed frames, so the run needs no copy
    of the selection. This relies on the driver's contract: chunks in order over one buffer. */
class ChorusFilter : public FlatteningFilter {
public:
    /** The farthest a voice swings from the current frame, at depth 1. */
    static constexpr float kMaxSwing = 1800.0f;

    std::string className() const override { return "ChorusFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const override { return true; }

    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void cleanupWithOptions(const FilterOptionsDictionary& options) override;
    void filterData(float* data, std::uint32_t length, std::uint32_t channels, const FilterOptionsDictionary& options,
                    std::uint32_t offset, std::uint32_t fullLength) override;

    std::int32_t choristers() const { return choristers_; }

private:
    static constexpr std::uint32_t kHistory = 4096; // > 2·kMaxSwing + 2, a power of two

    MultisliderValue frequency_{0.0f};
    MultisliderValue depth_{0.0f};
    std::int32_t choristers_ = 0;
    std::vector<float> choristerTracking_;
    std::array<std::vector<float>, 2> history_;
};

#pragma once

// "Phaser" and "Chorus": chunked effects whose state runs on from chunk to chunk, so their
// results do not depend on the chunk size. Both keep memories for two channels.

#include "effects/framework/FlatteningFilter.h"
#include "effects/framework/MultisliderValue.h"

#include <array>
#include <bit>
#include <cmath>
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

    void prepareWithOptions(const FilterOptionsDictionary &options) override;
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;

    /** The all-pass coefficient (1 − w)/(1 + w) for w = 2π·f/44100. */
    static float allPassCoefficient(float frequency);

private:
    template <bool Steady>
    void processChannel(float *x, std::uint32_t n, std::uint32_t stride, std::uint32_t c);
    template <bool Steady> void processStereo(float *x, std::uint32_t n);

    MultisliderValue frequency_{0.0f};
    MultisliderValue feedback_{0.0f};
    MultisliderValue strength_{0.0f};
    std::array<std::array<float, 4>, 2> currOut_{};
    std::array<std::array<float, 4>, 2> prevIn_{};
    // Per-frame coefficients of one chunk, made in prepare.
    std::vector<float> a_, fb_, mix_;
};

/** Four floats the compiler keeps in one SIMD register, and a lane mask of the same width. */
using ChorusLanes = float __attribute__((vector_size(16)));
using ChorusMask = std::int32_t __attribute__((vector_size(16)));

/** sin(x) lane by lane for x in [0, 2π] (the chorus's phases), to within 10⁻⁷. */
inline ChorusLanes ChorusSine(ChorusLanes x) {
    // sin(x) = −sin(x − π), folded into [−π/2, π/2] (sin(a) = sin(π − a)) where an odd polynomial
    // of degree 11 is within a few parts in 10⁸; free of branches, four phases at a time.
    constexpr float pi = 3.14159265358979f;
    constexpr std::int32_t magnitude = 0x7fffffff;
    const ChorusLanes y = x - pi;
    const ChorusMask sign = std::bit_cast<ChorusMask>(y) & ~magnitude;
    const ChorusLanes a = std::bit_cast<ChorusLanes>(std::bit_cast<ChorusMask>(y) & magnitude);
    const ChorusLanes b = pi - a;
    const ChorusMask nearer = b < a;
    const ChorusMask chosen =
        (std::bit_cast<ChorusMask>(b) & nearer) | (std::bit_cast<ChorusMask>(a) & ~nearer);
    const ChorusLanes folded = std::bit_cast<ChorusLanes>((chosen & magnitude) | sign);
    const ChorusLanes y2 = folded * folded;
    const ChorusLanes p =
        folded *
        (1.0f + y2 * (-1.0f / 6 + y2 * (1.0f / 120 + y2 * (-1.0f / 5040 +
                                                           y2 * (1.0f / 362880 + y2 * (-1.0f / 39916800))))));
    return -p;
}

/** The same for one phase. */
inline float ChorusSine(float x) { return ChorusSine(ChorusLanes{x, x, x, x})[0]; }

/** Up to nine extra voices, each the unprocessed input read at a position swinging up to
    1,800·depth frames around the current frame under its own sine, averaged with the input.

    The voices read ahead into frames the driver has not handed over yet (still unprocessed in
    the buffer) and behind from the last unprocessed frames kept from the previous chunk, so the
    run needs no copy of the selection. This relies on the driver's contract: chunks in order
    over one buffer. */
class ChorusFilter : public FlatteningFilter {
public:
    /** The farthest a voice swings from the current frame, at depth 1. */
    static constexpr float kMaxSwing = 1800.0f;
    /** Frames whose voices are worked out together, one block at a time. */
    static constexpr std::uint32_t kBlock = 512;

    std::string className() const override { return "ChorusFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const override { return true; }

    void prepareWithOptions(const FilterOptionsDictionary &options) override;
    void cleanupWithOptions(const FilterOptionsDictionary &options) override;
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &options, std::uint32_t offset,
                    std::uint32_t fullLength) override;

    std::int32_t choristers() const { return choristers_; }

private:
    /** Frames of input the voices may reach either side of the current frame, and a little more. */
    static constexpr std::uint32_t kPad = 1808;

    void filterPiece(float *data, std::uint32_t length, std::uint32_t channels, std::uint32_t offset,
                     std::uint32_t fullLength);

    MultisliderValue frequency_{0.0f};
    MultisliderValue depth_{0.0f};
    std::int32_t choristers_ = 0;
    std::vector<float> choristerTracking_;
    std::vector<float> before_;            // the kPad unprocessed frames before the next piece
    std::vector<float> window_;            // one piece's unprocessed input with kPad frames either side
    std::vector<float> depths_, rates_;    // per frame of one piece
    std::vector<float> blockFractions_;    // per voice and frame of one block: phases, then fractions
    std::vector<std::int32_t> blockWhole_; // per voice and frame of one block: whole frames of the swing
};

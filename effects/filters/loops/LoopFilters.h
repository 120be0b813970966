#pragma once

// "Loop" and "Soften Loop": repeating the selection. The loop joins sequences (no audio is
// copied unless each repetition is pitch-shifted); the soften loop crossfades the selection's end
// into its beginning and drops the end.

#include "effects/framework/VelmoraFilter.h"

#include <cstdint>

class LoopFilter : public VelmoraFilter {
public:
    /** The most copies the screen offers. */
    static constexpr std::int64_t kMaxCount = 32;
    /** The longest result made: the import limit of 7,200 s. A shifted loop whose pieces grow
        beyond it is refused rather than filling the disk. */
    static constexpr std::uint64_t kMaxFrames = 7200ull * 44100ull;

    std::string className() const override { return "LoopFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const { return false; }

    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;

    /** The frames a loop of these options makes from N frames (an estimate within a frame per
        piece for shifted pieces). */
    static double expectedFrames(const FilterOptionsDictionary &options, std::uint32_t N);
};

class SoftLoopFilter : public VelmoraFilter {
public:
    std::string className() const override { return "SoftLoopFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const { return false; }

    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;
};

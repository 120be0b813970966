#pragma once

// Effects performed by an audio effect unit: the selection is rendered offline through a private
// chain (a sequence player, a converter into the unit's format, the unit, a converter back) that
// is never part of the live graph. The chain is pulled directly on the filter's thread, so it
// does not compete with playback.

#include "effects/framework/VelmoraFilter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OrvelUnit;
class OrvelSequencePlayer;
class OrveliPodEQUnit;
struct OrvelPresetPair;

/** The offline render through effectUnit(). A subclass answers its unit (made by prepare). */
class CoreEffectFilter : public VelmoraFilter {
public:
    /** Frames per render call at most, and the size of the one fixed buffer (65,536 16-bit
        samples, or as many bytes of float stereo). */
    static constexpr std::uint32_t kSliceFrames = 16384;
    static constexpr std::uint32_t kBufferSamples = 65536;

    CoreEffectFilter();
    ~CoreEffectFilter() override;

    /** The unit to render through; null here. */
    virtual OrvelUnit* effectUnit() { return nullptr; }
    /** True: the chain carries 16-bit signed stereo, so the result has 16-bit resolution. */
    virtual bool convertToInt() const { return true; }

    /** Renders the selection through the chain into a new wave in `folder`. A render call that
        fails is logged and its frames stay silent; null when the input is missing, the chain
        cannot be built, or no render call succeeded. A cancel answers the part rendered so far
        (the rest silent); progress stays at or below 0.99, the caller reports the end. */
    FilterResult applyToSequence(const FilterInput& sequence, const FilterOptionsDictionary& options,
                                 ProgressProtocol* progressTarget, const std::string& folder) override;

    /** Frames of interleaved 16-bit stereo into `channels` (1: the left only) floats, ×2⁻¹⁵. */
    static void copyOutput(const std::int16_t* from, std::uint32_t frames, float* to, std::uint32_t channels);

protected:
    /** The player of the current run; made by the run and released at its end. */
    std::unique_ptr<OrvelSequencePlayer> player;
};

/** "Preset EQ": one of the factory presets of the preset equaliser. */
class iPodEQFilter : public CoreEffectFilter {
public:
    iPodEQFilter();
    ~iPodEQFilter() override;

    std::string className() const override { return "iPodEQFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    bool hasUI() const override { return true; }
    OrvelUnit* effectUnit() override;
    /** A new equaliser set to the preset after row "preset" (the first factory preset is not
        listed); the first factory preset when the row is outside the list. */
    void prepareWithOptions(const FilterOptionsDictionary& options) override;
    void cleanupWithOptions(const FilterOptionsDictionary& options) override;

    /** The rows of the preset screen: the factory presets' names, without the first one when
        there is more than one. */
    static std::vector<std::string> presetRows();
    /** The preset the run's equaliser is set to; empty outside a run. */
    std::string currentPresetName() const;

private:
    std::unique_ptr<OrveliPodEQUnit> eqUnit;
};

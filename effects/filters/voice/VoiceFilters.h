#pragma once

// Effects built from other parts of the effects: the monster voice (a pitch shift rung through a
// resonance and mixed with the dry voice), the gramophone (a slow speed wobble, a dull tone and
// crackle in grains from a recorded noise) and the chaotic grains (new audio from grains of the
// selection taken at random places).

#include "effects/filters/voice/GrainBox.h"
#include "effects/framework/CircularBufferT.h"
#include "effects/framework/FlatteningFilter.h"

#include <memory>
#include <vector>

/** "Monster Voice": the selection a quarter lower (length kept), through a private resonance,
    mixed with the dry selection by "strength". Each run flattens the selection several times into
    temporary waves of its size, which go when the run ends. */
class MonsterVoiceFilter : public VelmoraFilter {
public:
    std::string className() const override { return "MonsterVoiceFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool chunkable() const { return false; }

    void prepareWithOptions(const FilterOptionsDictionary &options) override;
    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;

    float strength() const { return strength_; }
    float roboticism() const { return roboticism_; }

private:
    float strength_ = 0.5f;
    float roboticism_ = 0;
};

/** "Gramophone": the swinging delay-line reader with a slow constant wobble, a one-pole smoother,
    then crackle added from the bundle's noise recording. A missing recording leaves the crackle
    out (logged). */
class GramophoneFilter : public FlatteningFilter {
public:
    static constexpr std::uint32_t kLineCapacity = 88200;
    static constexpr std::uint32_t kLead = 44100;

    std::string className() const override { return "GramophoneFilter"; }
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

    /** Whether the noise recording was found for this run. */
    bool hasCrackle() const { return gramophoneBox_ != nullptr; }

private:
    float strength_ = 0.5f;
    float age_ = 0.5f;
    std::vector<CircularBufferT<float>> buffer_;
    std::unique_ptr<GrainBox> gramophoneBox_;
};

/** "Chaotic Grains": up to 60 s of new audio from grains of the selection at random places. */
class GrainChaosFilter : public VelmoraFilter {
public:
    static constexpr float kMaxDuration = 60.0f;

    std::string className() const override { return "GrainChaosFilter"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }

    void prepareWithOptions(const FilterOptionsDictionary &options) override;
    void cleanupWithOptions(const FilterOptionsDictionary &options) override;
    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;

    const GrainParameters &grains() const { return grains_; }
    /** Draws from a private generator seeded so (tests, benchmarks) instead of the process's. */
    void setSeed(std::optional<unsigned int> seed) { seed_ = seed; }

private:
    std::unique_ptr<GrainBox> grainBox_;
    GrainParameters grains_;
    std::optional<unsigned int> seed_;
};

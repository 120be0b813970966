#pragma once

// The "Generate Audio" generators: white noise, the synthesiser, inserted silence and the click
// track. They make new audio rather than change the selection, so they implement the run
// themselves (no flattening driver), ignore progress and are never cancelled part-way.
//
// Generated waves are mono 32-bit float at 44,100 Hz; the silence insert takes the channel
// count of the selection it is inserted into.

#include "effects/framework/VelmoraFilter.h"

#include <cstdint>
#include <string>

/** The base of the generators with a duration. */
class Generator : public VelmoraFilter {
public:
    /** The longest duration the screen offers, in seconds; stored options beyond it are cut. */
    static constexpr float kMaxDuration = 30.0f;

    bool isGenerator() const override { return true; }
    bool hasUI() const override { return true; }
    std::string localizedSection() const override;

    /** Seconds of the last run. */
    float duration() const { return duration_; }

protected:
    /** Reads "duration" into duration_ and answers its whole frames. */
    std::uint32_t readDuration(const FilterOptionsDictionary &options);

    float duration_ = 0;
};

/** "White Noise": uniform noise from the process generator, r·2·2⁻³¹ − 1 per sample. */
class WhiteNoiseSynthesiser : public Generator {
public:
    std::string className() const override { return "WhiteNoiseSynthesiser"; }
    std::string localizedName() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;
};

/** The synthesiser's shapes: a phase in cycles (never wrapped) to a sample in −1..+1. */
float WaveShapeSine(double p);
float WaveShapeSquare(double p);
float WaveShapeTriangle(double p);
float WaveShapeSawtooth(double p);
using WaveShape = float (*)(double);
/** The shape of a "waveType"; types outside 0..3 play the sine. */
WaveShape WaveShapeForType(std::int64_t waveType);

/** "Synthesiser": a sine, square, triangle or sawtooth of a fixed, sliding or oscillating pitch.
    The phase advances by f/44100 per frame, each increment in single precision, summed in double
    so that a long tone keeps its pitch. */
class WaveSynthesiser : public Generator {
public:
    std::string className() const override { return "WaveSynthesiser"; }
    std::string localizedName() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;
};

/** "Silence": one silence block of the duration, with the selection's channel count (1 without
    one). Writes no file. */
class SilenceInsert : public Generator {
public:
    std::string className() const override { return "SilenceInsert"; }
    std::string localizedName() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool isGeneratorOnly() const override { return true; }
    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;
};

/** "Click Track": the bundle's tick, cut or padded with silence to one beat, repeated "clicks"
    times at "bpm". Built from references to the tick's wave, remapped into the project folder
    (linked, or copied where linking fails), so no samples are written. */
class ClickTrack : public VelmoraFilter {
public:
    std::string className() const override { return "ClickTrack"; }
    std::string localizedName() const override;
    std::string localizedSection() const override;
    std::string localizedDescription() const override;
    std::optional<std::string> localizedFullDescription() const override;
    bool hasUI() const override { return true; }
    bool isGenerator() const override { return true; }
    bool isGeneratorOnly() const override { return true; }
    FilterResult applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                 ProgressProtocol *progressTarget, const std::string &folder) override;

    /** Frames of one beat at `bpm`, in single precision as the screen's arithmetic. */
    static std::uint32_t beatFrames(std::uint32_t bpm);
};

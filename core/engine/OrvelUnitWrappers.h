#pragma once

// The engine's wrappers of the platform units, and two small software nodes.

#include "core/engine/OrvelUnit.h"

#include <string>
#include <vector>

/** The hardware input/output unit ('auou'/'rioc'); output enabled at creation. */
class OrvelIOUnit : public OrvelComponentUnit {
public:
    OrvelIOUnit();
    /** Enables input, sets `format` as the microphone client format (output scope, element 1)
        and `callback` as the input callback. The callback pulls the input by rendering element 1.
        The unit must be uninitialised. */
    void enableRecordingVia(const AURenderCallbackStruct* callback, const StreamDescription* format);
    /** Removes the input callback; input stays enabled. */
    void disableRecording();
    void start();
    /** Synchronous: no callback runs once it returns. */
    void stop();
};

/** The multichannel mixer ('aumx'/'mcmx'). */
class OrvelMixerUnit : public OrvelComponentUnit {
public:
    OrvelMixerUnit();
    void setInputBusCount(UInt32 count);
    UInt32 inputBusCount() const;
    /** The output's peak level since the previous reading of that channel. */
    float leftPeak();
    float rightPeak();

protected:
    explicit OrvelMixerUnit(OSType subtype);

private:
    void readPeaks();
    float peaks_[2] = {0, 0};
    bool unread_[2] = {false, false};
};

/** The embedded 3D mixer ('aumx'/'3dem'): the host's default mixer. */
class Orvel3DMixerUnit : public OrvelMixerUnit {
public:
    Orvel3DMixerUnit();
};

/** The format converter ('aufc'/'conv'). */
class OrvelConverterUnit : public OrvelComponentUnit {
public:
    OrvelConverterUnit();
    StreamDescription sourceFormat() const;
    StreamDescription targetFormat() const;
    void setSourceFormat(StreamDescription format);
    void setTargetFormat(StreamDescription format);
};

/** A factory preset: its number and name. */
struct OrvelPresetPair {
    SInt32 number = 0;
    std::string name;
    bool operator==(const OrvelPresetPair&) const = default;
};

/** The factory presets of any unit, in its order; empty when it has none. */
std::vector<OrvelPresetPair> OrvelFactoryPresets(AudioUnit unit);

/** The preset equaliser ('aufx'/'ipeq'). */
class OrveliPodEQUnit : public OrvelComponentUnit {
public:
    OrveliPodEQUnit();
    /** Every factory preset, in the unit's order; empty when the unit has none. */
    std::vector<OrvelPresetPair> presets() const;
    void setCurrentPreset(const OrvelPresetPair& preset);
    OrvelPresetPair currentPreset() const;
};

/** An output-only hardware unit. */
class OrvelOutputUnit : public OrvelComponentUnit {
public:
    OrvelOutputUnit();
    void play();
    void stop();
};

/** An input-only hardware unit. */
class OrvelRecordingUnit : public OrvelComponentUnit {
public:
    OrvelRecordingUnit();
    void setRecordingCallback(const AURenderCallbackStruct* callback, const StreamDescription* format);
    void record();
    void stop();
};

/** Parameters are 32-bit floats on the global scope, element 0; failures are logged. */
class OrvelParameterUnit : public OrvelComponentUnit {
public:
    using OrvelComponentUnit::OrvelComponentUnit;

protected:
    float parameter(AudioUnitParameterID id) const;
    void setParameter(AudioUnitParameterID id, float value);
};

/** 'aufx'/'pmeq' (not available here: its instance is null and its calls log). */
class OrvelParametricEQUnit : public OrvelParameterUnit {
public:
    OrvelParametricEQUnit();
    float centreFrequency() const { return parameter(0); }
    void setCentreFrequency(float v) { setParameter(0, v); }
    float q() const { return parameter(1); }
    void setQ(float v) { setParameter(1, v); }
    float gain() const { return parameter(2); }
    void setGain(float v) { setParameter(2, v); }
};

/** 'aufx'/'nbeq' (not available here). */
class OrvelNBandEQUnit : public OrvelParameterUnit {
public:
    OrvelNBandEQUnit();
    UInt32 maxBands() const;
    UInt32 bands() const;
    void setBands(UInt32 count);
    void disableBand(UInt32 band);
    void enableBand(UInt32 band, UInt32 filterType, float frequency, float gain, float bandwidth);
};

/** 'aufx'/'lpas' (not available here). */
class OrvelLowPassUnit : public OrvelParameterUnit {
public:
    OrvelLowPassUnit();
    float frequency() const { return parameter(0); }
    void setFrequency(float v) { setParameter(0, v); }
    float resonance() const { return parameter(1); }
    void setResonance(float v) { setParameter(1, v); }
};

/** 'aufx'/'rvb2' (not available here). */
class OrvelReverbUnit : public OrvelParameterUnit {
public:
    OrvelReverbUnit();
    float dryWetMix() const { return parameter(0); }
    void setDryWetMix(float v) { setParameter(0, v); }
    float gain() const { return parameter(1); }
    void setGain(float v) { setParameter(1, v); }
    float minDelay() const { return parameter(2); }
    void setMinDelay(float v) { setParameter(2, v); }
    float maxDelay() const { return parameter(3); }
    void setMaxDelay(float v) { setParameter(3, v); }
    float decayTimeAt0hz() const { return parameter(4); }
    void setDecayTimeAt0hz(float v) { setParameter(4, v); }
    float decayTimeAtNyquist() const { return parameter(5); }
    void setDecayTimeAtNyquist(float v) { setParameter(5, v); }
    float randomiseReflections() const { return parameter(6); }
    void setRandomiseReflections(float v) { setParameter(6, v); }
};

/** A 440 Hz sine at 22,050 Hz, mono int16, amplitude 8,000, phase from the time stamp. */
class OrvelTestSignalGeneratorUnit : public OrvelCallbackUnit {
public:
    OrvelTestSignalGeneratorUnit();

private:
    static OSStatus render(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32,
                           UInt32 frames, AudioBufferList* io);
};

/** Pulls interleaved stereo float from upstream and writes two 8.24 channel buffers. Its
    output format is the 8.24 form it writes. */
class FloatTo8dot24ConverterUnit : public OrvelCallbackUnit {
public:
    static constexpr UInt32 kMaxFrames = 4096;
    FloatTo8dot24ConverterUnit();

private:
    static OSStatus render(void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32,
                           UInt32 frames, AudioBufferList* io);
    std::vector<float> pulled_;
};

#pragma once

// Audio components and units: the component registry, the property / scope / element model, and
// the calls that create, configure, initialise, render, start and stop units. Every call answers a
// status; 0 is success. The units behind these calls are ours (hardware input/output, summing
// mixer, format converter, preset equaliser); see the unit headers beside this one.
//
// Threads: everything but AudioUnitRender is main-thread configuration (any one thread at a time).
// AudioUnitRender and the render callbacks it calls run on the render thread, or on the thread of
// an offline chain that no one else touches.

#include "platform/audio/CoreAudioTypes.h"

namespace aud {
class Unit;
struct ComponentEntry;
} // namespace aud

using OSType = UInt32;
using AudioComponent = const aud::ComponentEntry*;
using AudioComponentInstance = aud::Unit*;
using AudioUnit = AudioComponentInstance;
using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitParameterID = UInt32;
using AudioUnitParameterValue = Float32;

struct AudioComponentDescription {
    OSType componentType = 0;
    OSType componentSubType = 0;
    OSType componentManufacturer = 0;
    UInt32 componentFlags = 0;
    UInt32 componentFlagsMask = 0;
};

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                      UInt32 inNumberFrames, AudioBufferList* ioData);

struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

struct AudioUnitConnection {
    AudioUnit sourceAudioUnit = nullptr;
    UInt32 sourceOutputNumber = 0;
    UInt32 destInputNumber = 0;
};

/** A preset: its number and its name. Names of factory presets are static text owned by the
    unit's class; nothing needs releasing. */
struct AUPreset {
    SInt32 presetNumber = 0;
    const char* presetName = nullptr;
};

/** The value of the factory-presets property: a pointer to a static, immutable list. */
struct AUPresetArray {
    UInt32 count = 0;
    const AUPreset* presets = nullptr;
};

// Four-character codes of components.
constexpr OSType kAudioUnitType_Output = fnd::fourCC("auou");
constexpr OSType kAudioUnitType_Mixer = fnd::fourCC("aumx");
constexpr OSType kAudioUnitType_FormatConverter = fnd::fourCC("aufc");
constexpr OSType kAudioUnitType_Effect = fnd::fourCC("aufx");
constexpr OSType kAudioUnitSubType_RemoteIO = fnd::fourCC("rioc");
constexpr OSType kAudioUnitSubType_MultiChannelMixer = fnd::fourCC("mcmx");
constexpr OSType kAudioUnitSubType_AU3DMixerEmbedded = fnd::fourCC("3dem");
constexpr OSType kAudioUnitSubType_AUConverter = fnd::fourCC("conv");
constexpr OSType kAudioUnitSubType_AUiPodEQ = fnd::fourCC("ipeq");
constexpr OSType kAudioUnitManufacturer_Apple = fnd::fourCC("appl");

// Scopes; an element is a bus number.
constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// Properties.
constexpr AudioUnitPropertyID kAudioUnitProperty_MakeConnection = 1;         // AudioUnitConnection
constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;           // AudioStreamBasicDescription
constexpr AudioUnitPropertyID kAudioUnitProperty_ElementCount = 11;          // UInt32
constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14; // UInt32
constexpr AudioUnitPropertyID kAudioUnitProperty_BypassEffect = 21;          // UInt32
constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;     // AURenderCallbackStruct
constexpr AudioUnitPropertyID kAudioUnitProperty_FactoryPresets = 24;        // const AUPresetArray*
constexpr AudioUnitPropertyID kAudioUnitProperty_PresentPreset = 36;         // AUPreset
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;      // UInt32
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005; // AURenderCallbackStruct
constexpr AudioUnitPropertyID kAUNBandEQProperty_NumberOfBands = 2200;       // UInt32
constexpr AudioUnitPropertyID kAUNBandEQProperty_MaxNumberOfBands = 2201;    // UInt32
/** Ours: the mixer's output peaks since the last read (two Float32, left then right); reading
    resets them. */
constexpr AudioUnitPropertyID kVelmoraMixerProperty_OutputPeaks = fnd::fourCC("vpek");

// Mixer parameters: the gain of an input bus (input scope, element = bus) or of the output
// (output scope, element 0); 1 is unity.
constexpr AudioUnitParameterID kMultiChannelMixerParam_Volume = 0;

// Statuses. Negative and distinct, so a log line names exactly what went wrong.
constexpr OSStatus kAudioUnitErr_InvalidProperty = -21001;
constexpr OSStatus kAudioUnitErr_InvalidScope = -21002;
constexpr OSStatus kAudioUnitErr_InvalidElement = -21003;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -21004;
constexpr OSStatus kAudioUnitErr_Initialized = -21005;
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -21006;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -21007;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -21008;
constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -21009;
constexpr OSStatus kAudioUnitErr_Uninitialized = -21010;
constexpr OSStatus kAudioUnitErr_NoConnection = -21011;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -21012;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -21013;
constexpr OSStatus kAudioUnitErr_InvalidUnit = -21014;
constexpr OSStatus kAudioUnitErr_InvalidBufferList = -21015;
constexpr OSStatus kAudioUnitErr_InvalidPropertySize = -21016;
constexpr OSStatus kAudioComponentErr_NotFound = -21017;
constexpr OSStatus kAudioUnitErr_NotAnOutputUnit = -21018;
constexpr OSStatus kAudioUnitErr_DeviceFailed = -21019;

// Render flag and time-stamp flag used by the graph.
constexpr UInt32 kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr UInt32 kAudioTimeStampHostTimeValid = 1u << 1;

/** Components: a zero field of `desc` matches anything. Answers the next component after
    `inComponent` (null: the first), in registration order, or null. */
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* desc);
OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* outDesc);
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* outInstance);
/** Stops the unit, drops every connection in other units that names it as their source (waiting
    out their current render cycle), and frees it. */
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable);
/** Fails with kAudioUnitErr_InvalidPropertySize when *ioDataSize is smaller than the value;
    on success *ioDataSize is the size written. */
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, UInt32* ioDataSize);
/** The size must be the value's own sizeof. A connection without a source unit, or a callback
    without a procedure, disconnects the element. A set value holds from then on. */
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* inData, UInt32 dataSize);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue);
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value,
                               UInt32 bufferOffsetInFrames);
OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);
/** Pulls `frames` rendered frames of output element `outputBus` into `ioData`. A buffer whose
    mData is null is pointed at the unit's own scratch memory. Render thread (or the one thread of
    an offline chain). */
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 outputBus, UInt32 frames,
                         AudioBufferList* ioData);
/** The hardware unit starts pulling its input element 0 once per cycle. */
OSStatus AudioOutputUnitStart(AudioUnit unit);
/** Synchronous: when it returns, no render callback of this unit runs or will run. */
OSStatus AudioOutputUnitStop(AudioUnit unit);

/*
 * Wraps the platform's hardware, mixer, converter and effect units in classes, and adds two nodes
 * that produce samples in their own render callbacks. Each wrapper's constructor picks its
 * component through one helper; later calls turn into property, parameter or start and stop calls
 * on unit(), with failures logged rather than returned. Getters start from a zero or default
 * value, so a failed property read still gives a defined answer. The software nodes instead
 * publish a stream format and a callback with the object as context, and the converter node pulls
 * its input from upstream during its own render.
 */
#include "core/engine/OrvelUnitWrappers.h"

#include "core/engine/OrvelUnitProperties.h"
#include "platform/audio/units/SampleFormat.h"
#include "platform/foundation/Log.h"

#include <cmath>

namespace {
std::shared_ptr<OrvelUnitDescription> appl(OSType type, OSType subtype) {
    return OrvelUnitDescription::appleUnitDescriptionWithType(type, subtype);
}
// Property setters take the address of a value, so the "enable" flag needs a named constant to
// point at.
constexpr UInt32 kOne = 1;
} // namespace

// Hardware ---------------------------------------------------------------------------------------

OrvelIOUnit::OrvelIOUnit() : OrvelComponentUnit(appl(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO)) {
    // On this unit element 0 is the output side, towards the speaker, and element 1 the input
    // side, from the microphone.
    OrvelSetUnitProperty(unit(), kAudioOutputUnitProperty_EnableIO, &kOne, kAudioUnitScope_Output, 0);
}

void OrvelIOUnit::enableRecordingVia(const AURenderCallbackStruct* callback, const StreamDescription* format) {
    OrvelSetUnitProperty(unit(), kAudioOutputUnitProperty_EnableIO, &kOne, kAudioUnitScope_Input, 1);
    // A null format leaves the element's stream format as it is. Output scope of element 1 is the
    // side from which the application receives microphone samples.
    if (format)
        OrvelSetUnitProperty(unit(), kAudioUnitProperty_StreamFormat,
                             static_cast<const AudioStreamBasicDescription*>(format), kAudioUnitScope_Output, 1);
    // A null callback becomes an all-null struct, which removes the input callback just as
    // disableRecording does.
    AURenderCallbackStruct cb = callback ? *callback : AURenderCallbackStruct{};
    OrvelSetUnitProperty(unit(), kAudioOutputUnitProperty_SetInputCallback, &cb, kAudioUnitScope_Global, 1);
}

void OrvelIOUnit::disableRecording() {
    AURenderCallbackStruct none{};
    OrvelSetUnitProperty(unit(), kAudioOutputUnitProperty_SetInputCallback, &none, kAudioUnitScope_Global, 1);
}

void OrvelIOUnit::start() { fnd::checkStatus(AudioOutputUnitStart(unit())); }
void OrvelIOUnit::stop() { fnd::checkStatus(AudioOutputUnitStop(unit())); }

OrvelOutputUnit::OrvelOutputUnit() : OrvelComponentUnit(appl(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO)) {
    OrvelSetUnitProperty(unit(), kAudioOutputUnitProperty_EnableIO, &kOne, kAudioUnitScope_Output, 0);
}
void OrvelOutputUnit::play() { fnd::checkStatus(AudioOutputUnitStart(unit())); }
void OrvelOutputUnit::stop() { fnd::checkStatus(AudioOutputUnitStop(unit())); }

OrvelRecordingUnit::OrvelRecordingUnit()
    : OrvelComponentUnit(appl(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO)) {
    OrvelSetUnitProperty(unit(), kAudioOutputUnitProperty_EnableIO, &kOne, kAudioUnitScope_Input, 1);
}

// Does the same as OrvelIOUnit::enableRecordingVia without the enabling step, which the
// constructor has already done. A null format or callback is treated the same way too.
void OrvelRecordingUnit::setRecordingCallback(const AURenderCallbackStruct* callback, const StreamDescription* format) {
    if (format)
        OrvelSetUnitProperty(unit(), kAudioUnitProperty_StreamFormat,
                             static_cast<const AudioStreamBasicDescription*>(format), kAudioUnitScope_Output, 1);
    AURenderCallbackStruct cb = callback ? *callback : AURenderCallbackStruct{};
    OrvelSetUnitProperty(unit(), kAudioOutputUnitProperty_SetInputCallback, &cb, kAudioUnitScope_Global, 1);
}
void OrvelRecordingUnit::record() { fnd::checkStatus(AudioOutputUnitStart(unit())); }
void OrvelRecordingUnit::stop() { fnd::checkStatus(AudioOutputUnitStop(unit())); }

// Mixers -----------------------------------------------------------------------------------------

OrvelMixerUnit::OrvelMixerUnit() : OrvelMixerUnit(kAudioUnitSubType_MultiChannelMixer) {}
// Lets a subclass choose another mixer subtype while sharing the bus count and peak code.
OrvelMixerUnit::OrvelMixerUnit(OSType subtype) : OrvelComponentUnit(appl(kAudioUnitType_Mixer, subtype)) {}
Orvel3DMixerUnit::Orvel3DMixerUnit() : OrvelMixerUnit(kAudioUnitSubType_AU3DMixerEmbedded) {}

void OrvelMixerUnit::setInputBusCount(UInt32 count) {
    OrvelSetUnitProperty(unit(), kAudioUnitProperty_ElementCount, &count, kAudioUnitScope_Input, 0);
}

// Answers 0 when the property cannot be read, since n is then left untouched.
UInt32 OrvelMixerUnit::inputBusCount() const {
    UInt32 n = 0;
    OrvelGetUnitProperty(unit(), kAudioUnitProperty_ElementCount, &n, kAudioUnitScope_Input, 0);
    return n;
}

// The unit hands out both peaks at once and resets them; each channel is read once.
void OrvelMixerUnit::readPeaks() {
    Float32 pair[2] = {0, 0};
    UInt32 size = sizeof pair;
    // Both channels come from a single read, because reading resets them in the unit. If it fails,
    // the previous peaks_ stay in place.
    if (fnd::checkStatus(AudioUnitGetProperty(unit(), kVelmoraMixerProperty_OutputPeaks, kAudioUnitScope_Global, 0,
                                              pair, &size))) {
        peaks_[0] = pair[0];
        peaks_[1] = pair[1];
    }
    // Set after a failure as well, so both channels can be answered from the stored values before
    // the unit is asked again.
    unread_[0] = unread_[1] = true;
}

// Calling leftPeak then rightPeak costs one read: the first call finds its flag false, reads, and
// clears only its own flag, so the second takes peaks_[1] straight from the store. The next
// leftPeak reads again.
float OrvelMixerUnit::leftPeak() {
    if (!unread_[0]) readPeaks();
    unread_[0] = false;
    return peaks_[0];
}

float OrvelMixerUnit::rightPeak() {
    if (!unread_[1]) readPeaks();
    unread_[1] = false;
    return peaks_[1];
}

// Converter and equaliser ------------------------------------------------------------------------

OrvelConverterUnit::OrvelConverterUnit()
    : OrvelComponentUnit(appl(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter)) {}

// The source is the unit's input scope and the target its output scope, both on element 0. A
// failed read returns a default StreamDescription.
StreamDescription OrvelConverterUnit::sourceFormat() const {
    StreamDescription d;
    OrvelGetUnitProperty(unit(), kAudioUnitProperty_StreamFormat, &d, kAudioUnitScope_Input, 0);
    return d;
}

StreamDescription OrvelConverterUnit::targetFormat() const {
    StreamDescription d;
    OrvelGetUnitProperty(unit(), kAudioUnitProperty_StreamFormat, &d, kAudioUnitScope_Output, 0);
    return d;
}

void OrvelConverterUnit::setSourceFormat(StreamDescription format) {
    OrvelSetUnitProperty(unit(), kAudioUnitProperty_StreamFormat, static_cast<const AudioStreamBasicDescription*>(&format),
                         kAudioUnitScope_Input, 0);
}

void OrvelConverterUnit::setTargetFormat(StreamDescription format) {
    OrvelSetUnitProperty(unit(), kAudioUnitProperty_StreamFormat, static_cast<const AudioStreamBasicDescription*>(&format),
                         kAudioUnitScope_Output, 0);
}

OrveliPodEQUnit::OrveliPodEQUnit() : OrvelComponentUnit(appl(kAudioUnitType_Effect, kAudioUnitSubType_AUiPodEQ)) {}

std::vector<OrvelPresetPair> OrveliPodEQUnit::presets() const { return OrvelFactoryPresets(unit()); }

std::vector<OrvelPresetPair> OrvelFactoryPresets(AudioUnit unit) {
    std::vector<OrvelPresetPair> out;
    const AUPresetArray* list = nullptr;
    // A failed status has already been logged by the getter; it and a null list both end as an
    // empty vector.
    if (OrvelGetUnitProperty(unit, kAudioUnitProperty_FactoryPresets, &list, kAudioUnitScope_Global, 0) != noErr || !list)
        return out;
    // A preset without a name gets an empty string, as std::string must not be built from a null
    // pointer.
    for (UInt32 i = 0; i < list->count; ++i)
        out.push_back({list->presets[i].presetNumber, list->presets[i].presetName ? list->presets[i].presetName : ""});
    return out;
}

void OrveliPodEQUnit::setCurrentPreset(const OrvelPresetPair& preset) {
    // The struct's name points into preset's own string and is not a separate copy.
    AUPreset p{preset.number, preset.name.c_str()};
    OrvelSetUnitProperty(unit(), kAudioUnitProperty_PresentPreset, &p, kAudioUnitScope_Global, 0);
}

OrvelPresetPair OrveliPodEQUnit::currentPreset() const {
    // Zeroed first, so a failed read answers number 0 with an empty name.
    AUPreset p{};
    OrvelGetUnitProperty(unit(), kAudioUnitProperty_PresentPreset, &p, kAudioUnitScope_Global, 0);
    return {p.presetNumber, p.presetName ? p.presetName : ""};
}

// Units with parameters --------------------------------------------------------------------------

float OrvelParameterUnit::parameter(AudioUnitParameterID id) const {
    AudioUnitParameterValue v = 0;
    fnd::checkStatus(AudioUnitGetParameter(unit(), id, kAudioUnitScope_Global, 0, &v));
    return v;
}

void OrvelParameterUnit::setParameter(AudioUnitParameterID id, float value) {
    // The last 0 is the frame offset within the buffer, so the change is not delayed inside it.
    fnd::checkStatus(AudioUnitSetParameter(unit(), id, kAudioUnitScope_Global, 0, value, 0));
}

// Logs the input stream format on creation. If the read fails, the default description is printed
// instead.
OrvelParametricEQUnit::OrvelParametricEQUnit() : OrvelParameterUnit(appl(kAudioUnitType_Effect, fnd::fourCC("pmeq"))) {
    StreamDescription d;
    OrvelGetUnitProperty(unit(), kAudioUnitProperty_StreamFormat, &d, kAudioUnitScope_Input, 0);
    OrvelPrintStreamDescription(&d);
}

OrvelNBandEQUnit::OrvelNBandEQUnit() : OrvelParameterUnit(appl(kAudioUnitType_Effect, fnd::fourCC("nbeq"))) {}

UInt32 OrvelNBandEQUnit::maxBands() const {
    UInt32 n = 0;
    OrvelGetUnitProperty(unit(), kAUNBandEQProperty_MaxNumberOfBands, &n, kAudioUnitScope_Global, 0);
    return n;
}

UInt32 OrvelNBandEQUnit::bands() const {
    UInt32 n = 0;
    OrvelGetUnitProperty(unit(), kAUNBandEQProperty_NumberOfBands, &n, kAudioUnitScope_Global, 0);
    return n;
}

void OrvelNBandEQUnit::setBands(UInt32 count) {
    OrvelSetUnitProperty(unit(), kAUNBandEQProperty_NumberOfBands, &count, kAudioUnitScope_Global, 0);
}

// Parameter ids are a base for the setting plus the band, so band 3 is switched off by writing 1
// to id 1003. Bands must stay below 1000, or the id would fall in the next setting's range.
void OrvelNBandEQUnit::disableBand(UInt32 band) { setParameter(1000 + band, 1); }

// Clears the band's off switch, then writes its four settings. Band 3 uses ids 1003, 2003, 3003,
// 4003 and 5003.
void OrvelNBandEQUnit::enableBand(UInt32 band, UInt32 filterType, float frequency, float gain, float bandwidth) {
    setParameter(1000 + band, 0);
    setParameter(2000 + band, float(filterType));
    setParameter(3000 + band, frequency);
    setParameter(4000 + band, gain);
    setParameter(5000 + band, bandwidth);
}

OrvelLowPassUnit::OrvelLowPassUnit() : OrvelParameterUnit(appl(kAudioUnitType_Effect, fnd::fourCC("lpas"))) {}
OrvelReverbUnit::OrvelReverbUnit() : OrvelParameterUnit(appl(kAudioUnitType_Effect, fnd::fourCC("rvb2"))) {}

// Software nodes ---------------------------------------------------------------------------------

OrvelTestSignalGeneratorUnit::OrvelTestSignalGeneratorUnit() {
    streamDescription = StreamDescription::int16Format(22050, 1);
    callbackData = AURenderCallbackStruct{&render, this};
}

OSStatus OrvelTestSignalGeneratorUnit::render(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32,
                                              UInt32 frames, AudioBufferList* io) {
    // An int16 sample takes 2 bytes, so 512 frames need at least 1024 bytes. A missing or short
    // buffer is refused before anything is written.
    if (!io || io->mNumberBuffers < 1 || !io->mBuffers[0].mData || io->mBuffers[0].mDataByteSize < frames * 2)
        return kAudioUnitErr_InvalidBufferList;
    auto* out = static_cast<std::int16_t*>(io->mBuffers[0].mData);
    // Taking the phase from the sample time keeps the wave continuous across buffers with no
    // stored state. Without a time stamp the buffer starts at phase 0.
    const double t = ts ? ts->mSampleTime : 0;
    // The factor is 2π × 440 / 22050, the phase step per sample. From time 0 the first two samples
    // are 0 and 1000, and the peak of 8000 fits int16 easily.
    for (UInt32 i = 0; i < frames; ++i) out[i] = std::int16_t(std::sin((t + i) * 0.12537875771522522) * 8000.0);
    return noErr;
}

// Room for kMaxFrames stereo frames, 8192 floats, is allocated here so that rendering need not
// allocate.
FloatTo8dot24ConverterUnit::FloatTo8dot24ConverterUnit() : pulled_(kMaxFrames * 2, 0.0f) {
    streamDescription = aud::makeDescription(aud::SampleKind::Fixed824, 2, false, 44100);
    // The callback keeps this object's address and casts it back in render, so the object must
    // stay alive and in place while the callback is in use.
    callbackData = AURenderCallbackStruct{&render, this};
}

OSStatus FloatTo8dot24ConverterUnit::render(void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                            UInt32, UInt32 frames, AudioBufferList* io) {
    auto* self = static_cast<FloatTo8dot24ConverterUnit*>(context);
    // The pull buffer is preallocated: no variable-length stack buffer on the render thread.
    if (frames > kMaxFrames) return kAudioUnitErr_TooManyFramesToProcess;
    if (!io || io->mNumberBuffers < 2) return kAudioUnitErr_InvalidBufferList;
    // Both output channels are checked before pulling; a 32-bit sample takes 4 bytes, so 512
    // frames need 2048 bytes in each.
    for (UInt32 c = 0; c < 2; ++c)
        if (!io->mBuffers[c].mData || io->mBuffers[c].mDataByteSize < frames * 4) return kAudioUnitErr_InvalidBufferList;
    AudioBufferList pull;
    pull.mNumberBuffers = 1;
    // A stereo float frame is 8 bytes: 512 frames make 4096 bytes, and 4096 frames fill pulled_
    // exactly.
    pull.mBuffers[0] = AudioBuffer{2, frames * 8, self->pulled_.data()};
    const OSStatus st =
        self->upstreamRenderFlags(flags, ts, self->sourceComponent.sourceOutputNumber, frames, &pull);
    if (st) fnd::RtLog::post("AU Error %d / %x", st, double(UInt32(st)));
    // Reads through the buffer list rather than pulled_, because a render call may point mData at
    // its own buffer.
    const float* in = static_cast<const float*>(pull.mBuffers[0].mData);
    for (UInt32 c = 0; c < 2; ++c) {
        auto* out = static_cast<std::int32_t*>(io->mBuffers[c].mData);
        // Splits the interleaved pairs: frame 3 has its first channel at index 6 and its second at
        // 7.
        for (UInt32 i = 0; i < frames; ++i) out[i] = aud::floatTo824(in[2 * i + c]);
    }
    return noErr;
}

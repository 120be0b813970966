// The component registry and the C calls over the unit model.

#include "platform/audio/units/AudioUnit.h"
#include "platform/audio/units/ConverterUnit.h"
#include "platform/audio/units/HardwareIOUnit.h"
#include "platform/audio/units/MixerUnit.h"
#include "platform/audio/units/PresetEQUnit.h"

#include <iterator>

using aud::ComponentEntry;
using aud::Unit;

namespace {

// Gives each unit class the same function signature, so a table row can hold a plain pointer to
// it. The unit receives the description of the row it was made from, which lets one class serve
// two rows: MixerUnit is built for both mixer subtypes and gets a different componentSubType each
// time.
template <class T>
Unit* make(const AudioComponentDescription& d) {
    return new T(d);
}

// Fills the three codes that AudioComponentFindNext compares. The manufacturer is fixed here, so a
// search that names a different one finds no row.
AudioComponentDescription desc(OSType type, OSType sub) {
    AudioComponentDescription d;
    d.componentType = type;
    d.componentSubType = sub;
    d.componentManufacturer = kAudioUnitManufacturer_Apple;
    return d;
}

// Only the units something makes are registered; other subtypes find nothing.
const ComponentEntry kComponents[] = {
    {desc(kAudioUnitType_Output, kAudioUnitSubType_RemoteIO), &make<aud::HardwareIOUnit>},
    {desc(kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer), &make<aud::MixerUnit>},
    {desc(kAudioUnitType_Mixer, kAudioUnitSubType_AU3DMixerEmbedded), &make<aud::MixerUnit>},
    {desc(kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter), &make<aud::ConverterUnit>},
    {desc(kAudioUnitType_Effect, kAudioUnitSubType_AUiPodEQ), &make<aud::PresetEQUnit>},
};

// Zero in the wanted description is a wildcard; a zero in a row is not. A search for the mixer
// type with subtype 0 and manufacturer 0 therefore finds the two mixer rows, one per call.
bool matches(OSType want, OSType have) { return want == 0 || want == have; }

// Compares addresses, not contents, so a foreign pointer is refused without being read. Null
// matches no row either.
bool isComponent(AudioComponent c) {
    for (const ComponentEntry& e : kComponents)
        if (&e == c) return true;
    return false;
}

} // namespace

// A component handle is the address of its row in kComponents, so a search resumes by passing the
// previous result: the scan starts one row further on. Passing the last row starts at the end of
// the table and gives null, which ends the caller's loop.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* d) {
    if (!d) return nullptr;
    auto it = std::begin(kComponents);
    if (inComponent) {
        // Must precede the addition below, since pointer arithmetic is defined only inside the
        // table.
        if (!isComponent(inComponent)) return nullptr;
        it = inComponent + 1;
    }
    for (; it != std::end(kComponents); ++it) {
        const AudioComponentDescription& c = it->description;
        if (matches(d->componentType, c.componentType) && matches(d->componentSubType, c.componentSubType) &&
            matches(d->componentManufacturer, c.componentManufacturer))
            return it;
    }
    return nullptr;
}

OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* outDesc) {
    if (!isComponent(component) || !outDesc) return kAudioComponentErr_NotFound;
    *outDesc = component->description;
    return noErr;
}

// The result is set to null before the component is checked, so a failed lookup leaves the caller
// null and no stale handle. A unit made here is released with AudioComponentInstanceDispose.
OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* outInstance) {
    if (!outInstance) return kAudioUnitErr_InvalidPropertyValue;
    *outInstance = nullptr;
    if (!isComponent(component)) return kAudioComponentErr_NotFound;
    *outInstance = component->make(component->description);
    return noErr;
}

// The order matters: the other units drop their connections from this one while it still exists,
// and only then is it uninitialized and deleted, so they are not left pulling from freed memory.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) {
    if (!Unit::isLive(instance)) return kAudioUnitErr_InvalidUnit;
    instance->prepareDispose();
    std::vector<Unit*> others;
    {
        // The lock covers only the copy, so dropConnectionsFrom runs without this mutex held. The
        // copy can go stale after that, hence the second isLive question in the loop.
        std::lock_guard<std::mutex> lock(Unit::liveMutex());
        others = Unit::liveUnits();
    }
    for (Unit* u : others)
        if (u != instance && Unit::isLive(u)) u->dropConnectionsFrom(instance);
    instance->uninitialize();
    delete instance;
    return noErr;
}

// Returns from the function that uses it, so it fits only functions answering an OSStatus. It
// tests for null alone; the caller must pass a unit that has not been disposed.
#define VELMORA_CHECK_UNIT(u)                                                                                      \
    if (!(u)) return kAudioUnitErr_InvalidUnit

OSStatus AudioUnitGetPropertyInfo(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable) {
    VELMORA_CHECK_UNIT(unit);
    return unit->getPropertyInfo(id, scope, element, outDataSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, UInt32* ioDataSize) {
    VELMORA_CHECK_UNIT(unit);
    // Both pointers are checked here, ahead of the unit. The other property and parameter calls
    // hand their data pointers on as they come.
    if (!outData || !ioDataSize) return kAudioUnitErr_InvalidPropertyValue;
    return unit->getProperty(id, scope, element, outData, ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* inData, UInt32 dataSize) {
    VELMORA_CHECK_UNIT(unit);
    return unit->setProperty(id, scope, element, inData, dataSize);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                               AudioUnitParameterValue* outValue) {
    VELMORA_CHECK_UNIT(unit);
    return unit->getParameter(id, scope, element, outValue);
}

// The unnamed last argument, a frame offset into the buffer in the Core Audio API, is ignored.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                               AudioUnitParameterValue value, UInt32) {
    VELMORA_CHECK_UNIT(unit);
    return unit->setParameter(id, scope, element, value);
}

OSStatus AudioUnitInitialize(AudioUnit unit) {
    VELMORA_CHECK_UNIT(unit);
    return unit->initialize();
}

OSStatus AudioUnitUninitialize(AudioUnit unit) {
    VELMORA_CHECK_UNIT(unit);
    return unit->uninitialize();
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 outputBus, UInt32 frames, AudioBufferList* ioData) {
    VELMORA_CHECK_UNIT(unit);
    return unit->render(ioActionFlags, inTimeStamp, outputBus, frames, ioData);
}

OSStatus AudioOutputUnitStart(AudioUnit unit) {
    VELMORA_CHECK_UNIT(unit);
    return unit->start();
}

OSStatus AudioOutputUnitStop(AudioUnit unit) {
    VELMORA_CHECK_UNIT(unit);
    return unit->stop();
}

/*
 * Links the nodes of the graph and manages the life of platform units. A component unit passes its
 * source to the platform, which then does the pulling; a callback unit only records its source,
 * and upstreamRenderFlags pulls it later. In both, a source's platform unit takes precedence over
 * its callback.
 */
#include "core/engine/OrvelUnit.h"

#include "core/engine/OrvelUnitProperties.h"
#include "platform/foundation/Log.h"

OrvelComponentUnit::OrvelComponentUnit(std::shared_ptr<OrvelUnitDescription> description)
    : description_(std::move(description)) {
    fnd::checkStatus(AudioComponentInstanceNew(description_ ? description_->component() : nullptr, &component_));
}

OrvelComponentUnit::~OrvelComponentUnit() {
    if (!component_) return;
    fnd::checkStatus(AudioUnitUninitialize(component_));
    initialised_ = false;
    fnd::checkStatus(AudioComponentInstanceDispose(component_));
    component_ = nullptr;
}

void OrvelComponentUnit::setUpstreamUnit(OrvelUnit* source, UInt32 outBus, UInt32 inBus) {
    // A null source leaves the present connection as it is; disconnectUpstream removes it. A
    // callback unit, in contrast, clears its records on null.
    if (!source) return;
    if (AudioUnit src = source->unit()) {
        AudioUnitConnection c{src, outBus, inBus};
        OrvelSetUnitProperty(component_, kAudioUnitProperty_MakeConnection, &c, kAudioUnitScope_Input, inBus);
        return;
    }
    // The format is set before the callback, so that the input already expects the source's frame
    // layout when it first pulls. outBus plays no part for a software source.
    if (const StreamDescription* format = source->outputFormat())
        OrvelSetUnitProperty(component_, kAudioUnitProperty_StreamFormat,
                             static_cast<const AudioStreamBasicDescription*>(format), kAudioUnitScope_Input, inBus);
    AURenderCallbackStruct cb = source->callback() ? *source->callback() : AURenderCallbackStruct{};
    OrvelSetUnitProperty(component_, kAudioUnitProperty_SetRenderCallback, &cb, kAudioUnitScope_Input, inBus);
}

void OrvelComponentUnit::disconnectUpstream(UInt32 inBus) {
    // Nothing records which kind of source feeds the input, so both the connection and the
    // callback are cleared.
    AudioUnitConnection none{nullptr, 0, inBus};
    OrvelSetUnitProperty(component_, kAudioUnitProperty_MakeConnection, &none, kAudioUnitScope_Input, inBus);
    AURenderCallbackStruct noCallback{};
    OrvelSetUnitProperty(component_, kAudioUnitProperty_SetRenderCallback, &noCallback, kAudioUnitScope_Input, inBus);
}

void OrvelComponentUnit::initialise() {
    if (initialised_) return;
    fnd::checkStatus(AudioUnitInitialize(component_));
    initialised_ = true;
}

void OrvelComponentUnit::uninitialise() {
    // Runs whatever initialised_ says; clearing the flag lets the next initialise reach the
    // platform again.
    fnd::checkStatus(AudioUnitUninitialize(component_));
    initialised_ = false;
}

void OrvelCallbackUnit::setUpstreamUnit(OrvelUnit* source, UInt32 outBus, UInt32 inBus) {
    // Both records are cleared first, so a change from one kind of source to the other leaves no
    // stale entry that upstreamRenderFlags would follow.
    sourceComponent = AudioUnitConnection{};
    sourceCallback = AURenderCallbackStruct{};
    if (!source) return;
    sourceComponent.sourceAudioUnit = source->unit();
    sourceComponent.sourceOutputNumber = outBus;
    sourceComponent.destInputNumber = inBus;
    // The struct is copied, but its inputProcRefCon still points at the source's data, which must
    // outlive this link.
    if (!source->unit() && source->callback()) sourceCallback = *source->callback();
}

void OrvelCallbackUnit::disconnectUpstream(UInt32) {
    sourceComponent = AudioUnitConnection{};
    sourceCallback = AURenderCallbackStruct{};
}

OSStatus OrvelCallbackUnit::upstreamRenderFlags(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                                UInt32 bus, UInt32 frames, AudioBufferList* io) {
    if (sourceComponent.sourceAudioUnit) return AudioUnitRender(sourceComponent.sourceAudioUnit, flags, ts, bus, frames, io);
    if (sourceCallback.inputProc) return sourceCallback.inputProc(sourceCallback.inputProcRefCon, flags, ts, bus, frames, io);
    return kAudioUnitErr_NoConnection;
}

/*
 * Wraps the audio unit calls that tests repeat: creating an instance, setting a stream format,
 * feeding an input bus from a callback or another unit, and synthesising samples. The owning
 * object converts to the raw handle, so it can go straight into the helpers, which hand back the
 * OSStatus for the test to check. A synthetic source is installed with its static render function
 * and its own address as context, so it must outlive that registration.
 */
#pragma once

// Small helpers shared by the unit tests: owned instances and render-callback sources.

#include "platform/audio/units/AudioUnit.h"
#include "platform/audio/units/SampleFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace vtest {

/** An instance of a registered component, disposed with the object. */
class OwnedUnit {
public:
    OwnedUnit(OSType type, OSType sub) {
        AudioComponentDescription d;
        d.componentType = type;
        d.componentSubType = sub;
        d.componentManufacturer = kAudioUnitManufacturer_Apple;
        AudioComponent c = AudioComponentFindNext(nullptr, &d);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(AudioComponentInstanceNew(c, &unit_), noErr);
    }
    ~OwnedUnit() {
        if (unit_) AudioComponentInstanceDispose(unit_);
    }
    OwnedUnit(const OwnedUnit&) = delete;
    OwnedUnit& operator=(const OwnedUnit&) = delete;
    AudioUnit get() const { return unit_; }
    operator AudioUnit() const { return unit_; }
    /** Disposes now (the destructor then does nothing). */
    void dispose() {
        AudioComponentInstanceDispose(unit_);
        unit_ = nullptr;
    }

private:
    AudioUnit unit_ = nullptr;
};

inline OSStatus setFormat(AudioUnit u, AudioUnitScope scope, UInt32 element, const AudioStreamBasicDescription& d) {
    return AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, scope, element, &d, sizeof d);
}

// Tests take a callback off a bus again by passing a null proc and context.
inline OSStatus setCallback(AudioUnit u, UInt32 bus, AURenderCallback proc, void* ctx) {
    AURenderCallbackStruct cb{proc, ctx};
    return AudioUnitSetProperty(u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, bus, &cb, sizeof cb);
}

// The connection is a property of the destination, which pulls from the source, so `in` serves
// both as the element and inside the struct.
inline OSStatus connect(AudioUnit source, UInt32 out, AudioUnit dest, UInt32 in) {
    AudioUnitConnection c{source, out, in};
    return AudioUnitSetProperty(dest, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, in, &c, sizeof c);
}

/** A render callback whose samples come from a function of (channel, absolute frame). */
struct Source {
    AudioStreamBasicDescription format;
    std::function<float(UInt32 channel, double frame)> sample;
    int calls = 0;

    static OSStatus render(void* ctx, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
                           AudioBufferList* io) {
        auto* s = static_cast<Source*>(ctx);
        ++s->calls;
        aud::PcmLayout l;
        // The call is already counted here, so a cycle refused with -1 still shows up in `calls`.
        if (!aud::pcmLayout(s->format, &l) || !aud::bufferListFits(l, io, frames)) return -1;
        float left[16384], right[16384];
        for (UInt32 i = 0; i < frames; ++i) {
            // The position is absolute, so the signal runs on across cycles: with mSampleTime 512,
            // i = 3 asks for frame 515.
            left[i] = s->sample(0, ts->mSampleTime + i);
            right[i] = s->sample(1, ts->mSampleTime + i);
        }
        aud::writePlanes(l, io, frames, left, right);
        return noErr;
    }
};

} // namespace vtest

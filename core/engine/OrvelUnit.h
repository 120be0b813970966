#pragma once

// The nodes of the engine's graph. An OrvelComponentUnit owns one platform audio unit; an
// OrvelCallbackUnit is a software node that renders through its own render callback (the sequence
// player and the scrubber are of this kind). Graph changes, initialisation, start and stop happen
// on the main thread; render callbacks run on the render thread.

#include "core/engine/OrvelUnitDescription.h"
#include "core/storage/StreamDescription.h"
#include "platform/audio/units/AudioUnit.h"

#include <memory>

class OrvelUnit {
public:
    OrvelUnit() = default;
    virtual ~OrvelUnit() = default;
    OrvelUnit(const OrvelUnit&) = delete;
    OrvelUnit& operator=(const OrvelUnit&) = delete;

    /** The platform unit, or null for a software node. */
    virtual AudioUnit unit() const { return nullptr; }
    /** The node's own render callback, or null. */
    virtual const AURenderCallbackStruct* callback() const { return nullptr; }
    /** The format the node renders, or null. */
    virtual const StreamDescription* outputFormat() const { return nullptr; }
    virtual void initialise() { initialised_ = true; }
    virtual void uninitialise() { initialised_ = false; }
    /** setUpstreamUnit(unit, 0, 0). */
    void setUpstreamUnit(OrvelUnit* unit) { setUpstreamUnit(unit, 0, 0); }
    virtual void setUpstreamUnit(OrvelUnit*, UInt32 /*outBus*/, UInt32 /*inBus*/) {}
    virtual void disconnectUpstream(UInt32 /*inBus*/) {}
    bool initialised() const { return initialised_; }

protected:
    bool initialised_ = false;
};

/** Owns one platform unit instance, disposed with the wrapper. */
class OrvelComponentUnit : public OrvelUnit {
public:
    /** Creates an instance of the description's component (on failure the instance stays null). */
    explicit OrvelComponentUnit(std::shared_ptr<OrvelUnitDescription> description);
    /** Uninitialises and disposes of the instance; disposing drops every connection that names
        it and waits out a running cycle. */
    ~OrvelComponentUnit() override;

    AudioUnit unit() const override { return component_; }
    const OrvelUnitDescription* description() const { return description_.get(); }

    using OrvelUnit::setUpstreamUnit;
    /** A platform-unit source is connected (make-connection); a software source lends its
        format and its callback to input element `inBus`. */
    void setUpstreamUnit(OrvelUnit* source, UInt32 outBus, UInt32 inBus) override;
    void disconnectUpstream(UInt32 inBus) override;
    /** At most once until uninitialised; the flag is set even after a failure. */
    void initialise() override;
    void uninitialise() override;

private:
    std::shared_ptr<OrvelUnitDescription> description_;
    AudioUnit component_ = nullptr;
};

/** A software node. The upstream records are set on the main thread while no cycle renders
    through the node; upstreamRenderFlags runs on the render thread (or an offline chain's). */
class OrvelCallbackUnit : public OrvelUnit {
public:
    OrvelCallbackUnit() = default;

    using OrvelUnit::setUpstreamUnit;
    void setUpstreamUnit(OrvelUnit* source, UInt32 outBus, UInt32 inBus) override;
    void disconnectUpstream(UInt32 inBus) override;
    /** Renders the upstream unit, or calls the upstream callback, with these arguments. */
    OSStatus upstreamRenderFlags(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                                 UInt32 frames, AudioBufferList* io);
    const AudioUnitConnection* source() const { return &sourceComponent; }
    const AURenderCallbackStruct* callback() const override { return &callbackData; }
    const StreamDescription* outputFormat() const override { return &streamDescription; }

protected:
    AudioUnitConnection sourceComponent;
    AURenderCallbackStruct sourceCallback;
    StreamDescription streamDescription;
    AURenderCallbackStruct callbackData;
};

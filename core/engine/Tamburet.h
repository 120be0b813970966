#pragma once

// The process-wide graph host: the hardware input/output unit and one mixer whose output 0 feeds
// the hardware. Made on first use and never destroyed, so no render thread outlives it at exit.
// Main thread only.

#include "core/engine/OrvelUnitWrappers.h"

#include <memory>

class Tamburet {
public:
    /** The shared host, created on first use: the hardware unit, the mixer (the embedded 3D mixer
        unless set3DMixerDesired(false) came first) and mixer output 0 connected to hardware input 0. */
    static Tamburet* sharedInstance();
    /** Takes effect only before the shared instance exists. */
    static void set3DMixerDesired(bool desired);

    OrvelMixerUnit* mixer() const { return mixer_.get(); }
    OrvelIOUnit* hardware() const { return hardware_.get(); }

    /** The destination's setUpstreamUnit(source, sourceBus, destinationBus). */
    void connect(OrvelUnit* source, UInt32 sourceBus, OrvelUnit* destination, UInt32 destinationBus);
    /** connect(source, 0, destination, 0). */
    void connect(OrvelUnit* source, OrvelUnit* destination) { connect(source, 0, destination, 0); }
    /** Clears exactly the destination's input bus, whatever source is named; once it returns, no
        cycle renders through the old source. */
    void disconnect(OrvelUnit* source, UInt32 sourceBus, OrvelUnit* destination, UInt32 destinationBus);
    /** Starts the hardware unit, which from then on pulls the graph. */
    void play();
    /** Synchronous. */
    void stop();
    /** The mixer, then the hardware unit. */
    void initialise();
    void uninitialise();

private:
    Tamburet();
    ~Tamburet();
    std::unique_ptr<OrvelIOUnit> hardware_;
    std::unique_ptr<OrvelMixerUnit> mixer_;
};

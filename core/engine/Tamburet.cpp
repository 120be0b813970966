/*
 * Builds the hardware unit and a mixer, joins them, and forwards control calls to them.
 * Connections are held by the destination, so connecting and disconnecting act on that unit alone
 * and do nothing when it is null.
 */
#include "core/engine/Tamburet.h"

#include <atomic>

namespace {
std::atomic<bool> g3DMixerDesired{true};
} // namespace

Tamburet* Tamburet::sharedInstance() {
    static Tamburet* host = new Tamburet();
    return host;
}

void Tamburet::set3DMixerDesired(bool desired) { g3DMixerDesired.store(desired); }

Tamburet::Tamburet() {
    hardware_ = std::make_unique<OrvelIOUnit>();
    if (g3DMixerDesired.load()) mixer_ = std::make_unique<Orvel3DMixerUnit>();
    else mixer_ = std::make_unique<OrvelMixerUnit>();
    connect(mixer_.get(), hardware_.get());
}

Tamburet::~Tamburet() {
    // The hardware must stop before the mixer is freed, since while running it pulls its samples
    // from the mixer.
    hardware_->stop();
    mixer_.reset();
    hardware_.reset();
}

void Tamburet::connect(OrvelUnit* source, UInt32 sourceBus, OrvelUnit* destination, UInt32 destinationBus) {
    if (destination) destination->setUpstreamUnit(source, sourceBus, destinationBus);
}

void Tamburet::disconnect(OrvelUnit*, UInt32, OrvelUnit* destination, UInt32 destinationBus) {
    if (destination) destination->disconnectUpstream(destinationBus);
}

void Tamburet::play() { hardware_->start(); }
void Tamburet::stop() { hardware_->stop(); }

void Tamburet::initialise() {
    mixer_->initialise();
    hardware_->initialise();
}

void Tamburet::uninitialise() {
    mixer_->uninitialise();
    hardware_->uninitialise();
}

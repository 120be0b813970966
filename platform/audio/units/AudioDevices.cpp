/*
 * Chooses and opens the device that drives the render cycle, and implements the one that is pumped
 * by hand. Opening, listing and the microphone question all start from preferredKind(), which
 * reads the process-wide manual flag first and the environment second, afresh on each call. A
 * changed choice therefore affects later calls, not devices already open. When PortAudio gives no
 * device, open() falls back to the timed one.
 */
#include "platform/audio/units/AudioDevices.h"

#include "platform/foundation/Log.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace aud {

namespace {
std::atomic<bool> gManual{false};

std::string envChoice() {
    const char* v = std::getenv("VELMORA_AUDIO");
    return v ? std::string(v) : std::string();
}
} // namespace

ManualDevice::ManualDevice(bool input, DeviceCycle cycle, void* context)
    : input_(input), cycle_(cycle), context_(context) {}

ManualDevice::~ManualDevice() { stop(); }

bool ManualDevice::start() {
    running_.store(true);
    return true;
}

void ManualDevice::stop() {
    running_.store(false);
    // Wait out a pump that passed the running check before the store (bounded).
    const std::uint64_t target = entered_.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (exited_.load() < target && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

bool ManualDevice::pump(UInt32 frames, const float* in, float* out) {
    // Counted before running_ is read: a pump that still sees true is then already in the entered_
    // value that stop() loads after its store, so stop() knows to wait for it. With the two steps
    // swapped, a cycle could begin unnoticed.
    entered_.fetch_add(1);
    const bool run = running_.load();
    if (run) cycle_(context_, input_ ? in : nullptr, input_ ? 2 : 0, out, frames);
    exited_.fetch_add(1);
    return run;
}

void AudioDevices::useManual(bool manual) { gManual.store(manual); }

bool AudioDevices::manualInUse() { return gManual.load(); }

std::string AudioDevices::preferredKind() {
    if (gManual.load()) return "manual";
    const std::string choice = envChoice();
    if (choice == "null") return "null";
    // Other values, and an unset variable, also lead here.
    return "portaudio";
}

std::unique_ptr<AudioDevice> AudioDevices::open(bool wantInput, DeviceCycle cycle, void* context) {
    const std::string kind = preferredKind();
    if (kind == "manual") return std::make_unique<ManualDevice>(wantInput, cycle, context);
    if (kind == "portaudio") {
        std::string why;
        if (auto d = openPortAudioDevice(wantInput, cycle, context, &why)) return d;
        // One flag for the whole process: later failures fall back without logging.
        static std::once_flag once;
        std::call_once(once, [&] { fnd::Log("Audio device unavailable (%@); using the silent device", why); });
    }
    return openTimedNullDevice(wantInput, cycle, context);
}

std::vector<AudioDeviceInfo> AudioDevices::list() {
    if (preferredKind() != "portaudio") return {};
    return listPortAudioDevices();
}

bool AudioDevices::inputAvailable(UInt32* channels) {
    UInt32 n = 0;
    const std::string kind = preferredKind();
    if (kind == "manual") {
        n = 2;
    } else if (kind == "null") {
        // The timed device has a microphone when a file stands in for it.
        n = std::getenv("VELMORA_AUDIO_INPUT") ? 2 : 0;
    } else {
        // Only the default input counts, capped at stereo: eight channels are reported as 2.
        for (const AudioDeviceInfo& d : listPortAudioDevices())
            if (d.defaultInput) n = UInt32(std::min(d.maxInputChannels, 2));
        if (n == 0 && std::getenv("VELMORA_AUDIO_INPUT")) n = 2;
    }
    if (channels) *channels = n;
    return n > 0;
}

} // namespace aud

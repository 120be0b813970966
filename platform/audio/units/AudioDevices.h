#pragma once

// The devices under the hardware unit. Three kinds, chosen automatically:
//  - PortAudio over the ALSA host API ("default" reaches PipeWire or PulseAudio), 44,100 Hz
//    float32, 512 frames a cycle; duplex when input is wanted and an input device exists;
//  - a timed null device that keeps the render clock running in real time when no device can be
//    opened (servers, CI); VELMORA_AUDIO_INPUT=FILE plays that file (looping) as the microphone,
//    VELMORA_AUDIO_OUTPUT=FILE.wav captures everything output to a float WAV;
//  - a manual device that tests pump cycle by cycle.
// VELMORA_AUDIO=null|portaudio overrides the choice; tests call AudioDevices::useManual().
//
// A device calls its cycle function on its render thread with interleaved float frames. stop()
// is synchronous: when it returns, no cycle runs or will run.

#include "platform/audio/CoreAudioTypes.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace aud {

constexpr double kDeviceRate = 44100.0;
constexpr UInt32 kDeviceFramesPerCycle = 512;

/** `in` holds `inChannels` interleaved channels (null when there is no input); `out` takes
    interleaved stereo. */
using DeviceCycle = void (*)(void* context, const float* in, UInt32 inChannels, float* out, UInt32 frames);

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    /** "portaudio", "null" or "manual". */
    virtual const char* kind() const = 0;
    /** Input channels delivered to the cycle (0 when output only). */
    virtual UInt32 inputChannels() const = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

/** The device tests drive: each pump runs one cycle on the caller's thread. */
class ManualDevice final : public AudioDevice {
public:
    ManualDevice(bool input, DeviceCycle cycle, void* context);
    ~ManualDevice() override;
    const char* kind() const override { return "manual"; }
    UInt32 inputChannels() const override { return input_ ? 2 : 0; }
    bool start() override;
    void stop() override;
    bool running() const override { return running_.load(); }

    /** Runs one cycle of `frames` frames: `in` is interleaved stereo (null: silence), `out`
        receives interleaved stereo. Answers false, leaving `out` untouched, when the device is
        not started. Any one thread at a time. */
    bool pump(UInt32 frames, const float* in, float* out);

private:
    bool input_;
    DeviceCycle cycle_;
    void* context_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> entered_{0}, exited_{0};
};

struct AudioDeviceInfo {
    std::string name;
    std::string hostApi;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    bool defaultInput = false;
    bool defaultOutput = false;
};

class AudioDevices {
public:
    /** Every device opened from now on is a ManualDevice (tests). */
    static void useManual(bool manual = true);
    static bool manualInUse();
    /** Opens the device the environment or the fallback rules choose. Never null: a device that
        cannot be opened gives the timed null device, logged once. */
    static std::unique_ptr<AudioDevice> open(bool wantInput, DeviceCycle cycle, void* context);
    /** The devices PortAudio's ALSA host API offers (empty under the manual or null choice). */
    static std::vector<AudioDeviceInfo> list();
    /** Whether a microphone exists, and its channels (at most 2). */
    static bool inputAvailable(UInt32* channels);
    /** "portaudio", "null" or "manual": what open() would try first. */
    static std::string preferredKind();
};

std::unique_ptr<AudioDevice> openPortAudioDevice(bool wantInput, DeviceCycle cycle, void* context, std::string* why);
std::vector<AudioDeviceInfo> listPortAudioDevices();
/** While no PortAudio stream is open, the next open or list sees the devices as they are now
    (PortAudio reads the device list only when it starts). */
void rescanPortAudioDevices();
std::unique_ptr<AudioDevice> openTimedNullDevice(bool wantInput, DeviceCycle cycle, void* context);

} // namespace aud

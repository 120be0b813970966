#pragma once

// The hardware input/output unit. Element 0 is the speaker (enabled), element 1 the microphone
// (disabled until enable-IO is set on the input scope). Client formats: input scope element 0
// (what it pulls from upstream) and output scope element 1 (what the program receives); the
// device side is 44,100 Hz float32 stereo.
//
// One cycle: capture; call the input callback when input is enabled; pull element 0, convert to
// float stereo and clip to +-1; output. AudioUnitRender on element 1 gives every caller within a
// cycle the same captured frames (mono duplicated for stereo clients); outside a cycle it fails.
//
// The device opens at the first Initialize and survives Uninitialize; it is reopened when the
// input setting changes and closed when the unit is disposed. Start and stop are synchronous.
// While a PortAudio device runs, a watchdog turns a stalled or vanished stream into an
// interruption of the audio session and reopens the device until it runs again. Start and stop
// on the main thread.

#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/DeviceWatchdog.h"
#include "platform/audio/units/Unit.h"

#include <memory>

namespace aud {

class HardwareIOUnit final : public Unit {
public:
    explicit HardwareIOUnit(const AudioComponentDescription& description);
    ~HardwareIOUnit() override;

    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         UInt32* ioSize) override;
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    OSStatus start() override;
    OSStatus stop() override;
    void prepareDispose() override;
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 outputBus, UInt32 frames,
                    AudioBufferList* ioData) override;

    /** The open device, or null before the first Initialize. */
    AudioDevice* device() const { return device_.get(); }
    bool isRunning() const { return device_ && device_->running(); }

protected:
    OSStatus acceptFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format,
                          PcmLayout* layout) override;
    OSStatus doInitialize() override;
    void doUninitialize() override;
    OSStatus doRender(const RenderTable&, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                      AudioBufferList*) override {
        return kAudioUnitErr_CannotDoInCurrentContext;
    }

private:
    static void cycleThunk(void* context, const float* in, UInt32 inChannels, float* out, UInt32 frames);
    void cycle(const float* in, UInt32 inChannels, float* out, UInt32 frames);
    void watchDevice();
    bool reopenDevice();

    UInt32 enableOutput_ = 1;
    UInt32 enableInput_ = 0;
    std::unique_ptr<AudioDevice> device_;
    bool deviceInput_ = false;
    std::unique_ptr<DeviceWatchdog> watchdog_;
    std::atomic<std::uint64_t> cycles_{0};

    // Render-thread state, sized at Initialize.
    std::vector<float> capture_;           // interleaved stereo of the current cycle
    std::vector<float> left_, right_;      // planes of the element 0 pull
    std::vector<float> micLeft_, micRight_; // planes of element 1 renders
    std::vector<unsigned char> pullScratch_;
    std::atomic<bool> inCycle_{false};
    UInt32 cycleFrames_ = 0;
    Float64 sampleTime_ = 0;
    OSStatus lastPullStatus_ = noErr;
    OSStatus lastInputStatus_ = noErr;
};

/** The manual device under a hardware unit, or null (tests). */
ManualDevice* manualDeviceOf(AudioUnit unit);

} // namespace aud

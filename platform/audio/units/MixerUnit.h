#pragma once

// The summing mixer behind both the multichannel and the embedded 3D mixer components. We sum
// ourselves rather than spatialise: every live input is already a stereo mix, so a unity float sum
// (mono feeding both channels, no pan law, no clamp; the hardware unit clips) keeps players, the
// microphone and the scrubber sample-exact, which the tests rely on.

#include "platform/audio/units/Unit.h"

#include <memory>

namespace aud {

class MixerUnit final : public Unit {
public:
    explicit MixerUnit(const AudioComponentDescription& description);

    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         UInt32* ioSize) override;
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue* value) override;
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value) override;

protected:
    UInt32 maxInputCount() const override { return kMaxBuses; }
    OSStatus acceptFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format,
                          PcmLayout* layout) override;
    OSStatus doInitialize() override;
    OSStatus doRender(const RenderTable& table, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                      UInt32 outputBus, UInt32 frames, AudioBufferList* ioData) override;

private:
    std::unique_ptr<std::atomic<float>[]> busGain_;
    std::atomic<float> outputGain_{1.0f};
    std::atomic<float> peakLeft_{0.0f};
    std::atomic<float> peakRight_{0.0f};
    // Render-thread scratch, sized at Initialize.
    std::vector<unsigned char> busScratch_;
    std::vector<float> sumL_, sumR_, tmpL_, tmpR_;
    std::array<OSStatus, kMaxBuses> lastStatus_{};
};

} // namespace aud

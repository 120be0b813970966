#pragma once

// The format converter: int16, float32 and 8.24; interleaved or not; one or two channels (two to
// one keeps the left). Equal rates only: the graph runs at one rate and files are converted when
// they are read.

#include "platform/audio/units/Unit.h"

namespace aud {

class ConverterUnit final : public Unit {
public:
    explicit ConverterUnit(const AudioComponentDescription& description);

protected:
    OSStatus doInitialize() override;
    OSStatus doRender(const RenderTable& table, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                      UInt32 outputBus, UInt32 frames, AudioBufferList* ioData) override;

private:
    std::vector<unsigned char> inScratch_;
    std::vector<float> left_, right_;
};

} // namespace aud

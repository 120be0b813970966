/*
 * Pulls one block from input element 0 in the input's format, unpacks it into two float planes,
 * then packs those into the output's format. Initialising sizes the memory that rendering uses, so
 * it must come first. Both steps check the rates, and a rate of 0 counts as unset and agrees with
 * any other.
 */
#include "platform/audio/units/ConverterUnit.h"

namespace aud {

namespace {
bool ratesAgree(Float64 a, Float64 b) { return a == 0 || b == 0 || a == b; }
} // namespace

ConverterUnit::ConverterUnit(const AudioComponentDescription& description)
    : Unit(description, 1, 1, makeDescription(SampleKind::Float32, 2, true)) {}

OSStatus ConverterUnit::doInitialize() {
    if (!ratesAgree(configTable().inputs[0].format.mSampleRate, outputFormats_[0].mSampleRate))
        return kAudioUnitErr_FormatNotSupported;
    inScratch_.assign(std::size_t(maxFrames_) * kMaxBytesPerBufferFrame * 2, 0);
    left_.assign(maxFrames_, 0.0f);
    right_.assign(maxFrames_, 0.0f);
    return noErr;
}

OSStatus ConverterUnit::doRender(const RenderTable& table, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                 UInt32, UInt32 frames, AudioBufferList* ioData) {
    const InputBus& in = table.inputs[0];
    // A connection made while initialised may have brought another rate.
    if (!ratesAgree(in.format.mSampleRate, outputFormats_[0].mSampleRate)) return kAudioUnitErr_FormatNotSupported;
    AudioBufferListStorage<2> list;
    pointAtScratch(in.layout, list.list(), frames, inScratch_.data());
    if (OSStatus st = pullInput(table, 0, flags, ts, frames, list.list())) return st;
    // The source was handed this list and could change its pointers or sizes, so it is checked
    // before the planes are read from it.
    if (!bufferListFits(in.layout, list.list(), frames)) return kAudioUnitErr_InvalidBufferList;
    readPlanes(in.layout, list.list(), frames, left_.data(), right_.data());
    writePlanes(outputLayouts_[0], ioData, frames, left_.data(), right_.data());
    return noErr;
}

} // namespace aud

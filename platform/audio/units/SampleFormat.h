#pragma once

// The linear PCM forms our units carry, and the render-safe conversions between them and a pair
// of float planes. Every unit reads its inputs and writes its outputs through these, so the
// conversions are written once: int16 <-> float is s / 32,768 and round-half-even(x * 32,768)
// (clamped, NaN -> 0), which makes int16 -> float -> int16 exact; 8.24 is x * 2^24, clamped.

#include "platform/audio/CoreAudioTypes.h"

namespace aud {

enum class SampleKind { Int16, Float32, Fixed824 };

/** A linear PCM form we carry: 1 or 2 channels of int16, float32 or 8.24, interleaved or not. */
struct PcmLayout {
    SampleKind kind = SampleKind::Float32;
    UInt32 channels = 2;
    bool interleaved = true;
    UInt32 bytesPerSample() const { return kind == SampleKind::Int16 ? 2 : 4; }
    /** Buffers an AudioBufferList of this form holds. */
    UInt32 bufferCount() const { return interleaved ? 1 : channels; }
    /** Bytes one frame takes in one buffer. */
    UInt32 bytesPerBufferFrame() const { return interleaved ? channels * bytesPerSample() : bytesPerSample(); }
};

/** The layout of a description, or false when it is not a form we carry (wrong format id,
    channel count, sample kind, or byte counts that disagree with the flags). */
bool pcmLayout(const AudioStreamBasicDescription& d, PcmLayout* out);

/** A description of the given form at the given rate. */
AudioStreamBasicDescription makeDescription(SampleKind kind, UInt32 channels, bool interleaved,
                                            Float64 rate = 44100.0);

/** The most bytes one frame takes in one buffer, for sizing scratch memory. */
constexpr UInt32 kMaxBytesPerBufferFrame = 8;

/** Whether `list` has the right number of buffers, each with room for `frames` frames. */
bool bufferListFits(const PcmLayout& layout, const AudioBufferList* list, UInt32 frames);

/** Reads `frames` frames into two float planes; a mono source fills both. Render-safe. */
void readPlanes(const PcmLayout& layout, const AudioBufferList* list, UInt32 frames, float* left,
                float* right);
/** Writes `frames` frames from two float planes; a mono target takes the left plane. */
void writePlanes(const PcmLayout& layout, AudioBufferList* list, UInt32 frames, const float* left,
                 const float* right);

/** int16 <-> float and 8.24 <-> float, as described above. */
float int16ToFloat(std::int16_t s);
std::int16_t floatToInt16(float x);
std::int32_t floatTo824(float x);
float fixed824ToFloat(std::int32_t s);

/** Points each buffer of `list` into `scratch` (bufferCount buffers of frames * bytesPerBufferFrame
    each, laid out one after another) and sets the sizes. `list` must have room for the buffers. */
void pointAtScratch(const PcmLayout& layout, AudioBufferList* list, UInt32 frames, void* scratch);

} // namespace aud

/*
 * Checks and builds linear PCM descriptions, and moves samples between audio buffer lists and a
 * pair of float planes. The PcmLayout that pcmLayout yields picks the sample type, stride and
 * buffer count for readPlanes, writePlanes and pointAtScratch. Those three check nothing
 * themselves, so a list must match its layout beforehand, which bufferListFits can tell for
 * reading and writing. No state is kept between calls.
 */
#include "platform/audio/units/SampleFormat.h"

#include <cmath>
#include <cstring>

namespace aud {

// Leaves *out alone on failure, so a caller's earlier layout survives a refusal. A null out makes
// this a plain yes or no test.
bool pcmLayout(const AudioStreamBasicDescription& d, PcmLayout* out) {
    if (d.mFormatID != kAudioFormatLinearPCM) return false;
    if (d.mChannelsPerFrame < 1 || d.mChannelsPerFrame > 2) return false;
    if (d.mFramesPerPacket != 1) return false;
    if (d.mFormatFlags & kAudioFormatFlagIsBigEndian) return false;
    PcmLayout l;
    l.channels = d.mChannelsPerFrame;
    l.interleaved = !(d.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
    // Six bits of the flags give the number of fraction bits in fixed-point samples: 0 for plain
    // int16, 24 for 8.24. A 32-bit integer format with 0 fraction bits is therefore refused rather
    // than read as 8.24.
    const UInt32 fraction = (d.mFormatFlags >> kLinearPCMFormatFlagsSampleFractionShift) & 0x3F;
    if (d.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (d.mBitsPerChannel != 32 || fraction != 0) return false;
        l.kind = SampleKind::Float32;
    } else if (d.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
        if (d.mBitsPerChannel == 16 && fraction == 0) l.kind = SampleKind::Int16;
        else if (d.mBitsPerChannel == 32 && fraction == 24) l.kind = SampleKind::Fixed824;
        else return false;
    } else {
        return false;
    }
    // The packed flag is not tested; the byte counts decide instead. Stereo int16 must say 4 bytes
    // per frame when interleaved and 2 when not, so 16-bit samples padded into 32-bit slots fail
    // here.
    if (d.mBytesPerFrame != l.bytesPerBufferFrame() || d.mBytesPerPacket != d.mBytesPerFrame) return false;
    if (out) *out = l;
    return true;
}

AudioStreamBasicDescription makeDescription(SampleKind kind, UInt32 channels, bool interleaved, Float64 rate) {
    AudioStreamBasicDescription d;
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    switch (kind) {
    case SampleKind::Float32: d.mFormatFlags = kAudioFormatFlagsNativeFloatPacked; d.mBitsPerChannel = 32; break;
    case SampleKind::Int16:
        d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        d.mBitsPerChannel = 16;
        break;
    case SampleKind::Fixed824:
        d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                         (24u << kLinearPCMFormatFlagsSampleFractionShift);
        d.mBitsPerChannel = 32;
        break;
    }
    if (!interleaved) d.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    const UInt32 bytes = d.mBitsPerChannel / 8;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = interleaved ? bytes * channels : bytes;
    d.mBytesPerPacket = d.mBytesPerFrame;
    return d;
}

// A null mData fails even when frames is 0. Larger buffers pass, since only the minimum counts:
// 512 frames of interleaved stereo int16 need 512 * 4 = 2,048 bytes.
bool bufferListFits(const PcmLayout& layout, const AudioBufferList* list, UInt32 frames) {
    if (!list || list->mNumberBuffers != layout.bufferCount()) return false;
    const UInt32 need = frames * layout.bytesPerBufferFrame();
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        const AudioBuffer& buf = list->mBuffers[b];
        if (buf.mData == nullptr || buf.mDataByteSize < need) return false;
    }
    return true;
}

namespace {

// NaN fails both comparisons and the last select turns it into 0. Adding and taking away
// 1.5 x 2^23 leaves the whole number that the current rounding mode (half to even by default)
// gives, as nearbyint would, without a library call.
inline std::int16_t toInt16(float x) {
    // Full scale is not symmetric: 1.0 scales to 32768 and is cut to 32767, while -1.0 lands on
    // -32768 exactly.
    float scaled = x * 32768.0f;
    scaled = scaled >= 32767.0f ? 32767.0f : scaled;
    scaled = scaled <= -32768.0f ? -32768.0f : scaled;
    scaled = x == x ? scaled : 0.0f;
    // Floats from 2^23 to 2^24 are 1 apart, and the clamp keeps the sum inside that range for
    // either sign. For example 2.5 gives 12582914.5, a tie that goes to the even 12582914, so 2 is
    // left. Compiler options that let float sums be reordered could cancel the constant and lose
    // the rounding.
    const float rounded = (scaled + 12582912.0f) - 12582912.0f;
    return std::int16_t(int(rounded));
}

inline float fromInt16(std::int16_t s) { return float(s) * (1.0f / 32768.0f); }

} // namespace

float int16ToFloat(std::int16_t s) { return fromInt16(s); }

std::int16_t floatToInt16(float x) { return toInt16(x); }

// Works in double because a float cannot hold 2147483647 exactly. 1.0 becomes 16777216, and
// anything from 128.0 up is held at the largest integer. NaN must leave first: it would trip
// neither limit and reach an integer conversion that is undefined for it.
std::int32_t floatTo824(float x) {
    if (!(x == x)) return 0;
    const double scaled = double(x) * 16777216.0;
    if (scaled >= 2147483647.0) return 2147483647;
    if (scaled <= -2147483648.0) return -2147483647 - 1;
    return std::int32_t(std::nearbyint(scaled));
}

float fixed824ToFloat(std::int32_t s) { return float(double(s) / 16777216.0); }

namespace {

// The stride counts samples of T, not bytes: 2 steps over the other channel of an interleaved
// pair, 1 walks a buffer holding a single channel.
template <class T, class F>
void readChannel(const void* data, UInt32 stride, UInt32 frames, float* dst, F conv) {
    const T* src = static_cast<const T*>(data);
    for (UInt32 i = 0; i < frames; ++i) dst[i] = conv(src[std::size_t(i) * stride]);
}

template <class T, class F>
void writeChannel(void* data, UInt32 stride, UInt32 frames, const float* src, F conv) {
    T* dst = static_cast<T*>(data);
    for (UInt32 i = 0; i < frames; ++i) dst[std::size_t(i) * stride] = conv(src[i]);
}

void readOne(SampleKind kind, const void* data, UInt32 stride, UInt32 frames, float* dst) {
    switch (kind) {
    case SampleKind::Float32: readChannel<float>(data, stride, frames, dst, [](float v) { return v; }); break;
    case SampleKind::Int16: readChannel<std::int16_t>(data, stride, frames, dst, fromInt16); break;
    case SampleKind::Fixed824: readChannel<std::int32_t>(data, stride, frames, dst, fixed824ToFloat); break;
    }
}

void writeOne(SampleKind kind, void* data, UInt32 stride, UInt32 frames, const float* src) {
    switch (kind) {
    case SampleKind::Float32: writeChannel<float>(data, stride, frames, src, [](float v) { return v; }); break;
    case SampleKind::Int16: writeChannel<std::int16_t>(data, stride, frames, src, toInt16); break;
    case SampleKind::Fixed824: writeChannel<std::int32_t>(data, stride, frames, src, floatTo824); break;
    }
}

// Interleaved stereo in one pass over both channels: the compiler vectorises the float copies
// and the 16-bit reads.
template <class T, class F>
void readStereo(const void* data, UInt32 frames, float* left, float* right, F conv) {
    const T* src = static_cast<const T*>(data);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = conv(src[2 * i]);
        right[i] = conv(src[2 * i + 1]);
    }
}

template <class T, class F>
void writeStereo(void* data, UInt32 frames, const float* left, const float* right, F conv) {
    T* dst = static_cast<T*>(data);
    for (std::size_t i = 0; i < frames; ++i) {
        dst[2 * i] = conv(left[i]);
        dst[2 * i + 1] = conv(right[i]);
    }
}

const void* offsetBytes(const void* p, std::size_t bytes) { return static_cast<const char*>(p) + bytes; }
void* offsetBytes(void* p, std::size_t bytes) { return static_cast<char*>(p) + bytes; }

} // namespace

void readPlanes(const PcmLayout& l, const AudioBufferList* list, UInt32 frames, float* left, float* right) {
    if (l.interleaved && l.channels == 2 && l.kind == SampleKind::Int16) {
        readStereo<std::int16_t>(list->mBuffers[0].mData, frames, left, right, fromInt16);
    } else if (l.interleaved && l.channels == 2 && l.kind == SampleKind::Float32) {
        readStereo<float>(list->mBuffers[0].mData, frames, left, right, [](float v) { return v; });
    } else if (l.interleaved) {
        // Reached by mono and by stereo 8.24. The stride equals the channel count, and the right
        // channel starts one sample in, which is 4 bytes for 8.24.
        const void* data = list->mBuffers[0].mData;
        readOne(l.kind, data, l.channels, frames, left);
        if (l.channels == 2) readOne(l.kind, offsetBytes(data, l.bytesPerSample()), 2, frames, right);
    } else {
        readOne(l.kind, list->mBuffers[0].mData, 1, frames, left);
        if (l.channels == 2) readOne(l.kind, list->mBuffers[1].mData, 1, frames, right);
    }
    if (l.channels == 1) std::memcpy(right, left, sizeof(float) * frames);
}

// Mirrors the branches of readPlanes, so a form added to one needs its twin in the other. A mono
// target ignores right rather than mixing the two planes.
void writePlanes(const PcmLayout& l, AudioBufferList* list, UInt32 frames, const float* left, const float* right) {
    if (l.interleaved && l.channels == 2 && l.kind == SampleKind::Int16) {
        writeStereo<std::int16_t>(list->mBuffers[0].mData, frames, left, right, toInt16);
    } else if (l.interleaved && l.channels == 2 && l.kind == SampleKind::Float32) {
        writeStereo<float>(list->mBuffers[0].mData, frames, left, right, [](float v) { return v; });
    } else if (l.interleaved) {
        void* data = list->mBuffers[0].mData;
        writeOne(l.kind, data, l.channels, frames, left);
        if (l.channels == 2) writeOne(l.kind, offsetBytes(data, l.bytesPerSample()), 2, frames, right);
    } else {
        writeOne(l.kind, list->mBuffers[0].mData, 1, frames, left);
        if (l.channels == 2) writeOne(l.kind, list->mBuffers[1].mData, 1, frames, right);
    }
}

// For 512 frames of non-interleaved stereo float32 each buffer takes 2,048 bytes and the second
// begins at byte 2,048. For the forms pcmLayout accepts, frames * kMaxBytesPerBufferFrame bytes of
// scratch hold the whole list, as two separate 4-byte channels also add up to 8.
void pointAtScratch(const PcmLayout& l, AudioBufferList* list, UInt32 frames, void* scratch) {
    const UInt32 bytes = frames * l.bytesPerBufferFrame();
    list->mNumberBuffers = l.bufferCount();
    for (UInt32 b = 0; b < l.bufferCount(); ++b) {
        list->mBuffers[b].mNumberChannels = l.interleaved ? l.channels : 1;
        list->mBuffers[b].mDataByteSize = bytes;
        list->mBuffers[b].mData = offsetBytes(scratch, std::size_t(b) * bytes);
    }
}

} // namespace aud

/*
 * Converts PCM buffers to interleaved floats and back, with full scale at 1.0, and changes channel
 * counts in between. Both directions copy 32-bit interleaved floats directly and otherwise walk
 * sample by sample, finding each one from the planar or interleaved layout. Neither direction
 * checks pointers or sizes, so a caller should pass a description accepted by isUsablePCM and
 * buffers accepted by bufferListFits. Bytes are read and written through memcpy or one at a time,
 * so buffers need no alignment.
 */
#include "platform/audio/files/SampleFormat.h"

#include "platform/audio/units/SampleFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace afs {

namespace {

template <class Fn>
void forEachSample(const AudioStreamBasicDescription& d, std::size_t frames, Fn fn) {
    const unsigned ch = d.mChannelsPerFrame;
    for (std::size_t f = 0; f < frames; ++f)
        for (unsigned c = 0; c < ch; ++c) fn(f, c);
}

// Scales by 2^(bits-1), rounds in the current mode and clips. At 16 bits, 1.0 becomes 32768 and
// clips to 32767, while -1.0 gives exactly -32768. The work is done in double because a float
// cannot hold the 32-bit limit 2147483647.
inline std::int32_t toInt(float x, int bits) {
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(x)) return 0;
    const double scale = double(std::int64_t(1) << (bits - 1));
    double v = std::nearbyint(double(x) * scale);
    const double hi = scale - 1, lo = -scale;
    return std::int32_t(std::clamp(v, lo, hi));
}

/** Interleaved 16-bit output, the client format of imports: the same values as toInt(x, 16),
    eight at a time where nearbyint would be a library call per sample. */
void floatToShorts(const float* in, std::size_t count, unsigned char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f), hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f);
    auto four = [&](const float* p) {
        __m128 v = _mm_mul_ps(_mm_loadu_ps(p), scale);
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v)); // NaN gives 0
        // Clipping comes before the conversion, which turns a value too large for 32 bits into the
        // most negative integer.
        v = _mm_max_ps(_mm_min_ps(v, hi), lo);
        return _mm_cvtps_epi32(v); // rounds as the current mode says: nearest even
    };
    // The two groups are already within 16 bits, so the saturating pack just narrows them. Up to
    // seven leftover samples go to the scalar loop.
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(four(in + i), four(in + i + 4)));
#endif
    for (; i < count; ++i) {
        const std::int16_t v = aud::floatToInt16(in[i]); // the same value as toInt(x, 16)
        std::memcpy(out + 2 * i, &v, 2);
    }
}

} // namespace

// The offset applies to the source alone; out is filled from its start.
void pcmToFloat(const AudioStreamBasicDescription& d, const AudioBufferList& src, std::size_t offset,
                std::size_t frames, float* out) {
    const unsigned ch = d.mChannelsPerFrame;
    const bool planar = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    const bool isFloat = d.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool isSigned = d.mFormatFlags & kAudioFormatFlagIsSignedInteger;
    const unsigned bits = d.mBitsPerChannel, bps = bits / 8;
    if (!planar && isFloat && bits == 32) {
        // One copy is enough because a packed frame here is exactly ch floats.
        std::memcpy(out, static_cast<const char*>(src.mBuffers[0].mData) + offset * d.mBytesPerFrame,
                    frames * ch * sizeof(float));
        return;
    }
    forEachSample(d, frames, [&](std::size_t f, unsigned c) {
        const unsigned char* p =
            planar ? static_cast<const unsigned char*>(src.mBuffers[c].mData) + (offset + f) * bps
                   : static_cast<const unsigned char*>(src.mBuffers[0].mData) +
                         (offset + f) * d.mBytesPerFrame + c * bps;
        float v = 0;
        if (isFloat) {
            if (bits == 32) {
                float x;
                std::memcpy(&x, p, 4);
                v = x;
            } else {
                double x;
                std::memcpy(&x, p, 8);
                v = float(x);
            }
        } else if (bits == 8) {
            // Unsigned bytes have their zero at 128: 0 gives -1.0, 128 gives 0.0 and 255 gives
            // 127/128.
            v = isSigned ? float(std::int8_t(p[0])) / 128.0f : (float(p[0]) - 128.0f) / 128.0f;
        } else if (bits == 16) {
            std::int16_t x;
            std::memcpy(&x, p, 2);
            v = float(x) * (1.0f / 32768.0f);
        } else if (bits == 24) {
            // The three bytes are placed at the top of a 32-bit word and shifted back down, which
            // spreads the sign: FF FF FF becomes FFFFFF00 and then -1.
            std::int32_t x = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                          std::uint32_t(p[2]) << 24) >> 8;
            v = float(x) * (1.0f / 8388608.0f);
        } else {
            std::int32_t x;
            std::memcpy(&x, p, 4);
            // Dividing by a power of two is exact in double, so the one rounding is the final step
            // to float.
            v = float(double(x) / 2147483648.0);
        }
        out[f * ch + c] = v;
    });
}

// Here the offset applies to the destination and in is read from its start, so a caller can fill
// one buffer list in several calls.
void floatToPcm(const AudioStreamBasicDescription& d, const float* in, std::size_t frames,
                AudioBufferList& dst, std::size_t offset) {
    const unsigned ch = d.mChannelsPerFrame;
    const bool planar = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    const bool isFloat = d.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool isSigned = d.mFormatFlags & kAudioFormatFlagIsSignedInteger;
    const unsigned bits = d.mBitsPerChannel, bps = bits / 8;
    if (!planar && isFloat && bits == 32) {
        std::memcpy(static_cast<char*>(dst.mBuffers[0].mData) + offset * d.mBytesPerFrame, in,
                    frames * ch * sizeof(float));
        return;
    }
    if (!planar && !isFloat && isSigned && bits == 16) {
        floatToShorts(in, frames * ch, static_cast<unsigned char*>(dst.mBuffers[0].mData) + offset * d.mBytesPerFrame);
        return;
    }
    forEachSample(d, frames, [&](std::size_t f, unsigned c) {
        unsigned char* p =
            planar ? static_cast<unsigned char*>(dst.mBuffers[c].mData) + (offset + f) * bps
                   : static_cast<unsigned char*>(dst.mBuffers[0].mData) +
                         (offset + f) * d.mBytesPerFrame + c * bps;
        const float x = in[f * ch + c];
        if (isFloat) {
            if (bits == 32) {
                std::memcpy(p, &x, 4);
            } else {
                double v = x;
                std::memcpy(p, &v, 8);
            }
        } else if (bits == 8) {
            std::int32_t v = toInt(x, 8);
            // Adding 128 moves the signed range -128..127 to 0..255, with silence at 128.
            p[0] = isSigned ? std::uint8_t(std::int8_t(v)) : std::uint8_t(v + 128);
        } else if (bits == 16) {
            std::int16_t v = std::int16_t(toInt(x, 16));
            std::memcpy(p, &v, 2);
        } else if (bits == 24) {
            std::int32_t v = toInt(x, 24);
            // Lowest byte first. The dropped top byte merely repeats the sign, as toInt has
            // clipped to 24 bits.
            p[0] = std::uint8_t(v);
            p[1] = std::uint8_t(v >> 8);
            p[2] = std::uint8_t(v >> 16);
        } else {
            std::int32_t v = toInt(x, 32);
            std::memcpy(p, &v, 4);
        }
    });
}

void mapChannels(const float* in, std::size_t frames, unsigned inChannels, float* out,
                 unsigned outChannels) {
    if (inChannels == outChannels) {
        std::memmove(out, in, frames * inChannels * sizeof(float));
    } else if (inChannels == 1) {
        // Runs from the last frame to the first so that in and out may be the same buffer: frame f
        // is written at f * outChannels or above, past the samples still to be read.
        for (std::size_t f = frames; f-- > 0;)
            for (unsigned c = 0; c < outChannels; ++c) out[f * outChannels + c] = in[f];
    } else if (outChannels == 1 && inChannels == 2) {
        // Halving keeps two full-scale channels within range: 1.0 and 0.5 give 0.75.
        for (std::size_t f = 0; f < frames; ++f) out[f] = 0.5f * (in[2 * f] + in[2 * f + 1]);
    } else {
        // Surplus input channels are dropped and missing ones become silence, so 2 to 4 gives
        // left, right, 0, 0. When the count grows, the buffers must not overlap, because the
        // writes run ahead of the reads.
        for (std::size_t f = 0; f < frames; ++f)
            for (unsigned c = 0; c < outChannels; ++c)
                out[f * outChannels + c] = c < inChannels ? in[f * inChannels + c] : 0.0f;
    }
}

bool bufferListFits(const AudioStreamBasicDescription& d, const AudioBufferList* abl,
                    std::size_t frames) {
    if (!abl) return false;
    const bool planar = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    const UInt32 wanted = planar ? d.mChannelsPerFrame : 1;
    if (abl->mNumberBuffers != wanted) return false;
    for (UInt32 i = 0; i < wanted; ++i) {
        const AudioBuffer& b = abl->mBuffers[i];
        if (frames > 0 && !b.mData) return false;
        // Room is counted from the start of the buffer, so a caller converting at an offset has to
        // include it in frames. 480 frames of 16-bit stereo need 1920 bytes interleaved, or 960 in
        // each of two planar buffers.
        if (std::size_t(b.mDataByteSize) < frames * d.mBytesPerFrame) return false;
    }
    return true;
}

} // namespace afs

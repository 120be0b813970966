#pragma once

// The plain records and constants shared by every audio service of platform/audio.

#include "platform/foundation/FourCC.h"

#include <cstdint>

using OSStatus = std::int32_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using UInt64 = std::uint64_t;
using SInt64 = std::int64_t;
using Float32 = float;
using Float64 = double;
using Boolean = std::uint8_t;
using AudioFormatID = std::uint32_t;
using AudioFormatFlags = std::uint32_t;

constexpr OSStatus noErr = 0;

/** 40 bytes, laid out as the platform's stream description. */
struct AudioStreamBasicDescription {
    Float64 mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    UInt32 mBytesPerPacket = 0;
    UInt32 mFramesPerPacket = 0;
    UInt32 mBytesPerFrame = 0;
    UInt32 mChannelsPerFrame = 0;
    UInt32 mBitsPerChannel = 0;
    UInt32 mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

constexpr AudioFormatID kAudioFormatLinearPCM = fnd::fourCC("lpcm");
constexpr AudioFormatID kAudioFormatMPEG4AAC = fnd::fourCC("aac ");

constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
constexpr AudioFormatFlags kAudioFormatFlagIsAlignedHigh = 1u << 4;
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;
constexpr AudioFormatFlags kAudioFormatFlagIsNonMixable = 1u << 6;
constexpr AudioFormatFlags kLinearPCMFormatFlagsSampleFractionShift = 7;
constexpr AudioFormatFlags kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
/** Signed integer, packed, non-interleaved, 24 fraction bits: the 8.24 fixed-point form. */
constexpr AudioFormatFlags kAudioFormatFlagsAudioUnitCanonical =
    kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved |
    (24u << kLinearPCMFormatFlagsSampleFractionShift);

struct AudioBuffer {
    UInt32 mNumberChannels = 0;
    UInt32 mDataByteSize = 0;
    void* mData = nullptr;
};

/** A variable-length record: mBuffers holds mNumberBuffers entries. Callers that need more than
    one buffer allocate room for them (see AudioBufferListStorage). */
struct AudioBufferList {
    UInt32 mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

/** An AudioBufferList with room for N buffers, usable wherever an AudioBufferList* is wanted. */
template <int N>
struct AudioBufferListStorage {
    UInt32 mNumberBuffers = N;
    AudioBuffer mBuffers[N];
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(this); }
};

struct SMPTETime {
    std::int16_t mSubframes = 0, mSubframeDivisor = 0;
    UInt32 mCounter = 0, mType = 0, mFlags = 0;
    std::int16_t mHours = 0, mMinutes = 0, mSeconds = 0, mFrames = 0;
};

struct AudioTimeStamp {
    Float64 mSampleTime = 0;
    UInt64 mHostTime = 0;
    Float64 mRateScalar = 0;
    UInt64 mWordClockTime = 0;
    SMPTETime mSMPTETime;
    UInt32 mFlags = 0;
    UInt32 mReserved = 0;
};

using AudioUnitRenderActionFlags = UInt32;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 1u << 4;

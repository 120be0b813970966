/*
 * Fills in the missing fields of an audio format description supplied by the caller. The size
 * query and the completing call support a single property, and AAC and linear PCM are the two
 * formats that can be completed.
 */
#include "platform/audio/files/AudioFormat.h"

#include <cstring>

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID inPropertyID, UInt32, const void*,
                                    UInt32* outPropertyDataSize) {
    if (inPropertyID != kAudioFormatProperty_FormatInfo) return kVelmoraFileErr_UnknownProperty;
    if (outPropertyDataSize) *outPropertyDataSize = sizeof(AudioStreamBasicDescription);
    return noErr;
}

OSStatus AudioFormatGetProperty(AudioFormatPropertyID inPropertyID, UInt32, const void*,
                                UInt32* ioPropertyDataSize, void* outPropertyData) {
    if (inPropertyID != kAudioFormatProperty_FormatInfo) return kVelmoraFileErr_UnknownProperty;
    if (!ioPropertyDataSize || !outPropertyData) return kVelmoraFileErr_Param;
    if (*ioPropertyDataSize < sizeof(AudioStreamBasicDescription)) return kVelmoraFileErr_BadPropertySize;
    AudioStreamBasicDescription d;
    // Works on a copy, so a refused description leaves the caller's data unchanged and the pointer
    // needs no special alignment.
    std::memcpy(&d, outPropertyData, sizeof d);
    if (d.mFormatID == kAudioFormatMPEG4AAC) {
        if (d.mSampleRate == 0) d.mSampleRate = 44100;
        if (d.mChannelsPerFrame == 0) d.mChannelsPerFrame = 2;
        d.mFramesPerPacket = 1024;
        // AAC packets vary in size, so no fixed byte or bit count applies.
        d.mBytesPerPacket = d.mBytesPerFrame = 0;
        d.mBitsPerChannel = 0;
        // Tested after the defaults are filled in, so a zero rate or channel count passes as
        // 44,100 or 2.
        if (d.mChannelsPerFrame > 8 || d.mSampleRate < 8000 || d.mSampleRate > 96000)
            return kVelmoraFileErr_UnsupportedFormat;
    } else if (d.mFormatID == kAudioFormatLinearPCM) {
        if (d.mChannelsPerFrame == 0 || d.mBitsPerChannel == 0 || d.mBitsPerChannel % 8 != 0)
            return kVelmoraFileErr_UnsupportedFormat;
        const bool planar = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
        d.mFramesPerPacket = 1;
        // 16-bit stereo gives 16 / 8 * 2 = 4 bytes per frame when interleaved, but 2 when planar,
        // where each buffer holds one channel.
        d.mBytesPerFrame = d.mBytesPerPacket = d.mBitsPerChannel / 8 * (planar ? 1 : d.mChannelsPerFrame);
    } else {
        return kVelmoraFileErr_UnsupportedFormat;
    }
    std::memcpy(outPropertyData, &d, sizeof d);
    *ioPropertyDataSize = sizeof d;
    return noErr;
}

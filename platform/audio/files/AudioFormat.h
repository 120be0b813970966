#pragma once

// Questions about formats that need no file.

#include "platform/audio/files/AudioFile.h"

using AudioFormatPropertyID = UInt32;

/** Completes a description in place (property data: an AudioStreamBasicDescription, no
    specifier). 'aac ': rate 44,100 when 0, 1,024 frames per packet, bytes and bits 0, channels 2
    when 0. Linear PCM: bytes per frame and packet from the bits and channels, 1 frame per packet. */
constexpr AudioFormatPropertyID kAudioFormatProperty_FormatInfo = fnd::fourCC("fmti");

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID inPropertyID, UInt32 inSpecifierSize,
                                    const void* inSpecifier, UInt32* outPropertyDataSize);
OSStatus AudioFormatGetProperty(AudioFormatPropertyID inPropertyID, UInt32 inSpecifierSize,
                                const void* inSpecifier, UInt32* ioPropertyDataSize,
                                void* outPropertyData);

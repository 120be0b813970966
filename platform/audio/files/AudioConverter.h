#pragma once

// The converter inside an extended audio file: the encoder settings of a compressed file being
// written, and whether the codec survives an audio-session interruption.

#include "platform/audio/files/AudioFile.h"

using AudioConverterRef = struct OpaqueAudioConverter*;
using AudioConverterPropertyID = UInt32;

/** UInt32 bits per second of the encoder; settable until the first write. Only on converters
    that encode (an AAC file being written). */
constexpr AudioConverterPropertyID kAudioConverterEncodeBitRate = fnd::fourCC("brat");
/** UInt32, read-only: 1 when the codec can resume after an interruption (always, here). */
constexpr AudioConverterPropertyID kAudioConverterPropertyCanResumeFromInterruption =
    fnd::fourCC("crfi");

OSStatus AudioConverterGetPropertyInfo(AudioConverterRef inAudioConverter,
                                       AudioConverterPropertyID inPropertyID, UInt32* outSize,
                                       Boolean* outWritable);
OSStatus AudioConverterGetProperty(AudioConverterRef inAudioConverter,
                                   AudioConverterPropertyID inPropertyID, UInt32* ioPropertyDataSize,
                                   void* outPropertyData);
OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter,
                                   AudioConverterPropertyID inPropertyID, UInt32 inPropertyDataSize,
                                   const void* inPropertyData);

#pragma once

// The audio-file service: writing WAV files packet by packet, and the status codes and file types
// shared by every audio-file call (AudioFile..., ExtAudioFile..., AudioConverter..., AudioFormat...).
//
// Every call returns a status, 0 on success. Failures never throw and never touch memory past what
// the caller handed in.

#include "platform/audio/CoreAudioTypes.h"

/** A file URL: the path of a local file, either plain ("/home/me/a.wav") or as a "file://" URL
    (percent escapes decoded). Relative paths are taken from the current folder. */
using CFURLRef = const char*;

using AudioFileTypeID = UInt32;
using AudioFileID = struct OpaqueAudioFileID*;

constexpr AudioFileTypeID kAudioFileWAVEType = fnd::fourCC("WAVE");
constexpr AudioFileTypeID kAudioFileAIFFType = fnd::fourCC("AIFF");
constexpr AudioFileTypeID kAudioFileAIFCType = fnd::fourCC("AIFC");
constexpr AudioFileTypeID kAudioFileCAFType = fnd::fourCC("caff");
constexpr AudioFileTypeID kAudioFileFLACType = fnd::fourCC("flac");
constexpr AudioFileTypeID kAudioFileMP3Type = fnd::fourCC("MPG3");
constexpr AudioFileTypeID kAudioFileAAC_ADTSType = fnd::fourCC("adts");
constexpr AudioFileTypeID kAudioFileM4AType = fnd::fourCC("m4af");
constexpr AudioFileTypeID kAudioFileMPEG4Type = fnd::fourCC("mp4f");

/** Compressed format ids reported as a file's data format. */
constexpr AudioFormatID kAudioFormatMPEGLayer3 = fnd::fourCC(".mp3");
constexpr AudioFormatID kAudioFormatFLAC = fnd::fourCC("flac");
constexpr AudioFormatID kAudioFormatAppleLossless = fnd::fourCC("alac");
constexpr AudioFormatID kAudioFormatOther = fnd::fourCC("????");

/** Creation flags. Without EraseFile, creating over an existing file fails with
    kVelmoraFileErr_Exists. With it, the new file replaces the old one by rename, never by
    truncating it in place: a mapping of the old file keeps its samples. */
constexpr UInt32 kAudioFileFlags_EraseFile = 1;
constexpr UInt32 kAudioFileFlags_DontPageAlignAudioData = 2;
/** Ours: close without syncing the file to disk. For scratch contents that the creator
    overwrites at once through a mapping (new waves), where syncing zeros buys nothing. */
constexpr UInt32 kVelmoraAudioFileFlags_NoSync = 1u << 16;

/** Status codes of the audio-file services: distinct negative values. */
constexpr OSStatus kVelmoraFileErr_Param = -50;                 ///< null or inconsistent argument
constexpr OSStatus kVelmoraFileErr_NotFound = -43;              ///< no file at the path
constexpr OSStatus kVelmoraFileErr_NotRegularFile = -71001;     ///< a folder, device, socket...
constexpr OSStatus kVelmoraFileErr_Permission = -71002;         ///< the system refused access
constexpr OSStatus kVelmoraFileErr_Exists = -71003;             ///< create without EraseFile
constexpr OSStatus kVelmoraFileErr_DiskFull = -71004;           ///< no space left on the device
constexpr OSStatus kVelmoraFileErr_IO = -71005;                 ///< any other system error
constexpr OSStatus kVelmoraFileErr_InvalidFile = -71006;        ///< damaged, truncated or empty file
constexpr OSStatus kVelmoraFileErr_UnsupportedFile = -71007;    ///< content of no readable format
constexpr OSStatus kVelmoraFileErr_UnsupportedFileType = -71008; ///< cannot create that file type
constexpr OSStatus kVelmoraFileErr_UnsupportedFormat = -71009;  ///< description not usable here
constexpr OSStatus kVelmoraFileErr_TooLarge = -71010;           ///< a WAV file would pass 4 GiB
constexpr OSStatus kVelmoraFileErr_UnknownProperty = -71011;
constexpr OSStatus kVelmoraFileErr_BadPropertySize = -71012;
constexpr OSStatus kVelmoraFileErr_PropertyNotWritable = -71013;
constexpr OSStatus kVelmoraFileErr_NotOpen = -71014;            ///< null or disposed reference
constexpr OSStatus kVelmoraFileErr_NotWritable = -71015;        ///< write on a file opened to read
constexpr OSStatus kVelmoraFileErr_NotReadable = -71016;        ///< read on a file being written
constexpr OSStatus kVelmoraFileErr_Codec = -71017;              ///< the decoder or encoder failed
constexpr OSStatus kVelmoraFileErr_AsyncNotPrimed = -71018;     ///< WriteAsync before the priming call
constexpr OSStatus kVelmoraFileErr_AsyncOverflow = -71019;      ///< the ring was full: frames dropped
constexpr OSStatus kVelmoraFileErr_BufferTooSmall = -71020;     ///< the buffer list cannot hold the frames
constexpr OSStatus kVelmoraFileErr_InvalidPacket = -71021;      ///< packet position or size out of range

/** The two statuses an encoder gives when its codec went away (after an interruption). Here they
    come only from ExtAudioFileTestHooks::failWrites. */
constexpr OSStatus kExtAudioFileError_CodecUnavailableInputConsumed = -66559;
constexpr OSStatus kExtAudioFileError_CodecUnavailableInputNotConsumed = -66560;

/** Describes one packet of variable-size data. Linear PCM needs none. */
struct AudioStreamPacketDescription {
    SInt64 mStartOffset = 0;
    UInt32 mVariableFramesInPacket = 0;
    UInt32 mDataByteSize = 0;
};

/** Not used by our files (no channel layouts are written); callers pass null. */
struct AudioChannelLayout;

/** Creates a WAV file (the only type this call writes) for linear PCM of the description: 8-bit
    unsigned, 16/24/32-bit signed integer or 32/64-bit float, little-endian, interleaved, 1 to 8
    channels. The header is 44 bytes, so samples start at byte 44. Any thread. */
OSStatus AudioFileCreateWithURL(CFURLRef inFileRef, AudioFileTypeID inFileType,
                                const AudioStreamBasicDescription* inFormat, UInt32 inFlags,
                                AudioFileID* outAudioFile);

/** Writes *ioNumPackets packets (frames) of inBuffer at packet inStartingPacket, which may be at
    most the current packet count. inNumBytes must equal the packets times mBytesPerPacket.
    *ioNumPackets answers the packets written (0 on failure). The sizes in the header are kept
    current at least every 44,100 frames. */
OSStatus AudioFileWritePackets(AudioFileID inAudioFile, Boolean inUseCache, UInt32 inNumBytes,
                               const AudioStreamPacketDescription* inPacketDescriptions,
                               SInt64 inStartingPacket, UInt32* ioNumPackets, const void* inBuffer);

/** Writes the final header, flushes the file to disk and frees the reference (also on error). */
OSStatus AudioFileClose(AudioFileID inAudioFile);

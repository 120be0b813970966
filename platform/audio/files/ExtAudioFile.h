#pragma once

// Extended audio files: one open file read or written in a client format of the caller's choice,
// converted to and from the file's own data format (sample rate, channels, integer or float,
// interleaving, and the codec of compressed files).
//
// Reading takes WAV, AIFF, CAF, FLAC, MP3, AAC and MPEG-4 audio (M4A, QuickTime), recognised by
// content, never by the file name's extension. Writing makes WAV files (linear PCM) and MPEG-4 audio
// files with AAC ('m4af').
//
// Threads: one thread at a time uses a file, except that once asynchronous writing is primed,
// ExtAudioFileWriteAsync may run on the render thread while the owner keeps the object; the owner
// disposes of it only after the render thread has stopped writing.

#include "platform/audio/files/AudioConverter.h"
#include "platform/audio/files/AudioFile.h"

using ExtAudioFileRef = struct OpaqueExtAudioFile*;
using ExtAudioFilePropertyID = UInt32;

/** AudioStreamBasicDescription, read-only: the file's own data format. */
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileDataFormat = fnd::fourCC("ffmt");
/** AudioStreamBasicDescription: the format of ExtAudioFileRead/Write buffers. Linear PCM,
    8/16/32-bit integer or 32/64-bit float, native endian, any rate (converted with high quality),
    1 or 2 channels for reading (files of more are downmixed to stereo), 1 to 8 for writing,
    interleaved or not. Starts as the file's format for PCM files, and as 32-bit float at the
    file's rate with its channels for compressed ones. */
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientDataFormat = fnd::fourCC("cfmt");
/** SInt64, read-only: the length in frames at the file's rate. For compressed files being read it
    is an estimate, so readers read until a read gives 0 frames. */
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileLengthFrames = fnd::fourCC("#frm");
/** AudioConverterRef, read-only: the file's converter (for 'brat' and 'crfi'). */
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_AudioConverter = fnd::fourCC("acnv");
/** A pointer (sizeof(void*)): setting it, to null, makes the file take the converter's current
    settings (after a bit-rate change). Reads as null. */
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ConverterConfig = fnd::fourCC("acfg");

/** Opens a file for reading. *outExtAudioFile is null on failure. */
OSStatus ExtAudioFileOpenURL(CFURLRef inURL, ExtAudioFileRef* outExtAudioFile);

/** Creates a file for writing: kAudioFileWAVEType with a linear PCM description, or
    kAudioFileM4AType (also kAudioFileMPEG4Type) with an 'aac ' description of 1 or 2 channels at
    8,000 to 96,000 Hz (complete it with kAudioFormatProperty_FormatInfo). inChannelLayout must be
    null. kAudioFileFlags_EraseFile replaces an existing file by rename (see AudioFile.h). */
OSStatus ExtAudioFileCreateWithURL(CFURLRef inURL, AudioFileTypeID inFileType,
                                   const AudioStreamBasicDescription* inStreamDesc,
                                   const AudioChannelLayout* inChannelLayout, UInt32 inFlags,
                                   ExtAudioFileRef* outExtAudioFile);

/** Finishes the file and frees the reference: drains asynchronous writes, flushes the converter
    and encoder, writes the final header or index and syncs the file to disk. */
OSStatus ExtAudioFileDispose(ExtAudioFileRef inExtAudioFile);

/** Reads up to *ioNumberFrames client frames into ioData (one buffer for interleaved client data,
    one per channel otherwise; each mDataByteSize must hold the frames). *ioNumberFrames answers the
    frames read, 0 at the end of the file; mDataByteSize is set to the bytes filled. */
OSStatus ExtAudioFileRead(ExtAudioFileRef inExtAudioFile, UInt32* ioNumberFrames,
                          AudioBufferList* ioData);

/** Writes inNumberFrames client frames. Not for the render thread. */
OSStatus ExtAudioFileWrite(ExtAudioFileRef inExtAudioFile, UInt32 inNumberFrames,
                           const AudioBufferList* ioData);

/** Queues inNumberFrames client frames for a writer thread. The first call, with 0 frames and null
    data, primes it on the owner's thread: it allocates a ring of 4 s and starts the thread. After
    that it is safe on the render thread: it never allocates, locks or waits. A full ring drops the
    whole call and answers kVelmoraFileErr_AsyncOverflow; a failure of the writer thread is latched
    and answered by the following calls. */
OSStatus ExtAudioFileWriteAsync(ExtAudioFileRef inExtAudioFile, UInt32 inNumberFrames,
                                const AudioBufferList* ioData);

OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef inExtAudioFile,
                                     ExtAudioFilePropertyID inPropertyID, UInt32* outSize,
                                     Boolean* outWritable);
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
                                 UInt32* ioPropertyDataSize, void* outPropertyData);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef inExtAudioFile, ExtAudioFilePropertyID inPropertyID,
                                 UInt32 inPropertyDataSize, const void* inPropertyData);

/** Hooks for tests of callers' error handling. */
struct ExtAudioFileTestHooks {
    /** The next `count` calls of ExtAudioFileWrite (any file) answer `status`. With
        kExtAudioFileError_CodecUnavailableInputConsumed the frames are written first; with any
        other status nothing is written. count 0 clears the hook. */
    static void failWrites(int count, OSStatus status);
};

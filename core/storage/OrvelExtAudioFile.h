#pragma once

#include "core/storage/StreamDescription.h"
#include "platform/audio/files/ExtAudioFile.h"

#include <memory>
#include <string>

/** One open audio file, read or written in a client format of the caller's choice while the
    platform converts to and from the file's own format.

    Used by one thread at a time, except that once OrvelExtAudioFileEnableAsyncWrite has primed
    it on the owner's thread, OrvelExtAudioFileWriteAsync may run on the render thread; the owner
    deletes the object only after the render thread has stopped writing. */
class OrvelExtAudioFile {
public:
    /** Takes ownership of `file` (may be null). With a file, its data format becomes both the file
        and the client format, so reading and writing start in the file's own format. */
    explicit OrvelExtAudioFile(ExtAudioFileRef file = nullptr);
    /** Disposes of the file: pending writes are finished and the file is closed. */
    virtual ~OrvelExtAudioFile();
    OrvelExtAudioFile(const OrvelExtAudioFile&) = delete;
    OrvelExtAudioFile& operator=(const OrvelExtAudioFile&) = delete;

    ExtAudioFileRef file = nullptr;       ///< null when opening or creating failed
    StreamDescription clientFormat;
    StreamDescription fileFormat;
    bool asyncWrite = false;              ///< set once asynchronous writing was primed
};

// Every failing platform status is logged as "AU Error %d / %x", except by the write functions,
// which return theirs. A null object or an object without a file reads and writes nothing.

/** Opens a file for reading; the object exists also when opening failed (null file, default
    formats). */
std::unique_ptr<OrvelExtAudioFile> OrvelExtAudioFileOpenURL(CFURLRef url);
std::unique_ptr<OrvelExtAudioFile> OrvelExtAudioFileOpen(const std::string& path);
/** Creates a file of `fileType` (kAudioFileWAVEType, kAudioFileM4AType) in `format`, replacing one
    that exists, without a channel layout; a null file on failure. */
std::unique_ptr<OrvelExtAudioFile> OrvelExtAudioFileCreateURL(CFURLRef url, AudioFileTypeID fileType,
                                                              const StreamDescription* format);
std::unique_ptr<OrvelExtAudioFile> OrvelExtAudioFileCreate(const std::string& path, AudioFileTypeID fileType,
                                                           const StreamDescription* format);

/** Seconds: the 64-bit length in frames over the file format's rate; 0 without a file or rate. */
double OrvelExtAudioFileDuration(OrvelExtAudioFile* file);
/** The low 32 bits of the length in frames; 0 without a file. */
UInt32 OrvelExtAudioFileLength(OrvelExtAudioFile* file);
/** The 64-bit length in frames at the file's rate; 0 without a file. */
SInt64 OrvelExtAudioFileLength64(OrvelExtAudioFile* file);
/** Whether the file's converter can resume after an interruption; true also when it cannot be
    asked (plain PCM has no converter). */
bool OrvelExtAudioFileCanResume(OrvelExtAudioFile* file);
void OrvelExtAudioFileSetClientFormat(OrvelExtAudioFile* file, const StreamDescription* format);
/** Sets the encoder bit rate, then makes the file take the converter's new settings. */
void OrvelExtAudioFileSetBitRate(OrvelExtAudioFile* file, UInt32 bitsPerSecond);

/** Reads up to `frames` client frames into one interleaved buffer; answers the frames read, 0 at
    the end of the file or on failure. */
UInt32 OrvelExtAudioFileRead(OrvelExtAudioFile* file, void* buffer, UInt32 frames);
/** Writes `frames` client frames from one interleaved buffer; answers the status, unlogged. */
OSStatus OrvelExtAudioFileWrite(OrvelExtAudioFile* file, const void* buffer, UInt32 frames);
/** The same, queued for the file's writer thread: safe on the render thread once primed. Never
    logs, allocates or locks. */
OSStatus OrvelExtAudioFileWriteAsync(OrvelExtAudioFile* file, const void* buffer, UInt32 frames);
/** Primes asynchronous writing (a write of 0 frames and no data). Main thread, before the render
    thread writes. */
void OrvelExtAudioFileEnableAsyncWrite(OrvelExtAudioFile* file);

/** Reads a property into `destination` of `destinationSize` bytes. The property's size is asked
    first; a property larger than the destination is refused (logged) and nothing is written.
    Answers whether the value was read. */
bool OrvelExtAudioFileGetProperty(OrvelExtAudioFile* file, ExtAudioFilePropertyID property, void* destination,
                                  UInt32 destinationSize);
template <class T>
bool OrvelExtAudioFileGetProperty(OrvelExtAudioFile* file, ExtAudioFilePropertyID property, T* destination) {
    return OrvelExtAudioFileGetProperty(file, property, static_cast<void*>(destination), UInt32(sizeof(T)));
}
/** Sets a property; the property's size is asked first and must equal `valueSize`. Answers
    whether it was set. */
bool OrvelExtAudioFileSetProperty(OrvelExtAudioFile* file, ExtAudioFilePropertyID property, const void* value,
                                  UInt32 valueSize);
template <class T>
bool OrvelExtAudioFileSetProperty(OrvelExtAudioFile* file, ExtAudioFilePropertyID property, const T* value) {
    return OrvelExtAudioFileSetProperty(file, property, static_cast<const void*>(value), UInt32(sizeof(T)));
}

/*
 * Wraps the platform's converting audio file calls in one owning object and turns their statuses
 * into simple answers. Opening and creating hand back an object even on failure, with a null
 * handle, so callers test the handle and not the pointer. The constructor reads the file's own
 * format; setting a client format afterwards changes the frame size that fillList uses to describe
 * the caller's memory to reads and writes. Property access goes through one getter and one setter
 * that compare sizes with the platform before touching memory. The handle is disposed of with the
 * object.
 */
#include "core/storage/OrvelExtAudioFile.h"

#include "platform/foundation/Log.h"

// If the format cannot be read, both formats keep their default values while the file stays open.
OrvelExtAudioFile::OrvelExtAudioFile(ExtAudioFileRef f) : file(f) {
    if (!file) return;
    StreamDescription format;
    OrvelExtAudioFileGetProperty(this, kExtAudioFileProperty_FileDataFormat, &format);
    fileFormat = format;
    clientFormat = format;
}

OrvelExtAudioFile::~OrvelExtAudioFile() {
    if (file) fnd::checkStatus(ExtAudioFileDispose(file));
}

std::unique_ptr<OrvelExtAudioFile> OrvelExtAudioFileOpenURL(CFURLRef url) {
    ExtAudioFileRef ref = nullptr;
    // Null is forced after a failure, so the destructor has nothing to dispose of.
    if (!fnd::checkStatus(ExtAudioFileOpenURL(url, &ref))) ref = nullptr;
    return std::make_unique<OrvelExtAudioFile>(ref);
}

std::unique_ptr<OrvelExtAudioFile> OrvelExtAudioFileOpen(const std::string& path) {
    return OrvelExtAudioFileOpenURL(path.c_str());
}

std::unique_ptr<OrvelExtAudioFile> OrvelExtAudioFileCreateURL(CFURLRef url, AudioFileTypeID fileType,
                                                              const StreamDescription* format) {
    ExtAudioFileRef ref = nullptr;
    if (!fnd::checkStatus(
            ExtAudioFileCreateWithURL(url, fileType, format, nullptr, kAudioFileFlags_EraseFile, &ref)))
        ref = nullptr;
    return std::make_unique<OrvelExtAudioFile>(ref);
}

std::unique_ptr<OrvelExtAudioFile> OrvelExtAudioFileCreate(const std::string& path, AudioFileTypeID fileType,
                                                           const StreamDescription* format) {
    return OrvelExtAudioFileCreateURL(path.c_str(), fileType, format);
}

SInt64 OrvelExtAudioFileLength64(OrvelExtAudioFile* f) {
    SInt64 frames = 0;
    if (!f || !OrvelExtAudioFileGetProperty(f, kExtAudioFileProperty_FileLengthFrames, &frames)) return 0;
    return frames < 0 ? 0 : frames;
}

// The unsigned steps keep the low 32 bits: 4,294,967,298 frames answer 2.
UInt32 OrvelExtAudioFileLength(OrvelExtAudioFile* f) { return UInt32(std::uint64_t(OrvelExtAudioFileLength64(f))); }

double OrvelExtAudioFileDuration(OrvelExtAudioFile* f) {
    if (!f || !f->file) return 0.0;
    const double rate = f->fileFormat.mSampleRate;
    const SInt64 frames = OrvelExtAudioFileLength64(f);
    // Without a rate the length means nothing; 0 keeps callers' limits from passing on NaN.
    if (!(rate > 0)) return 0.0;
    // The length counts frames at the file's rate, so the client rate plays no part: 88,200 frames
    // at 44,100 Hz are 2.0 seconds.
    return double(frames) / rate;
}

bool OrvelExtAudioFileCanResume(OrvelExtAudioFile* f) {
    if (!f || !f->file) return true;
    AudioConverterRef converter = nullptr;
    UInt32 size = sizeof converter;
    // The platform is asked directly rather than through the checking getter, so a file without a
    // converter leaves no error in the log.
    if (ExtAudioFileGetProperty(f->file, kExtAudioFileProperty_AudioConverter, &size, &converter) != noErr ||
        !converter)
        return true;
    UInt32 canResume = 0;
    size = sizeof canResume;
    if (AudioConverterGetProperty(converter, kAudioConverterPropertyCanResumeFromInterruption, &size,
                                  &canResume) != noErr)
        return true;
    return canResume != 0;
}

void OrvelExtAudioFileSetClientFormat(OrvelExtAudioFile* f, const StreamDescription* format) {
    if (!f || !format) return;
    // Kept here because fillList computes the byte size of later reads and writes from it.
    f->clientFormat = *format;
    // The cast makes the template pass the size of the plain platform record; the setter refuses a
    // size that differs from the property's.
    OrvelExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat,
                                 static_cast<const AudioStreamBasicDescription*>(format));
}

void OrvelExtAudioFileSetBitRate(OrvelExtAudioFile* f, UInt32 bitsPerSecond) {
    if (!f) return;
    AudioConverterRef converter = nullptr;
    if (!OrvelExtAudioFileGetProperty(f, kExtAudioFileProperty_AudioConverter, &converter) || !converter) return;
    fnd::checkStatus(AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof bitsPerSecond,
                                               &bitsPerSecond));
    // The value is a null pointer, passed by its address: the setter would refuse a null address.
    void* none = nullptr;
    OrvelExtAudioFileSetProperty(f, kExtAudioFileProperty_ConverterConfig, &none);
}

namespace {

/** One buffer of the client's channels over the caller's memory; false when the byte size would
    not fit the record. */
bool fillList(const OrvelExtAudioFile* f, const void* buffer, UInt32 frames, AudioBufferList* list) {
    // The product is taken in 64 bits because the record holds 32: 536,870,912 stereo float frames
    // of 8 bytes make 4,294,967,296 bytes, one more than fits.
    const std::uint64_t bytes = std::uint64_t(frames) * f->clientFormat.mBytesPerFrame;
    if (bytes > 0xFFFFFFFFull) return false;
    list->mNumberBuffers = 1;
    list->mBuffers[0].mNumberChannels = f->clientFormat.mChannelsPerFrame;
    list->mBuffers[0].mDataByteSize = UInt32(bytes);
    // The record has no const form; the write functions pass memory that is to be read.
    list->mBuffers[0].mData = const_cast<void*>(buffer);
    return true;
}

} // namespace

UInt32 OrvelExtAudioFileRead(OrvelExtAudioFile* f, void* buffer, UInt32 frames) {
    if (!f) return 0;
    AudioBufferList list;
    if (!fillList(f, buffer, frames, &list)) {
        fnd::checkStatus(kVelmoraFileErr_BufferTooSmall);
        return 0;
    }
    // Goes in as the frames wanted and comes back as the frames read, which may be fewer.
    UInt32 n = frames;
    if (!fnd::checkStatus(ExtAudioFileRead(f->file, &n, &list))) return 0;
    return n;
}

OSStatus OrvelExtAudioFileWrite(OrvelExtAudioFile* f, const void* buffer, UInt32 frames) {
    if (!f) return kVelmoraFileErr_NotOpen;
    AudioBufferList list;
    if (!fillList(f, buffer, frames, &list)) return kVelmoraFileErr_BufferTooSmall;
    return ExtAudioFileWrite(f->file, frames, &list);
}

OSStatus OrvelExtAudioFileWriteAsync(OrvelExtAudioFile* f, const void* buffer, UInt32 frames) {
    if (!f) return kVelmoraFileErr_NotOpen;
    AudioBufferList list;
    if (!fillList(f, buffer, frames, &list)) return kVelmoraFileErr_BufferTooSmall;
    return ExtAudioFileWriteAsync(f->file, frames, &list);
}

void OrvelExtAudioFileEnableAsyncWrite(OrvelExtAudioFile* f) {
    if (!f) return;
    f->asyncWrite = true;
    fnd::checkStatus(ExtAudioFileWriteAsync(f->file, 0, nullptr));
}

bool OrvelExtAudioFileGetProperty(OrvelExtAudioFile* f, ExtAudioFilePropertyID property, void* destination,
                                  UInt32 destinationSize) {
    ExtAudioFileRef ref = f ? f->file : nullptr;
    UInt32 size = 0;
    if (!fnd::checkStatus(ExtAudioFileGetPropertyInfo(ref, property, &size, nullptr))) return false;
    // A smaller property is accepted and leaves the rest of the destination as it was, so callers
    // should initialise it.
    if (size > destinationSize || !destination) {
        fnd::checkStatus(kVelmoraFileErr_BadPropertySize);
        return false;
    }
    return fnd::checkStatus(ExtAudioFileGetProperty(ref, property, &size, destination));
}

bool OrvelExtAudioFileSetProperty(OrvelExtAudioFile* f, ExtAudioFilePropertyID property, const void* value,
                                  UInt32 valueSize) {
    ExtAudioFileRef ref = f ? f->file : nullptr;
    UInt32 size = 0;
    if (!fnd::checkStatus(ExtAudioFileGetPropertyInfo(ref, property, &size, nullptr))) return false;
    // Setting needs equal sizes, unlike reading, because the platform takes exactly its own size
    // from the value.
    if (size != valueSize || !value) {
        fnd::checkStatus(kVelmoraFileErr_BadPropertySize);
        return false;
    }
    return fnd::checkStatus(ExtAudioFileSetProperty(ref, property, size, value));
}

/*
 * Puts a handle-based C interface over WavWriter: create checks the arguments and opens the
 * writer, write passes packets on at a given position, and close finishes the file and frees the
 * handle. The handle owns its writer, and output arguments are cleared early so that a failed call
 * leaves a null handle or a zero count.
 */
#include "platform/audio/files/AudioFile.h"

#include "platform/audio/files/FileSupport.h"
#include "platform/audio/files/WavWriter.h"

#include <memory>

struct OpaqueAudioFileID {
    std::unique_ptr<afs::WavWriter> writer;
};

OSStatus AudioFileCreateWithURL(CFURLRef inFileRef, AudioFileTypeID inFileType,
                                const AudioStreamBasicDescription* inFormat, UInt32 inFlags,
                                AudioFileID* outAudioFile) {
    if (!outAudioFile) return kVelmoraFileErr_Param;
    *outAudioFile = nullptr;
    if (!inFormat) return kVelmoraFileErr_Param;
    if (inFileType != kAudioFileWAVEType) return kVelmoraFileErr_UnsupportedFileType;
    const std::string path = afs::pathFromURL(inFileRef);
    if (path.empty()) return kVelmoraFileErr_Param;
    auto file = std::make_unique<OpaqueAudioFileID>();
    // The no-sync flag is inverted here, since the last argument is true when the file is to be
    // synced.
    OSStatus s = afs::WavWriter::create(path, *inFormat, inFlags & kAudioFileFlags_EraseFile, &file->writer,
                                       !(inFlags & kVelmoraAudioFileFlags_NoSync));
    if (s != noErr) return s;
    *outAudioFile = file.release();
    return noErr;
}

OSStatus AudioFileWritePackets(AudioFileID inAudioFile, Boolean, UInt32 inNumBytes,
                               const AudioStreamPacketDescription*, SInt64 inStartingPacket,
                               UInt32* ioNumPackets, const void* inBuffer) {
    if (!ioNumPackets) return kVelmoraFileErr_Param;
    // The request is saved before the count is zeroed, so every later failure reports 0 packets
    // written.
    const UInt32 packets = *ioNumPackets;
    *ioNumPackets = 0;
    if (!inAudioFile || !inAudioFile->writer) return kVelmoraFileErr_NotOpen;
    const UInt32 bpp = inAudioFile->writer->format().mBytesPerPacket;
    // Multiplied in 64 bits: 2^30 packets of 4 bytes would wrap to 0 in 32 bits and match an empty
    // buffer.
    if (std::uint64_t(packets) * bpp != inNumBytes) return kVelmoraFileErr_Param;
    OSStatus s = inAudioFile->writer->write(inStartingPacket, inBuffer, packets);
    if (s == noErr) *ioNumPackets = packets;
    return s;
}

OSStatus AudioFileClose(AudioFileID inAudioFile) {
    if (!inAudioFile) return kVelmoraFileErr_NotOpen;
    OSStatus s = inAudioFile->writer ? inAudioFile->writer->close() : kVelmoraFileErr_NotOpen;
    // The handle is freed whatever close() answered, so the caller must not use it or close it
    // again.
    delete inAudioFile;
    return s;
}

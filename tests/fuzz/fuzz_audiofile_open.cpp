// Feeds arbitrary bytes to the audio-file open and read path: whatever the bytes, opening gives a
// status or a file that reads to its end without touching memory it does not own.

#include "platform/audio/files/ExtAudioFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& scratchPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/velmora-fuzz-XXXXXX";
        const char* made = mkdtemp(folder);
        return std::string(made ? made : "/tmp") + "/input.wav";
    }();
    return path;
}

AudioStreamBasicDescription clientFormat(std::uint8_t choice) {
    AudioStreamBasicDescription d;
    const bool isFloat = choice & 1;
    const UInt32 ch = (choice & 2) ? 2 : 1;
    const UInt32 bits = isFloat ? 32 : 16;
    d.mSampleRate = (choice & 4) ? 44100 : 22050;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked;
    d.mBytesPerPacket = d.mBytesPerFrame = bits / 8 * ch;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = ch;
    d.mBitsPerChannel = bits;
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    ExtAudioFileRef file = nullptr;
    if (ExtAudioFileOpenURL(path.c_str(), &file) != noErr) return 0;
    SInt64 frames = 0;
    UInt32 propSize = sizeof frames;
    ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &propSize, &frames);
    const auto client = clientFormat(size ? data[size - 1] : 0);
    ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client);
    std::vector<unsigned char> buffer(4096 * 8);
    // Bounded, so a file that claims hours of audio does not stall the run.
    for (int i = 0; i < 64; ++i) {
        UInt32 n = 4096;
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {client.mChannelsPerFrame, UInt32(buffer.size()), buffer.data()};
        if (ExtAudioFileRead(file, &n, &list) != noErr || n == 0) break;
    }
    ExtAudioFileDispose(file);
    return 0;
}

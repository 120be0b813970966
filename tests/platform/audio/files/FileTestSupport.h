/*
 * Gives the audio-file tests their common steps: describing PCM, wrapping memory in a buffer list,
 * asking a file for its format or length, and moving whole files in and out of memory. The helpers
 * keep no state and mostly report failure through the value they return, so tests check results
 * rather than statuses.
 */
#pragma once

// Helpers shared by the audio-file tests: buffer lists, descriptions, whole-file reads.

#include "platform/audio/files/ExtAudioFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace aftest {

inline AudioStreamBasicDescription pcm(double rate, UInt32 ch, UInt32 bits, bool isFloat) {
    AudioStreamBasicDescription d;
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                     kAudioFormatFlagIsPacked;
    // 8-bit integer samples are unsigned in WAV, so the signed flag is dropped.
    if (bits == 8 && !isFloat) d.mFormatFlags = kAudioFormatFlagIsPacked;
    // Interleaved frames without padding: 32 bits and 2 channels give 8 bytes.
    d.mBytesPerPacket = d.mBytesPerFrame = bits / 8 * ch;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = ch;
    d.mBitsPerChannel = bits;
    return d;
}

// The list only points at the data, which must outlive it.
inline AudioBufferList oneBuffer(void* data, UInt32 bytes, UInt32 ch) {
    AudioBufferList l;
    l.mNumberBuffers = 1;
    l.mBuffers[0] = {ch, bytes, data};
    return l;
}

inline AudioStreamBasicDescription fileFormat(ExtAudioFileRef f) {
    AudioStreamBasicDescription d;
    UInt32 size = sizeof d;
    ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileDataFormat, &size, &d);
    return d;
}

inline SInt64 lengthFrames(ExtAudioFileRef f) {
    // Stays -1 if the call fails, which no real length can be.
    SInt64 n = -1;
    UInt32 size = sizeof n;
    ExtAudioFileGetProperty(f, kExtAudioFileProperty_FileLengthFrames, &size, &n);
    return n;
}

inline OSStatus setClient(ExtAudioFileRef f, const AudioStreamBasicDescription& d) {
    return ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof d, &d);
}

/** Reads the whole file as interleaved samples of T in the client format, looping until a read
    gives 0 frames. */
template <class T>
std::vector<T> readAll(ExtAudioFileRef f, UInt32 channels, UInt32 chunk = 1000) {
    // A read error also ends the loop, so a short result can mean a failure.
    std::vector<T> all, buf(std::size_t(chunk) * channels);
    for (;;) {
        UInt32 n = chunk;
        AudioBufferList l = oneBuffer(buf.data(), UInt32(buf.size() * sizeof(T)), channels);
        if (ExtAudioFileRead(f, &n, &l) != noErr || n == 0) break;
        // The last read may be short, so only the samples it filled are copied.
        all.insert(all.end(), buf.begin(), buf.begin() + std::ptrdiff_t(n * channels));
    }
    return all;
}

// A file that cannot be opened gives the same empty result as an empty one.
inline std::vector<unsigned char> fileBytes(const std::string& path) {
    std::vector<unsigned char> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char b[65536];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.insert(out.end(), b, b + n);
        std::fclose(f);
    }
    return out;
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline bool haveTool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// In a pipeline, both the redirection and the status belong to the last command.
inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

} // namespace aftest

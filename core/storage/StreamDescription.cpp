/*
 * Fills in linear PCM format records and tests them. Both factories start from the constructor's
 * defaults and overwrite what differs, and isWorkingFormat compares against a freshly built
 * working format, so the byte arithmetic for it stays in one place. Equality is stricter than that
 * test because it compares the flags whole.
 */
#include "core/storage/StreamDescription.h"

#include "platform/foundation/Format.h"

StreamDescription::StreamDescription() {
    mSampleRate = 0;
    mFormatID = kAudioFormatLinearPCM;
    mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    mBytesPerPacket = 2;
    mFramesPerPacket = 1;
    mBytesPerFrame = 2;
    mChannelsPerFrame = 0;
    mBitsPerChannel = 16;
    mReserved = 0;
}

// Format ID, 1 frame per packet, 16 bits and the zero reserved field are left from the
// constructor, so changing those defaults changes this format too. The flags are replaced whole,
// which drops the non-interleaved bit; stereo gives 2 × 2 = 4 bytes per frame.
StreamDescription StreamDescription::int16Format(double rate, std::uint32_t channels) {
    StreamDescription d;
    d.mSampleRate = rate;
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    d.mBytesPerPacket = 2 * channels;
    d.mBytesPerFrame = 2 * channels;
    d.mChannelsPerFrame = channels;
    return d;
}

StreamDescription StreamDescription::workingFormat(std::uint32_t channels) {
    StreamDescription d;
    d.mSampleRate = 44100;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    d.mBytesPerPacket = 4 * channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 4 * channels;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    d.mReserved = 0;
    return d;
}

bool StreamDescription::isWorkingFormat() const {
    if (mChannelsPerFrame != 1 && mChannelsPerFrame != 2) return false;
    const StreamDescription w = workingFormat(mChannelsPerFrame);
    // Other flag bits (alignment, mixability) do not change how packed float samples are read.
    const AudioFormatFlags layoutBits =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger |
        kAudioFormatFlagIsNonInterleaved;
    // The packed bit is not part of the mask, so flags 1 pass as well as 9; the byte counts show
    // the packing instead, 4 for mono and 8 for stereo.
    return mSampleRate == w.mSampleRate && mFormatID == w.mFormatID &&
           (mFormatFlags & layoutBits) == kAudioFormatFlagIsFloat && mBytesPerPacket == w.mBytesPerPacket &&
           mFramesPerPacket == 1 && mBytesPerFrame == w.mBytesPerFrame && mBitsPerChannel == 32;
}

bool StreamDescription::operator==(const StreamDescription& o) const {
    return mSampleRate == o.mSampleRate && mFormatID == o.mFormatID && mFormatFlags == o.mFormatFlags &&
           mBytesPerPacket == o.mBytesPerPacket && mFramesPerPacket == o.mFramesPerPacket &&
           mBytesPerFrame == o.mBytesPerFrame && mChannelsPerFrame == o.mChannelsPerFrame &&
           mBitsPerChannel == o.mBitsPerChannel && mReserved == o.mReserved;
}

std::string StreamDescription::description() const {
    char id[5] = {char(mFormatID >> 24), char(mFormatID >> 16), char(mFormatID >> 8), char(mFormatID), 0};
    for (int i = 0; i < 4; ++i)
        if (id[i] < 32 || id[i] > 126) id[i] = '?';
    return fnd::format("%g Hz '%s' flags %u, %u bytes/packet, %u frames/packet, %u bytes/frame, %u ch, %u bits",
                       mSampleRate, id, mFormatFlags, mBytesPerPacket, mFramesPerPacket, mBytesPerFrame,
                       mChannelsPerFrame, mBitsPerChannel);
}

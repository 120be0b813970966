#pragma once

#include "platform/audio/CoreAudioTypes.h"

#include <cstdint>
#include <string>

/** The audio format record of waves, blocks and sequences. It adds no members to the platform's
    record, so a StreamDescription* is handed to platform calls unchanged. */
struct StreamDescription : AudioStreamBasicDescription {
    /** Rate 0, 'lpcm', flags 44 (signed integer, packed, non-interleaved), 2 bytes per packet,
        1 frame per packet, 2 bytes per frame, 0 channels, 16 bits: the description every object
        that embeds one starts from. */
    StreamDescription();
    StreamDescription(const AudioStreamBasicDescription& d) : AudioStreamBasicDescription(d) {}

    /** 44,100 Hz 'lpcm', flags 9 (float, packed, interleaved), 32 bits, 4 × channels bytes per
        frame and per packet, 1 frame per packet. */
    static StreamDescription workingFormat(std::uint32_t channels);

    /** `rate` Hz 'lpcm', flags 12 (signed integer, packed, interleaved), 16 bits, 2 × channels
        bytes per frame and per packet, 1 frame per packet. */
    static StreamDescription int16Format(double rate, std::uint32_t channels);

    /** The working format with 1 or 2 channels and consistent byte counts. */
    bool isWorkingFormat() const;

    bool operator==(const StreamDescription& other) const;

    /** "44100 Hz 'lpcm' flags 9, 8 bytes/packet, 1 frames/packet, 8 bytes/frame, 2 ch, 32 bits". */
    std::string description() const;
};

static_assert(sizeof(StreamDescription) == sizeof(AudioStreamBasicDescription));

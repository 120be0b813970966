#pragma once

#include "core/storage/WaveAccess.h"

#include <cstdint>
#include <memory>
#include <string>

class OrvelWave3;
class OrvelWaveSequence;

/** Extract type of a sequence: which channels of its stereo blocks it reads. Mono blocks are
    read as they are whatever the type. */
enum : std::int32_t {
    OrvelExtractAll = 0,    ///< every channel
    OrvelExtractLeft = 1,   ///< the left channel of stereo blocks
    OrvelExtractRight = 2,  ///< the right channel of stereo blocks
};

/** What the waveform view, the players, the scrubber, the clipboard and the filters see of
    audio. Any thread but the render thread. */
class WaveSequenceAccess : public WaveAccess {
public:
    /** A new wave in `folder` holding the whole sequence in `channels` (1 or 2) channels; null
        when the wave cannot be made. */
    virtual std::shared_ptr<OrvelWave3> flattenInto(const std::string& folder,
                                                    std::uint32_t channels) const = 0;
    /** A new sequence over part of this one; null when `start` is at or past the end. */
    virtual std::shared_ptr<const OrvelWaveSequence> sliceFrom(std::uint32_t start,
                                                               std::uint32_t count) const = 0;
};

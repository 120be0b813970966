#pragma once

// The grain renderer behind the gramophone's crackle and the chaotic grains.
//
// Two read heads move through a source wave at the grains' pitch. Within a grain the current
// head fades out along 1 − D³ while the other fades in along D³ (D the grain's progress); at the
// end of a grain the head that has faded out jumps to a new place, chosen by the mode, and
// becomes the one that fades in. Reads interpolate linearly between a frame and the next, the
// last frame blending into frame 0, and positions wrap around the source.

#include "effects/framework/FilterRandom.h"

#include <cstdint>
#include <memory>

class OrvelWave3;

struct GrainParameters {
    /** How a new grain's start is chosen: 0 repeat, 1 continue at grainSpeed, 2 the same bouncing
        off the ends, 3 a random frame, 4 continue with a random offset, 5 a random jump around the
        other head; other modes leave the head where it is. */
    std::int32_t grainMode = 0;
    /** Playback rate: the heads move pitch·32π/44100 source frames per output frame (440 is
        about normal speed). */
    float pitch = 440;
    /** Source frames a head plays per grain. */
    float grainSize = 0;
    /** How far the next grain's start moves, in grains (1 continue, 0 repeat). */
    float grainSpeed = 1;
    float gain = 1;
    /** grainSpeed is multiplied by 440/pitch. */
    bool syncSpeed = false;
};

class GrainBox {
public:
    /** Grains from `source` (one or two channels), drawn with the process's random generator. */
    explicit GrainBox(std::shared_ptr<OrvelWave3> source);
    /** The same with its own seeded generator (tests, benchmarks). */
    GrainBox(std::shared_ptr<OrvelWave3> source, unsigned int seed);
    GrainBox(const GrainBox &) = delete;
    GrainBox &operator=(const GrainBox &) = delete;

    const std::shared_ptr<OrvelWave3> &source() const { return source_; }

    /** Renders `length` frames into `into`: two interleaved channels when `stereo`, else one.
        Adds to what is there when `additive`, else replaces it. An empty source adds nothing
        (and leaves silence when not additive). */
    void render(const GrainParameters *parameters, float *into, std::uint32_t length, bool stereo,
                bool additive);

private:
    std::shared_ptr<OrvelWave3> source_;
    std::unique_ptr<FilterRandomSource> random_;
};

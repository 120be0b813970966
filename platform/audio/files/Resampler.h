#pragma once

// Sample-rate conversion of interleaved floats through libsoxr at high quality.

#include <cstddef>

struct soxr;

namespace afs {

class Resampler {
public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool setUp(double inRate, double outRate, unsigned channels);
    void reset();
    bool active() const { return soxr_ != nullptr; }
    double ratio() const { return ratio_; }
    /** Converts up to inFrames frames (null to flush what is held at the end) into at most
        outCapacity frames. *used answers the input frames consumed; answers the frames made. */
    std::size_t process(const float* in, std::size_t inFrames, std::size_t* used, float* out,
                        std::size_t outCapacity);

private:
    soxr* soxr_ = nullptr;
    double ratio_ = 1;
};

} // namespace afs

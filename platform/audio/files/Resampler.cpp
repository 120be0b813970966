/*
 * Keeps one soxr stream whose filter state carries over between process calls, so consecutive
 * blocks join without a seam; setUp must succeed before process yields any frames.
 */
#include "platform/audio/files/Resampler.h"

#include <soxr.h>

namespace afs {

Resampler::~Resampler() { soxr_delete(soxr_); }

void Resampler::reset() {
    soxr_delete(soxr_);
    soxr_ = nullptr;
    ratio_ = 1;
}

bool Resampler::setUp(double inRate, double outRate, unsigned channels) {
    soxr_delete(soxr_);
    soxr_ = nullptr;
    // Output frames per input frame: 44100 to 48000 gives about 1.088.
    ratio_ = outRate / inRate;
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_ = soxr_create(inRate, outRate, channels, &err, &io, &q, &rt);
    if (err) {
        soxr_delete(soxr_);
        soxr_ = nullptr;
        return false;
    }
    return true;
}

std::size_t Resampler::process(const float* in, std::size_t inFrames, std::size_t* used, float* out,
                               std::size_t outCapacity) {
    std::size_t idone = 0, odone = 0;
    if (!soxr_) {
        if (used) *used = 0;
        return 0;
    }
    // A null input tells soxr that the stream has ended; idone then stays 0 and the call drains
    // held frames.
    soxr_process(soxr_, in, in ? inFrames : 0, in ? &idone : nullptr, out, outCapacity, &odone);
    if (used) *used = idone;
    return odone;
}

} // namespace afs

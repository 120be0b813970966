/*
 * Turns a source wave into a stream of overlapping grains, one output frame at a time. render
 * converts the grain settings into a head step and a grain length, then lets a phase counter
 * decide when the faded-out head is moved. Each frame mixes the two heads by a cubic weight and
 * advances both by the same step. Head positions, phase and bounce direction start afresh with
 * each call; only the random generator carries on from one call to the next.
 */
#include "effects/filters/voice/GrainBox.h"

#include "core/storage/OrvelWave3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

GrainBox::GrainBox(std::shared_ptr<OrvelWave3> source)
    : source_(std::move(source)), random_(std::make_unique<FilterRandomSource>()) {}

GrainBox::GrainBox(std::shared_ptr<OrvelWave3> source, unsigned int seed)
    : source_(std::move(source)), random_(std::make_unique<FilterRandomSource>(seed)) {}

void GrainBox::render(const GrainParameters *parameters, float *into, std::uint32_t length, bool stereo,
                      bool additive) {
    if (!into || length == 0) return;
    const std::uint32_t outChannels = stereo ? 2 : 1;
    std::uint32_t S = source_ ? source_->sampleCount() : 0;
    const float *src = S ? source_->retrieveWindowAt(0, &S) : nullptr;
    if (!src || S == 0 || !parameters) {
        if (!additive) std::fill(into, into + std::size_t(length) * outChannels, 0.0f);
        return;
    }
    const GrainParameters &P = *parameters;
    const std::uint32_t srcChannels = std::max(1u, source_->channels());
    const double frames = double(S);

    // At pitch 440 the step is 2π·440·16/44100, about 1.003 source frames per output frame; 880
    // doubles it.
    const float step = float(2.0 * std::numbers::pi) * P.pitch * 16.0f / 44100.0f;
    float speed = P.grainSpeed;
    if (P.syncSpeed && P.pitch > 0) speed *= 440.0f / P.pitch;
    if (P.grainMode == 0) speed = 0;
    const float size = P.grainSize;

    auto wrap = [frames](double p) {
        if (!std::isfinite(p)) return 0.0;
        if (p >= 0 && p < frames) return p;
        p = std::fmod(p, frames);
        if (p < 0) p += frames;
        // Adding frames to a tiny negative remainder can round to exactly frames, which read could
        // not index, so that case goes to 0.
        return p < frames ? p : 0.0;
    };
    auto read = [&](double pos, std::uint32_t c) {
        const auto f = std::uint32_t(pos);
        const std::uint32_t g = f + 1 < S ? f + 1 : 0;
        const float frac = float(pos - double(f));
        const float a = src[std::size_t(f) * srcChannels + c], b = src[std::size_t(g) * srcChannels + c];
        return (1 - frac) * a + frac * b;
    };

    // Grain positions are kept in double: a source longer than 2²⁴ frames would otherwise be
    // read at whole-frame steps of growing size.
    double pos[2] = {0, 0};
    float phase = 0;
    int m = 0;
    for (std::uint32_t j = 0; j < length; ++j) {
        phase += step;
        float D = size > 0 ? phase / size : 2.0f;
        const int current = m;
        if (D > 1) {
            const double q = pos[1 - m];
            double next = pos[m];
            switch (P.grainMode) {
            case 0:
            case 1:
                // q is about one grain past its own start, so speed 0 goes back to that start and
                // speed 1 carries on from q.
                next = q - double(1 - speed) * size;
                break;
            case 2:
                next = q - double(1 - speed) * size;
                if (next < 0 || next + size >= frames) {
                    // The same formula with the sign of speed flipped: the grain starts now travel
                    // the other way, while the heads still play forwards.
                    next = q - double(speed + 1) * size;
                    speed = -speed;
                }
                break;
            case 3:
                next = double(std::uint32_t(random_->next()) % S);
                break;
            case 4:
                next = q - double(1 - speed) * size + double(size) * (double(random_->unit()) - 0.5);
                break;
            case 5:
                next = q + 0.25 * speed * frames * (double(random_->unit()) - 0.5);
                break;
            default:
                break;
            }
            pos[m] = next; // wrapped below, before it is read
            // Subtracting keeps the overshoot, so grains longer than a step average out to size
            // instead of each being rounded up to a whole step.
            phase -= size;
            D = 1;
            m = 1 - m;
        }
        const float w = D * D * D;
        // The current head's value weighs 1 − w; at the end of a grain w is 1, so the jump of
        // the current head is never heard within this frame.
        float *out = into + std::size_t(j) * outChannels;
        for (std::uint32_t c = 0; c < outChannels; ++c) {
            // A mono source feeds both output channels; a mono output takes only channel 0 of the
            // source.
            const std::uint32_t sc = std::min(c, srcChannels - 1);
            const float a = w < 1 ? read(wrap(pos[current]), sc) : 0.0f;
            const float b = read(wrap(pos[1 - current]), sc);
            const float v = P.gain * ((1 - w) * a + w * b);
            out[c] = additive ? out[c] + v : v;
        }
        pos[0] = wrap(pos[0] + double(step));
        pos[1] = wrap(pos[1] + double(step));
    }
}

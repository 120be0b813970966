#pragma once

// The swinging delay-line reader behind frequency modulation and the flanger.
//
// The whole selection comes in one call. Each channel pushes its input into its own delay line
// `lead` frames ahead of the output, and output frame j is formed from the line's item at the
// whole part of a read position s that starts at 0 and advances by 1 − d·sin(φ) per frame, with
// the LFO phase φ stepping by f·2π/44100. The read speed swings around normal speed, so the
// delay j − s sweeps between 0 and about 2·d·44100/(2π·f) frames.
//
// The position and the LFO phase are accumulated in double from single-precision steps. A float
// position stops advancing by whole frames after 2²⁴ frames (some 380 s); a float phase rounds
// its steps differently in each half of the cycle, so the position drifts away from the output
// by some 200 frames a minute at 3 Hz. Reads are kept inside the frames the
// line still holds (the last `capacity` frames pushed): a slow, deep sweep would otherwise read
// slots already overwritten by audio from ahead of the output.

#include "effects/filters/basic/ParameterReading.h"
#include "effects/framework/CircularBufferT.h"
#include "effects/framework/MultisliderValue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

/** The phase step per frame of a 1 Hz oscillator, in single precision. */
inline constexpr float kLfoStepScale = float(2.0 * std::numbers::pi / 44100.0);
inline constexpr double kLfoTwoPi = 2.0 * std::numbers::pi;

/** The LFO step shared by the modulation filters: φ += f·stepScale (a float step), brought back
    below 2π. */
inline double LfoAdvance(double phase, float frequency, float stepScale = kLfoStepScale) {
    phase += double(frequency * stepScale);
    while (phase > kLfoTwoPi)
        phase -= kLfoTwoPi;
    return phase;
}

/** The LFO's sine, in single precision. */
inline float LfoSine(double phase) { return std::sin(float(phase)); }

struct SwingRange {
    float depthLow, depthHigh, frequencyLow, frequencyHigh;
};

/** Runs the reader over `frames` interleaved frames of `channels` (one line each, all of one
    capacity and freshly made) in place: sample = output(input sample, item read). */
template <class Output>
void SwingingDelayRead(float *data, std::uint32_t frames, std::uint32_t channels,
                       std::vector<CircularBufferT<float>> &lines, std::uint32_t lead,
                       MultisliderValue &depth, MultisliderValue &frequency, SwingRange range,
                       Output output) {
    if (!data || frames == 0 || channels == 0 || lines.size() < channels) return;
    const std::int64_t capacity = lines[0].capacity();
    const std::uint32_t ahead = std::min(frames, lead);
    for (std::uint32_t k = 0; k < ahead; ++k)
        for (std::uint32_t c = 0; c < channels; ++c)
            lines[c].push(data[std::size_t(k) * channels + c]);
    std::int64_t pushed = ahead;

    const bool constantDepth = FilterParameterIsConstant(depth);
    const bool constantFrequency = FilterParameterIsConstant(frequency);
    float d = FilterParameterAt(depth, 0, range.depthLow, range.depthHigh);
    float f = FilterParameterAt(frequency, 0, range.frequencyLow, range.frequencyHigh);
    const float n = float(frames);

    double s = 0, phase = 0;
    for (std::uint32_t j = 0; j < frames; ++j) {
        const float x = float(j) / n;
        if (!constantDepth) d = FilterParameterAt(depth, x, range.depthLow, range.depthHigh);
        if (!constantFrequency) f = FilterParameterAt(frequency, x, range.frequencyLow, range.frequencyHigh);

        const std::int64_t p = std::clamp<std::int64_t>(std::int64_t(s), pushed - capacity, pushed - 1);
        // The line's write index is pushed mod capacity, so p sits (p − pushed + capacity) after it.
        std::int64_t index = std::int64_t(lines[0].writeIndex()) + (p - pushed + capacity);
        if (index >= capacity) index -= capacity;
        float *frame = data + std::size_t(j) * channels;
        for (std::uint32_t c = 0; c < channels; ++c)
            frame[c] = output(frame[c], lines[c].items()[index]);

        if (std::uint64_t(lead) + j < frames) {
            const float *next = data + (std::size_t(lead) + j) * channels;
            for (std::uint32_t c = 0; c < channels; ++c)
                lines[c].push(next[c]);
            ++pushed;
        }
        const float sine = LfoSine(phase);
        phase = LfoAdvance(phase, f);
        s += double(1.0f - d * sine);
    }
}

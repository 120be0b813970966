#pragma once

// Staircase audio for block and sequence tests: frame i of a mono wave holds i; a stereo wave
// holds i on the left and i + 0.5 on the right. A misplaced, dropped, doubled or swapped sample
// shows at once.

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

inline float stairLeft(std::uint32_t i) { return float(i); }
inline float stairRight(std::uint32_t i) { return float(i) + 0.5f; }

/** A new wave of `frames` staircase frames in `folder`, offset by `first` (frame i holds first + i). */
inline std::shared_ptr<OrvelWave3> staircaseWave(const std::string& folder, std::uint32_t frames,
                                                 std::uint32_t channels, std::uint32_t first = 0) {
    const StreamDescription d = StreamDescription::workingFormat(channels);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, channels == 2 ? "Stair2" : "Stair1", folder);
    if (!wave)
        return nullptr;
    float* p = wave->mutableData();
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (channels == 2) {
            p[2 * i] = stairLeft(first + i);
            p[2 * i + 1] = stairRight(first + i);
        } else {
            p[i] = stairLeft(first + i);
        }
    }
    return wave;
}

/** Every frame of a sequence, as its write() gives it. */
inline std::vector<float> samplesOf(const WaveAccess& source, std::uint32_t floatsPerFrame) {
    std::vector<float> out(std::size_t(source.sampleCount()) * floatsPerFrame, -999.0f);
    const std::uint32_t n = source.write(source.sampleCount(), out.data());
    out.resize(std::size_t(n) * floatsPerFrame);
    return out;
}

/** The samples a wave's file holds, read through a fresh window. */
inline std::vector<float> waveSamples(const OrvelWave3& wave) {
    std::uint32_t n = wave.sampleCount();
    const float* p = wave.retrieveWindowAt(0, &n);
    const std::size_t floats = std::size_t(n) * wave.channels();
    return p ? std::vector<float>(p, p + floats) : std::vector<float>{};
}

/** Expected mono staircase [first, first + n). */
inline std::vector<float> stairs(std::uint32_t first, std::uint32_t n) {
    std::vector<float> v;
    for (std::uint32_t i = 0; i < n; ++i)
        v.push_back(stairLeft(first + i));
    return v;
}

/** Expected stereo staircase [first, first + n), interleaved. */
inline std::vector<float> stairs2(std::uint32_t first, std::uint32_t n) {
    std::vector<float> v;
    for (std::uint32_t i = 0; i < n; ++i) {
        v.push_back(stairLeft(first + i));
        v.push_back(stairRight(first + i));
    }
    return v;
}

/** Expected right channel [first, first + n). */
inline std::vector<float> stairsRight(std::uint32_t first, std::uint32_t n) {
    std::vector<float> v;
    for (std::uint32_t i = 0; i < n; ++i)
        v.push_back(stairRight(first + i));
    return v;
}

/** Number of .wav files in a folder. */
inline std::size_t waveFileCount(const std::string& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        n += e.path().extension() == ".wav";
    return n;
}

} // namespace vtest

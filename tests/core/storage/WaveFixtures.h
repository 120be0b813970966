#pragma once

// Small WAV images built by the tests themselves: honest ones, and ones that lie.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wavefix {

struct WavSpec {
    std::uint16_t formatTag = 3;  // IEEE float
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 32;
    std::uint32_t fmtSize = 16;
    /** Chunks placed between "fmt " and "data": id and payload (odd sizes are padded). */
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> extra;
    std::vector<std::uint8_t> samples;       // the data payload
    std::optional<std::uint32_t> dataSize;   // a lying size field; default: the payload's size
    bool withData = true;
};

inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void putId(std::vector<std::uint8_t>& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(id[i]));
}

inline std::vector<std::uint8_t> floatBytes(const std::vector<float>& v) {
    std::vector<std::uint8_t> b(v.size() * 4);
    if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
}

/** Interleaved "staircase" samples: frame f of channel c holds f + c / 4, so any misplaced,
    dropped or doubled sample shows. */
inline std::vector<float> staircase(std::uint32_t frames, std::uint32_t channels) {
    std::vector<float> v(std::size_t(frames) * channels);
    for (std::uint32_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c) v[std::size_t(f) * channels + c] = float(f) + 0.25f * float(c);
    return v;
}

inline std::vector<std::uint8_t> wavImage(const WavSpec& s) {
    std::vector<std::uint8_t> b;
    b.reserve(64 + s.samples.size());
    putId(b, "RIFF");
    put32(b, 0);  // patched below
    putId(b, "WAVE");
    putId(b, "fmt ");
    put32(b, s.fmtSize);
    const std::uint16_t blockAlign = std::uint16_t(s.channels * s.bits / 8);
    put16(b, s.formatTag);
    put16(b, s.channels);
    put32(b, s.rate);
    put32(b, s.rate * blockAlign);
    put16(b, blockAlign);
    put16(b, s.bits);
    for (std::uint32_t i = 16; i < s.fmtSize; ++i) b.push_back(0);
    if (s.fmtSize & 1) b.push_back(0);
    for (const auto& [id, payload] : s.extra) {
        putId(b, id.c_str());
        put32(b, std::uint32_t(payload.size()));
        b.insert(b.end(), payload.begin(), payload.end());
        if (payload.size() & 1) b.push_back(0);
    }
    if (s.withData) {
        putId(b, "data");
        put32(b, s.dataSize.value_or(std::uint32_t(s.samples.size())));
        b.insert(b.end(), s.samples.begin(), s.samples.end());
    }
    const std::uint32_t riff = std::uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace wavefix

/*
 * Small helpers that write a predictable WAV file and turn files and strings into bytes for
 * comparison.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pbtest {

/** A 16-bit PCM WAV file of `frames` frames whose sample i holds i (a staircase). */
inline void writeWav(const std::string& path, std::uint32_t frames, std::uint16_t channels = 1) {
    const std::uint32_t dataBytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    // Integers go out as they lie in memory, which matches WAV's little-endian order on a
    // little-endian host.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts all but the first 8 bytes: 300 mono frames give 600 data bytes, 636
    // here and a file of 644.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(44100);
    u32(44100u * channels * 2);
    u16(std::uint16_t(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (std::uint32_t i = 0; i < frames * channels; ++i) u16(std::uint16_t(i));
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace pbtest

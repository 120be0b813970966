#pragma once

#include <cstdint>
#include <string>

namespace fnd {

/** The four-character code of a four-letter literal, as the audio services and tags use it:
    fourCC("lpcm") == 0x6C70636D. */
constexpr std::uint32_t fourCC(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

/** The code's four characters ("lpcm"); unprintable bytes show as '?'. */
inline std::string fourCCString(std::uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char c = char((code >> (24 - 8 * i)) & 0xFF);
        s[std::size_t(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

} // namespace fnd

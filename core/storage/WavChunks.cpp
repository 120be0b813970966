/*
 * Finds the sample data of a RIFF/WAVE image in one forward walk, picking up the format fields on
 * the way. The walk ends at the first "data" chunk, so a "fmt " chunk behind it is not seen.
 */
#include "core/storage/WavChunks.h"

#include <cstring>

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

} // namespace

std::optional<OrvelWavDataChunk> OrvelFindDataChunk(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length < 12) return std::nullopt;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return std::nullopt;
    OrvelWavDataChunk found;
    // 64-bit positions: a size near 4 GiB cannot wrap the walk back into the image.
    std::uint64_t pos = 12;
    while (pos + 8 <= length) {
        const std::uint8_t* header = bytes + pos;
        const std::uint32_t size = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            found.offset = std::size_t(pos + 8);
            found.declaredSize = size;
            const std::size_t present = length - found.offset;
            // With 600 bytes left, a declared 1000 gives 600, 400 gives 400, and 0 gives 600.
            found.bytes = (size == 0 || size > present) ? present : size;
            return found;
        }
        // A "fmt " chunk whose first 16 bytes run past the image is passed over and sets no
        // fields.
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16 && pos + 8 + 16 <= length) {
            const std::uint8_t* f = header + 8;
            found.hasFormat = true;
            found.formatTag = le16(f);
            found.channels = le16(f + 2);
            found.sampleRate = le32(f + 4);
            found.bitsPerSample = le16(f + 14);
        }
        // An odd-sized chunk is followed by a pad byte: size 5 advances 8 + 5 + 1 = 14.
        pos += 8 + std::uint64_t(size) + (size & 1);
    }
    return std::nullopt;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

/** Where the samples of a RIFF/WAVE image lie, found by walking its chunks. */
struct OrvelWavDataChunk {
    std::size_t offset = 0;         ///< byte offset of the first sample
    std::uint32_t declaredSize = 0; ///< the chunk's own size field
    std::size_t bytes = 0;          ///< sample bytes present: the declared size cut to the image,
                                    ///< or everything to the end when the declared size is 0
    bool hasFormat = false;         ///< a "fmt " chunk of at least 16 bytes came before "data"
    std::uint16_t formatTag = 0;    ///< 1 PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
};

/** Walks the chunks of `length` bytes from byte 12 to the "data" chunk, each chunk advancing by
    8 + size + (size & 1). Empty when the image is not RIFF/WAVE or the walk would leave the
    image before a whole "data" header. Reads nothing outside [bytes, bytes + length). */
std::optional<OrvelWavDataChunk> OrvelFindDataChunk(const std::uint8_t* bytes, std::size_t length);

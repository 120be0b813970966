// The WAV chunk walk over arbitrary bytes: it must never read outside the image, and what it
// reports must lie inside it.
#include "core/storage/WavChunks.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that one byte too far is an address-sanitizer report.
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[size ? size : 1]);
    if (size) std::memcpy(image.get(), data, size);
    auto found = OrvelFindDataChunk(size ? image.get() : nullptr, size);
    if (found) {
        if (found->offset < 20 || found->offset > size) __builtin_trap();
        if (found->bytes > size - found->offset) __builtin_trap();
        if (found->declaredSize != 0 && found->bytes > found->declaredSize) __builtin_trap();
    }
    return 0;
}

#pragma once

#include "platform/foundation/Threading.h"

#include <cstdint>

namespace fnd {

/** A run of frames or characters: location and length. A location of NSNotFound with length 0
    means none. */
struct Range {
    std::uint32_t location = 0;
    std::uint32_t length = 0;

    bool operator==(const Range&) const = default;
};

} // namespace fnd

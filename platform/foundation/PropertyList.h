#pragma once

// Property lists in XML or binary form, over libplist. Reading accepts either form, refuses
// input over 64 MiB or nested deeper than 64 containers (checked before the parser sees it, so
// hostile files cannot exhaust the stack), and answers an empty optional with a log line for
// anything it cannot read. Writing refuses what a property list cannot hold (null values,
// strings with NUL) rather than changing it.
//
// XML dates keep whole seconds; binary dates keep microseconds. Any thread.

#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fnd {

class PropertyList {
public:
    enum class Format { Xml, Binary };

    static constexpr std::size_t kMaxBytes = std::size_t(64) << 20;
    static constexpr int kMaxDepth = 64;

    static std::optional<Value::Data> dataFromValue(const Value& value, Format format = Format::Xml);
    static std::optional<Value> valueFromData(std::span<const std::uint8_t> bytes);

    /** Writes atomically (temporary file in the same folder, then rename). */
    static bool writeToFile(const Value& value, const std::string& path, Format format = Format::Xml);
    static std::optional<Value> valueWithContentsOfFile(const std::string& path);
};

} // namespace fnd

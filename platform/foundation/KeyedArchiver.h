#pragma once

// Keyed archives: a value wrapped as {"$archiver": "VelmoraArchiver", "$version": 1, "root": …}
// and stored as a binary property list. Unarchiving checks the wrapper and, when asked, the
// root's type, and answers an empty optional with a log line for anything else, so a damaged or
// foreign archive never reaches a caller as if it were empty. Any thread.
//
// Objects that live in archives give `Value toArchive() const` and
// `static std::optional<T> fromArchive(const Value&)` (which checks every field's type).

#include "platform/foundation/Value.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fnd {

template <class T>
concept Archivable = requires(const T& object, const Value& archived) {
    { object.toArchive() } -> std::convertible_to<Value>;
    { T::fromArchive(archived) } -> std::convertible_to<std::optional<T>>;
};

class KeyedArchiver {
public:
    static constexpr const char* kArchiverName = "VelmoraArchiver";
    static constexpr std::int64_t kVersion = 1;

    static std::optional<Value::Data> archivedDataWithRootObject(const Value& root);
    /** Writes atomically (temporary file in the same folder, then rename). */
    static bool archiveRootObject(const Value& root, const std::string& path);

    template <Archivable T>
    static std::optional<Value::Data> archivedDataWithRootObject(const T& object) {
        return archivedDataWithRootObject(Value(object.toArchive()));
    }
};

class KeyedUnarchiver {
public:
    /** The root object, when the data is an archive of ours (of this version or older) and the
        root has the expected type, when one is given. */
    static std::optional<Value> unarchiveObjectWithData(std::span<const std::uint8_t> data,
                                                        std::optional<Value::Type> expected = std::nullopt);
    static std::optional<Value> unarchiveObjectWithFile(const std::string& path,
                                                        std::optional<Value::Type> expected = std::nullopt);

    template <Archivable T>
    static std::optional<T> unarchiveObjectWithData(std::span<const std::uint8_t> data) {
        auto root = unarchiveObjectWithData(data);
        if (!root) return std::nullopt;
        return T::fromArchive(*root);
    }
};

} // namespace fnd

#pragma once

#include <compare>
#include <cstdint>

namespace ui {

/** A row of a table: its section and its row within the section. */
struct IndexPath {
    std::int32_t section = 0;
    std::int32_t row = 0;
    constexpr IndexPath() = default;
    constexpr IndexPath(std::int32_t s, std::int32_t r) : section(s), row(r) {}
    static constexpr IndexPath forRow(std::int32_t r, std::int32_t s) { return {s, r}; }
    friend constexpr bool operator==(const IndexPath&, const IndexPath&) = default;
    friend constexpr auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

} // namespace ui

#pragma once

// The one gate between outside names (archives, the clipboard, cloud listings, handed-over
// files, user input) and paths: a name that passes is a single path component that cannot climb
// out of its folder or hide itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

/** The name as one safe path component: "/", NUL and control characters (C0, DEL and C1)
    removed, leading dots removed, cut to at most maxBytes bytes without splitting a UTF-8
    sequence. Empty when nothing is left ("", ".", "..", "/", "...").  Other bytes, invalid
    UTF-8 among them, are kept: Linux names are bytes. */
std::optional<std::string> safeComponent(std::string_view name, std::size_t maxBytes = 255);

} // namespace fnd

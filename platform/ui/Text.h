#pragma once

#include <string>

namespace ui {

/** Unicode upper case of UTF-8 text ("straße" → "STRASSE"). */
std::string upperCase(const std::string& text);

} // namespace ui

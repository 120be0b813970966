#pragma once

#include "effects/framework/FilterOptions.h"

#include <optional>
#include <string>
#include <string_view>

/** Options from a JSON object (the developer tools' option files): numbers, strings and flags
    as they are, objects as dictionaries (the dictionary form of a MultisliderValue), arrays as
    arrays. Nothing, with `*reason` set, for text that is not a JSON object or that holds a null. */
std::optional<FilterOptionsDictionary> FilterOptionsFromJson(std::string_view text,
                                                             std::string *reason = nullptr);

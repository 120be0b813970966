#pragma once

// The options dictionary that travels from a parameter screen to its filter.
//
// Options are fnd::Value dictionaries: numbers for constant parameters, the dictionary form of a
// MultisliderValue for automatable ones, and strings or arrays for a few screens. A Value copy is
// a snapshot (copy on write), so a run owns its options: whatever the screen changes afterwards
// is not seen by the thread that renders. Equality is deep, so two snapshots of the same settings
// compare equal.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

using FilterOptionsDictionary = fnd::Value;

/** Added (as YES) by the editor to the options of a final render, never to a preview's. */
inline constexpr std::string_view kFilterOptionIsFinalRender = "isFinalRender";
/** User-defaults key prefix of a filter's last options; the class name follows. */
inline constexpr std::string_view kFilterLastUsedPrefix = "filter.lastUsed.";

/** "filter.lastUsed.<className>". */
std::string FilterLastUsedKey(std::string_view className);

/** An empty options dictionary. */
FilterOptionsDictionary FilterOptionsEmpty();

/** A copy of `options` (a new dictionary when it is none) with "isFinalRender" = YES. */
FilterOptionsDictionary FilterOptionsForFinalRender(const FilterOptionsDictionary &options);

/** A number under `key`; `absent` when the key is missing or holds no number. Strings are not
    parsed: a screen never writes a number as text. Non-finite numbers read as `absent`. */
float FilterOptionFloat(const FilterOptionsDictionary &options, std::string_view key, float absent = 0);
double FilterOptionDouble(const FilterOptionsDictionary &options, std::string_view key, double absent = 0);
/** An integer under `key` (reals truncate toward zero and saturate; NaN reads as `absent`). */
std::int64_t FilterOptionInteger(const FilterOptionsDictionary &options, std::string_view key,
                                 std::int64_t absent = 0);
/** A flag: non-zero numbers are YES. */
bool FilterOptionBool(const FilterOptionsDictionary &options, std::string_view key, bool absent = false);
/** A string under `key`, else `absent`. */
std::string FilterOptionString(const FilterOptionsDictionary &options, std::string_view key,
                               std::string_view absent = {});

/** A stored or outside option clamped into the range its screen offers; `absent` when missing
    or not finite. Settings read back from user defaults are outside input. */
float FilterOptionClamped(const FilterOptionsDictionary &options, std::string_view key, float absent,
                          float low, float high);

/*
 * Reads typed values out of an options dictionary, giving the caller's `absent` when a key holds
 * nothing usable. The clamped reader goes through the float reader and that one through the double
 * reader, so each adds its check to the one beneath; the integer, flag and string readers stand
 * apart. The dictionary passed in is left unchanged: the final-render mark goes on a copy.
 */
#include "effects/framework/FilterOptions.h"

#include <algorithm>
#include <cmath>

std::string FilterLastUsedKey(std::string_view className) {
    std::string key(kFilterLastUsedPrefix);
    key += className;
    return key;
}

FilterOptionsDictionary FilterOptionsEmpty() { return fnd::Value(fnd::Value::Dictionary{}); }

FilterOptionsDictionary FilterOptionsForFinalRender(const FilterOptionsDictionary &options) {
    FilterOptionsDictionary copy = options.dictionary() ? options : FilterOptionsEmpty();
    copy.set(std::string(kFilterOptionIsFinalRender), fnd::Value(true));
    return copy;
}

namespace {

const fnd::Value *numberAt(const FilterOptionsDictionary &options, std::string_view key) {
    const fnd::Value &v = options[key];
    return v.isNumber() ? &v : nullptr;
}

} // namespace

double FilterOptionDouble(const FilterOptionsDictionary &options, std::string_view key, double absent) {
    const fnd::Value *v = numberAt(options, key);
    if (!v) return absent;
    const double d = v->doubleValue();
    return std::isfinite(d) ? d : absent;
}

float FilterOptionFloat(const FilterOptionsDictionary &options, std::string_view key, float absent) {
    const double d = FilterOptionDouble(options, key, absent);
    // A finite double beyond float range would become infinite.
    if (!std::isfinite(float(d))) return absent;
    return float(d);
}

std::int64_t FilterOptionInteger(const FilterOptionsDictionary &options, std::string_view key,
                                 std::int64_t absent) {
    const fnd::Value *v = numberAt(options, key);
    if (!v) return absent;
    // NaN has no integer value, so it is caught before the conversion.
    if (v->type() == fnd::Value::Type::Real && std::isnan(v->doubleValue())) return absent;
    return v->integerValue();
}

bool FilterOptionBool(const FilterOptionsDictionary &options, std::string_view key, bool absent) {
    const fnd::Value *v = numberAt(options, key);
    if (!v) return absent;
    // Compared as a double, so 0.5 is YES where truncation would give 0; NaN also compares unequal
    // to 0 and reads as YES.
    return v->doubleValue() != 0;
}

std::string FilterOptionString(const FilterOptionsDictionary &options, std::string_view key,
                               std::string_view absent) {
    const std::string *s = options[key].string();
    return s ? *s : std::string(absent);
}

float FilterOptionClamped(const FilterOptionsDictionary &options, std::string_view key, float absent,
                          float low, float high) {
    // The clamp comes after the fallback, so it bounds `absent` too: 5 with a range of 0..1 gives
    // 1. `low` must not exceed `high`.
    return std::clamp(FilterOptionFloat(options, key, absent), low, high);
}

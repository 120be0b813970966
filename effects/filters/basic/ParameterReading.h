#pragma once

// Reading a filter's parameters for one run. Options may come from stored settings, which are
// outside input, so every value a filter uses is kept inside the range its screen offers.

#include "effects/framework/FilterOptions.h"
#include "effects/framework/MultisliderValue.h"

#include <string_view>

/** The automatable parameter under `key`: its record, or the constant `absent` when the key is
    missing (a null value). */
inline MultisliderValue FilterParameter(const FilterOptionsDictionary &options, std::string_view key,
                                        float absent = 0) {
    const fnd::Value &v = options[key];
    return v.isNull() ? MultisliderValue(absent) : MultisliderValue(v);
}

/** `v` inside [low, high]; NaN reads as `low`. */
inline float FilterClamp(float v, float low, float high) { return !(v >= low) ? low : (v > high ? high : v); }

/** A parameter's value at normalised position x, inside [low, high]. */
inline float FilterParameterAt(MultisliderValue &value, float x, float low, float high) {
    return FilterClamp(value.valueAt(x), low, high);
}

/** A slide's value at x, as MultisliderValue::valueAt computes it, written out here so that a
    loop over frames inlines and vectorises it. */
inline float FilterSlideAt(const MultisliderValue &value, float x, float low, float high) {
    return FilterClamp(x * value.value2() + (1 - x) * value.value1(), low, high);
}

/** Whether the parameter is the same everywhere, so a filter may evaluate it once. */
inline bool FilterParameterIsConstant(const MultisliderValue &value) {
    return value.mode() == MultisliderValue::Constant;
}

#pragma once

// Automatable parameter values: a constant, a linear slide, a raised-cosine oscillation or a
// drawn curve, evaluated at a normalised position 0..1 of the processed selection, and carried in
// options dictionaries in their dictionary form.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <vector>

/** One point of a drawn curve: a normalised position and the parameter's value there. */
struct FingerpaintKeyframe {
    float time = -1.0f;
    float value = 0;

    bool operator==(const FingerpaintKeyframe &) const = default;
};

/** A keyframe from a [time, value] array: the float values of elements 0 and 1 (0 for what is
    missing). */
FingerpaintKeyframe FingerpaintKeyframeFromPair(const fnd::Value &pair);

/** A plain value record; a filter reads one per parameter and run and evaluates it per frame.
    Evaluation in curve mode keeps a window of four keys, so one record is used by one thread at
    a time; moving forward through the selection costs one key load per key passed. */
class MultisliderValue {
public:
    enum Mode : std::int32_t { Constant = 0, Varying = 1, Oscillating = 2, Fingerpaint = 3 };

    /** The constant `value` (in both value fields), one oscillation, no curve. */
    explicit MultisliderValue(float value = 0);
    /** From an options value. A number: that constant. A dictionary: "mode", "value1", "value2"
        (absent and non-finite read 0), "count" (1.0 when absent or not finite) and, in curve
        mode, "valueList". Anything else: the constant 0.

        A curve comes from outside (stored settings), so it is checked: pairs that are not two
        finite numbers are dropped, times are clamped to 0..1 and sorted. A curve with a single
        usable key becomes a constant at its value; one with none the constant "value1". */
    explicit MultisliderValue(const fnd::Value &optionValue);

    MultisliderValue(const MultisliderValue &other);
    /** Copies mode, values, count and curve; clears the evaluation cache. */
    MultisliderValue &operator=(const MultisliderValue &other);

    std::int32_t mode() const { return mode_; }
    float value1() const { return value1_; }
    float value2() const { return value2_; }
    float oscCount() const { return oscCount_; }
    /** The curve's keys; kept when leaving curve mode, though unused there. */
    const std::vector<FingerpaintKeyframe> &valueList() const { return valueList_; }

    /** Entering curve mode from another makes the two keys [0, first] and [1, last]: both the
        mean of the values after an oscillation, else value1 and value2. */
    void setMode(std::int32_t mode);
    /** Target 0 sets value1, 1 value2, 2 the oscillation count; others set nothing. A curve then
        becomes flat at value1; a constant keeps value2 equal to value1. */
    void setValue(float value, std::int32_t target);

    /** The value at normalised position x. Modes outside 0..3 give 0. Inline for the per-frame
        paths: a constant, and a curve between the two keys already bracketing x. */
    float valueAt(float x) {
        if (mode_ == Constant) return value1_;
        if (mode_ == Fingerpaint && valueList_.size() >= 2) {
            const float c = x > 0 ? (x < 1.0f ? x : 1.0f) : 0.0f; // NaN reads as 0 too
            if (c > cacheC_.time || c < cacheB_.time) seekKeyframes(c);
            if (c >= cacheC_.time) return cacheC_.value;
            if (c <= cacheB_.time) return cacheB_.value;
            const float t = (c - cacheB_.time) / (cacheC_.time - cacheB_.time);
            return 0.5f * (segment_[0] + segment_[1] * t + segment_[2] * t * t + segment_[3] * t * t * t);
        }
        return valueAtOtherwise(x);
    }

    /** The dictionary form; null for a mode outside 0..3. */
    fnd::Value dictionaryRepresentation() const;

    bool operator==(const MultisliderValue &other) const;

private:
    void clearCache();
    void seekKeyframes(float c);
    float valueAtOtherwise(float x) const;

    std::int32_t mode_ = Constant;
    float value1_ = 0;
    float value2_ = 0;
    float oscCount_ = 1.0f;
    std::vector<FingerpaintKeyframe> valueList_;
    FingerpaintKeyframe cacheA_, cacheB_, cacheC_, cacheD_;
    std::uint32_t cacheDindex_ = 0;
    /** The uniform Catmull-Rom terms of the window A..D, made when the window moves. */
    float segment_[4] = {};
};

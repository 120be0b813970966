/*
 * Evaluates an automatable parameter and converts it to and from its options form. In curve mode
 * valueAt calls seekKeyframes when the position leaves the cached pair B..C; that moves a window
 * of four keys, A..D, along valueList_ and stores the cubic terms valueAt then evaluates. Code
 * that changes the curve must also call clearCache, or the window would go on describing the old
 * keys.
 */
#include "effects/framework/MultisliderValue.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

float finiteOr(const fnd::Value &v, float absent) {
    if (!v.isNumber()) return absent;
    const float f = v.floatValue();
    return std::isfinite(f) ? f : absent;
}

/** The usable keys of an outside list, in time order. */
std::vector<FingerpaintKeyframe> checkedKeys(const fnd::Value &list) {
    std::vector<FingerpaintKeyframe> keys;
    const fnd::Value::Array *items = list.array();
    if (!items) return keys;
    keys.reserve(items->size());
    for (const fnd::Value &pair : *items) {
        if (pair.count() < 2 || !pair.at(0).isNumber() || !pair.at(1).isNumber()) continue;
        const FingerpaintKeyframe k = FingerpaintKeyframeFromPair(pair);
        if (!std::isfinite(k.time) || !std::isfinite(k.value)) continue;
        keys.push_back({std::clamp(k.time, 0.0f, 1.0f), k.value});
    }
    // Clamping can make times equal (1.2 and 1.5 both become 1), and a stable sort keeps such keys
    // in their listed order.
    std::stable_sort(
        keys.begin(), keys.end(),
        [](const FingerpaintKeyframe &a, const FingerpaintKeyframe &b) { return a.time < b.time; });
    return keys;
}

} // namespace

FingerpaintKeyframe FingerpaintKeyframeFromPair(const fnd::Value &pair) {
    return {pair.at(0).floatValue(), pair.at(1).floatValue()};
}

MultisliderValue::MultisliderValue(float value) : value1_(value), value2_(value) { clearCache(); }

MultisliderValue::MultisliderValue(const fnd::Value &v) {
    clearCache();
    if (v.isNumber()) {
        value1_ = value2_ = finiteOr(v, 0);
        return;
    }
    if (!v.dictionary()) return;
    const std::int64_t mode = v["mode"].integerValue();
    // Narrowing alone could turn a huge number into a valid mode, 4294967297 into 1; −1 makes it
    // evaluate to 0 instead.
    mode_ = (mode >= INT32_MIN && mode <= INT32_MAX) ? std::int32_t(mode) : -1;
    value1_ = finiteOr(v["value1"], 0);
    value2_ = finiteOr(v["value2"], 0);
    oscCount_ = finiteOr(v["count"], 1.0f);
    if (mode_ == Constant) value2_ = value1_;
    if (mode_ == Fingerpaint) {
        valueList_ = checkedKeys(v["valueList"]);
        // seekKeyframes reads the first two keys without a test, so curve mode is kept only with
        // at least two.
        if (valueList_.size() < 2) {
            if (valueList_.size() == 1) value1_ = valueList_.front().value;
            mode_ = Constant;
            value2_ = value1_;
            valueList_.clear();
        }
    }
}

MultisliderValue::MultisliderValue(const MultisliderValue &other)
    : mode_(other.mode_), value1_(other.value1_), value2_(other.value2_), oscCount_(other.oscCount_),
      valueList_(other.valueList_) {
    clearCache();
}

MultisliderValue &MultisliderValue::operator=(const MultisliderValue &other) {
    if (this != &other) {
        mode_ = other.mode_;
        value1_ = other.value1_;
        value2_ = other.value2_;
        oscCount_ = other.oscCount_;
        valueList_ = other.valueList_;
    }
    clearCache();
    return *this;
}

void MultisliderValue::clearCache() {
    // Positions are clamped to 0..1, so a time of −1 lies before them all and makes the next
    // valueAt in curve mode seek.
    cacheA_ = cacheB_ = cacheC_ = cacheD_ = FingerpaintKeyframe{-1.0f, 0};
    cacheDindex_ = 0;
}

void MultisliderValue::setMode(std::int32_t mode) {
    if (mode == Fingerpaint && mode_ != Fingerpaint) {
        float first = value1_, last = value2_;
        // An oscillation between 0.2 and 0.8 becomes a flat curve at 0.5.
        if (mode_ == Oscillating) first = last = (value1_ + value2_) / 2;
        valueList_ = {{0.0f, first}, {1.0f, last}};
    }
    mode_ = mode;
    clearCache();
}

void MultisliderValue::setValue(float value, std::int32_t target) {
    switch (target) {
    case 0:
        value1_ = value;
        break;
    case 1:
        value2_ = value;
        break;
    case 2:
        oscCount_ = value;
        break;
    default:
        break;
    }
    if (mode_ == Fingerpaint) {
        // setMode makes new keys only when entering curve mode, so the mode is left first; equal
        // values then give two equal keys.
        mode_ = Constant;
        value2_ = value1_;
        setMode(Fingerpaint);
    } else if (mode_ == Constant) {
        value2_ = value1_;
    }
    clearCache();
}

void MultisliderValue::seekKeyframes(float c) {
    const std::uint32_t n = std::uint32_t(valueList_.size());
    // An unset window or a step backwards starts again from the first key; A repeats B there, as
    // no key comes before it.
    if (cacheB_.time < 0 || c < cacheB_.time) {
        cacheA_ = cacheB_ = valueList_[0];
        cacheC_ = valueList_[1];
        if (n >= 3) {
            cacheD_ = valueList_[2];
            cacheDindex_ = 2;
        } else {
            cacheD_ = cacheC_;
            cacheDindex_ = 1;
        }
    }
    // With keys at 0, 0.25, 0.5 and 1 and c = 0.6, two steps leave B at 0.5 and C at 1. Once the
    // keys run out, D keeps repeating the last one.
    while (cacheC_.time < c && cacheDindex_ < n) {
        cacheA_ = cacheB_;
        cacheB_ = cacheC_;
        cacheC_ = cacheD_;
        ++cacheDindex_;
        if (cacheDindex_ < n) cacheD_ = valueList_[cacheDindex_];
    }
    const float p0 = cacheA_.value, p1 = cacheB_.value, p2 = cacheC_.value, p3 = cacheD_.value;
    // valueAt halves the sum of these terms: t = 0 gives p1 and t = 1 gives p2, so the curve meets
    // its keys. Between them it can leave their range: values 1, 0, 0, 1 give −0.125 midway.
    segment_[0] = 2 * p1;
    segment_[1] = p2 - p0;
    segment_[2] = 2 * p0 - 5 * p1 + 4 * p2 - p3;
    segment_[3] = 3 * p1 - 3 * p2 + p3 - p0;
}

float MultisliderValue::valueAtOtherwise(float x) const {
    switch (mode_) {
    case Constant:
        return value1_;
    case Varying:
        // Unlike curve mode, x is not clamped here, so a position outside 0..1 extrapolates the
        // line.
        return x * value2_ + (1 - x) * value1_;
    case Oscillating: {
        const float cycles = x * oscCount_;
        // Each cycle starts and ends at value1_: with a count of 2, x = 0.25 gives value2_ and x =
        // 0.5 is back at value1_.
        const float t = 0.5f - 0.5f * std::cos(float(2.0 * std::numbers::pi * double(cycles)));
        return t * value2_ + (1 - t) * value1_;
    }
    case Fingerpaint:
        return value1_; // fewer than two keys
    default:
        return 0;
    }
}

fnd::Value MultisliderValue::dictionaryRepresentation() const {
    if (mode_ < Constant || mode_ > Fingerpaint) return fnd::Value();
    fnd::Value d = fnd::Value::dictionary({{"mode", fnd::Value(mode_)}});
    if (mode_ == Fingerpaint) {
        fnd::Value::Array list;
        list.reserve(valueList_.size());
        for (const FingerpaintKeyframe &k : valueList_)
            list.push_back(fnd::Value::array({k.time, k.value}));
        // The end keys are written in place of the value fields, which may differ from them.
        const float first = valueList_.empty() ? value1_ : valueList_.front().value;
        const float last = valueList_.empty() ? value2_ : valueList_.back().value;
        d.set("valueList", fnd::Value(std::move(list)));
        d.set("value1", fnd::Value(first));
        d.set("value2", fnd::Value(last));
        return d;
    }
    d.set("value1", fnd::Value(value1_));
    // A constant omits "value2" and only an oscillation writes "count"; the constructor fills them
    // in again from value1_ and 1.0.
    if (mode_ >= Varying) d.set("value2", fnd::Value(value2_));
    if (mode_ == Oscillating) d.set("count", fnd::Value(oscCount_));
    return d;
}

bool MultisliderValue::operator==(const MultisliderValue &other) const {
    // The cached window is left out, since merely evaluating a record moves it.
    return mode_ == other.mode_ && value1_ == other.value1_ && value2_ == other.value2_ &&
           oscCount_ == other.oscCount_ && valueList_ == other.valueList_;
}

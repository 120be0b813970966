#include "effects/filters/basic/ParameterReading.h"
#include "effects/filters/reverb/ExperimentalReverbFilter2.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// A 10 Hz swing.
constexpr float kAngleStep = float(2.0 * std::numbers::pi * 10.0 / 44100.0);
constexpr float kSwing = 0.025f;

} // namespace

std::string StereoSpacialiser::localizedName() const { return fnd::L("Stereo Spacialiser"); }
std::string StereoSpacialiser::localizedSection() const { return fnd::L("Time & Space"); }
std::string StereoSpacialiser::localizedDescription() const {
    return fnd::L("Add separation between the stereo channels");
}
std::optional<std::string> StereoSpacialiser::localizedFullDescription() const {
    return fnd::L(
        "Adds separation between the left & right stereo channels, either enhancing the stereo effect "
        "already present, or faking one for a mono signal.");
}

void StereoSpacialiser::prepareWithOptions(const FilterOptionsDictionary &options) {
    strength_ = FilterParameter(options, "strength", 0);
    buffer_.clear();
    buffer_.reserve(2);
    buffer_.emplace_back(kLineCapacity, 800, 1600);
    buffer_.emplace_back(kLineCapacity, 800, 1600);
}

void StereoSpacialiser::cleanupWithOptions(const FilterOptionsDictionary &) { buffer_ = {}; }

void StereoSpacialiser::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                                   const FilterOptionsDictionary &, std::uint32_t offset,
                                   std::uint32_t fullLength) {
    if (!data || channels != 2 || length == 0 || fullLength == 0 || buffer_.size() < 2) return;
    CircularBufferT<float> &left = buffer_[0];
    CircularBufferT<float> &right = buffer_[1];
    const std::int64_t capacity = left.capacity();
    const std::uint32_t ahead = std::min(length, kLead);
    for (std::uint32_t k = 0; k < ahead; ++k) {
        left.push(data[2 * std::size_t(k)]);
        right.push(data[2 * std::size_t(k) + 1]);
    }
    std::int64_t pushed = ahead;

    // Reads stay inside the frames the lines hold: near the end the leading position would
    // otherwise reach past the last frame pushed, into audio from 2,400 frames before.
    auto slot = [&](double position) {
        const std::int64_t p =
            std::clamp<std::int64_t>(std::int64_t(position), pushed - capacity, pushed - 1);
        std::int64_t index = std::int64_t(left.writeIndex()) + (p - pushed + capacity);
        return std::size_t(index >= capacity ? index - capacity : index);
    };

    const bool constant = FilterParameterIsConstant(strength_);
    float s = FilterParameterAt(strength_, 0, 0, 1);
    const float n = float(fullLength);
    // Positions and the angle in double from single-precision steps: a float position stops
    // advancing by steps near 1 after 2²⁴ frames, and a float angle drifts out of phase.
    double posL = 0, posR = 0;
    double angleL = 0;
    for (std::uint32_t k = 0; k < length; ++k) {
        const float outL = left.items()[slot(posL)];
        const float outR = -right.items()[slot(posR)];
        if (std::uint64_t(k) + kLead < length) {
            const std::size_t next = (std::size_t(k) + kLead) * 2;
            left.push(data[next]);
            right.push(data[next + 1]);
            ++pushed;
        }
        data[2 * std::size_t(k)] = outL;
        data[2 * std::size_t(k) + 1] = outR;

        if (!constant) s = FilterParameterAt(strength_, float(offset + k) / n, 0, 1);
        // The right angle runs π ahead of the left, so its sine is the left one's negated:
        // one sine per frame serves both.
        const float sineL = std::sin(float(angleL));
        posL += double(1.0f - kSwing * s * sineL);
        posR += double(1.0f - kSwing * s * -sineL);
        angleL += double(kAngleStep);
        if (angleL >= kTwoPi) angleL -= kTwoPi;
    }
}

VELMORA_REGISTER_FILTER(StereoSpacialiser)

/*
 * Turns each input sample into dry signal plus early echoes plus a low-passed late tail, written
 * back in place. Preparation converts times in seconds into gains and delay-line lengths and
 * builds new lines; filterData then runs those lines until cleanup empties them. The lines and the
 * low-pass memory carry over from one filterData call to the next, so consecutive audio has to
 * arrive in order between one prepare and the next. The two-slider variant changes only how the
 * options are obtained and inherits all of the processing.
 */
#include "effects/filters/reverb/ExperimentalReverbFilter2.h"

#include "effects/filters/basic/ParameterReading.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// 44,100 ÷ 2,033: passes of the shortest feedback line per second.
constexpr float kPassesPerSecond = 21.692081f;
constexpr float kNyquist = 22050.0f;
// The longest times the screens can set: the home screen's tail reaches 8 s (t × r × 8).
constexpr float kMaxTailTime = 8.0f, kMaxDelay = 2.0f;

} // namespace

// Grows the series from its last length and steps each candidate up by one until it shares no
// factor with any earlier length. From 441 with ratio 1.5 the series is 441, 661, 991; from 22,050
// the candidate 33,075 shares factors and 33,076 is even, so 33,077 is taken.
std::vector<std::uint32_t> MakeCoprimeLengthSeries(std::uint32_t first, float ratio, std::size_t count) {
    std::vector<std::uint32_t> lengths;
    if (count == 0) return lengths;
    lengths.push_back(std::max<std::uint32_t>(first, 1));
    while (lengths.size() < count) {
        const std::uint32_t previous = lengths.back();
        std::uint32_t candidate = std::uint32_t(double(previous) * double(ratio));
        // Truncation can give the same length again: 1 × 1.5 becomes 1. The coprime test would
        // accept that, since gcd(1, 1) is 1, so the step up has to happen here.
        if (candidate == previous) ++candidate;
        auto coprime = [&lengths](std::uint32_t c) {
            return std::all_of(lengths.begin(), lengths.end(),
                               [c](std::uint32_t l) { return std::gcd(c, l) == 1; });
        };
        while (!coprime(candidate))
            ++candidate;
        lengths.push_back(candidate);
    }
    return lengths;
}

// Reverb ----------------------------------------------------------------------------------------

std::string ExperimentalReverbFilter2::localizedName() const { return fnd::L("Reverb (Advanced)"); }
std::string ExperimentalReverbFilter2::localizedSection() const { return fnd::L("Time & Space"); }
std::string ExperimentalReverbFilter2::localizedDescription() const {
    return fnd::L("Reverberation effect with extra controls");
}
std::optional<std::string> ExperimentalReverbFilter2::localizedFullDescription() const {
    return fnd::L(
        "Reverb simulates the hundreds of thousands of tiny echoes caused by sound bouncing back and forth "
        "in an enclosed space. This version includes additional controls for fine-tuning the reverb "
        "effect.");
}

float ExperimentalReverbFilter2::feedbackForTailTime(float tailTime) {
    // Written as a negated comparison so that NaN also gives 0, and the division below never sees
    // a zero time.
    if (!(tailTime > 0)) return 0;
    // The gain is applied once per pass, so over tailTime seconds the product of the gains reaches
    // 0.0001. A time of 1 s gives about 0.65, and 8 s about 0.95.
    return std::pow(0.0001f, 1.0f / (tailTime * kPassesPerSecond));
}

void ExperimentalReverbFilter2::prepareWithOptions(const FilterOptionsDictionary &options) {
    prepareFrom(FilterOptionFloat(options, "tailTime"), FilterOptionFloat(options, "delay"),
                FilterOptionFloat(options, "earlyFeedback"), FilterOptionFloat(options, "cutoff"));
}

void ExperimentalReverbFilter2::prepareFrom(float tailTime, float delay, float earlyFeedback, float cutoff) {
    // A negative time would give a gain above 1 and a tail that grows without bound.
    feedback_ = feedbackForTailTime(FilterClamp(tailTime, 0, kMaxTailTime));
    earlyFeedback_ = FilterClamp(earlyFeedback, 0, 1);
    // A fraction from 0 to 1, used directly as the weight of the low-pass in filterData; 6,000 Hz
    // gives about 0.27.
    cutoffFactor_ = FilterClamp(cutoff, 0, kNyquist) / kNyquist;

    // The lines lie as three for the first channel, then three for the second, and filterData
    // finds them at 3 * c. Both sets are made because the channel count is not known yet.
    feedbackLines_.clear();
    for (int channel = 0; channel < 2; ++channel)
        for (std::uint32_t length : kFeedbackLengths)
            feedbackLines_.emplace_back(length);

    // In single precision, as the screen's own frame conversion: 0.01 s is 441 frames, not 440.
    const auto first = std::uint32_t(FilterClamp(delay, 0, kMaxDelay) * 44100.0f);
    // A delay of 0 still needs a line of one frame, and the lengths then become 1, 2, 3.
    const std::vector<std::uint32_t> lengths = MakeCoprimeLengthSeries(first ? first : 1, 1.5f, 3);
    std::copy(lengths.begin(), lengths.end(), echoLengths_.begin());
    echoLines_.clear();
    for (int channel = 0; channel < 2; ++channel)
        for (std::uint32_t length : echoLengths_)
            echoLines_.emplace_back(length);
    tailDelay_.clear();
    // One line serves both channels, which push into it in turn, so a stereo frame takes two
    // places. The even length keeps each channel reading back its own samples.
    tailDelay_.emplace_back(2 * echoLengths_[0]);
    lastChannels_ = {0, 0};
}

// With the lines gone, filterData returns at its first check until the next prepare.
void ExperimentalReverbFilter2::cleanupWithOptions(const FilterOptionsDictionary &) {
    feedbackLines_ = {};
    echoLines_ = {};
    tailDelay_ = {};
}

void ExperimentalReverbFilter2::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                                           const FilterOptionsDictionary &, std::uint32_t, std::uint32_t) {
    if (!data || channels == 0 || channels > 2 || tailDelay_.empty() || echoLines_.size() < 6 ||
        feedbackLines_.size() < 6)
        return;
    // The three echo gains are 1, 0.75 and 0.5 times this. At the highest setting they add up to
    // 0.75, so the echoes die away even when all three coincide.
    const float early = earlyFeedback_ / 3.0f;
    const float k = cutoffFactor_, fb = feedback_;
    CircularBufferT<float> &tail = tailDelay_[0];
    for (std::uint32_t i = 0; i < length; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            float &sample = data[std::size_t(i) * channels + c];
            CircularBufferT<float> *e = &echoLines_[3 * c];
            CircularBufferT<float> *f = &feedbackLines_[3 * c];
            // Kept because sample is overwritten before the tail line receives the dry input.
            const float x = sample;

            const float y = x + e[0].read() + e[1].read() + e[2].read();
            // The sum goes back in, not just the input, so every echo is itself echoed by all
            // three lines.
            e[0].push(early * y);
            e[1].push(0.75f * early * y);
            e[2].push(0.5f * early * y);

            // All three outputs are read before any push, as each push mixes all of them.
            const float u0 = f[0].read(), u1 = f[1].read(), u2 = f[2].read();
            const float t = tail.read();
            // The rows (2, 2, −1), (−1, 2, 2) and (2, −1, 2) over 3 are orthogonal with length 1,
            // so mixing alone neither adds nor removes energy and fb alone sets the decay.
            // Changing one sign or weight breaks this and can make the tail grow.
            f[0].push(fb * (2 * u0 + 2 * u1 - u2) / 3 + t);
            f[1].push(fb * (-u0 + 2 * u1 + 2 * u2) / 3 + t);
            f[2].push(fb * (2 * u0 - u1 + 2 * u2) / 3 + t);

            // One-pole low-pass on the tail only. With k at 1 the tail passes unfiltered; with k
            // at 0 it stays silent, since the memory starts at 0.
            const float w = k * fb * (u0 + u1 + u2) / 3 + (1 - k) * lastChannels_[c];
            lastChannels_[c] = w;
            sample = y + w;
            tail.push(x);
        }
    }
}

// Home reverb -----------------------------------------------------------------------------------

std::string ExperimentalReverbFilter2Home::localizedName() const { return fnd::L("Reverb"); }
std::string ExperimentalReverbFilter2Home::localizedDescription() const {
    return fnd::L("Reverberation effect");
}
std::optional<std::string> ExperimentalReverbFilter2Home::localizedFullDescription() const {
    return fnd::L(
        "Reverb simulates the hundreds of thousands of tiny echoes caused by sound bouncing back and forth "
        "in an enclosed space.");
}

// For r = 0.5 and t = 0.5 this gives a delay of 0.25 s, early feedback of 0.5, a tail of 2 s and a
// cutoff of 14,025 Hz.
FilterOptionsDictionary ExperimentalReverbFilter2Home::derivedOptions(const FilterOptionsDictionary &options,
                                                                      float r, float t) {
    FilterOptionsDictionary out = options.dictionary() ? options : FilterOptionsEmpty();
    out.set("delay", fnd::Value(r * 0.5f));
    out.set("earlyFeedback", fnd::Value(t));
    out.set("tailTime", fnd::Value(t * (r * 8)));
    out.set("cutoff", fnd::Value(r * 22050.0f + (1 - r) * 6000.0f));
    return out;
}

void ExperimentalReverbFilter2Home::prepareWithOptions(const FilterOptionsDictionary &options) {
    // A single one of the four options is enough for the stored set to be used as it stands; room
    // size and thickness are then ignored.
    const bool derived = !options["tailTime"].isNull() || !options["delay"].isNull() ||
                         !options["earlyFeedback"].isNull() || !options["cutoff"].isNull();
    if (derived || (options["roomSize"].isNull() && options["thickness"].isNull())) {
        ExperimentalReverbFilter2::prepareWithOptions(options);
        return;
    }
    // If just one of the two sliders is present, the other counts as 0.
    ExperimentalReverbFilter2::prepareWithOptions(
        derivedOptions(options, FilterOptionClamped(options, "roomSize", 0, 0, 1),
                       FilterOptionClamped(options, "thickness", 0, 0, 1)));
}

VELMORA_REGISTER_FILTER(ExperimentalReverbFilter2)
VELMORA_REGISTER_FILTER(ExperimentalReverbFilter2Home)

void VelmoraLinkFilterFamily_reverb() {
    VELMORA_LINK_FILTER(ExperimentalReverbFilter2);
    VELMORA_LINK_FILTER(ExperimentalReverbFilter2Home);
    // Registered in its own source file, but linked with this family.
    VELMORA_LINK_FILTER(StereoSpacialiser);
}

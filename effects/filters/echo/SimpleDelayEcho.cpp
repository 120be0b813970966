/*
 * Runs audio through one circular delay line, which the echo, the resonance comb and the all-pass
 * filter share and feed back differently. The prepare step must come first: it allocates a zeroed
 * line and resets the position, and without a line the filter calls return with the audio
 * untouched. From then on the position and the line's contents are the state that links one call
 * to the next, so a run's chunks must arrive in order and with the same channel count. The cleanup
 * step frees the line.
 */
#include "effects/filters/echo/SimpleDelayEcho.h"

#include "effects/filters/basic/ParameterReading.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/dsp/vDSP.h"
#include "platform/foundation/Localization.h"

#include <algorithm>

namespace {

// The line holds at most two channels per frame.
constexpr std::uint32_t kLineChannels = 2;

/** The delay option in frames, cut to what the screen can set. */
std::uint32_t delayFrames(const FilterOptionsDictionary &options, std::uint32_t maxFrames) {
    // The clamp works on the 64-bit option before the cast, so a negative delay becomes 0 instead
    // of wrapping to a huge unsigned count.
    return std::uint32_t(std::clamp<std::int64_t>(FilterOptionInteger(options, "delay"), 0, maxFrames));
}

} // namespace

// Echo ------------------------------------------------------------------------------------------

std::shared_ptr<SimpleDelayEcho> SimpleDelayEcho::unit() { return std::make_shared<SimpleDelayEcho>(); }

std::string SimpleDelayEcho::localizedName() const { return fnd::L("Digital Echo"); }
std::string SimpleDelayEcho::localizedSection() const { return fnd::L("Time & Space"); }
std::string SimpleDelayEcho::localizedDescription() const { return fnd::L("Classic echo effect"); }
std::optional<std::string> SimpleDelayEcho::localizedFullDescription() const {
    return fnd::L("Crisp, simple digital echo with control over echo delay and loudness.");
}

// The line is sized for two channels because the channel count is not known until filtering; a
// mono run uses only the first half.
void SimpleDelayEcho::prepareLine(std::uint32_t frames, float feedback) {
    // A line of 0 frames would give stretches of 0 frames below, and the filter loops would never
    // end.
    delayLength_ = std::max<std::uint32_t>(frames, 1);
    feedback_ = feedback;
    // A run whose cleanup was skipped leaves its line here; this replaces it.
    echoBuffer_.reset(new float[std::size_t(delayLength_) * kLineChannels]());
    echoIndex_ = 0;
}

void SimpleDelayEcho::prepareWithOptions(const FilterOptionsDictionary &options) {
    // A feedback of 1, the screen's top, repeats without decaying; stored values above it are cut.
    prepareLine(delayFrames(options, kMaxDelayFrames), FilterOptionClamped(options, "feedback", 0, 0, 1));
}

// With the line gone, a later filter call does nothing until the next prepare.
void SimpleDelayEcho::cleanupWithOptions(const FilterOptionsDictionary &) { echoBuffer_.reset(); }

void SimpleDelayEcho::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                                 const FilterOptionsDictionary &, std::uint32_t, std::uint32_t) {
    // More than two channels would index past the end of the line, so such audio is passed through
    // unchanged.
    if (!data || !echoBuffer_ || channels == 0 || channels > kLineChannels) return;
    const float fb = feedback_;
    // Up to the end of the line no sample depends on another, so each stretch is one flat loop.
    for (std::uint32_t done = 0; done < length;) {
        // The stretch ends at the end of the chunk or of the line, whichever is nearer. With a
        // line of 1000 frames, position 900 and 512 frames to do, the passes take 100 and then 412
        // frames, and the position ends at 412.
        const std::uint32_t n = std::min(length - done, delayLength_ - echoIndex_);
        float *__restrict x = data + std::size_t(done) * channels;
        float *__restrict line = echoBuffer_.get() + std::size_t(echoIndex_) * channels;
        const std::size_t count = std::size_t(n) * channels;
        for (std::size_t s = 0; s < count; ++s) {
            // The slot was written one full line length ago. Storing the sum, not just the input,
            // makes echoes echo again: with a feedback of 0.5, a single 1 returns as 0.5, then
            // 0.25.
            const float y = x[s] + line[s];
            x[s] = y;
            line[s] = y * fb;
        }
        advance(n);
        done += n;
    }
}

// Adds the dry input and its echoes to what the destination already holds, so the caller must fill
// or clear it beforehand. It moves the same line and position as filterData, so using both within
// one run continues a single echo.
void SimpleDelayEcho::filterDataFrom(const float *source, float *destination, std::uint32_t length,
                                     std::uint32_t channels, const FilterOptionsDictionary &, std::uint32_t,
                                     std::uint32_t) {
    if (!source || !destination || !echoBuffer_ || channels == 0 || channels > kLineChannels) return;
    const float fb = feedback_;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(length - done, delayLength_ - echoIndex_);
        const float *x = source + std::size_t(done) * channels;
        float *out = destination + std::size_t(done) * channels;
        float *line = echoBuffer_.get() + std::size_t(echoIndex_) * channels;
        const std::size_t count = std::size_t(n) * channels;
        for (std::size_t s = 0; s < count; ++s) {
            const float y = x[s] + line[s];
            // Only the output accumulates; the line gets y alone, so earlier destination content
            // never enters the feedback.
            out[s] += y;
            line[s] = y * fb;
        }
        advance(n);
        done += n;
    }
}

// Resonance -------------------------------------------------------------------------------------

std::string ResonanceFilter::localizedName() const { return fnd::L("Resonance"); }
std::string ResonanceFilter::localizedSection() const { return fnd::L("Special FX"); }
std::string ResonanceFilter::localizedDescription() const { return fnd::L("Resonant feedback effect"); }
std::optional<std::string> ResonanceFilter::localizedFullDescription() const {
    return fnd::L(
        "This lends a slightly metallic richness or ringing tone to the sound, like something heard down a "
        "metal drain-pipe.");
}

void ResonanceFilter::prepareWithOptions(const FilterOptionsDictionary &options) {
    // "Bass" goes up to 1 s of frames; the line is a hundredth of it.
    const std::uint32_t delay = delayFrames(options, 44100);
    // A delay of 4410 gives 45 frames, about 1 ms; a delay of 0 still gives a line of one frame.
    prepareLine(delay / 100 + 1, FilterOptionClamped(options, "feedback", 0, 0, 1));
    // The option is turned round into a smoothing coefficient. Option 0 gives 1, so the feedback
    // follows the output directly; option 1 gives 0, so the smoothed value stays at 0 and nothing
    // is fed back.
    resonance_ = 1.0f - FilterOptionClamped(options, "resonance", 0, 0, 1);
}

void ResonanceFilter::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                                 const FilterOptionsDictionary &, std::uint32_t, std::uint32_t) {
    if (!data || !echoBuffer_ || channels == 0 || channels > kLineChannels) return;
    float *line = echoBuffer_.get();
    const float fb = feedback_, coefficient = resonance_;
    // Both start afresh on each call, and the peak must cover the entire result before scaling,
    // which is why this filter refuses chunks.
    float smoothed = 0, peak = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        float *frame = data + std::size_t(i) * channels;
        float *slot = line + std::size_t(echoIndex_) * channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float y = frame[c] + slot[c];
            frame[c] = y;
            smoothed = smoothed + (y - smoothed) * coefficient;
            // The slot just read is overwritten, so this value returns after one full line length,
            // with its sign flipped.
            slot[c] = -fb * smoothed;
            if (y > peak) peak = y; // positive peaks only
        }
        advance(1);
    }
    if (peak > 1) {
        // A peak of 1.6 gives a factor of 0.625, applied in place to all channels alike so that
        // their balance is kept.
        const float scale = 1.0f / peak;
        vDSP_vsmul(data, 1, &scale, data, 1, vDSP_Length(length) * channels);
    }
}

// All-pass --------------------------------------------------------------------------------------

void AllPassDelayFilter::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                                    const FilterOptionsDictionary &, std::uint32_t, std::uint32_t) {
    if (!data || !echoBuffer_ || channels == 0 || channels > kLineChannels) return;
    const float fb = feedback_;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(length - done, delayLength_ - echoIndex_);
        float *__restrict x = data + std::size_t(done) * channels;
        float *__restrict line = echoBuffer_.get() + std::size_t(echoIndex_) * channels;
        const std::size_t count = std::size_t(n) * channels;
        for (std::size_t s = 0; s < count; ++s) {
            // The old slot must be read before it is overwritten, as both the output and the new
            // slot depend on it. With a feedback of 0.5, a single 1 comes out as -0.5 at once,
            // 0.75 one line length later and 0.375 after two: the negative direct part is what
            // evens out the comb's frequency response.
            const float d = line[s];
            const float v = x[s] + fb * d;
            x[s] = d - fb * v;
            line[s] = v;
        }
        advance(n);
        done += n;
    }
}

VELMORA_REGISTER_FILTER(SimpleDelayEcho)
VELMORA_REGISTER_FILTER(ResonanceFilter)

void VelmoraLinkFilterFamily_echo() {
    VELMORA_LINK_FILTER(SimpleDelayEcho);
    VELMORA_LINK_FILTER(ResonanceFilter);
}

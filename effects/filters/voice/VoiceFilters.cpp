/*
 * Supplies three effects: a lowered, ringing voice mixed with the original, a wobbling, dulled
 * playback with crackle on top, and new audio made of random grains. Each takes settings in
 * prepareWithOptions, which has to run before the audio is processed. The voice and grain effects
 * flatten their input to one or two channels and return a sequence, or nullptr when cancelled or
 * failed. The record-player effect rewrites its buffer in place through delay lines. It and the
 * grain effect draw their grains from a GrainBox, which their cleanup releases.
 */
#include "effects/filters/voice/VoiceFilters.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/filters/generators/BundleSounds.h"
#include "effects/filters/stretch/TimeStretch.h"
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

/** Hands a stage's progress on scaled into [base, base + span], so that a run made of stages
    reports one rising figure. */
class StageProgress : public ProgressProtocol {
public:
    StageProgress(ProgressProtocol *target, float base, float span)
        : target_(target), base_(base), span_(span) {}
    void setProgress(float progress) override {
        // The 0.99 cap leaves 1.0 to the filter itself, which sends it once the mix is done. With
        // base 0.6 and span 0.35, a stage at 0.5 shows as 0.775.
        if (target_) target_->setProgress(std::min(0.99f, base_ + span_ * std::clamp(progress, 0.0f, 1.0f)));
    }
    bool cancelled() const override { return target_ && target_->cancelled(); }

private:
    ProgressProtocol *target_;
    float base_, span_;
};

/** The writable samples of a sequence that is exactly one whole new wave, as the flattening
    driver answers. */
float *soleWaveSamples(const OrvelWaveSequence &sequence) {
    // If a block started inside its wave or covered only part of it, sample 0 or the length would
    // not match the sequence, so such cases answer null and the caller mixes into a copy.
    if (sequence.blocks().size() != 1 || sequence.extractType() != 0) return nullptr;
    const auto &block = sequence.blocks()[0];
    auto wave = block->waveOrNil();
    if (!wave || block->startIndex() != 0 || block->frameCount() != wave->sampleCount()) return nullptr;
    return wave->mutableData();
}

constexpr float kTwoPi = float(2.0 * std::numbers::pi);

} // namespace

// Monster voice ---------------------------------------------------------------------------------

std::string MonsterVoiceFilter::localizedName() const { return fnd::L("Monster Voice"); }
std::string MonsterVoiceFilter::localizedSection() const { return fnd::L("Special FX"); }
std::string MonsterVoiceFilter::localizedDescription() const { return fnd::L("Fun voice-changer effect"); }
std::optional<std::string> MonsterVoiceFilter::localizedFullDescription() const {
    return fnd::L("Adds a deep, creepy overlay to a voice; you can also make it more robotic-sounding.");
}

void MonsterVoiceFilter::prepareWithOptions(const FilterOptionsDictionary &options) {
    strength_ = FilterOptionClamped(options, "strength", 0.5f, 0.0f, 1.0f);
    roboticism_ = FilterOptionClamped(options, "roboticism", 0.0f, 0.0f, 1.0f);
}

// The dry copy is kept for the final mix, while the pitch shift starts from the input sequence and
// hands its result to the resonance filter. A stage that gives no result ends the run with
// nullptr.
FilterResult MonsterVoiceFilter::applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &,
                                                 ProgressProtocol *progressTarget,
                                                 const std::string &folder) {
    if (progressTarget && progressTarget->cancelled()) return nullptr;
    if (!sequence) {
        fnd::Log("%@: no audio to change", className());
        return nullptr;
    }
    const std::uint32_t channels = std::clamp(sequence->audioDescription()->mChannelsPerFrame, 1u, 2u);
    auto dry = sequence->flattenInto(folder, channels);
    if (!dry) {
        fnd::Log("%@: the input could not be flattened", className());
        return nullptr;
    }
    auto resonance = FilterDatabase::makeFilter("ResonanceFilter");
    if (!resonance) {
        fnd::Log("%@: no resonance filter to ring the voice through", className());
        return nullptr;
    }

    StageProgress pitchProgress(progressTarget, 0, 0.6f);
    PitchShiftFilter pitchShift;
    // A factor of 0.75 lowers the voice to three quarters of its frequency. grainStretch brings
    // the result back to the input's length, so that the dry and processed voices line up in the
    // mix.
    auto lowered = pitchShift.applyToSequence(
        sequence, fnd::Value::dictionary({{"pitchFactor", 0.75}, {"grainStretch", true}}), &pitchProgress,
        folder);
    if (!lowered) return nullptr;

    StageProgress ringProgress(progressTarget, 0.6f, 0.35f);
    const auto ringOptions = fnd::Value::dictionary(
        {{"delay", 16538.0}, {"feedback", 0.95}, {"resonance", double(1 - 0.5f * roboticism_)}});
    auto rung = FilterRun(*resonance, lowered, ringOptions, &ringProgress, folder);
    if (!rung) return nullptr;

    float *wet = soleWaveSamples(*rung);
    if (!wet && rung->sampleCount()) {
        // Not one new wave of its own: mix into a copy instead.
        auto copy = rung->flattenInto(folder, channels);
        wet = copy ? copy->mutableData() : nullptr;
        if (!wet) {
            fnd::Log("%@: the processed voice cannot be mixed", className());
            return nullptr;
        }
        rung = OrvelWaveSequence::sequenceWithWave(std::move(copy));
    }
    std::uint32_t dryFrames = dry->sampleCount();
    const float *drySamples = dryFrames ? dry->retrieveWindowAt(0, &dryFrames) : nullptr;
    const std::uint32_t wetChannels = rung->audioDescription()->mChannelsPerFrame;
    if (wetChannels == channels && drySamples) {
        // Counted in samples and limited to the shorter of the two waves, so neither is accessed
        // past its end. At strength 1 the mix is 0.25 dry and 0.75 wet, at 0.5 it is 0.625 and
        // 0.375, and at 0 the dry voice replaces the wet one.
        const std::size_t common = std::size_t(std::min(dryFrames, rung->sampleCount())) * channels;
        const float x = strength_;
        for (std::size_t i = 0; i < common; ++i)
            wet[i] = (1 - 0.75f * x) * drySamples[i] + 0.75f * x * wet[i];
    }
    if (progressTarget) progressTarget->setProgress(1.0f);
    return rung;
}

// Gramophone ------------------------------------------------------------------------------------

std::string GramophoneFilter::localizedName() const { return fnd::L("Gramophone"); }
std::string GramophoneFilter::localizedSection() const { return fnd::L("Grunging Up"); }
std::string GramophoneFilter::localizedDescription() const {
    return fnd::L("Like a crackly, worn-out record player or gramophone");
}
std::optional<std::string> GramophoneFilter::localizedFullDescription() const {
    return fnd::L("Adds effects to simulate an old, crackly, worn-out gramophone or record player.");
}

void GramophoneFilter::prepareWithOptions(const FilterOptionsDictionary &options) {
    age_ = FilterOptionClamped(options, "age", 0.5f, 0.0f, 1.0f);
    strength_ = FilterOptionClamped(options, "strength", 0.5f, 0.0f, 1.0f);
    // Both delay lines are rebuilt on each call, so no audio of an earlier run is left in them.
    // Without the noise sound gramophoneBox_ stays null and filterData leaves out the crackle.
    buffer_.clear();
    buffer_.emplace_back(kLineCapacity, kLineCapacity, 0);
    buffer_.emplace_back(kLineCapacity, kLineCapacity, 0);
    gramophoneBox_.reset();
    if (auto noise = BundleSoundWave(kGramophoneNoiseSound))
        gramophoneBox_ = std::make_unique<GrainBox>(noise);
}

void GramophoneFilter::cleanupWithOptions(const FilterOptionsDictionary &) {
    gramophoneBox_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

// Reads each channel back from its delay line at a speed that swings slowly around normal, smooths
// it with a one-pole low-pass and writes it over the input. Without the two lines from
// prepareWithOptions the data is left as it is. Read position, wobble phase and filter memory
// start at zero in each call.
void GramophoneFilter::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                                  const FilterOptionsDictionary &, std::uint32_t, std::uint32_t) {
    if (!data || length == 0 || buffer_.size() < 2) return;
    const std::uint32_t used = std::min(channels, 2u);
    // e is the largest departure from normal speed: at age and strength 0.5 it is 0.5·(0.1 +
    // 0.005) = 0.0525, so the speed runs from 0.9475 to 1.0525. k is the low-pass share of new
    // input: 1 at strength 0, which passes the sound unfiltered, and 0.025 at strength 1.
    const float e = strength_ * (0.2f * age_ + 0.01f * (1 - age_));
    const float k = 0.025f * strength_ + (1 - strength_);
    const std::int64_t capacity = kLineCapacity;

    // The lines are filled kLead frames ahead of the output, because the loop below overwrites
    // data and the delayed reads need the original samples.
    const std::uint32_t ahead = std::min(length, kLead);
    for (std::uint32_t j = 0; j < ahead; ++j)
        for (std::uint32_t c = 0; c < used; ++c)
            buffer_[c].push(data[std::size_t(j) * channels + c]);
    std::int64_t pushed = ahead;

    // The read position is a double (single-precision steps): a float one stops advancing by
    // whole frames past 2²⁴ frames.
    double s = 0;
    float phase = 0;
    float y[2] = {0, 0};
    for (std::uint32_t j = 0; j < length; ++j) {
        // The wobble keeps s within some 8,000 frames behind j; the clamp only guards the line.
        const std::int64_t p = std::clamp<std::int64_t>(std::int64_t(s), pushed - capacity, pushed - 1);
        float *frame = data + std::size_t(j) * channels;
        for (std::uint32_t c = 0; c < used; ++c) {
            y[c] = (1 - k) * y[c] + k * buffer_[c].itemAt(p);
            frame[c] = y[c];
        }
        if (std::uint64_t(kLead) + j < length) {
            const float *next = data + (std::size_t(kLead) + j) * channels;
            for (std::uint32_t c = 0; c < used; ++c)
                buffer_[c].push(next[c]);
            ++pushed;
        }
        // One turn takes 2π/0.00005, about 125,700 frames. The sine rises first, so the read slows
        // first and s trails j by about e/0.00005·(1 − cos phase), which peaks near 8,000 frames
        // for e = 0.2.
        const float sine = std::sin(phase);
        phase += 0.00005f;
        while (phase > kTwoPi)
            phase -= kTwoPi;
        s += double(1.0f - e * sine);
    }

    if (gramophoneBox_ && used == channels) {
        GrainParameters crackle;
        crackle.grainMode = 3;
        // Age lowers the noise from pitch 880 at 0 to 110 at 1. At 0.5 it is 495, about 1.13
        // source frames per output frame, so a grain of 5000 lasts some 4,430 output frames.
        crackle.pitch = 880 * (1 - age_) + 110 * age_;
        crackle.grainSize = 5000;
        crackle.grainSpeed = 1.0f;
        crackle.gain = strength_;
        crackle.syncSpeed = false;
        gramophoneBox_->render(&crackle, data, length, channels == 2, true);
    }
}

// Chaotic grains --------------------------------------------------------------------------------

std::string GrainChaosFilter::localizedName() const { return fnd::L("Chaotic Grains"); }
std::string GrainChaosFilter::localizedSection() const { return fnd::L("Generate Audio"); }
std::string GrainChaosFilter::localizedDescription() const {
    return fnd::L("Create audio using chaotic grain synthesis.");
}
std::optional<std::string> GrainChaosFilter::localizedFullDescription() const {
    return fnd::L(
        "Create audio of up to 60 seconds in length using a chaotic form of grainular synthesis. The "
        "currently-selected audio is used as source material. Depending on the settings you choose, the "
        "new sound will retain some of the character of the original while still sounding like something "
        "new.");
}

// grainSize is not set here: it depends on the source's length, which applyToSequence knows only
// after flattening.
void GrainChaosFilter::prepareWithOptions(const FilterOptionsDictionary &options) {
    grains_ = GrainParameters{};
    grains_.grainMode = 3;
    // The screen's pitch range; a pitch of 0 would stop the heads and divide by zero in sync.
    grains_.pitch = FilterOptionClamped(options, "frequency", 440.0f, 1.0f, 11025.0f);
    grains_.grainSpeed = 1.0f;
    grains_.gain = 1.0f;
    grains_.syncSpeed = true;
}

void GrainChaosFilter::cleanupWithOptions(const FilterOptionsDictionary &) { grainBox_.reset(); }

FilterResult GrainChaosFilter::applyToSequence(const FilterInput &sequence,
                                               const FilterOptionsDictionary &options,
                                               ProgressProtocol *progressTarget, const std::string &folder) {
    auto cancelled = [progressTarget] { return progressTarget && progressTarget->cancelled(); };
    if (cancelled()) return nullptr;
    if (!sequence) {
        fnd::Log("%@: no audio to take grains from", className());
        return nullptr;
    }
    const std::uint32_t channels = std::clamp(sequence->audioDescription()->mChannelsPerFrame, 1u, 2u);
    auto source = sequence->flattenInto(folder, channels);
    if (!source) {
        fnd::Log("%@: the input could not be flattened", className());
        return nullptr;
    }
    grainBox_ = seed_ ? std::make_unique<GrainBox>(source, *seed_) : std::make_unique<GrainBox>(source);
    // The last chance to cancel, since render does not poll the progress target.
    if (cancelled()) return nullptr;

    const std::uint32_t N = source->sampleCount();
    // The option is a share of the source, counted as at most 22,050 frames. At 0.5, a source of
    // 100,000 frames gives a grain of 11,025 and one of 8,000 gives 4,000.
    grains_.grainSize =
        FilterOptionClamped(options, "grainSize", 0.5f, 0.0f, 1.0f) * float(std::min(N, 22050u));
    // Seconds to frames, truncated: 2.5 gives 110,250. An absent duration gives 0 frames, and the
    // run then answers an empty wave without calling mutableData or render.
    const auto frames =
        std::uint32_t(FilterOptionClamped(options, "duration", 0.0f, 0.0f, kMaxDuration) * 44100.0f);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, source->audioDescription(),
                                                FilterOptionString(options, "name"), folder);
    float *out = wave && frames ? wave->mutableData() : nullptr;
    if (!wave || (frames && !out)) {
        fnd::Log("%@: no output wave of %u frames could be made in %@", className(), frames, folder);
        return nullptr;
    }
    if (frames) grainBox_->render(&grains_, out, frames, channels == 2, false);
    if (progressTarget) progressTarget->setProgress(1.0f);
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

VELMORA_REGISTER_FILTER(MonsterVoiceFilter)
VELMORA_REGISTER_FILTER(GramophoneFilter)
VELMORA_REGISTER_FILTER(GrainChaosFilter)

void VelmoraLinkFilterFamily_voice() {
    // These are the classes registered above; a filter added to one list belongs in the other too.
    VELMORA_LINK_FILTER(MonsterVoiceFilter);
    VELMORA_LINK_FILTER(GramophoneFilter);
    VELMORA_LINK_FILTER(GrainChaosFilter);
}

/*
 * Makes new audio from options alone: noise, periodic waves, silence and a metronome. A run first
 * clamps its options and turns durations or tempo into whole frames. The noise and wave runs then
 * have newMonoWave allocate a wave in the given folder, fill its samples directly and wrap it in a
 * sequence. The silence and click runs assemble sequences out of blocks instead, the clicks by
 * repeating one prepared beat. The input sequence matters to the silence alone, which takes its
 * channel count from it. When a wave or the tick cannot be had, the run answers null.
 */
#include "effects/filters/generators/Generators.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"
#include "effects/filters/generators/BundleSounds.h"
#include "effects/framework/FilterRandom.h"
#include "effects/framework/FilterRegistration.h"
#include "effects/framework/MultisliderValue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Durations, phase steps and beat lengths are all computed from this rate, so it must agree with
// the rate of the waves that are written and of the tick.
constexpr float kRate = 44100.0f;
// The synthesiser's pitch slider.
constexpr float kLowestPitch = 1.0f, kHighestPitch = 11025.0f;

/** A new mono wave of `frames` in the folder and its writable samples; null (logged) when it
    cannot be made. */
std::shared_ptr<OrvelWave3> newMonoWave(std::uint32_t frames, const std::string &hint,
                                        const std::string &folder, float **samples, const std::string &who) {
    const StreamDescription mono = StreamDescription::workingFormat(1);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &mono, hint, folder);
    *samples = wave && frames ? wave->mutableData() : nullptr;
    // Zero frames is not a failure: the wave is returned with *samples null, and the callers'
    // loops, which run `frames` times, never touch the pointer. For a positive length a null
    // pointer does count as failure, so callers need to test only the wave.
    if (!wave || (frames && !*samples)) {
        fnd::Log("%@: no wave of %u frames could be made in %@", who, frames, folder);
        return nullptr;
    }
    return wave;
}

/** v − v truncated toward zero. */
double fraction(double v) { return v - std::trunc(v); }

} // namespace

// Generator -------------------------------------------------------------------------------------

std::string Generator::localizedSection() const { return fnd::L("Generate Audio"); }

std::uint32_t Generator::readDuration(const FilterOptionsDictionary &options) {
    duration_ = FilterOptionClamped(options, "duration", 0.0f, 0.0f, kMaxDuration);
    // The conversion truncates, so a part frame is dropped: 0.5 s gives 22,050 frames. The longest
    // run, 30 × 44,100 = 1,323,000, is below 2²⁴, where a float still holds every whole number
    // exactly.
    return std::uint32_t(duration_ * kRate);
}

// White noise -----------------------------------------------------------------------------------

std::string WhiteNoiseSynthesiser::localizedName() const { return fnd::L("White Noise"); }
std::string WhiteNoiseSynthesiser::localizedDescription() const { return fnd::L("Create \"white noise\""); }
std::optional<std::string> WhiteNoiseSynthesiser::localizedFullDescription() const {
    return fnd::L(
        "White noise is random noise that contains all frequencies in equal distribution. It sounds "
        "similar to the hiss of an untuned radio. If you apply filters to it, it can sound more like rain "
        "or flowing water.");
}

FilterResult WhiteNoiseSynthesiser::applyToSequence(const FilterInput &,
                                                    const FilterOptionsDictionary &options,
                                                    ProgressProtocol *, const std::string &folder) {
    const std::uint32_t frames = readDuration(options);
    float *out = nullptr;
    auto wave = newMonoWave(frames, FilterOptionString(options, "name"), folder, &out, className());
    if (!wave) return nullptr;
    // One source serves the whole run, so successive samples continue a single random stream.
    FilterRandomSource random;
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = random.bipolar();
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

// Synthesiser -----------------------------------------------------------------------------------

float WaveShapeSine(double p) { return float(std::sin(2 * std::numbers::pi * p)); }
// The first half of each cycle is high and the second low: phase 0.25 gives 1, 0.5 and 0.75 give
// −1. Like the triangle and sawtooth it relies on a phase that is not negative, since fraction()
// of a negative number is negative too.
float WaveShapeSquare(double p) { return fraction(p) < 0.5 ? 1.0f : -1.0f; }
// The quarter-cycle shift makes the wave start at zero, as the sine does, but it falls first.
// Phase 0 gives b = 0.25 and 1 − 1 = 0; phase 0.25 gives b = 0.5 and 2 − 3 = −1; phase 0.75 wraps
// to b = 0 and gives +1.
float WaveShapeTriangle(double p) {
    const double b = fraction(p + 0.25);
    return float(b < 0.5 ? 1 - 4 * b : 4 * b - 3);
}
// Starts at +1, falls through 0 at half a cycle towards −1, then jumps back up.
float WaveShapeSawtooth(double p) { return float(1 - 2 * fraction(p)); }

WaveShape WaveShapeForType(std::int64_t waveType) {
    // The position in this table is the meaning of a stored "waveType", so reordering it would
    // change the sound of saved options.
    static constexpr WaveShape shapes[] = {WaveShapeSine, WaveShapeSquare, WaveShapeTriangle,
                                           WaveShapeSawtooth};
    return waveType >= 0 && waveType < 4 ? shapes[waveType] : WaveShapeSine;
}

std::string WaveSynthesiser::localizedName() const { return fnd::L("Synthesiser"); }
std::string WaveSynthesiser::localizedDescription() const {
    return fnd::L("Create sine, square, triangle and sawtooth waves");
}
std::optional<std::string> WaveSynthesiser::localizedFullDescription() const {
    return fnd::L(
        "As well as picking the wave type, you can set the pitch using a mini piano keyboard, and set the "
        "pitch to slide or oscillate between two notes.");
}

FilterResult WaveSynthesiser::applyToSequence(const FilterInput &, const FilterOptionsDictionary &options,
                                              ProgressProtocol *, const std::string &folder) {
    MultisliderValue frequency(options["frequency"]);
    // A negative amplitude is allowed and turns the wave upside down.
    const float amplitude = FilterOptionClamped(options, "amplitude", 0.0f, -1.0f, 1.0f);
    const WaveShape shape = WaveShapeForType(FilterOptionInteger(options, "waveType"));
    const std::uint32_t frames = readDuration(options);
    float *out = nullptr;
    auto wave = newMonoWave(frames, FilterOptionString(options, "name"), folder, &out, className());
    if (!wave) return nullptr;

    // Clamping follows the evaluation, so every point of a slide or oscillation stays in range,
    // not just its end values. At the upper limit, a quarter of the sample rate, a cycle still has
    // four samples.
    auto pitchAt = [&frequency](float x) {
        return std::clamp(frequency.valueAt(x), kLowestPitch, kHighestPitch);
    };
    // The increment is formed in single precision; the sum is double, because a float phase
    // loses whole hertz within seconds once it grows past a few thousand cycles.
    double p = 0;
    // A moving pitch has to be evaluated for each frame. The position runs from 0 to (n − 1)/n and
    // so never quite reaches 1; with no frames the loop is skipped and nothing is divided by n =
    // 0.
    if (frequency.mode() != MultisliderValue::Constant) {
        const float n = float(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float f = pitchAt(float(i) / n);
            out[i] = amplitude * shape(p);
            // The phase advances after the sample is written, so the tone begins at phase 0.
            // Summing increments, rather than multiplying pitch by time, keeps the wave continuous
            // while the pitch moves.
            p += double(f / kRate);
        }
    } else {
        // A steady pitch needs one evaluation. The step is rounded to float before widening, just
        // as in the loop above, so both branches advance alike for the same pitch: 441 Hz moves
        // 0.01 cycle per frame, 100 frames to a cycle.
        const double step = double(pitchAt(0) / kRate);
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[i] = amplitude * shape(p);
            p += step;
        }
    }
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

// Silence ---------------------------------------------------------------------------------------

std::string SilenceInsert::localizedName() const { return fnd::L("Silence"); }
std::string SilenceInsert::localizedDescription() const { return fnd::L("Insert some silence"); }
std::optional<std::string> SilenceInsert::localizedFullDescription() const {
    return fnd::L("Insert a period of silence in the audio.");
}

FilterResult SilenceInsert::applyToSequence(const FilterInput &sequence,
                                            const FilterOptionsDictionary &options, ProgressProtocol *,
                                            const std::string &folder) {
    const std::uint32_t frames = readDuration(options);
    std::uint32_t channels = sequence ? sequence->audioDescription()->mChannelsPerFrame : 1;
    // A selection with more than two channels gets stereo silence, and a count of 0 becomes mono.
    channels = std::clamp(channels, 1u, 2u);
    return OrvelWaveSequence::sequenceWithBlock(
        OrvelWaveBlock::blockOfSilenceLength(frames, channels, folder));
}

// Click track -----------------------------------------------------------------------------------

std::string ClickTrack::localizedName() const { return fnd::L("Click Track"); }
std::string ClickTrack::localizedSection() const { return fnd::L("Generate Audio"); }
std::string ClickTrack::localizedDescription() const { return fnd::L("Create a click/metronome track"); }
std::optional<std::string> ClickTrack::localizedFullDescription() const {
    return fnd::L("Create a series of clicks with a chosen number of beats per minute.");
}

std::uint32_t ClickTrack::beatFrames(std::uint32_t bpm) {
    // At 120 bpm a beat is 0.5 s, or 22,050 frames. A part frame is dropped, so 110 bpm gives
    // 24,054 rather than about 24,054.5. A tempo of 0 answers 0 instead of dividing by zero.
    return bpm ? std::uint32_t((60.0f / float(bpm)) * kRate) : 0;
}

FilterResult ClickTrack::applyToSequence(const FilterInput &, const FilterOptionsDictionary &options,
                                         ProgressProtocol *, const std::string &folder) {
    // The screen offers 15 to 240 bpm and 1 to 300 clicks.
    const auto bpm = std::uint32_t(std::clamp<std::int64_t>(FilterOptionInteger(options, "bpm"), 15, 240));
    // Clamped as a 64-bit number before narrowing, so a negative option becomes 1 and does not
    // wrap to a huge unsigned count.
    const auto clicks =
        std::uint32_t(std::clamp<std::int64_t>(FilterOptionInteger(options, "clicks"), 1, 300));

    auto tick = BundleSoundWave(kClickTrackTickSound);
    if (!tick) return nullptr;
    const std::uint32_t tickFrames = tick->sampleCount();
    const std::uint32_t tickChannels = tick->channels();
    std::shared_ptr<const OrvelWaveSequence> beat = OrvelWaveSequence::sequenceWithWave(tick);
    const std::uint32_t b = beatFrames(bpm);
    // One beat must last exactly b frames, because the beats are laid end to end with nothing
    // between them. A tick of 2,000 frames at 120 bpm would get 20,050 frames of silence; one
    // longer than the beat loses its tail, and one of equal length is used as it is.
    if (b < tickFrames) {
        beat = beat->sliceFrom(0, b);
    } else if (b > tickFrames) {
        // The silence takes the tick's channel count so that the blocks of a beat match each
        // other.
        beat = beat->sequenceByAppendingBlock(
            OrvelWaveBlock::blockOfSilenceLength(b - tickFrames, tickChannels, folder));
    }
    // Catches a failed slice or append before the beat's blocks are read.
    if (!beat) return nullptr;

    OrvelWaveSequence::BlockList blocks;
    blocks.reserve(beat->blocks().size() * clicks);
    // Each pass appends the same block entries again, so more clicks lengthen the list without
    // producing new samples.
    for (std::uint32_t k = 0; k < clicks; ++k)
        blocks.insert(blocks.end(), beat->blocks().begin(), beat->blocks().end());
    auto result = OrvelWaveSequence::sequenceWithBlocks(std::move(blocks), &beat->storedDescription(), 0);
    // Until this step the blocks still refer to the bundle's own wave. A null result from either
    // this call or the one before it ends in the same log line and a null answer.
    auto remapped = result ? result->remapIntoDocumentFolder(folder) : nullptr;
    if (!remapped) fnd::Log("%@: the tick could not be brought into %@", className(), folder);
    return remapped;
}

VELMORA_REGISTER_FILTER(WhiteNoiseSynthesiser)
VELMORA_REGISTER_FILTER(WaveSynthesiser)
VELMORA_REGISTER_FILTER(SilenceInsert)
VELMORA_REGISTER_FILTER(ClickTrack)

void VelmoraLinkFilterFamily_generators() {
    // Names the same four filters as the registrations above; keep the two lists in step.
    VELMORA_LINK_FILTER(WhiteNoiseSynthesiser);
    VELMORA_LINK_FILTER(WaveSynthesiser);
    VELMORA_LINK_FILTER(SilenceInsert);
    VELMORA_LINK_FILTER(ClickTrack);
}

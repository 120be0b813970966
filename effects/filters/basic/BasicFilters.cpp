/*
 * Implements six basic sound filters, five of which rewrite interleaved float samples in place.
 * The fades and a changing gain derive a factor for each frame from its place in the full length,
 * not in the chunk, and apply it through one shared helper, so a curve runs on smoothly from chunk
 * to chunk. Normalise works in two steps: its prepass must run first, to leave the scale that the
 * data pass multiplies by. Silence touches no samples and returns a new sequence instead. The end
 * of the code registers the classes and names them for the linker.
 */
#include "effects/filters/basic/BasicFilters.h"

#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/filters/basic/ParameterReading.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/dsp/vDSP.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace {

// The screen offers 0 % to 200 %.
constexpr float kGainLow = 0.0f, kGainHigh = 2.0f;

/** Multiplies each frame i of a chunk by gain(i), shared by the frame's channels. The factors
    are worked out a block at a time, so that both loops vectorise. */
template <class Gain> void scaleFrames(float *data, std::uint32_t length, std::uint32_t channels, Gain gain) {
    // The factors fit in a small stack buffer of 512 floats, so nothing is allocated however long
    // the chunk is.
    constexpr std::uint32_t kBlock = 512;
    float g[kBlock];
    for (std::uint32_t start = 0; start < length; start += kBlock) {
        // The last block may be short: a length of 1300 is done as 512, 512 and 276 frames.
        const std::uint32_t n = std::min(kBlock, length - start);
        for (std::uint32_t i = 0; i < n; ++i)
            g[i] = gain(start + i);
        // Widened before multiplying, so that a large frame index times the channel count does not
        // overflow 32 bits.
        float *block = data + std::size_t(start) * channels;
        // Mono and stereo get loops with a fixed step. The general loop below takes any other
        // channel count, and does nothing for zero.
        if (channels == 1) {
            for (std::uint32_t i = 0; i < n; ++i)
                block[i] *= g[i];
        } else if (channels == 2) {
            for (std::uint32_t i = 0; i < n; ++i) {
                block[2 * i] *= g[i];
                block[2 * i + 1] *= g[i];
            }
        } else {
            for (std::uint32_t i = 0; i < n; ++i)
                for (std::uint32_t c = 0; c < channels; ++c)
                    block[std::size_t(i) * channels + c] *= g[i];
        }
    }
}

} // namespace

// Reverse ---------------------------------------------------------------------------------------

std::string Reverse::localizedName() const { return fnd::L("Reverse"); }
std::string Reverse::localizedSection() const { return fnd::L("Time & Space"); }
std::string Reverse::localizedDescription() const { return fnd::L("Flips the sound backwards"); }
std::optional<std::string> Reverse::localizedFullDescription() const {
    return fnd::L(
        "As made popular by Twin Peaks, and people who believe there are hidden messages on old rock "
        "songs.");
}

void Reverse::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                         const FilterOptionsDictionary &, std::uint32_t, std::uint32_t) {
    // Fewer than two frames read the same both ways. The frames are reversed within this call
    // only, as the offset and full length are ignored.
    if (!data || length < 2) return;
    // Each channel is reversed on its own, with the channel count as stride. Stereo L0 R0 L1 R1
    // becomes L1 R1 L0 R0; reversing the buffer as a whole would swap left and right.
    for (std::uint32_t c = 0; c < channels; ++c)
        vDSP_vrvrs(data + c, vDSP_Stride(channels), length);
}

// Silence ---------------------------------------------------------------------------------------

std::string Silence::localizedName() const { return fnd::L("Silence"); }
std::string Silence::localizedSection() const { return fnd::L("Amplitude"); }
std::string Silence::localizedDescription() const {
    return fnd::L("Silence the sound but leave the space intact");
}
std::optional<std::string> Silence::localizedFullDescription() const {
    return fnd::L(
        "If you select a piece of sound and delete it, the audio on either side fills in the space. This "
        "silences the sound but leaves the space, ready for you to slot something else in.");
}

FilterResult Silence::applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &,
                                      ProgressProtocol *, const std::string &folder) {
    if (!sequence) {
        fnd::Log("%@: no audio to silence", className());
        return nullptr;
    }
    // The new block takes its length and channel count from the input, so the sound after it keeps
    // its place. The input itself is left as it was.
    const std::uint32_t channels = sequence->audioDescription()->mChannelsPerFrame;
    return OrvelWaveSequence::sequenceWithBlock(
        OrvelWaveBlock::blockOfSilenceLength(sequence->sampleCount(), channels, folder));
}

// Fades -----------------------------------------------------------------------------------------

std::string FadeIn::localizedName() const { return fnd::L("Fade In"); }
std::string FadeIn::localizedSection() const { return fnd::L("Amplitude"); }
std::string FadeIn::localizedDescription() const { return fnd::L("Fade the sound in"); }
std::optional<std::string> FadeIn::localizedFullDescription() const {
    return fnd::L(
        "Simply fades the sound in, from silence at the beginning of the selection, to its present volume "
        "at the end.");
}

void FadeIn::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                        const FilterOptionsDictionary &, std::uint32_t offset, std::uint32_t fullLength) {
    // An empty full length is turned away here because the factor below divides by it.
    if (!data || fullLength == 0) return;
    const float n = float(fullLength);
    // With a full length of 1000, frame 250 of a chunk at offset 500 gets 750 / 1000 = 0.75. The
    // first frame gets 0 and the last 0.999, so full volume is reached just after the end.
    scaleFrames(data, length, channels, [=](std::uint32_t i) { return float(offset + i) / n; });
}

std::string FadeOut::localizedName() const { return fnd::L("Fade Out"); }
std::string FadeOut::localizedSection() const { return fnd::L("Amplitude"); }
std::string FadeOut::localizedDescription() const { return fnd::L("Fade the sound out"); }
std::optional<std::string> FadeOut::localizedFullDescription() const {
    return fnd::L(
        "Simply fades the sound out, from its present volume at the start of the selection, to silence at "
        "the end.");
}

void FadeOut::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                         const FilterOptionsDictionary &, std::uint32_t offset, std::uint32_t fullLength) {
    if (!data || fullLength == 0) return;
    const float n = float(fullLength);
    // The mirror of the fade in: with a full length of 1000 the first frame gets exactly 1 and the
    // last about 0.001, so silence falls just after the end.
    scaleFrames(data, length, channels, [=](std::uint32_t i) { return 1.0f - float(offset + i) / n; });
}

// Normalise -------------------------------------------------------------------------------------

std::string Normalise::localizedName() const { return fnd::L("Normalise"); }
std::string Normalise::localizedSection() const { return fnd::L("Amplitude"); }
std::string Normalise::localizedDescription() const { return fnd::L("Adjust the peak volume level"); }
std::optional<std::string> Normalise::localizedFullDescription() const {
    return fnd::L(
        "Finds the loudest part of the sound, then adjusts the volume until that loudest part is set to "
        "the level you choose.");
}

// Each call replaces the scale, so it reflects only the data of the latest call. A peak of 0.5 and
// a level of 0.8 give 0.8 / 0.5 = 1.6.
void Normalise::prepassData(float *data, std::uint32_t length, std::uint32_t channels,
                            const FilterOptionsDictionary &options) {
    const float level = FilterOptionClamped(options, "level", 1.0f, 0.0f, 1.0f);
    float peak = 0;
    // Takes the largest magnitude, so a negative peak counts too, over all channels together. The
    // single scale that results keeps the balance between the channels.
    if (data) vDSP_maxmgv(data, 1, &peak, vDSP_Length(length) * channels);
    // Digital silence (a muted recording) has no scale: level / 0 would fill it with NaN.
    scale_ = (peak > 0 && std::isfinite(peak)) ? level / peak : 1.0f;
}

void Normalise::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                           const FilterOptionsDictionary &, std::uint32_t, std::uint32_t) {
    // Relies on prepassData having set the scale. A scale of exactly 1 would change nothing, so
    // the pass is skipped.
    if (!data || scale_ == 1.0f) return;
    vDSP_vsmul(data, 1, &scale_, data, 1, vDSP_Length(length) * channels);
}

// Gain ------------------------------------------------------------------------------------------

std::string BasicGain::localizedName() const { return fnd::L("Gain"); }
std::string BasicGain::localizedSection() const { return fnd::L("Amplitude"); }
std::string BasicGain::localizedDescription() const { return fnd::L("Adjust the volume level"); }
std::optional<std::string> BasicGain::localizedFullDescription() const {
    return fnd::L("Simply turns the volume up or down.");
}

void BasicGain::filterData(float *data, std::uint32_t length, std::uint32_t channels,
                           const FilterOptionsDictionary &options, std::uint32_t offset,
                           std::uint32_t fullLength) {
    if (!data || fullLength == 0) return;
    MultisliderValue gain(options["gain"]);
    // A constant gain needs no factor per frame: it is read once, at position 0, and applied to
    // all samples in one call, or not at all when it is 1.
    if (FilterParameterIsConstant(gain)) {
        const float g = FilterParameterAt(gain, 0, kGainLow, kGainHigh);
        if (g != 1.0f) vDSP_vsmul(data, 1, &g, data, 1, vDSP_Length(length) * channels);
        return;
    }
    const float n = float(fullLength);
    // Both remaining cases pass the frame's place in the whole sound, from 0 up to just below 1:
    // frame 500 of a chunk at offset 500 in 2000 frames is at 0.5. They differ only in the
    // function that reads the gain there.
    if (gain.mode() == MultisliderValue::Varying) {
        scaleFrames(data, length, channels, [&](std::uint32_t i) {
            return FilterSlideAt(gain, float(offset + i) / n, kGainLow, kGainHigh);
        });
        return;
    }
    scaleFrames(data, length, channels, [&](std::uint32_t i) {
        return FilterParameterAt(gain, float(offset + i) / n, kGainLow, kGainHigh);
    });
}

// These names and the ones in the link function below are the same six; keep the two lists in step
// when adding or removing a filter.
VELMORA_REGISTER_FILTER(Reverse)
VELMORA_REGISTER_FILTER(Silence)
VELMORA_REGISTER_FILTER(FadeIn)
VELMORA_REGISTER_FILTER(FadeOut)
VELMORA_REGISTER_FILTER(Normalise)
VELMORA_REGISTER_FILTER(BasicGain)

void VelmoraLinkFilterFamily_basic() {
    VELMORA_LINK_FILTER(Reverse);
    VELMORA_LINK_FILTER(Silence);
    VELMORA_LINK_FILTER(FadeIn);
    VELMORA_LINK_FILTER(FadeOut);
    VELMORA_LINK_FILTER(Normalise);
    VELMORA_LINK_FILTER(BasicGain);
}

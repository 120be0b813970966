/*
 * Repeats a selection, or reshapes it so that it repeats without a seam. The loop estimates the
 * result's length, refuses an oversized one before any shifting or joining, then appends copies
 * one by one, each optionally pitch-shifted from the one before. The soften loop flattens the
 * input into a new wave, blends that wave's tail into its head in place and returns a slice
 * without the tail. Neither keeps state between calls.
 */
#include "effects/filters/loops/LoopFilters.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/filters/stretch/TimeStretch.h"
#include "effects/framework/FilterRegistration.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace {

// The lower bound stays above zero because expectedFrames divides by the factor.
constexpr float kPitchLow = 0.3f, kPitchHigh = 3.0f;

/** The input as a sequence that can be joined: itself when it is one, else a slice of it. */
FilterResult asSequence(const FilterInput &input) {
    if (auto sequence = std::dynamic_pointer_cast<const OrvelWaveSequence>(input)) return sequence;
    const std::uint32_t n = input->sampleCount();
    if (n == 0) return OrvelWaveSequence::sequenceWithDescription(input->audioDescription());
    return input->sliceFrom(0, n);
}

} // namespace

// Loop ------------------------------------------------------------------------------------------

std::string LoopFilter::localizedName() const { return fnd::L("Loop"); }
std::string LoopFilter::localizedSection() const { return fnd::L("Time & Space"); }
std::string LoopFilter::localizedDescription() const { return fnd::L("Repeat the selection several times"); }

double LoopFilter::expectedFrames(const FilterOptionsDictionary &options, std::uint32_t N) {
    const std::int64_t n = std::min(FilterOptionInteger(options, "count"), kMaxCount);
    if (n <= 1) return N;
    if (!FilterOptionBool(options, "applyFX") || FilterOptionBool(options, "grainStretch"))
        return double(n) * N;
    // Each piece is the previous one resampled by p: piece k has N/p^k frames.
    const double p = FilterOptionClamped(options, "pitchFactor", 1.0f, kPitchLow, kPitchHigh);
    // Doubles hold sizes far beyond 32 bits: at p = 0.3 the 32nd piece would be about 1.6e16 times
    // N. With N = 44,100, three copies and p = 2, the sum is 44,100 + 22,050 + 11,025 = 77,175
    // frames.
    double total = 0, piece = N;
    for (std::int64_t k = 0; k < n; ++k, piece /= p)
        total += piece;
    return total;
}

FilterResult LoopFilter::applyToSequence(const FilterInput &sequence, const FilterOptionsDictionary &options,
                                         ProgressProtocol *progressTarget, const std::string &folder) {
    auto cancelled = [progressTarget] { return progressTarget && progressTarget->cancelled(); };
    if (cancelled()) return nullptr;
    if (!sequence) {
        fnd::Log("%@: no audio to repeat", className());
        return nullptr;
    }
    // The same cap as in expectedFrames, so the estimate below is for the number of copies made.
    const std::int64_t n = std::min(FilterOptionInteger(options, "count"), kMaxCount);
    const bool fx = FilterOptionBool(options, "applyFX");
    FilterResult input = asSequence(sequence);
    if (!input || n <= 1) return input;

    const double expected = expectedFrames(options, input->sampleCount());
    if (expected > double(kMaxFrames)) {
        fnd::Log("%@: %lld copies would make %.0f s of audio, more than the %llu s allowed", className(),
                 static_cast<long long>(n), expected / 44100.0,
                 static_cast<unsigned long long>(kMaxFrames / 44100));
        return nullptr;
    }

    std::unique_ptr<PitchShiftFilter> shift = fx ? std::make_unique<PitchShiftFilter>() : nullptr;
    FilterResult result = input, piece = input;
    for (std::int64_t k = 1; k < n; ++k) {
        if (shift) {
            // The shift compounds because it takes the previous piece, not the input: with a
            // factor of 1.5, the second copy is shifted by 1.5 and the third by 2.25.
            piece = shift->applyToSequence(piece, options, progressTarget, folder);
            // A cancel (or a failed shift) ends the loop: half a result is no result.
            if (!piece) return nullptr;
        }
        // The estimate can be off for shifted pieces, so the real lengths are checked before each
        // append, in 64 bits because the sum of two 32-bit counts could wrap.
        if (std::uint64_t(result->sampleCount()) + piece->sampleCount() > kMaxFrames) {
            fnd::Log("%@: the loop grew beyond %llu s", className(),
                     static_cast<unsigned long long>(kMaxFrames / 44100));
            return nullptr;
        }
        result = result->sequenceByAppendingSequence(*piece);
        if (!result) return nullptr;
    }
    if (progressTarget) progressTarget->setProgress(1.0f);
    return result;
}

// Soften loop -----------------------------------------------------------------------------------

std::string SoftLoopFilter::localizedName() const { return fnd::L("Soften Loop"); }
std::string SoftLoopFilter::localizedSection() const { return fnd::L("Time & Space"); }
std::string SoftLoopFilter::localizedDescription() const {
    return fnd::L("Crossfade the ends of the selection so that they loop.");
}
std::optional<std::string> SoftLoopFilter::localizedFullDescription() const {
    return fnd::L(
        "Crossfades between the end and the beginning of the selection, so that the selection loops "
        "seamlessly.");
}

FilterResult SoftLoopFilter::applyToSequence(const FilterInput &sequence,
                                             const FilterOptionsDictionary &options,
                                             ProgressProtocol *progressTarget, const std::string &folder) {
    auto cancelled = [progressTarget] { return progressTarget && progressTarget->cancelled(); };
    if (cancelled()) return nullptr;
    if (!sequence) {
        fnd::Log("%@: no audio to soften", className());
        return nullptr;
    }
    const std::uint32_t C = std::clamp(sequence->audioDescription()->mChannelsPerFrame, 1u, 2u);
    auto wave = sequence->flattenInto(folder, C);
    if (!wave) {
        fnd::Log("%@: the input could not be flattened", className());
        return nullptr;
    }
    // flattenInto is given no progress target, so a cancel made while it runs is noticed here.
    if (cancelled()) return nullptr;

    const std::uint32_t N = wave->sampleCount();
    const float x = FilterOptionClamped(options, "softness", 1.0f, 0.1f, 1.0f) * float(N) * 0.5f;
    // At most half the selection fades, so head and tail never overlap and no tail frame is read
    // after being overwritten. The cap matters when float(N) rounds up: N = 16,777,219 becomes
    // 16,777,220, whose half is one more than N / 2.
    const auto m = std::min(std::uint32_t(x), N / 2);
    if (m) {
        float *d = wave->mutableData();
        if (!d) {
            fnd::Log("%@: the new wave %@ cannot be written", className(), wave->fullPath());
            return nullptr;
        }
        for (std::uint32_t j = 0; j < m; ++j) {
            // Frame 0 becomes frame N − m, the one that followed the last kept frame, so the jump
            // from end to start continues the original audio. With m = 4 the weights are 0, 0.25,
            // 0.5 and 0.75, and the untouched input takes over at frame 4.
            const float w = float(j) / float(m);
            float *here = d + std::size_t(j) * C;
            const float *tail = d + std::size_t(N - m + j) * C;
            for (std::uint32_t c = 0; c < C; ++c)
                here[c] = here[c] * w + tail[c] * (1 - w);
        }
    }
    if (progressTarget) progressTarget->setProgress(1.0f);
    auto whole = OrvelWaveSequence::sequenceWithWave(std::move(wave));
    if (N == 0) return whole;
    // The last m frames are already blended into the head. With N = 1,000 and softness 0.5, m is
    // 250 and 750 frames remain.
    return whole->sliceFrom(0, N - m);
}

VELMORA_REGISTER_FILTER(LoopFilter)
VELMORA_REGISTER_FILTER(SoftLoopFilter)

void VelmoraLinkFilterFamily_loops() {
    VELMORA_LINK_FILTER(LoopFilter);
    VELMORA_LINK_FILTER(SoftLoopFilter);
}

/*
 * Runs an in-place effect: the input is flattened into one new wave, the subclass's prepassData
 * and filterData change its mapped samples, and a sequence over that wave is returned. Both hooks
 * are empty here, so a subclass overriding neither passes the flattened audio through.
 */
#include "effects/framework/FlatteningFilter.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/dsp/ScopedFlushDenormals.h"
#include "platform/foundation/Log.h"

#include <algorithm>

void FlatteningFilter::filterData(float *, std::uint32_t, std::uint32_t, const FilterOptionsDictionary &,
                                  std::uint32_t, std::uint32_t) {}

void FlatteningFilter::prepassData(float *, std::uint32_t, std::uint32_t, const FilterOptionsDictionary &) {}

FilterResult FlatteningFilter::applyToSequence(const FilterInput &sequence,
                                               const FilterOptionsDictionary &options,
                                               ProgressProtocol *progressTarget, const std::string &folder) {
    auto isCancelled = [progressTarget] { return progressTarget && progressTarget->cancelled(); };
    if (isCancelled()) return nullptr;
    if (!sequence) {
        fnd::Log("%@: no audio to filter", className());
        return nullptr;
    }
    std::uint32_t channels = sequence->audioDescription()->mChannelsPerFrame;
    // A forced count replaces the input's and is held to the same limit of one or two channels.
    if (auto forced = forceChannelCount()) channels = *forced;
    if (channels < 1 || channels > 2) {
        fnd::Log("%@: cannot render %u channels", className(), channels);
        return nullptr;
    }

    std::shared_ptr<OrvelWave3> wave = sequence->flattenInto(folder, channels);
    // An unsaved wave deletes its file when let go, so the early returns below leave nothing.
    if (!wave) {
        fnd::Log("%@: the input could not be flattened", className());
        return nullptr;
    }
    if (isCancelled()) return nullptr;

    const std::uint32_t frames = wave->sampleCount();
    std::uint32_t mapped = frames;
    // An empty wave is not mapped: the hooks may then be called with a null `data` and a length of
    // 0.
    float *data = frames ? wave->retrieveWindowAt(0, &mapped) : nullptr;
    // The hooks index all `frames`, so a window shorter than that is refused.
    if (frames && (!data || mapped < frames || !wave->isWritable())) {
        fnd::Log("%@: the new wave %@ cannot be written", className(), wave->fullPath());
        return nullptr;
    }

    // Every page is about to change: fault them in writable at once, not one trap per page.
    wave->prefaultForWriting(0, frames);
    dsp::ScopedFlushDenormals flush;
    prepassData(data, frames, channels, options);
    if (chunkable()) {
        std::uint32_t offset = 0;
        while (offset < frames) {
            // Leaving the loop still reaches the final progress of 1.0 and returns the wave with
            // its later chunks unfiltered.
            if (isCancelled()) break;
            // The last chunk takes what is left: 40000 frames go as 16384, 16384 and 7232.
            const std::uint32_t n = std::min(frames - offset, kChunkFrames);
            // Widened before multiplying, so the sample index cannot wrap at 32 bits.
            filterData(data + std::size_t(offset) * channels, n, channels, options, offset, frames);
            offset += n;
            if (progressTarget) progressTarget->setProgress(float(offset) / float(frames));
        }
    } else {
        filterData(data, frames, channels, options, 0, frames);
    }
    if (progressTarget) progressTarget->setProgress(1.0f);
    return OrvelWaveSequence::sequenceWithWave(std::move(wave));
}

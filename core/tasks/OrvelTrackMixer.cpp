/*
 * Holds one slot per track, each with a gain, a sample pointer and the block that owns those
 * samples, and sums the slots into a reusable output buffer. For each chunk the caller sets the
 * frame count, then fills the slots, then mixes; the order matters because slots are padded and
 * checked against the count in force when they are filled.
 */
#include "core/tasks/OrvelTrackMixer.h"

#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/dsp/vDSP.h"

#include <algorithm>

OrvelTrackMixer::OrvelTrackMixer(std::uint32_t trackCount, bool stereo, std::uint32_t capacity,
                                 std::string folder, float masterGain)
    : trackCount_(trackCount), capacity_(capacity), frameCount_(capacity),
      output_(std::size_t(capacity) * (stereo ? 2 : 1), 0.0f), gains_(trackCount, 0.0f),
      trackStereo_(trackCount, 0), samples_(trackCount, nullptr), blocks_(trackCount), stereo_(stereo),
      folder_(std::move(folder)), masterGain_(masterGain) {}

OrvelTrackMixer::~OrvelTrackMixer() = default;

void OrvelTrackMixer::setFrameCount(std::uint32_t frames) { frameCount_ = std::min(frames, capacity_); }

void OrvelTrackMixer::setTrack(std::uint32_t index, const std::shared_ptr<const OrvelWaveSequence> &slice,
                               float gain) {
    if (index >= trackCount_) return;
    // The slot is emptied first, so every early return below leaves it silent instead of replaying
    // the previous chunk.
    gains_[index] = 0.0f;
    samples_[index] = nullptr;
    trackStereo_[index] = 0;
    blocks_[index].reset();
    if (!slice || frameCount_ == 0) return;
    auto block = slice->flattenAndPadSequenceTo(frameCount_, folder_);
    if (!block) return;
    std::uint32_t count = frameCount_;
    std::int32_t format = 0;
    const float *data = block->retrieveWindowAt(0, &count, &format);
    // A window shorter than the chunk is refused, since the mix reads the full frame count from
    // each slot.
    if (!data || count < frameCount_) return;
    gains_[index] = gain;
    samples_[index] = data;
    trackStereo_[index] = format == 1 ? 1 : 0;
    blocks_[index] = std::move(block);
}

bool OrvelTrackMixer::slotIsActive(std::uint32_t index) const {
    // Written as a negated comparison so that a NaN gain also counts as inactive.
    if (index >= trackCount_ || !(gains_[index] > 0.0f) || !samples_[index]) return false;
    return stereo_ || !trackStereo_[index];
}

const float *OrvelTrackMixer::mix() {
    float *out = output_.data();
    const vDSP_Length frames = frameCount_;
    vDSP_vclr(out, 1, frames * channels());
    for (std::uint32_t i = 0; i < trackCount_; ++i) {
        if (!slotIsActive(i)) continue;
        const float *in = samples_[i];
        const float *gain = &gains_[i];
        if (!stereo_) {
            vDSP_vsma(in, 1, gain, out, 1, out, 1, frames);
        } else if (trackStereo_[i]) {
            // Both sides are interleaved, so the chunk is added as one run of twice as many
            // samples.
            vDSP_vsma(in, 1, gain, out, 1, out, 1, frames * 2);
        } else {
            // Stride 2 puts mono sample n at out[2n], and the second call at out[2n + 1].
            vDSP_vsma(in, 1, gain, out, 2, out, 2, frames);
            vDSP_vsma(in, 1, gain, out + 1, 2, out + 1, 2, frames);
        }
    }
    if (masterGain_ != 1.0f) vDSP_vsmul(out, 1, &masterGain_, out, 1, frames * channels());
    // Points into the mixer's own buffer, which the next mix overwrites, so the caller must copy
    // it first.
    return out;
}

#pragma once

#include "core/storage/StreamDescription.h"
#include "core/storage/WaveAccess.h"
#include "core/storage/WaveWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OrvelWave3;
class OrvelWaveSequence;

/** A range of one wave, or a run of silence, with one format.

    Blocks are immutable once made and are shared as std::shared_ptr<const OrvelWaveBlock>:
    sequences, the undo history, the clipboard, players and views hold the same block and read it
    from any thread without locks. The one change a block allows is ensureSilentWave (through
    mutableData), which gives a silence block a silent wave of its own; it happens once, under a
    lock, and readers see either the silence or the finished wave.

    A block owns its wave, so a new wave (and its file) lives as long as some block over it. */
class OrvelWaveBlock : public WaveAccess, public std::enable_shared_from_this<OrvelWaveBlock> {
    struct Key {};

public:
    /** A block over `count` frames of `wave` from `start`, not checked against the wave's
        length. A null wave gives a mono silence block of `count` frames with no folder. */
    static std::shared_ptr<const OrvelWaveBlock> blockWithWave(std::shared_ptr<OrvelWave3> wave,
                                                               std::uint32_t start, std::uint32_t count);
    /** A block over the whole wave. */
    static std::shared_ptr<const OrvelWaveBlock> blockWithWave(std::shared_ptr<OrvelWave3> wave);
    /** `frames` frames of silence in the working format with `channels` channels (clamped to 1
        or 2); `folder` is where a wave for it is made when one is needed. */
    static std::shared_ptr<const OrvelWaveBlock> blockOfSilenceLength(std::uint32_t frames,
                                                                      std::uint32_t channels,
                                                                      const std::string& folder);

    OrvelWaveBlock(Key, std::shared_ptr<OrvelWave3> wave, std::uint32_t start, std::uint32_t count);
    OrvelWaveBlock(Key, std::uint32_t frames, std::uint32_t channels, std::string folder);

    /** Gives a silence block a new silent wave of frameCount frames ("Untitled", in the silence
        folder); from then on it is a wave block. Once only; any thread. */
    void ensureSilentWave() const;

    // WaveAccess
    std::uint32_t sampleCount() const override { return frameCount_; }
    const StreamDescription* audioDescription() const override { return &myAudioDescription_; }
    /** Windows from `start` (relative to the block). A wave block's windows are its wave's, cut
        to the block and with the block as their source; a silence block's point at the shared
        silence buffer, at most 44,100 mono or 22,050 stereo frames each. */
    WaveWindowArray retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const override;
    /** Copies min(count, frameCount) frames in the block's own channel layout (a wave block
        stops at the end of its wave); answers the frames written. */
    std::uint32_t write(std::uint32_t count, float* into) const override;
    /** A new block over [start, start + count) of this one, the count cut at the block's end. */
    std::shared_ptr<const OrvelWaveBlock> sliceBlockFrom(std::uint32_t start,
                                                         std::uint32_t count) const override;

    bool isSilence() const { return waveRaw_.load(std::memory_order_acquire) == nullptr; }
    bool hasWave() const { return !isSilence(); }
    std::shared_ptr<OrvelWave3> waveOrNil() const;
    std::uint32_t startIndex() const { return startIndex_; }
    std::uint32_t frameCount() const { return frameCount_; }
    /** Where a silence block makes its wave; empty for a block made over a wave. */
    const std::string& silenceFolder() const { return silenceFolder_; }
    std::uint32_t channels() const { return myAudioDescription_.mChannelsPerFrame; }

    /** Pointer to the samples of frame `start` of the block. A silence block answers null and
        leaves *count and *format alone; a wave block cuts *count at the block's end. */
    const float* retrieveWindowAt(std::uint32_t start, std::uint32_t* count,
                                  std::int32_t* format = nullptr) const;

    /** A new wave in `folder` of the block's frames in `channels` (1 or 2) channels, named after
        the block's wave, or "Silence"; null when it cannot be made. */
    std::shared_ptr<OrvelWave3> flattenInto(const std::string& folder, std::uint32_t channels) const;
    /** A new sequence of one block: sliceBlockFrom(start, count). */
    std::shared_ptr<const OrvelWaveSequence> sliceFrom(std::uint32_t start, std::uint32_t count) const;

    /** Copies min(count, frameCount) frames converted to `channels` (1 or 2): a mono block into
        two channels writes each sample to both, a stereo block into one writes the mean. Logs
        "WriteInto[%lu] start" and "WriteInto[%lu] end". Answers the frames written. */
    std::uint32_t write(std::uint32_t count, float* into, std::uint32_t channels) const;
    /** With extract type 1 (left) or 2 (right) on a wave block: the chosen channel of a stereo
        wave, or every sample of a mono one, written once (1 channel) or to both (2). Logs
        "ExtractInto[%d->%lu] start" and "ExtractInto[%lu] end". Otherwise write(count, into,
        channels). Answers the frames written. */
    std::uint32_t extract(std::uint32_t count, std::int32_t type, float* into, std::uint32_t channels) const;

    /** ensureSilentWave, then the wave's writable first sample (of the wave, not the block's
        range); null when the wave cannot be made or is read-only. */
    float* mutableData() const;

    /** The conversions above without the log lines, for callers that copy many blocks. */
    std::uint32_t copyFrames(std::uint32_t count, float* into, std::uint32_t channels) const;
    std::uint32_t extractFrames(std::uint32_t count, std::int32_t type, float* into,
                                std::uint32_t channels) const;

    std::string description() const;

    /** The block's window from `start` for up to `count` frames, as a range of `whole` (its
        wave's window from frame 0), appended to `out`; answers the frames covered. */
    std::uint32_t appendWaveWindow(std::uint32_t start, std::uint32_t count, const WaveWindow& whole,
                                   std::vector<WaveWindow>& out) const;
    /** A silence block's windows, appended to `out`; answers the frames covered. */
    std::uint32_t appendSilenceWindows(std::uint32_t start, std::uint32_t count, std::vector<WaveWindow>& out) const;

private:
    /** min(count, frameCount − start) without wrapping; 0 at or past the end. */
    std::uint32_t framesFrom(std::uint32_t start, std::uint32_t count) const;
    /** The wave's samples from startIndex, and how many of `count` frames it holds. */
    /** The block's samples for an immediate copy; valid while the caller keeps *pin, so the
        wave can still be unmapped afterwards. */
    const float* waveSamples(std::uint32_t count, std::uint32_t* available, std::shared_ptr<const void>* pin) const;

    // Set once: at construction, or by ensureSilentWave before waveRaw_ is published.
    mutable std::shared_ptr<OrvelWave3> wave_;
    mutable std::atomic<OrvelWave3*> waveRaw_{nullptr};
    const std::uint32_t startIndex_ = 0;
    const std::uint32_t frameCount_ = 0;
    StreamDescription myAudioDescription_;
    const std::string silenceFolder_;
};

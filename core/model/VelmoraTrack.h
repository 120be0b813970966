#pragma once

#include "core/model/LookupTable.h"
#include "platform/foundation/Range.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Document;
class OrvelWave3;
class OrvelWaveSequence;
class TrackWaveView;

/** 0 mono, 1 stereo, 2 the left half of a split stereo track, 3 its right half. Halves store the
    whole stereo sequence and present one channel. Mode 4 of replaceSequenceWith derives 0 or 1
    from the new sequence's channels. */
using VelmoraTrackType = std::int32_t;
constexpr VelmoraTrackType VelmoraTrackMono = 0;
constexpr VelmoraTrackType VelmoraTrackStereo = 1;
constexpr VelmoraTrackType VelmoraTrackLeft = 2;
constexpr VelmoraTrackType VelmoraTrackRight = 3;
constexpr std::int32_t VelmoraTrackModeFromChannels = 4;

/** One track of a project: its audio, type, name and gain. Every change of its audio registers
    the inverse on the document's undo manager, marks the document modified and hands the new
    audio to the track's view. Main thread only; players and views get sequences, never tracks. */
class VelmoraTrack : public std::enable_shared_from_this<VelmoraTrack> {
public:
    using Sequence = std::shared_ptr<const OrvelWaveSequence>;

    /** Type 1 when the sequence has more than one channel, else 0; gains 1.0. */
    static std::shared_ptr<VelmoraTrack> trackWithOwner(Document* document, Sequence sequence, std::string name);
    /** A track from its archive form over the archive's waves (by number). Bad entries never
        fail the load: they are repaired, logged, and reported through *damaged. */
    static std::shared_ptr<VelmoraTrack> trackWithOwner(Document* document, const fnd::Value& dictionary,
                                                        const std::vector<std::shared_ptr<OrvelWave3>>& wavetable,
                                                        bool* damaged = nullptr);

    VelmoraTrack(Document* document, Sequence sequence, std::string name);

    /** The longest track of the document, or this track's length without a document. */
    std::uint32_t frameCountIncludingGutter() const;
    void replaceSequenceWith(Sequence sequence, fnd::Range selection, std::int32_t mode);
    /** Replaces [start, start + count) with the replacement (null: deletes; count 0: inserts).
        An edit past the end fills the gap with silence. Answers false, changing nothing, when a
        replacement of the other channel cannot be flattened. */
    bool replaceSliceFrom(std::uint32_t start, std::uint32_t count, Sequence replacement);
    fnd::Value dictionaryRepresentationUsingWavetable(LookupTable<OrvelWave3>& wavetable) const;
    void changeTypeTo(VelmoraTrackType type);

    fnd::Range selection() const;
    void setSelection(fnd::Range selection);
    TrackWaveView* waveView() const;

    std::uint32_t sampleCount() const;
    /** A slice of the stored audio; halves present their channel; past the end, silence of
        `count` frames. */
    Sequence sliceFrom(std::uint32_t start, std::uint32_t count) const;
    /** The audio the track presents: the stored sequence, or one channel of it for a half. */
    Sequence sequence() const;
    /** The stored sequence (the whole stereo sequence for a half). */
    Sequence storedSequence() const;

    VelmoraTrackType type() const { return type_.load(); }
    void setType(VelmoraTrackType type) { type_.store(type); }
    std::string name() const;
    void setName(std::string name);
    float gain() const { return gain_.load(); }
    void setGain(float gain) { gain_.store(gain); }
    float unmutedGain() const { return unmutedGain_.load(); }
    void setUnmutedGain(float gain) { unmutedGain_.store(gain); }

    Document* document() const { return document_; }
    /** The document lets its tracks go through this before it goes. */
    void setDocument(Document* document) { document_ = document; }

    std::string description() const;

private:
    std::string audioFolder() const;
    void registerInverse();
    void showSequenceInView();

    void setStoredSequence(Sequence sequence);

    // Read per chunk by mix-down and export threads while the main thread edits.
    mutable std::mutex sequenceLock_;
    Sequence sequence_;
    std::atomic<VelmoraTrackType> type_{VelmoraTrackMono};
    Document* document_ = nullptr;
    mutable std::mutex nameLock_;
    std::string name_;
    std::atomic<float> gain_{1.0f};
    std::atomic<float> unmutedGain_{1.0f};
};

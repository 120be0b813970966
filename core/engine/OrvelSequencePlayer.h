#pragma once

// Plays one sequence into a mixer input bus (or into whoever pulls it, as the offline effect
// chain does).
//
// Two threads share the player's record. The main thread owns the sequence and its window array
// and changes everything; the render thread only runs the callback, which walks the window array
// through raw pointers without locks, allocation, logging or reference counts. Structured
// changes (a new array, a seek) travel through one AtomicTransfer slot that the callback reads
// once per cycle; flags, gain, peaks and positions are single atomic fields. Old arrays and
// sequences are dropped on the main queue half a second after they are replaced, and never while
// a cycle that may still read them runs (see DeferredRelease.h).
//
// The player must be disconnected from the graph (or its puller stopped) before it is destroyed:
// the callback's context is the record.

#include "core/engine/AtomicTransfer.h"
#include "core/engine/DeferredRelease.h"
#include "core/engine/OrvelUnit.h"
#include "core/storage/StreamDescription.h"
#include "core/storage/WaveSequenceAccess.h"
#include "core/storage/WaveWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** Where the render thread is in a window array. Plain data: the array is owned elsewhere. */
struct OrvelSequencePlayerPointers {
    const WaveWindow* windowArray = nullptr;   ///< the start of the array; null: nothing to play
    const WaveWindow* currentWindow = nullptr; ///< into windowArray; the terminator once ended
    std::uint32_t offset = 0;                  ///< frames into currentWindow
    std::uint32_t position = 0;                ///< frames from the sequence's start
    StreamDescription format;                  ///< the output format
};

/** The record the render callback works on. */
struct OrvelSequencePlayerData {
    /** Empty pointers in `format`, nothing waiting, not playing, not looping, gain 1.0. */
    explicit OrvelSequencePlayerData(const StreamDescription& format)
        : current(emptyPointers(format)), transfer(emptyPointers(format)),
          sixteenBitOutput(format.mBitsPerChannel == 16) {}
    static OrvelSequencePlayerPointers emptyPointers(const StreamDescription& format) {
        OrvelSequencePlayerPointers p;
        p.format = format;
        return p;
    }

    /** Used and advanced only by the render thread. */
    OrvelSequencePlayerPointers current;
    /** Updates from the main thread. */
    AtomicTransfer<OrvelSequencePlayerPointers> transfer;
    /** Set by play, cleared by pause and by the render thread at the end of the sequence. */
    std::atomic<bool> playing{false};
    /** Restart at frame 0 at the end. */
    std::atomic<bool> looping{false};
    /** Signed 16-bit output instead of float; fixed at creation. */
    bool sixteenBitOutput = false;
    /** Largest right (or mono) and left values of the last cycle that rendered audio. */
    std::atomic<float> rightPeak{0.0f};
    std::atomic<float> leftPeak{0.0f};
    /** Factor applied to every sample. */
    std::atomic<float> gain{1.0f};
    /** The last position asked for by setPlayPosition. */
    std::atomic<std::uint32_t> requestedPosition{0};
    /** current.position after the last cycle. */
    std::atomic<std::uint32_t> renderedPosition{0};
    /** The transfer's read serial after the last cycle that rendered audio. */
    std::atomic<std::int32_t> seenSerial{0};
    /** Cycles of the callback, for releasing superseded arrays safely. */
    OrvelRenderGate gate;
};

class OrvelSequencePlayer : public OrvelCallbackUnit {
public:
    using Sequence = std::shared_ptr<const WaveSequenceAccess>;

    /** 44,100 Hz interleaved stereo: float (flags 9, 8 bytes a frame) or signed 16-bit (flags
        12, 4 bytes a frame). */
    static StreamDescription outputFormatFor(bool sixteenBit);

    /** A stopped player at gain 1.0 rendering 16-bit output when `convert`, else float; then
        setSequence(sequence) when one is given. Any thread that will own the player. */
    OrvelSequencePlayer(Sequence sequence, bool convert);
    /** Pauses and hands the array, the sequence and the record to a deferred release. The player
        must no longer be pulled. */
    ~OrvelSequencePlayer() override;

    const Sequence& sequence() const { return sequence_; }
    /** Plays `sequence` (or nothing) from frame 0 from the next cycle on; playing, looping and
        gain are kept. The old array and sequence are released later (see the file comment). */
    void setSequence(Sequence sequence);

    bool looping() const { return data_->looping.load(std::memory_order_relaxed); }
    void setLooping(bool looping) { data_->looping.store(looping, std::memory_order_relaxed); }
    float peakValueL() const { return data_->leftPeak.load(std::memory_order_relaxed); }
    float peakValueR() const { return data_->rightPeak.load(std::memory_order_relaxed); }
    float gain() const { return data_->gain.load(std::memory_order_relaxed); }
    void setGain(float gain) { data_->gain.store(gain, std::memory_order_relaxed); }

    /** Starts playing; the audio ahead of the position is read in first (see prefetch). */
    void play() {
        prefetch();
        data_->playing.store(true);
    }
    /** Asks the kernel to read the next `seconds` of the sequence's files from the play position
        (from the start as well when looping), so that the render thread finds the pages in
        memory instead of waiting on the disk. Returns at once; main thread. The editor's poll
        calls it while playing. */
    void prefetch(double seconds = kPrefetchSeconds) const;
    static constexpr double kPrefetchSeconds = 4.0;
    /** The runs prefetch reads: `frames` frames of `windows` from `position`, continued from the
        start when `wrap` is set (at most once round). */
    struct PrefetchRun {
        std::size_t window;
        std::uint32_t offset, frames;
        bool operator==(const PrefetchRun&) const = default;
    };
    static std::vector<PrefetchRun> prefetchRuns(const WaveWindowArray& windows, std::uint64_t position,
                                                 std::uint64_t frames, bool wrap);
    /** Keeps the position. */
    void pause() { data_->playing.store(false); }
    /** pause, then rewind. */
    void stop();
    /** setPlayPosition(0). */
    void rewind() { setPlayPosition(0); }
    bool isPlaying() const { return data_->playing.load(); }

    /** The position after the last rendered cycle, or the position of a seek the render thread
        has not rendered yet. */
    std::uint32_t playPosition() const;
    /** Moves to `frame` from the next cycle on; at or past the end the player sits on the
        terminator: silence, and playing stops at the next cycle. */
    void setPlayPosition(std::uint32_t frame);

    OrvelSequencePlayerData* data() const { return data_.get(); }

    /** The render callback; `context` is the record. Render thread only. */
    static OSStatus render(void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                           UInt32 bus, UInt32 frames, AudioBufferList* ioData);

private:
    /** Hands the current array and sequence (and, when `withRecord`, the record) to a deferred
        release, to be dropped once no cycle may read them. */
    void retire(bool withRecord);

    Sequence sequence_;
    WaveWindowArray windows_;
    std::shared_ptr<OrvelSequencePlayerData> data_;
};

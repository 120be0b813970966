#pragma once

// Makes a position of a sequence audible while the user drags or scrubs: every request sounds as
// one short grain around the requested frame, its level rising from 0 to 1 and falling back,
// and a newer request crossfades with the grain that is sounding.
//
// Threads as in the sequence player: the main thread owns the sequence and the window array and
// sends requests through one AtomicTransfer slot; the render thread owns the two play heads and
// the pending request and reads at most one update per cycle, never waiting. Superseded arrays
// are dropped on the main queue half a second later, and never while a cycle may still read
// them. The scrubber must be disconnected from the graph before it is destroyed.

#include "core/engine/AtomicTransfer.h"
#include "core/engine/DeferredRelease.h"
#include "core/engine/OrvelUnit.h"
#include "core/storage/StreamDescription.h"
#include "core/storage/WaveSequenceAccess.h"
#include "core/storage/WaveWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>

/** One grain being played. Render thread only. */
struct OrvelSequenceScrubberPlayHead {
    const WaveWindow* window = nullptr;
    std::uint32_t offset = 0; ///< frames into window
    float level = 0.0f;       ///< 0 to 1
    float step = 0.0f;        ///< level change per frame: positive rising, negative falling, 0 idle
    bool active = false;
};

/** A request from the main thread. A null window array stops everything; a null start window
    hands over the array without sounding anything. */
struct OrvelSequenceScrubberUpdate {
    const WaveWindow* windowArray = nullptr;
    const WaveWindow* startWindow = nullptr;
    std::uint32_t offset = 0;
    /** Which array this is: a freed array's address may come back for a later one, so the
        render thread tells arrays apart by this and not by address. */
    std::uint32_t generation = 0;
};

/** The record the render callback works on. */
struct OrvelSequenceScrubberData {
    /** The array the render thread is using (null: silent), and its generation. */
    const WaveWindow* windowArray = nullptr;
    std::uint32_t generation = 0;
    /** The grains that can sound at once. */
    OrvelSequenceScrubberPlayHead heads[2];
    /** The latest request not yet started (window, offset, active). */
    OrvelSequenceScrubberPlayHead pending;
    /** Requests from the main thread. */
    AtomicTransfer<OrvelSequenceScrubberUpdate> transfer;
    /** Level change per second. */
    std::atomic<float> fadeRate{16.0f};
    /** Output gain. */
    std::atomic<float> gain{0.5f};
    /** The array last made on the main thread (main thread only). */
    const WaveWindow* ownedWindowArray = nullptr;
    /** Cycles of the callback, for releasing superseded arrays safely. */
    OrvelRenderGate gate;
};

class OrvelSequenceScrubber : public OrvelCallbackUnit {
public:
    using Sequence = std::shared_ptr<const WaveSequenceAccess>;

    /** 44,100 Hz signed 16-bit interleaved stereo (flags 12, 4 bytes a frame). */
    static StreamDescription scrubberOutputFormat();

    /** A silent scrubber at gain 0.5 and fade rate 16. A given sequence is taken without
        sounding a grain. */
    explicit OrvelSequenceScrubber(Sequence sequence = nullptr);
    /** stop, setSequence(nullptr), and the record to a deferred release. The scrubber must no
        longer be pulled. */
    ~OrvelSequenceScrubber() override;

    const Sequence& sequence() const { return sequence_; }
    /** stop, then takes `sequence`: the render thread cuts both heads and sounds one grain from
        frame 0 of the new sequence. */
    void setSequence(Sequence sequence);

    float gain() const { return data_->gain.load(std::memory_order_relaxed); }
    void setGain(float gain) { data_->gain.store(gain, std::memory_order_relaxed); }

    /** Cuts both heads and the pending request at the next cycle. */
    void stop();
    /** Requests a grain starting at `frame`; with no array, or at or past the end, stop. */
    void setPlayPosition(std::uint32_t frame);
    /** With a sequence, setPlayPosition(frame - 44,100 / fade rate), not below 0, so that the
        grain peaks on `frame`. `scale` has no effect. */
    void scrubTo(std::uint32_t frame, std::int32_t scale);

    OrvelSequenceScrubberData* data() const { return data_.get(); }

    /** The render callback; `context` is the record. Render thread only. */
    static OSStatus render(void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                           UInt32 bus, UInt32 frames, AudioBufferList* ioData);

private:
    void retire(bool withRecord);

    Sequence sequence_;
    WaveWindowArray owned_;
    std::uint32_t generation_ = 0;
    std::shared_ptr<OrvelSequenceScrubberData> data_;
};

/*
 * Turns requested frames of a sequence into short overlapping grains. On the main thread a request
 * becomes an update naming a window and an offset, written to the transfer slot; render takes it
 * and keeps it as pending. A head that reaches full level hands the pending request to the other
 * head if that one is idle, and a head that has faded out can take it itself. A stop must be
 * written before retire, because the release waits only for cycles that may already hold the old
 * array.
 */
#include "core/engine/OrvelSequenceScrubber.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "platform/dsp/vDSP.h"
#include "platform/foundation/RtGuard.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UInt32 kChunkFrames = 256;
constexpr float kRate = 44100.0f;

struct Retired {
    WaveWindowArray windows;
    OrvelSequenceScrubber::Sequence sequence;
    std::shared_ptr<OrvelSequenceScrubberData> data;
};

/** Frames left in the head's window, stepping over exhausted and empty windows; at the
    terminator the head goes idle and 0 is answered. */
UInt32 available(OrvelSequenceScrubberPlayHead& h) {
    // An idle head may point at nothing or into an array that is already dropped, so its window
    // must not be read before this test.
    if (!h.active) return 0;
    // With windows of 100, 0 and 50 frames and offset 100, the walk passes the first two and 50 is
    // answered. The null-data terminator ends it.
    while (h.window->data && h.offset >= h.window->frames) {
        ++h.window;
        h.offset = 0;
    }
    if (!h.window->data) {
        h.active = false;
        h.step = 0.0f;
        h.level = 0.0f;
        return 0;
    }
    return h.window->frames - h.offset;
}

void start(OrvelSequenceScrubberPlayHead& h, OrvelSequenceScrubberPlayHead& pending, float step) {
    h.window = pending.window;
    h.offset = pending.offset;
    h.level = 0.0f;
    h.step = step;
    h.active = true;
    pending.active = false;
}

inline void sampleAt(const OrvelSequenceScrubberPlayHead& h, float& l, float& r) {
    const WaveWindow& w = *h.window;
    if (w.layout == WaveWindowLayoutStereo) {
        l = w.data[2 * std::size_t(h.offset)];
        r = w.data[2 * std::size_t(h.offset) + 1];
    } else {
        // A layout that is neither stereo nor mono takes one sample of each interleaved pair for
        // both sides: at offset 3, stereo reads values 6 and 7, mono value 3, the rest value 6.
        l = r = w.data[(w.layout == WaveWindowLayoutMono ? 1 : 2) * std::size_t(h.offset)];
    }
}

/** Steps a head's level after a frame; answers whether a head started, restarted or went idle. */
bool stepLevel(OrvelSequenceScrubberPlayHead& h, OrvelSequenceScrubberPlayHead& other,
               OrvelSequenceScrubberPlayHead& pending, float rising) {
    h.level += h.step;
    if (h.step > 0.0f && h.level >= 1.0f) {
        h.level = 1.0f;
        h.step = -h.step;
        // At an unchanged fade rate the other head rises as fast as this one falls, so their
        // levels add up to about 1, say 0.75 and 0.25. If the other is still sounding, the request
        // stays pending.
        if (pending.active && !other.active) {
            start(other, pending, rising);
            return true;
        }
        return false;
    }
    if (h.step < 0.0f && h.level <= 0.0f) {
        h.level = 0.0f;
        if (pending.active) {
            start(h, pending, rising);
        } else {
            h.step = 0.0f;
            h.active = false;
        }
        return true;
    }
    return false;
}

void silence(void* out, UInt32 from, UInt32 frames) {
    std::memset(static_cast<unsigned char*>(out) + std::size_t(from) * 4, 0, std::size_t(frames - from) * 4);
}

} // namespace

StreamDescription OrvelSequenceScrubber::scrubberOutputFormat() { return OrvelSequencePlayer::outputFormatFor(true); }

OrvelSequenceScrubber::OrvelSequenceScrubber(Sequence sequence)
    : data_(std::make_shared<OrvelSequenceScrubberData>()) {
    streamDescription = scrubberOutputFormat();
    callbackData.inputProc = &OrvelSequenceScrubber::render;
    callbackData.inputProcRefCon = data_.get();
    sequence_ = std::move(sequence);
    if (sequence_) {
        std::uint32_t count = sequence_->sampleCount();
        owned_ = sequence_->retrieveWindowsAt(0, &count);
        data_->ownedWindowArray = owned_.get();
        if (owned_) {
            OrvelSequenceScrubberUpdate u;
            u.windowArray = owned_.get();
            u.generation = ++generation_;
            data_->transfer.write(u);
        }
    }
}

OrvelSequenceScrubber::~OrvelSequenceScrubber() {
    stop();
    setSequence(nullptr);
    retire(true);
}

void OrvelSequenceScrubber::retire(bool withRecord) {
    auto old = std::make_shared<Retired>();
    old->windows = std::move(owned_);
    old->sequence = std::move(sequence_);
    if (withRecord) old->data = data_;
    data_->ownedWindowArray = nullptr;
    // The mark follows the caller's stop, so a cycle that begins later cannot go on with the old
    // array. The condition holds its own reference to the record, since the gate may outlive the
    // scrubber.
    const std::uint64_t mark = data_->gate.mark();
    OrvelReleaseLater(std::move(old), [data = data_, mark] { return data->gate.passed(mark); });
}

void OrvelSequenceScrubber::setSequence(Sequence sequence) {
    stop();
    if (!sequence && !sequence_ && !owned_) return;
    // The stop above supersedes the old array, so it can go.
    retire(false);
    sequence_ = std::move(sequence);
    if (sequence_) {
        std::uint32_t count = sequence_->sampleCount();
        owned_ = sequence_->retrieveWindowsAt(0, &count);
    }
    data_->ownedWindowArray = owned_.get();
    if (!owned_) return;
    OrvelSequenceScrubberUpdate u;
    u.windowArray = owned_.get();
    u.startWindow = owned_.get();
    // The new generation makes render cut its heads even if it reads only this update and never
    // saw the stop.
    u.generation = ++generation_;
    data_->transfer.write(u);
}

void OrvelSequenceScrubber::stop() { data_->transfer.write(OrvelSequenceScrubberUpdate{}); }

void OrvelSequenceScrubber::setPlayPosition(std::uint32_t frame) {
    if (!owned_) {
        stop();
        return;
    }
    // With windows of 1,000 and 500 frames, frame 1,200 gives the second window with offset 200,
    // while frame 1,500 runs through both and ends in stop.
    std::uint32_t rest = frame;
    for (const WaveWindow* w = owned_.get(); w->data; ++w) {
        if (rest < w->frames) {
            OrvelSequenceScrubberUpdate u;
            u.windowArray = owned_.get();
            u.startWindow = w;
            u.offset = rest;
            // The generation stays the same, so render lets the sounding heads play on and
            // crossfades into the new grain.
            u.generation = generation_;
            data_->transfer.write(u);
            return;
        }
        rest -= w->frames;
    }
    stop();
}

void OrvelSequenceScrubber::scrubTo(std::uint32_t frame, std::int32_t) {
    if (!sequence_) return;
    // The lead is the length of the rise: at fade rate 16 it is 2,756.25 frames, so a request for
    // frame 44,100 starts at 41,343.
    const float target = float(frame) - kRate / data_->fadeRate.load(std::memory_order_relaxed);
    std::uint32_t at = 0;
    // Converting a float of 2^32 or more to a 32-bit integer is undefined, and a frame near the
    // top can round up to 2^32.
    if (target >= 4294967040.0f) // the largest float below 2^32
        at = 4294967040u;
    else if (target > 0.0f)
        at = std::uint32_t(target);
    setPlayPosition(at);
}

OSStatus OrvelSequenceScrubber::render(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                       UInt32 frames, AudioBufferList* ioData) {
    fnd::RtGuard rt;
    auto* d = static_cast<OrvelSequenceScrubberData*>(context);
    // Entered before the slot is read and held until render returns, so a release can tell that
    // this cycle may still use an array.
    OrvelRenderCycle cycle(d->gate);
    if (!ioData || ioData->mNumberBuffers < 1 || !ioData->mBuffers[0].mData ||
        ioData->mBuffers[0].mDataByteSize < frames * 4u)
        return kAudioUnitErr_InvalidBufferList;
    void* out = ioData->mBuffers[0].mData;

    OrvelSequenceScrubberUpdate u;
    switch (d->transfer.read(u)) {
    case AtomicTransfer<OrvelSequenceScrubberUpdate>::Read::busy:
        // A newer request waits: the heads may point into an array that is already gone.
        silence(out, 0, frames);
        return noErr;
    case AtomicTransfer<OrvelSequenceScrubberUpdate>::Read::taken:
        if (!u.windowArray || u.windowArray != d->windowArray || u.generation != d->generation) {
            d->heads[0].active = d->heads[1].active = false;
            d->heads[0].step = d->heads[1].step = 0.0f;
            d->pending.active = false;
        }
        d->windowArray = u.windowArray;
        d->generation = u.generation;
        if (u.windowArray && u.startWindow) {
            // A request that is still waiting is overwritten here, so during a fast drag only the
            // latest one sounds.
            d->pending.window = u.startWindow;
            d->pending.offset = u.offset;
            d->pending.active = true;
        }
        break;
    case AtomicTransfer<OrvelSequenceScrubberUpdate>::Read::nothing:
        break;
    }

    const float fadeRate = d->fadeRate.load(std::memory_order_relaxed);
    const float rising = fadeRate > 0.0f ? fadeRate / kRate : 0.0f;
    OrvelSequenceScrubberPlayHead& h0 = d->heads[0];
    OrvelSequenceScrubberPlayHead& h1 = d->heads[1];
    OrvelSequenceScrubberPlayHead& pending = d->pending;
    if (!h0.active && !h1.active) {
        if (!pending.active || !d->windowArray) {
            silence(out, 0, frames);
            return noErr;
        }
        start(h0, pending, rising);
    }
    if (!d->windowArray) {
        silence(out, 0, frames);
        return noErr;
    }

    static constexpr float kFullScale = 32767.0f;
    const float gain = d->gain.load(std::memory_order_relaxed);
    short* pcm = static_cast<short*>(out);
    float lr[2 * kChunkFrames];
    UInt32 done = 0;
    while (done < frames) {
        const UInt32 a0 = available(h0), a1 = available(h1);
        // Both heads have met the terminator. A request that is still pending starts in the next
        // cycle.
        if (!h0.active && !h1.active) {
            silence(out, done, frames);
            break;
        }
        // The run must fit lr. An active head has at least one frame left, so the loop advances.
        UInt32 run = std::min(frames - done, kChunkFrames);
        if (h0.active) run = std::min(run, a0);
        if (h1.active) run = std::min(run, a1);
        // A head that starts, restarts or goes idle ends the run, so the next one starts on the
        // exact frame with fresh window bounds.
        UInt32 i = 0;
        bool changed = false;
        while (i < run && !changed) {
            // Noted before stepping: a head that the other one starts in this frame has not played
            // yet, so its level must not be stepped.
            const bool on0 = h0.active, on1 = h1.active;
            float l = 0.0f, r = 0.0f, sl, sr;
            if (on0) {
                sampleAt(h0, sl, sr);
                l += h0.level * sl;
                r += h0.level * sr;
                ++h0.offset;
            }
            if (on1) {
                sampleAt(h1, sl, sr);
                l += h1.level * sl;
                r += h1.level * sr;
                ++h1.offset;
            }
            lr[2 * i] = gain * l;
            lr[2 * i + 1] = gain * r;
            ++i;
            if (on0) changed |= stepLevel(h0, h1, pending, rising);
            if (on1) changed |= stepLevel(h1, h0, pending, rising);
        }
        vDSP_vsmul(lr, 1, &kFullScale, lr, 1, 2 * i);
        // The conversion truncates toward zero: a sample of 0.8 at level 1 and gain 0.5 becomes
        // 13,106.8 and is stored as 13,106.
        vDSP_vfix16(lr, 1, pcm + 2 * std::size_t(done), 1, 2 * i);
        done += i;
    }
    return noErr;
}

/*
 * Plays a sequence's windows as interleaved stereo, in float or 16-bit, from an audio callback.
 * The controlling thread writes a record of raw pointers into the transfer; render copies it into
 * its own `current` and walks the windows until one with null data ends the list. Position and
 * peaks come back through atomics, with seenSerial telling which hand-over they belong to.
 * Replaced windows go to OrvelReleaseLater with a gate mark, which has to be taken after the new
 * record is written.
 */
#include "core/engine/OrvelSequencePlayer.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/dsp/vDSP.h"
#include "platform/foundation/RtGuard.h"

#include <algorithm>
#include <cstring>

namespace {

// Frames gained in one go on the stack before they are stored or converted.
constexpr UInt32 kChunkFrames = 256;

// One payload for everything a running cycle may still read. `data` stays empty when just the
// sequence is replaced.
struct Retired {
    WaveWindowArray windows;
    OrvelSequencePlayer::Sequence sequence;
    std::shared_ptr<OrvelSequencePlayerData> data;
};

/** Gains `count` frames of one window into interleaved stereo `lr`, raising the peaks. A mono
    window, or one channel of stereo, feeds both channels. */
template <std::int32_t Layout>
void gainFrames(const float* src, UInt32 count, float gain, float* lr, float& leftPeak, float& rightPeak) {
    // Local copies spare the loop a store through the references on every frame, since they could
    // alias `lr`.
    float lp = leftPeak, rp = rightPeak;
    for (UInt32 i = 0; i < count; ++i) {
        float l, r;
        // The layout is a template argument, so this choice is made at compile time and costs
        // nothing per frame.
        if constexpr (Layout == WaveWindowLayoutStereo) {
            l = src[2 * i] * gain;
            r = src[2 * i + 1] * gain;
        } else if constexpr (Layout == WaveWindowLayoutStereoChannel) {
            // Steps over the other channel's samples; the window's data must already point at the
            // first sample of the wanted channel.
            l = r = src[2 * i] * gain;
        } else {
            l = r = src[i] * gain;
        }
        lr[2 * i] = l;
        lr[2 * i + 1] = r;
        lp = l > lp ? l : lp;
        rp = r > rp ? r : rp;
    }
    leftPeak = lp;
    rightPeak = rp;
}

/** Renders `count` frames of window `w` from `offset` into the output at frame `at`. */
void renderRun(const WaveWindow& w, UInt32 offset, UInt32 count, float gain, bool sixteenBit, void* out, UInt32 at,
               float& leftPeak, float& rightPeak) {
    // Floats per frame in the source: offset 100 starts at float 200 for both stereo layouts and
    // at float 100 for mono.
    const UInt32 stride = w.layout == WaveWindowLayoutMono ? 1 : 2;
    const float* src = w.data + std::size_t(offset) * stride;
    float lr[2 * kChunkFrames];
    static constexpr float kFullScale = 32767.0f;
    while (count > 0) {
        // A run of 600 frames goes through as 256, 256 and 88, so the stack buffer suffices and
        // the render thread allocates nothing.
        const UInt32 chunk = std::min(count, kChunkFrames);
        switch (w.layout) {
        case WaveWindowLayoutStereo:
            gainFrames<WaveWindowLayoutStereo>(src, chunk, gain, lr, leftPeak, rightPeak);
            break;
        case WaveWindowLayoutStereoChannel:
            gainFrames<WaveWindowLayoutStereoChannel>(src, chunk, gain, lr, leftPeak, rightPeak);
            break;
        default:
            gainFrames<WaveWindowLayoutMono>(src, chunk, gain, lr, leftPeak, rightPeak);
            break;
        }
        if (sixteenBit) {
            // Scales in place, 1.0 becoming 32767. The peaks were taken before this, so they have
            // the same scale in both output formats.
            vDSP_vsmul(lr, 1, &kFullScale, lr, 1, 2 * chunk);
            vDSP_vfix16(lr, 1, static_cast<short*>(out) + 2 * std::size_t(at), 1, 2 * chunk);
        } else {
            std::memcpy(static_cast<float*>(out) + 2 * std::size_t(at), lr, sizeof(float) * 2 * chunk);
        }
        src += std::size_t(chunk) * stride;
        at += chunk;
        count -= chunk;
    }
}

// `frames` is the end of the buffer, not a count from `from`: from 500 of 512 in float clears 12
// frames, 96 bytes.
void silence(bool sixteenBit, void* out, UInt32 from, UInt32 frames) {
    const std::size_t bytesPerFrame = sixteenBit ? 4 : 8;
    std::memset(static_cast<unsigned char*>(out) + from * bytesPerFrame, 0, (frames - from) * bytesPerFrame);
}

} // namespace

StreamDescription OrvelSequencePlayer::outputFormatFor(bool sixteenBit) {
    return sixteenBit ? StreamDescription::int16Format(44100, 2) : StreamDescription::workingFormat(2);
}

OrvelSequencePlayer::OrvelSequencePlayer(Sequence sequence, bool convert)
    : data_(std::make_shared<OrvelSequencePlayerData>(outputFormatFor(convert))) {
    streamDescription = outputFormatFor(convert);
    callbackData.inputProc = &OrvelSequencePlayer::render;
    // A raw pointer, so the record must outlive any cycle that was given it; the destructor
    // retires it instead of freeing it.
    callbackData.inputProcRefCon = data_.get();
    if (sequence) setSequence(std::move(sequence));
}

OrvelSequencePlayer::~OrvelSequencePlayer() {
    pause();
    retire(true);
}

void OrvelSequencePlayer::retire(bool withRecord) {
    auto old = std::make_shared<Retired>();
    old->windows = std::move(windows_);
    old->sequence = std::move(sequence_);
    if (withRecord) old->data = data_;
    // Taken after the hand-over that superseded these pointers was written.
    const std::uint64_t mark = data_->gate.mark();
    // The test holds the record by shared pointer because it may run after the player is gone. An
    // odd mark such as 7 waits until the counter moves on; an even one passes at once.
    OrvelReleaseLater(std::move(old), [data = data_, mark] { return data->gate.passed(mark); });
}

void OrvelSequencePlayer::setSequence(Sequence sequence) {
    // The old objects stay alive in these locals until the new record is written, since a cycle
    // may be reading them now.
    WaveWindowArray oldWindows = std::move(windows_);
    Sequence oldSequence = std::move(sequence_);

    sequence_ = std::move(sequence);
    if (sequence_) {
        std::uint32_t count = sequence_->sampleCount();
        windows_ = sequence_->retrieveWindowsAt(0, &count);
    }
    OrvelSequencePlayerPointers p;
    // Null when there is no sequence, which render answers with silence.
    p.windowArray = windows_.get();
    p.currentWindow = p.windowArray;
    // The sample size carries over from the last written record, so changing the sequence does not
    // change the output format.
    p.format = outputFormatFor(data_->transfer.writtenValue().format.mBitsPerChannel == 16);
    // The new sequence starts at frame 0, so an older seek target no longer stands.
    data_->requestedPosition.store(0, std::memory_order_relaxed);
    // Raises the write serial, so playPosition answers with the 0 stored above until a cycle has
    // played from this record.
    data_->transfer.write(p);

    if (!oldWindows && !oldSequence) return;
    auto old = std::make_shared<Retired>();
    old->windows = std::move(oldWindows);
    old->sequence = std::move(oldSequence);
    // Taken before the write, the mark could miss a cycle that started in between and picked up
    // the old pointers.
    const std::uint64_t mark = data_->gate.mark();
    OrvelReleaseLater(std::move(old), [data = data_, mark] { return data->gate.passed(mark); });
}

namespace {
/** Read-ahead advice for the pages under `frames` frames from `w`'s frame `offset`. */
void adviseWillNeed(const WaveWindow& w, std::uint32_t offset, std::uint32_t frames) {
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::size_t stride = w.layout == WaveWindowLayoutMono ? 1 : 2;
    const auto begin = reinterpret_cast<std::uintptr_t>(w.data + std::size_t(offset) * stride);
    const std::uintptr_t end = begin + std::size_t(frames) * stride * sizeof(float);
    // madvise needs a page-aligned start. The mask works because page sizes are powers of two:
    // with 4096, 0x5010 becomes 0x5000.
    const std::uintptr_t from = begin & ~(page - 1);
    // Advice only: memory that is not a file mapping (the silence buffer) is left as it is.
    ::madvise(reinterpret_cast<void*>(from), end - from, MADV_WILLNEED);
}
} // namespace

// Lists the window parts that playback from `position` would read. With windows of 100 and 50
// frames, position 120, 60 frames and wrap, it gives 30 frames from frame 20 of the second window,
// then the first 30 of the first.
std::vector<OrvelSequencePlayer::PrefetchRun> OrvelSequencePlayer::prefetchRuns(const WaveWindowArray& windows,
                                                                                std::uint64_t position,
                                                                                std::uint64_t frames, bool wrap) {
    std::vector<PrefetchRun> runs;
    if (!windows) return runs;
    std::uint64_t skip = position;
    // Two passes are enough: the second starts at the top and names every window if it has to, so
    // a longer request would only repeat them.
    for (int pass = 0; pass < 2 && frames > 0; ++pass) {
        for (std::size_t i = 0; i < windows.size() && frames > 0; ++i) {
            const WaveWindow& w = windows[i];
            if (skip >= w.frames) {
                skip -= w.frames;
                continue;
            }
            const auto offset = std::uint32_t(skip);
            const auto n = std::uint32_t(std::min<std::uint64_t>(w.frames - offset, frames));
            skip = 0;
            runs.push_back({i, offset, n});
            frames -= n;
        }
        if (!wrap) break;
        // A position beyond the end leaves some skip over; the wrapped pass must still begin at
        // frame 0.
        skip = 0;
    }
    return runs;
}

void OrvelSequencePlayer::prefetch(double seconds) const {
    // Written as a negation so that NaN is turned away too, before the conversion to an integer.
    if (!windows_ || !(seconds > 0)) return;
    for (const PrefetchRun& r : prefetchRuns(windows_, playPosition(), std::uint64_t(seconds * 44100.0), looping()))
        if (windows_[r.window].data) adviseWillNeed(windows_[r.window], r.offset, r.frames);
}

void OrvelSequencePlayer::stop() {
    pause();
    rewind();
}

// Until the callback has played from the newest record, the requested frame is the answer, so a
// seek shows at once instead of the old position.
std::uint32_t OrvelSequencePlayer::playPosition() const {
    if (data_->transfer.writeSerial() == data_->seenSerial.load(std::memory_order_acquire))
        return data_->renderedPosition.load(std::memory_order_relaxed);
    return data_->requestedPosition.load(std::memory_order_relaxed);
}

void OrvelSequencePlayer::setPlayPosition(std::uint32_t frame) {
    // Only this thread changes the slot, so the walk happens outside the transfer's lock.
    OrvelSequencePlayerPointers p = data_->transfer.writtenValue();
    if (p.windowArray) {
        std::uint32_t rest = frame;
        // No index limit: the walk relies on the closing window with null data. Frame 120 over
        // windows of 100 and 50 lands in the second at offset 20; empty windows are passed over,
        // as no rest is below 0.
        for (const WaveWindow* w = p.windowArray;; ++w) {
            if (!w->data) {
                // A target past the end parks here, and render then gives silence and clears the
                // playing flag.
                p.currentWindow = w;
                p.offset = 0;
                break;
            }
            if (rest < w->frames) {
                p.currentWindow = w;
                p.offset = rest;
                break;
            }
            rest -= w->frames;
        }
    }
    p.position = frame;
    data_->requestedPosition.store(frame, std::memory_order_relaxed);
    data_->transfer.write(p);
}

OSStatus OrvelSequencePlayer::render(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                     UInt32 frames, AudioBufferList* ioData) {
    fnd::RtGuard rt;
    auto* d = static_cast<OrvelSequencePlayerData*>(context);
    // Entered before the transfer is read, so a mark taken after a write sees any cycle that may
    // hold the old pointers. Its destructor leaves the gate on every return path.
    OrvelRenderCycle cycle(d->gate);
    const bool sixteenBit = d->sixteenBitOutput;
    // One interleaved buffer must hold the whole cycle: 512 float frames need 4096 bytes.
    if (!ioData || ioData->mNumberBuffers < 1 || !ioData->mBuffers[0].mData ||
        ioData->mBuffers[0].mDataByteSize < frames * (sixteenBit ? 4u : 8u))
        return kAudioUnitErr_InvalidBufferList;
    void* out = ioData->mBuffers[0].mData;

    if (d->transfer.read(d->current) == AtomicTransfer<OrvelSequencePlayerPointers>::Read::busy) {
        // A newer hand-over waits: what `current` points at may already be gone.
        silence(sixteenBit, out, 0, frames);
        return noErr;
    }
    OrvelSequencePlayerPointers& cur = d->current;
    if (!d->playing.load() || !cur.windowArray || !cur.currentWindow || !cur.currentWindow->data) {
        silence(sixteenBit, out, 0, frames);
        // A change made meanwhile (a new sequence, then play) is for the next cycle to judge.
        if (!d->transfer.pending()) d->playing.store(false);
        // seenSerial is left alone here, so after a seek while paused playPosition keeps giving
        // the requested frame.
        d->renderedPosition.store(cur.position, std::memory_order_relaxed);
        return noErr;
    }

    // Gain and looping are read once, so a change made during the cycle takes effect in the next
    // one.
    const float gain = d->gain.load(std::memory_order_relaxed);
    const bool looping = d->looping.load(std::memory_order_relaxed);
    float leftPeak = 0.0f, rightPeak = 0.0f;
    const WaveWindow* w = cur.currentWindow;
    UInt32 offset = cur.offset;
    UInt32 position = cur.position;
    UInt32 done = 0;
    bool renderedSinceWrap = true;
    while (done < frames) {
        // Tested before rendering, so a window that ends exactly with the buffer stays current and
        // the step to the next waits for the next cycle.
        if (offset >= w->frames) {
            ++w;
            offset = 0;
            while (w->data && w->frames == 0) ++w;
            if (!w->data) {
                // A loop pass that yields no frame at all would never end.
                if (looping && renderedSinceWrap) {
                    // Set again once a run is rendered. If every window is empty, the second
                    // arrival at the end finds it false and stops instead of wrapping forever.
                    renderedSinceWrap = false;
                    w = cur.windowArray;
                    position = 0;
                    continue;
                }
                // Fills just the rest of the buffer, keeping the frames already rendered.
                silence(sixteenBit, out, done, frames);
                if (!d->transfer.pending()) d->playing.store(false);
                break;
            }
        }
        // Cut at the window's end or the buffer's: offset 80 of a 100-frame window with 64 frames
        // to fill gives 20, and the other 44 come from the next window.
        const UInt32 run = std::min(w->frames - offset, frames - done);
        renderRun(*w, offset, run, gain, sixteenBit, out, done, leftPeak, rightPeak);
        renderedSinceWrap = true;
        offset += run;
        position += run;
        done += run;
    }
    // Saved for the next cycle, which goes on from here unless a new record replaces it.
    cur.currentWindow = w;
    cur.offset = offset;
    cur.position = position;

    d->leftPeak.store(leftPeak, std::memory_order_relaxed);
    d->rightPeak.store(cur.format.mChannelsPerFrame == 2 ? rightPeak : leftPeak, std::memory_order_relaxed);
    d->renderedPosition.store(position, std::memory_order_relaxed);
    // Stored after the position and with release order, so a reader that sees this serial also
    // sees that position. The read serial is used because a record written during this cycle has
    // not been played yet.
    d->seenSerial.store(d->transfer.readSerial(), std::memory_order_release);
    return noErr;
}

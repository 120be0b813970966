/*
 * Mixes the connected input buses into one stereo float sum, applies a gain per bus and one for
 * the output, and records the loudest sample of each channel. Control calls and the render thread
 * share only atomics for gains and peaks, so a volume change takes effect at a later render
 * without a lock. doInitialize must size the scratch planes before doRender uses them, because
 * rendering allocates nothing itself. A bus that fails to deliver is left out of the sum and does
 * not fail the render.
 */
#include "platform/audio/units/MixerUnit.h"

#include "platform/foundation/Log.h"

#include <cmath>

namespace aud {

namespace {
constexpr UInt32 kDefaultMixerBuses = 8;

// Lifts the peak to value unless it is already as high. A failed exchange reloads old, so the loop
// ends once the stored peak is at least value, even if getProperty resets it to zero in between. A
// NaN compares false and leaves the peak alone.
void raisePeak(std::atomic<float>& peak, float value) {
    float old = peak.load(std::memory_order_relaxed);
    while (value > old && !peak.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
    }
}
} // namespace

MixerUnit::MixerUnit(const AudioComponentDescription& description)
    : Unit(description, kDefaultMixerBuses, 1, makeDescription(SampleKind::Float32, 2, true)),
      busGain_(new std::atomic<float>[kMaxBuses]) {
    // Every possible bus is set to unity here, not just the default eight, so a bus that appears
    // when the input count grows already has a valid gain.
    for (UInt32 b = 0; b < kMaxBuses; ++b) busGain_[b].store(1.0f);
}

OSStatus MixerUnit::acceptFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format,
                                 PcmLayout* layout) {
    // A sample rate of 0 counts as unspecified and is accepted.
    if (!pcmLayout(format, layout) || layout->kind == SampleKind::Fixed824) return kAudioUnitErr_FormatNotSupported;
    // No rate conversion inside the graph.
    if (format.mSampleRate != 0 && format.mSampleRate != 44100.0) return kAudioUnitErr_FormatNotSupported;
    return noErr;
}

OSStatus MixerUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                UInt32* ioSize) {
    if (id == kVelmoraMixerProperty_OutputPeaks) {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        Float32 peaks[2] = {0, 0};
        // Reading the peaks also resets them, so this happens only when the caller's buffer can
        // hold both. A size query or a short buffer leaves them to be read later.
        if (data && ioSize && *ioSize >= sizeof peaks) {
            peaks[0] = peakLeft_.exchange(0.0f);
            peaks[1] = peakRight_.exchange(0.0f);
        }
        struct Pair {
            Float32 v[2];
        } pair{{peaks[0], peaks[1]}};
        return answerProperty(pair, data, ioSize);
    }
    return Unit::getProperty(id, scope, element, data, ioSize);
}

OSStatus MixerUnit::getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 AudioUnitParameterValue* value) {
    if (id != kMultiChannelMixerParam_Volume || !value) return kAudioUnitErr_InvalidParameter;
    if (scope == kAudioUnitScope_Input) {
        if (element >= configTable().inputCount) return kAudioUnitErr_InvalidElement;
        *value = busGain_[element].load();
        return noErr;
    }
    if (scope == kAudioUnitScope_Output) {
        if (element != 0) return kAudioUnitErr_InvalidElement;
        *value = outputGain_.load();
        return noErr;
    }
    return kAudioUnitErr_InvalidScope;
}

OSStatus MixerUnit::setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 AudioUnitParameterValue value) {
    if (id != kMultiChannelMixerParam_Volume) return kAudioUnitErr_InvalidParameter;
    // NaN, infinity and negative gains are refused, since a single NaN would spoil the whole sum.
    // There is no upper limit, so values above 1 amplify.
    if (!std::isfinite(value) || value < 0) return kAudioUnitErr_InvalidPropertyValue;
    if (scope == kAudioUnitScope_Input) {
        if (element >= configTable().inputCount) return kAudioUnitErr_InvalidElement;
        busGain_[element].store(value);
        return noErr;
    }
    if (scope == kAudioUnitScope_Output) {
        if (element != 0) return kAudioUnitErr_InvalidElement;
        outputGain_.store(value);
        return noErr;
    }
    return kAudioUnitErr_InvalidScope;
}

OSStatus MixerUnit::doInitialize() {
    const std::size_t n = maxFrames_;
    busScratch_.assign(n * kMaxBytesPerBufferFrame * 2, 0);
    sumL_.assign(n, 0.0f);
    sumR_.assign(n, 0.0f);
    tmpL_.assign(n, 0.0f);
    tmpR_.assign(n, 0.0f);
    // Clearing the remembered statuses makes a bus that still fails after a new Initialize log its
    // error again.
    lastStatus_.fill(noErr);
    return noErr;
}

OSStatus MixerUnit::doRender(const RenderTable& table, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts,
                             UInt32, UInt32 frames, AudioBufferList* ioData) {
    float* sl = sumL_.data();
    float* sr = sumR_.data();
    // The buses are added onto these planes, so they must start at zero. With no connected bus the
    // output is silence.
    for (UInt32 i = 0; i < frames; ++i) sl[i] = sr[i] = 0.0f;
    AudioBufferListStorage<2> list;
    for (UInt32 b = 0; b < table.inputCount; ++b) {
        const InputBus& bus = table.inputs[b];
        if (!bus.connected()) continue;
        // The list is pointed at the scratch again for each bus, because layouts can differ
        // between buses and a pull may leave other pointers or sizes in it.
        pointAtScratch(bus.layout, list.list(), frames, busScratch_.data());
        AudioUnitRenderActionFlags busFlags = 0;
        const OSStatus st = pullInput(table, b, &busFlags, ts, frames, list.list());
        // Only a change of status is logged. A bus that fails in the same way every cycle posts
        // one line, and its recovery is stored silently so that the next failure is posted again.
        if (st != lastStatus_[b]) {
            lastStatus_[b] = st;
            if (st) fnd::RtLog::post("Mixer bus %d: AU Error %d / %x", b, st, double(UInt32(st)));
        }
        if (st || !bufferListFits(bus.layout, list.list(), frames)) continue;
        readPlanes(bus.layout, list.list(), frames, tmpL_.data(), tmpR_.data());
        const float g = busGain_[b].load(std::memory_order_relaxed);
        const float* tl = tmpL_.data();
        const float* tr = tmpR_.data();
        // At unity the samples are added as they are, which saves a multiplication per sample.
        if (g == 1.0f) {
            for (UInt32 i = 0; i < frames; ++i) {
                sl[i] += tl[i];
                sr[i] += tr[i];
            }
        } else {
            for (UInt32 i = 0; i < frames; ++i) {
                sl[i] += g * tl[i];
                sr[i] += g * tr[i];
            }
        }
    }
    // Peaks are taken after the output gain and without a clamp, so they can exceed 1. Two buses
    // both at 0.8 sum to 1.6, and an output gain of 0.5 gives a peak of 0.8.
    const float og = outputGain_.load(std::memory_order_relaxed);
    float pl = 0, pr = 0;
    for (UInt32 i = 0; i < frames; ++i) {
        if (og != 1.0f) {
            sl[i] *= og;
            sr[i] *= og;
        }
        pl = std::fmax(pl, std::fabs(sl[i]));
        pr = std::fmax(pr, std::fabs(sr[i]));
    }
    raisePeak(peakLeft_, pl);
    raisePeak(peakRight_, pr);
    writePlanes(outputLayouts_[0], ioData, frames, sl, sr);
    return noErr;
}

} // namespace aud

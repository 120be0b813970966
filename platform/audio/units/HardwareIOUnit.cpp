/*
 * Joins the sound device to the unit model: the device calls in for each block, and the unit
 * offers the captured input, pulls input element 0 and writes clipped float stereo back.
 * Configuration runs under the config_ lock, while the device's cycle reads a table through a read
 * scope instead. Initialising opens the device and sizes the buffers, and starting runs it and,
 * for a real stream, adds a watchdog. The watchdog turns a stall into a session interruption and
 * reopens the device.
 */
#include "platform/audio/units/HardwareIOUnit.h"

#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RtGuard.h"

#include <algorithm>
#include <string_view>

namespace aud {

namespace {
// NaN is the one value unequal to itself; it becomes silence here because clamp would pass it
// through.
float clip(float x) {
    if (!(x == x)) return 0.0f;
    return std::clamp(x, -1.0f, 1.0f);
}
} // namespace

// One input element, the sound to play, and two output elements: 0 faces the device and 1 hands
// out captured frames.
HardwareIOUnit::HardwareIOUnit(const AudioComponentDescription& description)
    : Unit(description, 1, 2, makeDescription(SampleKind::Float32, 2, true)) {}

HardwareIOUnit::~HardwareIOUnit() {
    // The watchdog goes first because its hooks use the device. The device is then stopped before
    // the buffers its cycle writes to are destroyed.
    watchdog_.reset();
    if (device_) device_->stop();
    device_.reset();
}

OSStatus HardwareIOUnit::acceptFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format,
                                      PcmLayout* layout) {
    if (!pcmLayout(format, layout)) return kAudioUnitErr_FormatNotSupported;
    // A rate of 0 means unset and is accepted; any other must equal the device rate, as nothing
    // here resamples.
    if (format.mSampleRate != 0 && format.mSampleRate != kDeviceRate) return kAudioUnitErr_FormatNotSupported;
    return noErr;
}

OSStatus HardwareIOUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     void* data, UInt32* ioSize) {
    std::lock_guard<std::recursive_mutex> lock(config_);
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO:
        if (scope == kAudioUnitScope_Output && element == 0) return answerProperty(enableOutput_, data, ioSize);
        if (scope == kAudioUnitScope_Input && element == 1) return answerProperty(enableInput_, data, ioSize);
        return scope == kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope : kAudioUnitErr_InvalidElement;
    case kAudioOutputUnitProperty_SetInputCallback:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        return answerProperty(configTable().inputCallback, data, ioSize);
    case kAudioUnitProperty_StreamFormat:
        // The unit has just one input element, number 0, so the device side of element 1 is
        // answered here with a fixed format.
        if (scope == kAudioUnitScope_Input && element == 1)
            return answerProperty(makeDescription(SampleKind::Float32, 2, true, kDeviceRate), data, ioSize);
        return Unit::getProperty(id, scope, element, data, ioSize);
    default: return Unit::getProperty(id, scope, element, data, ioSize);
    }
}

OSStatus HardwareIOUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const void* data, UInt32 size) {
    std::lock_guard<std::recursive_mutex> lock(config_);
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO: {
        UInt32 v = 0;
        if (OSStatus st = takeProperty(&v, data, size)) return st;
        UInt32* target = nullptr;
        if (scope == kAudioUnitScope_Output && element == 0) target = &enableOutput_;
        else if (scope == kAudioUnitScope_Input && element == 1) target = &enableInput_;
        else return scope == kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope : kAudioUnitErr_InvalidElement;
        // Any nonzero value counts as 1, so setting 5 on an enabled side changes nothing and
        // succeeds even while initialised. A real change is refused then, because the cycle reads
        // these flags without the lock.
        if (*target == (v ? 1u : 0u)) return noErr;
        if (initialized()) return kAudioUnitErr_Initialized;
        *target = v ? 1 : 0;
        return noErr;
    }
    case kAudioOutputUnitProperty_SetInputCallback: {
        AURenderCallbackStruct cb;
        if (OSStatus st = takeProperty(&cb, data, size)) return st;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        // A callback without a procedure is stored as an empty struct, which also drops its
        // context pointer.
        editTable([&](RenderTable& t) { t.inputCallback = cb.inputProc ? cb : AURenderCallbackStruct{}; });
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat:
        // The device side is fixed.
        if ((scope == kAudioUnitScope_Output && element == 0) || (scope == kAudioUnitScope_Input && element == 1))
            return kAudioUnitErr_PropertyNotWritable;
        return Unit::setProperty(id, scope, element, data, size);
    default: return Unit::setProperty(id, scope, element, data, size);
    }
}

OSStatus HardwareIOUnit::doInitialize() {
    const bool wantInput = enableInput_ != 0;
    // An open device is kept across initialisations unless the need for input changed, since that
    // is settled when it is opened.
    if (!device_ || deviceInput_ != wantInput) {
        if (device_) device_->stop();
        device_.reset();
        device_ = AudioDevices::open(wantInput, &cycleThunk, this);
        deviceInput_ = wantInput;
    }
    const std::size_t n = maxFrames_;
    // Interleaved stereo, so two floats a frame: 512 frames need 1,024. The cycle relies on these
    // sizes and never grows a buffer.
    capture_.assign(n * 2, 0.0f);
    left_.assign(n, 0.0f);
    right_.assign(n, 0.0f);
    micLeft_.assign(n, 0.0f);
    micRight_.assign(n, 0.0f);
    pullScratch_.assign(n * kMaxBytesPerBufferFrame * 2, 0);
    // Cleared so that the first failure after initialising is logged even if it repeats an earlier
    // status.
    lastPullStatus_ = lastInputStatus_ = noErr;
    return noErr;
}

void HardwareIOUnit::doUninitialize() {
    // Rendering needs an initialised unit: stop first (synchronous).
    if (device_) device_->stop();
}

// Initialises on demand. A device that is missing or will not start gives
// kAudioUnitErr_DeviceFailed, and the unit stays initialised.
OSStatus HardwareIOUnit::start() {
    std::lock_guard<std::recursive_mutex> lock(config_);
    if (!initialized())
        if (OSStatus st = initialize()) return st;
    if (!device_ || !device_->start()) return kAudioUnitErr_DeviceFailed;
    watchDevice();
    return noErr;
}

OSStatus HardwareIOUnit::stop() {
    std::lock_guard<std::recursive_mutex> lock(config_);
    // Left in place, the watchdog would take this deliberate stop for a dead stream and begin an
    // interruption.
    watchdog_.reset();
    if (device_) device_->stop();
    return noErr;
}

// Does nothing when a watchdog exists, so repeated starts keep the one already counting.
void HardwareIOUnit::watchDevice() {
    // The null and manual devices keep their own time; only a real stream can stall or vanish.
    if (watchdog_ || std::string_view(device_->kind()) != "portaudio") return;
    DeviceWatchdog::Hooks hooks;
    hooks.cycles = [this] { return cycles_.load(std::memory_order_relaxed); };
    hooks.running = [this] {
        // The device pointer can be replaced under this lock; the cycle count above is atomic and
        // needs none.
        std::lock_guard<std::recursive_mutex> lock(config_);
        return device_ && device_->running();
    };
    hooks.reopen = [this] { return reopenDevice(); };
    // The session tells its delegate later on the main run loop, so a delegate that calls stop()
    // does not destroy the watchdog in the middle of its tick.
    hooks.begin = [] { AudioSession::raiseInterruption(true); };
    hooks.end = [] { AudioSession::raiseInterruption(false, kAudioSessionInterruptionFlags_ShouldResume); };
    watchdog_ = std::make_unique<DeviceWatchdog>(std::move(hooks));
}

// Replaces the device, keeping the same input choice. The old stream is stopped and freed before
// the device list is read again.
bool HardwareIOUnit::reopenDevice() {
    std::lock_guard<std::recursive_mutex> lock(config_);
    if (device_) device_->stop();
    device_.reset();
    rescanPortAudioDevices();
    std::string why;
    device_ = openPortAudioDevice(deviceInput_, &cycleThunk, this, &why);
    if (!device_) return false;
    if (!initialized() || device_->start()) return true;
    // A device that will not start is dropped, so a later attempt or initialisation opens a new
    // one.
    device_.reset();
    return false;
}

void HardwareIOUnit::prepareDispose() { stop(); }

// Adapts the device's plain function pointer to a member call; context is the unit passed when the
// device was opened.
void HardwareIOUnit::cycleThunk(void* context, const float* in, UInt32 inChannels, float* out, UInt32 frames) {
    static_cast<HardwareIOUnit*>(context)->cycle(in, inChannels, out, frames);
}

void HardwareIOUnit::cycle(const float* in, UInt32 inChannels, float* out, UInt32 frames) {
    fnd::RtGuard rt;
    UInt32 done = 0;
    while (done < frames) {
        // The buffers hold maxFrames_ frames, so a longer block is cut up: 1,200 frames with a
        // limit of 512 run as 512, 512 and 176.
        const UInt32 n = std::min(frames - done, maxFrames_);
        float* o = out + std::size_t(done) * 2;
        // Taken anew for each slice, so a configuration change can take effect between slices of
        // one block.
        ReadScope scope(*this);
        if (!initialized()) {
            std::fill(o, o + std::size_t(n) * 2, 0.0f);
            done += n;
            continue;
        }
        const RenderTable& t = scope.table();

        // 1. Capture.
        float* cap = capture_.data();
        if (in && inChannels > 0) {
            const float* src = in + std::size_t(done) * inChannels;
            // A single channel feeds both sides; beyond two channels, only the first two are kept.
            // With 4 channels, frame 3 starts at src[12].
            for (UInt32 i = 0; i < n; ++i) {
                const float l = src[std::size_t(i) * inChannels];
                cap[2 * i] = l;
                cap[2 * i + 1] = inChannels > 1 ? src[std::size_t(i) * inChannels + 1] : l;
            }
        } else {
            std::fill(cap, cap + std::size_t(n) * 2, 0.0f);
        }
        // From here until inCycle_ is cleared, render() may hand out this slice's captured frames.
        cycleFrames_ = n;
        inCycle_.store(true, std::memory_order_relaxed);
        AudioTimeStamp ts;
        ts.mSampleTime = sampleTime_;
        ts.mFlags = kAudioTimeStampSampleTimeValid;

        // 2. The input callback.
        if (enableInput_ && t.inputCallback.inputProc) {
            AudioUnitRenderActionFlags flags = 0;
            // The callback gets no buffers, only word that n frames are ready on element 1; it can
            // fetch them by rendering that element.
            const OSStatus st = t.inputCallback.inputProc(t.inputCallback.inputProcRefCon, &flags, &ts, 1, n, nullptr);
            // Logged only on a change, so a lasting failure gives one line instead of one per
            // slice. Success is remembered too, so a failure after it is logged again.
            if (st != lastInputStatus_) {
                lastInputStatus_ = st;
                if (st) fnd::RtLog::post("Input callback: AU Error %d / %x", st, double(UInt32(st)));
            }
        }

        // 3. Pull element 0, convert to float stereo, clip.
        bool filled = false;
        if (enableOutput_ && t.inputs[0].connected()) {
            const InputBus& bus = t.inputs[0];
            AudioBufferListStorage<2> list;
            pointAtScratch(bus.layout, list.list(), n, pullScratch_.data());
            AudioUnitRenderActionFlags flags = 0;
            const OSStatus st = pullInput(t, 0, &flags, &ts, n, list.list());
            if (st != lastPullStatus_) {
                lastPullStatus_ = st;
                if (st) fnd::RtLog::post("Output pull: AU Error %d / %x", st, double(UInt32(st)));
            }
            if (st == noErr && bufferListFits(bus.layout, list.list(), n)) {
                readPlanes(bus.layout, list.list(), n, left_.data(), right_.data());
                for (UInt32 i = 0; i < n; ++i) {
                    o[2 * i] = clip(left_[i]);
                    o[2 * i + 1] = clip(right_[i]);
                }
                filled = true;
            }
        }
        // Covers a disabled output, a missing connection, a failed pull and an unusable buffer
        // list, so stale samples never go out.
        if (!filled) std::fill(o, o + std::size_t(n) * 2, 0.0f);

        // 4. Output: the device sends `out` on return.
        inCycle_.store(false, std::memory_order_relaxed);
        // The watchdog compares this count between looks and needs nothing else from it, so
        // relaxed order is enough.
        cycles_.fetch_add(1, std::memory_order_relaxed);
        sampleTime_ += n;
        done += n;
    }
}

OSStatus HardwareIOUnit::render(AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32 outputBus, UInt32 frames,
                                AudioBufferList* ioData) {
    // Element 1 within a cycle: the captured frames. This path reads no table (it runs nested
    // inside the cycle that holds this unit's read scope) and only state fixed while initialised.
    if (outputBus != 1) return kAudioUnitErr_CannotDoInCurrentContext;
    // Outside a cycle capture_ holds old frames or none, so the call is refused.
    if (!inCycle_.load(std::memory_order_relaxed) || !enableInput_) return kAudioUnitErr_CannotDoInCurrentContext;
    // Reading starts at the beginning of the slice and consumes nothing: two calls in one cycle
    // get the same frames, and a shorter call gets the first ones.
    if (frames > cycleFrames_) return kAudioUnitErr_TooManyFramesToProcess;
    const PcmLayout& layout = outputLayouts_[1];
    if (!ioData || ioData->mNumberBuffers != layout.bufferCount()) return kAudioUnitErr_InvalidBufferList;
    const UInt32 bytes = frames * layout.bytesPerBufferFrame();
    for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
        AudioBuffer& buf = ioData->mBuffers[b];
        // Each buffer has its own stretch of scratch, spaced for maxFrames_ frames of the widest
        // format, so planes cannot overlap.
        if (!buf.mData) buf.mData = outScratch_.data() + std::size_t(b) * maxFrames_ * kMaxBytesPerBufferFrame;
        else if (buf.mDataByteSize < bytes) return kAudioUnitErr_InvalidBufferList;
        buf.mDataByteSize = bytes;
    }
    // Planes of its own: the cycle's pull may be under way (bus 32 pulls from here).
    float* micL = micLeft_.data();
    float* micR = micRight_.data();
    const float* cap = capture_.data();
    for (UInt32 i = 0; i < frames; ++i) {
        micL[i] = cap[2 * i];
        micR[i] = cap[2 * i + 1];
    }
    writePlanes(layout, ioData, frames, micL, micR);
    return noErr;
}

// Null when the unit is of another kind or its device is not a manual one; a null pointer passes
// through the casts as null.
ManualDevice* manualDeviceOf(AudioUnit unit) {
    auto* io = dynamic_cast<HardwareIOUnit*>(unit);
    if (!io) return nullptr;
    return dynamic_cast<ManualDevice*>(io->device());
}

} // namespace aud

/*
 * Carries the configuration and render plumbing that concrete units share, leaving them hooks such
 * as doInitialize and doRender. Property calls run under config_, and changes to the input side go
 * through editTable; render does not take config_ and works from the table its ReadScope hands it.
 * Render reads the output layouts and the frame limit directly, so their setters refuse changes
 * once the unit is initialized. Audio is pulled: render calls doRender, and pullInput fetches from
 * a callback or from a connected unit's render.
 */
#include "platform/audio/units/Unit.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace aud {

// Seeds the buses beyond inputCount too, so raising the element count later exposes buses that
// already have a format. Should pcmLayout refuse the default format, the layouts keep PcmLayout's
// own defaults.
Unit::Unit(const AudioComponentDescription& description, UInt32 inputCount, UInt32 outputCount,
           const AudioStreamBasicDescription& defaultFormat)
    : description_(description), fixedInputs_(inputCount), defaultFormat_(defaultFormat) {
    PcmLayout layout;
    pcmLayout(defaultFormat, &layout);
    for (RenderTable& t : tables_) {
        t.inputCount = inputCount;
        for (InputBus& b : t.inputs) {
            b.format = defaultFormat;
            b.layout = layout;
        }
    }
    outputFormats_.assign(outputCount, defaultFormat);
    outputLayouts_.assign(outputCount, layout);
    std::lock_guard<std::mutex> lock(liveMutex());
    liveUnits().push_back(this);
}

Unit::~Unit() {
    std::lock_guard<std::mutex> lock(liveMutex());
    auto& v = liveUnits();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

std::vector<Unit*>& Unit::liveUnits() {
    static auto* units = new std::vector<Unit*>();
    return *units;
}

std::mutex& Unit::liveMutex() {
    static auto* m = new std::mutex();
    return *m;
}

// Compares addresses only and never dereferences unit, so it can be asked about a pointer whose
// object is gone.
bool Unit::isLive(const Unit* unit) {
    if (!unit) return false;
    std::lock_guard<std::mutex> lock(liveMutex());
    const auto& v = liveUnits();
    return std::find(v.begin(), v.end(), unit) != v.end();
}

// Fixes the goal at the entries counted so far and polls about every 50 microseconds until the
// exits reach it. Later entries do not raise the goal. After 100 ms it logs and returns, and the
// caller is not told which way it ended.
void Unit::waitOutReaders() {
    const std::uint64_t target = entered_.load();
    if (exited_.load() >= target) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (exited_.load() < target) {
        if (std::chrono::steady_clock::now() > deadline) {
            fnd::Log("Audio unit %@: a render cycle did not finish within 100 ms",
                     fnd::fourCCString(description_.componentSubType));
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Accepts each form pcmLayout knows, on any bus. An override that narrows this must still fill
// layout on success, because setStreamFormat and setConnection store it as it stands.
OSStatus Unit::acceptFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format,
                            PcmLayout* layout) {
    return pcmLayout(format, layout) ? noErr : kAudioUnitErr_FormatNotSupported;
}

OSStatus Unit::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                               UInt32* size, Boolean* writable) {
    UInt32 s = 0;
    if (OSStatus st = getProperty(id, scope, element, nullptr, &s)) return st;
    // A property counts as writable unless a line below says otherwise. The element count is
    // writable only for inputs, and only where maxInputCount() exceeds the number the unit was
    // built with.
    bool w = true;
    if (id == kAudioUnitProperty_FactoryPresets || id == kVelmoraMixerProperty_OutputPeaks) w = false;
    if (id == kAudioUnitProperty_ElementCount) w = scope == kAudioUnitScope_Input && maxInputCount() > fixedInputs_;
    if (size) *size = s;
    if (writable) *writable = w;
    return noErr;
}

OSStatus Unit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                           UInt32* ioSize) {
    std::lock_guard<std::recursive_mutex> lock(config_);
    const RenderTable& t = configTable();
    switch (id) {
    case kAudioUnitProperty_StreamFormat:
        if (scope == kAudioUnitScope_Input) {
            if (element >= t.inputCount) return kAudioUnitErr_InvalidElement;
            return answerProperty(t.inputs[element].format, data, ioSize);
        }
        if (scope == kAudioUnitScope_Output) {
            if (element >= outputFormats_.size()) return kAudioUnitErr_InvalidElement;
            return answerProperty(outputFormats_[element], data, ioSize);
        }
        return kAudioUnitErr_InvalidScope;
    case kAudioUnitProperty_ElementCount:
        if (scope == kAudioUnitScope_Input) return answerProperty(t.inputCount, data, ioSize);
        if (scope == kAudioUnitScope_Output) return answerProperty(UInt32(outputFormats_.size()), data, ioSize);
        if (scope == kAudioUnitScope_Global) return answerProperty(UInt32(1), data, ioSize);
        return kAudioUnitErr_InvalidScope;
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        return answerProperty(maxFrames_, data, ioSize);
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element >= t.inputCount) return kAudioUnitErr_InvalidElement;
        return answerProperty(t.inputs[element].callback, data, ioSize);
    case kAudioUnitProperty_MakeConnection: {
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element >= t.inputCount) return kAudioUnitErr_InvalidElement;
        AudioUnitConnection c;
        c.sourceAudioUnit = t.inputs[element].source;
        c.sourceOutputNumber = t.inputs[element].sourceBus;
        c.destInputNumber = element;
        return answerProperty(c, data, ioSize);
    }
    default: return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus Unit::setStreamFormat(AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size) {
    AudioStreamBasicDescription d;
    if (OSStatus st = takeProperty(&d, data, size)) return st;
    if (scope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (scope == kAudioUnitScope_Input && element >= configTable().inputCount) return kAudioUnitErr_InvalidElement;
    if (scope == kAudioUnitScope_Output && element >= outputFormats_.size()) return kAudioUnitErr_InvalidElement;
    if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
    // Formats are frozen from here on because render reads outputLayouts_ without config_. The
    // test follows the scope and element checks, so a bad bus is reported as such even on an
    // initialized unit.
    if (initialized()) return kAudioUnitErr_Initialized;
    PcmLayout layout;
    if (OSStatus st = acceptFormat(scope, element, d, &layout)) return st;
    if (scope == kAudioUnitScope_Output) {
        outputFormats_[element] = d;
        outputLayouts_[element] = layout;
    } else {
        editTable([&](RenderTable& t) {
            t.inputs[element].format = d;
            t.inputs[element].layout = layout;
        });
    }
    return noErr;
}

OSStatus Unit::setConnection(AudioUnitElement element, const void* data, UInt32 size) {
    AudioUnitConnection c;
    if (OSStatus st = takeProperty(&c, data, size)) return st;
    if (element >= configTable().inputCount) return kAudioUnitErr_InvalidElement;
    // A null source disconnects the bus but keeps its format. Unlike a format change, rewiring is
    // allowed while the unit is initialized.
    if (!c.sourceAudioUnit) {
        editTable([&](RenderTable& t) {
            t.inputs[element].source = nullptr;
            t.inputs[element].sourceBus = 0;
        });
        return noErr;
    }
    Unit* src = c.sourceAudioUnit;
    // isLive comes before the first use of src, which is a raw pointer from the caller. A unit
    // connected to itself would have its render call itself through pullInput.
    if (src == this || !isLive(src)) return kAudioUnitErr_InvalidPropertyValue;
    if (c.sourceOutputNumber >= src->outputCount()) return kAudioUnitErr_InvalidElement;
    // The bus adopts the format its source renders.
    const AudioStreamBasicDescription srcFormat = src->outputFormat(c.sourceOutputNumber);
    PcmLayout layout;
    if (OSStatus st = acceptFormat(kAudioUnitScope_Input, element, srcFormat, &layout)) return st;
    editTable([&](RenderTable& t) {
        InputBus& b = t.inputs[element];
        b.source = src;
        b.sourceBus = c.sourceOutputNumber;
        // pullInput tries the callback first, so one left in place would hide the new connection.
        b.callback = AURenderCallbackStruct{};
        b.format = srcFormat;
        b.layout = layout;
    });
    return noErr;
}

OSStatus Unit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                           UInt32 size) {
    std::lock_guard<std::recursive_mutex> lock(config_);
    switch (id) {
    case kAudioUnitProperty_StreamFormat: return setStreamFormat(scope, element, data, size);
    case kAudioUnitProperty_ElementCount: {
        UInt32 n = 0;
        if (OSStatus st = takeProperty(&n, data, size)) return st;
        if (scope != kAudioUnitScope_Input) {
            if (scope == kAudioUnitScope_Output && n == outputFormats_.size()) return noErr;
            return scope == kAudioUnitScope_Output ? kAudioUnitErr_PropertyNotWritable : kAudioUnitErr_InvalidScope;
        }
        // Setting the count it already has succeeds even on a unit that is initialized or has a
        // fixed count, because this test precedes both refusals.
        if (n == configTable().inputCount) return noErr;
        if (maxInputCount() <= fixedInputs_) return kAudioUnitErr_PropertyNotWritable;
        if (initialized()) return kAudioUnitErr_Initialized;
        if (n < 1 || n > maxInputCount()) return kAudioUnitErr_InvalidPropertyValue;
        editTable([&](RenderTable& t) {
            // Buses beyond the new count are disconnected and forgotten.
            PcmLayout layout;
            pcmLayout(defaultFormat_, &layout);
            // Going from 4 inputs to 2 resets bus 2 and those above it to the default format, with
            // no source or callback. A later rise to 4 starts them afresh.
            for (UInt32 b = n; b < kMaxBuses; ++b) {
                t.inputs[b] = InputBus{};
                t.inputs[b].format = defaultFormat_;
                t.inputs[b].layout = layout;
            }
            t.inputCount = n;
        });
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        UInt32 n = 0;
        if (OSStatus st = takeProperty(&n, data, size)) return st;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (n == maxFrames_) return noErr;
        if (initialized()) return kAudioUnitErr_Initialized;
        if (n < 1 || n > kLargestFramesPerSlice) return kAudioUnitErr_InvalidPropertyValue;
        maxFrames_ = n;
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct cb;
        if (OSStatus st = takeProperty(&cb, data, size)) return st;
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element >= configTable().inputCount) return kAudioUnitErr_InvalidElement;
        editTable([&](RenderTable& t) {
            InputBus& b = t.inputs[element];
            // A callback and a connection exclude each other on a bus: setting a callback drops
            // the source, while a null inputProc clears the callback and leaves any source alone.
            b.callback = cb.inputProc ? cb : AURenderCallbackStruct{};
            if (cb.inputProc) {
                b.source = nullptr;
                b.sourceBus = 0;
            }
        });
        return noErr;
    }
    case kAudioUnitProperty_MakeConnection:
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        return setConnection(element, data, size);
    default: return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus Unit::getParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue*) {
    return kAudioUnitErr_InvalidParameter;
}

OSStatus Unit::setParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue) {
    return kAudioUnitErr_InvalidParameter;
}

OSStatus Unit::initialize() {
    std::lock_guard<std::recursive_mutex> lock(config_);
    if (initialized()) return noErr;
    // Room for two buffers of maxFrames_ frames at 8 bytes a frame: 4,096 frames take 4096 * 8 * 2
    // = 65,536 bytes. This is why the frame limit may not change while initialized.
    outScratch_.assign(std::size_t(maxFrames_) * kMaxBytesPerBufferFrame * 2, 0);
    if (OSStatus st = doInitialize()) return st;
    // Raised only after doInitialize succeeds, so render turns callers away until the subclass is
    // ready, and a failure leaves the unit uninitialized.
    initialized_.store(true);
    return noErr;
}

OSStatus Unit::uninitialize() {
    std::lock_guard<std::recursive_mutex> lock(config_);
    if (!initialized()) return noErr;
    // Order matters: clearing the flag turns new cycles away, the wait gives those under way up to
    // 100 ms to finish, and only then does the subclass tear down.
    initialized_.store(false);
    waitOutReaders();
    doUninitialize();
    return noErr;
}

void Unit::dropConnectionsFrom(const Unit* source) {
    std::lock_guard<std::recursive_mutex> lock(config_);
    const RenderTable& t = configTable();
    // Looks before editing, so a unit with no link to source skips editTable. Buses that lose
    // their source keep their format, and pullInput then answers kAudioUnitErr_NoConnection for
    // them.
    bool any = false;
    for (UInt32 b = 0; b < t.inputCount; ++b) any = any || t.inputs[b].source == source;
    if (!any) return;
    editTable([&](RenderTable& e) {
        for (UInt32 b = 0; b < e.inputCount; ++b) {
            if (e.inputs[b].source == source) {
                e.inputs[b].source = nullptr;
                e.inputs[b].sourceBus = 0;
            }
        }
    });
}

OSStatus Unit::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 outputBus, UInt32 frames,
                      AudioBufferList* ioData) {
    // Opened before the flag is tested and held until doRender returns. Testing first would leave
    // a gap in which uninitialize could clear the flag and go on to tear down.
    ReadScope scope(*this);
    if (!initialized_.load()) return kAudioUnitErr_Uninitialized;
    if (outputBus >= outputFormats_.size()) return kAudioUnitErr_InvalidElement;
    if (frames > maxFrames_) return kAudioUnitErr_TooManyFramesToProcess;
    const PcmLayout& layout = outputLayouts_[outputBus];
    if (!ioData || ioData->mNumberBuffers != layout.bufferCount()) return kAudioUnitErr_InvalidBufferList;
    const UInt32 bytes = frames * layout.bytesPerBufferFrame();
    for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
        AudioBuffer& buf = ioData->mBuffers[b];
        // A null mData asks the unit to supply the memory. Buffers are spaced by maxFrames_, not
        // frames, so with a limit of 512 the second always starts at byte 4,096. The output buses
        // share this scratch, so the samples last only until another render writes there.
        if (buf.mData == nullptr) {
            buf.mData = outScratch_.data() + std::size_t(b) * maxFrames_ * kMaxBytesPerBufferFrame;
            buf.mDataByteSize = bytes;
        } else if (buf.mDataByteSize < bytes) {
            return kAudioUnitErr_InvalidBufferList;
        }
        // Shrinks the size to what is delivered. A caller that reuses the list for a longer slice
        // must restore it first: after 256 frames of interleaved stereo float32 it reads 2,048,
        // and 512 frames need 4,096.
        buf.mDataByteSize = bytes;
    }
    return doRender(scope.table(), flags, ts, outputBus, frames, ioData);
}

OSStatus Unit::pullInput(const RenderTable& table, UInt32 bus, AudioUnitRenderActionFlags* flags,
                         const AudioTimeStamp* ts, UInt32 frames, AudioBufferList* list) {
    if (bus >= table.inputCount) return kAudioUnitErr_InvalidElement;
    const InputBus& b = table.inputs[bus];
    // A callback is told this unit's input bus, while a connected unit is asked for its own output
    // bus. The source renders on the same thread within this call and applies its own frame limit,
    // so a slice this unit allows can still come back as kAudioUnitErr_TooManyFramesToProcess.
    if (b.callback.inputProc) return b.callback.inputProc(b.callback.inputProcRefCon, flags, ts, bus, frames, list);
    if (b.source) return b.source->render(flags, ts, b.sourceBus, frames, list);
    return kAudioUnitErr_NoConnection;
}

} // namespace aud

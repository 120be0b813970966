#pragma once

// The unit model shared by our units.
//
// The design rests on one assumption: configuration happens on one thread at a time (the main
// thread, or the thread of an offline chain), and rendering on one render thread that must never
// wait for it. Everything the render thread reads that may change while a unit is initialised
// (input connections, render callbacks, adopted bus formats, the input callback) lives in a
// RenderTable. A unit keeps two: the render thread reads the live one; a change copies it into
// the spare, edits the copy, swaps the live index atomically and then waits out the render cycle
// that may still be reading the old table (bounded at 100 ms), so that when a disconnect returns
// the old source is no longer reachable and may be destroyed.
//
// Formats, element counts, maximum frames and scratch memory change only while a unit is
// uninitialised; Uninitialize waits out a running cycle before it returns.

#include "platform/audio/units/AudioUnit.h"
#include "platform/audio/units/SampleFormat.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace aud {

constexpr UInt32 kMaxBuses = 64;
constexpr UInt32 kDefaultMaxFramesPerSlice = 4096;
constexpr UInt32 kLargestFramesPerSlice = 16384;

struct InputBus {
    AudioStreamBasicDescription format;
    PcmLayout layout;
    AURenderCallbackStruct callback;
    Unit* source = nullptr;
    UInt32 sourceBus = 0;
    bool connected() const { return callback.inputProc != nullptr || source != nullptr; }
};

struct RenderTable {
    std::array<InputBus, kMaxBuses> inputs;
    UInt32 inputCount = 0;
    AURenderCallbackStruct inputCallback; // hardware unit only
};

class Unit {
public:
    Unit(const AudioComponentDescription& description, UInt32 inputCount, UInt32 outputCount,
         const AudioStreamBasicDescription& defaultFormat);
    virtual ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    const AudioComponentDescription& description() const { return description_; }

    // Configuration: one thread at a time.
    virtual OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     UInt32* size, Boolean* writable);
    virtual OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 void* data, UInt32* ioSize);
    virtual OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, UInt32 size);
    virtual OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue* value);
    virtual OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue value);
    OSStatus initialize();
    OSStatus uninitialize();
    bool initialized() const { return initialized_.load(); }
    virtual OSStatus start() { return kAudioUnitErr_NotAnOutputUnit; }
    virtual OSStatus stop() { return kAudioUnitErr_NotAnOutputUnit; }
    /** Before the unit is freed: stop whatever drives it. */
    virtual void prepareDispose() {}
    /** Drops every input of this unit whose source is `source`; waits out the current cycle. */
    void dropConnectionsFrom(const Unit* source);

    // Rendering.
    /** Checks the buffer list, frame count and state, points null buffers at scratch, then
        renders. Render thread. */
    virtual OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 outputBus,
                            UInt32 frames, AudioBufferList* ioData);

    UInt32 maxFramesPerSlice() const { return maxFrames_; }
    UInt32 outputCount() const { return UInt32(outputFormats_.size()); }
    const AudioStreamBasicDescription& outputFormat(UInt32 bus) const { return outputFormats_[bus]; }

    /** Whether `unit` is a live unit (not disposed). */
    static bool isLive(const Unit* unit);
    /** Every live unit, for dispose. Guarded by liveMutex(). */
    static std::vector<Unit*>& liveUnits();
    static std::mutex& liveMutex();

protected:
    /** Whether a format may be set on (or adopted by) an element. */
    virtual OSStatus acceptFormat(AudioUnitScope scope, AudioUnitElement element,
                                  const AudioStreamBasicDescription& format, PcmLayout* layout);
    /** The most input buses this unit may be given; the initial count when it is fixed. */
    virtual UInt32 maxInputCount() const { return fixedInputs_; }
    virtual OSStatus doInitialize() { return noErr; }
    virtual void doUninitialize() {}
    /** Renders output bus `outputBus`: formats, frames and buffers are already checked. */
    virtual OSStatus doRender(const RenderTable& table, AudioUnitRenderActionFlags* flags,
                              const AudioTimeStamp* ts, UInt32 outputBus, UInt32 frames,
                              AudioBufferList* ioData) = 0;

    /** Fills `list` from input bus `bus` (its callback or its connection). Render thread. */
    static OSStatus pullInput(const RenderTable& table, UInt32 bus, AudioUnitRenderActionFlags* flags,
                              const AudioTimeStamp* ts, UInt32 frames, AudioBufferList* list);

    /** Counts a render thread in and out of the tables; see the header comment. */
    class ReadScope {
    public:
        explicit ReadScope(Unit& u) noexcept : u_(u) { u_.entered_.fetch_add(1); }
        ~ReadScope() { u_.exited_.fetch_add(1); }
        const RenderTable& table() const { return u_.tables_[u_.live_.load()]; }

    private:
        Unit& u_;
    };

    /** Edits a copy of the live table, publishes it and waits out the reader of the old one.
        Caller holds config_. */
    template <class F>
    void editTable(F&& edit) {
        const int spare = 1 - live_.load();
        tables_[spare] = tables_[live_.load()];
        edit(tables_[spare]);
        live_.store(spare);
        waitOutReaders();
    }
    const RenderTable& configTable() const { return tables_[live_.load()]; }
    /** Waits until every render that may have read old state has left (at most 100 ms). */
    void waitOutReaders();

    std::recursive_mutex config_;
    std::vector<AudioStreamBasicDescription> outputFormats_;
    std::vector<PcmLayout> outputLayouts_;
    UInt32 maxFrames_ = kDefaultMaxFramesPerSlice;
    std::vector<unsigned char> outScratch_; // for output buffers handed in without memory

private:
    OSStatus setStreamFormat(AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size);
    OSStatus setConnection(AudioUnitElement element, const void* data, UInt32 size);

    AudioComponentDescription description_;
    UInt32 fixedInputs_;
    AudioStreamBasicDescription defaultFormat_;
    RenderTable tables_[2];
    std::atomic<int> live_{0};
    std::atomic<std::uint64_t> entered_{0};
    std::atomic<std::uint64_t> exited_{0};
    std::atomic<bool> initialized_{false};
};

/** Copies a fixed-size property value out, checking the destination's size. A null destination
    asks only for the size. */
template <class T>
OSStatus answerProperty(const T& value, void* data, UInt32* ioSize) {
    if (!ioSize) return kAudioUnitErr_InvalidPropertySize;
    if (!data) {
        *ioSize = UInt32(sizeof(T));
        return noErr;
    }
    if (*ioSize < sizeof(T)) return kAudioUnitErr_InvalidPropertySize;
    std::memcpy(data, &value, sizeof(T));
    *ioSize = UInt32(sizeof(T));
    return noErr;
}

/** Reads a fixed-size property value in, requiring its exact size. */
template <class T>
OSStatus takeProperty(T* value, const void* data, UInt32 size) {
    if (size != sizeof(T)) return kAudioUnitErr_InvalidPropertySize;
    if (!data) return kAudioUnitErr_InvalidPropertyValue;
    std::memcpy(value, data, sizeof(T));
    return noErr;
}

/** A registered component: its description and how to make an instance. */
struct ComponentEntry {
    AudioComponentDescription description;
    Unit* (*make)(const AudioComponentDescription&);
};

} // namespace aud

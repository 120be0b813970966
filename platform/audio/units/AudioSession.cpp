/*
 * Holds the process-wide audio session state behind one mutex and offers it twice: as the
 * AudioSession singleton and as C property calls that work on the same Impl. Input is scanned when
 * first asked for and again when the session goes from inactive to active, unless a test hook has
 * set it. Changes are announced by posting listener and delegate calls to the main run loop, so
 * client code does not run inside the call that caused them. Category, rate and speaker choice are
 * only recorded here.
 */
#include "platform/audio/units/AudioSession.h"

#include "platform/audio/units/AudioDevices.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace aud {

// The mutex guards all the fields and is not recursive. scanInput() and ensureInput() expect the
// caller to hold it; notify() takes it itself and must be called without it.
struct AudioSession::Impl {
    mutable std::mutex lock;
    UInt32 category = kAudioSessionCategory_MediaPlayback;
    bool active = false;
    double preferredRate = 44100.0;
    UInt32 speaker = 0;
    bool inputKnown = false;  // scanned at least once
    // Set by AudioSessionTestHooks::setInput() and kept until reset(): while true, neither
    // ensureInput() nor setActive() scans the real devices over the test's values.
    bool inputOverridden = false;
    bool inputAvailable = false;
    UInt32 inputChannels = 0;
    bool permission = true;
    AudioSessionDelegate* delegate = nullptr;

    struct Listener {
        AudioSessionPropertyID id;
        AudioSessionPropertyListener proc;
        void* client;
        // Shared between the list entry and the copies inside posted calls, so clearing it also
        // silences calls that are already queued.
        std::shared_ptr<std::atomic<bool>> alive;
    };
    std::vector<Listener> listeners;

    void scanInput() {
        // Comes before the question below, which could otherwise be answered from the device list
        // PortAudio read when it started.
        rescanPortAudioDevices();
        UInt32 ch = 0;
        const bool avail = AudioDevices::inputAvailable(&ch);
        inputAvailable = avail;
        inputChannels = std::min<UInt32>(ch, 2);
        inputKnown = true;
    }
    void ensureInput() {
        if (!inputKnown && !inputOverridden) scanInput();
    }

    /** Queues a call of every listener of `id` for the main run loop. */
    void notify(AudioSessionPropertyID id, UInt32 value) {
        // Listeners are copied under the lock and posted after it is released, as the list may
        // change before the run loop gets to them.
        std::vector<Listener> snapshot;
        {
            std::lock_guard<std::mutex> g(lock);
            for (const Listener& l : listeners)
                if (l.id == id) snapshot.push_back(l);
        }
        for (const Listener& l : snapshot) {
            fnd::RunLoop::main().post([l, value] {
                // The flag is read at delivery, not at posting. The value pointer leads into the
                // posted closure, so it is good only during the callback; a listener that needs
                // the value later must copy it.
                if (l.alive->load()) l.proc(l.client, l.id, sizeof(UInt32), &value);
            });
        }
    }
};

AudioSession::AudioSession() : impl_(new Impl) {}

AudioSession& AudioSession::sharedInstance() {
    // Created on first use and never deleted, so it remains usable while other static objects are
    // being destroyed.
    static AudioSession* session = new AudioSession();
    return *session;
}

UInt32 AudioSession::category() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->category;
}

bool AudioSession::setCategory(UInt32 category, std::string* error) {
    if (category != kAudioSessionCategory_MediaPlayback && category != kAudioSessionCategory_PlayAndRecord) {
        if (error) *error = "unknown category";
        return false;
    }
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->category = category;
    return true;
}

// Only the step from inactive to active scans; repeating setActive(true) leaves the input state
// alone.
bool AudioSession::setActive(bool active, std::string*) {
    bool changed = false;
    UInt32 value = 0;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        const bool wasActive = impl_->active;
        impl_->active = active;
        if (active && !wasActive && !impl_->inputOverridden) {
            const bool before = impl_->inputAvailable;
            // A first scan has nothing real to compare with, as inputAvailable merely starts out
            // false, so it announces nothing. If a first activation finds a microphone, changed
            // stays false. If it is gone at the next activation, before is true and the new state
            // false, so listeners get value 0 and the old-device reason.
            const bool known = impl_->inputKnown;
            impl_->scanInput();
            changed = known && before != impl_->inputAvailable;
            value = impl_->inputAvailable ? 1 : 0;
        }
    }
    // Done outside the block above because notify() locks the same mutex.
    if (changed) {
        impl_->notify(kAudioSessionProperty_AudioInputAvailable, value);
        impl_->notify(kAudioSessionProperty_AudioRouteChange, value ? kAudioSessionRouteChangeReason_NewDeviceAvailable
                                                                     : kAudioSessionRouteChangeReason_OldDeviceUnavailable);
    }
    return true;
}

bool AudioSession::isActive() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->active;
}

double AudioSession::preferredHardwareSampleRate() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->preferredRate;
}

bool AudioSession::setPreferredHardwareSampleRate(double rate, std::string* error) {
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(rate > 0)) {
        if (error) *error = "bad rate";
        return false;
    }
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->preferredRate = rate;
    return true;
}

bool AudioSession::inputAvailable() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->ensureInput();
    return impl_->inputAvailable;
}

UInt32 AudioSession::currentHardwareInputNumberOfChannels() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->ensureInput();
    return impl_->inputAvailable ? impl_->inputChannels : 0;
}

UInt32 AudioSession::defaultToSpeaker() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->speaker;
}

void AudioSession::setDelegate(AudioSessionDelegate* delegate) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->delegate = delegate;
}

// The lock covers just the read of the pointer, so a delegate may call the session from its own
// callbacks. The session does not own the delegate; its owner must clear it before destroying it.
AudioSessionDelegate* AudioSession::delegate() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->delegate;
}

// The answer is settled at the time of the request: a later setRecordPermission() does not alter
// one already queued. It arrives through the main run loop even though it is known at once.
void AudioSession::requestRecordPermission(std::function<void(bool)> answer) {
    bool granted;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        granted = impl_->permission;
    }
    fnd::RunLoop::main().post([answer = std::move(answer), granted] {
        if (answer) answer(granted);
    });
}

// Hooks ----------------------------------------------------------------------------------------

namespace {
// The delegate is read when the event is delivered, so one cleared in between gets nothing.
void deliver(std::function<void(AudioSessionDelegate&)> fn) {
    fnd::RunLoop::main().post([fn = std::move(fn)] {
        if (AudioSessionDelegate* d = AudioSession::sharedInstance().delegate()) fn(*d);
    });
}
} // namespace

// Reaches the delegate only; property listeners hear nothing and the active flag stays as it was.
void AudioSession::raiseInterruption(bool begin, UInt32 flags) {
    if (begin) deliver([](AudioSessionDelegate& d) { d.beginInterruption(); });
    else deliver([flags](AudioSessionDelegate& d) { d.endInterruptionWithFlags(flags); });
}

void AudioSessionTestHooks::beginInterruption() { AudioSession::raiseInterruption(true); }

void AudioSessionTestHooks::endInterruption(UInt32 flags) { AudioSession::raiseInterruption(false, flags); }

void AudioSessionTestHooks::setInput(bool available, UInt32 channels) {
    AudioSession::Impl* s = AudioSession::sharedInstance().impl_;
    bool changed;
    {
        std::lock_guard<std::mutex> g(s->lock);
        // Scans first if nothing is known yet, so the comparison below is made against the real
        // input and not the initial false and 0.
        s->ensureInput();
        // An available input has at least one channel: a request for 0 gives 1, and 6 gives 2.
        const UInt32 ch = available ? std::clamp<UInt32>(channels, 1, 2) : 0;
        // A new channel count is enough to count as a change: going from 1 to 2 with input still
        // available notifies the listeners.
        changed = s->inputAvailable != available || s->inputChannels != ch;
        s->inputOverridden = true;
        s->inputKnown = true;
        s->inputAvailable = available;
        s->inputChannels = ch;
    }
    if (changed) {
        s->notify(kAudioSessionProperty_AudioInputAvailable, available ? 1 : 0);
        s->notify(kAudioSessionProperty_AudioRouteChange, available ? kAudioSessionRouteChangeReason_NewDeviceAvailable
                                                                    : kAudioSessionRouteChangeReason_OldDeviceUnavailable);
    }
}

void AudioSessionTestHooks::routeChange(UInt32 reason) {
    AudioSession::sharedInstance().impl_->notify(kAudioSessionProperty_AudioRouteChange, reason);
}

void AudioSessionTestHooks::setRecordPermission(bool granted) {
    AudioSession::Impl* s = AudioSession::sharedInstance().impl_;
    std::lock_guard<std::mutex> g(s->lock);
    s->permission = granted;
}

// Restores the initial values of Impl, so a field added there needs its line here too. With
// inputKnown false again, the next question about input scans the devices.
void AudioSessionTestHooks::reset() {
    AudioSession::Impl* s = AudioSession::sharedInstance().impl_;
    std::lock_guard<std::mutex> g(s->lock);
    // Clearing the list alone would not stop calls already posted, since they hold their own
    // copies.
    for (auto& l : s->listeners) l.alive->store(false);
    s->listeners.clear();
    s->category = kAudioSessionCategory_MediaPlayback;
    s->active = false;
    s->preferredRate = 44100.0;
    s->speaker = 0;
    s->inputKnown = false;
    s->inputOverridden = false;
    s->inputAvailable = false;
    s->inputChannels = 0;
    s->permission = true;
    s->delegate = nullptr;
}

} // namespace aud

using aud::AudioSession;

namespace {
aud::AudioSession::Impl* sessionImpl() { return aud::AudioSession::sharedInstance().impl_; }
} // namespace

OSStatus AudioSessionSetProperty(AudioSessionPropertyID id, UInt32 dataSize, const void* data) {
    AudioSession& s = AudioSession::sharedInstance();
    if (!data) return kAudioSessionErr_BadValue;
    switch (id) {
    case kAudioSessionProperty_OverrideCategoryDefaultToSpeaker: {
        // Writing demands the exact size, whereas reading accepts a larger buffer.
        if (dataSize != sizeof(UInt32)) return kAudioSessionErr_BadPropertySize;
        UInt32 v;
        // Copied bytewise, as the caller's pointer need not be aligned for the type.
        std::memcpy(&v, data, sizeof v);
        std::lock_guard<std::mutex> g(s.impl_->lock);
        // Stored as a flag: writing 5 reads back as 1.
        s.impl_->speaker = v ? 1 : 0;
        return noErr;
    }
    case kAudioSessionProperty_AudioCategory: {
        if (dataSize != sizeof(UInt32)) return kAudioSessionErr_BadPropertySize;
        UInt32 v;
        std::memcpy(&v, data, sizeof v);
        // setCategory() locks the mutex itself, so unlike the speaker case this one must not hold
        // it.
        return s.setCategory(v) ? noErr : kAudioSessionErr_BadValue;
    }
    case kAudioSessionProperty_PreferredHardwareSampleRate: {
        if (dataSize != sizeof(Float64)) return kAudioSessionErr_BadPropertySize;
        Float64 v;
        std::memcpy(&v, data, sizeof v);
        return s.setPreferredHardwareSampleRate(v) ? noErr : kAudioSessionErr_BadValue;
    }
    // Readable properties get their own error here, distinct from that of an unknown id.
    case kAudioSessionProperty_AudioInputAvailable:
    case kAudioSessionProperty_CurrentHardwareInputNumberChannels:
    case kAudioSessionProperty_CurrentHardwareSampleRate: return kAudioSessionErr_NotWritable;
    default: return kAudioSessionErr_BadProperty;
    }
}

namespace {
// On entry *ioSize is the room in the buffer, on success the bytes written. A UInt32 read into 8
// bytes fills 4 and sets the size to 4; a Float64 offered 4 bytes fails and leaves both untouched.
template <class T>
OSStatus answer(const T& v, UInt32* ioSize, void* out) {
    if (!ioSize || !out) return kAudioSessionErr_BadValue;
    if (*ioSize < sizeof(T)) return kAudioSessionErr_BadPropertySize;
    std::memcpy(out, &v, sizeof(T));
    *ioSize = sizeof(T);
    return noErr;
}
} // namespace

OSStatus AudioSessionGetProperty(AudioSessionPropertyID id, UInt32* ioDataSize, void* outData) {
    AudioSession& s = AudioSession::sharedInstance();
    switch (id) {
    case kAudioSessionProperty_OverrideCategoryDefaultToSpeaker: return answer(s.defaultToSpeaker(), ioDataSize, outData);
    case kAudioSessionProperty_AudioCategory: return answer(s.category(), ioDataSize, outData);
    // The conversion fixes the size of the answer, which follows from the argument's type: a plain
    // bool would not fill a UInt32. This read may trigger the first device scan.
    case kAudioSessionProperty_AudioInputAvailable: return answer(UInt32(s.inputAvailable()), ioDataSize, outData);
    case kAudioSessionProperty_CurrentHardwareInputNumberChannels:
        return answer(s.currentHardwareInputNumberOfChannels(), ioDataSize, outData);
    case kAudioSessionProperty_PreferredHardwareSampleRate:
        return answer(Float64(s.preferredHardwareSampleRate()), ioDataSize, outData);
    case kAudioSessionProperty_CurrentHardwareSampleRate:
        return answer(Float64(s.currentHardwareSampleRate()), ioDataSize, outData);
    default: return kAudioSessionErr_BadProperty;
    }
}

OSStatus AudioSessionAddPropertyListener(AudioSessionPropertyID id, AudioSessionPropertyListener proc, void* clientData) {
    if (!proc) return kAudioSessionErr_BadValue;
    // These are the two properties that notify() is called with; a listener for another id would
    // never hear anything.
    if (id != kAudioSessionProperty_AudioInputAvailable && id != kAudioSessionProperty_AudioRouteChange)
        return kAudioSessionErr_BadProperty;
    aud::AudioSession::Impl* s = sessionImpl();
    std::lock_guard<std::mutex> g(s->lock);
    // The same id, function and client data are kept once, so a repeated add succeeds without a
    // second call per event, and one removal undoes them all.
    for (const auto& l : s->listeners)
        if (l.id == id && l.proc == proc && l.client == clientData) return noErr;
    s->listeners.push_back({id, proc, clientData, std::make_shared<std::atomic<bool>>(true)});
    return noErr;
}

OSStatus AudioSessionRemovePropertyListenerWithUserData(AudioSessionPropertyID id, AudioSessionPropertyListener proc,
                                                        void* clientData) {
    aud::AudioSession::Impl* s = sessionImpl();
    std::lock_guard<std::mutex> g(s->lock);
    auto& v = s->listeners;
    // The cleared flag does two jobs: it stops calls already queued and marks the entry for the
    // erase below. Removing a listener that was never added also answers noErr.
    for (auto& l : v)
        if (l.id == id && l.proc == proc && l.client == clientData) l.alive->store(false);
    v.erase(std::remove_if(v.begin(), v.end(), [](const auto& l) { return !l.alive->load(); }), v.end());
    return noErr;
}


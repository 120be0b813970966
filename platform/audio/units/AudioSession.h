#pragma once

// The audio session stand-in: category, activation, preferred rate, default-to-speaker, input
// availability (from the device list), property listeners, interruptions and record permission.
// Linux has no interruptions or route notifications of its own, so AudioSessionTestHooks raises
// them; the session then behaves as the platform's would. Every callback (listeners, the
// interruption delegate, the permission answer) runs on the main run loop, never inside the call
// that caused it.

#include "platform/audio/CoreAudioTypes.h"

#include <functional>
#include <string>

using AudioSessionPropertyID = UInt32;

constexpr AudioSessionPropertyID kAudioSessionProperty_AudioCategory = fnd::fourCC("acat");
constexpr AudioSessionPropertyID kAudioSessionProperty_OverrideCategoryDefaultToSpeaker = fnd::fourCC("cspk");
constexpr AudioSessionPropertyID kAudioSessionProperty_AudioInputAvailable = fnd::fourCC("aiav");
constexpr AudioSessionPropertyID kAudioSessionProperty_AudioRouteChange = fnd::fourCC("roch");
constexpr AudioSessionPropertyID kAudioSessionProperty_CurrentHardwareInputNumberChannels = fnd::fourCC("choc");
constexpr AudioSessionPropertyID kAudioSessionProperty_PreferredHardwareSampleRate = fnd::fourCC("hwsr");
constexpr AudioSessionPropertyID kAudioSessionProperty_CurrentHardwareSampleRate = fnd::fourCC("chsr");

constexpr UInt32 kAudioSessionCategory_MediaPlayback = fnd::fourCC("medi");
constexpr UInt32 kAudioSessionCategory_PlayAndRecord = fnd::fourCC("plar");

/** Route-change reasons handed to 'roch' listeners (a UInt32 value). */
constexpr UInt32 kAudioSessionRouteChangeReason_NewDeviceAvailable = 1;
constexpr UInt32 kAudioSessionRouteChangeReason_OldDeviceUnavailable = 2;

/** Bit 0 of the end-of-interruption flags: audio may resume. */
constexpr UInt32 kAudioSessionInterruptionFlags_ShouldResume = 1;

constexpr OSStatus kAudioSessionErr_BadProperty = -21101;
constexpr OSStatus kAudioSessionErr_BadPropertySize = -21102;
constexpr OSStatus kAudioSessionErr_BadValue = -21103;
constexpr OSStatus kAudioSessionErr_NotWritable = -21104;

using AudioSessionPropertyListener = void (*)(void* inClientData, AudioSessionPropertyID inID, UInt32 inDataSize,
                                              const void* inData);

OSStatus AudioSessionSetProperty(AudioSessionPropertyID id, UInt32 dataSize, const void* data);
OSStatus AudioSessionGetProperty(AudioSessionPropertyID id, UInt32* ioDataSize, void* outData);
/** 'aiav' (value: UInt32 flag) and 'roch' (value: UInt32 reason) listeners; a pair may be added
    once. Called on the main run loop. */
OSStatus AudioSessionAddPropertyListener(AudioSessionPropertyID id, AudioSessionPropertyListener proc, void* clientData);
/** After this returns the listener is not called again, even for a change already queued. */
OSStatus AudioSessionRemovePropertyListenerWithUserData(AudioSessionPropertyID id, AudioSessionPropertyListener proc,
                                                        void* clientData);

namespace aud {

/** The session's interruption delegate. Not owned; clear it before it goes. */
class AudioSessionDelegate {
public:
    virtual ~AudioSessionDelegate() = default;
    virtual void beginInterruption() = 0;
    virtual void endInterruptionWithFlags(UInt32 flags) = 0;
};

class AudioSession {
public:
    /** Made on first use and never destroyed. Main thread. */
    static AudioSession& sharedInstance();

    UInt32 category() const;
    bool setCategory(UInt32 category, std::string* error = nullptr);
    /** Never fails. Becoming active re-reads the input availability. */
    bool setActive(bool active, std::string* error = nullptr);
    bool isActive() const;
    /** Stored; the hardware always runs at 44,100 Hz. */
    double preferredHardwareSampleRate() const;
    bool setPreferredHardwareSampleRate(double rate, std::string* error = nullptr);
    double currentHardwareSampleRate() const { return 44100.0; }
    bool inputAvailable() const;
    /** 0 without a microphone, else 1 or 2. */
    UInt32 currentHardwareInputNumberOfChannels() const;
    UInt32 defaultToSpeaker() const;

    void setDelegate(AudioSessionDelegate* delegate);
    AudioSessionDelegate* delegate() const;

    /** Answers on the main run loop. */
    void requestRecordPermission(std::function<void(bool granted)> answer);

    /** Tells the delegate, on the main run loop, that an interruption begins or ends (the sound
        device stalled or came back). Any thread. */
    static void raiseInterruption(bool begin, UInt32 flags = 0);

    // Internal: shared with the C calls and the test hooks.
    struct Impl;
    Impl* impl_;

private:
    AudioSession();
};

/** Tests: raise the events Linux does not deliver. Main thread. */
class AudioSessionTestHooks {
public:
    static void beginInterruption();
    static void endInterruption(UInt32 flags);
    /** Sets the microphone state; a change notifies 'aiav' and 'roch' listeners. Holds until
        reset(): the device list is no longer consulted. */
    static void setInput(bool available, UInt32 channels);
    static void routeChange(UInt32 reason);
    static void setRecordPermission(bool granted);
    /** Back to the start: inactive, playback, no listeners, no delegate, devices consulted. */
    static void reset();
};

} // namespace aud

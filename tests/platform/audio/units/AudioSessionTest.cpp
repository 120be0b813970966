// The audio session stand-in: stored settings, listeners and interruptions on the main run loop.

#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The session is shared by the whole process, so it is reset on both sides of each test.
// Discarding pending work stops a queued callback from reaching a listener or delegate that lived
// on a finished test's stack.
class Session : public ::testing::Test {
protected:
    void SetUp() override { aud::AudioSessionTestHooks::reset(); }
    void TearDown() override {
        aud::AudioSessionTestHooks::reset();
        fnd::RunLoop::main().discardPendingWork();
    }
    static void turn() { fnd::RunLoop::main().runOnce(); }
};

// Records each notification with its value. The session hands back the context pointer given at
// registration, so a Heard object must outlive its registration.
struct Heard {
    std::vector<std::pair<AudioSessionPropertyID, UInt32>> calls;
    static void listener(void* ctx, AudioSessionPropertyID id, UInt32 size, const void* data) {
        EXPECT_EQ(size, sizeof(UInt32));
        static_cast<Heard*>(ctx)->calls.push_back({id, *static_cast<const UInt32*>(data)});
    }
};

TEST_F(Session, StoresItsSettings) {
    auto& s = aud::AudioSession::sharedInstance();
    EXPECT_TRUE(s.setPreferredHardwareSampleRate(48000));
    EXPECT_EQ(s.preferredHardwareSampleRate(), 48000);
    // The preferred rate is only a stored wish: asking for 48000 leaves the current rate at 44100.
    EXPECT_EQ(s.currentHardwareSampleRate(), 44100);
    EXPECT_TRUE(s.setCategory(kAudioSessionCategory_PlayAndRecord));
    // An unknown category is refused and the earlier one stays in force, as the next check shows.
    EXPECT_FALSE(s.setCategory(fnd::fourCC("junk")));
    EXPECT_EQ(s.category(), kAudioSessionCategory_PlayAndRecord);
    EXPECT_TRUE(s.setActive(true));
    EXPECT_TRUE(s.isActive());

    const UInt32 one = 1;
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryDefaultToSpeaker, 4, &one), noErr);
    UInt32 got = 0, size = 4;
    EXPECT_EQ(AudioSessionGetProperty(kAudioSessionProperty_OverrideCategoryDefaultToSpeaker, &size, &got), noErr);
    EXPECT_EQ(got, 1u);
    // The property takes a four-byte value, so a stated size of 8 is refused.
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryDefaultToSpeaker, 8, &one),
              kAudioSessionErr_BadPropertySize);
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_AudioInputAvailable, 4, &one), kAudioSessionErr_NotWritable);
}

TEST_F(Session, InputChangesReachListenersOnTheMainLoopOnly) {
    Heard heard, removed;
    aud::AudioSessionTestHooks::setInput(false, 0);
    ASSERT_EQ(AudioSessionAddPropertyListener(kAudioSessionProperty_AudioInputAvailable, &Heard::listener, &heard), noErr);
    // Registering the same property, function and context again succeeds but has no further
    // effect: the change below is heard once.
    ASSERT_EQ(AudioSessionAddPropertyListener(kAudioSessionProperty_AudioInputAvailable, &Heard::listener, &heard), noErr);
    ASSERT_EQ(AudioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange, &Heard::listener, &heard), noErr);
    // The same function with another context is a separate registration, which can be removed
    // without touching the first.
    ASSERT_EQ(AudioSessionAddPropertyListener(kAudioSessionProperty_AudioInputAvailable, &Heard::listener, &removed), noErr);

    aud::AudioSessionTestHooks::setInput(true, 1);
    EXPECT_TRUE(heard.calls.empty()); // not inside the call
    // A listener removed after the change was queued is still not called.
    ASSERT_EQ(AudioSessionRemovePropertyListenerWithUserData(kAudioSessionProperty_AudioInputAvailable, &Heard::listener, &removed), noErr);
    turn();
    using P = std::pair<AudioSessionPropertyID, UInt32>;
    // One change of input gives two notifications in a fixed order: first the availability, then
    // the reason for the route change.
    EXPECT_EQ(heard.calls, (std::vector<P>{{kAudioSessionProperty_AudioInputAvailable, 1},
                                            {kAudioSessionProperty_AudioRouteChange, kAudioSessionRouteChangeReason_NewDeviceAvailable}}));
    EXPECT_TRUE(removed.calls.empty());
    auto& s = aud::AudioSession::sharedInstance();
    EXPECT_TRUE(s.inputAvailable());
    EXPECT_EQ(s.currentHardwareInputNumberOfChannels(), 1u);

    // The same state again is no change.
    heard.calls.clear();
    aud::AudioSessionTestHooks::setInput(true, 1);
    turn();
    EXPECT_TRUE(heard.calls.empty());
    aud::AudioSessionTestHooks::setInput(false, 0);
    turn();
    // Losing the input again produces both notifications, and the first carries the new
    // availability, 0.
    ASSERT_EQ(heard.calls.size(), 2u);
    EXPECT_EQ(heard.calls[0].second, 0u);
    EXPECT_EQ(s.currentHardwareInputNumberOfChannels(), 0u);
}

// Keeps both kinds of event in one list so that their order can be checked. Flags are never
// negative in these tests, so -1 stays unambiguous.
struct Delegate : aud::AudioSessionDelegate {
    std::vector<int> events; // -1 began, else the end flags
    void beginInterruption() override { events.push_back(-1); }
    void endInterruptionWithFlags(UInt32 flags) override { events.push_back(int(flags)); }
};

TEST_F(Session, InterruptionsAndPermissionAnswerOnTheMainLoop) {
    auto& s = aud::AudioSession::sharedInstance();
    Delegate d;
    s.setDelegate(&d);
    aud::AudioSessionTestHooks::beginInterruption();
    aud::AudioSessionTestHooks::endInterruption(kAudioSessionInterruptionFlags_ShouldResume);
    EXPECT_TRUE(d.events.empty());
    turn();
    // Both events were queued before the loop ran, and a single turn delivers them in the order
    // raised.
    EXPECT_EQ(d.events, (std::vector<int>{-1, 1}));

    // A delegate cleared before delivery hears nothing.
    aud::AudioSessionTestHooks::beginInterruption();
    // The delegate is looked up at delivery, not when the interruption is raised, so clearing it
    // here also silences the event already queued.
    s.setDelegate(nullptr);
    turn();
    EXPECT_EQ(d.events.size(), 2u);

    int answers = 0;
    // Starts as true so that the refusal must come from the callback.
    bool granted = true;
    aud::AudioSessionTestHooks::setRecordPermission(false);
    // The callback captures locals by reference, so the loop has to deliver the answer before this
    // test returns.
    s.requestRecordPermission([&](bool g) {
        ++answers;
        granted = g;
    });
    EXPECT_EQ(answers, 0);
    turn();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(granted);
}

} // namespace

/*
 * Tests the watchdog that looks after an audio stream, using a fake stream and the main run loop
 * on a virtual clock, so that many seconds pass at once. The watchdog sees the stream only through
 * hooks: it reads the cycle count and running state, calls reopen to revive the stream, and
 * reports an interruption through begin and end. The tests advance the clock in small ticks, with
 * or without new cycles, and check the recorded events. A last test sends interruptions through
 * the audio session itself.
 */
#include "platform/audio/units/AudioSession.h"
#include "platform/audio/units/DeviceWatchdog.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using aud::DeviceWatchdog;

namespace {

/** A stream that can stall, die and refuse to come back. */
struct FakeStream {
    std::atomic<std::uint64_t> cycles{0};
    bool running = true;
    int reopenFailures = 0;
    int reopens = 0;
    std::vector<std::string> events;

    // The hooks capture this, so the stream must outlive the watchdog and must not move. Tests
    // declare it first for that reason.
    DeviceWatchdog::Hooks hooks() {
        DeviceWatchdog::Hooks h;
        h.cycles = [this] { return cycles.load(); };
        h.running = [this] { return running; };
        h.reopen = [this] {
            ++reopens;
            // Each failed attempt uses up one planned failure: with 3 set, the fourth reopen
            // succeeds and marks the stream as running.
            if (reopenFailures > 0) {
                --reopenFailures;
                return false;
            }
            running = true;
            return true;
        };
        h.begin = [this] { events.push_back("begin"); };
        h.end = [this] { events.push_back("end"); };
        return h;
    }
};

class DeviceWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override { fnd::RunLoop::main().useVirtualClock(); }
    void TearDown() override { fnd::RunLoop::main().useSystemClock(); }
    /** Runs the loop for `seconds`, a cycle arriving every tick while `flowing`. */
    void run(double seconds, FakeStream& s, bool flowing) {
        // Adding 0.05 repeatedly is inexact, so the small margin keeps rounding from adding an
        // extra tick: one second is 20 ticks.
        for (double t = 0; t < seconds - 1e-9; t += 0.05) {
            if (flowing && s.running) s.cycles += 4;
            fnd::RunLoop::main().advance(0.05);
        }
    }
};

} // namespace

TEST_F(DeviceWatchdogTest, AFlowingStreamIsLeftAloneAndAStallOverASecondInterruptsOnce) {
    FakeStream s;
    DeviceWatchdog dog(s.hooks());
    run(10.0, s, true);
    EXPECT_TRUE(s.events.empty());
    run(1.0, s, false);  // exactly a second without cycles: not yet
    EXPECT_TRUE(s.events.empty());
    run(0.5, s, false);
    EXPECT_EQ(s.events, std::vector<std::string>{"begin"});
    EXPECT_TRUE(dog.interrupted());
    // The reopened stream runs: the interruption ends and watching goes on.
    run(1.5, s, true);
    EXPECT_EQ(s.events, (std::vector<std::string>{"begin", "end"}));
    EXPECT_FALSE(dog.interrupted());
    run(5.0, s, true);
    EXPECT_EQ(s.events.size(), 2u);
}

TEST_F(DeviceWatchdogTest, AVanishedStreamIsRetriedWithBackOffUntilItRuns) {
    FakeStream s;
    s.reopenFailures = 3;
    DeviceWatchdog dog(s.hooks());
    run(1.0, s, true);
    s.running = false;  // the stream stopped by itself
    run(0.3, s, true);
    EXPECT_EQ(s.events, std::vector<std::string>{"begin"});
    // Attempts 1 s, then 2 s, 4 s and 8 s apart: the fourth succeeds 15 s after the stop.
    run(14.5, s, false);
    // The attempts fall 1, 3, 7 and 15 s after the stop. About 14.8 s have passed here, so three
    // have failed and the fourth is due in the next run.
    EXPECT_EQ(s.reopens, 3);
    EXPECT_TRUE(dog.interrupted());
    run(1.0, s, true);
    EXPECT_EQ(s.reopens, 4);
    EXPECT_EQ(s.events, (std::vector<std::string>{"begin", "end"}));
}

TEST_F(DeviceWatchdogTest, NoHookRunsOnceTheWatchdogIsGone) {
    FakeStream s;
    {
        // The inner scope destroys the watchdog while the stream lives on. The five seconds
        // without cycles that follow would otherwise count as a stall and record a begin.
        DeviceWatchdog dog(s.hooks());
        run(0.5, s, true);
    }
    run(5.0, s, false);
    EXPECT_TRUE(s.events.empty());
}

TEST(AudioSessionInterruption, RaisedInterruptionsReachTheDelegateOnTheMainLoop) {
    struct Delegate : aud::AudioSessionDelegate {
        std::vector<std::string> got;
        void beginInterruption() override { got.push_back("begin"); }
        void endInterruptionWithFlags(UInt32 flags) override { got.push_back("end " + std::to_string(flags)); }
    } d;
    aud::AudioSession::sharedInstance().setDelegate(&d);
    aud::AudioSession::raiseInterruption(true);
    aud::AudioSession::raiseInterruption(false, kAudioSessionInterruptionFlags_ShouldResume);
    EXPECT_TRUE(d.got.empty());  // never inside the call
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(d.got, (std::vector<std::string>{"begin", "end 1"}));
    // The reset runs while d still exists, because the shared session was given its address.
    aud::AudioSessionTestHooks::reset();
}

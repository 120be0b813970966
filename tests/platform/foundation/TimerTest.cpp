/*
 * Checks timers, delayed performs and delayed dispatch blocks against the main run loop, with
 * virtual time in place of sleeping. A test schedules work, moves the clock with advance() or
 * set(), and then compares what ran and when. The loop is shared by the whole process, so mode and
 * pending work are reset around each test. Only the tests that involve another thread wait on real
 * progress, with 10 s as their limit.
 */
#include "platform/foundation/Timer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using fnd::RunLoop;
using fnd::RunLoopMode;
using fnd::Timer;

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Work left by an earlier test could hold references to its dead locals, so it is dropped
        // before time can move.
        loop.discardPendingWork();
        loop.setCurrentMode(RunLoopMode::Default);
        clock = &loop.useVirtualClock();
        start = clock->now();
    }
    void TearDown() override {
        loop.setCurrentMode(RunLoopMode::Default);
        loop.discardPendingWork();
    }
    /** Virtual time since the test began, in whole milliseconds (exact to compare). */
    long elapsedMs() const { return std::lround((clock->now() - start) * 1000); }

    RunLoop &loop = RunLoop::main();
    fnd::VirtualClock *clock = nullptr;
    double start = 0;
};

TEST_F(TimerTest, ModesDecideWhichTimersFire) {
    struct Case {
        const char *name;
        RunLoopMode added;
        bool alsoCommon;
        RunLoopMode running;
        bool fires;
    };
    const Case cases[] = {
        {"default in default", RunLoopMode::Default, false, RunLoopMode::Default, true},
        {"default while tracking", RunLoopMode::Default, false, RunLoopMode::Tracking, false},
        {"default plus common while tracking", RunLoopMode::Default, true, RunLoopMode::Tracking, true},
        {"common in default", RunLoopMode::Common, false, RunLoopMode::Default, true},
        {"tracking only in default", RunLoopMode::Tracking, false, RunLoopMode::Default, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int ticks = 0;
        auto t = Timer::timerWithTimeInterval(0.1, this, "tick:", true, [&] { ++ticks; });
        loop.addTimer(t, c.added);
        if (c.alsoCommon) loop.addTimer(t, RunLoopMode::Common);
        loop.setCurrentMode(c.running);
        // Stopping at 0.35 keeps clear of a grid point: a 0.1 s timer is due at 0.1, 0.2 and 0.3,
        // hence three ticks.
        loop.advance(0.35);
        EXPECT_EQ(ticks, c.fires ? 3 : 0);
        loop.setCurrentMode(RunLoopMode::Default);
        // The closure refers to this iteration's ticks, so the loop must let go of the timer
        // before the next case starts.
        t->invalidate();
    }
}

TEST_F(TimerTest, PausedDefaultTimerFiresOnceWhenTrackingEnds) {
    std::vector<long> at;
    auto t =
        Timer::scheduledTimerWithTimeInterval(0.25, this, "tick:", true, [&] { at.push_back(elapsedMs()); });
    loop.setCurrentMode(RunLoopMode::Tracking);
    loop.advance(1.1);
    EXPECT_TRUE(at.empty());
    loop.setCurrentMode(RunLoopMode::Default);
    loop.runOnce(); // the missed ticks collapse into one
    loop.advance(0.4);
    // Ticks due at 250, 500, 750 and 1000 passed during tracking and yield one call at 1100. The
    // grid still counts from the start, so the next ticks come at 1250 and 1500, not at 1350.
    EXPECT_EQ(at, (std::vector<long>{1100, 1250, 1500}));
    t->invalidate();
}

TEST_F(TimerTest, RepeatingTimerTicksOnItsGridAndSkipsMissedTicks) {
    std::vector<long> at;
    auto t =
        Timer::scheduledTimerWithTimeInterval(0.5, this, "tick:", true, [&] { at.push_back(elapsedMs()); });
    loop.advance(1.0);
    EXPECT_EQ(at, (std::vector<long>{500, 1000}));
    clock->set(start + 2.7); // the loop was busy: 1.5, 2.0 and 2.5 were missed
    loop.runOnce();
    EXPECT_EQ(at.size(), 3u);
    // The late call at 2.7 moves the date to the next grid point, 3.0, rather than to 2.7 + 0.5 =
    // 3.2.
    EXPECT_DOUBLE_EQ(t->fireDate() - start, 3.0);
    t->invalidate();
}

TEST_F(TimerTest, InvalidateFromInsideItsCallbackReleasesTheClosureAfterTheCall) {
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    int calls = 0;
    bool aliveDuringCall = false;
    // The timer arrives as an argument, so the closure need not hold t, which would make the timer
    // own itself. Reading captured after invalidate() shows that the closure outlives the running
    // call.
    auto t = Timer::scheduledTimerWithTimeInterval(0.1, this, "tick:", true, [&, captured](Timer &self) {
        ++calls;
        self.invalidate();
        aliveDuringCall = *captured == 7;
    });
    captured.reset();
    loop.advance(0.05);
    EXPECT_FALSE(watch.expired()); // kept while the timer is valid
    loop.advance(0.5);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(aliveDuringCall);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(t->isValid());
}

TEST_F(TimerTest, OneShotTimerIsReleasedByTheLoopAfterFiring) {
    int calls = 0;
    // The returned shared pointer dies at the end of this statement, which leaves the loop as the
    // owner.
    std::weak_ptr<Timer> watch =
        Timer::scheduledTimerWithTimeInterval(0.2, this, "once:", false, [&] { ++calls; });
    EXPECT_FALSE(watch.expired()); // the loop keeps it
    loop.advance(1.0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(watch.expired());
}

TEST_F(TimerTest, FireAndSetFireDate) {
    int once = 0, repeating = 0;
    auto a = Timer::scheduledTimerWithTimeInterval(5.0, this, "once:", false, [&] { ++once; });
    auto b = Timer::scheduledTimerWithTimeInterval(5.0, this, "again:", true, [&] { ++repeating; });
    a->fire();
    b->fire();
    EXPECT_FALSE(a->isValid());
    EXPECT_TRUE(b->isValid());
    EXPECT_DOUBLE_EQ(b->fireDate() - start, 5.0); // manual firing keeps the schedule

    b->setFireDate(start + 1.0);
    loop.advance(1.0);
    // One manual call plus the one at the moved date, 1.0, makes two. The one-shot stays at one
    // because firing it by hand invalidated it.
    EXPECT_EQ(repeating, 2);
    EXPECT_EQ(once, 1);
    b->invalidate();
}

TEST_F(TimerTest, TimersAndPerformsAtOneDeadlineFireInSchedulingOrder) {
    std::vector<int> order;
    auto t1 = Timer::scheduledTimerWithTimeInterval(0.3, this, "t1:", false, [&] { order.push_back(1); });
    loop.performSelector(this, "p2:", 0.3, [&] { order.push_back(2); });
    auto t3 = Timer::scheduledTimerWithTimeInterval(0.3, this, "t3:", false, [&] { order.push_back(3); });
    loop.performSelector(this, "p0:", 0.2, [&] { order.push_back(0); });
    loop.cancelPreviousPerformRequests(this, "t1:"); // not a perform: the timer stays
    loop.advance(0.3);
    // The perform for 0.2 comes first although it was scheduled last. The three entries due at 0.3
    // then keep the order in which they were added.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(TimerTest, DispatchAfterOnTheMainQueueRunsInEveryMode) {
    bool ran = false;
    loop.setCurrentMode(RunLoopMode::Tracking);
    fnd::Dispatch::after(0.5, fnd::Dispatch::mainQueue(), [&] { ran = true; });
    loop.advance(0.4);
    EXPECT_FALSE(ran);
    loop.advance(0.1);
    EXPECT_TRUE(ran);
}

TEST_F(TimerTest, DispatchAfterFromAThreadCountsFromTheCall) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    // Ownership moves from the test into the thread's closure and from there into the dispatched
    // block, so watch expires only once that block is gone. The lambda is mutable because moving
    // out of a capture changes it.
    std::thread([&, held = std::move(held)]() mutable {
        // "Release this 0.5 s later on the main queue."
        fnd::Dispatch::after(0.5, fnd::Dispatch::mainQueue(), [held = std::move(held)] {});
    }).join();
    // The block was posted from another thread, so the loop has to run until it has taken the
    // block in and shows a deadline.
    ASSERT_TRUE(loop.runUntil([&] { return loop.nextDeadline() != RunLoop::kNever; }, 10.0));
    EXPECT_DOUBLE_EQ(loop.nextDeadline() - start, 0.5);
    loop.advance(0.49);
    EXPECT_FALSE(watch.expired());
    loop.advance(0.01);
    EXPECT_TRUE(watch.expired());
}

TEST_F(TimerTest, DispatchAfterOnAGlobalQueueRunsOnAWorker) {
    std::atomic<bool> ran{false};
    // Starts as true so that a block which never ran cannot pass for one that ran on a worker.
    std::atomic<bool> onMain{true};
    fnd::Dispatch::after(1.0, fnd::Dispatch::globalQueue(fnd::Dispatch::Priority::Low), [&] {
        onMain = fnd::isMainThread();
        ran = true;
    });
    loop.advance(1.0);
    // Reaching the deadline only hands the block to a worker. The wait is needed before the flags
    // are read and before they go out of scope, since the block refers to them.
    ASSERT_TRUE(fnd::Dispatch::waitForGlobalQueue(fnd::Dispatch::Priority::Low, 10.0));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(onMain);
}

} // namespace

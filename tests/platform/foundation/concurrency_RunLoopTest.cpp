/*
 * Drives the main run loop and the dispatch queues from many threads while the test thread plays
 * the main thread. Worker threads hand blocks to the loop, and the test thread runs them with
 * runUntil, runOnce or advance. Plain variables are used where only main-thread blocks touch them;
 * counters shared between threads are atomic.
 */
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using fnd::RunLoop;

constexpr double kTimeout = 60.0;

// The main loop is one object shared by the tests, so pending work is thrown away before and after
// each of them. A leftover block could hold references to the locals of a finished test.
class ConcurrentRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop.discardPendingWork();
        loop.useVirtualClock();
    }
    void TearDown() override { loop.discardPendingWork(); }
    RunLoop &loop = RunLoop::main();
};

TEST_F(ConcurrentRunLoopTest, PostsFromEightThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 8, kPosts = 2000;
    std::vector<std::vector<int>> seen(kThreads); // main thread only
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The index is captured by value because the block runs later, when the loop variable
            // has moved on or is gone.
            for (int i = 0; i < kPosts; ++i)
                loop.post([&, t, i] {
                    seen[t].push_back(i);
                    ++delivered;
                });
        });
    // The test thread has to run the loop itself, since the posted blocks run nowhere else.
    ASSERT_TRUE(loop.runUntil([&] { return delivered == kThreads * kPosts; }, kTimeout));
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kPosts));
        EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
    }
}

TEST_F(ConcurrentRunLoopTest, WaitedPerformsFromManyThreadsNeverDeadlock) {
    constexpr int kThreads = 8, kRounds = 200;
    int mainCounter = 0; // touched on the main thread only
    std::atomic<int> finished{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The main counter gives out numbers from 1, so a value still at -1 means the
                // waited perform returned before its block had run.
                int mine = -1;
                loop.performOnMainThread(
                    [&] {
                        // Nested: a waited perform on main runs inline; an unwaited one is queued.
                        loop.performOnMainThread([&] { mine = ++mainCounter; }, true);
                        loop.performOnMainThread([] {}, false);
                    },
                    true);
                // Its effect is visible once the waited perform returns.
                if (mine <= 0) ++mismatches;
            }
            ++finished;
        });
    // The loop must run before the joins: the workers are blocked until the main thread executes
    // their performs, so joining first would hang.
    ASSERT_TRUE(loop.runUntil([&] { return finished == kThreads; }, kTimeout));
    for (auto &th : threads)
        th.join();
    loop.runOnce();
    EXPECT_EQ(mainCounter, kThreads * kRounds);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ConcurrentRunLoopTest, TimedWorkFromOtherThreadsFiresByTheMainClock) {
    constexpr int kThreads = 8, kEach = 50;
    int fired = 0;
    std::atomic<int> cancelledRan{0};
    int target = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                fnd::Dispatch::after(0.5, fnd::Dispatch::mainQueue(), [&] { ++fired; });
                loop.performSelector(&target, "cancelled:", 0.5, [&] { ++cancelledRan; });
                // All threads share one target and name, so a cancel may also take another
                // thread's request. The count stays at zero either way, because each request is
                // followed by a cancel on its own thread.
                loop.cancelPreviousPerformRequests(&target, "cancelled:");
            }
        });
    for (auto &th : threads)
        th.join();
    // The clock is virtual and moves only after the joins, so one step of exactly 0.5 makes the 8
    // × 50 timers due.
    loop.advance(0.5);
    EXPECT_EQ(fired, kThreads * kEach);
    EXPECT_EQ(cancelledRan, 0);
}

TEST_F(ConcurrentRunLoopTest, GlobalQueuesRunEveryBlockOnTwoThreads) {
    for (auto priority : {fnd::Dispatch::Priority::Default, fnd::Dispatch::Priority::Low}) {
        constexpr int kBlocks = 500;
        std::atomic<int> ran{0}, running{0}, most{0};
        auto &q = fnd::Dispatch::globalQueue(priority);
        for (int i = 0; i < kBlocks; ++i)
            q.async([&] {
                int now = ++running;
                int prev = most.load();
                // Raises the recorded maximum. A failed exchange reloads prev, so the loop ends
                // once this thread's number is stored or another thread has stored one at least as
                // high.
                while (now > prev && !most.compare_exchange_weak(prev, now)) {
                }
                ++ran;
                --running;
            });
        ASSERT_TRUE(fnd::Dispatch::waitForGlobalQueue(priority, kTimeout));
        EXPECT_EQ(ran, kBlocks);
        EXPECT_LE(most, 2);
    }
}

TEST_F(ConcurrentRunLoopTest, ResultsHandedFromAGlobalQueueToMain) {
    // Starts as true so that the final check fails if the background block never ran.
    std::atomic<bool> wasMain{true};
    bool delivered = false;
    fnd::Dispatch::globalQueue(fnd::Dispatch::Priority::Low).async([&] {
        wasMain = fnd::isMainThread();
        fnd::Dispatch::mainQueue().async([&] { delivered = fnd::isMainThread(); });
    });
    ASSERT_TRUE(loop.runUntil([&] { return delivered; }, kTimeout));
    EXPECT_FALSE(wasMain);
}

} // namespace

/*
 * Checks the lock and condition types and the atomic helpers under real contention. Each test lets
 * threads work on a plain counter, a queue or a state word and then compares the end value with
 * the one exact result that correct locking gives. Waits that could hang on a failure carry a
 * timeout.
 */
#include "platform/foundation/Threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace {

using namespace fnd;

constexpr double kTimeout = 30.0;

TEST(ConcurrentThreadingTest, ConditionLockHandsTurnsBetweenTwoThreads) {
    constexpr int kRounds = 1000;
    // The condition value says whose turn it is: 0 for the test thread, 1 for the other. Each side
    // unlocks with the other's number, so the two increments alternate strictly.
    ConditionLock turn(0);
    int shared = 0; // guarded by the hand-over
    std::atomic<bool> failed{false};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!turn.lockWhenCondition(1, kTimeout)) {
                failed = true;
                return;
            }
            ++shared;
            turn.unlockWithCondition(0);
        }
    });
    for (int i = 0; i < kRounds && !failed; ++i) {
        ASSERT_TRUE(turn.lockWhenCondition(0, kTimeout));
        ++shared;
        turn.unlockWithCondition(1);
    }
    other.join();
    EXPECT_FALSE(failed);
    // The other thread's last unlock leaves the condition at 0, so this succeeds at once, with 2 ×
    // 1000 increments made.
    ASSERT_TRUE(turn.lockWhenCondition(0, kTimeout));
    EXPECT_EQ(shared, 2 * kRounds);
    turn.unlock();
}

TEST(ConcurrentThreadingTest, ConditionServesAProducerAndConsumers) {
    constexpr int kItems = 2000, kConsumers = 3;
    Condition c;
    std::deque<int> queue;
    bool closed = false;
    std::atomic<long> sum{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < kConsumers; ++i)
        consumers.emplace_back([&] {
            c.lock();
            for (;;) {
                // The wait is repeated because a woken consumer may find that another one took the
                // item. The break on a timeout leaves only this inner loop; the next line then
                // ends the consumer if the queue is still empty.
                while (queue.empty() && !closed)
                    if (!c.waitFor(kTimeout)) break;
                // Closing alone does not stop a consumer: items still queued are taken first.
                if (queue.empty()) break;
                sum += queue.front();
                queue.pop_front();
            }
            c.unlock();
        });
    for (int i = 1; i <= kItems; ++i) {
        c.lock();
        queue.push_back(i);
        c.signal();
        c.unlock();
    }
    c.lock();
    // Set under the lock so that no consumer can check the flag and then miss the wake-up.
    // Broadcast is needed because several consumers may be waiting.
    closed = true;
    c.broadcast();
    c.unlock();
    for (auto &t : consumers)
        t.join();
    // The sum of 1 to 2000 is 2001000; a lost or doubled item would change it.
    EXPECT_EQ(sum, long(kItems) * (kItems + 1) / 2);
}

TEST(ConcurrentThreadingTest, RecursiveLockExcludesOtherThreads) {
    RecursiveLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                lock.lock();
                // The second lock by the same thread must not block, and one unlock must not yet
                // let others in.
                lock.lock();
                ++counter;
                lock.unlock();
                lock.unlock();
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(counter, 4 * 5000);
}

TEST(ConcurrentThreadingTest, StateWordMovesByCompareAndSwapAndAdd) {
    // One side moves 0 -> 1 -> 2 by compare-and-swap, the other 2 -> 3 by an add; each move
    // happens exactly once however the threads interleave.
    for (int round = 0; round < 200; ++round) {
        std::atomic<std::int32_t> state{0};
        std::thread render([&] {
            // The add has to wait for 2, or it would break the swaps the test thread still has to
            // make.
            while (state.load() != 2)
                std::this_thread::yield();
            atomicAdd(1, state);
        });
        ASSERT_TRUE(atomicCompareAndSwap(0, 1, state));
        ASSERT_TRUE(atomicCompareAndSwap(1, 2, state));
        render.join();
        EXPECT_EQ(state.load(), 3);
    }
}

} // namespace

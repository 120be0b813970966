/*
 * Drives the locks, detached threads and atomic helpers with real threads and the real clock.
 * Waits that must fail are given 0.01 s, while the one that depends on another thread gets 10 s.
 * Results cross between threads through atomics, read only after a join or a condition handshake.
 */
#include "platform/foundation/Threading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace fnd;

TEST(ThreadingTest, ConditionLockTakesOnlyTheAskedCondition) {
    ConditionLock cl(0);
    EXPECT_FALSE(cl.tryLockWhenCondition(1));
    ASSERT_TRUE(cl.tryLockWhenCondition(0));
    cl.unlockWithCondition(2);
    EXPECT_EQ(cl.condition(), 2);
    EXPECT_FALSE(cl.lockWhenCondition(1, 0.01)); // times out without taking the lock
    ASSERT_TRUE(cl.tryLock());
    cl.unlock();
    ASSERT_TRUE(cl.lockWhenCondition(2, 0.01));
    cl.unlockWithCondition(0);
}

TEST(ThreadingTest, ConditionWaitTimesOutHoldingTheLockAgain) {
    Condition c;
    c.lock();
    EXPECT_FALSE(c.waitFor(0.01));
    // Still held: another thread cannot take it.
    std::atomic<bool> took{true};
    std::thread([&] {
        took = c.tryLock();
        if (took) c.unlock();
    }).join();
    EXPECT_FALSE(took);
    c.unlock();
}

TEST(ThreadingTest, RecursiveLockNests) {
    RecursiveLock l;
    l.lock();
    EXPECT_TRUE(l.tryLock());
    l.unlock();
    l.unlock();
}

TEST(ThreadingTest, DetachedThreadKeepsItsClosureAndCanRunAtLowPriority) {
    // On Linux niceness is set per thread, so the priority is read by thread id, here and inside
    // the closure.
    const int mainNice = getpriority(PRIO_PROCESS, id_t(gettid()));
    ConditionLock done(0);
    auto captured = std::make_shared<int>(5);
    std::atomic<int> seen{0}, nice{-100};
    ASSERT_TRUE(Thread::detachNewThread([&, captured] {
        Thread::setCurrentThreadNice(10);
        nice = getpriority(PRIO_PROCESS, id_t(gettid()));
        seen = *captured;
        done.lock();
        done.unlockWithCondition(1);
    }));
    // The closure's own copy now keeps the 5 alive. The other locals are captured by reference, so
    // the test must wait for condition 1 before it returns.
    captured.reset();
    ASSERT_TRUE(done.lockWhenCondition(1, 10.0));
    done.unlock();
    EXPECT_EQ(seen, 5);
    // Niceness is not lowered: a main thread at 0 gives 10, one at 15 stays at 15.
    EXPECT_EQ(nice, std::max(10, mainNice));
    EXPECT_FALSE(Thread::detachNewThread(nullptr));
    // The main thread's own priority is untouched.
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), mainNice);
}

TEST(ThreadingTest, AtomicHelpersFollowTheStateWordProtocol) {
    // The recording state word: 0 metering, 1 recording, 2 stop requested, 3 stopped.
    std::atomic<std::int32_t> state{0};
    EXPECT_TRUE(atomicCompareAndSwap(0, 1, state));
    EXPECT_FALSE(atomicCompareAndSwap(0, 1, state));
    EXPECT_TRUE(atomicCompareAndSwap(1, 2, state));
    // The sum is returned, not the old value: 2 + 1 gives 3.
    EXPECT_EQ(atomicAdd(1, state), 3);
    EXPECT_EQ(NSNotFound, 0x7FFFFFFFu);
}

} // namespace

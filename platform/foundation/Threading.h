#pragma once

// Threads, locks and conditions of the foundation. All of them lock and wait: never on the
// render thread, which takes its data from atomic slots instead.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace fnd {

/** "Not found" in index and range fields, which are unsigned 32-bit: compare, never compute with it. */
inline constexpr std::uint32_t NSNotFound = 0x7FFFFFFF;

/** A lock with a condition to wait on. Waits may wake spuriously: callers wait in a loop over
    their own predicate, holding the lock. */
class Condition {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }
    /** Caller holds the lock; it is released while waiting and held again on return. */
    void wait();
    /** As wait, for at most `seconds` of real time; answers false when the time ran out. */
    bool waitFor(double seconds);
    void signal() { cv_.notify_one(); }
    void broadcast() { cv_.notify_all(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

/** A lock that carries an integer condition: take it when the condition has a value, release it
    setting a new one. Used for hand-overs between two threads (0 normal, 1 interrupted, ...). */
class ConditionLock {
public:
    explicit ConditionLock(int condition = 0) : condition_(condition) {}

    /** The condition now (a snapshot; read it under the lock to act on it). */
    int condition() const { return condition_.load(std::memory_order_acquire); }
    void lock() { mutex_.lock(); }
    bool tryLock() { return mutex_.try_lock(); }
    void unlock();
    /** Blocks until the condition equals `condition`, then holds the lock. */
    void lockWhenCondition(int condition);
    /** As lockWhenCondition, for at most `seconds` of real time; answers whether it holds the lock. */
    bool lockWhenCondition(int condition, double seconds);
    bool tryLockWhenCondition(int condition);
    /** Sets the condition, releases the lock and wakes every waiter. */
    void unlockWithCondition(int condition);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<int> condition_;
};

/** A lock the holding thread may take again; each lock needs its unlock. */
class RecursiveLock {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

class Thread {
public:
    /** Runs `fn` on a new detached thread, which keeps what `fn` captures until it returns.
        Answers false (and logs) when no thread could be made. */
    static bool detachNewThread(std::function<void()> fn);
    static bool isMainThread();
    /** Real time, not the run loop's clock. */
    static void sleepForTimeInterval(double seconds);
    /** Sets the calling thread's nice value (0 normal, 10 low, 19 lowest); answers success. */
    static bool setCurrentThreadNice(int nice);
};

/** Compare-and-swap with full ordering: when `word` holds `expected`, stores `desired` and
    answers true. Render-thread safe. */
inline bool atomicCompareAndSwap(std::int32_t expected, std::int32_t desired,
                                 std::atomic<std::int32_t> &word) {
    return word.compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
}

/** Adds `amount` with full ordering and answers the new value. Render-thread safe. */
inline std::int32_t atomicAdd(std::int32_t amount, std::atomic<std::int32_t> &word) {
    return word.fetch_add(amount, std::memory_order_seq_cst) + amount;
}

} // namespace fnd

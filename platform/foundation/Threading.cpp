/*
 * Wraps the standard mutex, condition variable and thread calls for the foundation's locks and
 * threads. The waits share one pattern: a unique_lock manages the mutex during the wait, then lets
 * go without unlocking, so the caller returns holding the lock and must unlock it. ConditionLock
 * changes its integer under the mutex and wakes the waiters, which test it again.
 */
#include "platform/foundation/Threading.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fnd {

namespace {

auto realDuration(double seconds) {
    // The negated test also catches NaN, which fails every comparison: NaN and -3 both become 0.
    if (!(seconds > 0)) seconds = 0;
    return std::chrono::duration<double>(seconds);
}

} // namespace

void Condition::wait() {
    // The caller already holds the mutex, so it is adopted, not locked a second time. Without
    // release() the destructor would unlock it behind the caller's back.
    std::unique_lock<std::mutex> lk(mutex_, std::adopt_lock);
    cv_.wait(lk);
    lk.release();
}

bool Condition::waitFor(double seconds) {
    std::unique_lock<std::mutex> lk(mutex_, std::adopt_lock);
    // A spurious wake also gives true, so true does not prove that signal() was called.
    bool signalled = cv_.wait_for(lk, realDuration(seconds)) == std::cv_status::no_timeout;
    lk.release();
    return signalled;
}

void ConditionLock::unlock() { mutex_.unlock(); }

void ConditionLock::lockWhenCondition(int condition) {
    std::unique_lock<std::mutex> lk(mutex_);
    cv_.wait(lk, [&] { return condition_.load(std::memory_order_relaxed) == condition; });
    lk.release();
}

bool ConditionLock::lockWhenCondition(int condition, double seconds) {
    std::unique_lock<std::mutex> lk(mutex_);
    // On a timeout lk still owns the mutex and its destructor unlocks it, so false means not held.
    if (!cv_.wait_for(lk, realDuration(seconds),
                      [&] { return condition_.load(std::memory_order_relaxed) == condition; }))
        return false;
    lk.release();
    return true;
}

bool ConditionLock::tryLockWhenCondition(int condition) {
    if (!mutex_.try_lock()) return false;
    if (condition_.load(std::memory_order_relaxed) == condition) return true;
    mutex_.unlock();
    return false;
}

void ConditionLock::unlockWithCondition(int condition) {
    // Wake before unlocking: a woken waiter may destroy this lock as soon as it holds it.
    condition_.store(condition, std::memory_order_release);
    cv_.notify_all();
    mutex_.unlock();
}

bool Thread::detachNewThread(std::function<void()> fn) {
    if (!fn) return false;
    try {
        std::thread(std::move(fn)).detach();
        return true;
    } catch (const std::system_error &e) {
        Log("Thread: cannot start a thread: %@", e.what());
        return false;
    }
}

bool Thread::isMainThread() { return fnd::isMainThread(); }

void Thread::sleepForTimeInterval(double seconds) { std::this_thread::sleep_for(realDuration(seconds)); }

bool Thread::setCurrentThreadNice(int nice) {
    // On Linux the nice value is per thread when addressed by thread id.
    if (setpriority(PRIO_PROCESS, id_t(gettid()), nice) == 0) return true;
    Log("Thread: cannot set nice %d: %@", nice, std::strerror(errno));
    return false;
}

} // namespace fnd

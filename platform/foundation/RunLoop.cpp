/*
 * Drives all work of one thread as a sequence of turns, fed by two queues: timers kept under a
 * lock shared by all loops, and posted closures kept under a lock of each loop. Other threads only
 * add work and wake the loop through a condition variable or the host; runTurn takes the work out
 * and calls it. advance and runUntil repeat runTurn and sleep in waitForWork between turns, while
 * under a host each turn ends by reporting the next deadline. Callbacks run with no lock held,
 * since they may post, schedule, cancel or start a nested turn.
 */
#include "platform/foundation/RunLoop.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Timer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fnd {

namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr TimeInterval kReferenceDateOffset = 978307200.0;

// The steady clock's zero point is arbitrary, so only differences between two readings mean
// anything.
std::int64_t steadyNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

double steadySeconds() { return double(steadyNs()) * 1e-9; }

// A turn cap for advance(): a perform that re-posts itself with delay 0 forever would
// otherwise never let virtual time move.
constexpr std::size_t kMaxTurnsPerAdvance = 1'000'000;

// Real-time slice for idle waits, so the render log is drained at least every 0.1 s.
constexpr double kIdleSlice = 0.1;

} // namespace

// Clocks ---------------------------------------------------------------------------------------

SystemClock::SystemClock() : steadyBaseNs_(steadyNs()) {
    using namespace std::chrono;
    auto wall = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // The wall clock is read just this once and shifted to the 2001 epoch: a Unix time of
    // 978307201.5 gives a base_ of 1.5.
    base_ = double(wall) * 1e-9 - kReferenceDateOffset;
}

// The subtraction is done on integer nanoseconds before converting, so no precision is lost to a
// large steady reading. 2,500,000,000 ns after construction this answers base_ + 2.5.
TimeInterval SystemClock::now() const { return base_ + double(steadyNs() - steadyBaseNs_) * 1e-9; }

void VirtualClock::advance(TimeInterval seconds) {
    // Written as a negation so that NaN is rejected along with zero and negative steps.
    if (!(seconds > 0)) return;
    TimeInterval t = now_.load(std::memory_order_acquire);
    // A failed exchange reloads t, so concurrent steps add up instead of overwriting each other:
    // from 10, steps of 1 and 2 end at 13.
    while (!now_.compare_exchange_weak(t, t + seconds, std::memory_order_acq_rel)) {
    }
}

// On Linux the initial thread's id equals the process id, so no thread id has to be recorded at
// start-up.
bool isMainThread() { return gettid() == getpid(); }

// Loop state -----------------------------------------------------------------------------------

namespace {

struct TurnObserver {
    RunLoop::ObserverId id;
    TurnStage stage;
    std::function<void()> fn;
    // runTurn calls observers from a copied list, so leaving the loop's list is not enough to stop
    // a call; this flag is checked just before each one.
    std::atomic<bool> alive{true};
};

// Signals a waiting performOnMainThread when the posted closure is destroyed, whether it ran
// or was dropped, so a waiter never outlives its work.
struct WaitSignal {
    // Held separately by the waiter and the signal, because the waiter still needs the mutex and
    // condition variable after the signal is destroyed.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    ~WaitSignal() {
        std::lock_guard<std::mutex> g(state->m);
        // Set under the mutex, so it cannot fall between the waiter's check of done and its going
        // to sleep, which would lose the wake-up.
        state->done = true;
        state->cv.notify_all();
    }
};

} // namespace

// postLock guards posted, hostWakePending and workFlag; observerLock guards observers,
// nextObserverId and keepAlive. The atomics are read without a lock.
struct RunLoop::Impl {
    bool processMain = false;
    std::thread::id thread = std::this_thread::get_id();

    // Posts.
    mutable std::mutex postLock;
    std::condition_variable postCv;
    std::deque<std::function<void()>> posted;
    // A member rather than a local of runTurn, so a nested turn can see and finish what the outer
    // turn has left.
    std::deque<std::function<void()>> running; // the current turn's blocks; loop thread only
    // True from the first post until a turn collects the queue, so a burst of posts wakes the host
    // once.
    bool hostWakePending = false;
    // Ends waitForWork when timers changed on another thread although nothing was posted.
    bool workFlag = false;
    std::atomic<RunLoopHost *> host{nullptr};

    // Timers; guarded by RunLoop::timerLock().
    std::vector<std::shared_ptr<Timer>> timers;
    // Breaks ties between equal deadlines in favour of the timer scheduled first.
    std::uint64_t timerSequence = 0;

    // Clocks are kept until the loop goes, so a thread reading the old one stays safe.
    std::mutex clockLock;
    std::vector<std::unique_ptr<Clock>> clocks;
    std::atomic<Clock *> clock{nullptr};
    std::atomic<VirtualClock *> virtualClock{nullptr};

    // Holds the mode as a bit, so it can be tested against a timer's modes_ with a bitwise and: a
    // Common timer (3) matches both Default (1) and Tracking (2).
    std::atomic<std::uint8_t> mode{std::uint8_t(RunLoopMode::Default)};

    // End of turn.
    std::mutex observerLock;
    std::vector<std::shared_ptr<TurnObserver>> observers;
    ObserverId nextObserverId = 1;
    std::vector<std::shared_ptr<void>> keepAlive;

    std::atomic<std::uint64_t> turns{0};

    void setClock(std::unique_ptr<Clock> c, VirtualClock *v) {
        std::lock_guard<std::mutex> g(clockLock);
        clock.store(c.get(), std::memory_order_release);
        virtualClock.store(v, std::memory_order_release);
        // Moving the unique_ptr leaves the clock at the same address, so the pointers published
        // above stay valid.
        clocks.push_back(std::move(c));
    }
};

// One mutex serves every loop because a timer records which loop owns it, and addTimer on one loop
// must check that against another. It is not recursive: nothing called while holding it may take
// it again.
std::mutex &RunLoop::timerLock() {
    static std::mutex m;
    return m;
}

RunLoop &RunLoop::main() {
    // Never destroyed: closures of timers and posts may capture objects whose destructors need
    // other statics, which could already be gone at exit.
    static RunLoop *loop = new RunLoop(true);
    return *loop;
}

RunLoop::RunLoop() : RunLoop(false) {}

RunLoop::RunLoop(bool processMain) : impl_(std::make_unique<Impl>()) {
    impl_->processMain = processMain;
    impl_->setClock(std::make_unique<SystemClock>(), nullptr);
}

// Runs while impl_ still exists. It also clears loop_ in the remaining timers, so a timer held
// elsewhere does not point to a destroyed loop.
RunLoop::~RunLoop() { discardPendingWork(); }

bool RunLoop::isLoopThread() const {
    // The main loop can be created by whichever thread first calls main(), so it compares with the
    // process's main thread and ignores the recorded one.
    return impl_->processMain ? isMainThread() : std::this_thread::get_id() == impl_->thread;
}

// Clock ----------------------------------------------------------------------------------------

const Clock &RunLoop::clock() const { return *impl_->clock.load(std::memory_order_acquire); }

VirtualClock &RunLoop::useVirtualClock(TimeInterval start) {
    auto c = std::make_unique<VirtualClock>(start);
    VirtualClock *v = c.get();
    impl_->setClock(std::move(c), v);
    return *v;
}

void RunLoop::useSystemClock() { impl_->setClock(std::make_unique<SystemClock>(), nullptr); }

VirtualClock *RunLoop::virtualClock() const { return impl_->virtualClock.load(std::memory_order_acquire); }

// Modes ----------------------------------------------------------------------------------------

RunLoopMode RunLoop::currentMode() const { return RunLoopMode(impl_->mode.load(std::memory_order_acquire)); }

void RunLoop::setCurrentMode(RunLoopMode mode) {
    // Common is a mask for timers, not a state of the loop; kept as the current mode it would
    // match timers of either mode.
    if (mode == RunLoopMode::Common) mode = RunLoopMode::Default;
    // The earliest deadline depends on the mode, so a real change has to be announced; setting the
    // same mode again does nothing.
    if (impl_->mode.exchange(std::uint8_t(mode), std::memory_order_acq_rel) != std::uint8_t(mode))
        notifyTimersChanged();
}

// Posting --------------------------------------------------------------------------------------

void RunLoop::post(std::function<void()> fn) {
    // Calling an empty std::function throws, so it is dropped here rather than failing later
    // inside a turn.
    if (!fn) return;
    bool wakeHost = false;
    {
        std::lock_guard<std::mutex> g(impl_->postLock);
        impl_->posted.push_back(std::move(fn));
        // Three posts before the next turn give one wake: the first finds the flag clear, the
        // others find it set.
        wakeHost = !impl_->hostWakePending;
        impl_->hostWakePending = true;
    }
    impl_->postCv.notify_one();
    if (wakeHost)
        if (RunLoopHost *h = impl_->host.load(std::memory_order_acquire)) h->wake();
}

void RunLoop::performOnMainThread(std::function<void()> fn, bool wait) {
    if (!fn) return;
    if (!wait) {
        post(std::move(fn));
        return;
    }
    // Waiting here would deadlock, since this thread is the one that would have to run the block.
    // The inline call therefore runs ahead of blocks already posted.
    if (isLoopThread()) {
        fn();
        return;
    }
    auto signal = std::make_shared<WaitSignal>();
    // Taken before signal is moved into the closure; afterwards the closure alone owns the signal,
    // and destroying it releases the waiter.
    auto state = signal->state;
    post([fn = std::move(fn), signal = std::move(signal)] { fn(); });
    std::unique_lock<std::mutex> lk(state->m);
    // The predicate covers both spurious wake-ups and a block that finished before the wait began.
    state->cv.wait(lk, [&] { return state->done; });
}

// Timers ---------------------------------------------------------------------------------------

void RunLoop::addTimer(const std::shared_ptr<Timer> &timer, RunLoopMode mode) {
    if (!timer) return;
    {
        std::lock_guard<std::mutex> g(timerLock());
        if (!timer->valid_) return;
        if (timer->loop_ && timer->loop_ != this) {
            Log("RunLoop: a timer (%@) is already scheduled on another run loop", timer->selector_);
            return;
        }
        // Already on this loop: only the mode bits are merged, for example 1 | 2 = 3. The deadline
        // and tie order stay, and the list never gets a second entry for the timer.
        if (timer->loop_ == this) {
            timer->modes_ |= std::uint8_t(mode);
        } else {
            // A fire date set beforehand is respected; otherwise the first firing comes one
            // interval from now.
            if (!timer->fireDateSet_) {
                timer->fireDate_ = now() + timer->interval_;
                timer->fireDateSet_ = true;
            }
            timer->loop_ = this;
            timer->modes_ = std::uint8_t(mode);
            timer->sequence_ = ++impl_->timerSequence;
            impl_->timers.push_back(timer);
        }
    }
    // Must come after the lock is released, because nextDeadline takes the same mutex.
    notifyTimersChanged();
}

// The caller must hold timerLock(). The loop's reference is returned rather than dropped, so the
// caller can let the timer be destroyed after unlocking.
std::shared_ptr<Timer> RunLoop::takeTimerLocked(Timer *timer) {
    auto &v = impl_->timers;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto &t) { return t.get() == timer; });
    if (it == v.end()) return nullptr;
    std::shared_ptr<Timer> kept = std::move(*it);
    v.erase(it);
    return kept;
}

void RunLoop::performSelector(const void *target, std::string selector, TimeInterval delay,
                              std::function<void()> fn, RunLoopMode mode) {
    if (!fn) return;
    // Negative and NaN delays become 0. Such a perform still waits for a later turn when requested
    // from a timer callback, because the running turn has already collected its due timers.
    if (!(delay > 0)) delay = 0;
    auto t = Timer::timerWithTimeInterval(delay, target, std::move(selector), false, std::move(fn));
    // This mark is what separates performs from plain timers in cancelling and counting; it is set
    // before the loop can see the timer.
    t->isPerform_ = true;
    addTimer(t, mode);
}

namespace {

bool performMatches(const Timer &t, const void *target, std::optional<std::string_view> selector) {
    // Targets are compared by address only and never dereferenced; without a selector, every
    // request of the target matches.
    return t.target() == target && (!selector || t.selector() == *selector);
}

} // namespace

void RunLoop::cancelPreviousPerformRequests(const void *target) {
    std::vector<std::shared_ptr<Timer>> cancelled;
    std::vector<std::shared_ptr<Timer::Action>> actions;
    {
        std::lock_guard<std::mutex> g(timerLock());
        auto &v = impl_->timers;
        for (auto it = v.begin(); it != v.end();) {
            Timer &t = **it;
            if (t.isPerform_ && performMatches(t, target, std::nullopt)) {
                // A turn in progress may already hold this timer in its due list; clearing valid_
                // makes it skip the call.
                t.valid_ = false;
                t.loop_ = nullptr;
                actions.push_back(std::move(t.action_));
                cancelled.push_back(std::move(*it));
                it = v.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The closures (and what they keep alive) go here, outside the lock.
}

void RunLoop::cancelPreviousPerformRequests(const void *target, std::string_view selector) {
    std::vector<std::shared_ptr<Timer>> cancelled;
    // Both vectors are declared outside the locked block, so closures are destroyed after
    // unlocking and their destructors may use the loop again.
    std::vector<std::shared_ptr<Timer::Action>> actions;
    {
        std::lock_guard<std::mutex> g(timerLock());
        auto &v = impl_->timers;
        for (auto it = v.begin(); it != v.end();) {
            Timer &t = **it;
            if (t.isPerform_ && performMatches(t, target, selector)) {
                t.valid_ = false;
                t.loop_ = nullptr;
                actions.push_back(std::move(t.action_));
                cancelled.push_back(std::move(*it));
                it = v.erase(it);
            } else {
                ++it;
            }
        }
    }
}

std::size_t RunLoop::pendingPerformCount(const void *target, std::optional<std::string_view> selector) const {
    std::lock_guard<std::mutex> g(timerLock());
    // A perform leaves the list before its closure is called, so it does not count itself from
    // inside its own callback.
    return std::size_t(std::count_if(impl_->timers.begin(), impl_->timers.end(), [&](const auto &t) {
        return t->isPerform_ && t->valid_ && performMatches(*t, target, selector);
    }));
}

TimeInterval RunLoop::nextDeadline() const {
    std::uint8_t mode = impl_->mode.load(std::memory_order_acquire);
    // Starting from infinity gives kNever when no timer matches. A Default-only timer is passed
    // over while the loop is in Tracking mode (1 & 2 = 0).
    TimeInterval next = kNever;
    std::lock_guard<std::mutex> g(timerLock());
    for (const auto &t : impl_->timers)
        if (t->valid_ && (t->modes_ & mode)) next = std::min(next, t->fireDate_);
    return next;
}

void RunLoop::notifyTimersChanged() {
    RunLoopHost *h = impl_->host.load(std::memory_order_acquire);
    // scheduleWakeAt may be called on the loop's thread only. Elsewhere the loop is woken instead,
    // and the turn that follows reports the new deadline at its end.
    if (isLoopThread()) {
        if (h) h->scheduleWakeAt(nextDeadline());
        return;
    }
    {
        std::lock_guard<std::mutex> g(impl_->postLock);
        impl_->workFlag = true;
    }
    impl_->postCv.notify_one();
    if (h) h->wake();
}

// End of turn ----------------------------------------------------------------------------------

RunLoop::ObserverId RunLoop::addTurnObserver(TurnStage stage, std::function<void()> fn) {
    auto o = std::make_shared<TurnObserver>();
    o->stage = stage;
    o->fn = std::move(fn);
    std::lock_guard<std::mutex> g(impl_->observerLock);
    o->id = impl_->nextObserverId++;
    impl_->observers.push_back(std::move(o));
    // Read from the list while still locked, as o has been moved from.
    return impl_->observers.back()->id;
}

void RunLoop::removeTurnObserver(ObserverId id) {
    // Outlives the lock below, so the observer's closure is not destroyed while observerLock is
    // held.
    std::shared_ptr<TurnObserver> removed;
    {
        std::lock_guard<std::mutex> g(impl_->observerLock);
        auto &v = impl_->observers;
        auto it = std::find_if(v.begin(), v.end(), [&](const auto &o) { return o->id == id; });
        if (it == v.end()) return;
        removed = std::move(*it);
        v.erase(it);
        removed->alive.store(false, std::memory_order_release);
    }
}

void RunLoop::releaseAtEndOfTurn(std::shared_ptr<void> object) {
    if (!object) return;
    std::lock_guard<std::mutex> g(impl_->observerLock);
    impl_->keepAlive.push_back(std::move(object));
}

// Driving --------------------------------------------------------------------------------------

void RunLoop::setHost(RunLoopHost *host) {
    impl_->host.store(host, std::memory_order_release);
    if (host && isLoopThread()) {
        host->scheduleWakeAt(nextDeadline());
        bool pending;
        {
            std::lock_guard<std::mutex> g(impl_->postLock);
            pending = !impl_->posted.empty();
            // Posts made before a host was set have already raised this flag, which would keep
            // later posts from waking the new host. It is recomputed to match the wake sent just
            // below.
            impl_->hostWakePending = pending;
        }
        if (pending) host->wake();
    }
}

std::uint64_t RunLoop::turnCount() const { return impl_->turns.load(std::memory_order_relaxed); }

void RunLoop::runTurn() {
    if (!isLoopThread()) {
        Log("RunLoop: runTurn called off the loop's thread; ignored");
        return;
    }
    impl_->turns.fetch_add(1, std::memory_order_relaxed);

    // What is posted from here on, by this turn's timers too, waits for the next turn. A turn
    // nested inside a posted block first finishes the outer turn's blocks, so order holds.
    {
        std::lock_guard<std::mutex> g(impl_->postLock);
        // With B and C left over from the outer turn and D newly posted, a nested turn runs B, C,
        // D, and the outer turn then finds the queue empty.
        auto &batch = impl_->running;
        batch.insert(batch.end(), std::make_move_iterator(impl_->posted.begin()),
                     std::make_move_iterator(impl_->posted.end()));
        impl_->posted.clear();
        // Cleared under the same lock that empties posted, so a post arriving right after this
        // wakes the host again.
        impl_->hostWakePending = false;
        impl_->workFlag = false;
    }

    // 1. Due timers of the current mode, in deadline order (ties in scheduling order).
    const TimeInterval now = this->now();
    // A snapshot holding its own references, since callbacks may change the loop's timer list. The
    // single reading of now also means timers coming due during this turn wait for the next.
    std::vector<std::shared_ptr<Timer>> due;
    {
        std::uint8_t mode = impl_->mode.load(std::memory_order_acquire);
        std::lock_guard<std::mutex> g(timerLock());
        for (const auto &t : impl_->timers)
            if (t->valid_ && (t->modes_ & mode) && t->fireDate_ <= now) due.push_back(t);
        std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) {
            return a->fireDate_ != b->fireDate_ ? a->fireDate_ < b->fireDate_ : a->sequence_ < b->sequence_;
        });
    }
    for (auto &t : due) {
        std::shared_ptr<Timer::Action> action;
        std::shared_ptr<Timer> removed;
        {
            // An earlier callback may have invalidated this timer, moved it or changed the mode.
            std::uint8_t mode = impl_->mode.load(std::memory_order_acquire);
            std::lock_guard<std::mutex> g(timerLock());
            // The date is checked again because a nested turn may have fired this timer already
            // and moved it on.
            if (!t->valid_ || t->loop_ != this || !(t->modes_ & mode) || t->fireDate_ > now) continue;
            // Our own reference keeps the closure alive during the call even if the callback
            // invalidates its timer.
            action = t->action_;
            if (t->repeats_) {
                // Skip missed ticks: the next firing is the first tick after now.
                double ticks = std::floor((now - t->fireDate_) / t->interval_) + 1;
                // Due at 10 with interval 2 and now 15: floor(2.5) + 1 = 3 ticks, so the next date
                // is 16. Exactly on time, at 10, it is one tick, to 12.
                t->fireDate_ += ticks * t->interval_;
                // Rounding can leave the sum at or before now, which would make the timer due
                // again at once.
                if (t->fireDate_ <= now) t->fireDate_ = now + t->interval_;
            } else {
                // A one-shot timer is retired before its callback, so the callback can schedule
                // the same perform anew without meeting the old one.
                t->valid_ = false;
                t->loop_ = nullptr;
                t->action_.reset();
                removed = takeTimerLocked(t.get());
            }
        }
        if (action && *action) (*action)(*t);
    }
    // Drops fired timers and what they capture before the posted blocks run, not at the end of the
    // turn.
    due.clear();

    // 2. The blocks posted before the turn began, FIFO. Each closure is destroyed right after it runs.
    while (!impl_->running.empty()) {
        // Taken off the queue before the call, so a nested turn started by fn does not meet it
        // again.
        std::function<void()> fn = std::move(impl_->running.front());
        impl_->running.pop_front();
        fn();
    }

    // 3. End-of-turn stages in their fixed order.
    for (std::uint8_t s = 0; s <= std::uint8_t(TurnStage::KeepAliveRelease); ++s) {
        // Copied stage by stage: an observer added during a callback first runs next turn if its
        // stage is the current one or earlier, but still in this turn if its stage is later.
        std::vector<std::shared_ptr<TurnObserver>> stage;
        {
            std::lock_guard<std::mutex> g(impl_->observerLock);
            for (const auto &o : impl_->observers)
                if (std::uint8_t(o->stage) == s) stage.push_back(o);
        }
        for (const auto &o : stage)
            if (o->alive.load(std::memory_order_acquire) && o->fn) o->fn();
        if (s == std::uint8_t(TurnStage::KeepAliveRelease)) {
            std::vector<std::shared_ptr<void>> released;
            {
                std::lock_guard<std::mutex> g(impl_->observerLock);
                // Swapped out so destructors run unlocked. An object they hand to
                // releaseAtEndOfTurn lands in the fresh list and lives until the next release.
                released.swap(impl_->keepAlive);
            }
            released.clear();
        }
    }

    if (impl_->processMain) RtLog::drain();
    // Repeating timers have moved and new ones may exist, so the host's wake-up is set again. The
    // host pointer is read afresh because a callback may have replaced it.
    if (RunLoopHost *h = impl_->host.load(std::memory_order_acquire)) h->scheduleWakeAt(nextDeadline());
}

void RunLoop::waitForWork(double realSeconds) {
    if (!(realSeconds > 0)) return;
    std::unique_lock<std::mutex> lk(impl_->postLock);
    // The predicate is checked before sleeping, so work that arrived since the last turn returns
    // at once. Posts stay queued for runTurn; only workFlag is consumed here.
    impl_->postCv.wait_for(lk, std::chrono::duration<double>(realSeconds),
                           [&] { return !impl_->posted.empty() || impl_->workFlag; });
    impl_->workFlag = false;
}

void RunLoop::advance(TimeInterval seconds) {
    if (!isLoopThread()) {
        Log("RunLoop: advance called off the loop's thread; ignored");
        return;
    }
    if (!(seconds > 0)) seconds = 0;
    if (VirtualClock *vc = virtualClock()) {
        // Starting at 100 with a 0.5 s repeating timer due at 100.5, advance(1.2) has target
        // 101.2: turns run at 100.5 and 101.0, then a last one at 101.2.
        const TimeInterval target = vc->now() + seconds;
        std::size_t turns = 0;
        for (;;) {
            TimeInterval next = nextDeadline();
            if (next > target) break;
            // An overdue deadline gets its turn at the current time; the clock is never set back
            // to it.
            if (next > vc->now()) vc->set(next);
            runTurn();
            if (++turns >= kMaxTurnsPerAdvance) {
                Log("RunLoop: advance stopped after %zu turns at one instant", turns);
                break;
            }
            // target was computed from the old clock and means nothing on a new one. The old
            // pointer is still valid to compare, as replaced clocks are kept.
            if (vc != virtualClock()) return; // the clock was switched inside a turn
        }
        // A callback may itself have moved the clock past target, in which case it is left there.
        // The final turn also runs blocks posted by the last timer turn.
        if (vc->now() < target) vc->set(target);
        runTurn();
        return;
    }
    const double end = steadySeconds() + seconds;
    for (;;) {
        // Runs before the time check, so even advance(0) gives one turn.
        runTurn();
        double remaining = end - steadySeconds();
        if (remaining <= 0) break;
        double wait = std::min(remaining, kIdleSlice);
        // An overdue timer gives 0 and no timer gives infinity, which the slice caps. With 0.5 s
        // remaining, a timer due in 0.03 s gives a wait of 0.03, and no timer gives 0.1.
        wait = std::min(wait, std::max(0.0, nextDeadline() - now()));
        waitForWork(wait);
    }
}

bool RunLoop::runUntil(const std::function<bool()> &pred, double realTimeoutSeconds) {
    if (!isLoopThread()) {
        Log("RunLoop: runUntil called off the loop's thread; ignored");
        // No turns can run from here, but the caller still gets the predicate's present value.
        return pred && pred();
    }
    if (!pred) return false;
    const double end = steadySeconds() + std::max(0.0, realTimeoutSeconds);
    for (;;) {
        if (pred()) return true;
        runTurn();
        // Checked again before the timeout, so a turn that satisfies pred counts even when time
        // has run out, and no sleep follows it.
        if (pred()) return true;
        double remaining = end - steadySeconds();
        if (remaining <= 0) return false;
        double wait = std::min(remaining, kIdleSlice);
        // Virtual deadlines do not come nearer in real time, so they shorten the wait only under
        // the system clock.
        if (!virtualClock()) wait = std::min(wait, std::max(0.0, nextDeadline() - now()));
        waitForWork(wait);
    }
}

void RunLoop::discardPendingWork() {
    // These locals, like posts and kept below, outlive their locked blocks. Turn observers, the
    // mode and the clock are left as they are.
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<std::shared_ptr<Timer::Action>> actions;
    {
        std::lock_guard<std::mutex> g(timerLock());
        timers.swap(impl_->timers);
        for (auto &t : timers) {
            t->valid_ = false;
            t->loop_ = nullptr;
            // Taken out of the timer so the closure is freed even when someone else still holds
            // the timer.
            actions.push_back(std::move(t->action_));
        }
    }
    std::deque<std::function<void()>> posts;
    {
        std::lock_guard<std::mutex> g(impl_->postLock);
        posts.swap(impl_->posted);
        impl_->hostWakePending = false;
    }
    // running is not locked and belongs to the loop's thread, so a call from another thread leaves
    // the current batch alone. Called from inside a block, this drops the rest of that turn's
    // blocks.
    if (isLoopThread()) {
        std::move(impl_->running.begin(), impl_->running.end(), std::back_inserter(posts));
        impl_->running.clear();
    }
    std::vector<std::shared_ptr<void>> kept;
    {
        std::lock_guard<std::mutex> g(impl_->observerLock);
        kept.swap(impl_->keepAlive);
    }
    // Everything released here, outside the locks.
}

// Free functions -------------------------------------------------------------------------------

void performSelector(const void *target, std::string selector, TimeInterval delay, std::function<void()> fn) {
    // Uses the default mode, so these performs wait while the loop is in Tracking mode.
    RunLoop::main().performSelector(target, std::move(selector), delay, std::move(fn));
}

void cancelPreviousPerformRequests(const void *target) {
    RunLoop::main().cancelPreviousPerformRequests(target);
}

void cancelPreviousPerformRequests(const void *target, std::string_view selector) {
    RunLoop::main().cancelPreviousPerformRequests(target, selector);
}

void performOnMainThread(std::function<void()> fn, bool wait) {
    RunLoop::main().performOnMainThread(std::move(fn), wait);
}

} // namespace fnd

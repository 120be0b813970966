/*
 * Builds timers, hands them to the main run loop and runs or cancels their closures. A timer's
 * changing state is shared with its RunLoop and guarded by one lock, RunLoop::timerLock(). The
 * methods here take what they need under that lock and then act after dropping it, so a closure
 * may call back into its own timer.
 */
#include "platform/foundation/Timer.h"

#include <algorithm>

namespace fnd {

// Only declared in the header, so code elsewhere cannot make one and has to use the factories,
// while std::make_shared can still reach the public constructor.
struct Timer::Private {};

namespace {

// Below this a repeating timer would spin a turn loop without letting time pass.
constexpr TimeInterval kMinRepeatInterval = 0.0001;

} // namespace

Timer::Timer(const Private &, TimeInterval interval, const void *target, std::string selector, bool repeats,
             Action fn)
    : interval_(repeats ? std::max(interval, kMinRepeatInterval) : std::max(interval, 0.0)), target_(target),
      selector_(std::move(selector)), repeats_(repeats),
      action_(fn ? std::make_shared<Action>(std::move(fn)) : nullptr) {}

std::shared_ptr<Timer> Timer::timerWithTimeInterval(TimeInterval interval, const void *target,
                                                    std::string selector, bool repeats, Action fn) {
    // std::max would pass a NaN first argument through, so it is replaced before the constructor
    // clamps: a repeating timer then gets 0.0001, a one-shot 0.
    if (!(interval == interval)) interval = 0; // NaN
    return std::make_shared<Timer>(Private{}, interval, target, std::move(selector), repeats, std::move(fn));
}

std::shared_ptr<Timer> Timer::timerWithTimeInterval(TimeInterval interval, const void *target,
                                                    std::string selector, bool repeats,
                                                    std::function<void()> fn) {
    Action a;
    // An empty fn must leave the Action empty too; wrapped, it would look callable and throw when
    // fired.
    if (fn) a = [fn = std::move(fn)](Timer &) { fn(); };
    return timerWithTimeInterval(interval, target, std::move(selector), repeats, std::move(a));
}

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(TimeInterval interval, const void *target,
                                                             std::string selector, bool repeats, Action fn) {
    auto t = timerWithTimeInterval(interval, target, std::move(selector), repeats, std::move(fn));
    RunLoop::main().addTimer(t, RunLoopMode::Default);
    return t;
}

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(TimeInterval interval, const void *target,
                                                             std::string selector, bool repeats,
                                                             std::function<void()> fn) {
    auto t = timerWithTimeInterval(interval, target, std::move(selector), repeats, std::move(fn));
    RunLoop::main().addTimer(t, RunLoopMode::Default);
    return t;
}

void Timer::invalidate() {
    std::shared_ptr<Action> action;
    // Takes over the reference the loop gives up. Dropping it may destroy this timer, so that has
    // to wait until the lock is released.
    std::shared_ptr<Timer> kept;
    {
        std::lock_guard<std::mutex> g(RunLoop::timerLock());
        valid_ = false;
        action = std::move(action_);
        if (loop_) kept = loop_->takeTimerLocked(this);
        loop_ = nullptr;
    }
    // The closure is released here, outside the lock; a call in progress holds its own reference.
}

bool Timer::isValid() const {
    std::lock_guard<std::mutex> g(RunLoop::timerLock());
    return valid_;
}

void Timer::fire() {
    std::shared_ptr<Action> action;
    {
        std::lock_guard<std::mutex> g(RunLoop::timerLock());
        if (!valid_) return;
        // The copied pointer keeps the closure alive while it runs, even if it invalidates the
        // timer.
        action = action_;
    }
    if (action && *action) (*action)(*this);
    // This reads the timer after the closure has returned, so the caller must hold a reference
    // throughout the call.
    if (!repeats_) invalidate();
}

TimeInterval Timer::fireDate() const {
    std::lock_guard<std::mutex> g(RunLoop::timerLock());
    return fireDate_;
}

void Timer::setFireDate(TimeInterval date) {
    // Read under the lock but used after it. A timer not on a loop just keeps the date.
    RunLoop *loop;
    {
        std::lock_guard<std::mutex> g(RunLoop::timerLock());
        fireDate_ = date;
        fireDateSet_ = true;
        loop = loop_;
    }
    if (loop) loop->notifyTimersChanged();
}

} // namespace fnd

#pragma once

#include "platform/foundation/RunLoop.h"

#include <functional>
#include <memory>
#include <string>

namespace fnd {

/** A one-shot or repeating timer on a run loop. A scheduled timer is kept by its loop, with its
    closure and whatever that captures, until it is invalidated (a one-shot timer after it
    fires). Owners invalidate their timers before they go. A repeating timer that falls behind
    skips the ticks it missed. Identity for cancelling is the target and selector text. */
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Action = std::function<void(Timer &)>;

    /** An unscheduled timer; give it to RunLoop::addTimer. Intervals of a repeating timer below
        0.1 ms are raised to 0.1 ms. */
    static std::shared_ptr<Timer> timerWithTimeInterval(TimeInterval interval, const void *target,
                                                        std::string selector, bool repeats, Action fn);
    static std::shared_ptr<Timer> timerWithTimeInterval(TimeInterval interval, const void *target,
                                                        std::string selector, bool repeats,
                                                        std::function<void()> fn);
    /** A timer scheduled on the main loop in the default mode. */
    static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(TimeInterval interval, const void *target,
                                                                 std::string selector, bool repeats,
                                                                 Action fn);
    static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(TimeInterval interval, const void *target,
                                                                 std::string selector, bool repeats,
                                                                 std::function<void()> fn);

    /** Stops the timer and releases its closure (after the call in progress, when invalidated
        from inside it). No call starts after this returns. Any thread. */
    void invalidate();
    bool isValid() const;
    /** Runs the closure now; a one-shot timer is then invalidated, a repeating one keeps its
        schedule. */
    void fire();

    TimeInterval fireDate() const;
    /** Moves the next firing (clock time of the timer's loop). */
    void setFireDate(TimeInterval date);
    TimeInterval timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }
    const void *target() const { return target_; }
    const std::string &selector() const { return selector_; }

    struct Private;
    Timer(const Private &, TimeInterval interval, const void *target, std::string selector, bool repeats,
          Action fn);

private:
    friend class RunLoop;
    const TimeInterval interval_;
    const void *const target_;
    const std::string selector_;
    const bool repeats_;
    // Guarded by the timers' lock (RunLoop.cpp).
    std::shared_ptr<Action> action_;
    TimeInterval fireDate_ = 0;
    bool fireDateSet_ = false;
    RunLoop *loop_ = nullptr;
    std::uint8_t modes_ = 0;
    bool valid_ = true;
    bool isPerform_ = false;
    std::uint64_t sequence_ = 0;
};

} // namespace fnd

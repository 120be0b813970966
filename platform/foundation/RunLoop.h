#pragma once

// The main run loop. One thread (the process's main thread for RunLoop::main()) runs turns;
// any thread may post work to it. A turn is, in this order:
//   1. the timers (and delayed performs) of the current mode that are due, in deadline order;
//   2. the blocks posted before the turn began, first in, first out;
//   3. the end-of-turn stages: undo group close, layout, display/animation commit, keep-alive
//      release; then the render-thread log is drained.
// Headless (tests, tools) the owner pumps the loop with runOnce, advance, runFor and runUntil.
// Under a GUI a RunLoopHost drives it: the loop tells the host when to wake, the host calls
// runTurn. Everything timed reads clock(), which is a monotonic system clock or, in tests, a
// VirtualClock that moves only when the test advances it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

class Timer;

/** Seconds since 2001-01-01 00:00:00 UTC. */
using TimeInterval = double;

/** A source of the current time, in seconds since 2001-01-01 UTC. now() may be read from any thread. */
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimeInterval now() const = 0;
};

/** Wall-clock time at start-up, then moving with the monotonic clock, so steps of the wall
    clock never reorder deadlines. */
class SystemClock final : public Clock {
public:
    SystemClock();
    TimeInterval now() const override;

private:
    TimeInterval base_;
    std::int64_t steadyBaseNs_;
};

/** Time that moves only by advance or set: timed behaviour in tests without sleeping. */
class VirtualClock final : public Clock {
public:
    /** 2023-01-01 00:00:00 UTC: a plausible date with exactly representable seconds. */
    static constexpr TimeInterval kDefaultStart = 694224000.0;

    explicit VirtualClock(TimeInterval start = kDefaultStart) : now_(start) {}
    TimeInterval now() const override { return now_.load(std::memory_order_acquire); }
    /** Moves time forward (negative steps are ignored). It runs no turns: RunLoop::advance does. */
    void advance(TimeInterval seconds);
    void set(TimeInterval time) { now_.store(time, std::memory_order_release); }

private:
    std::atomic<TimeInterval> now_;
};

/** Run-loop modes. The loop runs in Default or Tracking (while a touch is tracked); a timer or
    perform scheduled for Common fires in both. */
enum class RunLoopMode : std::uint8_t { Default = 1, Tracking = 2, Common = 3 };

/** The end-of-turn stages, run in this order after the posted blocks of every turn. */
enum class TurnStage : std::uint8_t { UndoGroupClose = 0, Layout, DisplayCommit, KeepAliveRelease };

/** What a GUI event loop gives the run loop to be driven by it. */
class RunLoopHost {
public:
    virtual ~RunLoopHost() = default;
    /** Something was posted: run a turn soon. Called from any thread, possibly many times
        before the turn comes; it must not block or call back into the loop. */
    virtual void wake() = 0;
    /** The earliest timer deadline of the current mode is now `deadline` (in clock() time;
        infinity when no timer is pending): run a turn then. Called on the loop's thread only,
        after every turn and whenever a timer is added or the mode changes there. */
    virtual void scheduleWakeAt(TimeInterval deadline) = 0;
};

class RunLoop {
public:
    static constexpr TimeInterval kNever = std::numeric_limits<TimeInterval>::infinity();

    /** The main thread's loop. Its thread is the process's main thread. */
    static RunLoop &main();

    /** A loop whose thread is the constructing thread (tests of the loop itself). */
    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;

    /** Whether the caller is on this loop's thread. */
    bool isLoopThread() const;

    // Clock ---------------------------------------------------------------------------------

    const Clock &clock() const;
    TimeInterval now() const { return clock().now(); }
    /** Switches to a fresh virtual clock starting at `start` and answers it. Pending timers keep
        their deadlines, so tests switch before they schedule anything (see discardPendingWork). */
    VirtualClock &useVirtualClock(TimeInterval start = VirtualClock::kDefaultStart);
    void useSystemClock();
    /** The virtual clock in use, or null when the system clock is in use. */
    VirtualClock *virtualClock() const;

    // Modes ---------------------------------------------------------------------------------

    RunLoopMode currentMode() const;
    /** Default or Tracking (Common means Default). Loop thread only. */
    void setCurrentMode(RunLoopMode mode);

    // Posting -------------------------------------------------------------------------------

    /** Queues `fn` for step 2 of the next turn, even when called on the loop's thread. Any thread;
        never waits. Blocks posted from one thread run in the order they were posted. */
    void post(std::function<void()> fn);
    /** Unwaited: post(fn). Waited: runs inline on the loop's thread, otherwise posts and blocks
        until the loop has run it (or dropped it without running, see discardPendingWork). */
    void performOnMainThread(std::function<void()> fn, bool wait);

    // Timers and delayed performs ----------------------------------------------------------

    /** Schedules `timer` in `mode` (adding Common to a Default timer makes it fire in both).
        The loop keeps the timer, and thus its closure, until it is invalidated. Any thread. */
    void addTimer(const std::shared_ptr<Timer> &timer, RunLoopMode mode);
    /** Runs `fn` once, `delay` seconds from now, in `mode`. The request is known by target and
        selector for cancelPreviousPerformRequests; it keeps its closure until fired or cancelled.
        A delay of 0 runs in the next turn, after the current turn's other work. */
    void performSelector(const void *target, std::string selector, TimeInterval delay,
                         std::function<void()> fn, RunLoopMode mode = RunLoopMode::Default);
    /** Cancels every pending perform of `target` (only performs, not timers). */
    void cancelPreviousPerformRequests(const void *target);
    void cancelPreviousPerformRequests(const void *target, std::string_view selector);
    /** Pending performs of `target` (and `selector`, when given): for tests and owners. */
    std::size_t pendingPerformCount(const void *target, std::optional<std::string_view> selector = {}) const;
    /** The earliest deadline among valid timers of the current mode, or kNever. */
    TimeInterval nextDeadline() const;

    // End of turn ---------------------------------------------------------------------------

    using ObserverId = std::uint64_t;
    /** Calls `fn` in `stage` of every turn until removed; observers of one stage run in the
        order they were added. Loop thread only. */
    ObserverId addTurnObserver(TurnStage stage, std::function<void()> fn);
    /** After this returns the observer is not called again. Loop thread only. */
    void removeTurnObserver(ObserverId id);
    /** Keeps `object` alive until the keep-alive stage of the current turn (the autorelease
        stand-in). Loop thread only. */
    void releaseAtEndOfTurn(std::shared_ptr<void> object);

    // Driving -------------------------------------------------------------------------------

    /** The host that drives the loop, or null (headless). Not owned; clear it before it goes. */
    void setHost(RunLoopHost *host);
    /** Runs one turn now. Loop thread only; may nest (a modal wait inside a turn). */
    void runTurn();
    /** Headless: one turn without waiting. */
    void runOnce() { runTurn(); }
    /** Virtual clock: moves time forward by `seconds`, running a turn at every timer deadline on
        the way and one at the end. System clock: runs turns for `seconds` of real time. */
    void advance(TimeInterval seconds);
    /** Same as advance: the common spelling for "let this much time pass". */
    void runFor(TimeInterval seconds) { advance(seconds); }
    /** Runs turns until `pred` holds or `realTimeoutSeconds` of real time pass; answers pred().
        Sleeps only while nothing is posted. Virtual time stays frozen: this waits for other
        threads' posts; system-clock timers fire as they come due. */
    bool runUntil(const std::function<bool()> &pred, double realTimeoutSeconds);
    /** Turns run so far. */
    std::uint64_t turnCount() const;

    /** Drops every timer, pending perform and posted block (waited performs among them are
        released unrun). For test isolation. */
    void discardPendingWork();

private:
    friend class Timer;
    struct Impl;
    explicit RunLoop(bool processMain);
    static std::mutex &timerLock();
    std::shared_ptr<Timer> takeTimerLocked(Timer *timer);
    void notifyTimersChanged();
    void waitForWork(double realSeconds);
    std::unique_ptr<Impl> impl_;
};

/** Whether the caller runs on the process's main thread. */
bool isMainThread();

/** RunLoop::main().performSelector(...) in the default mode. */
void performSelector(const void *target, std::string selector, TimeInterval delay, std::function<void()> fn);
void cancelPreviousPerformRequests(const void *target);
void cancelPreviousPerformRequests(const void *target, std::string_view selector);
/** RunLoop::main().performOnMainThread(fn, wait). */
void performOnMainThread(std::function<void()> fn, bool wait);

} // namespace fnd

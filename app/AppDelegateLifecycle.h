#pragma once
// From what the desktop says about the program to the lifecycle calls the screens expect.
//
//   the window gains focus          become-active (will-enter-foreground first when hidden)
//   the window loses focus          resign-active
//   minimised or hidden             enter-background (resign-active first when active)
//   window closed, quit, SIGTERM,   terminate, exactly once
//   SIGINT, logout
//   memory pressure "some avg10"    memory warning, at most once a minute
//   ≥ 10 %, or simulateMemoryWarning
//
// A state source (the window system, or a fake in tests) feeds ApplicationLifecycle; the
// lifecycle calls go to an ApplicationEvents target. Main thread only, except the signal
// handlers, which only post to the main run loop.

#include "platform/foundation/RunLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class ApplicationEvents {
public:
    virtual ~ApplicationEvents() = default;
    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillResignActive() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationWillTerminate() {}
    virtual void applicationDidReceiveMemoryWarning() {}
};

/** What the window system reports. */
enum class ApplicationState { Active, Inactive, Hidden };

class ApplicationLifecycle {
public:
    static constexpr double kPressureThreshold = 10.0;   // percent, "some avg10"
    static constexpr double kPressureMinimumGap = 60.0;  // seconds between two warnings
    static constexpr double kPressurePollInterval = 5.0;

    /** The target is not owned; it must outlive this object or be cleared first. The program
        starts inactive and in the foreground. */
    explicit ApplicationLifecycle(ApplicationEvents* target);
    ~ApplicationLifecycle();
    void setTarget(ApplicationEvents* target) { target_ = target; }

    /** The state source's report; repeats of the current state change nothing. */
    void stateChanged(ApplicationState state);
    /** Window closed, quit or a termination signal: terminate, once. */
    void terminate();
    bool hasTerminated() const { return terminated_; }
    /** Runs after the target heard of the termination (the program quits its event loop there). */
    void setTerminationHandler(std::function<void()> fn) { onTerminated_ = std::move(fn); }
    /** One reading of memory pressure ("some avg10", percent) at `now` (seconds). */
    void memoryPressure(double someAvg10, fnd::TimeInterval now);
    /** A memory warning now, whatever the pressure. */
    void simulateMemoryWarning();
    ApplicationState state() const { return state_; }

    /** Reads "some avg10" from a pressure file in the kernel's format; none when unreadable. */
    static std::optional<double> readPressure(const std::string& path = "/proc/pressure/memory");
    /** Polls the pressure file on the main run loop (common modes) every 5 s. */
    void startPressurePolling(std::string path = "/proc/pressure/memory");
    void stopPressurePolling();

    /** SIGTERM and SIGINT post terminate() to the main run loop (through a pipe read by a
        thread of its own, so the handler does only async-signal-safe work). */
    void installSignalHandlers();

private:
    struct SignalWatch;
    ApplicationEvents* target_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool hidden_ = false;
    bool terminated_ = false;
    std::optional<fnd::TimeInterval> lastWarning_;
    std::shared_ptr<void> pollTimer_;
    std::unique_ptr<SignalWatch> signals_;
    std::shared_ptr<bool> alive_;
    std::function<void()> onTerminated_;
};

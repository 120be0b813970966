#pragma once
// Watches a started sound device from the main run loop. A device that delivers no cycle for more
// than a second, or whose stream stops by itself (a pulled USB headset, a restarted sound server),
// begins an interruption of the audio session; the device is then reopened once a second, and the
// first reopened stream that runs ends the interruption with the may-resume flag. Failed
// attempts back off to one every 8 s (an attempt re-reads the device list, which takes a while).

#include <cstdint>
#include <functional>
#include <memory>

namespace fnd {
class Timer;
}

namespace aud {

class DeviceWatchdog {
public:
    static constexpr double kTick = 0.25;  // seconds between looks
    static constexpr int kStallTicks = 5;  // no cycle for this many looks (over a second)
    static constexpr int kRetryTicks = 4;  // the first reopen attempt a second after the stall
    static constexpr int kMaxRetryTicks = 32;

    struct Hooks {
        std::function<std::uint64_t()> cycles;  // cycles delivered so far (any thread increments)
        std::function<bool()> running;          // whether the stream still runs
        std::function<bool()> reopen;           // close, reopen and start; true when it runs again
        std::function<void()> begin;            // begin the interruption
        std::function<void()> end;              // end it (may resume)
    };

    /** Starts watching; the first look comes one tick from now. Main thread. */
    explicit DeviceWatchdog(Hooks hooks);
    /** Stops watching; no hook is called after this returns. */
    ~DeviceWatchdog();
    DeviceWatchdog(const DeviceWatchdog&) = delete;
    DeviceWatchdog& operator=(const DeviceWatchdog&) = delete;

    bool interrupted() const { return interrupted_; }
    /** One look (the timer's work; tests may call it directly). */
    void tick();

private:
    Hooks hooks_;
    std::shared_ptr<fnd::Timer> timer_;
    std::uint64_t lastCycles_ = 0;
    int quietTicks_ = 0;
    int retryTicks_ = 0;
    int retryLimit_ = kRetryTicks;
    bool interrupted_ = false;
};

} // namespace aud

/*
 * Polls a device's cycle count from a repeating main-loop timer and switches between two states:
 * watching for a stall, and interrupted, where it tries to reopen the device at growing intervals.
 */
#include "platform/audio/units/DeviceWatchdog.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Timer.h"

#include <algorithm>

namespace aud {

DeviceWatchdog::DeviceWatchdog(Hooks hooks) : hooks_(std::move(hooks)) {
    lastCycles_ = hooks_.cycles ? hooks_.cycles() : 0;
    timer_ = fnd::Timer::timerWithTimeInterval(kTick, this, "deviceWatchdog", true, [this] { tick(); });
    fnd::RunLoop::main().addTimer(timer_, fnd::RunLoopMode::Common);
}

DeviceWatchdog::~DeviceWatchdog() {
    // The timer's block captures this, so the timer must not fire after the object is gone.
    if (timer_) timer_->invalidate();
}

void DeviceWatchdog::tick() {
    if (!interrupted_) {
        const std::uint64_t now = hooks_.cycles ? hooks_.cycles() : 0;
        // One new cycle clears the count. Five unchanged looks in a row, 0.25 s apart, make a
        // stall.
        quietTicks_ = now == lastCycles_ ? quietTicks_ + 1 : 0;
        lastCycles_ = now;
        const bool died = hooks_.running && !hooks_.running();
        if (!died && quietTicks_ < kStallTicks) return;
        fnd::Log(died ? "Sound device stopped: interrupting" : "Sound device stalled: interrupting");
        interrupted_ = true;
        retryTicks_ = 0;
        retryLimit_ = kRetryTicks;
        if (hooks_.begin) hooks_.begin();
        return;
    }
    if (++retryTicks_ < retryLimit_) return;
    retryTicks_ = 0;
    if (!hooks_.reopen || !hooks_.reopen()) {
        // The wait doubles from 4 ticks to 8, 16 and 32, then stays there: 1, 2, 4 and 8 s.
        retryLimit_ = std::min(retryLimit_ * 2, kMaxRetryTicks);
        return;
    }
    fnd::Log("Sound device reopened: interruption ends");
    interrupted_ = false;
    quietTicks_ = 0;
    lastCycles_ = hooks_.cycles ? hooks_.cycles() : 0;
    if (hooks_.end) hooks_.end();
}

} // namespace aud

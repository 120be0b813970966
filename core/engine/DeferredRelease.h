#pragma once

// Releasing what a render callback may still be reading.
//
// A render callback holds raw pointers into window arrays (and, through them, into mapped
// waves) that the main thread owns. The main thread never frees them at once: it hands the old
// objects to OrvelReleaseLater, which drops them on the main queue no sooner than the delay and
// only once the callback's gate shows that no cycle that could still hold the old pointers is
// running. A fixed delay alone is not enough: the device may be stopped (or stalled) with the
// callback's state still pointing at the old array.
//
// The gate relies on the callbacks' rule that a cycle which finds a newer hand-over waiting never
// touches its old pointers: it takes the new value, or renders silence when it cannot. So once
// a hand-over is written, only a cycle that was already running may still read the old ones.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

/** Counts a render callback's cycles: odd while a cycle runs. */
class OrvelRenderGate {
public:
    /** Render thread, first thing in a cycle. */
    void enter() noexcept { cycles_.fetch_add(1, std::memory_order_seq_cst); }
    /** Render thread, last thing in a cycle. */
    void exit() noexcept { cycles_.fetch_add(1, std::memory_order_release); }

    /** Main thread, right after writing a hand-over that supersedes some pointers. */
    std::uint64_t mark() const noexcept { return cycles_.load(std::memory_order_seq_cst); }
    /** Whether the cycle running at `mark`, if any, has ended. Any thread. */
    bool passed(std::uint64_t mark) const noexcept {
        return (mark & 1) == 0 || cycles_.load(std::memory_order_acquire) != mark;
    }
    bool inCycle() const noexcept { return (cycles_.load(std::memory_order_acquire) & 1) != 0; }

private:
    std::atomic<std::uint64_t> cycles_{0};
};

/** Scope of one render cycle on a gate. */
class OrvelRenderCycle {
public:
    explicit OrvelRenderCycle(OrvelRenderGate& gate) noexcept : gate_(gate) { gate_.enter(); }
    ~OrvelRenderCycle() { gate_.exit(); }
    OrvelRenderCycle(const OrvelRenderCycle&) = delete;
    OrvelRenderCycle& operator=(const OrvelRenderCycle&) = delete;

private:
    OrvelRenderGate& gate_;
};

/** Seconds between two checks of a release whose gate has not passed yet. */
constexpr double kOrvelReleaseRetryInterval = 0.1;

/** Drops `payload` on the main queue `delay` seconds from now, or later: while `safe` answers
    false it checks again every kOrvelReleaseRetryInterval. Any thread; never waits. */
void OrvelReleaseLater(std::shared_ptr<void> payload, std::function<bool()> safe, double delay = 0.5);

/** Releases on the main queue that have not been dropped yet (tests and diagnostics). */
std::size_t OrvelPendingReleaseCount();

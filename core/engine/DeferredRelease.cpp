/*
 * Keeps a payload alive inside a task on the main queue and drops it once its `safe` test agrees.
 * A refused test queues the same payload again after the retry interval, so no thread ever waits.
 */
#include "core/engine/DeferredRelease.h"

#include "platform/foundation/Dispatch.h"

namespace {

std::atomic<std::size_t> pendingReleases{0};

// Counted from hand-over to drop, however the drop happens (run, or discarded with the queue).
struct Held {
    explicit Held(std::shared_ptr<void> p) : payload(std::move(p)) {
        pendingReleases.fetch_add(1, std::memory_order_relaxed);
    }
    ~Held() { pendingReleases.fetch_sub(1, std::memory_order_relaxed); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    std::shared_ptr<void> payload;
};

struct Release {
    // Shared, so copies of this task still count as one pending release.
    std::shared_ptr<Held> held;
    std::function<bool()> safe;

    void operator()() {
        if (!held) return;
        if (safe && !safe()) {
            // Moving both members out leaves this task empty, and a second call to it would return
            // at once.
            fnd::Dispatch::after(kOrvelReleaseRetryInterval, fnd::Dispatch::mainQueue(),
                                 Release{std::move(held), std::move(safe)});
            return;
        }
        held.reset();
        safe = nullptr;
    }
};

} // namespace

void OrvelReleaseLater(std::shared_ptr<void> payload, std::function<bool()> safe, double delay) {
    if (!payload) return;
    fnd::Dispatch::after(delay, fnd::Dispatch::mainQueue(),
                         Release{std::make_shared<Held>(std::move(payload)), std::move(safe)});
}

std::size_t OrvelPendingReleaseCount() { return pendingReleases.load(std::memory_order_relaxed); }

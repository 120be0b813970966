/*
 * Runs posting, adding and removing against one notification center from several threads at once.
 * The first test checks that an observer can be destroyed as soon as its removal returns; the
 * second checks that deliveries are not lost and that no registration is left behind.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using fnd::Notification;
using fnd::NotificationCenter;

constexpr auto kTimeout = std::chrono::seconds(30);

// Spins until `pred` holds or the timeout passes.
template <class Pred> bool spinUntil(Pred pred) {
    auto end = std::chrono::steady_clock::now() + kTimeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(ConcurrentNotificationCenterTest, NoCallAfterRemovalReturnsWhilePostersRun) {
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            while (!stop)
                center.postNotificationName("tick");
        });

    for (int round = 0; round < 200; ++round) {
        // An observer object that is destroyed right after its removal, as owners do.
        struct Owner {
            std::atomic<int> calls{0};
            std::atomic<bool> gone{false};
        };
        // The counter for late calls lives outside the owner, so it can still be read after the
        // owner is destroyed.
        auto owner = std::make_unique<Owner>();
        std::atomic<int> lateCalls{0};
        Owner *raw = owner.get();
        center.addObserver(raw, "tick", nullptr, [raw, &lateCalls](const Notification &) {
            if (raw->gone) ++lateCalls;
            ++raw->calls;
        });
        // Waiting for a first call makes sure the removal below competes with running posters, not
        // with threads that have yet to start.
        ASSERT_TRUE(spinUntil([&] { return raw->calls > 0; })); // deliveries are in flight
        // Removal must also wait for a callback already running on another thread. Otherwise that
        // callback could still touch raw after the reset below frees it.
        center.removeObserver(raw);
        raw->gone = true;
        const int callsAtRemoval = raw->calls;
        std::this_thread::yield();
        EXPECT_EQ(raw->calls, callsAtRemoval);
        EXPECT_EQ(lateCalls, 0);
        owner.reset();
    }
    stop = true;
    for (auto &t : posters)
        t.join();
}

TEST(ConcurrentNotificationCenterTest, ObserversComeAndGoOnManyThreads) {
    NotificationCenter center;
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The address of this local differs between the running threads, which gives each one
            // its own observer and sender.
            int me = t;
            for (int i = 0; i < 300; ++i) {
                auto token =
                    center.addObserver(&me, "n", nullptr, [&](const Notification &) { ++delivered; });
                center.postNotificationName("n", &me);
                center.removeObserver(token);
            }
        });
    for (auto &th : threads)
        th.join();
    // The observers accept any sender, so one post may also reach those of other threads. The
    // total is therefore at least 2400, not exactly that.
    EXPECT_GE(delivered, 8 * 300); // each post reaches at least its own observer
    EXPECT_EQ(center.observerCount(), 0u);
}

} // namespace

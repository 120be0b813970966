/*
 * Posts log records from several threads while another drains them, then checks that the totals
 * add up.
 */
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Four producers and a draining thread: every record is either logged or counted as dropped.
TEST(RtLogConcurrency, ProducersAndDrainerLoseNothingUncounted) {
    // Empties records left by earlier tests, which would otherwise be counted below.
    fnd::RtLog::drain();
    fnd::LogCapture capture;
    // The drop counter keeps running, so only its growth matters.
    auto droppedBefore = fnd::RtLog::dropped();
    std::atomic<bool> done{false};
    std::size_t drained = 0;
    std::thread drainer([&] {
        while (!done.load()) drained += fnd::RtLog::drain();
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) fnd::RtLog::post("p %d %d", t, i);
        });
    for (auto& p : producers) p.join();
    done = true;
    drainer.join();
    // Collects what arrived after the drainer's last pass; 4 × 2000 posts must be accounted for.
    drained += fnd::RtLog::drain();
    EXPECT_EQ(drained + (fnd::RtLog::dropped() - droppedBefore), 8000u);
}

} // namespace

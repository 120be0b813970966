/*
 * Checks direct logging through fnd::Log and checkStatus, and deferred logging through RtLog,
 * where post() stores a record and a later drain() formats it.
 */
#include "platform/foundation/Log.h"
#include "platform/foundation/RtGuard.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Log, CaptureSeesFormattedLinesAndStatuses) {
    fnd::LogCapture capture;
    fnd::Log("Delete %d from %d", 3, 10);
    EXPECT_TRUE(fnd::checkStatus(0));
    EXPECT_FALSE(fnd::checkStatus(-50));
    EXPECT_TRUE(capture.contains("Delete 3 from 10"));
    EXPECT_TRUE(capture.contains("AU Error -50 / ffffffce"));
    // Two lines for three calls: status 0 logs nothing.
    EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(RtLog, PostAllocatesNothingAndDrainFormats) {
    // Records left by earlier code would be counted by the drain below, so the ring is emptied
    // first.
    fnd::RtLog::drain();
    fnd::LogCapture capture;
    vtest::AllocationCounter allocs;
    {
        fnd::RtGuard rt;
        fnd::RtLog::post("AU Error %d / %x", -10863, -10863);
        fnd::RtLog::post("level %.2f", 0.5);
    }
    // The count is read before drain(), whose formatting is not held to the no-allocation rule.
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(fnd::RtLog::drain(), 2u);
    EXPECT_TRUE(capture.contains("AU Error -10863 / ffffd591"));
    EXPECT_TRUE(capture.contains("level 0.50"));
}

TEST(RtLog, FullRingDropsAndReports) {
    fnd::RtLog::drain();
    fnd::LogCapture capture;
    auto before = fnd::RtLog::dropped();
    for (int i = 0; i < 1100; ++i) fnd::RtLog::post("n %d", i);
    // 1100 posts into 1024 places drop 76. The newest are lost, so "n 1023" is the last one kept.
    // dropped() is a running total, hence the difference.
    EXPECT_EQ(fnd::RtLog::dropped() - before, 76u);
    EXPECT_EQ(fnd::RtLog::drain(), 1024u);
    EXPECT_TRUE(capture.contains("n 1023"));
    EXPECT_FALSE(capture.contains("n 1024"));
    EXPECT_TRUE(capture.contains("dropped 76 records"));
}

} // namespace

/*
 * Runs preview and apply tasks for real and checks their threads, progress, button state and
 * result. The fixture supplies a worker, a report collector and an input sequence, and each test
 * adds a scripted filter whose gates can stop the run at a known point, so that the test thread
 * can cancel or read progress there before releasing it. Previews go through the worker and report
 * by way of the main run loop, so those tests have to pump it. Applies run in the call itself or
 * on their own thread and are awaited with waitForRunningApplies.
 */
#include "effects/framework/CookTasks.h"
#include "tests/effects/framework/CookTaskFixtures.h"
#include "tests/effects/kit/FilterTestKit.h"

#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

namespace {

using Events = std::vector<std::string>;
using fxtest::FakeButton;
using fxtest::ScriptedFilter;

class CookTasks : public ::testing::Test {
protected:
    void SetUp() override {
        worker = BackgroundWorker::create();
        worker->setDelegate(&collector);
        // 40000 stereo frames run as three chunks, starting at 0, 16384 and 32768, the last one
        // short. The event lists and hold offsets below depend on this length.
        input = fxtest::sequenceOf(fxtest::ramp(40000, 2), 2, dir.path());
        // A fatal failure here makes gtest skip the test body, so no test has to check the input
        // again.
        ASSERT_TRUE(input);
    }
    void TearDown() override {
        // The delegate goes first, so nothing the shutdown causes is reported to a collector that
        // is about to be destroyed.
        worker->setDelegate(nullptr);
        worker->shutdown();
        // Runs last, once the worker can post nothing more; blocks left in the shared main loop
        // would otherwise run inside the next test.
        fnd::RunLoop::main().discardPendingWork();
    }
    std::shared_ptr<CookPreviewTask> preview(const std::shared_ptr<ScriptedFilter> &filter,
                                             const std::shared_ptr<FakeButton> &b) {
        return CookPreviewTask::cookPreviewOf(input, filter, FilterOptionsEmpty(), b, dir.path());
    }

    vtest::TempDir dir;
    fxtest::ReportCollector collector;
    std::shared_ptr<BackgroundWorker> worker;
    FilterInput input;
};

TEST_F(CookTasks, PreviewRunsOnTheWorkerAndPutsTheButtonBack) {
    auto filter = std::make_shared<ScriptedFilter>();
    // Starts away from zero, so a button put back to 0.3 can be told from one left at the 0 the
    // preview sets.
    auto button = std::make_shared<FakeButton>(0.3f);
    auto task = preview(filter, button);
    // Creating the task is enough to mark the button busy and zero it; the worker does not have
    // the task yet.
    EXPECT_TRUE(button->busy());
    EXPECT_EQ(button->progress(), 0.0f);
    task->setAutoplayFlag(true);

    worker->addTask(task);
    // Waits for the report and the button together, so the checks below do not depend on which
    // comes first.
    ASSERT_TRUE(fxtest::pumpUntil([&] { return !collector.reports.empty() && !button->busy(); }));

    EXPECT_EQ(filter->events(), (Events{"prepare", "apply", "chunk", "chunk", "chunk", "cleanup"}));
    // Set to the opposite of the expected value, because oneThread returns without writing it when
    // the events ran on different threads.
    bool onMain = true;
    EXPECT_TRUE(filter->oneThread(&onMain));
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(collector.reports.at(0).second);
    ASSERT_TRUE(task->resultSequence());
    EXPECT_EQ(task->resultSequence()->sampleCount(), 40000u);
    EXPECT_TRUE(task->autoplayFlag());
    EXPECT_EQ(button->progress(), 0.3f);
    EXPECT_EQ(button->offMainThread.load(), 0);
    // The ring followed the run before going back.
    const auto &h = button->progressHistory;
    EXPECT_NE(std::find(h.begin(), h.end(), 1.0f), h.end());
}

TEST_F(CookTasks, PreviewCancelledBeforeItStartsRunsNothing) {
    auto blocker = std::make_shared<ScriptedFilter>();
    blocker->holdInPrepare = true;
    auto filter = std::make_shared<ScriptedFilter>();
    auto button = std::make_shared<FakeButton>(0.6f);

    worker->addTask(preview(blocker, std::make_shared<FakeButton>()));
    // The blocker must be inside prepare before the second task is added; it then occupies the
    // worker and keeps that task queued.
    ASSERT_TRUE(blocker->reached.wait());
    worker->addTask(preview(filter, button));
    EXPECT_TRUE(button->busy());

    worker->cancelAllTasks();
    // The main loop has not been pumped since the cancel, so the reset must happen within the
    // cancelAllTasks call.
    EXPECT_FALSE(button->busy()) << "the button is put back at once";
    EXPECT_EQ(button->progress(), 0.6f);

    // The worker is still held by the blocker and can report neither task until this gate opens.
    blocker->release.open();
    ASSERT_TRUE(fxtest::pumpUntil([&] { return collector.reports.size() == 2; }));
    EXPECT_TRUE(filter->events().empty());
    EXPECT_FALSE(collector.reports[1].second);
    EXPECT_EQ(button->progress(), 0.6f);
    // The late report must not put the button back a second time.
    EXPECT_EQ(button->busyOff, 1);
}

TEST_F(CookTasks, PreviewCancelledMidRunDropsTheResultAndAlwaysCleansUp) {
    struct Case {
        const char *name;
        bool holdInPrepare;
        Events events;
    };
    // A cancel during prepare skips apply altogether. The other case stops inside the second
    // chunk, after it was noted, so two chunks are listed and the third never starts.
    const std::vector<Case> cases = {
        {"in prepare", true, {"prepare", "cleanup"}},
        {"between chunks", false, {"prepare", "apply", "chunk", "chunk", "cleanup"}},
    };
    for (const Case &c : cases) {
        collector.reports.clear();
        auto filter = std::make_shared<ScriptedFilter>();
        filter->holdInPrepare = c.holdInPrepare;
        // 16384 is the offset of the second chunk; -1 turns the chunk hold off.
        filter->holdBeforeChunkAt = c.holdInPrepare ? -1 : 16384;
        auto button = std::make_shared<FakeButton>(0.25f);
        auto task = preview(filter, button);
        worker->addTask(task);
        ASSERT_TRUE(filter->reached.wait()) << c.name;
        worker->cancelAllTasks();
        // Opened only after the cancel, so the run is sure to find itself cancelled when it goes
        // on.
        filter->release.open();
        ASSERT_TRUE(fxtest::pumpUntil([&] { return !collector.reports.empty(); })) << c.name;
        fnd::RunLoop::main().runOnce(); // anything the run still posted

        EXPECT_EQ(filter->events(), c.events) << c.name;
        EXPECT_FALSE(task->resultSequence()) << c.name;
        EXPECT_FALSE(collector.reports[0].second) << c.name;
        EXPECT_EQ(button->busyOff, 1) << c.name << ": done is not sent after a cancel";
        EXPECT_EQ(button->progress(), 0.25f) << c.name;
    }
}

TEST_F(CookTasks, ApplyStartedSynchronouslyEndsAtOne) {
    auto filter = std::make_shared<ScriptedFilter>();
    auto task =
        CookFilterTask::cook(input, filter, FilterOptionsForFinalRender(FilterOptionsEmpty()), dir.path());
    task->setTrack(nullptr);
    task->setRange({100, 40000});
    // Must exist before start, since the log line checked at the end is written during the run.
    fnd::LogCapture log;
    // Passing false runs the whole filter on the calling thread, so the results can be read at
    // once, without waiting or pumping.
    task->start(false);

    EXPECT_EQ(task->progress(), 1.0f);
    bool onMain = false;
    EXPECT_TRUE(filter->oneThread(&onMain));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(filter->events(), (Events{"prepare", "apply", "chunk", "chunk", "chunk", "cleanup"}));
    ASSERT_TRUE(task->resultSequence());
    EXPECT_EQ(task->range(), (fnd::Range{100, 40000}));
    EXPECT_EQ(task->filter(), filter);
    EXPECT_TRUE(log.contains("CFT ScriptedFilter RS "));
}

TEST_F(CookTasks, ApplyHoldsBelowOneUntilTheRunReturns) {
    auto filter = std::make_shared<ScriptedFilter>();
    // The filter itself reports 1.0 before any work and then stops in its first chunk. The task
    // has to show 0.99 there, because 1 is kept for a run that has returned.
    filter->reportOneFirst = true;
    filter->holdBeforeChunkAt = 0;
    auto task = CookFilterTask::cook(input, filter, FilterOptionsEmpty(), dir.path());
    EXPECT_EQ(task->progress(), 0.0f);
    task->start(true);
    ASSERT_TRUE(filter->reached.wait());
    EXPECT_EQ(task->progress(), 0.99f);
    filter->release.open();
    ASSERT_TRUE(CookFilterTask::waitForRunningApplies(10));
    EXPECT_EQ(task->progress(), 1.0f);
    EXPECT_TRUE(task->resultSequence());
    bool onMain = true;
    EXPECT_TRUE(filter->oneThread(&onMain));
    EXPECT_FALSE(onMain);
}

// The end value of progress tells the outcomes apart: -1 for a cancel, 1 for a run that returned.
// Since 1 also covers a filter that gave up, resultSequence has to be checked as well.
TEST_F(CookTasks, ApplyEndsNegativeWhenCancelledAndAtOneWithoutAResult) {
    auto filter = std::make_shared<ScriptedFilter>();
    filter->holdBeforeChunkAt = 16384;
    auto task = CookFilterTask::cook(input, filter, FilterOptionsEmpty(), dir.path());
    task->start(true);
    ASSERT_TRUE(filter->reached.wait());
    task->cancel();
    filter->release.open();
    ASSERT_TRUE(CookFilterTask::waitForRunningApplies(10));
    EXPECT_EQ(task->progress(), -1.0f);
    EXPECT_EQ(filter->events().back(), "cleanup");

    // A filter that gives up without a cancel completes with no result.
    auto quitter = std::make_shared<ScriptedFilter>();
    quitter->giveUp = true;
    auto empty = CookFilterTask::cook(input, quitter, FilterOptionsEmpty(), dir.path());
    empty->start(false);
    EXPECT_EQ(empty->progress(), 1.0f);
    EXPECT_FALSE(empty->resultSequence());
    EXPECT_EQ(quitter->events(), (Events{"prepare", "apply", "cleanup"}));
}

TEST_F(CookTasks, ApplyProgressStaysWithinItsRange) {
    auto task =
        CookFilterTask::cook(input, std::make_shared<ScriptedFilter>(), FilterOptionsEmpty(), dir.path());
    struct Case {
        float in, stored;
    };
    // Reports from outside are held to 0 through 0.99, so 7 becomes 0.99 and -1 becomes 0. They
    // can therefore reach neither 1 nor -1, the values that mean finished and cancelled. NAN needs
    // its own case because every ordered comparison with it is false.
    for (Case c : {Case{0.5f, 0.5f}, Case{0.995f, 0.99f}, Case{7, 0.99f}, Case{-1, 0}, Case{NAN, 0}}) {
        task->setProgress(c.in);
        EXPECT_EQ(task->progress(), c.stored) << c.in;
    }
}

} // namespace

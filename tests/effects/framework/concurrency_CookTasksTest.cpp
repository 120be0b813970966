// Queue-and-cancel cycles of previews on the worker and applies on their own threads, for
// ThreadSanitizer: the button is touched only on the main thread, cancelled previews report not
// finished, and every run that prepared also cleaned up.

#include "effects/framework/CookTasks.h"
#include "tests/effects/framework/CookTaskFixtures.h"
#include "tests/effects/kit/FilterTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(CookTasksConcurrency, TwoHundredQueueAndCancelCycles) {
    vtest::TempDir dir;
    auto input = fxtest::sequenceOf(fxtest::noise(40000, 2, 5), 2, dir.path());
    ASSERT_TRUE(input);
    auto filter = std::make_shared<fxtest::ScriptedFilter>();
    auto button = std::make_shared<fxtest::FakeButton>(0.5f);
    fxtest::ReportCollector collector;
    auto worker = BackgroundWorker::create();
    worker->setDelegate(&collector);

    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i) {
        // The editor's order: cancel what is queued, then queue the new request.
        worker->cancelAllTasks();
        worker->addTask(
            CookPreviewTask::cookPreviewOf(input, filter, FilterOptionsEmpty(), button, dir.path()));
        if (i % 3 == 0) fnd::RunLoop::main().runOnce();
    }
    ASSERT_TRUE(worker->waitForAllTasks(30.0));
    ASSERT_TRUE(fxtest::pumpUntil([&] { return collector.reports.size() == std::size_t(kCycles); }));
    fnd::RunLoop::main().runOnce();

    const auto finished = std::count_if(collector.reports.begin(), collector.reports.end(),
                                        [](const auto &r) { return r.second; });
    EXPECT_GE(finished, 1) << "the last request is never cancelled";
    EXPECT_TRUE(collector.reports.back().second);
    for (const auto &[task, done] : collector.reports) {
        auto preview = std::dynamic_pointer_cast<CookPreviewTask>(task);
        ASSERT_TRUE(preview);
        EXPECT_EQ(bool(preview->resultSequence()), done);
    }
    const auto events = filter->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "prepare"),
              std::count(events.begin(), events.end(), "cleanup"));
    EXPECT_EQ(button->offMainThread.load(), 0);
    EXPECT_FALSE(button->busy());
    // A request made while the last one's `done` is still on its way remembers the ring at 0, so
    // the ring ends at 0.5 or at 0, never at a value a render reported.
    EXPECT_TRUE(button->progress() == 0.5f || button->progress() == 0.0f) << button->progress();

    // Applies cancelled at every stage of their run, from the main thread.
    std::vector<std::shared_ptr<CookFilterTask>> applies;
    for (int i = 0; i < 40; ++i) {
        auto filterForApply = std::make_shared<fxtest::ScriptedFilter>();
        auto task = CookFilterTask::cook(input, filterForApply, FilterOptionsEmpty(), dir.path());
        task->start(true);
        if (i % 2) task->cancel();
        (void)task->progress();
        applies.push_back(task);
    }
    ASSERT_TRUE(CookFilterTask::waitForRunningApplies(30.0));
    for (const auto &t : applies) {
        const float p = t->progress();
        EXPECT_TRUE(p == 1.0f || p == -1.0f) << p;
        if (p == 1.0f) {
            EXPECT_TRUE(t->resultSequence());
        }
    }

    worker->setDelegate(nullptr);
    worker->shutdown();
    fnd::RunLoop::main().discardPendingWork();
}

} // namespace

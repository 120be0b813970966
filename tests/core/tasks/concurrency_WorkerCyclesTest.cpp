#include "core/tasks/BackgroundWorker.h"

#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class Busy : public BackgroundWorkerCancellableTask {
public:
    void doBackgroundWork() override {
        for (int i = 0; i < 500 && !backgroundWorkCancelled(); ++i)
            sum.fetch_add(i, std::memory_order_relaxed);
        ran.store(true);
    }
    std::atomic<long> sum{0};
    std::atomic<bool> ran{false};
};

class Tally : public BackgroundWorkerDelegate {
public:
    void backgroundWorkerTask(BackgroundWorker *, const std::shared_ptr<BackgroundWorkerTask> &,
                              bool finished) override {
        ++(finished ? finishedCount : cancelledCount);
    }
    int finishedCount = 0, cancelledCount = 0;
};

// The editor's pattern before every apply: add, cancel everything, wait until idle. A thousand of
// them in a row must neither lose, double nor hang a task.
TEST(WorkerCycles, AThousandAddCancelWaitCyclesReturnEveryTaskOnce) {
    Tally tally;
    auto worker = BackgroundWorker::create();
    worker->setDelegate(&tally);
    constexpr int kCycles = 1000;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        auto first = std::make_shared<Busy>();
        auto second = std::make_shared<Busy>();
        worker->addTask(first);
        worker->addTask(second);
        worker->cancelAllTasks();
        ASSERT_TRUE(worker->waitForAllTasks(10.0)) << "cycle " << cycle;
        // Once idle, both tasks have run or been passed over by the cancel; either way they are done.
        ASSERT_TRUE(first->backgroundWorkCancelled());
        ASSERT_TRUE(second->backgroundWorkCancelled());
    }
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] { return tally.finishedCount + tally.cancelledCount == 2 * kCycles; }, 20.0));
    EXPECT_EQ(tally.cancelledCount, 2 * kCycles);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(tally.finishedCount + tally.cancelledCount, 2 * kCycles);

    // A task added after all the cancels runs normally.
    auto last = std::make_shared<Busy>();
    worker->addTask(last);
    ASSERT_TRUE(worker->waitForAllTasks(10.0));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return tally.finishedCount == 1; }, 10.0));
    EXPECT_TRUE(last->ran.load());
    worker->setDelegate(nullptr);
    worker->shutdown();
}

} // namespace

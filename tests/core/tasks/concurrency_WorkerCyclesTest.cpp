#include "core/tasks/BackgroundWorker.h"

#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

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
    void backgroundWorkerTask(BackgroundWorker *, const std::shared_ptr<BackgroundWorkerTask> &task,
                              bool finished) override {
        ++(finished ? finishedCount : cancelledCount);
        ++deliveries[task.get()];
        // Not finished exactly when the cancel reached the task.
        if (finished == static_cast<Busy *>(task.get())->backgroundWorkCancelled()) ++mismatches;
    }
    int finishedCount = 0, cancelledCount = 0, mismatches = 0;
    std::map<const void *, int> deliveries;
};

// The editor's pattern before every apply: add, cancel everything, wait until idle. A thousand of
// them in a row must neither lose, double nor hang a task.
TEST(WorkerCycles, AThousandAddCancelWaitCyclesReturnEveryTaskOnce) {
    Tally tally;
    auto worker = BackgroundWorker::create();
    worker->setDelegate(&tally);
    constexpr int kCycles = 1000;
    std::vector<std::shared_ptr<Busy>> tasks; // kept, so no two tasks share an address
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        auto first = std::make_shared<Busy>();
        auto second = std::make_shared<Busy>();
        worker->addTask(first);
        worker->addTask(second);
        worker->cancelAllTasks();
        // A task the worker had already finished is out of the queue and keeps its flag, so the
        // two may come back either way; each comes back once.
        ASSERT_TRUE(worker->waitForAllTasks(10.0)) << "cycle " << cycle;
        tasks.push_back(first);
        tasks.push_back(second);
    }
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] { return tally.finishedCount + tally.cancelledCount == 2 * kCycles; }, 20.0));
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(tally.finishedCount + tally.cancelledCount, 2 * kCycles);
    // A task that finished before the cancel reached it comes back finished; the rest cancelled.
    EXPECT_GT(tally.cancelledCount, 0);
    EXPECT_EQ(tally.mismatches, 0);
    EXPECT_EQ(tally.deliveries.size(), std::size_t(2 * kCycles)) << "each task once";
    const int finishedBefore = tally.finishedCount;

    // A task added after all the cancels runs normally.
    auto last = std::make_shared<Busy>();
    worker->addTask(last);
    ASSERT_TRUE(worker->waitForAllTasks(10.0));
    ASSERT_TRUE(
        fnd::RunLoop::main().runUntil([&] { return tally.finishedCount == finishedBefore + 1; }, 10.0));
    EXPECT_TRUE(last->ran.load());
    worker->setDelegate(nullptr);
    worker->shutdown();
}

} // namespace

/*
 * Puts a background worker under load from several producer threads while the main thread keeps
 * cancelling, then checks that the finished and cancelled callbacks add up to the number of tasks
 * added.
 */
#include "core/tasks/BackgroundWorker.h"

#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Spin : public BackgroundWorkerCancellableTask {
public:
    void doBackgroundWork() override {
        // Checks for a cancel at every step, so a running task can stop early.
        for (int i = 0; i < 2000 && !backgroundWorkCancelled(); ++i) sum += i;
    }
    long sum = 0;
};

class Count : public BackgroundWorkerDelegate {
public:
    void backgroundWorkerTask(BackgroundWorker*, const std::shared_ptr<BackgroundWorkerTask>&, bool finished) override {
        ++(finished ? done : cancelled);
    }
    int done = 0, cancelled = 0;
};

// Producers on several threads, cancels and waits from main: every task comes back exactly once.
TEST(BackgroundWorkerConcurrency, EveryTaskComesBackOnceUnderCancelStorm) {
    Count count;
    auto worker = BackgroundWorker::create();
    worker->setDelegate(&count);
    constexpr int kThreads = 4, kPerThread = 50;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) worker->addTask(std::make_shared<Spin>());
        });
    for (int i = 0; i < 20; ++i) {
        worker->cancelAllTasks();
        std::this_thread::yield();
    }
    for (auto& p : producers) p.join();
    ASSERT_TRUE(worker->waitForAllTasks(20.0));
    // The callbacks arrive through the main loop, so waiting for the tasks alone is not enough.
    // The total must reach 4 × 50 = 200.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return count.done + count.cancelled == kThreads * kPerThread; }, 20.0));
    // The delegate lives on this stack, so it is detached before shutdown.
    worker->setDelegate(nullptr);
    worker->shutdown();
}

} // namespace

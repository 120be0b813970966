/*
 * Tests that a background worker runs tasks in order, reports each one on the main thread, and
 * copes with cancelling, waiting and shutdown. Tasks write their names to a shared journal from
 * the worker's thread, and the delegate adds the finished flag when the main run loop delivers the
 * result. Waiting for the worker is therefore not enough to see deliveries: a test must also pump
 * the main loop.
 */
#include "core/tasks/BackgroundWorker.h"

#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Records the order tasks ran in and came back in.
struct Journal {
    // Guards the list of tasks that ran, which is filled on the worker's thread. Deliveries are
    // written and read on the main thread, so they go without it.
    std::mutex lock;
    std::vector<std::string> ran;
    std::vector<std::pair<std::string, bool>> delivered;
};

class NamedTask : public BackgroundWorkerCancellableTask {
public:
    NamedTask(std::string name, Journal& j) : name(std::move(name)), journal(j) {}
    void doBackgroundWork() override {
        {
            std::lock_guard<std::mutex> g(journal.lock);
            journal.ran.push_back(name);
        }
        // Set after the journal entry, so a test that sees it true knows the task is already
        // recorded as run.
        started.store(true);
        // Holds the worker until released or cancelled, so tests can act while it runs.
        while (holding.load() && !backgroundWorkCancelled()) std::this_thread::yield();
    }
    std::string name;
    Journal& journal;
    std::atomic<bool> started{false};
    // Must be set before the task is added; otherwise the task may find it false and return at
    // once.
    std::atomic<bool> holding{false};
};

class PlainTask : public BackgroundWorkerTask {
public:
    explicit PlainTask(Journal& j) : journal(j) {}
    void doBackgroundWork() override {
        std::lock_guard<std::mutex> g(journal.lock);
        journal.ran.push_back("plain");
    }
    Journal& journal;
};

class Recorder : public BackgroundWorkerDelegate {
public:
    explicit Recorder(Journal& j) : journal(j) {}
    void backgroundWorkerTask(BackgroundWorker*, const std::shared_ptr<BackgroundWorkerTask>& task,
                              bool finished) override {
        EXPECT_TRUE(fnd::isMainThread());
        std::string name = "plain";
        // A task of another type has no name to read and is journalled as "plain".
        if (auto* n = dynamic_cast<NamedTask*>(task.get())) name = n->name;
        journal.delivered.emplace_back(name, finished);
    }
    Journal& journal;
};

class BackgroundWorkerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The delegate goes first, so the worker no longer points at the recorder while it shuts
        // down; what is still queued on the main loop is then dropped before the next test.
        worker->setDelegate(nullptr);
        worker->shutdown();
        fnd::RunLoop::main().discardPendingWork();
    }
    bool deliver(std::size_t n) {
        return fnd::RunLoop::main().runUntil([&] { return journal.delivered.size() >= n; }, 5.0);
    }
    Journal journal;
    Recorder recorder{journal};
    // Declared last because its initializer hands out the recorder's address, and so that it is
    // destroyed before the recorder and journal.
    std::shared_ptr<BackgroundWorker> worker = [this] {
        auto w = BackgroundWorker::create();
        w->setDelegate(&recorder);
        return w;
    }();
};

TEST_F(BackgroundWorkerTest, RunsInOrderAndDeliversInOrderOnMain) {
    for (const char* n : {"a", "b", "c"}) worker->addTask(std::make_shared<NamedTask>(n, journal));
    worker->addTask(std::make_shared<PlainTask>(journal));
    ASSERT_TRUE(worker->waitForAllTasks(5.0));
    ASSERT_TRUE(deliver(4));
    EXPECT_EQ(journal.ran, (std::vector<std::string>{"a", "b", "c", "plain"}));
    std::vector<std::pair<std::string, bool>> want{{"a", true}, {"b", true}, {"c", true}, {"plain", true}};
    EXPECT_EQ(journal.delivered, want);
}

TEST_F(BackgroundWorkerTest, CancelReachesRunningAndQueuedTasksAndLaterTasksRunNormally) {
    auto first = std::make_shared<NamedTask>("first", journal);
    auto second = std::make_shared<NamedTask>("second", journal);
    auto third = std::make_shared<NamedTask>("third", journal);
    second->holding = true;
    worker->addTask(first);
    worker->addTask(second);
    worker->addTask(third);
    while (!second->started.load()) std::this_thread::yield();
    // The second task is running here, so the first has already ended and the third is still
    // queued. That fixes the expected flags: true, false, false.
    worker->cancelAllTasks();
    ASSERT_TRUE(worker->waitForAllTasks(5.0));
    auto later = std::make_shared<NamedTask>("later", journal);
    worker->addTask(later);
    ASSERT_TRUE(worker->waitForAllTasks(5.0));
    ASSERT_TRUE(deliver(4));
    std::vector<std::pair<std::string, bool>> want{
        {"first", true}, {"second", false}, {"third", false}, {"later", true}};
    EXPECT_EQ(journal.delivered, want);
}

TEST_F(BackgroundWorkerTest, WaitWithEmptyQueueReturnsAtOnce) { EXPECT_TRUE(worker->waitForAllTasks(0.0)); }

TEST_F(BackgroundWorkerTest, ShutdownRunsNothingQueuedAndReleasesWaiters) {
    auto blocker = std::make_shared<NamedTask>("blocker", journal);
    blocker->holding = true;
    worker->addTask(blocker);
    while (!blocker->started.load()) std::this_thread::yield();
    worker->addTask(std::make_shared<PlainTask>(journal));
    worker->shutdown(); // cancels the blocker, which then returns
    // Waiting after shutdown must end even though a task was still queued.
    EXPECT_TRUE(worker->waitForAllTasks(5.0));
    // The condition is never true, so this pumps the main loop for the full 0.05 seconds.
    fnd::RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(journal.ran, (std::vector<std::string>{"blocker"}));
}

TEST_F(BackgroundWorkerTest, ShutdownOfIdleWorkerEndsItsThread) {
    // Watches the worker without keeping it alive, so expiry shows that the thread has let go of
    // it too.
    std::weak_ptr<BackgroundWorker> weak = worker;
    worker->shutdown();
    worker.reset();
    // The thread holds the worker until its loop ends; then the worker goes.
    bool gone = fnd::RunLoop::main().runUntil([&] { return weak.expired(); }, 5.0);
    EXPECT_TRUE(gone);
    worker = BackgroundWorker::create(); // for TearDown
}

} // namespace

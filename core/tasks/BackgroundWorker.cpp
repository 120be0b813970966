/*
 * Runs queued tasks one at a time on a detached thread and reports each one that ran on the main
 * run loop. addTask feeds the queue, backgroundLoop works off its head, and waiters sleep until
 * the queue is empty or the loop has ended. The thread holds a reference to the worker, which
 * therefore lives until shutdown ends the loop.
 */
#include "core/tasks/BackgroundWorker.h"

#include "platform/foundation/RunLoop.h"

#include <chrono>
#include <thread>

std::shared_ptr<BackgroundWorker> BackgroundWorker::create() {
    std::shared_ptr<BackgroundWorker> worker(new BackgroundWorker());
    std::thread([self = worker] { self->backgroundLoop(); }).detach();
    return worker;
}

BackgroundWorker::~BackgroundWorker() = default;

void BackgroundWorker::shutdown() {
    // Set before the signal, so the woken loop finds the flag and leaves instead of waiting again.
    shouldShutDown_.store(true);
    cancelAllTasks();
    taskQueue_.specialSignal();
}

void BackgroundWorker::addTask(std::shared_ptr<BackgroundWorkerTask> task) {
    if (!task) return;
    if (auto* c = dynamic_cast<BackgroundWorkerCancellableTask*>(task.get())) c->setBackgroundWorkCancelled(false);
    taskQueue_.addMessage(std::move(task));
}

void BackgroundWorker::cancelAllTasks() {
    std::lock_guard<std::recursive_mutex> guard(taskQueue_.getLock());
    for (const auto& task : taskQueue_)
        if (auto* c = dynamic_cast<BackgroundWorkerCancellableTask*>(task.get())) c->setBackgroundWorkCancelled(true);
}

bool BackgroundWorker::idle() const { return loopEnded_.load() || !taskQueue_.messagesAreAvailable(); }

void BackgroundWorker::waitForAllTasks() {
    std::unique_lock<std::mutex> lock(taskCompleteLock_);
    taskComplete_.wait(lock, [this] { return idle(); });
}

bool BackgroundWorker::waitForAllTasks(double timeoutSeconds) {
    std::unique_lock<std::mutex> lock(taskCompleteLock_);
    return taskComplete_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return idle(); });
}

void BackgroundWorker::dispatchFinishedTask(const std::shared_ptr<BackgroundWorkerTask>& task) {
    // The cancel flag is read at delivery, not when the work ended; tasks that are not cancellable
    // count as finished.
    bool finished = true;
    if (auto* c = dynamic_cast<BackgroundWorkerCancellableTask*>(task.get())) finished = !c->backgroundWorkCancelled();
    if (BackgroundWorkerDelegate* d = delegate()) d->backgroundWorkerTask(this, task, finished);
}

void BackgroundWorker::backgroundLoop() {
    while (!shouldShutDown_.load()) {
        taskQueue_.blockUntilMessageAvailable(&shouldShutDown_);
        if (auto task = taskQueue_.messageAtHeadOfQueue(); task && !shouldShutDown_.load()) {
            task->doBackgroundWork();
            fnd::RunLoop::main().post([self = shared_from_this(), task] { self->dispatchFinishedTask(task); });
        }
        // Taken off only after the work, so idle() stays false while a task runs. Its completion
        // is posted by then, but the delegate may not have been called yet when a waiter returns.
        taskQueue_.getMessageIfAvailable();
        // Holding the lock here keeps a waiter from missing the wake-up between its idle() check
        // and its sleep.
        std::lock_guard<std::mutex> lock(taskCompleteLock_);
        taskComplete_.notify_all();
    }
    // Tasks still queued are never run; let them go and release anyone waiting for them.
    taskQueue_.removeAllMessages();
    loopEnded_.store(true);
    std::lock_guard<std::mutex> lock(taskCompleteLock_);
    taskComplete_.notify_all();
}

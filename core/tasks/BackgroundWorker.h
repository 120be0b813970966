#pragma once

#include "core/tasks/ThreadSafeMessageQueue.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

/** Work run on a worker's thread. */
class BackgroundWorkerTask {
public:
    virtual ~BackgroundWorkerTask() = default;
    virtual void doBackgroundWork() = 0;
};

/** A task that polls a cancel flag during doBackgroundWork and stops early once it is set.
    The worker sets the flag under the task's own lock. */
class BackgroundWorkerCancellableTask : public BackgroundWorkerTask {
public:
    virtual void setBackgroundWorkCancelled(bool cancelled) {
        std::lock_guard<std::mutex> guard(taskLock_);
        cancelled_.store(cancelled, std::memory_order_relaxed);
    }
    virtual bool backgroundWorkCancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    std::mutex taskLock_;
    std::atomic<bool> cancelled_{false};
};

class BackgroundWorker;

class BackgroundWorkerDelegate {
public:
    virtual ~BackgroundWorkerDelegate() = default;
    /** Main thread, once for every task the worker ran; finished is false exactly when the task
        is cancellable and was cancelled by the time of delivery. */
    virtual void backgroundWorkerTask(BackgroundWorker* worker, const std::shared_ptr<BackgroundWorkerTask>& task,
                                      bool finished) = 0;
};

/** Runs tasks one at a time, in the order queued, on a thread of its own, and hands each back
    to its delegate on the main thread by posting (the worker never waits for the main thread).

    The running task stays at the head of the queue until it is done, so cancelAllTasks reaches
    it and waitForAllTasks returns only after it. The thread keeps the worker alive until its loop
    ends; the owner clears the delegate and calls shutdown() before letting the worker go. */
class BackgroundWorker : public std::enable_shared_from_this<BackgroundWorker> {
public:
    /** Creates the worker and starts its thread. */
    static std::shared_ptr<BackgroundWorker> create();
    ~BackgroundWorker();

    /** Ends the loop: cancels every task, and wakes the thread. Tasks not yet started are never
        run; they are released, and waiters are woken. Any thread. */
    void shutdown();
    /** Queues a task (a cancellable one has its flag cleared first). Any thread. */
    void addTask(std::shared_ptr<BackgroundWorkerTask> task);
    /** Sets the cancel flag of every queued cancellable task, the running one included; they
        stay queued and come back to the delegate as not finished. */
    void cancelAllTasks();
    /** Blocks until the queue is empty (or the worker has shut down). The delegate calls of the
        last tasks are still pending then; they arrive at the main loop's next turn. */
    void waitForAllTasks();
    /** As waitForAllTasks, giving up after the timeout; answers whether the queue emptied. */
    bool waitForAllTasks(double timeoutSeconds);

    BackgroundWorkerDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(BackgroundWorkerDelegate* delegate) { delegate_.store(delegate); }

    /** Main thread: hands a finished task to the delegate. */
    void dispatchFinishedTask(const std::shared_ptr<BackgroundWorkerTask>& task);

private:
    BackgroundWorker() = default;
    void backgroundLoop();
    bool idle() const;

    ThreadSafeMessageQueue<BackgroundWorkerTask> taskQueue_;
    std::atomic<BackgroundWorkerDelegate*> delegate_{nullptr};
    std::atomic<bool> shouldShutDown_{false};
    std::atomic<bool> loopEnded_{false};
    std::mutex taskCompleteLock_;
    std::condition_variable taskComplete_;
};

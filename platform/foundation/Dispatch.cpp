/*
 * Hands closures to the main run loop or to process-wide worker threads. A block for a global
 * queue goes into a deque under a lock, and a detached worker takes it out and runs it with the
 * lock released. A delayed block first waits in a one-shot timer on the main loop, which then runs
 * it there or passes it to its global queue.
 */
#include "platform/foundation/Dispatch.h"

#include "platform/foundation/Threading.h"
#include "platform/foundation/Timer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fnd {

namespace {

class MainQueue final : public DispatchQueue {
public:
    void async(std::function<void()> fn) override { RunLoop::main().post(std::move(fn)); }
    bool isMain() const override { return true; }
};

// lock_ guards the deque, outstanding_ and started_.
class GlobalQueue final : public DispatchQueue {
public:
    explicit GlobalQueue(int nice) : nice_(nice) {}

    void async(std::function<void()> fn) override {
        if (!fn) return;
        {
            std::lock_guard<std::mutex> g(lock_);
            queue_.push_back(std::move(fn));
            // Counted on submission rather than at the start of the run, so waitIdle cannot see
            // zero while a block is still queued.
            ++outstanding_;
            startThreadsLocked();
        }
        work_.notify_one();
    }

    // Waits for the count to reach zero, so blocks added meanwhile prolong the wait. A block
    // calling this on its own queue counts itself and would use up the whole timeout.
    bool waitIdle(double seconds) {
        std::unique_lock<std::mutex> lk(lock_);
        return idle_.wait_for(lk, std::chrono::duration<double>(seconds > 0 ? seconds : 0),
                              [&] { return outstanding_ == 0; });
    }

private:
    static constexpr int kThreads = 2;

    void startThreadsLocked() {
        // The queues live for the whole process, so their threads are detached and never joined.
        while (started_ < kThreads) {
            ++started_;
            if (!Thread::detachNewThread([this] { workerLoop(); })) break;
        }
    }

    void workerLoop() {
        if (nice_ != 0) Thread::setCurrentThreadNice(nice_);
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lk(lock_);
                // The predicate covers spurious wakeups and a notification sent before this worker
                // began waiting.
                work_.wait(lk, [&] { return !queue_.empty(); });
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            // Run without the lock, so a block may submit more work to the same queue.
            fn();
            fn = nullptr; // what the block captured goes before it counts as done
            {
                std::lock_guard<std::mutex> g(lock_);
                if (--outstanding_ == 0) idle_.notify_all();
            }
        }
    }

    const int nice_;
    std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t outstanding_ = 0;
    int started_ = 0;
};

GlobalQueue &global(Dispatch::Priority p) {
    // Never destroyed: their detached threads use them until the process ends.
    static GlobalQueue *low = new GlobalQueue(10);
    static GlobalQueue *normal = new GlobalQueue(0);
    return p == Dispatch::Priority::Low ? *low : *normal;
}

} // namespace

DispatchQueue &Dispatch::mainQueue() {
    static MainQueue *q = new MainQueue;
    return *q;
}

DispatchQueue &Dispatch::globalQueue(Priority priority) { return global(priority); }

void Dispatch::after(TimeInterval seconds, DispatchQueue &queue, std::function<void()> fn) {
    if (!fn) return;
    // Written as a negation so that NaN becomes 0 along with negative delays.
    if (!(seconds > 0)) seconds = 0;
    RunLoop &loop = RunLoop::main();
    // The timer must not repeat, because its callback may move fn away. It holds queue by
    // reference, so the queue has to outlive it.
    auto timer = Timer::timerWithTimeInterval(seconds, nullptr, "dispatchAfter", false,
                                              [&queue, fn = std::move(fn)]() mutable {
                                                  if (queue.isMain())
                                                      fn();
                                                  else
                                                      queue.async(std::move(fn));
                                              });
    // The deadline counts from the call, whichever thread makes it.
    timer->setFireDate(loop.now() + seconds);
    loop.addTimer(timer, RunLoopMode::Common);
}

bool Dispatch::waitForGlobalQueue(Priority priority, double seconds) {
    return global(priority).waitIdle(seconds);
}

} // namespace fnd

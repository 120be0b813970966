#pragma once

// Fakes for the preview and apply task tests: a play button that notes every change and the
// thread it came on, and a flattening filter that records its run and can hold it at a gate.

#include "effects/framework/CookTasks.h"
#include "effects/framework/FlatteningFilter.h"
#include "platform/foundation/RunLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fxtest {

class FakeButton : public PreviewProgressButton {
public:
    explicit FakeButton(float progress = 0) : progress_(progress) {}
    float progress() const override { return progress_; }
    void setProgress(float p) override {
        offMainThread += !fnd::isMainThread();
        progress_ = p;
        progressHistory.push_back(p);
    }
    void setBusy(bool busy) override {
        offMainThread += !fnd::isMainThread();
        busy_ = busy;
        (busy ? busyOn : busyOff)++;
    }
    bool busy() const { return busy_; }

    std::atomic<int> offMainThread{0};
    int busyOn = 0, busyOff = 0;
    std::vector<float> progressHistory;

private:
    float progress_;
    bool busy_ = false;
};

/** Opens once; waiters give up after a timeout so a broken hand-off fails instead of hanging. */
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait(double seconds = 10) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::duration<double>(seconds), [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

/** Halves its samples and records prepare, each chunk and cleanup with the thread they ran on.
    It can stop at a gate in prepare or before a chunk, telling `reached` first. */
class ScriptedFilter : public FlatteningFilter {
public:
    std::string className() const override { return "ScriptedFilter"; }
    std::string localizedName() const override { return "Scripted"; }
    std::string localizedSection() const override { return "Test"; }
    std::string localizedDescription() const override { return "Records its run"; }
    bool hasUI() const override { return true; }

    void prepareWithOptions(const FilterOptionsDictionary &) override {
        note("prepare");
        if (holdInPrepare) hold();
    }
    void cleanupWithOptions(const FilterOptionsDictionary &) override { note("cleanup"); }
    void filterData(float *data, std::uint32_t length, std::uint32_t channels,
                    const FilterOptionsDictionary &, std::uint32_t offset, std::uint32_t) override {
        note("chunk");
        if (holdBeforeChunkAt >= 0 && offset == std::uint32_t(holdBeforeChunkAt)) hold();
        for (std::size_t i = 0; i < std::size_t(length) * channels; ++i)
            data[i] *= 0.5f;
    }
    FilterResult applyToSequence(const FilterInput &s, const FilterOptionsDictionary &o, ProgressProtocol *p,
                                 const std::string &f) override {
        note("apply");
        if (reportOneFirst && p) p->setProgress(1.0f);
        if (giveUp) return nullptr;
        return FlatteningFilter::applyToSequence(s, o, p, f);
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    /** Whether every event ran on one thread, and whether that was the main thread. */
    bool oneThread(bool *onMain = nullptr) const {
        std::lock_guard<std::mutex> g(lock_);
        for (auto id : threads_)
            if (id != threads_.front()) return false;
        if (onMain) *onMain = !threads_.empty() && threads_.front() == mainThread_;
        return true;
    }

    bool holdInPrepare = false;
    long holdBeforeChunkAt = -1;
    bool reportOneFirst = false;
    bool giveUp = false;
    Gate reached, release;

private:
    void note(const char *what) {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(what);
        threads_.push_back(std::this_thread::get_id());
    }
    void hold() {
        reached.open();
        release.wait();
    }
    mutable std::mutex lock_;
    std::vector<std::string> events_;
    std::vector<std::thread::id> threads_;
    const std::thread::id mainThread_ = std::this_thread::get_id();
};

/** Collects the worker's reports. */
class ReportCollector : public BackgroundWorkerDelegate {
public:
    void backgroundWorkerTask(BackgroundWorker *, const std::shared_ptr<BackgroundWorkerTask> &task,
                              bool finished) override {
        reports.emplace_back(task, finished);
    }
    std::vector<std::pair<std::shared_ptr<BackgroundWorkerTask>, bool>> reports;
};

/** Pumps the main loop until `pred` or 10 s of real time. */
inline bool pumpUntil(const std::function<bool()> &pred) { return fnd::RunLoop::main().runUntil(pred, 10.0); }

} // namespace fxtest

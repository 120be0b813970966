/*
 * Runs one filter over one sequence, as a preview or as a lasting apply, and keeps the result
 * behind a mutex until it is fetched. A preview does its filter work on the worker and posts
 * progress and completion to the main loop, where the button is driven. An apply writes its
 * progress into an atomic that other threads can read, and stores its result before the closing
 * 1.0 or −1.0. Posted closures and apply threads hold a shared pointer to their task, so tasks
 * come from the factory functions, which create them under shared ownership.
 */
#include "effects/framework/CookTasks.h"

#include "core/storage/OrvelWaveSequence.h"
#include "platform/dsp/ScopedFlushDenormals.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

// Preview ----------------------------------------------------------------------------------------

std::shared_ptr<CookPreviewTask> CookPreviewTask::cookPreviewOf(FilterInput sequence,
                                                                std::shared_ptr<VelmoraFilter> filter,
                                                                FilterOptionsDictionary options,
                                                                std::shared_ptr<PreviewProgressButton> button,
                                                                std::string folder) {
    return std::make_shared<CookPreviewTask>(Key{}, std::move(sequence), std::move(filter),
                                             std::move(options), std::move(button), std::move(folder));
}

// The old progress has to be read before the body sets the button to 0. It is read from the
// member, since the parameter is already moved from; that relies on button_ being declared ahead
// of oldProgress_.
CookPreviewTask::CookPreviewTask(Key, FilterInput sequence, std::shared_ptr<VelmoraFilter> filter,
                                 FilterOptionsDictionary options,
                                 std::shared_ptr<PreviewProgressButton> button, std::string folder)
    : filter_(std::move(filter)), sequence_(std::move(sequence)), options_(std::move(options)),
      button_(std::move(button)), oldProgress_(button_ ? button_->progress() : 0),
      folder_(std::move(folder)) {
    if (button_) {
        button_->setProgress(0);
        button_->setBusy(true);
    }
}

void CookPreviewTask::doBackgroundWork() {
    if (!filter_ || cancelled()) return;
    FilterResult result;
    {
        dsp::ScopedFlushDenormals flush;
        filter_->prepareWithOptions(options_);
        // A cancel during prepare skips the apply but not the cleanup, so what prepare set up in
        // the filter does not reach its next run.
        if (!cancelled()) result = filter_->applyToSequence(sequence_, options_, this, folder_);
        filter_->cleanupWithOptions(options_);
    }
    if (cancelled()) return; // the result goes with `result`
    {
        std::lock_guard<std::mutex> guard(resultLock_);
        resultSequence_ = std::move(result);
    }
    // Posted after the result is stored, so done runs with the result in place; the captured
    // pointer keeps the task alive until then.
    fnd::RunLoop::main().post([self = shared_from_this()] { self->done(); });
}

void CookPreviewTask::restoreButton() {
    if (!button_) return;
    button_->setBusy(false);
    button_->setProgress(oldProgress_);
}

void CookPreviewTask::done() { restoreButton(); }

void CookPreviewTask::updateProgress(float progress) {
    // The cancel is checked again because it may arrive between the post and this call; a late
    // report would otherwise overwrite the progress that restoreButton put back.
    if (!cancelled() && button_) button_->setProgress(progress);
}

void CookPreviewTask::setBackgroundWorkCancelled(bool cancelled) {
    BackgroundWorkerCancellableTask::setBackgroundWorkCancelled(cancelled);
    if (!cancelled) return;
    {
        std::lock_guard<std::mutex> guard(resultLock_);
        // A preview that had already finished gives up its stored result too.
        resultSequence_.reset();
    }
    if (fnd::RunLoop::main().isLoopThread())
        restoreButton();
    else
        fnd::RunLoop::main().post([self = shared_from_this()] { self->restoreButton(); });
}

void CookPreviewTask::setProgress(float progress) {
    if (cancelled()) return;
    fnd::RunLoop::main().post([self = shared_from_this(), progress] { self->updateProgress(progress); });
}

FilterResult CookPreviewTask::resultSequence() const {
    std::lock_guard<std::mutex> guard(resultLock_);
    return resultSequence_;
}

// Apply ------------------------------------------------------------------------------------------

namespace {

// The count covers asynchronous applies; each thread lowers it under the lock when its run ends
// and then wakes the waiters.
struct RunningApplies {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

RunningApplies &runningApplies() {
    static RunningApplies *r = new RunningApplies(); // outlives threads still ending at exit
    return *r;
}

} // namespace

std::shared_ptr<CookFilterTask> CookFilterTask::cook(FilterInput sequence,
                                                     std::shared_ptr<VelmoraFilter> filter,
                                                     FilterOptionsDictionary options, std::string folder) {
    return std::make_shared<CookFilterTask>(Key{}, std::move(sequence), std::move(filter), std::move(options),
                                            std::move(folder));
}

CookFilterTask::CookFilterTask(Key, FilterInput sequence, std::shared_ptr<VelmoraFilter> filter,
                               FilterOptionsDictionary options, std::string folder)
    : filter_(std::move(filter)), sequence_(std::move(sequence)), options_(std::move(options)),
      folder_(std::move(folder)) {}

// A null filter leaves the result null and still ends at 1.0 unless cancelled. A cancelled run
// stores whatever FilterRun returned.
void CookFilterTask::performFilter() {
    FilterResult result;
    if (filter_) {
        result = FilterRun(*filter_, sequence_, options_, this, folder_);
        fnd::Log("CFT %@ RS %@", filter_->className(), result);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        resultSequence_ = result;
    }
    // Must follow the store above: a thread that sees 1.0 or −1.0 can then fetch the final result
    // at once.
    progress_.store(cancelled() ? -1.0f : 1.0f);
}

void CookFilterTask::start(bool async) {
    if (!async) {
        performFilter();
        return;
    }
    RunningApplies &r = runningApplies();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Counted before the thread exists; otherwise a wait starting in between could see 0 and
        // miss this run.
        ++r.count;
    }
    std::thread([self = shared_from_this()] {
        self->performFilter();
        RunningApplies &running = runningApplies();
        std::lock_guard<std::mutex> guard(running.lock);
        --running.count;
        running.ended.notify_all();
    }).detach();
}

bool CookFilterTask::waitForRunningApplies(double timeoutSeconds) {
    RunningApplies &r = runningApplies();
    std::unique_lock<std::mutex> lock(r.lock);
    // The condition is tested before waiting and again at the timeout, so a timeout of 0 simply
    // answers whether the count is 0.
    return r.ended.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                            [&r] { return r.count == 0; });
}

void CookFilterTask::setProgress(float progress) {
    // NaN is dropped because clamp would pass it through. The clamp turns a reported 1.0 into 0.99
    // and −0.2 into 0, so a report cannot be taken for the closing 1.0 or −1.0.
    if (std::isnan(progress)) return;
    progress_.store(std::clamp(progress, 0.0f, 0.99f));
}

FilterResult CookFilterTask::resultSequence() const {
    std::lock_guard<std::mutex> guard(lock_);
    return resultSequence_;
}

std::shared_ptr<VelmoraTrack> CookFilterTask::track() const {
    std::lock_guard<std::mutex> guard(lock_);
    return track_;
}

void CookFilterTask::setTrack(std::shared_ptr<VelmoraTrack> track) {
    std::lock_guard<std::mutex> guard(lock_);
    track_ = std::move(track);
}

fnd::Range CookFilterTask::range() const {
    std::lock_guard<std::mutex> guard(lock_);
    return range_;
}

void CookFilterTask::setRange(fnd::Range range) {
    std::lock_guard<std::mutex> guard(lock_);
    range_ = range;
}

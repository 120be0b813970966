#pragma once

// The two ways a filter run leaves the main thread.
//
// CookPreviewTask renders the live preview on the editor's preview worker and shows its progress
// on the play button; CookFilterTask applies the filter for good on a thread of its own under a
// progress overlay. Both are the run's progress target, carry a snapshot of the options and use
// the registry's one object of the filter; the editor never lets two runs of one filter overlap
// (it cancels the preview worker and waits until it is idle before an apply).
//
// Whenever a run's prepare step was called, its cleanup is called too, also after a cancel, so
// the filter never carries one run's state into the next.

#include "core/tasks/BackgroundWorker.h"
#include "core/tasks/ProgressMonitorOperation.h"
#include "effects/framework/VelmoraFilter.h"
#include "platform/foundation/Range.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class VelmoraTrack;

/** The play button as a preview drives it: a progress ring and a busy spinner. Main thread. */
class PreviewProgressButton {
public:
    virtual ~PreviewProgressButton() = default;
    virtual float progress() const = 0;
    virtual void setProgress(float progress) = 0;
    virtual void setBusy(bool busy) = 0;
};

class CookPreviewTask final : public BackgroundWorkerCancellableTask,
                              public ProgressProtocol,
                              public std::enable_shared_from_this<CookPreviewTask> {
    struct Key {};

public:
    /** Main thread. Keeps all five; remembers the button's progress, sets it to 0 and makes the
        button busy. */
    static std::shared_ptr<CookPreviewTask> cookPreviewOf(FilterInput sequence,
                                                          std::shared_ptr<VelmoraFilter> filter,
                                                          FilterOptionsDictionary options,
                                                          std::shared_ptr<PreviewProgressButton> button,
                                                          std::string folder);
    CookPreviewTask(Key, FilterInput sequence, std::shared_ptr<VelmoraFilter> filter,
                    FilterOptionsDictionary options, std::shared_ptr<PreviewProgressButton> button,
                    std::string folder);

    /** Worker thread: prepare, apply, cleanup unless cancelled first; a result that a cancel
        overtook is dropped, otherwise `done` is posted to the main thread. */
    void doBackgroundWork() override;
    /** Main thread: the button stops being busy and shows its old progress. */
    void done();
    /** Main thread: unless cancelled, the button shows `progress`. */
    void updateProgress(float progress);

    /** A cancel puts the button back at once (on the main thread; from another thread by a post). */
    void setBackgroundWorkCancelled(bool cancelled) override;

    // ProgressProtocol, on the worker thread
    /** Unless cancelled, posts updateProgress to the main thread without waiting. */
    void setProgress(float progress) override;
    bool cancelled() const override { return backgroundWorkCancelled(); }

    /** The rendered preview; null until the run finished, and after a cancel. */
    FilterResult resultSequence() const;
    bool autoplayFlag() const { return autoplayFlag_.load(); }
    void setAutoplayFlag(bool autoplay) { autoplayFlag_.store(autoplay); }

    const std::shared_ptr<VelmoraFilter> &filter() const { return filter_; }
    const FilterInput &sequence() const { return sequence_; }
    const FilterOptionsDictionary &options() const { return options_; }

private:
    void restoreButton();

    const std::shared_ptr<VelmoraFilter> filter_;
    const FilterInput sequence_;
    mutable std::mutex resultLock_;
    FilterResult resultSequence_;
    const FilterOptionsDictionary options_;
    const std::shared_ptr<PreviewProgressButton> button_;
    const float oldProgress_;
    std::atomic<bool> autoplayFlag_{false};
    const std::string folder_;
};

class CookFilterTask final : public ProgressProtocol,
                             public ProgressMonitorOperation,
                             public std::enable_shared_from_this<CookFilterTask> {
    struct Key {};

public:
    static std::shared_ptr<CookFilterTask> cook(FilterInput sequence, std::shared_ptr<VelmoraFilter> filter,
                                                FilterOptionsDictionary options, std::string folder);
    CookFilterTask(Key, FilterInput sequence, std::shared_ptr<VelmoraFilter> filter,
                   FilterOptionsDictionary options, std::string folder);

    /** The run: prepare, apply (logged "CFT %@ RS %@"), cleanup; then progress −1.0 when
        cancelled, else 1.0. */
    void performFilter();

    // ProgressMonitorOperation
    /** true: performFilter on a new thread (which keeps the task alive until it ends);
        false: performFilter before returning. */
    void start(bool async) override;
    float progress() const override { return progress_.load(); }
    bool canCancel() const override { return true; }
    /** Asks the filter to stop; the run then ends with progress −1.0. */
    void cancel() override { cancelled_.store(true); }

    // ProgressProtocol, on the run's thread
    /** Stores the value within 0..0.99: the overlay sees the end only when the run returns. */
    void setProgress(float progress) override;
    bool cancelled() const override { return cancelled_.load(); }

    FilterResult resultSequence() const;
    const std::shared_ptr<VelmoraFilter> &filter() const { return filter_; }
    std::shared_ptr<VelmoraTrack> track() const;
    void setTrack(std::shared_ptr<VelmoraTrack> track);
    fnd::Range range() const;
    void setRange(fnd::Range range);

    /** Apply threads still running in the process; waits at most `timeoutSeconds` for none to
        be left (shutdown, tests). Answers whether none is. */
    static bool waitForRunningApplies(double timeoutSeconds);

private:
    const std::shared_ptr<VelmoraFilter> filter_;
    const FilterInput sequence_;
    const FilterOptionsDictionary options_;
    const std::string folder_;
    std::atomic<bool> cancelled_{false};
    std::atomic<float> progress_{0};
    mutable std::mutex lock_; // result, track and range
    FilterResult resultSequence_;
    std::shared_ptr<VelmoraTrack> track_;
    fnd::Range range_;
};

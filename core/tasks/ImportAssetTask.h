#pragma once

#include "core/tasks/ProgressMonitorOperation.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaItem.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class TaskPresenter;

/** Exports one item of the music library unchanged into the documents folder, on a thread of
    its own under a progress overlay; the editor then imports the file with an ImportTask.

    An MP3 item is written under a ".mov" name while the session works and renamed to its ".mp3"
    name once the session has completed (readers probe content, so either name reads). Success
    is the session's completed status. A failed export shows "Import Failed" with the session's
    reason, leaves no file and still ends at 1.0 (the caller finds nothing to import); a
    cancelled one leaves no file and ends at −1.0. Without a session to export with, progress
    is −1.0 and the user is told, so the overlay closes. */
class ImportAssetTask : public ProgressMonitorOperation,
                        public std::enable_shared_from_this<ImportAssetTask> {
    struct Key {};

public:
    /** The asset of the URL; the file name is the legal form of the hint ("Untitled" when nothing
        is left) with the URL's extension, unique in the documents folder. */
    static std::shared_ptr<ImportAssetTask> initWithURL(const std::string &url, const std::string &hint,
                                                        TaskPresenter *presenter);
    ImportAssetTask(Key, const std::string &url, const std::string &hint, TaskPresenter *presenter);

    static std::shared_ptr<ImportAssetTask>
    importAssetWithURL(const std::string &url, const std::string &hint, TaskPresenter *presenter);
    /** A task for the item's asset with its title as hint; null when the item has no asset. */
    static std::shared_ptr<ImportAssetTask> importAssetWithMediaItem(const media::MediaItem &item,
                                                                     TaskPresenter *presenter);
    /** The documents-folder path of name.extension, or of the first "name n.extension"
        (n = 2, 3, ...) that does not exist. */
    static std::string uniqueNameBasedOn(const std::string &name, const std::string &extension);

    /** The session's status; 0 before start. */
    media::AssetExportSessionStatus status() const;
    /** Starts the session's export and waits until it is done or the task is cancelled. */
    void performExport();
    /** Once the session has ended: an MP3 export moves to its final name; a failed one shows
        "Import Failed". Runs once; any thread. */
    void ensureRenamed();

    // ProgressMonitorOperation
    /** Makes the session (pass-through, output type and path set); async exports on a new
        detached thread, otherwise before returning. */
    void start(bool async) override;
    /** 0 before start; the session's progress, at most 0.99, while it runs; 1.0 once completed
        or failed (after ensureRenamed); −1.0 when cancelled or when there is no session. Any thread. */
    float progress() const override;
    bool canCancel() const override { return true; }
    void cancel() override;

    bool cancelled() const { return cancelled_.load(); }
    /** The presenter clears itself before it goes: an alert still on its way to the main thread
        is then dropped. */
    void setPresenter(TaskPresenter *presenter) { presenter_.store(presenter); }
    std::string exportPath() const;
    std::string trueExportPath() const;
    const std::string &fileType() const { return fileType_; }
    const std::string &hint() const { return hint_; }
    const media::URLAsset &songAsset() const { return songAsset_; }

private:
    void exportFinished();

    std::atomic<bool> cancelled_{false};
    const std::string hint_;
    const media::URLAsset songAsset_;
    std::shared_ptr<media::AssetExportSession> exporter_;
    mutable std::mutex lock_;
    std::condition_variable done_;
    bool exportDone_ = false;
    std::string exportPath_;
    std::string trueExportPath_;
    std::string fileType_;
    std::atomic<bool> started_{false};
    bool renamed_ = false;
    std::atomic<TaskPresenter *> presenter_{nullptr};
};

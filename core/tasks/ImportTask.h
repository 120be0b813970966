#pragma once

#include "core/tasks/ProgressMonitorOperation.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class Document;
class ImportTask;
class TaskPresenter;

namespace ui {
class View;
}

/** Told about an import; every operation is optional. */
class ImportTaskDelegate {
public:
    virtual ~ImportTaskDelegate() = default;
    /** The view in which the task shows its progress overlay; asked once, when the task is made. */
    virtual ui::View *importTaskContainerView(ImportTask * /*task*/) { return nullptr; }
    /** The import is about to start (also when an existing file is reused). Main thread. */
    virtual void importTaskWillImport(ImportTask * /*task*/, const std::string & /*sourcePath*/,
                                      const std::string & /*shortName*/, const std::string & /*destPath*/) {}
    /** The WAV file is complete at the destination, or an existing file is reused. Main thread. */
    virtual void importTaskDidImport(ImportTask * /*task*/, const std::string & /*sourcePath*/,
                                     const std::string & /*shortName*/, const std::string & /*destPath*/) {}
};

/** How an import of a given length is handled: at most 900 s at once, up to 7,200 s after a
    question, longer never. */
enum class ImportLengthVerdict { Import, Ask, Refuse };

/** Converts any audio file the platform reads into a 44,100 Hz 32-bit float WAV with the
    source's channel count (at most two; more are mixed down) in a project's "Audio" folder, on a
    thread of its own under a progress overlay, asking first what to do when a file of that name
    is already there.

    The conversion streams through two 256 KB buffers, one decoded and converted in place while
    the other is written on a thread of its own. progress() is a single float the overlay
    polls; the delegate calls come on the main thread, the conversion thread waiting for the
    last one. Never writes over a file that a live wave or a track of the project uses: such an
    import takes the next free "%@ [%d]" name instead. A source that cannot be read creates
    nothing, tells the user and sends no didImport; a write that fails part-way keeps what was
    written and tells the user. The source file itself is only ever read. */
class ImportTask : public ProgressMonitorOperation, public std::enable_shared_from_this<ImportTask> {
    struct Key {};

public:
    static constexpr double kAskAbove = 900.0;
    static constexpr double kRefuseAbove = 7200.0;
    static constexpr std::size_t kBufferBytes = 262144;

    /** Makes the task and, unless it stops at the confirmation sheet (a confirmation view is
        given and the destination exists), tells the delegate it will import and starts. The
        presenter shows the overlay, the sheet and alerts; without one the task runs unseen and
        never asks (a clash then takes a new name). Main thread. */
    static std::shared_ptr<ImportTask> initFromPath(std::string sourcePath,
                                                    std::shared_ptr<Document> document,
                                                    ImportTaskDelegate *delegate, ui::View *confirmationView,
                                                    TaskPresenter *presenter);
    ImportTask(Key, std::string sourcePath, std::shared_ptr<Document> document, ImportTaskDelegate *delegate,
               TaskPresenter *presenter);

    /** initFromPath with a confirmation view. */
    static std::shared_ptr<ImportTask>
    importFileFromPath(std::string sourcePath, std::shared_ptr<Document> document,
                       ImportTaskDelegate *delegate, ui::View *confirmationView, TaskPresenter *presenter);
    /** The same without confirmation: an existing file of the name is replaced, unless in use. */
    static std::shared_ptr<ImportTask> forciblyImportFileFromPath(std::string sourcePath,
                                                                  std::shared_ptr<Document> document,
                                                                  ImportTaskDelegate *delegate,
                                                                  TaskPresenter *presenter);
    /** Seconds of audio in the file; 0 when it cannot be read. */
    static double getFileDuration(const std::string &path);
    static ImportLengthVerdict lengthVerdict(double seconds);
    /** The length check before an import: nothing for a missing file; over 7,200 s the alert
        "Audio too long"; over 900 s the question "Audio very long", importing only on "Import";
        otherwise the import at once. Answers the task when one was started now. Main thread. */
    static std::shared_ptr<ImportTask> checkAndImportFileAtPath(const std::string &path,
                                                                std::shared_ptr<Document> document,
                                                                ImportTaskDelegate *delegate, bool forcibly,
                                                                ui::View *confirmationView,
                                                                TaskPresenter *presenter);

    /** The sheet asking whether to reuse the existing file; the task stays alive until it is
        answered. */
    void confirmOverwrite(ui::View *view);
    /** The first "<base> [n].<extension>", n = 2, 3, ..., that names no file in the project's
        "Audio" folder. */
    std::string unusedItemName(const std::string &fileName) const;
    /** 0 Cancel (nothing happens), 1 "Use existing file", 2 "Import new file". */
    void actionSheetDidDismissWithButtonIndex(int index);
    void importComplete();
    void preconfirmImport();
    /** Creates the project folder when needed, then runs the task under its overlay. */
    void performImport();

    // ProgressMonitorOperation
    void start(bool async) override;
    /** 0 to 0.99 while converting; 1.0 once the delegate has been told; −1.0 when nothing could
        be imported. */
    float progress() const override { return progress_.load(std::memory_order_relaxed); }

    /** Progress after `done` of about `total` frames at 44,100 Hz: 1 − 0.99 × left / total, held
        within [0, 0.99] (the total is only an estimate) and 0 while the total is unknown. */
    static float progressFor(double done, double total);

    /** The conversion, on the calling thread. */
    void performTranscode();

    const std::string &sourcePath() const { return sourcePath_; }
    std::string shortName() const;
    std::string destPath() const;
    const std::shared_ptr<Document> &document() const { return document_; }
    ui::View *container() const { return container_; }
    ImportTaskDelegate *delegate() const { return delegate_.load(); }
    /** The delegate clears itself before it goes. */
    void setDelegate(ImportTaskDelegate *delegate) { delegate_.store(delegate); }
    /** So does the presenter: an alert still on its way to the main thread is then dropped. */
    void setPresenter(TaskPresenter *presenter) { presenter_.store(presenter); }
    /** Whether the last conversion stopped early on a failed write. */
    bool writeFailed() const { return writeFailed_.load(); }

private:
    void begin(ui::View *confirmationView);
    /** Moves the destination to a free name when the current one is a file in use. */
    void avoidFilesInUse();
    void setDestination(std::string shortName);
    /** On the main thread, directly when already there. */
    void alert(std::string title, std::string message) const;

    const std::string sourcePath_;
    mutable std::mutex nameLock_;
    std::string shortName_;
    std::string destPath_;
    const std::shared_ptr<Document> document_;
    std::atomic<float> progress_{0.0f};
    ui::View *container_ = nullptr;
    std::atomic<ImportTaskDelegate *> delegate_;
    std::atomic<TaskPresenter *> presenter_{nullptr};
    std::shared_ptr<ImportTask> keepAlive_;
    std::atomic<bool> writeFailed_{false};
};

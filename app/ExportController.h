#pragma once
// Exporting projects: the choices (format, quality, what follows the export), the description of
// the result with its size estimate, the quick-export settings kept in each project
// ("QuickExport.data"), and the export run itself, a long operation on a thread of its own that
// mixes each project chunk by chunk into one file per project in the documents folder.
//
// Threads: the choices, the description and the delegate calls belong to the main thread. The
// run reads only what it was given at its start, reports progress and its status text through
// atomics and a guarded string, and pauses before a write while an audio-session interruption
// lasts. Cancel works at any moment, also during that pause.

#include "app/AppDelegate.h"
#include "core/tasks/ProgressMonitorOperation.h"
#include "platform/foundation/Threading.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Document;
class ExportController;

using PostExportAction = std::int32_t;
constexpr PostExportAction PostExportActionNone = 0;
constexpr PostExportAction PostExportActionSendToDropbox = 1;
constexpr PostExportAction PostExportActionOpenIn = 2;
constexpr PostExportAction PostExportActionShare = 3;

class ExportControllerDelegate {
public:
    virtual ~ExportControllerDelegate() = default;
    /** An export is to start: the delegate closes the screen and runs the controller under a
        cancellable progress overlay. Main thread. */
    virtual void exportControllerExporting(ExportController* controller) = 0;
};

/** "QuickExport.data": the settings of a project's last export. */
struct QuickExportOptions {
    static constexpr const char* kFileName = "QuickExport.data";
    std::int32_t format = 0;
    std::int32_t quality = 0;
    PostExportAction destination = PostExportActionNone;
    fnd::Value sharingConfiguration = fnd::Value(fnd::Value::Dictionary{});

    /** The dictionary form; "sharing.configuration" is always present. */
    fnd::Value dictionary() const;
    /** Every value checked and clamped to the choices offered: a bad or missing entry reads as 0
        (an empty sharing configuration). */
    static QuickExportOptions fromDictionary(const fnd::Value& options);
    /** Reads a project folder's file; nothing when it is missing or not a dictionary. */
    static std::optional<QuickExportOptions> readFromProject(const std::string& projectFolder);
    /** Writes the file into the project folder atomically. */
    bool writeToProject(const std::string& projectFolder) const;
};

class ExportController : public ProgressMonitorOperation,
                         public AudioSessionInterruptionListener,
                         public std::enable_shared_from_this<ExportController> {
    struct Key {};

public:
    using DocumentPtr = std::shared_ptr<Document>;
    static constexpr std::uint32_t kChunkFrames = 65536;
    static constexpr int kWriteRetries = 3;
    static constexpr double kRingtoneLimitSeconds = 30.0;

    enum SuspendCondition : int { Normal = 0, Interrupted = 1, InterruptionEnded = 2 };

    /** Reads the choices from the user defaults and each project's details (its saved newest
        version when it is not in memory). Main thread. */
    static std::shared_ptr<ExportController> initWithDocuments(std::vector<DocumentPtr> documents,
                                                               ExportControllerDelegate* delegate);
    ExportController(Key, std::vector<DocumentPtr> documents, ExportControllerDelegate* delegate);
    ~ExportController() override;
    /** Not owned: a delegate that goes away before the controller clears it. Main thread. */
    void setDelegate(ExportControllerDelegate* delegate) { delegate_ = delegate; }

    // Choices
    static const std::vector<std::string>& formatTitles();
    static const std::vector<std::string>& qualityTitles();
    static const std::vector<std::string>& destinationTitles();
    std::int32_t format() const { return selections_[0]; }
    std::int32_t quality() const { return selections_[1]; }
    PostExportAction postExportAction() const { return selections_[2]; }
    /** Chooses a row of section 0, 1 or 2 as the screen does: the choice is stored in the user
        defaults; a cloud action while signed out falls back (to the previous row, or row 0 when
        that needed the cloud too) and shows "Not Signed In". Answers the row now chosen. */
    std::int32_t selectRow(std::int32_t section, std::int32_t row);
    bool canRingtone() const { return canRingtone_; }
    bool configNeedsDropbox() const;
    static bool optionsSpecifyRingtone(const fnd::Value& options);
    /** The "share.service" of the user defaults' "sharing.configuration". */
    static std::int32_t postExportShareMethod();

    fnd::Value sharingConfiguration() const { return sharingConfig_; }
    void setSharingConfiguration(const fnd::Value& configuration);
    /** The sharing screen's answer: kept, stored in the user defaults. */
    void sharingConfigurationChanged(const fnd::Value& configuration);

    /** The row texts of the table screen: title and detail of a row, and whether it can be
        chosen. Section 3 is the sharing set-up button. */
    struct RowText {
        std::string title, detail;
        bool enabled = true, checked = false;
    };
    RowText rowText(std::int32_t section, std::int32_t row) const;
    std::string title() const;

    // Description
    /** Replaces each "${key}" of the template by the key's value (numbers by their text). */
    static std::string applyValues(const fnd::Value& values, const std::string& text);
    /** Estimated bytes of the result. */
    std::uint64_t estimatedBytes() const;
    void updateDescription();
    const std::string& description() const { return description_; }

    // Starting
    /** The Done button: checks the sign-in for a cloud action, then tells the delegate. */
    bool doExport();
    /** Exports with the given settings, without the screen. */
    bool quickExport(const QuickExportOptions& options);
    /** The "Not Signed In" alert on screen, if any. */
    std::shared_ptr<void> pendingAlert() const { return alert_; }
    void alertDismissed(int buttonIndex);

    // ProgressMonitorOperation
    void start(bool async) override;
    float progress() const override { return progress_.load(std::memory_order_relaxed); }
    bool canCancel() const override { return true; }
    void cancel() override;
    std::optional<std::string> message() const override;

    /** The run; on the calling thread. */
    void performExport();
    /** Full paths of a completed export, in project order; empty otherwise. */
    std::vector<std::string> exportedFilePaths() const;
    const std::vector<DocumentPtr>& documents() const { return documents_; }
    const std::vector<std::optional<fnd::Value>>& documentDetails() const { return details_; }
    /** Why the last run failed ("" when it did not). */
    std::string failureReason() const;
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

    // AudioSessionInterruptionListener (main thread)
    void audioSessionInterruptionBegan() override;
    void audioSessionInterruptionEnded(bool shouldResume) override;
    /** Export thread: while interrupted, waits for the end (in slices, so Cancel still works),
        then back to normal; answers whether it waited. */
    bool waitForInterruptionToEnd();
    int suspendCondition() const { return suspendLock_.condition(); }

    /** Tests: called on the export thread before each chunk of the export pass is written, with
        the project's index and the chunk's first frame. Set before start. */
    void setChunkObserver(std::function<void(std::size_t, std::uint32_t)> observer) {
        chunkObserver_ = std::move(observer);
    }

    /** The file of a project for the chosen format. */
    std::string exportPathFor(const Document& document) const;
    const char* extension() const;

private:
    void setMessage(std::string text);
    /** Exports one project; false when it failed (the reason is kept). */
    bool exportDocument(Document& document, const fnd::Value& details, const QuickExportOptions& options,
                        double total, double& done);
    bool needsCloud(PostExportAction action) const { return action == 1 || action == 3; }
    void showNotSignedIn(const std::string& message);

    std::vector<DocumentPtr> documents_;
    ExportControllerDelegate* delegate_;
    std::int32_t selections_[3] = {0, 0, 0};
    fnd::Value sharingConfig_;
    std::vector<std::optional<fnd::Value>> details_;
    bool canRingtone_ = true;
    bool destConfigRequired_ = false;
    std::string description_;

    mutable std::mutex lock_;  // guards message_, paths_, failure_
    std::string message_;
    std::vector<std::string> paths_;
    std::string failure_;

    std::atomic<float> progress_{0.0f};
    std::atomic<bool> cancelled_{false};
    fnd::ConditionLock suspendLock_{Normal};
    std::shared_ptr<void> alert_;
    std::function<void(std::size_t, std::uint32_t)> chunkObserver_;
    std::size_t currentDocument_ = 0;
};

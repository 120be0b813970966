#pragma once
// The export screen: a grouped table of the export choices (format, quality, what follows the
// export) and a button row that opens the sharing set-up, with the description of the result in
// the navigation toolbar. The choices, their texts and the run are ExportController's; the screen
// shows them and passes touches on. Done asks the controller to export; the screen's delegate then
// runs the controller as a long operation. Main thread only.
//
// The browser's runner closes the screen, runs the export under a cancellable progress overlay
// over the browser's view, and keeps the browser's action buttons off until the run has ended.

#include "app/ConfigureSharingScreen.h"
#include "app/ExportController.h"
#include "app/Sharing.h"
#include "core/tasks/ProgressMonitorOperation.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Document;
class DocumentBrowser;
class ExportScreen;
class ProgressMonitorView;

class ExportScreenDelegate {
public:
    virtual ~ExportScreenDelegate() = default;
    /** Done was accepted: close the screen and run `run` as a long operation. */
    virtual void exportScreenExporting(ExportScreen& screen, const std::shared_ptr<ExportController>& run) = 0;
};

class ExportScreen : public ui::ViewController,
                     public ui::TableViewDataSource,
                     public ui::TableViewDelegate,
                     public ExportControllerDelegate,
                     public ConfigureSharingScreenDelegate {
public:
    static constexpr double kPopoverWidth = 480;
    static constexpr double kMinimumPopoverHeight = 300;
    static constexpr double kMessageInset = 10;
    static constexpr std::int32_t kSetUpSection = 3;

    /** Reads the choices from the user defaults and the projects' details. */
    ExportScreen(std::vector<std::shared_ptr<Document>> documents, ExportScreenDelegate* delegate);
    ~ExportScreen() override;

    /** The browser's Export: this screen, with the browser's runner as its delegate. */
    static ui::ViewControllerPtr forBrowser(std::vector<std::shared_ptr<Document>> documents, DocumentBrowser* browser);

    const std::shared_ptr<ExportController>& controller() const { return controller_; }
    ExportScreenDelegate* delegate() const { return delegate_; }
    void setDelegate(ExportScreenDelegate* d) { delegate_ = d; }
    /** The browser that opened the screen, if any. */
    std::shared_ptr<DocumentBrowser> browser() const { return browser_.lock(); }

    ui::TableView* tableView() const { return table_.get(); }
    ui::Label* messageView() const { return messageView_.get(); }
    ui::BarButtonItem* doneButton() const { return done_.get(); }
    /** The Done button's action. */
    void doExport();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;

    std::int32_t numberOfSectionsInTableView(ui::TableView&) override { return 4; }
    std::int32_t tableViewNumberOfRowsInSection(ui::TableView& table, std::int32_t section) override;
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView& table, std::int32_t section) override;
    std::string tableViewTitleForFooterInSection(ui::TableView& table, std::int32_t section) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView& table,
                                                                   const ui::IndexPath& path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

    void exportControllerExporting(ExportController* controller) override;
    void sharingConfigurationChanged(ConfigureSharingScreen& screen) override;

private:
    void updateContentSize(bool parentToo);
    void updateDescription();
    void showMessageInToolbar();

    std::shared_ptr<ExportController> controller_;
    ExportScreenDelegate* delegate_;
    std::weak_ptr<DocumentBrowser> browser_;
    std::weak_ptr<ConfigureSharingScreen> sharing_;
    std::shared_ptr<ui::TableView> table_;
    std::shared_ptr<ui::Label> messageView_;
    ui::BarButtonItemPtr done_;
};

/** Runs exports for the project browser: closes the export screen, disables the browser's action
    and new-project buttons, and shows the run under a cancellable overlay over the browser's view.
    When the overlay reports the end, the buttons come back, the finish hook hears the run, and a
    completed run carries out its after-export action: sending to the cloud and sharing upload the
    files as one batch under an overlay (into "/Public/" when sharing) and, for sharing, hand the
    links on once the batch has ended. A cancelled or failed run does nothing more. */
class BrowserExportRunner : public ExportScreenDelegate, public ProgressMonitorDelegate {
public:
    using Finished = std::function<void(DocumentBrowser& browser, ExportController& run, bool completed)>;
    static BrowserExportRunner& shared();

    void exportScreenExporting(ExportScreen& screen, const std::shared_ptr<ExportController>& run) override;
    void progressMonitorOperation(ProgressMonitorView* monitor, ProgressMonitorOperation* operation,
                                  bool completed) override;

    /** Heard after every run's end, before its after-export action. */
    void setFinished(Finished f) { finished_ = std::move(f); }
    /** Heard when a share has handed its links on (or failed to). */
    void setShared(std::function<void(const ShareResult&)> f) { shared_ = std::move(f); }
    /** The mail, pasteboard and bundle the shares use (the system's by default). */
    void setSharingServices(SharingSession::Services s) { services_ = std::move(s); }
    void resetSharingServices() { services_.reset(); }
    std::size_t runsInProgress() const { return runs_.size() + batches_.size() + shares_.size(); }

    /** Uploads the files as one batch: into "/Public/" when sharing, else the cloud root. */
    void sendFilesToDropbox(DocumentBrowser& browser, const std::vector<std::string>& paths, bool sharing,
                            std::int32_t shareMethod);

private:
    struct Run {
        std::weak_ptr<DocumentBrowser> browser;
        std::shared_ptr<ExportController> run;
    };
    struct Batch {
        std::weak_ptr<DocumentBrowser> browser;
        std::vector<std::shared_ptr<DropboxUploader>> uploads;
        bool sharing = false;
        std::int32_t shareMethod = 0;
    };
    void afterExport(DocumentBrowser& browser, ExportController& run);
    void batchEnded(Batch batch, bool completed);

    std::map<ProgressMonitorOperation*, Run> runs_;
    std::map<ProgressMonitorOperation*, Batch> batches_;
    std::vector<std::unique_ptr<SharingSession>> shares_;
    Finished finished_;
    std::function<void(const ShareResult&)> shared_;
    std::optional<SharingSession::Services> services_;
};

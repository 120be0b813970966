/*
 * Shows the export choices as a table with a description in the toolbar, then runs the chosen
 * export and what follows it. The screen holds no choices itself: rows, checkmarks and description
 * come from its ExportController, and each selection goes back there. Done asks the controller,
 * which calls back through exportControllerExporting, and the screen hands the controller to the
 * shared runner. The runner disables two browser buttons, monitors the run and, when it completes,
 * may upload the files as a batch and then start a sharing session. Both kinds of operation end in
 * progressMonitorOperation, which tells them apart by the maps they were stored in.
 */
#include "app/ExportScreen.h"

#include "app/ProjectBrowser.h"
#include "app/cloud/Dropbox.h"
#include "display/ProgressMonitorView.h"
#include "platform/foundation/FourCC.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/Toolbar.h"

#include <algorithm>
#include <filesystem>

using namespace ui;

namespace {
// Has to stay the user defaults key that ExportController::postExportShareMethod reads; otherwise
// the set-up screen would open with settings other than those used after the export.
constexpr const char* kSharingKey = "sharing.configuration";
}

ExportScreen::ExportScreen(std::vector<std::shared_ptr<Document>> documents, ExportScreenDelegate* delegate)
    : controller_(ExportController::initWithDocuments(std::move(documents), this)), delegate_(delegate) {
    setTitle(controller_->title());
    done_ = BarButtonItem::withSystemItem(BarButtonSystemItem::Done, this, "doExport",
                                          [this](BarButtonItem*) { doExport(); });
    navigationItem().setRightBarButtonItem(done_);
    // One label serves for the life of the screen; showMessageInToolbar only gives it a new frame,
    // so its text can be set before there is a toolbar.
    messageView_ = std::make_shared<Label>(Rect{kMessageInset, 0, kPopoverWidth - 2 * kMessageInset, 44});
    messageView_->setTextAlignment(TextAlignment::Center);
    messageView_->setBackgroundColor(Color::clear());
    messageView_->setTextColor(Color::black());
    messageView_->setShadowColor(std::nullopt);
    messageView_->setText(controller_->description());
}

ExportScreen::~ExportScreen() {
    // The run may outlive the screen (the runner holds it), and so may a pushed set-up screen.
    controller_->setDelegate(nullptr);
    if (auto sharing = sharing_.lock()) sharing->setDelegate(nullptr);
    // The table was given this screen as a raw pointer in loadView and may be held elsewhere, so
    // both links are cut here. It is null if loadView never ran.
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
}

// Answers null for an empty list, so callers must check. A null browser still gives a screen, but
// the runner will then log and refuse to run its export.
ViewControllerPtr ExportScreen::forBrowser(std::vector<std::shared_ptr<Document>> documents, DocumentBrowser* browser) {
    if (documents.empty()) return nullptr;
    auto screen = std::make_shared<ExportScreen>(std::move(documents), &BrowserExportRunner::shared());
    if (browser) screen->browser_ = std::dynamic_pointer_cast<DocumentBrowser>(browser->weak_from_this().lock());
    return screen;
}

void ExportScreen::loadView() {
    table_ = TableView::make(Rect{0, 0, kPopoverWidth, 600}, TableViewStyle::Grouped);
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    setView(table_);
}

bool ExportScreen::shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const { return isLandscape(o); }

void ExportScreen::updateContentSize(bool parentToo) {
    // Layout comes first so that the content height read next reflects the current rows.
    view()->layoutIfNeeded();
    const Size size{kPopoverWidth, std::max(kMinimumPopoverHeight, table_->contentSize().height)};
    setContentSizeForViewInPopover(size);
    if (parentToo)
        if (NavigationController* nav = navigationController())
            nav->setContentSizeForViewInPopover(size);
}

// Puts the description label in the navigation controller's toolbar; without a navigation
// controller it does nothing.
void ExportScreen::showMessageInToolbar() {
    NavigationController* nav = navigationController();
    if (!nav) return;
    nav->setToolbarHidden(false);
    Toolbar& bar = nav->toolbar();
    const Rect bounds = bar.bounds();
    // A toolbar that has not been laid out may report empty bounds, and subtracting both insets
    // would make the label's width negative. With 0 by 0 bounds the label gets kPopoverWidth less
    // two insets, and a height of 44, the same as in the constructor.
    const double width = bounds.size.width > 2 * kMessageInset ? bounds.size.width : kPopoverWidth;
    const double height = bounds.size.height > 0 ? bounds.size.height : 44;
    messageView_->setFrame(Rect{kMessageInset, 0, width - 2 * kMessageInset, height});
    bar.setItems({BarButtonItem::withCustomView(messageView_)});
}

void ExportScreen::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    updateContentSize(false);
    showMessageInToolbar();
    updateDescription();
}

void ExportScreen::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    updateContentSize(true);
}

void ExportScreen::updateDescription() {
    controller_->updateDescription();
    messageView_->setText(controller_->description());
}

// The row counts come from the controller's title lists, so a row index can be passed unchanged to
// rowText and selectRow.
std::int32_t ExportScreen::tableViewNumberOfRowsInSection(TableView&, std::int32_t section) {
    switch (section) {
    case 0: return std::int32_t(ExportController::formatTitles().size());
    case 1: return std::int32_t(ExportController::qualityTitles().size());
    case 2: return std::int32_t(ExportController::destinationTitles().size());
    case kSetUpSection: return 1;
    default: return 0;
    }
}

TableViewCellPtr ExportScreen::tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    const bool button = path.section == kSetUpSection;
    // The two kinds of row need separate identifiers because the style is fixed when a cell is
    // made: a reused button cell could not turn into a title and detail cell.
    const char* identifier = button ? "ButtonCell" : "Cell";
    TableViewCellPtr cell = table.dequeueReusableCellWithIdentifier(identifier);
    if (!cell) cell = TableViewCell::make(button ? TableViewCellStyle::Default : TableViewCellStyle::Value1, identifier);
    const ExportController::RowText text = controller_->rowText(path.section, path.row);
    const Color colour = text.enabled ? Color::black() : Color::lightGray();
    // A reused cell still carries the look of its former row, so each property below is set in
    // both cases, enabled or not, checked or not.
    cell->textLabel()->setText(text.title);
    cell->textLabel()->setTextColor(colour);
    cell->textLabel()->setTextAlignment(button ? TextAlignment::Center : TextAlignment::Left);
    if (Label* detail = cell->detailTextLabel()) {
        detail->setText(text.detail);
        detail->setTextColor(text.enabled ? Color::black() : Color::lightGray());
    }
    cell->setUserInteractionEnabled(text.enabled);
    cell->setSelectionStyle(text.enabled ? TableViewCellSelectionStyle::Blue : TableViewCellSelectionStyle::None);
    cell->setAccessoryType(!button && text.checked ? TableViewCellAccessoryType::Checkmark
                                                   : TableViewCellAccessoryType::None);
    return cell;
}

std::string ExportScreen::tableViewTitleForHeaderInSection(TableView&, std::int32_t section) {
    switch (section) {
    case 0: return fnd::L("Choose the file format to export:");
    case 1: return fnd::L("Audio quality:");
    case 2: return fnd::L("After export:");
    default: return {};
    }
}

std::string ExportScreen::tableViewTitleForFooterInSection(TableView&, std::int32_t section) {
    if (section != 1) return {};
    return fnd::L("Exported files are kept on your device and can be moved to your computer using iTunes.");
}

std::optional<IndexPath> ExportScreen::tableViewWillSelectRowAtIndexPath(TableView&, const IndexPath& path) {
    // Grey rows (the ringtone of a long project, the set-up nobody needs) cannot be chosen.
    if (!controller_->rowText(path.section, path.row).enabled) return std::nullopt;
    return path;
}

void ExportScreen::tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) {
    table.deselectRowAtIndexPath(path, true);
    // Asked again here, so that a selection arriving without the will-select step still cannot
    // pick a grey row.
    if (!controller_->rowText(path.section, path.row).enabled) return;
    if (path.section == kSetUpSection) {
        // Counts only the projects whose details could be read; with three projects, one of them
        // without details, the set-up screen is told 2.
        std::uint32_t count = 0;
        for (const auto& details : controller_->documentDetails())
            if (details) ++count;
        auto sharing = std::make_shared<ConfigureSharingScreen>(
            count, fnd::UserDefaults::standardUserDefaults().objectForKey(kSharingKey));
        sharing->setDelegate(this);
        sharing_ = sharing;
        if (NavigationController* nav = navigationController()) nav->pushViewController(sharing, true);
        return;
    }
    controller_->selectRow(path.section, path.row);
    // The checkmarks of the section and the set-up row follow the choice (which may have fallen
    // back when the cloud is not signed in).
    table.reloadData();
    messageView_->setText(controller_->description());
}

void ExportScreen::doExport() { controller_->doExport(); }

void ExportScreen::exportControllerExporting(ExportController* controller) {
    // Only this screen's own controller may start a run. The shared pointer is passed on so that
    // the runner can keep the controller after the screen has gone.
    if (controller != controller_.get()) return;
    if (delegate_) delegate_->exportScreenExporting(*this, controller_);
    else fnd::Log("Export screen has no delegate to run the export");
}

void ExportScreen::sharingConfigurationChanged(ConfigureSharingScreen& screen) {
    // The configuration is taken before the link is cut; after that the set-up screen reports
    // nothing more to this one.
    controller_->sharingConfigurationChanged(screen.configuration());
    screen.setDelegate(nullptr);
    if (table_) table_->reloadSections({2}, TableViewRowAnimation::None);
}

// The browser's runner ----------------------------------------------------------------------------

BrowserExportRunner& BrowserExportRunner::shared() {
    // Lives until the program ends, so it can be the delegate of screens and monitors, and be
    // captured by callbacks, that outlast any one screen.
    static BrowserExportRunner runner;
    return runner;
}

void BrowserExportRunner::exportScreenExporting(ExportScreen& screen, const std::shared_ptr<ExportController>& run) {
    std::shared_ptr<DocumentBrowser> browser = screen.browser();
    if (!browser) {
        fnd::Log("Export screen lost its browser; the export is not run");
        return;
    }
    browser->cancelNavigationController();
    if (BarButtonItem* b = browser->actionButton()) b->setEnabled(false);
    if (BarButtonItem* b = browser->newProjectButton()) b->setEnabled(false);
    // Stored before monitoring starts, so that the end of the run finds its entry. The entry also
    // owns the controller, which keeps the address used as the key from being reused meanwhile.
    runs_[run.get()] = Run{browser, run};
    ProgressMonitorView::initMonitoring(run, ProgressMonitorBlocking | ProgressMonitorCancellable, browser->view(),
                                        run->message(), this);
}

void BrowserExportRunner::progressMonitorOperation(ProgressMonitorView*, ProgressMonitorOperation* operation,
                                                   bool completed) {
    // Upload batches and export runs share this callback. An operation found in neither map is
    // ignored.
    if (auto b = batches_.find(operation); b != batches_.end()) {
        Batch batch = std::move(b->second);
        batches_.erase(b);
        batchEnded(std::move(batch), completed);
        return;
    }
    auto it = runs_.find(operation);
    if (it == runs_.end()) return;
    // Moved out and erased before anything is called, so later callbacks may change the map; the
    // local copy keeps the controller alive until the end of this method.
    Run run = std::move(it->second);
    runs_.erase(it);
    std::shared_ptr<DocumentBrowser> browser = run.browser.lock();
    // With the browser gone, the files stay exported but nothing follows: no finished callback and
    // no upload.
    if (!browser) return;
    // Enabled before afterExport, which may start an upload and disable both buttons again. In the
    // other order they would be usable during the upload.
    if (BarButtonItem* b = browser->actionButton()) b->setEnabled(true);
    if (BarButtonItem* b = browser->newProjectButton()) b->setEnabled(true);
    if (!completed && !run.run->failureReason().empty())
        fnd::Log("Export failed: %@", run.run->failureReason());
    // Told of incomplete runs too, and before any upload begins; only a completed run goes on to
    // afterExport.
    if (finished_) finished_(*browser, *run.run, completed);
    if (completed) afterExport(*browser, *run.run);
}

void BrowserExportRunner::afterExport(DocumentBrowser& browser, ExportController& run) {
    const PostExportAction action = run.postExportAction();
    const std::vector<std::string> paths = run.exportedFilePaths();
    if (paths.empty()) return;
    switch (action) {
    case PostExportActionSendToDropbox:
    case PostExportActionShare:
        // The screen checked the sign-in before the export; a sign-out since then sends nothing.
        if (Dropbox::isSignedIn())
            sendFilesToDropbox(browser, paths, action == PostExportActionShare, ExportController::postExportShareMethod());
        break;
    case PostExportActionOpenIn:
        // No other application takes files on this system; the file stays in the documents folder.
        fnd::Log("No application to open %@ in", paths.back());
        break;
    // With no action chosen, the exported files simply stay where the run wrote them.
    default: break;
    }
}

void BrowserExportRunner::sendFilesToDropbox(DocumentBrowser& browser, const std::vector<std::string>& paths,
                                             bool sharing, std::int32_t shareMethod) {
    if (BarButtonItem* b = browser.actionButton()) b->setEnabled(false);
    if (BarButtonItem* b = browser.newProjectButton()) b->setEnabled(false);
    Batch batch{std::dynamic_pointer_cast<DocumentBrowser>(browser.weak_from_this().lock()), {}, sharing, shareMethod};
    std::vector<std::shared_ptr<ProgressMonitorOperation>> operations;
    for (const std::string& local : paths) {
        // Only the file name is kept from the local path: "/a/Song.wav" goes to "/Public/Song.wav"
        // when it is to be shared and to "/Song.wav" otherwise.
        const std::string name = std::filesystem::path(local).filename().string();
        auto upload = DropboxUploader::uploadLocalPath(local, (sharing ? "/Public/" : "/") + name, nullptr);
        // Each upload is held twice: the monitor takes one list to follow progress, while the
        // batch keeps the other for the sharing session.
        batch.uploads.push_back(upload);
        operations.push_back(upload);
    }
    auto several = ProgressMonitorSeveral::monitorOperations(std::move(operations));
    several->setTag(std::uint32_t(fnd::fourCC("drop")));
    batches_[several.get()] = std::move(batch);
    ProgressMonitorView::initMonitoring(several, ProgressMonitorBlocking | ProgressMonitorCancellable, browser.view(),
                                        several->message(), this);
}

// Unlike the end of a run, this goes on without the browser: only the buttons need it, and sharing
// still takes place.
void BrowserExportRunner::batchEnded(Batch batch, bool completed) {
    if (std::shared_ptr<DocumentBrowser> browser = batch.browser.lock()) {
        if (BarButtonItem* b = browser->actionButton()) b->setEnabled(true);
        if (BarButtonItem* b = browser->newProjectButton()) b->setEnabled(true);
    }
    // Sharing needs every upload finished, so an incomplete batch stops here, as does a plain
    // upload.
    if (!completed || !batch.sharing) return;
    // The session is kept until it has answered, and let go of on the turn after its answer.
    auto slot = std::make_shared<SharingSession*>(nullptr);
    // The callback has to be built before the session exists, so it reaches the session through
    // the slot, filled in just afterwards. Services set on the runner take the place of the system
    // ones.
    auto session = std::make_unique<SharingSession>(
        std::move(batch.uploads), batch.shareMethod, services_ ? *services_ : SharingSession::systemServices(),
        [this, slot](const ShareResult& result) {
            if (shared_) shared_(result);
            // Erasing at once would destroy the session, and with it this callback, while it is
            // still running.
            fnd::RunLoop::main().post([this, slot] {
                std::erase_if(shares_, [&](const std::unique_ptr<SharingSession>& s) { return s.get() == *slot; });
            });
        });
    *slot = session.get();
    // Stored before it starts, so that even an immediate answer finds the session in the list to
    // remove.
    shares_.push_back(std::move(session));
    shares_.back()->start();
}

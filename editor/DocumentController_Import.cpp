// Import, export, mix-down and the cloud: the editor's glue to the application's screens, which it
// reaches through EditorServices, and the progress hub where every long operation ends.
#include "editor/DocumentController.h"

#include "core/model/Document.h"
#include "core/model/NotifyingUndoManager.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/tasks/ImportAssetTask.h"
#include "core/tasks/TaskPresenter.h"
#include "display/ProgressMonitorView.h"
#include "effects/framework/CookTasks.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SafeComponent.h"
#include "platform/media/MediaLibrary.h"
#include "platform/ui/Device.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <algorithm>
#include <cctype>

namespace {

// Seconds between closing the import overlay and presenting the music picker. The picker can be
// cancelled or replaced during this wait, so the delayed call in
// importControllerWantsMusicImport() checks again before presenting it.
constexpr double kMediaPickerDelay = 0.75;
// Seconds for which the open-in controller is kept alive after its menu has been dismissed.
constexpr double kOpenInReleaseDelay = 2.0;
constexpr double kRingtoneSeconds = 30.0;
// Covers the editor and offers Cancel. Imports from the music library, mixes, exports and uploads
// use it; a cloud download uses the blocking style alone.
constexpr ProgressMonitorStyle kBlockingCancellable = ProgressMonitorBlocking | ProgressMonitorCancellable;

EditorServices& services() { return EditorServices::shared(); }

// Drops the entries whose object has gone. The reporting_ lists hold weak references and nothing
// removes an entry when its task ends, so they are swept before a new entry goes in, or they would
// grow for the editor's whole life.
template <typename T> void forgetExpired(std::vector<std::weak_ptr<T>>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<T>& w) { return w.expired(); }),
               list.end());
}

/** An action sheet's answer as the tasks expect it: 0 for Cancel, then 1, 2, ... for the
    buttons in order. Keeps itself and its sheet until the sheet has gone. */
class SheetAnswer : public ui::ActionSheetDelegate, public std::enable_shared_from_this<SheetAnswer> {
public:
    explicit SheetAnswer(std::function<void(int)> answer) : answer_(std::move(answer)) {}
    // Takes a reference to itself before showing, because the caller in showActionSheet() drops
    // its own as soon as this returns. A sheet that did not become visible will send no dismissal,
    // so it is answered at once as Cancel; otherwise the task would wait for good and this object
    // would keep itself alive.
    void show(ui::View* view, std::string title, std::string cancel, std::vector<std::string> buttons) {
        sheet_ = ui::ActionSheet::make(std::move(title), this, std::move(cancel), {}, std::move(buttons));
        self_ = shared_from_this();
        sheet_->showInView(view);
        if (!sheet_->isVisible()) finish(0);
    }
    // The sheet has no destructive button, so its other buttons count from 0 and the answer is one
    // higher. With two buttons, index 0 answers 1 and index 1 answers 2; the cancel index or a
    // negative one answers 0.
    void actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet, int index) override {
        finish(index == sheet.cancelButtonIndex() || index < 0 ? 0 : index + 1);
    }

private:
    // Undoes the self-reference made in show(). The answer is moved out before it is called, so it
    // can open another sheet without meeting this one's state. The last reference is handed to the
    // run loop instead of being dropped here, since the sheet that is calling belongs to this
    // object and is still on the stack.
    void finish(int index) {
        auto keep = std::move(self_);
        if (sheet_) sheet_->setDelegate(nullptr);
        auto answer = std::move(answer_);
        if (answer) answer(index);
        if (keep) fnd::RunLoop::main().releaseAtEndOfTurn(std::move(keep));
    }
    std::function<void(int)> answer_;
    std::shared_ptr<ui::ActionSheet> sheet_;
    std::shared_ptr<SheetAnswer> self_;
};

/** A question's answer: true for the confirm button. Keeps itself until the alert has gone. */
class AlertAnswer : public ui::AlertViewDelegate, public std::enable_shared_from_this<AlertAnswer> {
public:
    explicit AlertAnswer(std::function<void(bool)> answer) : answer_(std::move(answer)) {}
    // Same ownership as SheetAnswer: it holds itself until finish() runs, and an alert that could
    // not be shown counts as a refusal, so the callback still gets its answer.
    void show(std::string title, std::string message, std::string cancel, std::string confirm) {
        alert_ = ui::AlertView::make(std::move(title), std::move(message), this, std::move(cancel), {std::move(confirm)});
        self_ = shared_from_this();
        alert_->show();
        if (!alert_->isVisible()) finish(false);
    }
    // The alert has one button besides Cancel, so an index other than the cancel index means the
    // confirm button.
    void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int index) override {
        finish(index != alert.cancelButtonIndex());
    }

private:
    // Detaches from the alert first, then answers, then leaves its own release to the end of the
    // turn, because the alert it owns may be the caller.
    void finish(bool confirmed) {
        auto keep = std::move(self_);
        if (alert_) alert_->setDelegate(nullptr);
        auto answer = std::move(answer_);
        if (answer) answer(confirmed);
        if (keep) fnd::RunLoop::main().releaseAtEndOfTurn(std::move(keep));
    }
    std::function<void(bool)> answer_;
    std::shared_ptr<ui::AlertView> alert_;
    std::shared_ptr<AlertAnswer> self_;
};

/** What the editor's tasks show. It holds nothing of any editor, so a task that outlives its
    editor (an import thread finishing late) still finds it. */
class EditorTaskPresenter : public TaskPresenter {
public:
    void runUnderProgress(std::shared_ptr<ProgressMonitorOperation> operation, ui::View* container,
                          ProgressMonitorStyle style, std::string message, ProgressMonitorDelegate* delegate) override {
        ProgressMonitorView::initMonitoring(std::move(operation), style, container, std::move(message), delegate);
    }
    // The SheetAnswer is a temporary here; the reference it takes to itself in show() is what
    // keeps it alive after this statement.
    void showActionSheet(ui::View* view, std::string title, std::string cancelButton, std::vector<std::string> buttons,
                         std::function<void(int)> answer) override {
        std::make_shared<SheetAnswer>(std::move(answer))
            ->show(view, std::move(title), std::move(cancelButton), std::move(buttons));
    }
    // No delegate is passed: the alert only informs, and nothing waits for its dismissal.
    void showAlert(std::string title, std::string message, std::string button) override {
        ui::AlertView::make(std::move(title), std::move(message), nullptr, std::move(button))->show();
    }
    void askUser(std::string title, std::string message, std::string cancelButton, std::string confirmButton,
                 std::function<void(bool)> answer) override {
        std::make_shared<AlertAnswer>(std::move(answer))
            ->show(std::move(title), std::move(message), std::move(cancelButton), std::move(confirmButton));
    }
    std::string durationDescription(double seconds) const override { return DurationDescription(seconds); }
};

// One presenter serves all editors. It is built on the first call and lives until the program
// ends, so a task may hold the raw pointer for longer than the editor that started it.
TaskPresenter* presenter() {
    static EditorTaskPresenter shared;
    return &shared;
}

/** The music library as a single-choice list under a prompt, with Cancel. */
class MediaPickerScreen : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    // The editor is held weakly, so the picker does not keep it alive; after the editor has gone,
    // Cancel and row taps do nothing.
    MediaPickerScreen(DocumentController* owner, std::vector<media::MediaItem> items)
        : ui::ViewController(""), editor_(owner->weak_from_this()), items_(std::move(items)) {
        navigationItem().setPrompt(fnd::L("Pick a track to import"));
        navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withSystemItem(
            ui::BarButtonSystemItem::Cancel, this, "mediaPickerDidCancel:", [this](ui::BarButtonItem*) {
                if (DocumentController* e = editor()) e->mediaPickerDidCancel();
            }));
    }
    // The table may outlive this screen through another reference, and it holds plain pointers
    // back to it, so both are cleared here. table_ is still null when the view was not loaded.
    ~MediaPickerScreen() override {
        if (table_) {
            table_->setDataSource(nullptr);
            table_->setTableDelegate(nullptr);
        }
    }
    void loadView() override {
        table_ = ui::TableView::make(ui::Rect{0, 0, 480, 600}, ui::TableViewStyle::Plain);
        table_->setDataSource(this);
        table_->setTableDelegate(this);
        setView(table_);
    }
    std::int32_t tableViewNumberOfRowsInSection(ui::TableView&, std::int32_t) override {
        return std::int32_t(items_.size());
    }
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override {
        auto cell = table.dequeueReusableCellWithIdentifier("media");
        if (!cell) cell = ui::TableViewCell::make(ui::TableViewCellStyle::Default, "media");
        if (path.row >= 0 && std::size_t(path.row) < items_.size()) cell->textLabel()->setText(items_[path.row].title);
        return cell;
    }
    // The picked item is copied into a vector of its own. The editor's handler lets go of the
    // picker before it reads the item, so a reference into items_ could be left dangling.
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override {
        if (path.row < 0 || std::size_t(path.row) >= items_.size()) return;
        if (DocumentController* e = editor()) e->mediaPickerDidPickMediaItems({items_[path.row]});
    }
    const std::vector<media::MediaItem>& items() const { return items_; }

private:
    // The weak reference is typed as ui::ViewController, the base that provides weak_from_this().
    // The cast down is valid because the constructor takes nothing but a DocumentController. The
    // pointer holds no ownership, so use it at once and do not store it.
    DocumentController* editor() const {
        return static_cast<DocumentController*>(editor_.lock().get());
    }
    std::weak_ptr<ui::ViewController> editor_;
    std::vector<media::MediaItem> items_;
    std::shared_ptr<ui::TableView> table_;
};

// Works byte by byte, for file extensions. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Runs when the editor's reporting_ member is destroyed. The lists are weak, so an object that has
// already gone is skipped, and one that lives on has its pointer back to the editor cleared.
// Whatever is given the editor as its delegate must therefore be entered in one of these lists
// when it is started.
DocumentController::ReportingToEditor::~ReportingToEditor() {
    // Everything here may still answer on the main thread after the editor has gone.
    for (auto& w : imports)
        if (auto task = w.lock()) {
            task->setDelegate(nullptr);
            task->setPresenter(nullptr);
        }
    for (auto& w : assetImports)
        if (auto task = w.lock()) task->setPresenter(nullptr);
    for (auto& w : mixes)
        if (auto task = w.lock()) task->setDelegate(nullptr);
    for (auto& w : monitors)
        if (auto monitor = w.lock()) monitor->setDelegate(nullptr);
    for (auto& w : alerts)
        if (auto alert = w.lock()) alert->setDelegate(nullptr);
}

// The returned pointer shares no ownership: it has an empty owner and just the address. Copies of
// it do not keep the document alive, and a weak_ptr made from it counts as expired from the start,
// so it cannot be used to find out whether the document still exists.
std::shared_ptr<Document> DocumentController::sharedDocument() const {
    // The editor owns the document for its whole life and its tasks forget it when it goes.
    return std::shared_ptr<Document>(std::shared_ptr<Document>(), document_.get());
}

// The editor's way to start a monitored operation. A monitor that reports to the editor is listed
// in reporting_, so that its delegate is cleared if the editor goes first; one with another
// delegate or none is not listed. A null operation gives a null monitor and leaves lastMonitor_ as
// it was.
std::shared_ptr<ProgressMonitorView> DocumentController::runUnderProgress(
    std::shared_ptr<ProgressMonitorOperation> operation, ui::View* container, ProgressMonitorStyle style,
    const std::string& message, ProgressMonitorDelegate* delegate) {
    if (!operation) return nullptr;
    auto monitor = ProgressMonitorView::initMonitoring(std::move(operation), style, container, message, delegate);
    forgetExpired(reporting_.monitors);
    if (monitor && delegate == this) reporting_.monitors.push_back(monitor);
    lastMonitor_ = monitor;
    return monitor;
}

// Lists the alert before showing it when the editor is its delegate, so that the destructor of
// reporting_ can detach it. The alert is returned so that the caller can tag it, as quickExport()
// does to have its answer recognised.
std::shared_ptr<ui::AlertView> DocumentController::showImportAlert(const std::string& title,
                                                                   const std::string& message,
                                                                   ui::AlertViewDelegate* delegate,
                                                                   const std::string& cancel,
                                                                   std::vector<std::string> others) {
    auto alert = ui::AlertView::make(title, message, delegate, cancel, std::move(others));
    forgetExpired(reporting_.alerts);
    if (delegate == this) reporting_.alerts.push_back(alert);
    alert->show();
    return alert;
}

// ---------------------------------------------------------------------------------------------
// Importing

void DocumentController::checkAndImportFileAtPath(const std::string& path, bool forcibly, ui::View* confirmView) {
    auto attributes = fnd::FileManager::defaultManager().attributes(path);
    if (!attributes || !attributes->isRegularFile) return;
    const double seconds = ImportTask::getFileDuration(path);
    const std::string text = DurationDescription(seconds);
    fnd::Log("Testing: %f [%@]", seconds, text);
    const std::string name = fnd::deletingPathExtension(fnd::lastPathComponent(path));
    switch (ImportTask::lengthVerdict(seconds)) {
    case ImportLengthVerdict::Refuse:
        showImportAlert(
            fnd::L("Audio too long"),
            fnd::format(fnd::L("The file \"%@\" is %@ long. Velmora cannot import tracks that long."), name, text),
            nullptr, fnd::L("Cancel"));
        return;
    // The import stops here and what it needs travels with the alert, for the answer to pick up.
    // The alert is built by hand, not through showImportAlert(), because its tag and its user
    // object must be in place before it is shown.
    case ImportLengthVerdict::Ask: {
        auto alert = ui::AlertView::make(
            fnd::L("Audio very long"),
            fnd::format(fnd::L("The file \"%@\" is very long: %@. This may cause problems. Do you wish to continue?"),
                        name, text),
            this, fnd::L("Cancel"), {fnd::L("Import")});
        alert->setTag(kVeryLongTag);
        PendingImport pending{path, forcibly, std::nullopt};
        // Held weakly, because the view may belong to a screen that closes while the question is
        // still open.
        if (confirmView) pending.confirmView = confirmView->weak_from_this();
        alert->setUserObject(std::move(pending));
        forgetExpired(reporting_.alerts);
        reporting_.alerts.push_back(alert);
        alert->show();
        return;
    }
    case ImportLengthVerdict::Import:
        break;
    }
    importFileAtPath(path, forcibly, confirmView);
}

// Questions about this import appear over the editor's own view. The view is asked for only when
// it is loaded, so that an import does not cause it to load.
void DocumentController::checkAndImportFileAtPath(const std::string& path) {
    checkAndImportFileAtPath(path, false, isViewLoaded() ? view() : nullptr);
}

// The forced import takes no view to confirm in, hence the null.
void DocumentController::checkAndForciblyImportFileAtPath(const std::string& path) {
    checkAndImportFileAtPath(path, true, nullptr);
}

// The confirm view matters only to the unforced import; the forced one drops it. The task reports
// back through importTaskWillImport() and importTaskDidImport(), and it is listed so that those
// calls are cut off if the editor goes.
void DocumentController::importFileAtPath(const std::string& path, bool forcibly, ui::View* confirmView) {
    std::shared_ptr<ImportTask> task =
        forcibly ? ImportTask::forciblyImportFileFromPath(path, sharedDocument(), this, presenter())
                 : ImportTask::importFileFromPath(path, sharedDocument(), this, confirmView, presenter());
    forgetExpired(reporting_.imports);
    if (task) reporting_.imports.push_back(task);
}

// Takes in a file handed over from outside. A project that is not yet on disk is first named after
// the file and then created, in that order; one that already exists keeps its name. The import
// itself is forced but still goes through the length check.
void DocumentController::importFileURL(const std::string& url) {
    const std::string path = media::pathOfFileURL(url);
    if (path.empty()) {
        fnd::Log("Not importing %@: not a file", url);
        return;
    }
    if (!document_->existsOnDisk()) {
        // A handed-over name is outside input: it becomes the project's name only in its legal
        // form, and a name that is taken or unusable gives the first free numbered one.
        const std::string base = Document::fixFilenameForLegality(fnd::deletingPathExtension(fnd::lastPathComponent(path)));
        // For a file "Rain.wav" the base is "Rain". If renameTo() refuses it, a second attempt
        // uses an unused name based on "Rain", or on "New Project" when nothing legal was left of
        // the name. If that fails too, the project keeps its present name and the import goes on.
        bool renamed = !base.empty() && document_->renameTo(base);
        if (!renamed) {
            const std::string numbered =
                Document::unusedDocumentNameBasedOn(base.empty() ? fnd::L("New Project") : base);
            renamed = document_->renameTo(numbered);
        }
        if (!renamed) fnd::Log("Keeping the project's name for %@", path);
        document_->ensureDocumentExists();
        resizeTitleControl();
    }
    checkAndForciblyImportFileAtPath(path);
}

std::shared_ptr<ui::ViewController> DocumentController::importBrowserController() {
    return services().makeImportScreen(*this);
}

// Questions go over the screen that asked if its view is loaded, otherwise over the editor's view,
// and with neither loaded there is no view at all.
void DocumentController::importControllerRequestsImportOf(ui::ViewController* screen, const std::string& path) {
    ui::View* confirm = screen && screen->isViewLoaded() ? screen->view() : nullptr;
    checkAndImportFileAtPath(path, false, confirm ? confirm : (isViewLoaded() ? view() : nullptr));
}

void DocumentController::importControllerHasNoFiles() { dismissOverlay(); }

ui::View* DocumentController::importTaskContainerView(ImportTask*) { return isViewLoaded() ? view() : nullptr; }

void DocumentController::importTaskWillImport(ImportTask*, const std::string&, const std::string&, const std::string&) {
    dismissOverlay();
}

// Opens the imported file from the document's audio folder by its short name and adds it as a
// track named without the extension. A file that does not open is logged and leaves the document
// untouched.
void DocumentController::importTaskDidImport(ImportTask*, const std::string&, const std::string& shortName,
                                             const std::string&) {
    auto wave = OrvelWave3::waveWithContentsOfFile(shortName, document_->audioFilePath(""));
    auto sequence = wave ? OrvelWaveSequence::sequenceWithWave(wave) : nullptr;
    if (!sequence) {
        fnd::Log("Imported %@ does not open as a wave", shortName);
        return;
    }
    auto track = VelmoraTrack::trackWithOwner(document_.get(), sequence, fnd::deletingPathExtension(shortName));
    document_->addTrack(track);
    fnd::Log("Track is %d (%d)", track->sampleCount(), track->frameCountIncludingGutter());
    // Equal start and stop indexes mean that no range is in view yet, as in a project that had no
    // tracks. The view is then set to the whole document; otherwise the user's zoom and position
    // stay.
    if (currentViewStartIndex_ == currentViewStopIndex_) waveViewViewingFrom(nullptr, 0, document_->length(), 0);
    document_->undoManager().setActionName(fnd::L("Import Audio"));
}

// ---------------------------------------------------------------------------------------------
// Music library

void DocumentController::importControllerWantsMusicImport() {
    dismissOverlay();
    if (!media::MediaLibrary::isAvailable()) {
        showImportAlert(fnd::L("Music Library"), fnd::L("Could not access the Music Library."), nullptr, fnd::L("OK"));
        return;
    }
    // mediaPicker_ owns the picker during the delay, while the delayed call holds both the picker
    // and the editor weakly. Clearing or replacing the member is therefore enough to call off the
    // presentation.
    auto picker = std::make_shared<MediaPickerScreen>(this, media::MediaLibrary::items());
    auto nav = std::make_shared<ui::NavigationController>(picker);
    std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    std::weak_ptr<ui::NavigationController> weakNav = nav;
    mediaPicker_ = nav;
    fnd::RunLoop::main().performSelector(this, "presentMediaPicker", kMediaPickerDelay, [weakSelf, weakNav] {
        auto self = weakSelf.lock();
        auto picker = weakNav.lock();
        if (!self || !picker) return;
        auto* editor = static_cast<DocumentController*>(self.get());
        // A picker that was cancelled, or replaced by a second request during the delay, is no
        // longer the current one and must not appear.
        if (editor->mediaPicker_ != picker) return;
        ui::ViewController* from = editor->navigationController();
        (from ? from : editor)->presentViewController(picker, true);
    });
}

// The member is emptied first, which also stops a presentation that is still waiting. A picker
// that has not been presented has nothing to dismiss. Cancelling leads back to the import choices.
void DocumentController::mediaPickerDidCancel() {
    if (auto picker = std::move(mediaPicker_))
        if (picker->presentingViewController()) picker->dismissViewControllerAnimated(true);
    importNewTrack(importButton_.get());
}

void DocumentController::mediaPickerDidPickMediaItems(const std::vector<media::MediaItem>& items) {
    if (auto picker = std::move(mediaPicker_))
        if (picker->presentingViewController()) picker->dismissViewControllerAnimated(true);
    if (items.empty()) return;
    // One item is imported per pick: if several are passed, the last one wins.
    const media::MediaItem& item = items.back();
    const std::string text = DurationDescription(item.playbackDuration);
    fnd::Log("Testing %@ [%@]", item.title, text);
    // The long-file question comes when the fetched file is imported through the length check.
    if (ImportTask::lengthVerdict(item.playbackDuration) == ImportLengthVerdict::Refuse) {
        showImportAlert(fnd::L("Audio too long"),
                        fnd::format(fnd::L("The file \"%@\" is %@ long. Velmora cannot import tracks that long."),
                                    item.title, text),
                        nullptr, fnd::L("Cancel"));
        return;
    }
    performAssetImport(item);
}

// Fetches the item into a file first. When the fetch completes, progressMonitorOperation() sends
// the task's export path through the length check and the ordinary import. No task means that the
// item cannot be read, and the user is told so.
void DocumentController::performAssetImport(const media::MediaItem& item) {
    auto task = ImportAssetTask::importAssetWithMediaItem(item, presenter());
    if (!task) {
        showImportAlert(fnd::L("Unable to Import"),
                        fnd::format(fnd::L("Could not import the track \"%@\" — it may be a copy-protected file, or "
                                           "in an unknown format."),
                                    item.title),
                        nullptr, fnd::L("OK"));
        return;
    }
    forgetExpired(reporting_.assetImports);
    reporting_.assetImports.push_back(task);
    runUnderProgress(task, isViewLoaded() ? view() : nullptr, kBlockingCancellable,
                     fnd::L("Fetching from Music Library"), this);
}

// ---------------------------------------------------------------------------------------------
// Cloud storage

void DocumentController::importFromDropbox(ui::View* sender) {
    if (!services().cloudSignedIn()) {
        services().cloudSignIn(*this);
        return;
    }
    auto browser = services().makeCloudBrowser(*this);
    if (!browser) return;
    std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    browser->navigationItem().setRightBarButtonItem(ui::BarButtonItem::withTitle(
        fnd::L("Sign Out"), ui::BarButtonItemStyle::Bordered, this, "signOutOfDropbox:", [weakSelf](ui::BarButtonItem*) {
            if (auto self = weakSelf.lock()) static_cast<DocumentController*>(self.get())->signOutOfDropbox();
        }));
    presentOverlay(browser, sender);
}

void DocumentController::signOutOfDropbox() {
    services().cloudSignOut();
    dismissOverlay();
}

// Folders are shown whatever their name, so that the user can browse into them. Files are matched
// by extension in lower case, so "Take.WAV" is tested as "wav".
bool DocumentController::dropboxBrowserShouldDisplayItem(const fnd::Value& item) const {
    if (item["directory"].boolValue()) return true;
    return services().isImportableExtension(lowerCase(fnd::pathExtension(item["path"].stringValue())));
}

// "/Mixes/Rain.wav" becomes "Rain.wav" inside the document folder. A name that safeComponent()
// rejects or would alter gives an empty string, which callers must treat as no usable path.
std::string DocumentController::localPathForRemoteItem(const fnd::Value& item) {
    // The remote name is outside input: it names a local file only as one safe component.
    const std::string name = fnd::lastPathComponent(item["path"].stringValue());
    auto safe = fnd::safeComponent(name);
    if (!safe || *safe != name) return {};
    return fnd::appendingPathComponent(Document::documentFolder(), name);
}

void DocumentController::dropboxBrowserPickedRemoteItem(ui::ViewController* browser, const fnd::Value& item) {
    const std::string localPath = localPathForRemoteItem(item);
    if (localPath.empty()) {
        fnd::Log("Not fetching %@: its name cannot name a local file", item["path"].stringValue());
        showImportAlert(fnd::L("Download Failed"),
                        fnd::format(fnd::L("The file \"%@\" has a name that cannot be used here."),
                                    fnd::lastPathComponent(item["path"].stringValue())),
                        nullptr, fnd::L("OK"));
        return;
    }
    // A download starts without asking when it would overwrite no local changes (0, 1, 3). When
    // local content could be lost (2, 4, 5) the user decides, and an up-to-date copy (6) is
    // imported without a download. Other values do nothing.
    switch (services().cloudCacheStatus(item, localPath)) {
    case 0: // no local file, no record
    case 1: // no local file, a record
    case 3: // a new revision, the local file unchanged
        fetchRemoteItem(item, localPath);
        break;
    case 2: // the local file changed
    case 4: // both changed
    case 5: // a local file without a record
    {
        pendingItem_ = item;
        // An earlier sheet is detached before it is dismissed. Its dismissal would otherwise
        // arrive as an answer, and handling that answer clears the pendingItem_ that was set just
        // above.
        if (auto old = std::move(commandSheet_)) {
            old->setDelegate(nullptr);
            if (old->isVisible()) old->dismissWithClickedButtonIndex(old->cancelButtonIndex(), false);
        }
        commandSheet_ = ui::ActionSheet::make(
            fnd::format(fnd::L("A file named \"%@\" already exists on this %@. It's not the same as the version in "
                               "Dropbox."),
                        fnd::lastPathComponent(localPath), ui::Device::current().model()),
            this, fnd::L("Cancel"), fnd::L("Overwrite from Dropbox"), {fnd::L("Use existing file")});
        commandSheet_->setTag(kDropboxSheetTag);
        ui::View* in = browser && browser->isViewLoaded() ? browser->view() : (isViewLoaded() ? view() : nullptr);
        commandSheet_->showInView(in);
        break;
    }
    case 6: // up to date
        dismissOverlay();
        checkAndForciblyImportFileAtPath(localPath);
        break;
    default:
        break;
    }
}

// The monitor gets no delegate, so the end of a download does not reach
// progressMonitorOperation(). The result comes through dropboxFetcherFetched() or
// dropboxFetcherFailedToFetch() instead. The tag marks the overlay so that it can be told apart.
void DocumentController::fetchRemoteItem(const fnd::Value& item, const std::string& localPath) {
    dismissOverlay();
    auto fetcher = services().fetchCloudItem(item, localPath, *this);
    if (!fetcher) return;
    auto monitor = runUnderProgress(fetcher, table_.get(), ProgressMonitorBlocking, fetcher->message().value_or(""),
                                    nullptr);
    if (monitor) monitor->setTag(kFetchOverlayTag);
}

void DocumentController::dropboxSheetDidDismissWithButtonIndex(int index) {
    // Overwrite is the destructive button (0), "Use existing file" the next (1); anything else cancels.
    if (index == 0 || index == 1) {
        dismissOverlay();
        // Worked out again from the stored item, by the same rule that gave the path when the
        // sheet was opened. pendingItem_ is cleared only at the end, since both the path and the
        // fetch still read it.
        const std::string localPath = localPathForRemoteItem(pendingItem_);
        if (!localPath.empty()) {
            if (index == 0)
                fetchRemoteItem(pendingItem_, localPath);
            else
                checkAndForciblyImportFileAtPath(localPath);
        }
    }
    fnd::Log("Release");
    pendingItem_ = fnd::Value();
}

void DocumentController::dropboxFetcherFetched(const fnd::Value&, const std::string& localPath) {
    checkAndForciblyImportFileAtPath(localPath);
}

void DocumentController::dropboxFetcherFailedToFetch(const fnd::Value&, const EditorServices::CloudFailure& error) {
    services().showCloudError(error, fnd::L("Download Failed"));
}

// ---------------------------------------------------------------------------------------------
// Mix-down

void DocumentController::enterMixdownMode() {
    markedTracks_.clear();
    std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    auto exit = [weakSelf](ui::BarButtonItem* sender) {
        if (auto self = weakSelf.lock()) static_cast<DocumentController*>(self.get())->exitMixdownMode(sender);
    };
    auto cancel = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Cancel, this, "exitMixdownMode:", exit);
    auto done = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Done, this, "exitMixdownMode:", exit);
    done->setTag(kDoneTag);
    done->setEnabled(false);
    doneButton_ = done;
    storeAndSetLeft(cancel, fnd::L("Select tracks for mix down"), done);
    if (table_) table_->setEditing(true, true);
}

// Leaves the mode in every case, but starts a mix only for Done with at least two tracks marked. A
// null sender counts as Cancel. The tracks are copied into the task's list before markedTracks_ is
// cleared.
void DocumentController::exitMixdownMode(ui::BarButtonItem* sender) {
    if (sender && sender->tag() == kDoneTag && markedTracks_.size() > 1) {
        // Reverse document order, so that the undo puts each track back at its own index.
        std::vector<std::shared_ptr<VelmoraTrack>> tracks;
        // Walks the document's order and inserts at the front: with A, B, C in the project and A
        // and C marked, the list becomes C, A. The undo then restores A at index 0 before C at
        // index 2.
        for (const auto& track : document_->tracks())
            if (markedTracks_.count(track)) tracks.insert(tracks.begin(), track);
        auto task = MixdownTask::initWithTracks(tracks, this, document_->audioFilePath(""));
        task->setApplyTrackGains(true);
        task->setTag(kMixdownTag);
        forgetExpired(reporting_.mixes);
        reporting_.mixes.push_back(task);
        runUnderProgress(task, isViewLoaded() ? view() : nullptr, kBlockingCancellable, fnd::L("Mixing tracks"), this);
    }
    restoreToolbar();
    if (table_) table_->setEditing(false, true);
    doneButton_.reset();
    markedTracks_.clear();
}

// The end of several kinds of mix, told apart by the task's tag. A paste mix goes to
// pasteSequence() and replaces nothing. The others remove their source tracks and add the result
// as one new track.
void DocumentController::mixdownTaskFinished(const std::shared_ptr<MixdownTask>& task,
                                             const std::vector<std::shared_ptr<VelmoraTrack>>& tracks,
                                             const std::shared_ptr<const OrvelWaveSequence>& result) {
    if (!task || !result) return; // cancelled or failed: nothing changes
    const std::uint32_t tag = task->tag();
    if (tag == kPasteMixTag) {
        pasteSequence(result, fnd::L("Paste"));
        return;
    }
    std::vector<std::shared_ptr<VelmoraTrack>> sources;
    if (tag == kMixdownTag)
        sources = tracks;
    else if (auto track = std::static_pointer_cast<VelmoraTrack>(task->userObject()))
        sources.push_back(track);

    // The removals and the addition are bracketed so that the table takes them as one batch of
    // changes.
    if (table_) table_->beginUpdates();
    for (const auto& source : sources)
        if (source) document_->removeTrack(source.get());
    auto mixed = VelmoraTrack::trackWithOwner(document_.get(), result, fnd::L("Downmix"));
    // A stereo or mono conversion stands in for its source track, so it takes over that track's
    // gain and unmuted gain. The mix-down started in exitMixdownMode() has the track gains applied
    // by its task, so its new track does not copy them.
    if ((tag == kStereoTag || tag == kMonoTag) && !sources.empty() && sources.back()) {
        mixed->setGain(sources.back()->gain());
        mixed->setUnmutedGain(sources.back()->unmutedGain());
    }
    document_->addTrack(mixed);
    if (table_) table_->endUpdates();

    NotifyingUndoManager& undo = document_->undoManager();
    if (tag == kMixdownTag)
        undo.setActionName(fnd::L("Mix Down Tracks"));
    else if (tag == kStereoTag)
        undo.setActionName(fnd::L("Convert to Stereo"));
    else if (tag == kMonoTag)
        undo.setActionName(fnd::L("Mix Down to Mono"));
}

// ---------------------------------------------------------------------------------------------
// Export

void DocumentController::quickExport() {
    if (document_->trackCount() == 0) {
        showImportAlert(fnd::L("Quick Export"), fnd::L("This project has no tracks to export."), nullptr, fnd::L("OK"));
        return;
    }
    auto settings = services().quickExportSettings(document_->path());
    if (!settings) {
        auto alert = showImportAlert(fnd::L("Quick Export"),
                                     fnd::L("You haven't set up Quick Export yet. You can perform a regular export "
                                            "now, and in future Quick Export will use the same settings."),
                                     this, fnd::L("Cancel"), {fnd::L("Export")});
        alert->setTag(kQuickExportTag);
        return;
    }
    // The length is in samples, 44100 to the second. 1,323,000 samples are exactly 30 seconds and
    // still pass; one sample more brings up the alert.
    if (settings->ringtone && float(document_->length()) / 44100.0 > kRingtoneSeconds) {
        auto alert = showImportAlert(
            fnd::L("Too Long For Ringtone"),
            fnd::L("This project is longer than 30 seconds, and so can't be exported as a ringtone."), this,
            fnd::L("Cancel"), {fnd::L("Change Settings")});
        alert->setTag(kQuickExportTag);
        return;
    }
    services().quickExport(*this);
}

// The message is read before the operation is moved into runUnderProgress(), as the pointer is
// empty afterwards.
void DocumentController::exportControllerExporting(std::shared_ptr<ProgressMonitorOperation> run) {
    dismissOverlay();
    if (!run) return;
    const std::string message = run->message().value_or("");
    runUnderProgress(std::move(run), isViewLoaded() ? view() : nullptr, kBlockingCancellable, message, this);
}

// A shared file goes into "/Public/", any other into the cloud root, with a slash added where the
// root is empty or lacks one: a root of "/Songs" and "Rain.wav" give "/Songs/Rain.wav". isSharing_
// must be set before the call, as progressMonitorOperation() does.
void DocumentController::sendFileToDropbox(const std::string& path) {
    const std::string name = fnd::lastPathComponent(path);
    std::string remote;
    if (isSharing_) {
        remote = "/Public/" + name;
    } else {
        remote = services().cloudRootPath();
        if (remote.empty() || remote.back() != '/') remote += '/';
        remote += name;
    }
    auto upload = services().uploadFile(path, remote);
    if (!upload) return;
    const std::string message = upload->message().value_or("");
    runUnderProgress(std::move(upload), isViewLoaded() ? view() : nullptr, kBlockingCancellable, message, this);
}

// Emptying the member first leaves it free for a new menu, while the delayed closure holds the old
// controller until the delay is over.
void DocumentController::documentInteractionControllerDidDismissOptionsMenu() {
    auto controller = std::move(openInController_);
    if (!controller) return;
    fnd::RunLoop::main().performSelector(this, "releaseOpenInController", kOpenInReleaseDelay,
                                         [controller]() mutable { controller.reset(); });
}

// ---------------------------------------------------------------------------------------------
// The progress hub

void DocumentController::progressMonitorOperation(ProgressMonitorView*, ProgressMonitorOperation* operation,
                                                  bool completed) {
    // An operation that was cancelled or failed skips all follow-up work and goes straight to the
    // redraw below.
    if (operation && completed) {
        if (auto outcome = services().exportOutcome(*operation)) {
            const std::int32_t action = outcome->postExportAction;
            // Actions 1 and 3 both upload the exported file, and 3 also marks it as shared, which
            // changes the remote folder. Action 2 opens the open-in menu, and other values leave
            // the file where it was exported.
            if (action == 1 || action == 3) {
                isSharing_ = action == 3;
                // Not signed in: nothing is uploaded (the export screen asked for the sign-in).
                if (services().cloudSignedIn()) sendFileToDropbox(outcome->path);
            } else if (action == 2) {
                // The menu is anchored to the title control, or to the editor's view if there is
                // none, and it may get no view at all. The dismissal callback holds the editor
                // weakly, since the menu can outlast it.
                ui::View* anchor = titleControl();
                ui::View* in = anchor ? anchor : (isViewLoaded() ? view() : nullptr);
                const ui::Rect rect = in ? in->bounds() : ui::Rect{};
                std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
                auto controller = services().presentOpenInMenu(outcome->path, rect, in, [weakSelf] {
                    if (auto self = weakSelf.lock())
                        static_cast<DocumentController*>(self.get())->documentInteractionControllerDidDismissOptionsMenu();
                });
                if (controller) openInController_ = std::move(controller);
            }
        } else if (auto* apply = dynamic_cast<CookFilterTask*>(operation)) {
            // Returns before the common redraw: cookFilterTaskCompleted() redraws the row it
            // changed and enables the toolbar again by itself.
            cookFilterTaskCompleted(*apply);
            return;
        } else if (auto* asset = dynamic_cast<ImportAssetTask*>(operation)) {
            checkAndImportFileAtPath(asset->exportPath());
        }
    }
    fnd::Log("Op complete");
    // Redraws the rows that have a wave view, since the operation may have changed what they show;
    // a cell without one is skipped.
    enumerateWaveCells([](WaveCell& cell) {
        if (auto wave = cell.waveView()) wave->setNeedsDisplay();
    });
}

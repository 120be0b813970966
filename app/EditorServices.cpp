/*
 * Makes the application's screens, export and cloud operations and the open-in menu for an editor,
 * and brings their answers back to it. Screens and operations that report back get a Forwarder as
 * delegate, which turns cloud items into archive values and calls the matching editor method while
 * the editor lives. Delegates are handed over as raw pointers, so kept_ owns the forwarders; each
 * is paired with a weak pointer to its user, and pairs whose user has gone are dropped at the next
 * forwarderFor call. The open-in menu works apart from this: its caller owns it.
 */
#include "app/EditorServices.h"

#include "app/DropboxBrowserController.h"
#include "app/DropboxFetcher.h"
#include "app/DropboxUploader.h"
#include "app/ExportController.h"
#include "app/ExportScreen.h"
#include "app/HelpController.h"
#include "app/ImportBrowser.h"
#include "app/cloud/Dropbox.h"
#include "app/cloud/DropboxDownloadCache.h"
#include "core/model/Document.h"
#include "editor/DocumentController.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/OpenIn.h"
#include "platform/ui/alerts/ActionSheet.h"

#include <algorithm>

/** Answers the app screens' delegate calls for one editor, passing each on to the editor's own
    method while the editor lives. */
class ApplicationEditorServices::Forwarder : public ImportAudioBrowserControllerDelegate,
                                             public DropboxBrowserDelegate,
                                             public DropboxFetcherDelegate,
                                             public ExportScreenDelegate,
                                             public ExportControllerDelegate {
public:
    // The editor must already be owned by a shared_ptr here. Otherwise weak_from_this gives an
    // empty pointer, editor() returns null, and each later call is silently dropped.
    explicit Forwarder(DocumentController& editor) : editor_(editor.weak_from_this()), raw_(&editor) {}

    void importControllerRequestsImportOf(ImportAudioBrowserController* screen, const std::string& path) override {
        if (auto e = editor()) e->importControllerRequestsImportOf(screen, path);
    }
    void importControllerHasNoFiles(ImportAudioBrowserController*) override {
        if (auto e = editor()) e->importControllerHasNoFiles();
    }
    void importControllerWantsMusicImport(ImportAudioBrowserController*) override {
        if (auto e = editor()) e->importControllerWantsMusicImport();
    }

    bool filtersItems() const override { return true; }
    bool dropboxBrowserShouldDisplayItem(DropboxBrowserController*, const cloud::CloudItemPtr& item) override {
        // With the editor gone or the item null the answer is false, so the item is not to be
        // displayed.
        auto e = editor();
        return e && item && e->dropboxBrowserShouldDisplayItem(item->toArchive());
    }
    void dropboxBrowserPickedRemoteItem(DropboxBrowserController* browser, const cloud::CloudItemPtr& item) override {
        if (auto e = editor(); e && item) e->dropboxBrowserPickedRemoteItem(browser, item->toArchive());
    }

    void dropboxFetcherFetched(DropboxFetcher*, const cloud::CloudItemPtr& item, const std::string& localPath) override {
        // A null item is passed on as an empty value, so the editor still hears that the fetch
        // ended, and for which local path.
        if (auto e = editor()) e->dropboxFetcherFetched(item ? item->toArchive() : fnd::Value(), localPath);
    }
    void dropboxFetcherFailedToFetch(DropboxFetcher*, const cloud::CloudItemPtr& item,
                                     const cloud::CloudError& error) override {
        // The cloud error is copied field by field into the editor's own failure type;
        // showCloudError copies the other way.
        if (auto e = editor())
            e->dropboxFetcherFailedToFetch(item ? item->toArchive() : fnd::Value(),
                                           EditorServices::CloudFailure{error.code, error.description, error.userInfo});
    }

    void exportScreenExporting(ExportScreen&, const std::shared_ptr<ExportController>& run) override {
        if (auto e = editor()) e->exportControllerExporting(run);
    }
    void exportControllerExporting(ExportController* controller) override {
        if (!controller) return;
        // shared_from_this needs a run owned by a shared_ptr, which initWithDocuments provides.
        // The editor gets an owning pointer and can keep the run after its maker lets go.
        if (auto e = editor()) e->exportControllerExporting(controller->shared_from_this());
    }

private:
    /** The editor, kept for the call. */
    std::shared_ptr<DocumentController> editor() const {
        auto held = editor_.lock();
        // The aliasing constructor shares ownership with the locked view controller but points at
        // the DocumentController, so no downcast is needed. raw_ is used just when the lock
        // succeeds, since it dangles once the editor is gone.
        return held ? std::shared_ptr<DocumentController>(held, raw_) : nullptr;
    }
    std::weak_ptr<ui::ViewController> editor_;
    DocumentController* raw_;
};

namespace {

/** The open-in menu: the file's default application and its folder, as a sheet. */
class OpenInMenu : public ui::ActionSheetDelegate, public std::enable_shared_from_this<OpenInMenu> {
public:
    OpenInMenu(std::string path, std::function<void()> dismissed)
        : path_(std::move(path)), dismissed_(std::move(dismissed)) {}
    ~OpenInMenu() override {
        // The sheet was given `this` as its delegate, so it must be told when the menu goes before
        // the sheet does.
        if (sheet_) sheet_->setDelegate(nullptr);
    }
    bool show(const services::FileHandler& handler, const ui::Rect& rect, ui::View* view) {
        sheet_ = ui::ActionSheet::make("", this, fnd::L("Cancel"), {}, services::OpenIn::menuTitles(handler));
        sheet_->showFromRect(rect, view, true);
        // A sheet that did not appear will bring no choice, so false lets presentOpenInMenu drop
        // the menu at once.
        return sheet_->isVisible();
    }
    void actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet, int index) override {
        // The buttons follow the order of menuTitles: first open the file, then show its folder.
        // The extra test against the cancel index covers a menu with a single title, where the
        // index after it may be that of Cancel.
        if (index == sheet.firstOtherButtonIndex())
            services::OpenIn::openFile(path_);
        else if (index == sheet.firstOtherButtonIndex() + 1 && index != sheet.cancelButtonIndex())
            services::OpenIn::showInFolder(path_);
        // Detached before the callback runs, because the callback may release the last reference
        // to this menu.
        sheet.setDelegate(nullptr);
        // Moved into a local so that the function object outlives the menu if the callback
        // destroys it. No member may be touched after this call.
        if (auto dismissed = std::move(dismissed_)) dismissed();
    }

private:
    std::string path_;
    std::function<void()> dismissed_;
    std::shared_ptr<ui::ActionSheet> sheet_;
};

std::shared_ptr<Document> documentOf(DocumentController& editor) { return editor.sharedDocument(); }

} // namespace

ApplicationEditorServices::ApplicationEditorServices() = default;
ApplicationEditorServices::~ApplicationEditorServices() = default;

void ApplicationEditorServices::install() { EditorServices::setShared(std::make_shared<ApplicationEditorServices>()); }

std::shared_ptr<ApplicationEditorServices::Forwarder>
ApplicationEditorServices::forwarderFor(DocumentController& editor, std::weak_ptr<void> user) {
    // An empty weak pointer counts as expired, so a pair stored with `{}` as its user is removed
    // by the next call unless the user has been filled in by then. The new pair is added last,
    // which is what kept_.back() relies on in makeCloudBrowser and fetchCloudItem.
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [](const Kept& k) { return k.user.expired(); }), kept_.end());
    auto forwarder = std::make_shared<Forwarder>(editor);
    kept_.push_back(Kept{std::move(user), forwarder});
    return forwarder;
}

std::shared_ptr<ui::ViewController> ApplicationEditorServices::makeHelpScreen() {
    return std::make_shared<HelpController>();
}

// Import ------------------------------------------------------------------------------------------

std::shared_ptr<ui::ViewController> ApplicationEditorServices::makeImportScreen(DocumentController& editor) {
    auto screen = ImportAudioBrowserController::browseForAddingTo(editor.document());
    if (!screen) return nullptr;
    // The screen is its own forwarder's user, so the raw delegate pointer stays valid while the
    // screen lives.
    screen->setDelegate(forwarderFor(editor, screen).get());
    return screen;
}

bool ApplicationEditorServices::isImportableExtension(const std::string& extension) const {
    return ImportAudioBrowserController::validExtensions().count(extension) != 0;
}

// Export ------------------------------------------------------------------------------------------

std::shared_ptr<ui::ViewController> ApplicationEditorServices::makeExportScreen(DocumentController& editor) {
    auto screen = std::make_shared<ExportScreen>(std::vector<std::shared_ptr<Document>>{documentOf(editor)}, nullptr);
    screen->setDelegate(forwarderFor(editor, screen).get());
    return screen;
}

std::optional<EditorServices::QuickExportSettings>
ApplicationEditorServices::quickExportSettings(const std::string& projectFolder) {
    auto options = QuickExportOptions::readFromProject(projectFolder);
    if (!options) return std::nullopt;
    // The stored options are reduced to the one fact handed to the editor: whether they ask for a
    // ringtone.
    return QuickExportSettings{ExportController::optionsSpecifyRingtone(options->dictionary())};
}

bool ApplicationEditorServices::quickExport(DocumentController& editor) {
    if (!editor.document()) return false;
    auto options = QuickExportOptions::readFromProject(editor.document()->path());
    if (!options) return false;
    auto run = ExportController::initWithDocuments({documentOf(editor)}, nullptr);
    // The run lives under the editor's overlay once started; the forwarder lives as long as it.
    run->setDelegate(forwarderFor(editor, run).get());
    // The editor receives its shared pointer to the run inside this call, by way of doExport and
    // the forwarder; `run` holds it until then. False means that the export was refused and not
    // handed over.
    return run->quickExport(*options);
}

std::optional<EditorServices::ExportOutcome> ApplicationEditorServices::exportOutcome(ProgressMonitorOperation& operation) {
    auto* run = dynamic_cast<ExportController*>(&operation);
    if (!run) return std::nullopt;
    // The list is filled when a whole batch succeeds, so a run that failed or was cancelled the
    // first time gives no outcome. For several documents, the last file stands for the batch.
    const auto paths = run->exportedFilePaths();
    if (paths.empty()) return std::nullopt;
    return ExportOutcome{paths.back(), run->postExportAction()};
}

std::shared_ptr<void> ApplicationEditorServices::presentOpenInMenu(const std::string& path, const ui::Rect& rect,
                                                                   ui::View* view, std::function<void()> dismissed) {
    // Without a handler the result is null and `dismissed` is not called, so the caller must do
    // its own tidying up on null.
    auto handler = services::OpenIn::handlerFor(path);
    if (!handler) {
        fnd::Log("No application opens %@", path);
        return nullptr;
    }
    auto menu = std::make_shared<OpenInMenu>(path, std::move(dismissed));
    if (!menu->show(*handler, rect, view)) return nullptr;
    // The caller must hold the returned pointer while the sheet is up: letting go destroys the
    // menu, which detaches itself, and a later choice does nothing.
    return menu;
}

// Cloud -------------------------------------------------------------------------------------------

bool ApplicationEditorServices::cloudSignedIn() { return Dropbox::isSignedIn(); }
void ApplicationEditorServices::cloudSignOut() { Dropbox::signOut(); }
void ApplicationEditorServices::cloudSignIn(ui::ViewController& from) { Dropbox::session().linkFromController(&from); }
std::string ApplicationEditorServices::cloudRootPath() { return Dropbox::sandboxPath(); }

std::shared_ptr<ui::ViewController> ApplicationEditorServices::makeCloudBrowser(DocumentController& editor) {
    // The browser is made with its delegate, since it may list at once.
    auto forwarder = forwarderFor(editor, {});
    auto browser = DropboxBrowserController::browseRootWithDelegate(forwarder.get());
    if (!browser) return nullptr;
    // Fills in the user left empty above. It must happen before another forwarderFor call, which
    // would drop the pair and leave the browser with a dangling delegate.
    kept_.back().user = browser;
    return browser;
}

int ApplicationEditorServices::cloudCacheStatus(const fnd::Value& item, const std::string& localPath) {
    auto remote = cloud::CloudItem::fromArchive(item);
    // -1 stands for an item that cannot be read back from its archive, apart from the cache's own
    // status values.
    if (!remote) return -1;
    return DropboxDownloadCache::sharedInstance()->getCacheStatusFor(*remote, localPath);
}

std::shared_ptr<ProgressMonitorOperation> ApplicationEditorServices::fetchCloudItem(const fnd::Value& item,
                                                                                    const std::string& localPath,
                                                                                    DocumentController& editor) {
    auto remote = cloud::CloudItem::itemFromArchive(item);
    if (!remote) return nullptr;
    auto forwarder = forwarderFor(editor, {});
    auto fetcher = DropboxFetcher::fetchRemoteItem(remote, localPath, forwarder.get());
    if (!fetcher) return nullptr;
    // As with the browser, the delegate had to exist before its user. If no fetcher was made, the
    // pair keeps its empty user and goes at the next forwarderFor call.
    kept_.back().user = fetcher;
    return fetcher;
}

void ApplicationEditorServices::showCloudError(const CloudFailure& failure, const std::string& title) {
    cloud::CloudError error;
    error.code = failure.code;
    error.description = failure.description;
    error.userInfo = failure.userInfo;
    Dropbox::displayError(error, title);
}

std::shared_ptr<ProgressMonitorOperation> ApplicationEditorServices::uploadFile(const std::string& localPath,
                                                                                const std::string& remotePath) {
    // No delegate is passed, so the caller follows the upload through the returned operation.
    return DropboxUploader::uploadLocalPath(localPath, remotePath);
}

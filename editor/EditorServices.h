#pragma once
// What the editor asks of the application's own screens and services (help, import sources,
// export, the cloud). The application installs its implementation at launch; without one the
// editor offers none of them. The screens made here report to the editor through its plain
// methods (DocumentController_Import.cpp). Main thread only.
//
// Cloud items cross this boundary in their archived form (a Value dictionary with at least
// "path" and "directory"), so the editor needs nothing of the cloud client.

#include "platform/foundation/Value.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class View;
class ViewController;
} // namespace ui
class DocumentController;
class ProgressMonitorOperation;

class EditorServices {
public:
    virtual ~EditorServices() = default;
    /** The help screen, or null when the application has none. */
    virtual std::shared_ptr<ui::ViewController> makeHelpScreen() { return nullptr; }

    // Import sources
    /** The import screen for the editor's project; its choices go to the editor. */
    virtual std::shared_ptr<ui::ViewController> makeImportScreen(DocumentController& editor) {
        (void)editor;
        return nullptr;
    }
    /** Whether files of this (lower-case) extension are offered for import. */
    virtual bool isImportableExtension(const std::string& extension) const {
        (void)extension;
        return false;
    }

    // Export
    /** The export screen for the editor's project; a started export goes to the editor's
        exportControllerExporting. */
    virtual std::shared_ptr<ui::ViewController> makeExportScreen(DocumentController& editor) {
        (void)editor;
        return nullptr;
    }
    struct QuickExportSettings {
        bool ringtone = false;
    };
    /** The quick-export settings saved in a project folder; nothing when absent or unreadable. */
    virtual std::optional<QuickExportSettings> quickExportSettings(const std::string& projectFolder) {
        (void)projectFolder;
        return std::nullopt;
    }
    /** Exports the editor's project with its saved settings, without a screen; the run goes to
        the editor's exportControllerExporting. False when it did not start. */
    virtual bool quickExport(DocumentController& editor) {
        (void)editor;
        return false;
    }
    struct ExportOutcome {
        std::string path;             // the last file written
        std::int32_t postExportAction = 0;  // 1 send to the cloud, 2 open in, 3 share
    };
    /** Of an export run: its last file and what follows it; nothing for other operations or a
        run that wrote nothing. */
    virtual std::optional<ExportOutcome> exportOutcome(ProgressMonitorOperation& operation) {
        (void)operation;
        return std::nullopt;
    }
    /** Shows the open-in menu for a file from a rectangle of a view and answers the menu's
        controller, which the caller keeps while the menu is up; null when no menu can be shown.
        `dismissed` is heard once, when the menu goes. */
    virtual std::shared_ptr<void> presentOpenInMenu(const std::string& path, const ui::Rect& rect, ui::View* view,
                                                    std::function<void()> dismissed) {
        (void)path, (void)rect, (void)view, (void)dismissed;
        return nullptr;
    }

    // Cloud
    virtual bool cloudSignedIn() { return false; }
    virtual void cloudSignOut() {}
    /** Starts the sign-in from a screen. */
    virtual void cloudSignIn(ui::ViewController& from) { (void)from; }
    /** The cloud storage's root, into which unshared uploads go. */
    virtual std::string cloudRootPath() { return "/"; }
    /** A browser of the cloud's root for the editor's picks. */
    virtual std::shared_ptr<ui::ViewController> makeCloudBrowser(DocumentController& editor) {
        (void)editor;
        return nullptr;
    }
    /** The download cache's status (0 to 6) of a remote item against a local file; −1 unknown. */
    virtual int cloudCacheStatus(const fnd::Value& item, const std::string& localPath) {
        (void)item, (void)localPath;
        return -1;
    }
    /** A download of the item into the local path, to run under an overlay; the editor hears
        dropboxFetcherFetched or dropboxFetcherFailedToFetch. */
    virtual std::shared_ptr<ProgressMonitorOperation> fetchCloudItem(const fnd::Value& item, const std::string& localPath,
                                                                     DocumentController& editor) {
        (void)item, (void)localPath, (void)editor;
        return nullptr;
    }
    /** Why a cloud request failed, as the cloud layer reported it. */
    struct CloudFailure {
        int code = 0;
        std::string description;
        fnd::Value userInfo;
    };
    /** The cloud layer's error alert under a title. */
    virtual void showCloudError(const CloudFailure& failure, const std::string& title) { (void)failure, (void)title; }
    /** An upload of a local file to a remote path, to run under an overlay. */
    virtual std::shared_ptr<ProgressMonitorOperation> uploadFile(const std::string& localPath,
                                                                 const std::string& remotePath) {
        (void)localPath, (void)remotePath;
        return nullptr;
    }

    /** The installed services; never null (a default offers nothing). */
    static EditorServices& shared();
    static void setShared(std::shared_ptr<EditorServices> services);
};

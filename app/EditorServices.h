#pragma once
// The application's side of the editor's services: the import, export and cloud screens, the
// help page and the open-in menu, made for an editor with the editor's callbacks behind their
// delegate protocols. Installed once at start-up. Main thread only.

#include "editor/EditorServices.h"

#include <memory>
#include <vector>

class ApplicationEditorServices : public EditorServices {
public:
    ApplicationEditorServices();
    ~ApplicationEditorServices() override;

    std::shared_ptr<ui::ViewController> makeHelpScreen() override;

    std::shared_ptr<ui::ViewController> makeImportScreen(DocumentController& editor) override;
    bool isImportableExtension(const std::string& extension) const override;

    std::shared_ptr<ui::ViewController> makeExportScreen(DocumentController& editor) override;
    std::optional<QuickExportSettings> quickExportSettings(const std::string& projectFolder) override;
    bool quickExport(DocumentController& editor) override;
    std::optional<ExportOutcome> exportOutcome(ProgressMonitorOperation& operation) override;
    std::shared_ptr<void> presentOpenInMenu(const std::string& path, const ui::Rect& rect, ui::View* view,
                                            std::function<void()> dismissed) override;

    bool cloudSignedIn() override;
    void cloudSignOut() override;
    void cloudSignIn(ui::ViewController& from) override;
    std::string cloudRootPath() override;
    std::shared_ptr<ui::ViewController> makeCloudBrowser(DocumentController& editor) override;
    int cloudCacheStatus(const fnd::Value& item, const std::string& localPath) override;
    std::shared_ptr<ProgressMonitorOperation> fetchCloudItem(const fnd::Value& item, const std::string& localPath,
                                                             DocumentController& editor) override;
    void showCloudError(const CloudFailure& failure, const std::string& title) override;
    std::shared_ptr<ProgressMonitorOperation> uploadFile(const std::string& localPath,
                                                         const std::string& remotePath) override;

    /** Installs a new instance as the editor's services. */
    static void install();

    class Forwarder;

private:
    /** The editor's forwarder, kept as long as `user` (a screen or an operation) lives. */
    std::shared_ptr<Forwarder> forwarderFor(DocumentController& editor, std::weak_ptr<void> user);

    struct Kept {
        std::weak_ptr<void> user;
        std::shared_ptr<Forwarder> forwarder;
    };
    std::vector<Kept> kept_;
};

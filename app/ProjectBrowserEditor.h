#pragma once
// How the project browser and the shell reach the editor. The browser makes an editor screen for
// the chosen project and pushes it; the shell asks the editors on the navigation stack to save
// and close before a handed-over file is imported. The editor installs its own factory at start
// up; until it does, a placeholder screen shows the project's name and track count. Main thread.

#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class Document;

namespace ui {
class Label;
}

struct ProjectEditorFactory {
    /** The editor screen of a project (no name: a new project); `pad` picks the tablet form. */
    std::function<ui::ViewControllerPtr(const std::optional<std::string>& name, bool pad)> make;
    /** Saves and closes the screen when it is an editor; answers whether it was one. */
    std::function<bool(ui::ViewController& screen)> saveAndExit;
    /** Gives an editor screen a file to import. */
    std::function<void(ui::ViewController& screen, const std::string& path)> importFileURL;

    /** The factory in use; the placeholder's until another is installed. */
    static ProjectEditorFactory& shared();
    static void install(ProjectEditorFactory factory);
    static ProjectEditorFactory placeholder();
};

/** The stand-in editor: loads the project (a new one is created under the first unused name and
    saved, so it is listed), shows its name and track count, and saves and closes on request. */
class ProjectPlaceholderController : public ui::ViewController {
public:
    explicit ProjectPlaceholderController(std::optional<std::string> name);
    ~ProjectPlaceholderController() override;

    void loadView() override;
    void viewWillAppear(bool animated) override;

    /** Saves when modified, marks the project closed and leaves the navigation stack. */
    void saveAndExit();
    /** Records the file; the stand-in imports nothing itself. */
    void importFileURL(const std::string& path);

    const std::shared_ptr<Document>& document() const { return document_; }
    const std::string& pendingImport() const { return pendingImport_; }
    bool closed() const { return closed_; }
    /** "Tracks: %u". */
    std::string trackText() const;

private:
    void refresh();
    std::shared_ptr<Document> document_;
    std::shared_ptr<ui::Label> nameLabel_, tracksLabel_, importLabel_;
    std::string pendingImport_;
    bool closed_ = false;
};

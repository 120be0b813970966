#pragma once
// The first screen: the projects of the documents folder, opened in the editor, created,
// and, in a selection mode with its own toolbar, duplicated, deleted and exported several at a
// time. It also hands files from other programs to a new editor, empties the documents
// folder's "Inbox" and the temporary waves after each activation, and shows the quick-start,
// help and about pages. The phone form shows a table and presents screens modally; the tablet
// form shows a grid and presents screens in popovers. Main thread only.
//
// Marks are kept with the project names they stand for, so a rebuilt list that moved the
// projects never makes a delete or a duplicate hit another project.

#include "app/ProjectListDataSource.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class Document;

class DocumentBrowser : public ui::ViewController, public ui::ActionSheetDelegate {
public:
    static constexpr double kInboxCleanUpDelay = 2.0;
    static constexpr double kToolbarHeight = 44;

    /** Screens of other parts that the browser shows; each is optional. */
    struct Screens {
        /** A help page: title, page name and token replacements ("$QRCODEURL"). */
        std::function<ui::ViewControllerPtr(const std::string& title, const std::string& page,
                                            const std::map<std::string, std::string>& tokens)>
            page;
        /** The export screen for the marked projects. */
        std::function<ui::ViewControllerPtr(std::vector<std::shared_ptr<Document>> documents, DocumentBrowser* browser)>
            exporter;
    };
    static Screens& screens();

    DocumentBrowser();
    ~DocumentBrowser() override;

    // Overridden by the forms (the base does nothing).
    /** Opens the editor of the project (none: a new project); answers it. */
    virtual ui::ViewControllerPtr openDocument(const std::optional<std::string>& name) { (void)name; return nullptr; }
    virtual void causeContentToReload() {}
    virtual ui::View* contentView() { return nullptr; }
    virtual void removeItemsWithIndexPaths(const std::set<ui::IndexPath>& indexPaths) { (void)indexPaths; }
    virtual void presentNavigationController(std::shared_ptr<ui::NavigationController> nav, ui::BarButtonItem* item) {
        (void)nav;
        (void)item;
    }
    virtual void cancelNavigationController() {}
    virtual bool popoverShouldBeBlockedForTag(std::int64_t tag) { (void)tag; return false; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    void rescanDone();
    virtual void postBrowserUpdate();
    /** Leaves selection mode, rescans in the background, removes the temporary waves at once and
        empties the Inbox 2.0 s later. */
    void triggerRescan();
    /** Empties Documents/Inbox when it is a real folder inside the documents folder; entries are
        removed without following links. */
    void removeInboxFiles();
    /** Cancels the pending Inbox clean-up, opens a new project and gives it the file. */
    void importURL(const std::string& path);
    void newDocument();

    std::vector<std::shared_ptr<Document>> selectedDocuments() const;
    std::optional<ui::IndexPath> findIndexForDocumentName(const std::string& name) const;
    /** The project name at an index path, or "". */
    std::string nameAt(const ui::IndexPath& ip) const;

    // Selection mode
    virtual void showToolbar();
    virtual void hideToolbar();
    bool toolbarShown() const { return toolbarShown_; }
    void updateToolbarButtons();
    /** Marks or unmarks a project (the forms call it when a row or item flips). */
    void setMarked(const ui::IndexPath& ip, bool marked);
    const std::set<ui::IndexPath>& selection() const { return selection_; }
    void clearSelection() {
        selection_.clear();
        selectedNames_.clear();
    }

    void showConfirmationFor(const std::string& message, ui::BarButtonItem* item, const std::string& confirmation);
    void deleteSelection(ui::BarButtonItem* item);
    void duplicateSelection();
    void exportSelection(ui::BarButtonItem* item);
    void shareSelection() {}
    void actionSheetDidDismissWithButtonIndex(ui::ActionSheet& sheet, int index) override;

    void showQuickstart();
    void showHelp();
    void showAbout();
    /** Caches/qrcode.png, made once from the application's identifier and the device model. */
    static std::string aboutQRCodePath();
    /** A random identifier kept in the settings, standing for this installation. */
    static std::string applicationIdentifier();

    const std::shared_ptr<DocumentBrowserDataSource>& dataSource() const { return dataSource_; }
    void setDataSource(std::shared_ptr<DocumentBrowserDataSource> d) { dataSource_ = std::move(d); }
    ui::BarButtonItem* actionButton() const { return actionButton_.get(); }
    ui::BarButtonItem* newProjectButton() const { return newProjectButton_.get(); }
    ui::BarButtonItem* cancelButton() const { return cancelButton_.get(); }
    ui::BarButtonItem* deleteButton() const { return deleteButton_.get(); }
    ui::BarButtonItem* duplicateButton() const { return duplicateButton_.get(); }
    ui::BarButtonItem* exportButton() const { return exportButton_.get(); }
    ui::BarButtonItem* shareButton() const { return shareButton_.get(); }
    ui::View* welcomeTipView() const { return welcomeTipView_.get(); }
    ui::Toolbar* toolbar() const { return toolbar_.get(); }
    ui::ActionSheet* confirmationSheet() const { return confirmationSheet_.get(); }
    ui::NavigationItem& navigation() { return navigation_; }

protected:
    /** The form's content view, filling `bounds`. */
    virtual ui::ViewPtr makeContentView(const ui::Rect& bounds) = 0;
    /** Presents a page screen in the form's way (the base: a form sheet, animated). */
    virtual void presentPage(ui::ViewControllerPtr page);
    void releaseConfirmationSheet();
    ui::ActionSheetPtr confirmationSheet_;

private:
    void showPage(const std::string& title, const std::string& page, const std::map<std::string, std::string>& tokens);
    void remapSelection();

    ui::NavigationItem navigation_;
    ui::BarButtonItemPtr actionButton_, newProjectButton_, cancelButton_;
    ui::BarButtonItemPtr deleteButton_, shareButton_, duplicateButton_, exportButton_;
    ui::ViewPtr welcomeTipView_, content_;
    std::shared_ptr<ui::Toolbar> toolbar_;
    std::set<ui::IndexPath> selection_;
    std::map<ui::IndexPath, std::string> selectedNames_;
    bool toolbarShown_ = false;
    std::shared_ptr<DocumentBrowserDataSource> dataSource_;
};

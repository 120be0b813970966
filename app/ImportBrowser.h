#pragma once
// The screen from which the editor imports an audio file: the audio files lying in the documents
// folder (the folder the user fills from the desktop), a swipe to delete one, and the chosen
// file's full path handed to the delegate. With a music folder it also offers "Music Library".
// A panel-style table: each section opens with a title row, content rows count from 0 below it.
// Main thread.

#include "display/VelmoraTableController.h"
#include "platform/ui/controllers/BarButtonItem.h"

#include <set>
#include <string>
#include <vector>

class Document;
class ImportAudioBrowserController;

class ImportAudioBrowserControllerDelegate {
public:
    virtual ~ImportAudioBrowserControllerDelegate() = default;
    virtual void importControllerRequestsImportOf(ImportAudioBrowserController* screen, const std::string& path) = 0;
    /** Not sent by this screen, which shows its "No audio files available." row instead. */
    virtual void importControllerHasNoFiles(ImportAudioBrowserController* screen) = 0;
    virtual void importControllerWantsMusicImport(ImportAudioBrowserController* screen) = 0;
};

class ImportAudioBrowserController : public VelmoraTableController {
public:
    static constexpr float kMinimumPanelSize = 220;

    static std::shared_ptr<ImportAudioBrowserController> browseForAddingTo(Document* document);
    explicit ImportAudioBrowserController(Document* document);
    ~ImportAudioBrowserController() override;

    /** Names (not paths) of the documents folder's entries with an importable extension, in the
        natural order of the user's locale (numbers by value). */
    static std::vector<std::string> scanForFiles();
    static bool inboxHasFiles() { return !scanForFiles().empty(); }
    /** Matched exactly and case-sensitively: wav wave caf caff aif aiff m4a m4r aac mp3. */
    static const std::set<std::string>& validExtensions();
    /** Natural, case-insensitive order of the user's locale ("Take 2" before "Take 10"). */
    static bool naturalLess(const std::string& a, const std::string& b);

    void rescan() { foundFiles_ = scanForFiles(); }
    void reloadAndAdjust();
    void triggerRescan();
    void importMusic();
    const std::vector<std::string>& foundFiles() const { return foundFiles_; }
    Document* document() const { return document_; }
    ImportAudioBrowserControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(ImportAudioBrowserControllerDelegate* d) { delegate_ = d; }
    ui::BarButtonItem* musicLibraryButton() const { return musicButton_.get(); }

    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override {
        return ui::isLandscape(o);
    }

    std::int32_t customTableViewNumberOfRowsInSection(ui::TableView& table, std::int32_t section) override;
    std::string customTableViewTitleForSection(ui::TableView& table, std::int32_t section) override;
    void customTableViewFillCell(ui::TableView& table, ui::TableViewCell& cell, const ui::IndexPath& path) override;
    void customTableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

    // Editing works on table rows, the title row included.
    bool tableViewCanEditRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<ui::TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(ui::TableView&,
                                                                                       const ui::IndexPath&) override {
        return ui::TableViewCellEditingStyle::Delete;
    }
    bool respondsToCommitEditingStyle() const override { return true; }
    void tableViewCommitEditingStyle(ui::TableView& table, ui::TableViewCellEditingStyle style,
                                     const ui::IndexPath& path) override;

private:
    std::vector<std::string> foundFiles_;
    Document* document_;
    ImportAudioBrowserControllerDelegate* delegate_ = nullptr;
    ui::BarButtonItemPtr musicButton_;
};

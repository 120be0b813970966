/*
 * Lists the audio files of the documents folder in a table and hands the tapped file's full path
 * to the delegate. triggerRescan is the usual refresh: it rebuilds foundFiles_ and then reloads
 * the table and the popover size, both when the view appears and when the app becomes active. The
 * row callbacks read foundFiles_ directly, so a change to it must be followed by a matching table
 * update. Filling and selecting count content rows from 0, while the editing callbacks count table
 * rows, where the title is row 0.
 */
#include "app/ImportBrowser.h"

#include "app/AppDelegate.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaLibrary.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/TableView.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

using namespace ui;

namespace {

// Opened once under call_once and shared from then on; it is not closed. Null means ICU could not
// open it, and naturalLess then compares plain bytes.
UCollator* collator() {
    static std::once_flag once;
    static UCollator* c = nullptr;
    std::call_once(once, [] {
        UErrorCode err = U_ZERO_ERROR;
        // The POSIX locale orders by code point; the root collation is the neutral choice there.
        std::string locale = uloc_getDefault();
        if (locale.empty() || locale == "c" || locale.find("POSIX") != std::string::npos) locale = "";
        c = ucol_open(locale.c_str(), &err);
        // U_FAILURE is true for errors only, so ICU's warnings about falling back to a default
        // locale still leave a usable collator.
        if (U_FAILURE(err)) {
            c = nullptr;
            return;
        }
        ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_ON, &err);
        // Accents still count at this strength, so "e" and "é" stay different.
        ucol_setStrength(c, UCOL_SECONDARY);  // case-insensitive
    });
    return c;
}

} // namespace

bool ImportAudioBrowserController::naturalLess(const std::string& a, const std::string& b) {
    if (UCollator* c = collator()) {
        UErrorCode err = U_ZERO_ERROR;
        UCollationResult r = ucol_strcollUTF8(c, a.data(), std::int32_t(a.size()), b.data(), std::int32_t(b.size()), &err);
        if (U_SUCCESS(err) && r != UCOL_EQUAL) return r == UCOL_LESS;
    }
    // Breaks ties and stands in when the collator is null or fails. "Take 1" and "take 1" collate
    // as equal, so the bytes decide and the capital comes first; distinct names thus never compare
    // as equal.
    return a < b;
}

const std::set<std::string>& ImportAudioBrowserController::validExtensions() {
    static const std::set<std::string> extensions = {"wav", "wave", "caf", "caff", "aif",
                                                     "aiff", "m4a", "m4r", "aac", "mp3"};
    return extensions;
}

std::vector<std::string> ImportAudioBrowserController::scanForFiles() {
    std::vector<std::string> out;
    auto names = fnd::FileManager::defaultManager().contentsOfDirectory(fnd::Folders::documents());
    // A folder that cannot be listed looks the same as one without audio files.
    if (!names) return out;
    for (const std::string& n : *names)
        if (validExtensions().count(fnd::pathExtension(n))) out.push_back(n);
    std::stable_sort(out.begin(), out.end(), naturalLess);
    return out;
}

std::shared_ptr<ImportAudioBrowserController> ImportAudioBrowserController::browseForAddingTo(Document* document) {
    return std::make_shared<ImportAudioBrowserController>(document);
}

ImportAudioBrowserController::ImportAudioBrowserController(Document* document) : document_(document) {
    setTitle(fnd::L("Import Audio"));
    fnd::NotificationCenter::defaultCenter().addObserver(this, AppDelegateShared::kDidBecomeActiveNotification, nullptr,
                                                         [this](const fnd::Notification&) { triggerRescan(); });
    setMinimumPanelSize(kMinimumPanelSize);
    setContentSizeForViewInPopover({480, 1100});
    // Without a media library musicButton_ stays null, and so does the result of
    // musicLibraryButton().
    if (media::MediaLibrary::isAvailable()) {
        musicButton_ = BarButtonItem::withTitle(fnd::L("Music Library"), BarButtonItemStyle::Bordered, this,
                                                "importMusic", [this](BarButtonItem*) { importMusic(); });
        navigationItem().setRightBarButtonItem(musicButton_);
    }
}

ImportAudioBrowserController::~ImportAudioBrowserController() {
    // The observer's lambda holds a bare this, so it must not outlive the screen.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void ImportAudioBrowserController::reloadAndAdjust() {
    TableView* table = tableView();
    // Before there is a table the new list is just kept in foundFiles_; viewWillAppear scans and
    // reloads again.
    if (!table) return;
    table->reloadData();
    Size s = contentSizeForViewInPopover();
    // The width stays and the height follows the content, but not below 220: a content height of
    // 130 gives 220, one of 700 gives 700.
    setContentSizeForViewInPopover({s.width, std::max(220.0, table->contentSize().height)});
}

void ImportAudioBrowserController::triggerRescan() {
    rescan();
    reloadAndAdjust();
}

void ImportAudioBrowserController::importMusic() {
    if (delegate_) delegate_->importControllerWantsMusicImport(this);
}

void ImportAudioBrowserController::viewWillAppear(bool animated) {
    VelmoraTableController::viewWillAppear(animated);
    triggerRescan();
    if (TableView* table = tableView()) {
        auto footer = View::make<Label>(Rect{0, 0, 480, 24});
        footer->setBackgroundColor(Color::clear());
        footer->setTextAlignment(TextAlignment::Center);
        footer->setFont(Font::systemFontOfSize(Font::smallSystemFontSize()));
        footer->setTextColor(Color::grey(1, 0.5));
        footer->setText(fnd::L("Files can be copied to and from your computer using iTunes"));
        table->setTableFooterView(footer);
    }
}

std::int32_t ImportAudioBrowserController::customTableViewNumberOfRowsInSection(TableView&, std::int32_t) {
    // An empty list still has one row, which customTableViewFillCell turns into the placeholder;
    // the two must agree.
    return foundFiles_.empty() ? 1 : std::int32_t(foundFiles_.size());
}

std::string ImportAudioBrowserController::customTableViewTitleForSection(TableView&, std::int32_t) {
    return fnd::L("Audio files:");
}

void ImportAudioBrowserController::customTableViewFillCell(TableView&, TableViewCell& cell, const IndexPath& path) {
    Label* text = cell.textLabel();
    if (foundFiles_.empty()) {
        if (text) {
            text->setText(fnd::L("No audio files available."));
            text->setTextAlignment(TextAlignment::Center);
            text->setTextColor(Color::grey(0.6));
        }
        // This also keeps the placeholder from being deleted, since tableViewCanEditRowAtIndexPath
        // asks the cell for this flag.
        cell.setUserInteractionEnabled(false);
        return;
    }
    if (text && path.row >= 0 && std::size_t(path.row) < foundFiles_.size()) {
        text->setText(foundFiles_[std::size_t(path.row)]);
        text->setTextAlignment(TextAlignment::Left);
        text->setTextColor(Color::black());
    }
    // Needed for a cell that served as the placeholder before; it would otherwise stay dead to
    // taps.
    cell.setUserInteractionEnabled(true);
}

void ImportAudioBrowserController::customTableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& path) {
    deselectRowAtIndexPath(path, true);
    // With no files the size is 0, so a tap on the placeholder's row 0 ends here as well.
    if (!delegate_ || path.row < 0 || std::size_t(path.row) >= foundFiles_.size()) return;
    delegate_->importControllerRequestsImportOf(
        this, fnd::appendingPathComponent(fnd::Folders::documents(), foundFiles_[std::size_t(path.row)]));
}

bool ImportAudioBrowserController::tableViewCanEditRowAtIndexPath(TableView& table, const IndexPath& path) {
    if (path.row < 1 || foundFiles_.empty()) return false;
    TableViewCell* cell = table.cellForRowAtIndexPath(path);
    // A row with no cell at the moment counts as editable, because the list is known not to be
    // empty.
    return !cell || cell->isUserInteractionEnabled();
}

void ImportAudioBrowserController::tableViewCommitEditingStyle(TableView& table, TableViewCellEditingStyle style,
                                                               const IndexPath& path) {
    if (style != TableViewCellEditingStyle::Delete || path.row < 1) return;
    // Takes off the title row: table row 3 is foundFiles_[2].
    std::size_t index = std::size_t(path.row - 1);
    if (index >= foundFiles_.size()) return;
    std::string full = fnd::appendingPathComponent(fnd::Folders::documents(), foundFiles_[index]);
    // If the file cannot be removed, list and table both stay as they were.
    if (!fnd::FileManager::defaultManager().removeItem(full)) return;
    // The list must shrink before the row is deleted, so that the row count the table asks for
    // already fits: three files and one deletion must report two.
    rescan();
    // Removing the last file leaves the count at 1, now for the placeholder, which does not fit a
    // row deletion; the table is reloaded instead.
    if (foundFiles_.empty()) {
        reloadAndAdjust();
        return;
    }
    table.deleteRowsAtIndexPaths({path}, TableViewRowAnimation::Fade);
    adjustPanelsAnimated(true);
}

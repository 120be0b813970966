/*
 * Lists one remote folder per screen and walks deeper by pushing another browser with the same
 * delegate. The factory loads the view and then asks for the folder's metadata; each accepted
 * answer rebuilds the two lists, their section indexes and the table together. The table callbacks
 * depend on those indexes to tell files from folders, so lists and indexes must change in one
 * step.
 */
#include "app/DropboxBrowserController.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/controllers/NavigationController.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

// A path without a last component, such as "/" or "/Takes/", is returned whole, so a title or row
// is not left blank.
std::string lastComponent(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

/** Case-insensitive, with runs of digits compared by value ("Take 2" before "Take 10"). */
bool standardLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Unsigned, because isdigit and tolower are undefined for negative values, which bytes of
        // non-ASCII names can be where char is signed.
        const unsigned char ca = a[i], cb = b[j];
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit((unsigned char)a[ei])) ++ei;
            while (ej < b.size() && std::isdigit((unsigned char)b[ej])) ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Leading zeros go first, so "007" becomes "7" and "000" becomes empty. A longer run
            // is then the larger number: "2" against "10" is decided by 1 < 2. Only runs of equal
            // length are compared as text, and no conversion can overflow, however many digits
            // there are.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei, j = ej;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb) return la < lb;
        ++i, ++j;
    }
    // One name has run out here, so the one with nothing left sorts first: "Take" before "Take 2".
    // "Take 2" and "Take 02" both end with nothing left and count as equal.
    return a.size() - i < b.size() - j;
}

void sortByName(std::vector<cloud::CloudItemPtr>& items) {
    // Stable, so names that compare equal, such as "a" and "A", keep the order in which they were
    // listed.
    std::stable_sort(items.begin(), items.end(), [](const auto& x, const auto& y) {
        return standardLess(lastComponent(x->path), lastComponent(y->path));
    });
}

} // namespace

std::shared_ptr<DropboxBrowserController> DropboxBrowserController::browseRootWithDelegate(
    DropboxBrowserDelegate* delegate) {
    return browsePath("", delegate);
}

std::shared_ptr<DropboxBrowserController> DropboxBrowserController::browsePath(const std::string& path,
                                                                               DropboxBrowserDelegate* delegate) {
    // Key is private to the class, so browsers are made here and owned by a shared_ptr from the
    // beginning. start() needs that owner for shared_from_this, which is why the constructor
    // cannot make the request itself.
    auto browser = std::make_shared<DropboxBrowserController>(Key{}, path, delegate);
    browser->view();
    browser->start();
    return browser;
}

DropboxBrowserController::DropboxBrowserController(Key, std::string path, DropboxBrowserDelegate* delegate)
    : path_(path.empty() ? Dropbox::sandboxPath() : std::move(path)), delegate_(delegate) {
    setTitle(path_ == Dropbox::sandboxPath() ? fnd::L("Dropbox") : lastComponent(path_));
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, kDismissedOverlayNotification, nullptr, [this](const fnd::Notification& note) {
            fnd::Log("got note");
            // The navigation controller is looked up when the notification arrives, since the
            // screen is not yet in one during construction. The null test keeps a notification
            // without an object from matching a browser that has no navigation controller.
            if (note.object && note.object == static_cast<const void*>(navigationController())) {
                delegate_ = nullptr;
                fnd::Log("Cleared dele");
            }
        });
}

DropboxBrowserController::~DropboxBrowserController() {
    fnd::Log("Checkpoint");
    Dropbox::checkpoint();
    delegate_ = nullptr;
    // The observer's handler captures this as a plain pointer, so it must not stay registered
    // after the browser is gone.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void DropboxBrowserController::start() {
    auto self = std::dynamic_pointer_cast<DropboxBrowserController>(shared_from_this());
    // The new pointer shares ownership with self but points at its DropboxDelegate base.
    Dropbox::fetchMetadataFor(path_, std::shared_ptr<DropboxDelegate>(self, static_cast<DropboxDelegate*>(self.get())));
}

void DropboxBrowserController::dropboxReceivedMetadata(const cloud::CloudItemPtr& item, std::int32_t type) {
    // A missing item or another type leaves the present listing as it is.
    if (item && (type == Cached || type == Fresh)) updateWithMetadata(item);
}

void DropboxBrowserController::dropboxFailedToReceiveMetadataFor(const std::string&, const cloud::CloudError& error) {
    // A cached listing on screen stays; with nothing shown the user is told.
    if (fileData_.empty() && folderData_.empty())
        errorAlert_ = Dropbox::displayError(error, fnd::L("Error Browsing Dropbox"));
}

// Replaces the whole listing; item must not be null, which dropboxReceivedMetadata checks. Once
// the delegate is cleared nothing is filtered any more.
void DropboxBrowserController::updateWithMetadata(const cloud::CloudItemPtr& item) {
    fileData_.clear();
    folderData_.clear();
    const bool filters = delegate_ && delegate_->filtersItems();
    for (const auto& child : item->contents) {
        if (!child) continue;
        if (filters && !delegate_->dropboxBrowserShouldDisplayItem(this, child)) continue;
        (child->isDirectory ? folderData_ : fileData_).push_back(child);
    }
    fileSectionIndex_ = fileData_.empty() ? -1 : 0;
    // Files and folders give sections 0 and 1, folders alone give -1 and 0, and an empty listing
    // gives -1 for both. This must be settled before reloadData, as the table callbacks read it.
    folderSectionIndex_ = !fileData_.empty() ? 1 : !folderData_.empty() ? 0 : -1;
    sortByName(fileData_);
    sortByName(folderData_);
    if (tableView()) tableView()->reloadData();
}

std::int32_t DropboxBrowserController::numberOfSectionsInTableView(ui::TableView&) {
    return (fileData_.empty() ? 0 : 1) + (folderData_.empty() ? 0 : 1);
}

std::int32_t DropboxBrowserController::customTableViewNumberOfRowsInSection(ui::TableView&, std::int32_t section) {
    return std::int32_t(section == fileSectionIndex_ ? fileData_.size() : folderData_.size());
}

std::string DropboxBrowserController::customTableViewTitleForSection(ui::TableView&, std::int32_t section) {
    return fnd::L(section == fileSectionIndex_ ? "Files" : "Folders");
}

// The reference points into the current list and holds only until the next updateWithMetadata. A
// row past the end throws from at().
const cloud::CloudItemPtr& DropboxBrowserController::itemAt(const ui::IndexPath& path) const {
    const auto& list = path.section == fileSectionIndex_ ? fileData_ : folderData_;
    return list.at(std::size_t(path.row));
}

void DropboxBrowserController::customTableViewFillCell(ui::TableView&, ui::TableViewCell& cell,
                                                       const ui::IndexPath& path) {
    const auto& item = itemAt(path);
    cell.textLabel()->setText(lastComponent(item->path));
    const bool file = path.section == fileSectionIndex_;
    // Set for folders too, so a cell that carried a file's size before does not keep it.
    if (cell.detailTextLabel()) cell.detailTextLabel()->setText(file ? item->humanReadableSize() : "");
    cell.setAccessoryType(file ? ui::TableViewCellAccessoryType::None
                               : ui::TableViewCellAccessoryType::DisclosureIndicator);
}

void DropboxBrowserController::customTableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) {
    deselectRowAtIndexPath(path, true);
    // Copied rather than referenced, so the item survives if the push or the delegate causes the
    // listing to be replaced.
    const auto item = itemAt(path);
    if (path.section != fileSectionIndex_) {
        // Without a navigation controller no browser is made, and so no request starts.
        if (auto* nav = navigationController()) nav->pushViewController(browsePath(item->path, delegate_), true);
        return;
    }
    if (delegate_) delegate_->dropboxBrowserPickedRemoteItem(this, item);
}

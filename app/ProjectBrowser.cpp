/*
 * Shows the project list and carries out what the user does with it, from creating and selecting
 * to deleting, duplicating and exporting. The list itself lives in dataSource_; background scans
 * end in rescanDone, which moves the marks, reloads the content and updates the welcome tip. Marks
 * are held twice, as positions in selection_ and as names in selectedNames_, and the two must
 * change together. Positions hold only until the next scan, so work on projects goes by name.
 * Showing and hiding the toolbar shift frames relative to their present place, with toolbarShown_
 * keeping the calls paired.
 */
#include "app/ProjectBrowser.h"

#include "app/AppDelegate.h"
#include "app/ExportScreen.h"
#include "app/ProjectBrowserEditor.h"
#include "app/QRCodeCreator.h"
#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"

#include <cstdio>
#include <random>

using namespace ui;

namespace {
// Each tag sits on a button and is copied to the sheet or navigation view which that button opens;
// showConfirmationFor passes it to popoverShouldBeBlockedForTag before making a sheet.
constexpr std::int64_t kDeleteTag = 0x64656c65;   // 'dele'
constexpr std::int64_t kExportTag = 0x65787074;   // 'expt'
} // namespace

// Built on first use and returned by reference, so an entry changed by a caller holds for all
// browsers. Users of an entry test it before calling, since it may be unset.
DocumentBrowser::Screens& DocumentBrowser::screens() {
    static Screens s = [] {
        Screens d;
        d.exporter = &ExportScreen::forBrowser;
        return d;
    }();
    return s;
}

DocumentBrowser::DocumentBrowser() : navigation_(fnd::L("Projects")) {
    // commonInit
    dataSource_ = std::make_shared<DocumentBrowserDataSource>();
    // The lambda holds a bare this; the destructor removes the observer.
    fnd::NotificationCenter::defaultCenter().addObserver(this, AppDelegateShared::kDidBecomeActiveNotification,
                                                         nullptr, [this](const fnd::Notification&) { triggerRescan(); });

    // The interface's bar items and the actions wired to them.
    actionButton_ = BarButtonItem::withSystemItem(BarButtonSystemItem::Action, this, "showToolbar",
                                                  [this](BarButtonItem*) { showToolbar(); });
    newProjectButton_ = BarButtonItem::withSystemItem(BarButtonSystemItem::Add, this, "newDocument:",
                                                      [this](BarButtonItem*) { newDocument(); });
    cancelButton_ = BarButtonItem::withSystemItem(BarButtonSystemItem::Cancel, this, "hideToolbar",
                                                  [this](BarButtonItem*) { hideToolbar(); });
    // navigation_ serves as a template: viewDidLoad copies its title and items to the live
    // navigationItem(), and hideToolbar takes the title from it again.
    navigation_.setLeftBarButtonItem(actionButton_);
    navigation_.setRightBarButtonItem(newProjectButton_);
    deleteButton_ = BarButtonItem::withTitle(fnd::L("Delete"), BarButtonItemStyle::Bordered, this, "deleteSelection:",
                                             [this](BarButtonItem* b) { deleteSelection(b); });
    deleteButton_->setTag(kDeleteTag);
    duplicateButton_ = BarButtonItem::withTitle(fnd::L("Duplicate"), BarButtonItemStyle::Bordered, this,
                                                "duplicateSelection:", [this](BarButtonItem*) { duplicateSelection(); });
    exportButton_ = BarButtonItem::withTitle(fnd::L("Export"), BarButtonItemStyle::Bordered, this, "exportSelection:",
                                             [this](BarButtonItem* b) { exportSelection(b); });
    exportButton_->setTag(kExportTag);
    shareButton_ = BarButtonItem::withSystemItem(BarButtonSystemItem::Action, this, "shareSelection:",
                                                 [this](BarButtonItem*) { shareSelection(); });
}

DocumentBrowser::~DocumentBrowser() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // Drops a pending removeInboxFiles, whose lambda would run on a destroyed browser.
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    // The sheet may be kept alive elsewhere, so it must not call back into this object.
    if (confirmationSheet_) confirmationSheet_->setDelegate(nullptr);
}

void DocumentBrowser::loadView() {
    Rect b = Screen::bounds();
    b.size.height -= 44;  // under the navigation bar
    auto root = View::make(Rect{0, 0, b.width(), b.height()});
    root->setBackgroundColor(Color::grey(0.85));
    root->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    // Laid out as if the toolbar were showing; viewDidLoad then moves the toolbar below the bottom
    // edge and gives its space to the content.
    content_ = makeContentView({0, 0, b.width(), b.height() - kToolbarHeight});
    content_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    root->addSubview(content_);

    welcomeTipView_ = View::make(Rect{b.width() / 2 - 200, 60, 400, 80});
    welcomeTipView_->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    // The tip lies over the content, so touches have to pass through it.
    welcomeTipView_->setUserInteractionEnabled(false);
    auto tip = View::make<Label>(Rect{0, 0, 400, 80});
    tip->setText(fnd::L("No projects yet. Tap + to create one."));
    tip->setTextAlignment(TextAlignment::Center);
    tip->setTextColor(Color::grey(0.3));
    tip->setBackgroundColor(Color::clear());
    welcomeTipView_->addSubview(tip);
    // Invisible until postBrowserUpdate finds the list to be empty.
    welcomeTipView_->setAlpha(0);
    root->addSubview(welcomeTipView_);

    toolbar_ = View::make<Toolbar>(Rect{0, b.height() - kToolbarHeight, b.width(), kToolbarHeight});
    toolbar_->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    toolbar_->setBarStyle(BarStyle::Black);
    toolbar_->setItems({deleteButton_, BarButtonItem::flexibleSpace(), duplicateButton_, BarButtonItem::flexibleSpace(),
                        exportButton_, BarButtonItem::flexibleSpace(), shareButton_});
    root->addSubview(toolbar_);
    setView(root);
}

void DocumentBrowser::viewDidLoad() {
    NavigationItem& item = navigationItem();
    item.setTitle(navigation_.title());
    item.setBackBarButtonItem(navigation_.backBarButtonItem());
    item.setLeftBarButtonItem(navigation_.leftBarButtonItem());
    item.setRightBarButtonItem(navigation_.rightBarButtonItem());
    Rect c = content_->frame();
    // Uses the toolbar's height from loadView, before it becomes 44 below. On a 1024 point high
    // screen the view has 980 points: the content now ends at 980 and the toolbar starts there.
    // showToolbar later takes 44 from both, so they meet at 936.
    c.size.height += toolbar_->frame().height();
    content_->setFrame(c);
    Rect t = toolbar_->frame();
    t.origin.y += t.height();
    t.size.height = 44;  // the navigation bar's height
    toolbar_->setFrame(t);
    newProjectButton_->setAccessibilityLabel(fnd::L("Add Project"));
}

void DocumentBrowser::viewWillAppear(bool) {
    // Applies what is known already; the scan may take a while and repeats this through
    // rescanDone.
    postBrowserUpdate();
    // The browser may be gone when the scan ends, so the callback holds it weakly. This needs a
    // browser owned by a shared_ptr; otherwise the lock fails and the result is dropped.
    std::weak_ptr<ViewController> weak = weak_from_this();
    dataSource_->backgroundRescanThen([weak] {
        if (auto self = weak.lock()) static_cast<DocumentBrowser*>(self.get())->rescanDone();
    });
}

void DocumentBrowser::viewDidAppear(bool) {
    if (!fnd::UserDefaults::standardUserDefaults().boolForKey("tutorial.quickstart")) showQuickstart();
}

void DocumentBrowser::rescanDone() {
    // Marks move to their new positions first, so the content is not reloaded with marks on the
    // wrong projects.
    remapSelection();
    causeContentToReload();
    postBrowserUpdate();
}

void DocumentBrowser::postBrowserUpdate() {
    if (!isViewLoaded()) return;
    // Zero sections before the first update only means that nothing has been scanned yet, so the
    // tip does not flash up at the start.
    bool empty = dataSource_->hasEverUpdated() && dataSource_->numberOfSections() == 0;
    welcomeTipView_->setAlpha(empty ? 1 : 0);
    // With no projects there is nothing to select.
    actionButton_->setEnabled(!empty);
}

void DocumentBrowser::triggerRescan() {
    // Ends selection mode and drops the marks, even if the toolbar is not showing.
    hideToolbar();
    std::weak_ptr<ViewController> weak = weak_from_this();
    dataSource_->backgroundRescanThen([weak] {
        if (auto self = weak.lock()) static_cast<DocumentBrowser*>(self.get())->rescanDone();
    });
    Document::removeTemporaryWaves();
    // The delay leaves time for importURL, which cancels this request by the same name.
    fnd::RunLoop::main().performSelector(this, "removeInboxFiles", kInboxCleanUpDelay, [this] { removeInboxFiles(); });
}

void DocumentBrowser::removeInboxFiles() {
    auto& fm = fnd::FileManager::defaultManager();
    std::string documents = fnd::Folders::documents();
    std::string inbox = fnd::appendingPathComponent(documents, "Inbox");
    auto attrs = fm.attributes(inbox, false);
    // Goes on only for a real directory inside the documents folder. A symbolic link is refused,
    // because emptying it would delete files somewhere else.
    if (!attrs || !attrs->isDirectory || attrs->isSymbolicLink || !fm.isPathInside(inbox, documents)) return;
    auto names = fm.contentsOfDirectory(inbox);
    if (!names) return;
    for (const std::string& n : *names) {
        std::string full = fnd::appendingPathComponent(inbox, n);
        fnd::Log("Removing: %@", full);
        fm.removeItem(full);
    }
}

void DocumentBrowser::importURL(const std::string& path) {
    // The file to import may lie in the inbox, so a waiting clean-up must not remove it first.
    fnd::RunLoop::main().cancelPreviousPerformRequests(this, "removeInboxFiles");
    // No document name means a new project, which then receives the file.
    ViewControllerPtr editor = openDocument(std::nullopt);
    if (editor) ProjectEditorFactory::shared().importFileURL(*editor, path);
}

void DocumentBrowser::newDocument() { openDocument(std::nullopt); }

std::string DocumentBrowser::nameAt(const IndexPath& ip) const {
    // A negative index would turn into a huge unsigned one, -1 into 4294967295. The empty name
    // returned here and for a missing item is skipped by the users of selectedNames_.
    if (ip.section < 0 || ip.row < 0) return {};
    ProjectListItem item = dataSource_->itemAtIndexPath(std::uint32_t(ip.section), std::uint32_t(ip.row));
    return item ? (*item)["name"].stringValue() : std::string();
}

// Builds fresh Document objects from the stored names, in the order of their positions. Whether
// they still exist on disk is not checked here.
std::vector<std::shared_ptr<Document>> DocumentBrowser::selectedDocuments() const {
    std::vector<std::shared_ptr<Document>> out;
    for (const IndexPath& ip : selection_) {
        auto it = selectedNames_.find(ip);
        if (it != selectedNames_.end() && !it->second.empty()) out.push_back(std::make_shared<Document>(it->second));
    }
    return out;
}

// Walks the whole list and returns the first exact match, or nullopt. remapSelection does this
// once for each mark.
std::optional<IndexPath> DocumentBrowser::findIndexForDocumentName(const std::string& name) const {
    std::uint32_t sections = dataSource_->numberOfSections();
    for (std::uint32_t s = 0; s < sections; ++s) {
        std::uint32_t rows = dataSource_->numberOfItemsInSection(s);
        for (std::uint32_t r = 0; r < rows; ++r) {
            ProjectListItem item = dataSource_->itemAtIndexPath(s, r);
            if (item && (*item)["name"].stringValue() == name) return IndexPath(std::int32_t(s), std::int32_t(r));
        }
    }
    return std::nullopt;
}

void DocumentBrowser::setMarked(const IndexPath& ip, bool marked) {
    if (marked) {
        selection_.insert(ip);
        // The name is taken now, while the position still belongs to this list; after a rescan the
        // same position may hold another project.
        selectedNames_[ip] = nameAt(ip);
    } else {
        selection_.erase(ip);
        selectedNames_.erase(ip);
    }
}

void DocumentBrowser::remapSelection() {
    // A rebuilt list may have moved the marked projects: follow them by name, drop the vanished.
    std::map<IndexPath, std::string> names;
    // Filled as a new map because old and new positions can overlap. With A at row 1 and B at row
    // 2, a project added on top moves them to rows 2 and 3; writing A into the old map would
    // overwrite B.
    for (const auto& [ip, name] : selectedNames_)
        if (auto found = findIndexForDocumentName(name)) names[*found] = name;
    selectedNames_ = std::move(names);
    selection_.clear();
    // Rebuilt from the names, so both containers hold the same positions again.
    for (const auto& [ip, name] : selectedNames_) selection_.insert(ip);
    // If all marked projects have vanished, the buttons must go grey.
    if (toolbarShown_) updateToolbarButtons();
}

void DocumentBrowser::updateToolbarButtons() {
    bool any = !selection_.empty();
    for (auto* b : {deleteButton_.get(), exportButton_.get(), shareButton_.get(), duplicateButton_.get()})
        b->setEnabled(any);
}

void DocumentBrowser::showToolbar() {
    // Comes before the early return, so a call with the toolbar already up still refreshes the
    // buttons.
    updateToolbarButtons();
    // The frames below change by a relative amount, so a second pass would shift them twice.
    if (toolbarShown_ || !isViewLoaded()) return;
    toolbarShown_ = true;
    View::beginAnimations("showToolbar");
    Rect t = toolbar_->frame();
    t.origin.y -= t.height();
    toolbar_->setFrame(t);
    Rect c = content_->frame();
    c.size.height -= t.height();
    content_->setFrame(c);
    navigationItem().setTitle(fnd::L("Select Projects"));
    View::commitAnimations();
    navigationItem().setLeftBarButtonItem(cancelButton_, true);
    // No new project can be started from the bar while projects are being selected; hideToolbar
    // puts the button back.
    navigationItem().setRightBarButtonItem(nullptr, true);
}

void DocumentBrowser::hideToolbar() {
    // The reverse of showToolbar, run only if that took effect, so the frames return exactly to
    // where they were.
    if (toolbarShown_ && isViewLoaded()) {
        toolbarShown_ = false;
        View::beginAnimations("hideToolbar");
        Rect t = toolbar_->frame();
        t.origin.y += t.height();
        toolbar_->setFrame(t);
        Rect c = content_->frame();
        c.size.height += t.height();
        content_->setFrame(c);
        navigationItem().setTitle(navigation_.title());
        View::commitAnimations();
        navigationItem().setLeftBarButtonItem(actionButton_, true);
        navigationItem().setRightBarButtonItem(newProjectButton_, true);
    }
    // Outside the test on purpose of the callers: triggerRescan and the delete and duplicate paths
    // rely on this to drop marks in either state.
    selection_.clear();
    selectedNames_.clear();
}

void DocumentBrowser::showConfirmationFor(const std::string& message, BarButtonItem* item,
                                          const std::string& confirmation) {
    // The button is required, as it supplies both the tag and the place the sheet is shown from.
    if (!item || popoverShouldBeBlockedForTag(item->tag())) return;
    confirmationSheet_ = ActionSheet::make(message, this, fnd::L("Cancel"), confirmation);
    confirmationSheet_->setTag(item->tag());
    confirmationSheet_->showFromBarButtonItem(*item, true);
}

// Only asks; the deletion happens in actionSheetDidDismissWithButtonIndex once the sheet is
// confirmed.
void DocumentBrowser::deleteSelection(BarButtonItem* item) {
    showConfirmationFor(selection_.size() <= 1 ? fnd::L("This will permanently delete the selected project.")
                                               : fnd::L("This will permanently delete all of the selected projects."),
                        item, fnd::L("Delete"));
}

// Empties the member at once, so a new sheet can be made and a late call from the old one fails
// the identity test in actionSheetDidDismissWithButtonIndex.
void DocumentBrowser::releaseConfirmationSheet() {
    if (!confirmationSheet_) return;
    // The sheet may be calling us: keep it until the turn ends.
    fnd::RunLoop::main().releaseAtEndOfTurn(confirmationSheet_);
    confirmationSheet_->setDelegate(nullptr);
    confirmationSheet_.reset();
}

void DocumentBrowser::actionSheetDidDismissWithButtonIndex(ActionSheet& sheet, int index) {
    if (&sheet != confirmationSheet_.get()) return;
    // Cancelling keeps selection mode and the marks; only a confirmed delete changes anything.
    if (index != sheet.cancelButtonIndex()) {
        for (const IndexPath& ip : selection_) {
            // Projects are deleted by the name stored when they were marked or last remapped; a
            // mark without a name is passed over.
            auto it = selectedNames_.find(ip);
            if (it == selectedNames_.end() || it->second.empty()) continue;
            Document doc(it->second);
            if (doc.existsOnDisk()) doc.deletePermanently();
        }
        // These positions belong to the list as it was before the rescan. The rescan comes first
        // so that the data no longer holds the projects when their items are taken out of the
        // content.
        std::set<IndexPath> removed = selection_;
        dataSource_->rescan();
        removeItemsWithIndexPaths(removed);
        hideToolbar();
        // The last project is gone, so the content is rebuilt and the welcome tip appears.
        if (dataSource_->numberOfSections() == 0) {
            causeContentToReload();
            postBrowserUpdate();
        }
    }
    releaseConfirmationSheet();
}

// Copies each marked project in turn; one that fails is logged and skipped, and the rest still go
// ahead.
void DocumentBrowser::duplicateSelection() {
    for (const IndexPath& ip : selection_) {
        auto it = selectedNames_.find(ip);
        if (it == selectedNames_.end() || it->second.empty()) continue;
        auto source = std::make_shared<Document>(it->second);
        if (!source->existsOnDisk() || !source->load()) {
            fnd::Log("Cannot duplicate %@: it cannot be read", it->second);
            continue;
        }
        // For "Song" the new name is based on "Song Copy", and an unused one is asked for, so an
        // earlier copy is not overwritten.
        std::string name = Document::unusedDocumentNameBasedOn(it->second + " Copy");
        auto target = std::make_shared<Document>(name);
        // The target must be there before audio is carried into its folder.
        target->ensureDocumentExists();
        std::string audio = target->audioFilePath("");
        bool complete = true;
        for (const auto& track : source->tracks()) {
            VelmoraTrack::Sequence seq = track->sequence();
            // A track without a sequence counts as a failure, just like one whose audio cannot be
            // remapped. A project without tracks passes, as complete starts out true.
            VelmoraTrack::Sequence remapped = seq ? seq->remapIntoDocumentFolder(audio) : nullptr;
            if (!remapped) {
                complete = false;
                break;
            }
            target->addTrack(VelmoraTrack::trackWithOwner(target.get(), remapped, track->name()));
        }
        // A copy whose audio could not all be carried over is not kept half made.
        if (!complete || !target->save()) {
            fnd::Log("Cannot duplicate %@", it->second);
            target->unload();
            target->deletePermanently();
            continue;
        }
        target->markAsClosed();
        target->unload();
        source->unload();
    }
    // Cleared before the rescan: the copies shift the positions, and old marks would land on other
    // projects.
    selection_.clear();
    selectedNames_.clear();
    dataSource_->rescan();
    causeContentToReload();
    postBrowserUpdate();
    hideToolbar();
}

void DocumentBrowser::exportSelection(BarButtonItem* item) {
    // The entry can be unset, and calling an empty one would fail.
    if (!screens().exporter) {
        fnd::Log("Export is not available");
        return;
    }
    ViewControllerPtr screen = screens().exporter(selectedDocuments(), this);
    // The exporter may decline by returning no screen; the selection then stays as it is.
    if (!screen) return;
    auto nav = std::make_shared<NavigationController>(screen);
    // The presented view carries the button's tag, as the confirmation sheet does.
    if (item) nav->view()->setTag(item->tag());
    updateToolbarButtons();
    presentNavigationController(nav, item);
}

void DocumentBrowser::presentPage(ViewControllerPtr page) {
    auto nav = std::make_shared<NavigationController>(std::move(page));
    nav->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    presentViewController(nav, true);
}

// The title is translated, whereas page and tokens go on unchanged. With no page entry, or when it
// returns nothing, no sheet is presented.
void DocumentBrowser::showPage(const std::string& title, const std::string& page,
                               const std::map<std::string, std::string>& tokens) {
    if (!screens().page) return;
    if (ViewControllerPtr vc = screens().page(fnd::L(title), page, tokens)) presentPage(std::move(vc));
}

void DocumentBrowser::showQuickstart() {
    // Set before the page is shown, so viewDidAppear starts it only once, even if no page can be
    // presented.
    fnd::UserDefaults::standardUserDefaults().setBool(true, "tutorial.quickstart");
    showPage("Quick Start", "quickstart", {});
}

void DocumentBrowser::showHelp() { showPage("Help", "help", {}); }

void DocumentBrowser::showAbout() {
    std::string path = aboutQRCodePath();
    // The page receives the image as a file URL in place of this token.
    showPage("About", "about", {{"$QRCODEURL", "file://" + path}});
}

// Returns the stored identifier, or makes a random UUID and stores it, so later calls get the same
// one. A stored string of any other length than 36 is replaced.
std::string DocumentBrowser::applicationIdentifier() {
    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    if (auto id = defaults.stringForKey("application.identifier"); id && id->size() == 36) return *id;
    std::random_device rd;
    unsigned char b[16];
    // The cast keeps the low 8 bits of each random number.
    for (auto& c : b) c = static_cast<unsigned char>(rd());
    // Keeps the low half and sets the high one to 4: 0xAB becomes 0x4B, so the third group starts
    // with 4.
    b[6] = (b[6] & 0x0f) | 0x40;  // version 4
    // Sets the top two bits to 10: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or
    // B.
    b[8] = (b[8] & 0x3f) | 0x80;  // variant 1
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    defaults.setObject(fnd::Value(std::string(text)), "application.identifier");
    return text;
}

std::string DocumentBrowser::aboutQRCodePath() {
    std::string path = fnd::appendingPathComponent(Document::temporaryFolder(), "qrcode.png");
    // An image already there is used as it is, so a new one is drawn only after the file has gone
    // from the temporary folder.
    if (fnd::FileManager::defaultManager().fileExists(path)) return path;
    std::string text = fnd::format("%@ %@", applicationIdentifier(), Device::current().model());
    ImagePtr image = QRCodeCreator::imageForString(text);
    // Written beside its place and renamed, so a reader never sees half an image.
    std::string partial = path + ".partial";
    auto& fm = fnd::FileManager::defaultManager();
    if (!image || !image->writePNG(partial) || !fm.replaceItem(partial, path)) {
        // Removes what a failed attempt left behind. The path is returned in either case, and with
        // no file there the next call tries again.
        fm.removeItem(partial);
        fnd::Log("Could not write %@", path);
    }
    return path;
}

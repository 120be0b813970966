/*
 * Drives the cloud folder browser against an in-memory backend and checks its listing, filtering,
 * picking, error alerts and release of its delegate. The fixture clears the cached listings,
 * installs a session over the fake and fills it with small folders. Its `browse` helper then opens
 * a path and turns the main loop until the listing has had time to arrive. Tests script the fake
 * before browsing, because a script applies to the next request of its kind. The picker must
 * outlive the browsers, which are given its address.
 */
#include "app/DropboxBrowserController.h"
#include "platform/cloud/FakeCloudBackend.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/NavigationController.h"

#include <gtest/gtest.h>

namespace {

using cloud::FakeCloudBackend;

// Filtering has two steps: `filtersItems` says whether to filter at all, and the per-item answer
// then keeps directories and drops files. The second does not look at `hideFiles`, so it matters
// just when the first says yes.
struct Picker : DropboxBrowserDelegate {
    bool hideFiles = false;
    std::vector<std::string> picked;
    void dropboxBrowserPickedRemoteItem(DropboxBrowserController*, const cloud::CloudItemPtr& item) override {
        picked.push_back(item->path);
    }
    bool filtersItems() const override { return hideFiles; }
    bool dropboxBrowserShouldDisplayItem(DropboxBrowserController*, const cloud::CloudItemPtr& item) override {
        return item->isDirectory;
    }
};

std::vector<std::string> names(const std::vector<cloud::CloudItemPtr>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->filename());
    return out;
}

class DropboxBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useVirtualClock();
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1024, 768});
        window->makeKeyAndVisible();
        // The cached listings are on disk and would survive from an earlier test. Left in place,
        // one could be shown after a scripted failure and suppress the alert that a test expects.
        fnd::FileManager::defaultManager().removeItem(Dropbox::cachePath());
        Dropbox::reset();
        fake = std::make_shared<FakeCloudBackend>();
        cloud::CloudSession::setSharedSession(
            std::make_shared<cloud::CloudSession>("", "", cloud::CloudSession::Root::WholeStorage, fake));
        // The names mix letter case and digits so that plain byte order would give a different
        // result: "Take 10.wav" would come before "take 2.wav", and "Zed" before "alpha".
        fake->addFile("/Mixed/Take 10.wav", "a");
        fake->addFile("/Mixed/take 2.wav", "b");
        fake->addFolder("/Mixed/Zed");
        fake->addFolder("/Mixed/alpha");
        fake->addFile("/FilesOnly/x.wav", "x");
        fake->addFolder("/FoldersOnly/sub");
        fake->addFolder("/Empty");
    }
    // Alerts are dismissed before the last loop turn, so that what their dismissal queues can
    // still run while the fixture's picker and fake exist.
    void TearDown() override {
        for (auto* a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        Dropbox::reset();
    }
    // Waits until the backend has seen a request, then turns the loop three more times so that the
    // answer can travel back to the browser. The clock is not advanced here, so a scripted delay
    // needs its own handling, as in the overlay test.
    std::shared_ptr<DropboxBrowserController> browse(const std::string& path) {
        auto b = DropboxBrowserController::browsePath(path, &picker);
        fnd::RunLoop::main().runUntil([&] { return fake->requests().size() > 0; }, 1.0);
        for (int i = 0; i < 3; ++i) fnd::RunLoop::main().runOnce();
        return b;
    }
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<FakeCloudBackend> fake;
    Picker picker;
};

TEST_F(DropboxBrowserTest, SectionsFollowWhatTheFolderHolds) {
    // An index of -1 means that there is no such section. The reverse does not hold: "/FilesOnly"
    // expects a folder index of 1 with a single section, so an index must also be checked against
    // the section count.
    struct Case {
        const char* path;
        int sections, fileSection, folderSection;
    };
    for (const Case& k : {Case{"/Mixed", 2, 0, 1}, Case{"/FilesOnly", 1, 0, 1}, Case{"/FoldersOnly", 1, -1, 0},
                          Case{"/Empty", 0, -1, -1}}) {
        SCOPED_TRACE(k.path);
        auto b = browse(k.path);
        EXPECT_EQ(b->numberOfSectionsInTableView(*b->tableView()), k.sections);
        EXPECT_EQ(b->fileSectionIndex(), k.fileSection);
        EXPECT_EQ(b->folderSectionIndex(), k.folderSection);
        // An empty folder has no section 0 whose title could be asked for.
        if (k.sections) {
            EXPECT_EQ(b->customTableViewTitleForSection(*b->tableView(), 0), k.fileSection == 0 ? "Files" : "Folders");
        }
    }
    auto mixed = browse("/Mixed");
    // The order ignores case and compares digits as numbers, so 2 comes before 10.
    EXPECT_EQ(names(mixed->fileData()), (std::vector<std::string>{"take 2.wav", "Take 10.wav"}));
    EXPECT_EQ(names(mixed->folderData()), (std::vector<std::string>{"alpha", "Zed"}));
    EXPECT_EQ(mixed->title(), "Mixed");
    // The root path has no last component to serve as a title, so the service's name is used.
    EXPECT_EQ(DropboxBrowserController::browseRootWithDelegate(&picker)->title(), "Dropbox");
}

TEST_F(DropboxBrowserTest, AFilteringDelegateHidesFilesAndPicksReachIt) {
    picker.hideFiles = true;
    auto hidden = browse("/Mixed");
    EXPECT_TRUE(hidden->fileData().empty());
    // With the two files filtered out, the folders move up from section 1 to section 0.
    EXPECT_EQ(hidden->folderSectionIndex(), 0);
    picker.hideFiles = false;
    auto b = browse("/Mixed");
    // Row 1 of section 0 is the second file in sorted order, which is "Take 10.wav" and not the
    // second one added.
    b->customTableViewDidSelectRowAtIndexPath(*b->tableView(), ui::IndexPath(0, 1));
    EXPECT_EQ(picker.picked, std::vector<std::string>{"/Mixed/Take 10.wav"});
}

TEST_F(DropboxBrowserTest, AFailureAlertsOnlyWhenNothingIsShown) {
    FakeCloudBackend::Script failure;
    failure.failure = cloud::CloudError::make(cloud::CloudError::IOFailure, "Broken.", "/Mixed");
    fake->scriptNext(FakeCloudBackend::Operation::Metadata, failure);
    auto b = browse("/Mixed");
    // Nothing is cached for this folder yet, so the failure leaves the browser empty and it has to
    // speak up.
    ASSERT_TRUE(b->errorAlert());
    EXPECT_EQ(b->errorAlert()->title(), "Error Browsing Dropbox");
    b->errorAlert()->dismissWithClickedButtonIndex(0, false);
    // Listed once (cached), then a failure: the cached listing stays, no alert.
    auto listed = browse("/Mixed");
    fake->scriptNext(FakeCloudBackend::Operation::Metadata, failure);
    // This is a new browser object, so the two files it shows can come from the cache alone, the
    // request itself having failed.
    auto again = browse("/Mixed");
    EXPECT_EQ(again->fileData().size(), 2u);
    EXPECT_FALSE(again->errorAlert());
}

TEST_F(DropboxBrowserTest, TheOverlaysNotificationClearsTheDelegate) {
    FakeCloudBackend::Script slow;
    // The delay keeps the listing under way while the notifications are posted, so that the answer
    // arrives after the delegate has been cleared.
    slow.delay = 5;
    fake->scriptNext(FakeCloudBackend::Operation::Metadata, slow);
    auto b = DropboxBrowserController::browsePath("/Mixed", &picker);
    // The notification's object names the overlay being dismissed. The browser recognises its own
    // by the navigation controller that holds it, so a null object must change nothing.
    auto nav = std::make_shared<ui::NavigationController>(b);
    fnd::NotificationCenter::defaultCenter().postNotificationName(DropboxBrowserController::kDismissedOverlayNotification, nullptr);
    EXPECT_EQ(b->delegate(), &picker);  // another overlay's notice
    fnd::NotificationCenter::defaultCenter().postNotificationName(DropboxBrowserController::kDismissedOverlayNotification, nav.get());
    EXPECT_EQ(b->delegate(), nullptr);
    // Six seconds pass the scripted five, so the late listing is delivered to a browser without a
    // delegate.
    fnd::RunLoop::main().runFor(6);
    EXPECT_EQ(b->fileData().size(), 2u);  // listed, unfiltered, reaching no one
}

} // namespace

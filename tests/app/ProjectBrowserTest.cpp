// The project browser: activation housekeeping on the virtual clock, selection mode, delete and
// duplicate over real project folders, the tablet's popover rule and the about page's QR file.

#include "app/AppDelegate.h"
#include "app/ProjectBrowserEditor.h"
#include "app/ProjectBrowserPad.h"
#include "app/ProjectBrowserPhone.h"
#include "core/model/Document.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// Runs each test twice, with false for the phone's browser and true for the tablet's. Projects are
// real folders shared by the whole run, so they are deleted both before and after each test.
class ProjectBrowserTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        auto& loop = fnd::RunLoop::main();
        loop.discardPendingWork();
        loop.useVirtualClock();
        ui::Animator::setCompletesImmediately(true);
        // Opening a project then pushes a placeholder controller, which the import test looks for
        // by type. This has to be in place before a delegate launches.
        ProjectEditorFactory::install(ProjectEditorFactory::placeholder());
        fnd::UserDefaults::standardUserDefaults().setBool(true, "tutorial.quickstart");
        for (const auto& e : Document::documentList()) Document(e["name"].stringValue()).deletePermanently();
    }
    void TearDown() override {
        // The delegate and its screens go first, so no browser is watching while the projects and
        // the Inbox are deleted.
        delegate.reset();
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        ui::Animator::setCompletesImmediately(false);
        for (const auto& e : Document::documentList()) Document(e["name"].stringValue()).deletePermanently();
        fnd::FileManager::defaultManager().removeItem(fnd::Folders::documents() + "/Inbox");
    }
    // Leaves a saved and closed project behind. Call it before launch(), so that the first scan
    // finds it.
    static void makeProject(const std::string& name) {
        Document d(name);
        d.ensureDocumentExists();
        d.save();
        d.markAsClosed();
    }
    // Starts the application in the form under test and waits for the first scan. A failed ASSERT
    // leaves only this helper, not the calling test.
    void launch() {
        delegate = makeApplicationDelegate(GetParam());
        delegate->applicationDidFinishLaunchingWithOptions(fnd::Value());
        settle();
        browser = dynamic_cast<DocumentBrowser*>(delegate->viewController()->viewControllers().front().get());
        ASSERT_NE(browser, nullptr);
    }
    /** Lets background rescans come back to the main queue. */
    void settle() {
        auto& loop = fnd::RunLoop::main();
        // Each round waits for background work first and then runs the main loop to take its
        // results. Several rounds are made because a result handled on the main queue may start
        // further background work.
        for (int i = 0; i < 5; ++i) {
            fnd::Dispatch::waitForGlobalQueue(fnd::Dispatch::Priority::Low, 5);
            loop.runOnce();
        }
    }
    // Looks the position up anew each time, since rows shift whenever the list is rebuilt. An
    // unlisted name ends the test with an exception.
    ui::IndexPath pathOf(const std::string& name) { return browser->findIndexForDocumentName(name).value(); }
    // Reads the projects from the documents, not from the browser's list. As a set, the result
    // does not depend on their order.
    std::set<std::string> projects() {
        std::set<std::string> out;
        for (const auto& e : Document::documentList()) out.insert(e["name"].stringValue());
        return out;
    }
    std::unique_ptr<AppDelegateShared> delegate;
    // Borrowed from the delegate's navigation stack, so it is valid only as long as the delegate
    // lives.
    DocumentBrowser* browser = nullptr;
};

TEST_P(ProjectBrowserTest, WelcomeTipOnlyAfterTheFirstRescanFindsNothing) {
    // launch() is not used because it waits for the scan, and the state before that scan is what
    // the next checks need.
    delegate = makeApplicationDelegate(GetParam());
    delegate->applicationDidFinishLaunchingWithOptions(fnd::Value());
    browser = dynamic_cast<DocumentBrowser*>(delegate->viewController()->viewControllers().front().get());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->welcomeTipView()->alpha(), 0) << "before the first rescan";
    EXPECT_TRUE(browser->actionButton()->isEnabled());
    // Once the scan has found nothing, the tip appears and the action button, enabled until now,
    // is turned off.
    settle();
    EXPECT_EQ(browser->welcomeTipView()->alpha(), 1);
    EXPECT_FALSE(browser->actionButton()->isEnabled());

    browser->newDocument();
    EXPECT_EQ(delegate->viewController()->viewControllers().size(), 2u) << "a new project opens in the editor";
    EXPECT_EQ(projects(), (std::set<std::string>{"New Project 1"}));
    EXPECT_EQ(browser->newProjectButton()->accessibilityLabel(), "Add Project");
}

TEST_P(ProjectBrowserTest, ActivationCleansUpUnlessAnImportIsPending) {
    launch();
    std::string inbox = fnd::Folders::documents() + "/Inbox";
    auto& fm = fnd::FileManager::defaultManager();
    fm.createDirectory(inbox);
    std::ofstream(inbox + "/left.wav") << "x";
    // Holds the target of the link placed in the Inbox, so following the link would destroy a file
    // outside it.
    vtest::TempDir outside;
    std::ofstream(outside.file("keep.wav")) << "x";
    ASSERT_EQ(::symlink(outside.file("keep.wav").c_str(), (inbox + "/link.wav").c_str()), 0);

    // Selection mode is switched on only to show that activation ends it.
    browser->showToolbar();
    fnd::NotificationCenter::defaultCenter().postNotificationName(AppDelegateShared::kDidBecomeActiveNotification);
    EXPECT_FALSE(browser->toolbarShown()) << "activation leaves selection mode";
    // 1.99 and then 0.02 enclose the 2.0 s delay: the file is there just before and gone just
    // after.
    fnd::RunLoop::main().advance(1.99);
    EXPECT_TRUE(fm.entryExists(inbox + "/left.wav"));
    fnd::RunLoop::main().advance(0.02);
    EXPECT_FALSE(fm.entryExists(inbox + "/left.wav")) << "a file left in the Inbox goes 2.0 s after activation";
    EXPECT_FALSE(fm.entryExists(inbox + "/link.wav"));
    EXPECT_TRUE(fm.fileExists(outside.file("keep.wav"))) << "links are removed, never followed";

    // A file handed over 1.0 s after activation survives the clean-up that was due at 2.0 s.
    fnd::NotificationCenter::defaultCenter().postNotificationName(AppDelegateShared::kDidBecomeActiveNotification);
    std::ofstream(outside.file("Take.wav")) << "RIFF";
    delegate->applicationHandleOpenURL(outside.file("Take.wav"));
    // The two steps add up to 4.0 s, well past the moment the clean-up was due, so the file's
    // survival shows that the pending import held it off.
    fnd::RunLoop::main().advance(1.0);
    fnd::RunLoop::main().advance(3.0);
    EXPECT_TRUE(fm.fileExists(inbox + "/Take.wav"));
    auto* editor = dynamic_cast<ProjectPlaceholderController*>(delegate->viewController()->topViewController());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->pendingImport(), inbox + "/Take.wav");

    // An Inbox that is a link to another folder is left alone.
    fm.removeItem(inbox);
    ASSERT_EQ(::symlink(outside.path().c_str(), inbox.c_str()), 0);
    // Called directly, without the delay. Here the Inbox itself is the link, so listing it would
    // list the outside folder.
    browser->removeInboxFiles();
    EXPECT_TRUE(fm.fileExists(outside.file("keep.wav")));
    fm.removeItem(inbox);
}

TEST_P(ProjectBrowserTest, DeleteAsksFirstAndCancelKeepsTheMarks) {
    makeProject("Alpha");
    makeProject("Beta");
    makeProject("Gamma");
    launch();
    browser->showToolbar();
    EXPECT_TRUE(browser->toolbarShown());
    EXPECT_EQ(browser->navigationItem().title(), "Select Projects");
    EXPECT_FALSE(browser->deleteButton()->isEnabled());
    // The delete button's state is refreshed by the separate update call, so the order matters:
    // mark first, then update.
    browser->setMarked(pathOf("Beta"), true);
    browser->updateToolbarButtons();
    EXPECT_TRUE(browser->deleteButton()->isEnabled());

    browser->deleteSelection(browser->deleteButton());
    ASSERT_NE(browser->confirmationSheet(), nullptr);
    EXPECT_EQ(browser->confirmationSheet()->title(), "This will permanently delete the selected project.");
    auto* sheet = browser->confirmationSheet();
    sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    // The loop runs once so the dismissal is fully handled before the sheet is checked for being
    // gone.
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(browser->confirmationSheet(), nullptr);
    EXPECT_TRUE(browser->toolbarShown()) << "cancelling keeps selection mode";
    EXPECT_EQ(browser->selection().size(), 1u);
    EXPECT_EQ(projects().size(), 3u);

    // Beta is still marked after the cancelled sheet, so two projects are now selected and the
    // title changes to its plural form.
    browser->setMarked(pathOf("Gamma"), true);
    browser->deleteSelection(browser->deleteButton());
    ASSERT_NE(browser->confirmationSheet(), nullptr);
    EXPECT_EQ(browser->confirmationSheet()->title(), "This will permanently delete all of the selected projects.");
    // A new sheet was made for this second request, so the earlier pointer must not be used again.
    sheet = browser->confirmationSheet();
    sheet->dismissWithClickedButtonIndex(sheet->destructiveButtonIndex(), false);
    fnd::RunLoop::main().advance(1);
    EXPECT_EQ(projects(), (std::set<std::string>{"Alpha"}));
    EXPECT_FALSE(browser->toolbarShown());
    EXPECT_TRUE(browser->selection().empty());
}

// The number is the first one free after the source's full name. Song gives Copy 1, then Copy 2
// because 1 is taken; Song Copy 1 is itself a full name and gives Song Copy 1 Copy 1.
TEST_P(ProjectBrowserTest, DuplicatesTakeNumberedCopyNames) {
    makeProject("Song");
    launch();
    for (const char* source : {"Song", "Song", "Song Copy 1"}) {
        // Duplicating ends selection mode, so each round enters it again and looks up the row in
        // the rebuilt list.
        browser->showToolbar();
        browser->setMarked(pathOf(source), true);
        browser->duplicateSelection();
        EXPECT_FALSE(browser->toolbarShown());
    }
    EXPECT_EQ(projects(), (std::set<std::string>{"Song", "Song Copy 1", "Song Copy 2", "Song Copy 1 Copy 1"}));
    Document copy("Song Copy 2");
    EXPECT_EQ(copy.versions().size(), 1u) << "the copy is saved once";
}

// Marks are shown as positions but must belong to projects. If a mark kept its old position while
// the list was reordered, a following delete would hit the wrong project.
TEST_P(ProjectBrowserTest, MarksFollowTheirProjectsWhenTheListIsRebuilt) {
    makeProject("Old");
    makeProject("New");
    launch();
    browser->showToolbar();
    ui::IndexPath oldPath = pathOf("Old");
    browser->setMarked(oldPath, true);
    // "Old" is saved again and moves to the top: the mark must still mean "Old".
    Document d("Old");
    d.load();
    d.save();
    d.markAsClosed();
    // Scans at once and then reports the end by hand, in place of the background round trip. The
    // scan must come first, since rescanDone works on its result.
    browser->dataSource()->rescan();
    browser->rescanDone();
    auto docs = browser->selectedDocuments();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]->name(), "Old");
    // The stored position has moved along with the project too, not only the resolved document.
    EXPECT_EQ(*browser->selection().begin(), pathOf("Old"));
}

TEST_P(ProjectBrowserTest, AboutPageQRCodeIsMadeOnceAndReused) {
    launch();
    std::string path = DocumentBrowser::aboutQRCodePath();
    auto& fm = fnd::FileManager::defaultManager();
    ASSERT_TRUE(fm.fileExists(path));
    auto first = fm.attributes(path);
    EXPECT_EQ(DocumentBrowser::aboutQRCodePath(), path);
    // The path alone would be equal even if the file were replaced; the same inode shows that no
    // new file took its place.
    EXPECT_EQ(fm.attributes(path)->inode, first->inode) << "reused, not written again";
    std::string id = DocumentBrowser::applicationIdentifier();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(DocumentBrowser::applicationIdentifier(), id) << "one identifier per installation";
    // Removed so that the test's run for the other form starts without the file and has to make it
    // again.
    fm.removeItem(path);
}

// The name function turns the parameter into Phone or Pad, which makes the two runs easy to tell
// apart in the results.
INSTANTIATE_TEST_SUITE_P(Forms, ProjectBrowserTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pad" : "Phone"; });

// Popovers belong to the tablet form only, so this test stands outside the parameterised fixture
// and does its own set-up and clean-up.
TEST(ProjectBrowserPadTest, BarItemsCloseTheirOwnPopoverAndReplaceOthers) {
    auto& loop = fnd::RunLoop::main();
    loop.discardPendingWork();
    loop.useVirtualClock();
    ui::Animator::setCompletesImmediately(true);
    fnd::UserDefaults::standardUserDefaults().setBool(true, "tutorial.quickstart");
    {
        // Lives in an inner block, so the delegate and its browser are destroyed before the loop
        // is drained at the end.
        auto delegate = makeApplicationDelegate(true);
        delegate->applicationDidFinishLaunchingWithOptions(fnd::Value());
        loop.runOnce();
        auto* pad = dynamic_cast<DocumentBrowser_Pad*>(delegate->viewController()->viewControllers().front().get());
        ASSERT_NE(pad, nullptr);
        auto exportItem = pad->exportButton();
        EXPECT_FALSE(pad->popoverShouldBeBlockedForTag(exportItem->tag())) << "nothing shown";

        // Builds a new controller on each call, with the tag set on its view. The popover is
        // therefore matched to its bar item by tag, not by being the same controller.
        auto screen = [&](std::int64_t tag) {
            auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
            nav->view()->setTag(tag);
            return nav;
        };
        pad->showToolbar();
        loop.runOnce();
        // The first call opens a popover, and the next one with the same tag only closes it. The
        // third call further down opens it again, as nothing is shown by then.
        pad->presentNavigationController(screen(exportItem->tag()), exportItem);
        ASSERT_NE(pad->popover(), nullptr);
        EXPECT_TRUE(pad->popoversActive());
        // The same item again closes its popover and opens nothing.
        pad->presentNavigationController(screen(exportItem->tag()), exportItem);
        EXPECT_EQ(pad->popover(), nullptr);
        EXPECT_FALSE(pad->popoversActive());

        // The delete item while the export popover is open: the popover closes, the sheet shows.
        pad->presentNavigationController(screen(exportItem->tag()), exportItem);
        pad->deleteSelection(pad->deleteButton());
        EXPECT_EQ(pad->popover(), nullptr);
        ASSERT_NE(pad->confirmationSheet(), nullptr);
        EXPECT_TRUE(pad->popoversActive());
        // The sheet counts as shown: another item closes it as if cancelled.
        pad->presentNavigationController(screen(exportItem->tag()), exportItem);
        EXPECT_EQ(pad->confirmationSheet(), nullptr);
        EXPECT_NE(pad->popover(), nullptr);
        EXPECT_TRUE(pad->toolbarShown()) << "a cancelled sheet leaves selection mode on";
        pad->cancelNavigationController();
        EXPECT_EQ(pad->popover(), nullptr);
        // Delayed work from the closed popover and sheet runs while the browser still exists.
        loop.advance(1);
    }
    loop.runOnce();
    loop.discardPendingWork();
    ui::Animator::setCompletesImmediately(false);
}

} // namespace

// The export screen on the virtual clock: its rows and texts, choices that stick in the user
// defaults, the grey ringtone row, the signed-out fallback, the sharing set-up pushed and answered,
// Done telling the delegate, and the browser's Export opening the screen and running the export.

#include "app/AppDelegate.h"
#include "app/ConfigureSharingScreen.h"
#include "app/ExportScreen.h"
#include "app/ProjectBrowser.h"
#include "app/ProjectBrowserEditor.h"
#include "app/ProjectBrowserPad.h"
#include "app/cloud/Dropbox.h"
#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "display/Drawing.h"
#include "display/ProgressMonitorView.h"
#include "platform/cloud/FakeCloudBackend.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/PopoverController.h"
#include "platform/ui/controllers/Toolbar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using DocumentPtr = std::shared_ptr<Document>;
using ui::IndexPath;

fnd::UserDefaults& defaults() { return fnd::UserDefaults::standardUserDefaults(); }

struct RunRecorder : ExportScreenDelegate {
    std::vector<std::shared_ptr<ExportController>> runs;
    void exportScreenExporting(ExportScreen&, const std::shared_ptr<ExportController>& run) override {
        runs.push_back(run);
    }
};

class ExportScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& loop = fnd::RunLoop::main();
        loop.discardPendingWork();
        loop.useVirtualClock();
        ui::Animator::setCompletesImmediately(true);
        for (const char* k : {"export.format", "export.quality", "export.destination", "sharing.configuration"})
            defaults().removeObjectForKey(k);
        Dropbox::reset();
        fake = std::make_shared<cloud::FakeCloudBackend>();
        cloud::CloudSession::setSharedSession(
            std::make_shared<cloud::CloudSession>("", "", cloud::CloudSession::Root::WholeStorage, fake));
        fnd::FileManager::defaultManager().createDirectory(Document::documentFolder());
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1024, 768});
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        for (auto* a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        if (window) ui::ViewController::setRootViewController(*window, nullptr);
        auto& loop = fnd::RunLoop::main();
        loop.runOnce();
        loop.discardPendingWork();
        ui::Animator::setCompletesImmediately(false);
        Dropbox::reset();
        for (const auto& e : Document::documentList()) Document(e["name"].stringValue()).deletePermanently();
    }

    /** An in-memory project of one mono track of `seconds`. */
    DocumentPtr project(const std::string& name, double seconds) {
        auto doc = std::make_shared<Document>(name);
        doc->ensureDocumentExists();
        const auto frames = std::uint32_t(seconds * 44100);
        StreamDescription d = StreamDescription::workingFormat(1);
        auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, "T", doc->audioFilePath(""));
        float* data = wave->mutableData();
        for (std::uint32_t i = 0; i < frames; ++i) data[i] = 0.25f * std::sin(float(i) * 0.0628f);
        doc->addTrack(VelmoraTrack::trackWithOwner(doc.get(), OrvelWaveSequence::sequenceWithWave(wave), "T"));
        keep.push_back(doc);
        return doc;
    }

    /** The screen in a navigation controller, shown in the window. */
    std::shared_ptr<ExportScreen> show(std::vector<DocumentPtr> docs) {
        auto screen = std::make_shared<ExportScreen>(std::move(docs), &recorder);
        nav = std::make_shared<ui::NavigationController>(screen);
        ui::ViewController::setRootViewController(*window, nav);
        fnd::RunLoop::main().runOnce();
        return screen;
    }
    static ui::TableViewCell& cell(ExportScreen& s, std::int32_t section, std::int32_t row) {
        ui::TableView& t = *s.tableView();
        t.scrollToRowAtIndexPath(IndexPath{section, row}, ui::TableViewScrollPosition::None, false);
        t.layoutIfNeeded();
        ui::TableViewCell* c = t.cellForRowAtIndexPath(IndexPath{section, row});
        EXPECT_NE(c, nullptr) << section << "/" << row;
        static ui::TableViewCell none(ui::TableViewCellStyle::Default, "none");
        return c ? *c : none;
    }
    static bool checked(ExportScreen& s, std::int32_t section, std::int32_t row) {
        return cell(s, section, row).accessoryType() == ui::TableViewCellAccessoryType::Checkmark;
    }
    static void touch(ExportScreen& s, std::int32_t section, std::int32_t row) {
        cell(s, section, row);
        s.tableView()->userSelectRowAtIndexPath(IndexPath{section, row});
        fnd::RunLoop::main().runOnce();
    }

    std::shared_ptr<cloud::FakeCloudBackend> fake;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> nav;
    RunRecorder recorder;
    std::vector<DocumentPtr> keep;
};

TEST_F(ExportScreenTest, ShowsTheChoicesAndEachTouchStoresItsChoice) {
    defaults().setInteger(1, "export.quality");
    auto screen = show({project("Ten", 10)});
    ui::TableView& table = *screen->tableView();
    EXPECT_EQ(screen->title(), "Export Project");
    ASSERT_EQ(table.numberOfSections(), 4);
    const std::vector<std::vector<std::string>> rows{
        {"Wave file (uncompressed)", "MPEG-4 audio file (compressed)", "Ringtone (compressed)"},
        {"High Quality", "Medium Quality", "Low Quality"},
        {"No Further Action", "Send to Dropbox", "Open in Other Application", "Share"},
        {"Set Up Not Required"}};
    for (std::int32_t s = 0; s < 4; ++s) {
        ASSERT_EQ(table.numberOfRowsInSection(s), std::int32_t(rows[std::size_t(s)].size()));
        for (std::int32_t r = 0; r < std::int32_t(rows[std::size_t(s)].size()); ++r)
            EXPECT_EQ(cell(*screen, s, r).textLabel()->text(), rows[std::size_t(s)][std::size_t(r)]);
    }
    EXPECT_EQ(screen->tableViewTitleForHeaderInSection(table, 0), "Choose the file format to export:");
    EXPECT_EQ(screen->tableViewTitleForHeaderInSection(table, 2), "After export:");
    EXPECT_NE(screen->tableViewTitleForFooterInSection(table, 1).find("kept on your device"), std::string::npos);
    EXPECT_EQ(screen->tableViewTitleForFooterInSection(table, 0), "");
    EXPECT_TRUE(checked(*screen, 0, 0));
    EXPECT_TRUE(checked(*screen, 1, 1)) << "the stored quality";
    EXPECT_FALSE(checked(*screen, 1, 0));
    EXPECT_FALSE(cell(*screen, 3, 0).isUserInteractionEnabled()) << "no set-up without Share";

    // The description sits alone in the navigation toolbar, and the popover is 480 wide.
    ASSERT_FALSE(nav->isToolbarHidden());
    ASSERT_EQ(nav->toolbar().items().size(), 1u);
    EXPECT_EQ(nav->toolbar().items()[0]->customView().get(), screen->messageView());
    EXPECT_EQ(screen->messageView()->text(), "Mono 44k 16-bit .wav file → " + ByteSizeString(882000));
    EXPECT_EQ(screen->contentSizeForViewInPopover().width, 480);
    EXPECT_GE(screen->contentSizeForViewInPopover().height, 300);
    EXPECT_EQ(nav->contentSizeForViewInPopover().width, 480);

    // Touching MPEG-4 and Low moves the checkmarks, stores the choices and redescribes.
    touch(*screen, 0, 1);
    touch(*screen, 1, 2);
    EXPECT_EQ(defaults().integerForKey("export.format"), 1);
    EXPECT_EQ(defaults().integerForKey("export.quality"), 2);
    EXPECT_TRUE(checked(*screen, 0, 1));
    EXPECT_FALSE(checked(*screen, 0, 0));
    EXPECT_TRUE(checked(*screen, 1, 2));
    EXPECT_FALSE(checked(*screen, 1, 1));
    EXPECT_EQ(screen->messageView()->text(), "Mono 64kbs .m4a file → " + ByteSizeString(127000) + " (approx.)");

    // Done tells the delegate once, with the controller to run.
    EXPECT_TRUE(recorder.runs.empty());
    screen->doneButton()->sendAction();
    ASSERT_EQ(recorder.runs.size(), 1u);
    EXPECT_EQ(recorder.runs[0], screen->controller());
}

TEST_F(ExportScreenTest, LongProjectGreysTheRingtoneAndSignedOutCloudFallsBack) {
    defaults().setInteger(2, "export.format");
    defaults().setInteger(2, "export.destination");
    fake->setLinked(false);
    auto screen = show({project("Short", 1), project("Long", 40)});
    EXPECT_EQ(screen->title(), "Export Projects");
    ui::TableViewCell& ringtone = cell(*screen, 0, 2);
    EXPECT_EQ(ringtone.detailTextLabel()->text(), "Track is too long");
    EXPECT_FALSE(ringtone.isUserInteractionEnabled());
    EXPECT_TRUE(checked(*screen, 0, 1)) << "a stored ringtone shows as MPEG-4";
    touch(*screen, 0, 2);
    EXPECT_TRUE(checked(*screen, 0, 1)) << "the grey row cannot be chosen";
    EXPECT_EQ(defaults().integerForKey("export.format"), 2) << "the stored choice is left alone";

    // Send to Dropbox while signed out: the alert, and the previous action stays.
    touch(*screen, 2, 1);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Not Signed In");
    EXPECT_TRUE(checked(*screen, 2, 2));
    EXPECT_FALSE(checked(*screen, 2, 1));
    EXPECT_EQ(defaults().integerForKey("export.destination"), 2);
    ui::AlertView::visibleAlerts()[0]->dismissWithClickedButtonIndex(0, false);
    fnd::RunLoop::main().runOnce();

    // Done with a cloud action stored but signed out: the alert instead of the run.
    defaults().setInteger(1, "export.destination");
    auto cloud = show({project("Cloud", 1)});
    cloud->doneButton()->sendAction();
    EXPECT_TRUE(recorder.runs.empty());
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Not Signed In");
}

TEST_F(ExportScreenTest, ShareOpensTheSetUpWhoseAnswerIsStored) {
    auto screen = show({project("A", 1), project("B", 1)});
    touch(*screen, 2, 3);
    EXPECT_EQ(defaults().integerForKey("export.destination"), 3);
    ui::TableViewCell& setUp = cell(*screen, 3, 0);
    EXPECT_EQ(setUp.textLabel()->text(), "Set Up Sharing");
    EXPECT_TRUE(setUp.isUserInteractionEnabled());
    EXPECT_EQ(cell(*screen, 2, 3).detailTextLabel()->text(), "Not Set Up");

    touch(*screen, 3, 0);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto* sharing = dynamic_cast<ConfigureSharingScreen*>(nav->topViewController());
    ASSERT_NE(sharing, nullptr);
    EXPECT_EQ(sharing->model().rowTitles(1).at(2), "Copy Only Addresses to Pasteboard") << "two projects";
    sharing->tableView()->layoutIfNeeded();
    sharing->tableView()->userSelectRowAtIndexPath(IndexPath{1, 2});
    nav->popViewControllerAnimated(false);
    fnd::RunLoop::main().runOnce();
    ASSERT_EQ(nav->viewControllers().size(), 1u);

    const fnd::Value stored = defaults().objectForKey("sharing.configuration");
    ASSERT_NE(stored.dictionary(), nullptr);
    EXPECT_EQ(stored["share.service"].integerValue(), 2);
    EXPECT_EQ(stored["store.service"].integerValue(), 0);
    EXPECT_EQ(screen->controller()->sharingConfiguration()["share.service"].integerValue(), 2);
    EXPECT_EQ(cell(*screen, 2, 3).detailTextLabel()->text(), "Dropbox & Pasteboard");
}

class ExportFromBrowserTest : public ExportScreenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExportFromBrowserTest, ExportOpensTheScreenAndRunsUnderTheOverlay) {
    window.reset();
    ProjectEditorFactory::install(ProjectEditorFactory::placeholder());
    defaults().setBool(true, "tutorial.quickstart");
    defaults().setInteger(1, "export.quality");
    {
        Document d("Exported");
        d.ensureDocumentExists();
        ASSERT_TRUE(d.save());
        d.markAsClosed();
    }
    std::unique_ptr<AppDelegateShared> app = makeApplicationDelegate(GetParam());
    app->applicationDidFinishLaunchingWithOptions(fnd::Value());
    auto& loop = fnd::RunLoop::main();
    for (int i = 0; i < 5; ++i) {
        fnd::Dispatch::waitForGlobalQueue(fnd::Dispatch::Priority::Low, 5);
        loop.runOnce();
    }
    auto* browser = dynamic_cast<DocumentBrowser*>(app->viewController()->viewControllers().front().get());
    ASSERT_NE(browser, nullptr);
    browser->showToolbar();
    browser->setMarked(browser->findIndexForDocumentName("Exported").value(), true);
    browser->exportSelection(browser->exportButton());
    loop.runOnce();

    // The tablet shows the screen in a popover, the phone modally.
    ExportScreen* screen = nullptr;
    if (GetParam()) {
        auto* pad = dynamic_cast<DocumentBrowser_Pad*>(browser);
        ASSERT_NE(pad, nullptr);
        ASSERT_NE(pad->popover(), nullptr);
        auto* shown = dynamic_cast<ui::NavigationController*>(pad->popover()->contentViewController());
        ASSERT_NE(shown, nullptr);
        screen = dynamic_cast<ExportScreen*>(shown->topViewController());
    } else {
        ui::ViewController* presented = app->viewController()->presentedViewController();
        auto* shown = dynamic_cast<ui::NavigationController*>(presented);
        ASSERT_NE(shown, nullptr);
        screen = dynamic_cast<ExportScreen*>(shown->topViewController());
    }
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->controller()->documents().size(), 1u);

    bool finished = false, completed = false;
    BrowserExportRunner::shared().setFinished([&](DocumentBrowser& b, ExportController& run, bool ok) {
        EXPECT_EQ(&b, browser);
        EXPECT_EQ(run.exportedFilePaths().size(), ok ? 1u : 0u);
        finished = true;
        completed = ok;
    });
    std::shared_ptr<ExportController> run = screen->controller();
    screen->doneButton()->sendAction();
    loop.runOnce();
    if (GetParam()) EXPECT_EQ(dynamic_cast<DocumentBrowser_Pad*>(browser)->popover(), nullptr) << "closed";
    else EXPECT_EQ(app->viewController()->presentedViewController(), nullptr) << "closed";
    EXPECT_FALSE(browser->newProjectButton()->isEnabled()) << "off while the run lasts";
    bool overlay = false;
    for (const auto& v : browser->view()->subviews())
        if (auto* m = dynamic_cast<ProgressMonitorView*>(v.get())) overlay = m->operation() == run.get() && m->cancellable();
    EXPECT_TRUE(overlay) << "the run shows under a cancellable overlay over the browser";

    // The run has its own thread; the overlay's poll sees its end on the virtual clock.
    ASSERT_TRUE(loop.runUntil([&] { return run->progress() >= 1.0f || run->progress() < 0.0f; }, 30.0));
    loop.advance(ProgressMonitorView::kPollInterval * 2);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(browser->newProjectButton()->isEnabled());
    EXPECT_EQ(BrowserExportRunner::shared().runsInProgress(), 0u);
    ASSERT_EQ(run->exportedFilePaths().size(), 1u);
    EXPECT_EQ(run->exportedFilePaths()[0], Document::documentFolder() + "/Exported.wav");
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExists(run->exportedFilePaths()[0]));
    BrowserExportRunner::shared().setFinished({});
    loop.advance(2);
    app.reset();
    loop.runOnce();
}

INSTANTIATE_TEST_SUITE_P(Forms, ExportFromBrowserTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pad" : "Phone"; });

} // namespace

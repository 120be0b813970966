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

#include <algorithm>
#include <cmath>

namespace {

using DocumentPtr = std::shared_ptr<Document>;
using ui::IndexPath;

fnd::UserDefaults& defaults() { return fnd::UserDefaults::standardUserDefaults(); }

// Collects the runs and starts none, so the tests that use it stop at the point where Done hands
// the controller over.
struct RunRecorder : ExportScreenDelegate {
    std::vector<std::shared_ptr<ExportController>> runs;
    void exportScreenExporting(ExportScreen&, const std::shared_ptr<ExportController>& run) override {
        runs.push_back(run);
    }
};

// Base for the screen's own tests and for the browser tests below. A screen test stores its
// defaults first, since the screen shows what is stored, then calls show() and works through
// touch(), cell() and checked().
class ExportScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& loop = fnd::RunLoop::main();
        loop.discardPendingWork();
        loop.useVirtualClock();
        // Without this, pushes and pops could still be in mid-animation when a test looks at the
        // views. The switch is process-wide, so TearDown turns it back.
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
        // The browser tests give up this window before the application starts, so it may be null
        // here. Taking the root away first lets the last pass of the loop handle what the closing
        // screens leave behind.
        if (window) ui::ViewController::setRootViewController(*window, nullptr);
        auto& loop = fnd::RunLoop::main();
        loop.runOnce();
        loop.discardPendingWork();
        ui::Animator::setCompletesImmediately(false);
        Dropbox::reset();
        // The browser lists the projects in the document folder, so those saved by one test would
        // show up in the next.
        for (const auto& e : Document::documentList()) Document(e["name"].stringValue()).deletePermanently();
    }

    /** An in-memory project of one mono track of `seconds`. */
    DocumentPtr project(const std::string& name, double seconds) {
        auto doc = std::make_shared<Document>(name);
        doc->ensureDocumentExists();
        // The length decides the size that the screen describes: 10 seconds are 441000 frames. The
        // sine's step of 0.0628 radians gives about 100 frames to a period.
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
        // May be called again within a test: the new navigation controller replaces the old one as
        // the window's root, and both screens report to the same recorder.
        auto screen = std::make_shared<ExportScreen>(std::move(docs), &recorder);
        nav = std::make_shared<ui::NavigationController>(screen);
        ui::ViewController::setRootViewController(*window, nav);
        fnd::RunLoop::main().runOnce();
        return screen;
    }
    static ui::TableViewCell& cell(ExportScreen& s, std::int32_t section, std::int32_t row) {
        ui::TableView& t = *s.tableView();
        // A row outside the visible part may have no cell yet, so it is scrolled in and laid out
        // before it is asked for.
        t.scrollToRowAtIndexPath(IndexPath{section, row}, ui::TableViewScrollPosition::None, false);
        t.layoutIfNeeded();
        ui::TableViewCell* c = t.cellForRowAtIndexPath(IndexPath{section, row});
        EXPECT_NE(c, nullptr) << section << "/" << row;
        // A missing cell has already been reported; the spare one keeps the returned reference
        // valid, so the test can go on instead of crashing.
        static ui::TableViewCell none(ui::TableViewCellStyle::Default, "none");
        return c ? *c : none;
    }
    static bool checked(ExportScreen& s, std::int32_t section, std::int32_t row) {
        return cell(s, section, row).accessoryType() == ui::TableViewCellAccessoryType::Checkmark;
    }
    static void touch(ExportScreen& s, std::int32_t section, std::int32_t row) {
        // Called for its side effect: the row is scrolled into view, and a missing one is
        // reported, before the touch.
        cell(s, section, row);
        s.tableView()->userSelectRowAtIndexPath(IndexPath{section, row});
        // The pass delivers any work that the touch put off, so callers can check the outcome at
        // once.
        fnd::RunLoop::main().runOnce();
    }

    std::shared_ptr<cloud::FakeCloudBackend> fake;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> nav;
    RunRecorder recorder;
    std::vector<DocumentPtr> keep;
};

TEST_F(ExportScreenTest, ShowsTheChoicesAndEachTouchStoresItsChoice) {
    // Stored before the screen is built, and different from the first row, so the checkmark on row
    // 1 proves that the value was read.
    defaults().setInteger(1, "export.quality");
    auto screen = show({project("Ten", 10)});
    ui::TableView& table = *screen->tableView();
    EXPECT_EQ(screen->title(), "Export Project");
    ASSERT_EQ(table.numberOfSections(), 4);
    // The position matters as much as the words: a row's index is the number stored for its
    // choice, so reordering rows would change the meaning of values already stored.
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
    // Ten seconds of 16-bit mono are 441000 * 2 = 882000 bytes. ByteSizeString formats the
    // expected size, so this checks the number and the sentence around it, not the rounding.
    EXPECT_EQ(screen->messageView()->text(), "Mono 44k 16-bit .wav file → " + ByteSizeString(882000));
    EXPECT_EQ(screen->contentSizeForViewInPopover().width, 480);
    EXPECT_GE(screen->contentSizeForViewInPopover().height, 300);
    EXPECT_EQ(nav->contentSizeForViewInPopover().width, 480);

    // Touching MPEG-4 and Low moves the checkmarks, stores the choices and redescribes.
    touch(*screen, 0, 1);
    touch(*screen, 1, 2);
    // The choices are stored on the touch itself; Done has not been sent yet.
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
    // The very controller that the touches changed is handed over, so the run uses the choices
    // just made.
    EXPECT_EQ(recorder.runs[0], screen->controller());
}

TEST_F(ExportScreenTest, LongProjectGreysTheRingtoneAndSignedOutCloudFallsBack) {
    // Format 2 is the ringtone. Destination 2 is opening in another application, which is still
    // allowed while signed out, so it can serve as the action to fall back to.
    defaults().setInteger(2, "export.format");
    defaults().setInteger(2, "export.destination");
    fake->setLinked(false);
    auto screen = show({project("Short", 1), project("Long", 40)});
    EXPECT_EQ(screen->title(), "Export Projects");
    ui::TableViewCell& ringtone = cell(*screen, 0, 2);
    EXPECT_EQ(ringtone.detailTextLabel()->text(), "Track is too long");
    EXPECT_FALSE(ringtone.isUserInteractionEnabled());
    EXPECT_TRUE(checked(*screen, 0, 1)) << "a stored ringtone shows as MPEG-4";
    // The touch takes the table's path for user selection, which has to ignore a row whose
    // interaction is off.
    touch(*screen, 0, 2);
    EXPECT_TRUE(checked(*screen, 0, 1)) << "the grey row cannot be chosen";
    EXPECT_EQ(defaults().integerForKey("export.format"), 2) << "the stored choice is left alone";

    // Send to Dropbox while signed out: the alert, and the previous action stays.
    touch(*screen, 2, 1);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Not Signed In");
    // Table and defaults must agree after the refusal: the checkmark stays on row 2, and 2 stays
    // stored.
    EXPECT_TRUE(checked(*screen, 2, 2));
    EXPECT_FALSE(checked(*screen, 2, 1));
    EXPECT_EQ(defaults().integerForKey("export.destination"), 2);
    // Cleared here because the last part expects exactly one alert, its own.
    ui::AlertView::visibleAlerts()[0]->dismissWithClickedButtonIndex(0, false);
    fnd::RunLoop::main().runOnce();

    // Done with a cloud action stored but signed out: the alert instead of the run.
    defaults().setInteger(1, "export.destination");
    // Touching the row would have been refused while signed out, so the value was put straight
    // into the defaults. Done therefore has to check the sign-in by itself, whatever is stored.
    auto cloud = show({project("Cloud", 1)});
    cloud->doneButton()->sendAction();
    EXPECT_TRUE(recorder.runs.empty());
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Not Signed In");
}

TEST_F(ExportScreenTest, ShareOpensTheSetUpWhoseAnswerIsStored) {
    // Two projects, because the set-up screen words one of its rows by their number.
    auto screen = show({project("A", 1), project("B", 1)});
    // Choosing Share stores 3 and enables the set-up row but pushes nothing; the set-up screen
    // opens with the later touch on section 3.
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
    // Row 2 of this section becomes share.service = 2. Nothing in section 0 is touched, so
    // store.service is stored as 0.
    sharing->tableView()->userSelectRowAtIndexPath(IndexPath{1, 2});
    // Going back is all that follows the choice: no button confirms it, and the answer must still
    // arrive.
    nav->popViewControllerAnimated(false);
    fnd::RunLoop::main().runOnce();
    ASSERT_EQ(nav->viewControllers().size(), 1u);

    const fnd::Value stored = defaults().objectForKey("sharing.configuration");
    ASSERT_NE(stored.dictionary(), nullptr);
    EXPECT_EQ(stored["share.service"].integerValue(), 2);
    EXPECT_EQ(stored["store.service"].integerValue(), 0);
    // The answer has to reach two places: the defaults, where it stays for other exports, and the
    // controller of the screen that is still open.
    EXPECT_EQ(screen->controller()->sharingConfiguration()["share.service"].integerValue(), 2);
    EXPECT_EQ(cell(*screen, 2, 3).detailTextLabel()->text(), "Dropbox & Pasteboard");
}

// Takes the whole path from the browser through the export screen to the runner and its overlay,
// once on the phone and once on the tablet. The runner is one shared object, so callbacks and
// sharing services set by a test have to be cleared after it.
class ExportFromBrowserTest : public ExportScreenTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        // The callbacks refer to locals of a test that has already returned, so they are emptied
        // before the clock moves on.
        BrowserExportRunner::shared().setFinished({});
        BrowserExportRunner::shared().setShared({});
        BrowserExportRunner::shared().resetSharingServices();
        // Lets timers that are still due run while the application and the browser exist; only
        // then is the application released.
        fnd::RunLoop::main().advance(2);
        app.reset();
        // This key is not among those that the base class removes in SetUp.
        defaults().removeObjectForKey("cloud.public.baseURL");
        ExportScreenTest::TearDown();
    }
    /** Saved projects of one second each, marked in the browser, and the browser's Export touched. */
    ExportScreen* openFromBrowser(bool pad, const std::vector<std::string>& names) {
        window.reset();
        ProjectEditorFactory::install(ProjectEditorFactory::placeholder());
        defaults().setBool(true, "tutorial.quickstart");
        // Saved, closed and then released, so that the browser finds the projects on disk and the
        // export has to load them.
        for (const std::string& name : names) {
            DocumentPtr d = project(name, 1);
            EXPECT_TRUE(d->save());
            d->markAsClosed();
        }
        keep.clear();
        app = makeApplicationDelegate(pad);
        app->applicationDidFinishLaunchingWithOptions(fnd::Value());
        auto& loop = fnd::RunLoop::main();
        // Alternates between the low-priority queue and the main loop, because a result handed
        // back to the loop can start more background work. After the rounds the browser is
        // expected to know the saved projects.
        for (int i = 0; i < 5; ++i) {
            fnd::Dispatch::waitForGlobalQueue(fnd::Dispatch::Priority::Low, 5);
            loop.runOnce();
        }
        browser = dynamic_cast<DocumentBrowser*>(app->viewController()->viewControllers().front().get());
        // Null, here or at the end, is how this helper reports failure, so each test asserts on
        // the screen before using it.
        if (!browser) return nullptr;
        browser->showToolbar();
        // value() throws if the browser does not list the project, so the test fails here rather
        // than exporting the wrong selection.
        for (const std::string& name : names) browser->setMarked(browser->findIndexForDocumentName(name).value(), true);
        browser->exportSelection(browser->exportButton());
        loop.runOnce();
        // The tablet shows the screen in a popover, the phone modally.
        ui::ViewController* shown = nullptr;
        if (pad) {
            auto* form = dynamic_cast<DocumentBrowser_Pad*>(browser);
            if (form && form->popover()) shown = form->popover()->contentViewController();
        } else {
            shown = app->viewController()->presentedViewController();
        }
        auto* nav = dynamic_cast<ui::NavigationController*>(shown);
        return nav ? dynamic_cast<ExportScreen*>(nav->topViewController()) : nullptr;
    }
    bool screenClosed(bool pad) const {
        if (pad) return dynamic_cast<DocumentBrowser_Pad*>(browser)->popover() == nullptr;
        return app->viewController()->presentedViewController() == nullptr;
    }
    /** Waits (bounded) for an operation's own thread to end it, then lets the overlay's poll see it. */
    static bool finish(const ProgressMonitorOperation& op) {
        // The run can end before the overlay knows: the overlay polls on the virtual clock, which
        // has to be advanced by hand. Two intervals make sure that a poll falls after the end. The
        // result is true for a cancelled or failed operation too, so it says nothing about
        // success.
        auto& loop = fnd::RunLoop::main();
        const bool ended = loop.runUntil([&] { return op.progress() >= 1.0f || op.progress() < 0.0f; }, 30.0);
        loop.advance(ProgressMonitorView::kPollInterval * 2);
        return ended;
    }

    std::unique_ptr<AppDelegateShared> app;
    // Points at a controller that belongs to the application, so it must not be used after app is
    // reset.
    DocumentBrowser* browser = nullptr;
};

TEST_P(ExportFromBrowserTest, ExportOpensTheScreenAndRunsUnderTheOverlay) {
    defaults().setInteger(1, "export.quality");
    ExportScreen* screen = openFromBrowser(GetParam(), {"Exported"});
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->controller()->documents().size(), 1u);
    if (GetParam()) {
        const ui::Size size = dynamic_cast<DocumentBrowser_Pad*>(browser)->popover()->popoverContentSize();
        EXPECT_EQ(size.width, 480);
        EXPECT_EQ(size.height, screen->contentSizeForViewInPopover().height) << "the popover fits the table";
        EXPECT_GE(size.height, 300);
    }

    bool finished = false, completed = false;
    // Also holds the rule that paths come only with success: one for the single project if the run
    // completed, none otherwise.
    BrowserExportRunner::shared().setFinished([&](DocumentBrowser& b, ExportController& run, bool ok) {
        EXPECT_EQ(&b, browser);
        EXPECT_EQ(run.exportedFilePaths().size(), ok ? 1u : 0u);
        finished = true;
        completed = ok;
    });
    // A reference of the test's own, because Done closes the screen and the run is examined long
    // after that.
    std::shared_ptr<ExportController> run = screen->controller();
    screen->doneButton()->sendAction();
    fnd::RunLoop::main().runOnce();
    EXPECT_TRUE(screenClosed(GetParam()));
    EXPECT_FALSE(browser->newProjectButton()->isEnabled()) << "off while the run lasts";
    bool overlay = false;
    // The overlay is recognised by the operation it watches, so another progress view over the
    // browser would not satisfy the check.
    for (const auto& v : browser->view()->subviews())
        if (auto* m = dynamic_cast<ProgressMonitorView*>(v.get())) overlay = m->operation() == run.get() && m->cancellable();
    EXPECT_TRUE(overlay) << "the run shows under a cancellable overlay over the browser";

    // The button and the run count are restored once the overlay's poll has seen the end, so the
    // checks below need finish() and not just a finished thread.
    ASSERT_TRUE(finish(*run));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(browser->newProjectButton()->isEnabled());
    EXPECT_EQ(BrowserExportRunner::shared().runsInProgress(), 0u);
    ASSERT_EQ(run->exportedFilePaths().size(), 1u);
    EXPECT_EQ(run->exportedFilePaths()[0], Document::documentFolder() + "/Exported.wav");
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExists(run->exportedFilePaths()[0]));
    EXPECT_TRUE(fake->requests().empty()) << "no after-export action was chosen";
}

TEST_P(ExportFromBrowserTest, ShareUploadsToThePublicFolderThenHandsTheLinksOn) {
    fake->addFolder("/Public");
    fake->setUserId("42");
    defaults().setObject("https://dl.example", "cloud.public.baseURL");
    // Destination 3 is Share; the configuration below pairs store 0, Dropbox, with share 2, the
    // pasteboard.
    defaults().setInteger(3, "export.destination");
    defaults().setObject(fnd::Value::dictionary({{"store.service", 0}, {"share.service", 2}}), "sharing.configuration");
    std::optional<std::string> pasteboard;
    // Mail and pasteboard are replaced by functions of the test, so nothing reaches the real ones.
    // With a template that is just the ${URLS} placeholder, the pasteboard text consists of the
    // links alone.
    SharingSession::Services services;
    services.canSendMail = [] { return false; };
    services.sendMail = [](const std::string&, const std::string&) {};
    services.setPasteboard = [&](const std::string& t) { pasteboard = t; };
    services.templateText = [](const std::string&) { return std::string("${URLS}"); };
    BrowserExportRunner::shared().setSharingServices(services);
    std::optional<ShareResult> shared;
    BrowserExportRunner::shared().setShared([&](const ShareResult& r) { shared = r; });

    ExportScreen* screen = openFromBrowser(GetParam(), {"One", "Two"});
    ASSERT_NE(screen, nullptr);
    std::shared_ptr<ExportController> run = screen->controller();
    screen->doneButton()->sendAction();
    // This waits for the export only. The uploads follow as a second operation, which is why the
    // button is off once more.
    ASSERT_TRUE(finish(*run));
    ASSERT_EQ(run->exportedFilePaths().size(), 2u);
    EXPECT_FALSE(browser->newProjectButton()->isEnabled()) << "off again while the uploads run";

    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] {
            // The end of the uploads is noticed by polling on the virtual clock, so the condition
            // itself moves the clock by one interval each time it is tried. Without that the wait
            // would run into its limit.
            fnd::RunLoop::main().advance(ProgressMonitorView::kPollInterval);
            return shared.has_value();
        },
        30.0));
    EXPECT_TRUE(browser->newProjectButton()->isEnabled());
    std::vector<std::string> uploaded;
    // The backend records other kinds of request too, so the uploads are picked out by their
    // operation.
    for (const auto& r : fake->requests())
        if (r.operation == cloud::FakeCloudBackend::Operation::Upload) uploaded.push_back(r.path);
    std::sort(uploaded.begin(), uploaded.end());  // in the browser's order of the projects
    EXPECT_EQ(uploaded, (std::vector<std::string>{"/Public/One.wav", "/Public/Two.wav"}));
    ASSERT_EQ(shared->links.size(), 2u);
    ASSERT_TRUE(pasteboard);
    // The links are joined by a carriage return and a line feed, in the order of the result's list
    // and with none after the last.
    EXPECT_EQ(*pasteboard, shared->links[0] + "\r\n" + shared->links[1]);
    EXPECT_EQ(shared->alertTitle, "Sharing complete");
}

TEST_P(ExportFromBrowserTest, CancelledExportRunsNoAfterExportAction) {
    // Send to Dropbox is stored, so a run that completed would go on to upload; an empty request
    // list at the end therefore means something.
    defaults().setInteger(1, "export.destination");
    ExportScreen* screen = openFromBrowser(GetParam(), {"First", "Second"});
    ASSERT_NE(screen, nullptr);
    std::shared_ptr<ExportController> run = screen->controller();
    // Index 1 is the second project, so the first is already exported when the cancel comes, and
    // still no path is given out.
    run->setChunkObserver([&](std::size_t project, std::uint32_t) {
        if (project == 1) run->cancel();
    });
    // Starts as true, so the test also fails if the callback is not called at all.
    bool completed = true;
    BrowserExportRunner::shared().setFinished([&](DocumentBrowser&, ExportController&, bool ok) { completed = ok; });
    screen->doneButton()->sendAction();
    ASSERT_TRUE(finish(*run));
    EXPECT_FALSE(completed);
    EXPECT_TRUE(run->exportedFilePaths().empty());
    // Gives an upload started by mistake time to show itself before the requests are checked.
    fnd::RunLoop::main().advance(1);
    EXPECT_TRUE(fake->requests().empty()) << "nothing sent after a cancelled export";
    EXPECT_TRUE(browser->newProjectButton()->isEnabled());
    EXPECT_EQ(BrowserExportRunner::shared().runsInProgress(), 0u);
}

// The parameter is the pad flag of openFromBrowser; naming it makes a failure show which form it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Forms, ExportFromBrowserTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pad" : "Phone"; });

} // namespace

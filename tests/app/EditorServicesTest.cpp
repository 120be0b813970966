// The application's editor services over the real screens: the import screen's choice, quick
// export through the export screen and the export run (with its upload), and cloud picks through
// the browser, the download cache and the fetcher, against the in-memory cloud.

#include "tests/editor/EditorFixtures.h"

#include "app/DropboxBrowserController.h"
#include "app/EditorServices.h"
#include "app/ExportController.h"
#include "app/ExportScreen.h"
#include "app/ImportBrowser.h"
#include "app/cloud/Dropbox.h"
#include "app/cloud/DropboxDownloadCache.h"
#include "core/model/NotifyingUndoManager.h"
#include "display/ProgressMonitorView.h"
#include "platform/cloud/FakeCloudBackend.h"

#include <fstream>
#include <sstream>

using namespace edtest;

namespace {

fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

/** A complete 16-bit mono WAV file of `frames` frames at 44,100 Hz, as bytes. */
std::string wavBytes(std::uint32_t frames) {
    std::ostringstream out;
    // Writes the low byte first, as WAV requires: 44100 is 0xAC44, so four bytes come out as 44 AC
    // 00 00.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(char((v >> (8 * i)) & 0xff));
    };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the header has 44, so 36 remain, plus two
    // bytes a frame. For 4410 frames that is 36 + 8820 = 8856.
    put(36 + frames * 2, 4);
    out.write("WAVEfmt ", 8);
    // In order: the length of the format chunk, PCM, one channel, the sample rate, bytes per
    // second (44100 × 2), bytes per frame and bits per sample. Changing the sample format means
    // changing the last three together.
    put(16, 4), put(1, 2), put(1, 2), put(44100, 4), put(88200, 4), put(2, 2), put(16, 2);
    out.write("data", 4);
    put(frames * 2, 4);
    // A ramp from 0 to 4950 that restarts every 100 frames, so the audio is not silence and stays
    // within the 16-bit range.
    for (std::uint32_t i = 0; i < frames; ++i) put(std::uint16_t((i % 100) * 50), 2);
    return out.str();
}

// Keeps the export screens it is asked to present, so a test can inspect one and press its buttons
// without a real presentation.
class ServicesEditor : public TestEditor {
public:
    using TestEditor::TestEditor;
    void presentExportController(std::shared_ptr<ui::ViewController> screen) override { exportScreens.push_back(screen); }
    std::vector<std::shared_ptr<ui::ViewController>> exportScreens;
};

class AppEditorServices : public EditorTest {
protected:
    // The base fixture is set up first, as the window and project name used here come from it. The
    // cloud session and the services are in place before the editor exists, so it never meets a
    // missing service.
    void SetUp() override {
        EditorTest::SetUp();
        Dropbox::reset();
        fake = std::make_shared<cloud::FakeCloudBackend>();
        cloud::CloudSession::setSharedSession(
            std::make_shared<cloud::CloudSession>("", "", cloud::CloudSession::Root::WholeStorage, fake));
        files().createDirectory(Document::documentFolder());
        ApplicationEditorServices::install();
        makeProject(projectName, {});
        // The second reference goes into the base fixture's `editor`, through which the shared
        // helpers reach it; `ed()` casts it back.
        auto e = std::make_shared<ServicesEditor>("", projectName);
        editor = e;
        e->view();
        e->setPlayPauseButton(&button);
        ui::ViewController::setRootViewController(*window, e);
        fnd::RunLoop::main().runOnce();
    }
    void TearDown() override {
        // The base fixture closes down while the services are still installed, since an editor
        // going away may yet call on them. They are removed afterwards, and then leftover work is
        // dropped.
        EditorTest::TearDown();
        EditorServices::setShared(nullptr);
        fnd::RunLoop::main().discardPendingWork();
        Dropbox::reset();
    }
    // The unchecked cast holds because `SetUp` stores a `ServicesEditor` there; a test that
    // replaces `editor` must keep to that type.
    ServicesEditor& ed() { return static_cast<ServicesEditor&>(*editor); }
    // Mixdowns and imports need both background work and timers. Each round first turns the loop
    // for a short while and then moves the clock by 0.1, so 400 rounds advance it by 40 seconds in
    // all. The final check catches a condition met by the last step.
    static bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            if (fnd::RunLoop::main().runUntil(done, 0.05)) return true;
            fnd::RunLoop::main().advance(0.1);
        }
        return done();
    }
    // Searches the alerts now on screen and gives null when none has the title. The pointer is
    // borrowed, so use it before the alert is dismissed.
    static ui::AlertView* alertTitled(const std::string& title) {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            if (a->title() == title) return a;
        return nullptr;
    }
    // Each comparison adds 0 or 1, counting downloads alone among the requests the fake has seen,
    // so listings and uploads do not disturb the number.
    std::size_t downloads() const {
        std::size_t n = 0;
        for (const auto& r : fake->requests()) n += r.operation == cloud::FakeCloudBackend::Operation::Download;
        return n;
    }

    std::shared_ptr<cloud::FakeCloudBackend> fake;
};

TEST_F(AppEditorServices, TheImportScreensChoiceBecomesATrack) {
    const std::string path = Document::documentFolder() + "/Hello.wav";
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the import reads it. The 4410 frames make a tenth of a second.
        std::ofstream(path, std::ios::binary) << wavBytes(4410);
    }
    auto screen = std::dynamic_pointer_cast<ImportAudioBrowserController>(ed().importBrowserController());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->document(), editor->document());
    ASSERT_NE(screen->delegate(), nullptr);
    screen->view();
    // Calls the delegate as the screen does for a chosen file, so the route from the services to
    // the new track is tested without touching the list.
    screen->delegate()->importControllerRequestsImportOf(screen.get(), path);
    ASSERT_TRUE(pumpUntil([&] { return doc().trackCount() == 1; }));
    EXPECT_EQ(doc().trackAtIndex(0)->name(), "Hello");
    // The import is registered as one named undo step.
    EXPECT_EQ(doc().undoManager().undoActionName(), "Import Audio");

    auto& services = EditorServices::shared();
    EXPECT_TRUE(services.isImportableExtension("wav"));
    EXPECT_TRUE(services.isImportableExtension("m4a"));
    EXPECT_FALSE(services.isImportableExtension("txt"));
}

TEST_F(AppEditorServices, ARingtoneTooLongOpensTheRealExportScreenWhoseDoneRunsTheExportInTheEditor) {
    addTrack(1345050, 1, "Ring");  // 30.5 s
    QuickExportOptions ringtone;
    // Format 2 is the ringtone, whose length is limited; the 30.5-second track exceeds it and
    // brings up the alert.
    ringtone.format = 2;
    ASSERT_TRUE(ringtone.writeToProject(doc().path()));
    editor->quickExport();
    ui::AlertView* alert = alertTitled("Too Long For Ringtone");
    ASSERT_NE(alert, nullptr);
    alert->dismissWithClickedButtonIndex(1, false);  // Change Settings
    ASSERT_EQ(ed().exportScreens.size(), 1u);
    auto screen = std::dynamic_pointer_cast<ExportScreen>(ed().exportScreens[0]);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->controller()->documents().size(), 1u);
    // The same document object is compared, not just its name: the export must work on the open
    // project with its unsaved state.
    EXPECT_EQ(screen->controller()->documents()[0].get(), editor->document());
    screen->view();
    screen->doExport();
    auto monitor = editor->lastProgressMonitor();
    ASSERT_NE(monitor, nullptr);
    // Done on the screen hands its controller to the editor, which runs it under its own progress
    // monitor.
    EXPECT_EQ(monitor->operation(), screen->controller().get());
    EXPECT_TRUE(monitor->cancellable());
    // The export need not finish for this test. It is cancelled, and the wait for the report makes
    // sure it has ended before the fixture is taken apart.
    monitor->cancel();
    ASSERT_TRUE(pumpUntil([&] { return monitor->reported(); }));
}

TEST_F(AppEditorServices, AQuickExportToTheCloudUploadsTheExportedFile) {
    addTrack(44100, 1, "One second");
    QuickExportOptions options;
    options.format = 0;  // WAV
    options.destination = PostExportActionSendToDropbox;
    ASSERT_TRUE(options.writeToProject(doc().path()));
    // The upload goes to the root of the cloud storage, under the project's name.
    const std::string remote = "/" + doc().name() + ".wav";
    editor->quickExport();
    auto monitor = editor->lastProgressMonitor();
    ASSERT_NE(monitor, nullptr);
    auto* run = dynamic_cast<ExportController*>(monitor->operation());
    ASSERT_NE(run, nullptr);
    // Waiting for the remote file covers both stages, since the upload can follow only after the
    // export has written its file.
    ASSERT_TRUE(pumpUntil([&] { return fake->fileContents(remote).has_value(); }));
    auto uploaded = fake->fileContents(remote);
    auto local = files().contentsAtPath(Document::documentFolder() + "/" + doc().name() + ".wav");
    ASSERT_TRUE(local);
    // The exported file stays in the document folder after the upload, and the bytes must agree
    // with it exactly.
    EXPECT_EQ(*uploaded, std::string(local->begin(), local->end()));

    // Not an export: no outcome.
    auto other = MixdownTask::initWithTracks({}, nullptr, doc().audioFilePath(""));
    EXPECT_FALSE(EditorServices::shared().exportOutcome(*other));
}

TEST_F(AppEditorServices, ACloudPickIsFetchedOnceThenImportedFromTheUpToDateCopy) {
    fake->addFile("/Songs/take.wav", wavBytes(2205), 7);
    const std::string local = Document::documentFolder() + "/take.wav";
    // Both the copy and the cache's record are removed, so the first pick has no current file to
    // rely on and must download.
    files().removeItem(local);
    files().removeItem(DropboxDownloadCache::cachePath());
    auto browser = std::dynamic_pointer_cast<DropboxBrowserController>(
        EditorServices::shared().makeCloudBrowser(*editor));
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browser->delegate(), nullptr);
    EXPECT_TRUE(browser->delegate()->filtersItems());
    auto item = std::make_shared<cloud::CloudItem>();
    item->path = "/Songs/take.wav";
    item->revision = 7;
    auto text = std::make_shared<cloud::CloudItem>();
    text->path = "/Songs/notes.txt";
    EXPECT_TRUE(browser->delegate()->dropboxBrowserShouldDisplayItem(browser.get(), item));
    // The browser shows what the editor can import, so a text file is hidden while the WAV file
    // stays visible.
    EXPECT_FALSE(browser->delegate()->dropboxBrowserShouldDisplayItem(browser.get(), text));

    browser->delegate()->dropboxBrowserPickedRemoteItem(browser.get(), item);
    ASSERT_TRUE(pumpUntil([&] { return doc().trackCount() == 1; }));
    EXPECT_EQ(doc().trackAtIndex(0)->name(), "take");
    // One pick, one request: the fetch and the import that follows it share a single download.
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(DropboxDownloadCache::sharedInstance()->getCacheStatusFor(*item, local), DropboxCacheStatusUpToDate);

    // The same item at the same revision: the cache calls the local copy up to date, so a second
    // track appears while the download count stays at 1.
    browser->delegate()->dropboxBrowserPickedRemoteItem(browser.get(), item);
    ASSERT_TRUE(pumpUntil([&] { return doc().trackCount() == 2; }));
    EXPECT_EQ(downloads(), 1u);  // the local copy was current
}

TEST_F(AppEditorServices, AFailedDownloadShowsTheCloudErrorAndImportsNothing) {
    fake->addFile("/lost.wav", wavBytes(100), 3);
    cloud::FakeCloudBackend::Script failure;
    failure.failure = cloud::CloudError::make(cloud::CloudError::IOFailure, "Connection lost.", "/lost.wav");
    fake->scriptNext(cloud::FakeCloudBackend::Operation::Download, failure);
    auto item = std::make_shared<cloud::CloudItem>();
    item->path = "/lost.wav";
    item->revision = 3;
    // The item travels in archived form through the services' interface, and the services rebuild
    // the path and revision from it.
    auto fetcher = EditorServices::shared().fetchCloudItem(item->toArchive(), Document::documentFolder() + "/lost.wav",
                                                           *editor);
    ASSERT_NE(fetcher, nullptr);
    fetcher->start(true);
    // The failure arrives on a later turn of the loop, so the alert is waited for and not expected
    // straight after `start`.
    ASSERT_TRUE(pumpUntil([] { return alertTitled("Download Failed") != nullptr; }));
    EXPECT_EQ(alertTitled("Download Failed")->message(), "Connection lost.");
    EXPECT_EQ(doc().trackCount(), 0u);
    // A file left here could later pass for a downloaded copy.
    EXPECT_FALSE(files().entryExists(Document::documentFolder() + "/lost.wav"));
}

TEST_F(AppEditorServices, ADamagedQuickExportFileCountsAsNotSetUp) {
    addTrack(1345050, 1, "Long");  // 30.5 s, too long for a ringtone
    const std::string file = doc().path() + "/" + QuickExportOptions::kFileName;
    // A null `alert` means that quick export should start running without asking anything.
    struct Case {
        const char* contents;
        const char* alert;  // the alert that follows quick export
    };
    // The first content cannot be parsed, and the second parses but has an array where a
    // dictionary is needed; both count as no settings. The third is a proper dictionary whose
    // format is the text "2" and not the number.
    const Case cases[] = {
        {"not a property list", "Quick Export"},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>2</integer></array></plist>", "Quick Export"},
        // A format of the wrong type reads as the first format (WAV), not as a ringtone.
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>export.format</key><string>2</string></dict></plist>",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        {
            // Replaces the previous case's contents, and the temporary stream has closed the file
            // before quick export reads it.
            std::ofstream(file, std::ios::trunc) << c.contents;
        }
        editor->quickExport();
        if (c.alert) {
            ui::AlertView* alert = alertTitled(c.alert);
            ASSERT_NE(alert, nullptr);
            // Button 1 offers to set up the export; button 0 declines, which leaves the project
            // without settings for the next case.
            EXPECT_EQ(alert->buttonTitleAtIndex(1), "Export");
            alert->dismissWithClickedButtonIndex(0, false);
        } else {
            // The track's 30.5 seconds make the difference visible: had "2" been taken for the
            // ringtone format, this alert would be up.
            EXPECT_EQ(alertTitled("Too Long For Ringtone"), nullptr);
            auto monitor = editor->lastProgressMonitor();
            ASSERT_NE(monitor, nullptr);
            ASSERT_NE(dynamic_cast<ExportController*>(monitor->operation()), nullptr);
            // The running export is stopped and waited for, so it does not outlive the project.
            monitor->cancel();
            ASSERT_TRUE(pumpUntil([&] { return monitor->reported(); }));
        }
    }
}

} // namespace

// Bringing audio into the editor and taking it out: the length check and its question, imports
// becoming tracks, handed-over files naming a new project, the music library, cloud picks by
// download-cache status and the overwrite sheet, mix-down mode and the completions of mix-down
// tasks, quick export, and the progress hub's after-export actions.

#include "tests/editor/EditorFixtures.h"

#include "core/model/NotifyingUndoManager.h"
#include "display/ProgressMonitorView.h"
#include "editor/DocumentController_Pad.h"
#include "editor/DocumentController_Phone.h"
#include "editor/EditorServices.h"
#include "platform/media/MediaLibrary.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/media/PassThroughExportSession.h"
#include "platform/ui/Device.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <cmath>
#include <cstdio>
#include <fstream>

using namespace edtest;

namespace {

// WAV fields are little-endian, so the low byte goes first: 0x1234 is written as 34 12.
void put16(std::ofstream& out, std::uint16_t v) { out.put(char(v & 0xff)).put(char(v >> 8)); }
// Writes the low half before the high half, so that the four bytes run from lowest to highest:
// 44100, which is 0xAC44, becomes 44 AC 00 00.
void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, std::uint16_t(v & 0xffff));
    put16(out, std::uint16_t(v >> 16));
}

/** A complete mono PCM WAV file of `frames` frames at `rate` Hz, 16-bit or 8-bit: a low rate
    and narrow samples make long files small, and the header tells the truth about the data. */
void writeWav(const std::string& path, std::uint32_t rate, std::uint32_t frames, bool eightBit = false) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Bytes per sample. With one channel it is also the size of a frame, and so it serves below as
    // the block size and in the byte rate.
    const std::uint32_t width = eightBit ? 1 : 2;
    const std::uint32_t bytes = frames * width;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own eight leading bytes: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make the 36, and the samples come on top.
    put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk holds 16 bytes, followed here by format 1, which is plain PCM, and one
    // channel.
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, rate);
    // The byte rate must agree with the rate and the sample width, as readers may work out the
    // duration from it: 44100 Hz at two bytes is 88200.
    put32(out, rate * width);
    put16(out, std::uint16_t(width));
    put16(out, std::uint16_t(8 * width));
    out.write("data", 4);
    put32(out, bytes);
    std::string data(bytes, '\0');
    // A ramp from 128 to 191 that repeats every 64 bytes. As 8-bit samples, which are unsigned
    // with silence at 128, it starts at silence and rises, so the audio is not just zeros.
    for (std::uint32_t i = 0; i < bytes; ++i) data[i] = char(128 + (i % 64));
    out.write(data.data(), std::streamsize(data.size()));
}

/** The lowest rate the readers take. */
constexpr std::uint32_t kSlowRate = 1000;

/** A file of `seconds` seconds in `folder` (the documents folder by default) at the lowest rate
    the readers take, one byte a frame: an hour is 3.6 MB. */
std::string longFile(const std::string& name, double seconds, std::string folder = Document::documentFolder()) {
    const std::string path = folder + "/" + name;
    fnd::FileManager::defaultManager().createDirectory(folder);
    // Rounding to whole frames keeps half seconds exact: 900.5 s becomes 900,500 frames at 1000
    // Hz, and dividing back gives 900.5 again. The length tests need this to probe just past a
    // limit.
    writeWav(path, kSlowRate, std::uint32_t(std::lround(seconds * kSlowRate)), true);
    return path;
}

// Looks for an exact title among the alerts on screen and returns null when there is none, so a
// test can use it both to find an alert and to wait for one.
ui::AlertView* alertTitled(const std::string& title) {
    for (ui::AlertView* a : ui::AlertView::visibleAlerts())
        if (a->title() == title) return a;
    return nullptr;
}

/** An operation that has already ended when the overlay first polls it. */
class FinishedOperation : public ProgressMonitorOperation {
public:
    // Progress is already 1 and start() does nothing, so no thread is involved. A monitor over it
    // still has a message to show, and finds the work done at its first poll.
    explicit FinishedOperation(std::string message = "") : message_(std::move(message)) {}
    void start(bool) override {}
    float progress() const override { return 1.0f; }
    std::optional<std::string> message() const override { return message_; }

private:
    std::string message_;
};

/** The application's side, scripted. */
class FakeServices : public EditorServices {
public:
    std::shared_ptr<ui::ViewController> makeImportScreen(DocumentController&) override {
        return std::make_shared<ui::ViewController>("");
    }
    // Knows the extensions in lower case only. A file such as "Take.WAV" therefore passes only if
    // the editor lowers the extension before asking.
    bool isImportableExtension(const std::string& e) const override { return e == "wav" || e == "mp3"; }
    std::shared_ptr<ui::ViewController> makeExportScreen(DocumentController&) override {
        // The screen is kept here so that a test can check that the very same object was
        // presented.
        exportScreen = std::make_shared<ui::ViewController>("");
        return exportScreen;
    }
    std::optional<QuickExportSettings> quickExportSettings(const std::string& folder) override {
        // Records which folder was asked about. An empty `settings` stands for a project whose
        // quick export has not been set up.
        settingsAsked = folder;
        return settings;
    }
    // The comma operator counts the call first and then returns true, which reports that the
    // export started.
    bool quickExport(DocumentController&) override { return ++quickExports, true; }
    std::optional<ExportOutcome> exportOutcome(ProgressMonitorOperation& op) override {
        // Only the operation named by `exportRun` has an outcome. Any other finished operation
        // gets nullopt and so is not taken for an export.
        return &op == exportRun ? outcome : std::nullopt;
    }
    std::shared_ptr<void> presentOpenInMenu(const std::string& path, const ui::Rect&, ui::View*,
                                            std::function<void()> dismissed) override {
        // The strong reference goes to the caller and only a weak one stays here, so
        // `openInMenu.expired()` tells exactly when the editor lets the menu go. The callback is
        // kept so that a test decides when the menu closes.
        openedIn = path;
        openInDismissed = std::move(dismissed);
        auto menu = std::make_shared<int>(0);
        openInMenu = menu;
        return menu;
    }
    bool cloudSignedIn() override { return signedIn; }
    void cloudSignOut() override { signedIn = false; }
    void cloudSignIn(ui::ViewController&) override { ++signIns; }
    std::shared_ptr<ui::ViewController> makeCloudBrowser(DocumentController&) override {
        browser = std::make_shared<ui::ViewController>("");
        return browser;
    }
    int cloudCacheStatus(const fnd::Value& item, const std::string& local) override {
        // Joins the remote and the local path in one string, so a single comparison checks both
        // the item and the place chosen for it. The answer is whatever number the test has
        // scripted.
        statusAsked.push_back(item["path"].stringValue() + " -> " + local);
        return status;
    }
    std::shared_ptr<ProgressMonitorOperation> fetchCloudItem(const fnd::Value& item, const std::string& local,
                                                             DocumentController&) override {
        fetches.push_back(item["path"].stringValue() + " -> " + local);
        return std::make_shared<FinishedOperation>("Fetching");
    }
    void showCloudError(const CloudFailure& f, const std::string& title) override {
        errors.push_back(title + ": " + f.description);
    }
    std::shared_ptr<ProgressMonitorOperation> uploadFile(const std::string& local, const std::string& remote) override {
        uploads.push_back(local + " -> " + remote);
        return std::make_shared<FinishedOperation>("Uploading");
    }

    bool signedIn = true;
    int signIns = 0, status = 0, quickExports = 0;
    std::optional<QuickExportSettings> settings;
    std::string settingsAsked, openedIn;
    std::function<void()> openInDismissed;
    std::weak_ptr<int> openInMenu;
    // A bare pointer that is compared and not followed. The test keeps the operation itself alive.
    ProgressMonitorOperation* exportRun = nullptr;
    std::optional<ExportOutcome> outcome;
    std::shared_ptr<ui::ViewController> exportScreen, browser;
    std::vector<std::string> statusAsked, fetches, errors, uploads;
};

/** The editor with its import start recorded (optionally also run), and its hooks heard. */
class ImportEditor : public TestEditor {
public:
    using TestEditor::TestEditor;
    using DocumentController::commandSheet_;
    using DocumentController::doneButton_;
    using DocumentController::isSharing_;
    using DocumentController::markedTracks_;
    using DocumentController::pendingItem_;
    // The arguments of one import start, kept so that a test can see whether the path, the
    // forcible flag and the anchor view survived the questions asked before it.
    struct Import {
        std::string path;
        bool forcibly;
        ui::View* view;
    };
    // Every start is recorded, but the real import runs only when `runImports` is set. Tests of
    // the questions before an import therefore add no tracks and start no import tasks.
    void importFileAtPath(const std::string& path, bool forcibly, ui::View* view) override {
        imports.push_back({path, forcibly, view});
        if (runImports) DocumentController::importFileAtPath(path, forcibly, view);
    }
    // The presentation hooks from here on record and present nothing, so a test can count screens
    // and dismissals without a popover or modal screen coming up.
    void presentOverlay(std::shared_ptr<ui::ViewController> screen, ui::View*) override { overlays.push_back(screen); }
    void dismissOverlay() override { ++dismissals; }
    void presentExportController(std::shared_ptr<ui::ViewController> screen) override { exportScreens.push_back(screen); }
    void storeAndSetLeft(ui::BarButtonItemPtr left, const std::string& title, ui::BarButtonItemPtr right) override {
        // The left button comes first and the right one second. In mix-down mode these are Cancel
        // and Done, and tests pass them back as the sender.
        stored = {left, right};
        prompt = title;
    }
    void restoreToolbar() override { ++restores; }

    bool runImports = false;
    std::vector<Import> imports;
    std::vector<std::shared_ptr<ui::ViewController>> overlays, exportScreens;
    int dismissals = 0, restores = 0;
    std::pair<ui::BarButtonItemPtr, ui::BarButtonItemPtr> stored;
    std::string prompt;
};

// Fixture that puts the scripted services in the shared slot before an editor is opened, and takes
// them out again only after the base class has torn down.
class ImportExport : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        services = std::make_shared<FakeServices>();
        EditorServices::setShared(services);
        media::PassThroughExportSession::install();  // as the application does at launch
    }
    void TearDown() override {
        // The editor may already be gone, as some tests release it themselves. A sheet that is
        // still up loses its delegate before it is dismissed, so that closing it does not reach
        // the editor's handler and set off a fetch or an import.
        if (editor)
            if (auto& sheet = ed().commandSheet_) {
                sheet->setDelegate(nullptr);
                if (sheet->isVisible()) sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
            }
        // Imports and mixes still running finish before the editor goes.
        fnd::RunLoop::main().runUntil([] { return false; }, 0.05);
        EditorTest::TearDown();
        EditorServices::setShared(nullptr);
    }
    // Opens an editor on `projectName` and makes it the window's root. With `saved` false no
    // project is written first, so the editor starts on a name that has nothing on disk.
    ImportEditor& openEditor(bool saved = true) {
        if (saved) makeProject(projectName, {});
        auto e = std::make_shared<ImportEditor>("", projectName);
        e->setRowFactory(countingRows());
        editor = e;
        e->view();
        e->setPlayPauseButton(&button);
        ui::ViewController::setRootViewController(*window, e);
        fnd::RunLoop::main().runOnce();
        return *e;
    }
    // The cast holds because openEditor puts an ImportEditor there. It must not be called once the
    // editor has been released.
    ImportEditor& ed() { return static_cast<ImportEditor&>(*editor); }
    /** Pumps the main loop until `done`: real time for the task threads, virtual time for the
        overlays' polls. */
    static bool pumpUntil(const std::function<bool()>& done) {
        // Makes up to 400 rounds, each giving the threads 0.05 s and the timers 0.1 s of virtual
        // time, so a condition has about 20 s of real time to come true. The last call to done()
        // catches a change made by the final advance.
        for (int i = 0; i < 400; ++i) {
            if (fnd::RunLoop::main().runUntil(done, 0.05)) return true;
            fnd::RunLoop::main().advance(0.1);
        }
        return done();
    }
    std::vector<std::string> trackNames() {
        std::vector<std::string> names;
        for (const auto& t : doc().tracks()) names.push_back(t->name());
        return names;
    }

    std::shared_ptr<FakeServices> services;
};

TEST_F(ImportExport, TheLengthCheckImportsAsksOrRefusesByDuration) {
    struct Case {
        double seconds;
        const char* alert;  // null: imported at once
    };
    // Both limits belong to the milder side. Exactly 900 s (15 minutes) is imported at once and
    // 900.5 s raises the question, while exactly 7200 s (two hours) still raises the question and
    // 7200.5 s is refused.
    const Case cases[] = {{900.0, nullptr}, {900.5, "Audio very long"}, {7200.0, "Audio very long"},
                          {7200.5, "Audio too long"}};
    ImportEditor& e = openEditor();
    auto confirm = ui::View::make(ui::Rect{0, 0, 10, 10});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::string path = longFile("Long " + std::to_string(++n) + ".wav", c.seconds);
        ASSERT_DOUBLE_EQ(ImportTask::getFileDuration(path), c.seconds);  // the file really is that long
        e.imports.clear();
        e.checkAndImportFileAtPath(path, false, confirm.get());
        // The file can go before the alert is answered because the import start is only recorded
        // here, and the answer works with the path and view that the question kept.
        fnd::FileManager::defaultManager().removeItem(path);
        if (!c.alert) {
            ASSERT_EQ(e.imports.size(), 1u);
            EXPECT_EQ(e.imports[0].path, path);
            EXPECT_FALSE(e.imports[0].forcibly);
            EXPECT_EQ(e.imports[0].view, confirm.get());
            EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
            continue;
        }
        EXPECT_TRUE(e.imports.empty());
        ui::AlertView* alert = alertTitled(c.alert);
        ASSERT_NE(alert, nullptr);
        // The alert quotes the file's name without its extension.
        const std::string name = "Long " + std::to_string(n);
        EXPECT_NE(alert->message().find("\"" + name + "\""), std::string::npos) << alert->message();
        // The title is compared as a std::string, since comparing the two character pointers would
        // test addresses and not text.
        if (std::string(c.alert) == "Audio too long") {
            EXPECT_EQ(alert->message(), fnd::format("The file \"%@\" is %@ long. Velmora cannot import tracks that long.",
                                                    name, DurationDescription(c.seconds)));
            ASSERT_EQ(alert->numberOfButtons(), 1);
            alert->dismissWithClickedButtonIndex(0, false);
            EXPECT_TRUE(e.imports.empty());
            continue;
        }
        EXPECT_EQ(alert->tag(), DocumentController::kVeryLongTag);
        ASSERT_EQ(alert->numberOfButtons(), 2);
        EXPECT_EQ(alert->buttonTitleAtIndex(1), "Import");
        alert->dismissWithClickedButtonIndex(1, false);
        ASSERT_EQ(e.imports.size(), 1u);  // "Import" goes on with what the question kept
        EXPECT_EQ(e.imports[0].path, path);
        EXPECT_FALSE(e.imports[0].forcibly);
        EXPECT_EQ(e.imports[0].view, confirm.get());
    }
}

TEST_F(ImportExport, CancelOrAMissingFileImportsNothingAndAForcibleAnswerKeepsNoView) {
    ImportEditor& e = openEditor();
    // A file that does not exist ends the check quietly, with neither an import nor an alert.
    e.checkAndImportFileAtPath(Document::documentFolder() + "/not there.wav");
    EXPECT_TRUE(e.imports.empty());
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());

    // At 1000 s the file lies between the two limits, so it raises the question even when the
    // import is forcible. The flag has to outlast the question: it is still true after "Import",
    // and the view is null because none was given.
    const std::string path = longFile("Forced.wav", 1000);
    e.checkAndForciblyImportFileAtPath(path);
    ui::AlertView* alert = alertTitled("Audio very long");
    ASSERT_NE(alert, nullptr);
    alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    EXPECT_TRUE(e.imports.empty());
    e.checkAndForciblyImportFileAtPath(path);
    alertTitled("Audio very long")->dismissWithClickedButtonIndex(1, false);
    ASSERT_EQ(e.imports.size(), 1u);
    EXPECT_TRUE(e.imports[0].forcibly);
    EXPECT_EQ(e.imports[0].view, nullptr);
}

TEST_F(ImportExport, AnImportBecomesOneUndoableTrackNamedAfterItsFileAndFramesTheEmptyWindow) {
    ImportEditor& e = openEditor();
    // Lets the real import run behind the recording, so the track, the window and the undo step
    // all come from the editor's own code.
    e.runImports = true;
    const std::string source = Document::documentFolder() + "/Door Slam.wav";
    writeWav(source, 44100, 22050);
    // The window starts out empty, which is why the first track may set its end. The document's
    // length is then the 22,050 frames of the one imported file.
    ASSERT_EQ(e.currentViewStopIndex(), 0u);
    e.checkAndImportFileAtPath(source);
    ASSERT_TRUE(pumpUntil([&] { return doc().trackCount() == 1; }));
    EXPECT_EQ(trackNames(), std::vector<std::string>{"Door Slam"});
    EXPECT_EQ(doc().trackAtIndex(0)->sampleCount(), 22050u);
    EXPECT_EQ(e.currentViewStartIndex(), 0u);
    EXPECT_EQ(e.currentViewStopIndex(), doc().length());
    EXPECT_EQ(doc().undoManager().undoActionName(), "Import Audio");
    EXPECT_GE(e.dismissals, 1);  // the import screen closes as the import begins
    // One turn of the main loop lets work left over from the import run before the undo, which
    // then has to remove the whole track in a single step.
    fnd::RunLoop::main().runOnce();
    doc().undoManager().undo();
    EXPECT_EQ(doc().trackCount(), 0u);
}

TEST_F(ImportExport, AHandedOverFileNamesAProjectThatWasNeverSaved) {
    // The serial number keeps these file and project names apart from those of other tests, so
    // that a name counts as taken only where the case makes it so.
    const std::string unique = std::to_string(serial);
    struct Case {
        std::string file;
        bool taken;  // another project has the file's name
        std::string project;
    };
    // A free name is used as it stands, without the extension. A name that another project holds
    // gets a number after it, so "Busy" and the serial becomes the same name with " 1" added.
    const Case cases[] = {{"Take " + unique + ".wav", false, "Take " + unique},
                          {"Busy " + unique + ".wav", true, "Busy " + unique + " 1"},
                          {"..wav", false, ""}};  // nothing usable: a free numbered name
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.taken) makeProject(fnd::deletingPathExtension(c.file), {});
        projectName = Document::unusedDocumentName();
        ImportEditor& e = openEditor(false);
        ASSERT_FALSE(doc().existsOnDisk());
        // The numbered name has to be worked out before the import, because the import creates a
        // project under it and the same call would then give the next free name.
        const std::string expected = c.project.empty() ? Document::unusedDocumentName() : c.project;
        e.runImports = true;
        const std::string dir = Document::temporaryFolder();
        fnd::FileManager::defaultManager().createDirectory(dir);
        const std::string source = dir + "/" + c.file;
        writeWav(source, 44100, 4410);
        e.importFileURL("file://" + source);
        // The project exists under its new name as soon as importFileURL returns, while the track
        // arrives later from the import's own thread.
        EXPECT_EQ(doc().path(), Document::nameToPath(expected));
        EXPECT_TRUE(doc().existsOnDisk());
        ASSERT_TRUE(pumpUntil([&] { return doc().trackCount() == 1; }));
        EXPECT_TRUE(fnd::FileManager::defaultManager().entryExists(source));  // the source is only read
        // The window lets go first and then the fixture, so the editor is released before its
        // project folder is deleted. The second of virtual time lets its delayed work run out.
        ui::ViewController::setRootViewController(*window, nullptr);
        editor.reset();
        fnd::RunLoop::main().advance(1.0);
        // Other tests count on the first free project names.
        fnd::FileManager::defaultManager().removeItem(Document::nameToPath(expected));
        if (c.taken) fnd::FileManager::defaultManager().removeItem(Document::nameToPath(fnd::deletingPathExtension(c.file)));
    }
}

TEST_F(ImportExport, MusicLibraryItemsAreCheckedForTheLimitOnlyThenFetched) {
    ImportEditor& e = openEditor();
    // This item is refused on the duration it states, half a second over the two-hour limit,
    // before any file has been fetched.
    media::MediaItem tooLong{"Symphony", 7200.5, "/nowhere/symphony.mp3"};
    e.mediaPickerDidPickMediaItems({tooLong});
    ui::AlertView* refused = alertTitled("Audio too long");
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->message().find("\"Symphony\""), std::string::npos);
    refused->dismissWithClickedButtonIndex(0, false);

    media::MediaItem protectedItem{"Locked", 1000, ""};
    // At 1000 s this item is within the limit, so the alert is not about its length: the item
    // cannot be fetched, and the message says so by its title.
    e.mediaPickerDidPickMediaItems({protectedItem});
    ui::AlertView* unable = alertTitled("Unable to Import");
    ASSERT_NE(unable, nullptr);
    EXPECT_EQ(unable->message(), "Could not import the track \"Locked\" — it may be a copy-protected file, or in an "
                                 "unknown format.");
    unable->dismissWithClickedButtonIndex(0, false);

    // A long item is fetched without a question; the question comes with the fetched file.
    const std::string asset = longFile("concert.wav", 1000, Document::temporaryFolder());
    e.mediaPickerDidPickMediaItems({media::MediaItem{"Concert", 1000, asset}});
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    ASSERT_TRUE(pumpUntil([] { return alertTitled("Audio very long") != nullptr; }));
    ui::AlertView* ask = alertTitled("Audio very long");
    // A search from position 0 that must match at 0 is a test for a prefix. It leaves room for
    // anything that the copy's name carries after "Concert".
    EXPECT_EQ(ask->message().rfind("The file \"Concert", 0), 0u) << ask->message();
    ask->dismissWithClickedButtonIndex(1, false);
    ASSERT_EQ(e.imports.size(), 1u);
    EXPECT_EQ(fnd::deletingLastPathComponent(e.imports[0].path), Document::documentFolder());
    EXPECT_EQ(fnd::lastPathComponent(e.imports[0].path).rfind("Concert", 0), 0u);
    EXPECT_FALSE(e.imports[0].forcibly);
    EXPECT_EQ(e.imports[0].view, e.view());
}

TEST_F(ImportExport, ACloudPickActsOnTheDownloadCacheStatus) {
    enum Act { Fetch, Ask, Import, Nothing };
    // The expected act for each status, by index: 0, 1 and 3 fetch, 2, 4 and 5 ask, and 6 imports
    // the local file. The last slot stands for a number outside that range, and so the loop sends
    // 9 in place of 7.
    const Act byStatus[] = {Fetch, Fetch, Ask, Fetch, Ask, Ask, Import, Nothing};
    ImportEditor& e = openEditor();
    // The local file exists throughout and bears the last part of the remote path, so the editor
    // should ask about exactly this path every time. What it does next then depends on the
    // scripted status alone.
    const std::string local = longFile("take.wav", 3);
    const fnd::Value item = fnd::Value::dictionary({{"path", "/Songs/take.wav"}, {"directory", false}});
    for (int status = 0; status < 8; ++status) {
        SCOPED_TRACE(status);
        services->status = status == 7 ? 9 : status;
        services->fetches.clear();
        e.imports.clear();
        e.dismissals = 0;
        e.dropboxBrowserPickedRemoteItem(nullptr, item);
        ASSERT_EQ(services->statusAsked.back(), "/Songs/take.wav -> " + local);
        const Act act = byStatus[status];
        EXPECT_EQ(services->fetches.size(), act == Fetch ? 1u : 0u);
        EXPECT_EQ(e.imports.size(), act == Import ? 1u : 0u);
        // The browser closes when something begins, either a fetch or an import. While the
        // question is open, and for an unknown status, it stays.
        EXPECT_EQ(e.dismissals, act == Fetch || act == Import ? 1 : 0);
        if (act == Import) {
            EXPECT_EQ(e.imports[0].path, local);
            // The import is forcible, unlike the one that follows a plain length check.
            EXPECT_TRUE(e.imports[0].forcibly);
        }
        if (act == Fetch) {
            auto monitor = e.lastProgressMonitor();
            ASSERT_NE(monitor, nullptr);
            EXPECT_EQ(monitor->tag(), std::int64_t(fnd::fourCC("prog")));
            // The overlay of a download covers the track table and has no delegate, so its end is
            // not reported to the editor as an export's would be.
            EXPECT_EQ(monitor->superview(), e.table());
            EXPECT_EQ(monitor->delegate(), nullptr);
        }
        if (act == Ask) {
            ASSERT_NE(e.commandSheet_, nullptr);
            EXPECT_EQ(e.commandSheet_->tag(), std::int64_t(DocumentController::kDropboxSheetTag));
            EXPECT_EQ(e.commandSheet_->title(), "A file named \"take.wav\" already exists on this " +
                                                    ui::Device::current().model() +
                                                    ". It's not the same as the version in Dropbox.");
            EXPECT_EQ(e.pendingItem_, item);
            // Without a delegate the dismissal does not run the sheet's handler, which would act
            // on the pending item. The sheet is then released, so that the next status starts
            // without one.
            e.commandSheet_->setDelegate(nullptr);
            e.commandSheet_->dismissWithClickedButtonIndex(e.commandSheet_->cancelButtonIndex(), false);
            e.commandSheet_.reset();
        }
    }
}

TEST_F(ImportExport, TheOverwriteSheetFetchesUsesTheLocalFileOrCancelsAndAlwaysLetsTheItemGo) {
    ImportEditor& e = openEditor();
    const std::string local = longFile("mix.wav", 2);
    const fnd::Value item = fnd::Value::dictionary({{"path", "/mix.wav"}, {"directory", false}});
    // Status 4 is one of those that ask, so every pick below opens the sheet.
    services->status = 4;
    struct Case {
        int index;
        std::size_t fetches, imports;
    };
    // Button 0 fetches, button 1 imports the local file and button 2 is Cancel. An index of -1,
    // which is no button, has to behave like Cancel.
    for (const Case c : {Case{0, 1, 0}, Case{1, 0, 1}, Case{2, 0, 0}, Case{-1, 0, 0}}) {
        SCOPED_TRACE(c.index);
        services->fetches.clear();
        e.imports.clear();
        e.dropboxBrowserPickedRemoteItem(nullptr, item);
        ASSERT_NE(e.commandSheet_, nullptr);
        EXPECT_EQ(e.commandSheet_->buttonTitleAtIndex(0), "Overwrite from Dropbox");
        EXPECT_EQ(e.commandSheet_->buttonTitleAtIndex(1), "Use existing file");
        EXPECT_EQ(e.commandSheet_->cancelButtonIndex(), 2);
        // The handler is called directly with the index, so each answer is tried without working
        // the sheet itself. The item has to be null afterwards in every case, Cancel included.
        e.dropboxSheetDidDismissWithButtonIndex(c.index);
        EXPECT_EQ(services->fetches.size(), c.fetches);
        EXPECT_EQ(e.imports.size(), c.imports);
        if (c.imports) {
            EXPECT_EQ(e.imports[0].path, local);
        }
        EXPECT_TRUE(e.pendingItem_.isNull());
    }
}

TEST_F(ImportExport, RemoteNamesThatAreNotOneSafeComponentNameNoLocalFile) {
    ImportEditor& e = openEditor();
    // The last component of the first two paths is ".." or ".", which name folders, and the other
    // two have no last component at all. None can become a file in the documents folder, so the
    // answer is an empty path and an alert.
    for (const char* path : {"/..", "/Songs/.", "/", ""}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(DocumentController::localPathForRemoteItem(fnd::Value::dictionary({{"path", path}})), "");
        e.dropboxBrowserPickedRemoteItem(nullptr, fnd::Value::dictionary({{"path", path}, {"directory", false}}));
        ui::AlertView* alert = alertTitled("Download Failed");
        ASSERT_NE(alert, nullptr);
        alert->dismissWithClickedButtonIndex(0, false);
    }
    // The refusal comes before the cache is asked or a download started.
    EXPECT_TRUE(services->statusAsked.empty());
    EXPECT_TRUE(services->fetches.empty());
    // Only the last component counts: the remote folder "/a" is dropped, and the space in the name
    // is kept.
    EXPECT_EQ(DocumentController::localPathForRemoteItem(fnd::Value::dictionary({{"path", "/a/b c.mp3"}})),
              Document::documentFolder() + "/b c.mp3");
}

TEST_F(ImportExport, TheCloudBrowserListsFoldersAndImportableFilesAndSignsOut) {
    ImportEditor& e = openEditor();
    auto entry = [](const char* path, bool folder) {
        return fnd::Value::dictionary({{"path", path}, {"directory", folder}});
    };
    // A folder is shown whatever its name, so that the user can go into it. A file depends on its
    // extension, in any mix of cases.
    EXPECT_TRUE(e.dropboxBrowserShouldDisplayItem(entry("/Music", true)));
    EXPECT_TRUE(e.dropboxBrowserShouldDisplayItem(entry("/Take.WAV", false)));
    EXPECT_TRUE(e.dropboxBrowserShouldDisplayItem(entry("/song.Mp3", false)));
    EXPECT_FALSE(e.dropboxBrowserShouldDisplayItem(entry("/notes.txt", false)));

    e.dismissals = 0;
    e.importFromDropbox(nullptr);
    ASSERT_EQ(e.overlays.size(), 1u);
    // The editor adds the button to the browser that the services made. Pressing it signs out and
    // closes the browser, so the next import has to begin with signing in and opens no second
    // overlay.
    auto signOut = services->browser->navigationItem().rightBarButtonItem();
    ASSERT_NE(signOut, nullptr);
    EXPECT_EQ(signOut->title(), "Sign Out");
    EXPECT_EQ(signOut->style(), ui::BarButtonItemStyle::Bordered);
    signOut->sendAction();
    EXPECT_FALSE(services->signedIn);
    EXPECT_EQ(e.dismissals, 1);
    e.importFromDropbox(nullptr);  // signed out: the sign-in starts instead
    EXPECT_EQ(services->signIns, 1);
    EXPECT_EQ(e.overlays.size(), 1u);

    // The failure arrives with a null item, and the message still has to be passed on with its
    // title.
    e.dropboxFetcherFailedToFetch(fnd::Value(), EditorServices::CloudFailure{500, "Connection lost.", fnd::Value()});
    EXPECT_EQ(services->errors, std::vector<std::string>{"Download Failed: Connection lost."});
}

TEST_F(ImportExport, MixingDownMarkedTracksAppendsOneDownmixThatOneUndoTakesBack) {
    ImportEditor& e = openEditor();
    addTrack(4410, 1, "A");
    addTrack(4410, 1, "B");
    addTrack(8820, 1, "C");
    fnd::RunLoop::main().runOnce();
    e.enterMixdownMode();
    EXPECT_EQ(e.prompt, "Select tracks for mix down");
    ASSERT_NE(e.doneButton_, nullptr);
    EXPECT_EQ(e.doneButton_->tag(), std::int64_t(DocumentController::kDoneTag));
    EXPECT_FALSE(e.doneButton_->isEnabled());
    EXPECT_EQ(e.stored.second, e.doneButton_);
    EXPECT_TRUE(e.table()->isEditing());
    // The marks are set directly instead of by touching rows. A and C are marked, so B is the one
    // that has to survive in between.
    e.markedTracks_ = {doc().trackAtIndex(0), doc().trackAtIndex(2)};
    // Holds a reference of its own, because leaving the mode clears the editor's while the button
    // is still in use as the sender.
    auto done = e.doneButton_;
    e.exitMixdownMode(done.get());
    EXPECT_EQ(e.restores, 1);
    EXPECT_FALSE(e.table()->isEditing());
    EXPECT_EQ(e.doneButton_, nullptr);
    EXPECT_TRUE(e.markedTracks_.empty());
    ASSERT_TRUE(pumpUntil([&] { return doc().trackCount() == 2; }));
    // Both marked tracks are gone and the mix stands last. It is as long as the longer of the two:
    // 8820 frames against 4410.
    EXPECT_EQ(trackNames(), (std::vector<std::string>{"B", "Downmix"}));
    EXPECT_EQ(doc().trackAtIndex(1)->sampleCount(), 8820u);
    EXPECT_EQ(doc().undoManager().undoActionName(), "Mix Down Tracks");
    fnd::RunLoop::main().runOnce();
    doc().undoManager().undo();
    EXPECT_EQ(trackNames(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(ImportExport, CancellingMixdownModeOrMarkingOneTrackMixesNothing) {
    ImportEditor& e = openEditor();
    addTrack(4410, 1, "A");
    addTrack(4410, 1, "B");
    e.enterMixdownMode();
    e.markedTracks_ = {doc().trackAtIndex(0), doc().trackAtIndex(1)};
    // Two tracks are marked, enough for a mix, so it is the sender alone, Cancel and not Done,
    // that prevents one.
    e.exitMixdownMode(e.stored.first.get());  // Cancel
    e.enterMixdownMode();
    e.markedTracks_ = {doc().trackAtIndex(0)};
    auto done = e.doneButton_;
    e.exitMixdownMode(done.get());
    // Runs the loop for the full 0.2 s, so that a mix started by mistake would have time to
    // appear. The toolbar comes back on both ways out, which makes two restores.
    fnd::RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(trackNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(e.restores, 2);
}

TEST_F(ImportExport, ConvertingOneTrackKeepsItsGainsAndNamesTheStep) {
    struct Case {
        std::uint32_t tag;
        std::uint32_t channels;
        bool forceStereo;
        const char* action;
    };
    // The task's tag decides the name of the undo step. A mono track is forced to two channels in
    // the first case, and a stereo track is mixed down in the second.
    const Case cases[] = {{DocumentController::kStereoTag, 1, true, "Convert to Stereo"},
                          {DocumentController::kMonoTag, 2, false, "Mix Down to Mono"}};
    ImportEditor& e = openEditor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        addTrack(4410, 1, "Other");
        auto track = addTrack(4410, c.channels, "Voice");
        // Gains that differ from the usual full level show whether they are carried over to the
        // new track, which must hold the same 0.5 for both.
        track->setGain(0.5f);
        track->setUnmutedGain(0.5f);
        auto task = MixdownTask::initWithTracks({track}, &e, doc().audioFilePath(""));
        task->setTag(c.tag);
        task->setForceStereo(c.forceStereo);
        task->setUserObject(track);
        task->start(false);
        // The count alone would hold from the start, as "Other" and "Voice" already make two
        // tracks. The name shows that the second one has been replaced.
        ASSERT_TRUE(pumpUntil([&] { return doc().trackCount() == 2 && doc().trackAtIndex(1)->name() == "Downmix"; }));
        auto mixed = doc().trackAtIndex(1);
        EXPECT_EQ(doc().trackAtIndex(0)->name(), "Other");
        EXPECT_FLOAT_EQ(mixed->gain(), 0.5f);
        EXPECT_FLOAT_EQ(mixed->unmutedGain(), 0.5f);
        if (c.forceStereo) {
            EXPECT_EQ(mixed->sequence()->audioDescription()->mChannelsPerFrame, 2u);
        }
        EXPECT_EQ(doc().undoManager().undoActionName(), c.action);
        fnd::RunLoop::main().runOnce();
        while (doc().trackCount()) doc().removeTrackAtIndex(0);
    }
    // A cancelled or failed mix changes nothing.
    auto track = addTrack(100, 1, "Kept");
    // The completion is called directly with no mixed sequence. The source track must stay,
    // although a successful mix would have replaced it.
    e.mixdownTaskFinished(MixdownTask::initWithTracks({track}, &e, doc().audioFilePath("")), {track}, nullptr);
    EXPECT_EQ(trackNames(), std::vector<std::string>{"Kept"});
}

TEST_F(ImportExport, QuickExportAsksWhenItCannotExportAndOpensTheExportScreenOnRequest) {
    ImportEditor& e = openEditor();
    e.quickExport();
    ui::AlertView* empty = alertTitled("Quick Export");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->message(), "This project has no tracks to export.");
    empty->dismissWithClickedButtonIndex(0, false);

    // At 44,100 frames a second these 1,345,050 frames last 30.5 s, half a second over the
    // ringtone limit that the settings below bring in.
    auto track = addTrack(1345050, 1, "Ring");  // 30.5 s
    services->settings = EditorServices::QuickExportSettings{true};
    e.quickExport();
    EXPECT_EQ(services->settingsAsked, doc().path());
    ui::AlertView* tooLong = alertTitled("Too Long For Ringtone");
    ASSERT_NE(tooLong, nullptr);
    EXPECT_EQ(tooLong->message(), "This project is longer than 30 seconds, and so can't be exported as a ringtone.");
    EXPECT_EQ(tooLong->tag(), std::int64_t(DocumentController::kQuickExportTag));
    EXPECT_EQ(tooLong->buttonTitleAtIndex(1), "Change Settings");
    EXPECT_EQ(services->quickExports, 0);
    tooLong->dismissWithClickedButtonIndex(1, false);
    ASSERT_EQ(e.exportScreens.size(), 1u);
    EXPECT_EQ(e.exportScreens[0], services->exportScreen);

    // Replacing the last 22,050 frames with null cuts them off, which leaves 1,323,000 frames.
    // That is 30 s to the frame, so the limit itself still passes.
    track->replaceSliceFrom(1323000, 22050, nullptr);  // exactly 30 s is short enough
    ASSERT_EQ(doc().length(), 1323000u);
    e.quickExport();
    EXPECT_EQ(services->quickExports, 1);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());

    // Without settings the alert has the same title as the one for an empty project, so the second
    // button's title tells them apart. Cancel leaves the count of export screens at 1, and
    // "Export" brings it to 2.
    services->settings.reset();
    e.quickExport();
    ui::AlertView* notSetUp = alertTitled("Quick Export");
    ASSERT_NE(notSetUp, nullptr);
    EXPECT_EQ(notSetUp->buttonTitleAtIndex(1), "Export");
    notSetUp->dismissWithClickedButtonIndex(notSetUp->cancelButtonIndex(), false);
    EXPECT_EQ(e.exportScreens.size(), 1u);
    e.quickExport();
    alertTitled("Quick Export")->dismissWithClickedButtonIndex(1, false);
    EXPECT_EQ(e.exportScreens.size(), 2u);
}

TEST_F(ImportExport, TheHubUploadsOrOpensACompletedExportAndRedrawsEveryRow) {
    ImportEditor& e = openEditor();
    addTrack(4410, 1, "A");
    addTrack(4410, 1, "B");
    fnd::RunLoop::main().runOnce();
    // Adds up the redraws of both rows and leaves out a row that has no cell at the moment. A rise
    // of 2 is then taken as one redraw for each row.
    auto redraws = [&] {
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (WaveCell* c = row(i)) n += static_cast<CountingWaveView*>(c->waveView().get())->redraws;
        return n;
    };
    auto run = std::make_shared<FinishedOperation>("Exporting");
    services->exportRun = run.get();
    struct Case {
        std::int32_t action;
        bool signedIn, completed;
        const char* upload;  // null: none
        bool sharing;
    };
    // Action 1 uploads to the top folder and action 3 to "/Public", with sharing marked. When
    // signed out, sharing stays marked but nothing is uploaded. An export that did not complete
    // uploads nothing, and action 0 asks for nothing, yet the rows are redrawn in every case.
    const Case cases[] = {{1, true, true, "/song.m4a", false},
                          {3, true, true, "/Public/song.m4a", true},
                          {3, false, true, nullptr, true},
                          {1, true, false, nullptr, false},
                          {0, true, true, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        services->uploads.clear();
        services->signedIn = c.signedIn;
        // Cleared for each case because the action for sharing leaves it set, which would hide a
        // wrong value in the next one.
        e.isSharing_ = false;
        services->outcome = EditorServices::ExportOutcome{"/exports/song.m4a", c.action};
        const int before = redraws();
        e.progressMonitorOperation(nullptr, run.get(), c.completed);
        EXPECT_EQ(services->uploads.size(), c.upload ? 1u : 0u);
        if (c.upload) {
            EXPECT_EQ(services->uploads[0], std::string("/exports/song.m4a -> ") + c.upload);
        }
        if (c.completed) {
            EXPECT_EQ(e.isSharing_, c.sharing);
        }
        EXPECT_EQ(redraws(), before + 2);
    }

    // Open in: the menu's controller is kept until 2 s after the menu goes.
    services->outcome = EditorServices::ExportOutcome{"/exports/song.wav", 2};
    e.progressMonitorOperation(nullptr, run.get(), true);
    EXPECT_EQ(services->openedIn, "/exports/song.wav");
    ASSERT_FALSE(services->openInMenu.expired());
    services->openInDismissed();
    // Stops just short of the two seconds and then goes just past them, to 2.1 s. The weak pointer
    // shows that the editor holds the menu at the first stop and has dropped it by the second.
    fnd::RunLoop::main().advance(1.9);
    EXPECT_FALSE(services->openInMenu.expired());
    fnd::RunLoop::main().advance(0.2);
    EXPECT_TRUE(services->openInMenu.expired());
}

TEST_F(ImportExport, AnExportStartsUnderACancellableOverlayAfterTheScreenCloses) {
    ImportEditor& e = openEditor();
    struct Run : FinishedOperation {
        using FinishedOperation::FinishedOperation;
        // The overlay offers cancelling only when the operation allows it, so this variant says
        // yes where the test expects a cancellable monitor.
        bool canCancel() const override { return true; }
    };
    auto run = std::make_shared<Run>("Exporting song");
    e.dismissals = 0;
    e.exportControllerExporting(run);
    EXPECT_EQ(e.dismissals, 1);
    auto monitor = e.lastProgressMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->operation(), run.get());
    EXPECT_TRUE(monitor->blocking());
    EXPECT_TRUE(monitor->cancellable());
    // Unlike a download's overlay, this one reports to the editor, which needs to hear of the end
    // to carry out the action chosen for after the export.
    EXPECT_EQ(monitor->delegate(), &e);
    ASSERT_NE(monitor->messageView(), nullptr);
    EXPECT_EQ(monitor->messageView()->text(), "Exporting song");
}

TEST_F(ImportExport, TheMusicPickerOpensLateListsTheLibraryAndImportsThePickedItem) {
    ImportEditor& e = openEditor();
    const std::string music = media::MediaLibrary::folder();
    // With the folder gone the library cannot be read, so the editor shows an alert instead of a
    // picker.
    fnd::FileManager::defaultManager().removeItem(music);
    e.importControllerWantsMusicImport();
    ui::AlertView* none = alertTitled("Music Library");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->message(), "Could not access the Music Library.");
    none->dismissWithClickedButtonIndex(0, false);

    fnd::FileManager::defaultManager().createDirectory(music);
    writeWav(music + "/Tune.wav", 44100, 4410);
    e.dismissals = 0;
    e.importControllerWantsMusicImport();
    EXPECT_EQ(e.dismissals, 1);  // the import screen closes first
    // The picker comes up between 0.7 and 0.8 s after the request, which leaves the import screen
    // time to close.
    fnd::RunLoop::main().advance(0.7);
    EXPECT_EQ(e.presentedViewController(), nullptr);
    fnd::RunLoop::main().advance(0.1);
    auto* nav = dynamic_cast<ui::NavigationController*>(e.presentedViewController());
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav, e.mediaPicker());
    ui::ViewController* picker = nav->topViewController();
    EXPECT_EQ(picker->navigationItem().prompt(), "Pick a track to import");
    auto* table = dynamic_cast<ui::TableView*>(picker->view());
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->dataSource()->tableViewNumberOfRowsInSection(*table, 0), 1);
    // The row is chosen through the table's own delegate, as a touch would do. The picker is let
    // go at once, while the item is still being fetched; at 0.1 s long it passes the length check
    // without a question.
    table->tableDelegate()->tableViewDidSelectRowAtIndexPath(*table, ui::IndexPath{0, 0});
    EXPECT_EQ(e.mediaPicker(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !e.imports.empty(); }));  // fetched, then through the length check
    EXPECT_EQ(fnd::lastPathComponent(e.imports[0].path).rfind("Tune", 0), 0u);

    e.importControllerWantsMusicImport();
    fnd::RunLoop::main().advance(0.8);
    ASSERT_NE(e.mediaPicker(), nullptr);
    auto cancel = static_cast<ui::NavigationController*>(e.mediaPicker())->topViewController()->navigationItem().leftBarButtonItem();
    ASSERT_NE(cancel, nullptr);
    cancel->sendAction();
    EXPECT_EQ(e.mediaPicker(), nullptr);
    // The folder is removed again, so that the tune does not turn up in the library of a later
    // test.
    fnd::FileManager::defaultManager().removeItem(music);
}

// Fixture for the real tablet and phone controllers, which replace the recording editor here. They
// are pushed onto a navigation controller over a plain screen, so that popping them leaves a root
// behind.
class ExportPresentation : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        makeProject(projectName, {100});
        below = std::make_shared<ui::ViewController>();
        nav = std::make_shared<ui::NavigationController>(below);
        ui::ViewController::setRootViewController(*window, nav);
        fnd::RunLoop::main().runOnce();
    }
    void TearDown() override {
        // Takes down a screen that is still presented before the window's root is cleared, so that
        // a test which stopped halfway leaves nothing up. The second of virtual time then lets
        // delayed work finish before the base class cleans up.
        if (nav) nav->dismissViewControllerAnimated(false);
        ui::ViewController::setRootViewController(*window, nullptr);
        nav.reset();
        fnd::RunLoop::main().advance(1.0);
        EditorTest::TearDown();
    }
    std::shared_ptr<ui::ViewController> below;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(ExportPresentation, TheTabletShowsTheExportScreenInAPopoverAndThePhoneModallyWithCancel) {
    auto screen = std::make_shared<ui::ViewController>();
    screen->view();
    {
        // The inner scope releases the tablet's controller before the phone's is made, as both
        // open the same project.
        auto pad = std::make_shared<DocumentController_Pad>("DocumentController_Pad7", projectName);
        nav->pushViewController(pad, false);
        fnd::RunLoop::main().advance(0.1);
        pad->presentExportController(screen);
        ASSERT_NE(pad->popover(), nullptr);
        EXPECT_TRUE(pad->popover()->isPopoverVisible());
        EXPECT_EQ(pad->popoverTarget(), DocumentController_Pad::kOverlay);
        auto* content = dynamic_cast<ui::NavigationController*>(pad->popover()->contentViewController());
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->topViewController(), screen.get());
        // The popover is closed before its controller is popped, so that it does not outlive the
        // screen it belongs to.
        pad->dismissOverlay();
        nav->popViewControllerAnimated(false);
        fnd::RunLoop::main().advance(1.0);
    }
    auto phone = std::make_shared<DocumentController_Phone>("DocumentController_Phone7", projectName);
    nav->pushViewController(phone, false);
    fnd::RunLoop::main().advance(0.1);
    // The phone gets a screen of its own, since the first one has already been placed in the
    // popover's navigation controller.
    auto other = std::make_shared<ui::ViewController>();
    phone->presentExportController(other);
    ASSERT_NE(phone->overlay(), nullptr);
    EXPECT_EQ(phone->overlay()->topViewController(), other.get());
    ASSERT_NE(other->navigationItem().leftBarButtonItem(), nullptr);
    // On the phone the editor supplies the left button itself, as the bare screen had none.
    // Pressing it must close the modal overlay, which the null check confirms.
    other->navigationItem().leftBarButtonItem()->sendAction();
    EXPECT_EQ(phone->overlay(), nullptr);
    nav->popViewControllerAnimated(false);
}

} // namespace

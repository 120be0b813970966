/*
 * Tests the task that exports a media library item into the documents folder, from choosing a file
 * type and a free name to the alert shown on failure. A factory installed for each test replaces
 * the export session with a scripted one that copies the file, fails or waits on its own thread.
 * Tests start a task and then pump the main run loop until its progress reports an end. One test
 * goes on to import the exported file into a document and checks the resulting wave.
 */
#include "core/tasks/ImportAssetTask.h"

#include "core/model/Document.h"
#include "core/storage/OrvelWave3.h"
#include "core/tasks/ImportTask.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/core/tasks/ImportFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace importtest;

namespace {

fnd::FileManager &files() { return fnd::FileManager::defaultManager(); }

/** A session that copies on its own thread as the library's does, and can be told to fail or to
    hold until released, so a cancel lands while it runs. The real session has its own tests. */
class ScriptedSession : public media::AssetExportSession,
                        public std::enable_shared_from_this<ScriptedSession> {
public:
    explicit ScriptedSession(media::URLAsset asset) : asset_(std::move(asset)) {}
    void setOutputFileType(std::string type) override { type_ = std::move(type); }
    std::string outputFileType() const override { return type_; }
    void setOutputURL(std::string url) override { url_ = std::move(url); }
    std::string outputURL() const override { return url_; }
    // The session must be owned by a shared_ptr, since the detached thread keeps a reference to it
    // and may outlast the caller's. The completion runs on that thread, not on the main one, and
    // after the final status is stored, so it can read the outcome.
    void exportAsynchronously(std::function<void()> completion) override {
        status_ = media::AssetExportSessionStatusExporting;
        auto self = shared_from_this();
        std::thread([self, completion] {
            while (self->hold.load() && !self->cancelled_.load())
                std::this_thread::yield();
            // Cancelling wins over a scripted failure. A cancel that arrives after this check no
            // longer changes the outcome.
            if (self->cancelled_.load()) {
                self->status_ = media::AssetExportSessionStatusCancelled;
            } else if (self->failWith.empty() && files().copyItem(self->asset_.path(), self->url_)) {
                self->status_ = media::AssetExportSessionStatusCompleted;
            } else {
                self->status_ = media::AssetExportSessionStatusFailed;
            }
            completion();
        }).detach();
    }
    media::AssetExportSessionStatus status() const override { return status_.load(); }
    // A failed or cancelled session stays at 0.5, so the end values the tests expect in those
    // cases must come from the task itself.
    float progress() const override {
        return status_ == media::AssetExportSessionStatusCompleted ? 1.0f : 0.5f;
    }
    std::string errorDescription() const override { return failWith; }
    // Only raises a flag; the export thread notices it and sets the cancelled status, so the
    // status changes a little later.
    void cancel() override { cancelled_.store(true); }

    std::atomic<bool> hold{false};
    std::string failWith;

private:
    media::URLAsset asset_;
    std::string type_, url_;
    std::atomic<media::AssetExportSessionStatus> status_{media::AssetExportSessionStatusUnknown};
    std::atomic<bool> cancelled_{false};
};

class ImportAssetTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        media::AssetExportSession::setFactory(
            [this](const media::URLAsset &asset, const std::string &preset) {
                // Runs whenever a session is asked for and reads the fixture's settings at that
                // moment, so a test sets holdNext and failNext beforehand. The newest session
                // replaces the previous one in last.
                presets.push_back(preset);
                last = std::make_shared<ScriptedSession>(asset);
                last->hold.store(holdNext);
                last->failWith = failNext;
                return last;
            });
    }
    void TearDown() override {
        // The factory captures this fixture, so it must be gone before the fixture is destroyed.
        media::AssetExportSession::setFactory(nullptr);
        fnd::RunLoop::main().discardPendingWork();
    }
    // Both ends count: 1.0 for an export that completed or failed, and a negative value for one
    // that was cancelled. Callers check afterwards which one it was.
    bool finish(const std::shared_ptr<ImportAssetTask> &task) {
        return fnd::RunLoop::main().runUntil(
            [&] { return task->progress() >= 1.0f || task->progress() < 0.0f; }, 20.0);
    }
    std::string documents(const std::string &name) const {
        return fnd::appendingPathComponent(Document::documentFolder(), name);
    }

    vtest::TempDir music{"music"};
    RecordingPresenter presenter;
    std::shared_ptr<ScriptedSession> last;
    std::vector<std::string> presets;
    bool holdNext = false;
    std::string failNext;
    fnd::LogCapture quiet;
};

TEST_F(ImportAssetTaskTest, OutputTypeAndNameFollowTheExtension) {
    // The extension is matched without regard to case, but the export name keeps its spelling:
    // "a.WAVE" gives "Song.WAVE". MP3 differs, going out as ".mov" with the QuickTime type. FLAC
    // keeps its own extension although its type is the MPEG-4 audio one.
    struct Case {
        const char *url;
        const char *type;
        const char *exportName;
    } cases[] = {{"/m/a.wav", media::FileTypeWAVE, "Song.wav"},
                 {"/m/a.WAVE", media::FileTypeWAVE, "Song.WAVE"},
                 {"/m/a.aif", media::FileTypeAIFF, "Song.aif"},
                 {"/m/a.caff", media::FileTypeCoreAudioFormat, "Song.caff"},
                 {"/m/a.MP3", "com.apple.quicktime-movie", "Song.mov"},
                 {"/m/a.m4a", media::FileTypeMPEG4Audio, "Song.m4a"},
                 {"/m/a.flac", media::FileTypeMPEG4Audio, "Song.flac"}};
    for (const Case &c : cases) {
        auto task = ImportAssetTask::initWithURL(c.url, "Song", &presenter);
        EXPECT_EQ(task->fileType(), c.type) << c.url;
        EXPECT_EQ(task->exportPath(), documents(c.exportName)) << c.url;
        EXPECT_EQ(task->status(), media::AssetExportSessionStatusUnknown);
        EXPECT_EQ(task->progress(), 0.0f);
    }
    // The name the file gets after the export is known from the start, with the extension in lower
    // case: "MP3" becomes "mp3".
    EXPECT_EQ(ImportAssetTask::initWithURL("/m/a.MP3", "Song", nullptr)->trueExportPath(),
              documents("Song.mp3"));

    // Names: the legal form of the hint, "Untitled" when nothing is left, "%@ %d" from 2.
    EXPECT_EQ(ImportAssetTask::initWithURL("/m/a.m4a", " /../ ", nullptr)->exportPath(),
              documents("Untitled.m4a"));
    EXPECT_EQ(ImportAssetTask::initWithURL("/m/a.m4a", "AC/DC", nullptr)->exportPath(),
              documents("ACDC.m4a"));
    // Created after the cases above, which expect the plain name to be free. With "Song" and "Song
    // 2" taken, the next free number is 3.
    writeText(documents("Song.m4a"), "x");
    writeText(documents("Song 2.m4a"), "x");
    EXPECT_EQ(ImportAssetTask::uniqueNameBasedOn("Song", "m4a"), documents("Song 3.m4a"));
    // An item with an empty asset path yields no task.
    EXPECT_FALSE(ImportAssetTask::importAssetWithMediaItem(media::MediaItem{"No asset", 10, ""}, nullptr));
}

// A library MP3 is exported under ".mov", renamed to ".mp3", and then imported as a track's wave.
TEST_F(ImportAssetTaskTest, AnUpperCaseMp3ItemExportsRenamesAndImports) {
    const std::string song = music.file("Tune.MP3");
    // 2205 stereo frames at 22050 Hz last 0.1 seconds, the duration given to the media item below.
    writeWav16(song, 22050, 2, std::vector<std::int16_t>(2 * 2205, 1200)); // readers probe content
    auto task = ImportAssetTask::importAssetWithMediaItem(media::MediaItem{"Tune", 0.1, song}, &presenter);
    ASSERT_TRUE(task);
    const std::string mov = documents("Tune.mov");
    EXPECT_EQ(task->exportPath(), mov);
    task->start(true);
    EXPECT_EQ(presets, std::vector<std::string>{media::AssetExportPresetPassthrough});
    EXPECT_EQ(last->outputURL(), mov);
    EXPECT_EQ(last->outputFileType(), "com.apple.quicktime-movie");
    ASSERT_TRUE(finish(task));
    EXPECT_EQ(task->progress(), 1.0f);
    // After the rename the export path is the ".mp3" one and the pending name is empty, so later
    // code can use exportPath alone.
    EXPECT_EQ(task->exportPath(), documents("Tune.mp3"));
    EXPECT_TRUE(task->trueExportPath().empty());
    EXPECT_FALSE(files().entryExists(mov));
    EXPECT_TRUE(presenter.alerts.empty());

    auto doc = std::make_shared<Document>("Library Import");
    RecordingDelegate delegate;
    auto import =
        ImportTask::checkAndImportFileAtPath(task->exportPath(), doc, &delegate, false, nullptr, &presenter);
    ASSERT_TRUE(import);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return import->progress() >= 1.0f; }, 20.0));
    auto wave = OrvelWave3::waveWithContentsOfFile("Tune.wav", doc->audioFilePath(""));
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->channels(), 2u);
    // 0.1 seconds came in as 2205 frames and comes out as 4410, twice as many, because the import
    // converts the rate. Two frames of slack allow for rounding in the conversion.
    EXPECT_NEAR(double(wave->sampleCount()), 4410.0, 2.0);
}

// Progress ends at -1 for a cancel or when no session can be had, but at 1 for a failed export.
// Only the alert sets that failure apart from a success.
TEST_F(ImportAssetTaskTest, CancelFailureAndAMissingLibraryEndTheOverlay) {
    const std::string song = music.file("Song.m4a");
    writeText(song, "bytes");

    // Holds the session in its waiting loop, so the cancel below lands in the middle of an export.
    holdNext = true;
    auto cancelled = ImportAssetTask::initWithURL(song, "Song", &presenter);
    cancelled->start(true);
    // A running task must stay below 1.0, or code that polls it, like finish, would take it for
    // done.
    EXPECT_LE(cancelled->progress(), 0.99f);
    EXPECT_GE(cancelled->progress(), 0.0f);
    cancelled->cancel();
    ASSERT_TRUE(finish(cancelled));
    EXPECT_EQ(cancelled->progress(), -1.0f);
    EXPECT_TRUE(cancelled->cancelled());
    EXPECT_FALSE(files().entryExists(cancelled->exportPath()));

    holdNext = false;
    failNext = "The disk is full.";
    auto failed = ImportAssetTask::initWithURL(song, "Song", &presenter);
    failed->start(true);
    ASSERT_TRUE(finish(failed));
    EXPECT_EQ(failed->progress(), 1.0f);
    // The alert may come a turn of the run loop after progress reaches its end, so the test waits
    // for it.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return presenter.alerts.size() == 1; }, 5.0));
    EXPECT_EQ(
        presenter.alerts[0],
        "Import Failed|The track could not be imported from the Music Library:\r\n\r\nThe disk is full.|OK");
    // Asked again, it does not tell the user twice.
    failed->progress();
    // Gives a second alert, if one had been queued, the chance to appear before the count is
    // checked.
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(presenter.alerts.size(), 1u);
    // A presenter that has gone (its editor closed) is not told.
    failNext = "The disk is full.";
    auto orphan = ImportAssetTask::initWithURL(song, "Song", &presenter);
    orphan->setPresenter(nullptr);
    orphan->start(true);
    ASSERT_TRUE(finish(orphan));
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(presenter.alerts.size(), 1u);

    media::AssetExportSession::setFactory(nullptr);
    auto unsupported = ImportAssetTask::initWithURL(song, "Song", &presenter);
    // With the factory removed, start itself ends the task: progress is -1 before the run loop has
    // turned. The alert is still waited for.
    unsupported->start(true);
    EXPECT_EQ(unsupported->progress(), -1.0f);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return presenter.alerts.size() == 2; }, 5.0));
    // Checks only that the alert begins with this title; the message may vary.
    EXPECT_EQ(presenter.alerts[1].rfind("Import Failed|", 0), 0u);
}

} // namespace

/*
 * Tests the music folder listing and the export that copies a file unchanged. Files are made
 * first, either as real audio with the ffmpeg program or as plain bytes where the content does not
 * matter. Exports then run asynchronously, and a small helper waits for their completion before
 * status and output are checked. Tests that need real audio are skipped when ffmpeg is missing.
 * The output path must be free before an export, because an existing file makes it fail.
 */
#include "platform/media/MediaLibrary.h"
#include "platform/media/PassThroughExportSession.h"

#include "platform/audio/files/ExtAudioFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

fnd::FileManager &files() { return fnd::FileManager::defaultManager(); }

// Asks the shell whether the program can be found; exit status 0 means yes.
bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Makes a stereo sine tone at 44100 Hz. The path is quoted, so names with spaces work, while
// codecAndTags goes in unquoted so that it can hold several options. The container format follows
// from the file extension.
bool tone(const std::string &path, double seconds, const std::string &codecAndTags) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=frequency=330:sample_rate=44100:duration=" +
        std::to_string(seconds) + "\" -ac 2 " + codecAndTags + " \"" + path + "\"";
    return std::system(command.c_str()) == 0;
}

// Fills the file with a repeatable pattern, the low byte of i * 7, so that a copy can be compared
// byte for byte.
void writeBytes(const std::string &path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < bytes; ++i)
        out.put(char(i * 7));
}

std::string contents(const std::string &path) {
    auto bytes = files().contentsAtPath(path);
    // An unreadable file gives a marker text, which keeps it distinct from an empty one.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

/** Waits, with a timeout, for the session's completion to run. */
struct Completion {
    // The callback holds a pointer to this object, so the object must outlive the export.
    std::function<void()> callback() {
        return [this] { calls.fetch_add(1); };
    }
    // Polls until the first call or for 20 seconds. The result is true only for exactly one call,
    // so neither a timeout nor a completion seen to run twice passes.
    bool wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return calls.load() == 1;
    }
    // Atomic because the completion may run on another thread than the waiting one.
    std::atomic<int> calls{0};
};

// Each test starts its own music folder and TearDown removes it, so files from one test do not
// show up in the listing of the next. Files in the documents folder are not covered by this, which
// is why tests remove those themselves.
class MediaLibraryTest : public ::testing::Test {
protected:
    void TearDown() override { files().removeItem(music); }
    std::string music = fnd::Folders::music();
    std::string outside = fnd::appendingPathComponent(fnd::Folders::documents(), "outside");
    fnd::LogCapture quiet;
};

TEST_F(MediaLibraryTest, ItemsAreTheReadableAudioOfTheMusicFolderWithTitlesAndDurations) {
    // Without a music folder the library is unavailable and lists nothing. This part runs before
    // the ffmpeg check because it needs no audio.
    files().removeItem(music);
    EXPECT_FALSE(media::MediaLibrary::isAvailable());
    EXPECT_TRUE(media::MediaLibrary::items().empty());
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: no audio fixtures";

    const std::string album = music + "/Artist/Album";
    ASSERT_TRUE(files().createDirectory(album));
    ASSERT_TRUE(files().createDirectory(music + "/a/b/c/d"));
    ASSERT_TRUE(files().createDirectory(outside));
    ASSERT_TRUE(tone(music + "/First.mp3", 2.0, "-c:a libmp3lame -metadata title=\"Morning Song\""));
    ASSERT_TRUE(tone(album + "/02 Track.m4a", 1.0, "-c:a aac"));
    ASSERT_TRUE(tone(music + "/Plain.wav", 0.5, "-c:a pcm_s16le"));
    ASSERT_TRUE(tone(music + "/a/b/c/d/Too Deep.wav", 0.5, "-c:a pcm_s16le"));
    ASSERT_TRUE(tone(outside + "/Elsewhere.wav", 0.5, "-c:a pcm_s16le"));
    // Two links test the folder boundary: this one points to audio outside the music folder and
    // must be left out, the next one stays inside and counts.
    ASSERT_EQ(::symlink((outside + "/Elsewhere.wav").c_str(), (music + "/Link Out.wav").c_str()), 0);
    ASSERT_EQ(::symlink((music + "/Plain.wav").c_str(), (album + "/Link In.wav").c_str()), 0);
    // Neither file may be listed: one has no audio extension, and the other has one but cannot be
    // read as audio.
    std::ofstream(music + "/notes.txt") << "not audio";
    std::ofstream(music + "/Broken.mp3") << "not audio either";

    EXPECT_TRUE(media::MediaLibrary::isAvailable());
    // The items come sorted by title, not by path: First.mp3 is third because its tag says
    // "Morning Song".
    const auto items = media::MediaLibrary::items();
    std::vector<std::string> titles;
    for (const auto &item : items)
        titles.push_back(item.title);
    // The tag gives the title where there is one, the file's name otherwise; the link inside the
    // library is an item of its own, the one leading out and the file too deep are not.
    EXPECT_EQ(titles, (std::vector<std::string>{"02 Track", "Link In", "Morning Song", "Plain"}));
    ASSERT_EQ(items.size(), 4u);
    // Compressed formats add padding around the sound, so their durations get a tolerance of 0.1
    // s; the uncompressed WAV below gets 0.01 s.
    EXPECT_NEAR(items[0].playbackDuration, 1.0, 0.1);
    EXPECT_EQ(items[0].assetURL, album + "/02 Track.m4a");
    EXPECT_NEAR(items[1].playbackDuration, 0.5, 0.01);
    EXPECT_NEAR(items[2].playbackDuration, 2.0, 0.1);
    EXPECT_EQ(items[2].assetURL, music + "/First.mp3");
    files().removeItem(outside);
}

TEST_F(MediaLibraryTest, PassThroughExportCopiesExactlyAndNeverReplaces) {
    ASSERT_TRUE(files().createDirectory(music));
    const std::string source = music + "/Song.mp3";
    // Three full chunks and a rest of 123 bytes make the copy go through its loop several times
    // and end on a partial chunk.
    writeBytes(source, 3 * media::PassThroughExportSession::kChunkBytes + 123);
    const std::string out = fnd::appendingPathComponent(fnd::Folders::documents(), "Song.mov");
    files().removeItem(out);

    // A preset other than pass-through gives no session at all.
    EXPECT_FALSE(media::PassThroughExportSession::make(media::URLAsset(source), "high quality"));
    // The source is given as a file URL here and as a plain path in the second export; both forms
    // must work.
    auto session = media::PassThroughExportSession::make(media::URLAsset("file://" + source),
                                                         media::AssetExportPresetPassthrough);
    ASSERT_TRUE(session);
    session->setOutputFileType(media::FileTypeQuickTimeMovie);
    session->setOutputURL(out);
    EXPECT_EQ(session->status(), media::AssetExportSessionStatusUnknown);
    Completion done;
    session->exportAsynchronously(done.callback());
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(session->status(), media::AssetExportSessionStatusCompleted);
    EXPECT_EQ(session->progress(), 1.0f);
    EXPECT_EQ(contents(out), contents(source));

    // A second export to the same file fails and leaves the first one as it was.
    writeBytes(source, 10);
    auto again =
        media::PassThroughExportSession::make(media::URLAsset(source), media::AssetExportPresetPassthrough);
    again->setOutputURL(out);
    Completion second;
    again->exportAsynchronously(second.callback());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(again->status(), media::AssetExportSessionStatusFailed);
    EXPECT_FALSE(again->errorDescription().empty());
    // The source has shrunk to 10 bytes by now, so the old size proves that the output was neither
    // replaced nor cut short.
    EXPECT_EQ(files().fileSize(out),
              std::optional<std::uint64_t>(3 * media::PassThroughExportSession::kChunkBytes + 123));
}

TEST_F(MediaLibraryTest, FailedAndCancelledExportsLeaveNoFile) {
    ASSERT_TRUE(files().createDirectory(music));
    const std::string docs = fnd::Folders::documents();
    // The rows cover a missing source, a folder as source, a web address, an output folder that
    // does not exist, and a cancel before the start. In each of them the completion must still run
    // once and no output may remain.
    struct Case {
        std::string source, output;
        bool cancelFirst;
        media::AssetExportSessionStatus status;
    } cases[] = {
        {music + "/Missing.m4a", docs + "/A.m4a", false, media::AssetExportSessionStatusFailed},
        {music, docs + "/B.m4a", false, media::AssetExportSessionStatusFailed},
        {"http://example.invalid/x.m4a", docs + "/C.m4a", false, media::AssetExportSessionStatusFailed},
        {music + "/Real.m4a", docs + "/no such folder/D.m4a", false, media::AssetExportSessionStatusFailed},
        {music + "/Real.m4a", docs + "/E.m4a", true, media::AssetExportSessionStatusCancelled}};
    // The last two rows need a source that exists, so that the missing folder or the cancel
    // decides the result and not the source. Its bytes need not be audio, as the export does not
    // get to decode them.
    writeBytes(music + "/Real.m4a", 1000);
    for (const Case &c : cases) {
        auto session = media::PassThroughExportSession::make(media::URLAsset(c.source),
                                                             media::AssetExportPresetPassthrough);
        session->setOutputURL(c.output);
        // Cancelling comes before the start, so the outcome does not depend on how fast the copy
        // runs.
        if (c.cancelFirst) session->cancel();
        Completion done;
        session->exportAsynchronously(done.callback());
        ASSERT_TRUE(done.wait()) << c.source;
        EXPECT_EQ(session->status(), c.status) << c.source;
        EXPECT_FALSE(files().entryExists(c.output)) << c.output;
    }
}

// The library's MP3 is exported under a ".mov" name, as the import task asks, and still reads as
// the MP3 it is.
TEST_F(MediaLibraryTest, AnExportedMp3ReadsByContentWhateverItsName) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: no audio fixtures";
    ASSERT_TRUE(files().createDirectory(music));
    ASSERT_TRUE(tone(music + "/Tune.mp3", 1.0, "-c:a libmp3lame"));
    auto items = media::MediaLibrary::items();
    ASSERT_EQ(items.size(), 1u);
    // Registers the pass-through session as the one that the general exportSession call creates.
    media::PassThroughExportSession::install();
    auto session = media::AssetExportSession::exportSession(media::URLAsset(items[0].assetURL),
                                                            media::AssetExportPresetPassthrough);
    // The factory is global, so it is cleared before the next assertion, which could leave the
    // test early. The session already made is not affected.
    media::AssetExportSession::setFactory(nullptr);
    ASSERT_TRUE(session);
    const std::string out = fnd::appendingPathComponent(fnd::Folders::documents(), "Tune.mov");
    // A file left by an earlier run would make the export fail.
    files().removeItem(out);
    session->setOutputFileType(media::FileTypeQuickTimeMovie);
    session->setOutputURL(out);
    Completion done;
    session->exportAsynchronously(done.callback());
    ASSERT_TRUE(done.wait());
    ASSERT_EQ(session->status(), media::AssetExportSessionStatusCompleted);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileOpenURL(out.c_str(), &file), 0);
    SInt64 frames = 0;
    // Passes the size of the buffer in and gets the number of bytes written back.
    UInt32 size = sizeof frames;
    ASSERT_EQ(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &frames), 0);
    ExtAudioFileDispose(file);
    // One second at 44100 Hz; the margin of 2048 frames leaves room for the padding an MP3 encoder
    // adds.
    EXPECT_NEAR(double(frames), 44100.0, 2048.0);
}

} // namespace

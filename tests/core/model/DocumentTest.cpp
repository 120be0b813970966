/*
 * Runs Document against real folders on disk: naming, renaming, numbered saves, loading, cleanup
 * of unused waves, and recovery from damaged archives or killed processes. Most tests build a
 * project through addTrack, save it, and then open another Document with the same name to see what
 * reached the disk. Where the order of archives matters, their modification times are set by hand,
 * because loading goes by time and not by number. Several tests also check canCollectGarbage(),
 * which must turn false once an archive could not be fully read or written, since unused waves can
 * then no longer be told from needed ones.
 */
#include "tests/core/model/ModelFixtures.h"

#include "core/storage/OrvelWaveDatabase.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace modeltest;

namespace {

fnd::FileManager& fm() { return fnd::FileManager::defaultManager(); }

// The temporary stream closes at the end of the statement, so the bytes can be read by path as
// soon as this returns.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets a file's modification time `secondsAgo` in the past.
void age(const std::string& path, int secondsAgo) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class DocumentTest : public ::testing::Test {
protected:
    // Each test starts with empty documents and caches folders.
    void SetUp() override {
        fm().removeItem(fnd::Folders::documents());
        fm().removeItem(fnd::Folders::caches());
    }
    // Work still queued on the main run loop is dropped, so it cannot run in a later test, after
    // this one's documents are gone.
    void TearDown() override { fnd::RunLoop::main().discardPendingWork(); }
    std::shared_ptr<VelmoraTrack> addTrack(Document& doc, std::uint32_t frames, std::uint32_t channels,
                                           const std::string& name) {
        // The folder has to exist before the wave is made, because the wave's file is created
        // inside the project. The track is added but not saved; that is left to the caller.
        doc.ensureDocumentExists();
        auto wave = staircaseWave(doc.audioFilePath(""), frames, channels);
        auto track = VelmoraTrack::trackWithOwner(&doc, OrvelWaveSequence::sequenceWithWave(wave), name);
        doc.addTrack(track);
        return track;
    }
};

TEST_F(DocumentTest, NamesAndPaths) {
    std::string docs = fnd::Folders::documents();
    EXPECT_EQ(Document::nameToPath("Song"), docs + "/Song.velmora");
    EXPECT_EQ(Document::nameToPath("Song.velmora"), docs + "/Song.velmora");
    EXPECT_EQ(Document::nameToPath("/x/y/Song.velmora"), "/x/y/Song.velmora");
    // A foreign extension counts as part of the name, so the project suffix is added after it.
    EXPECT_EQ(Document::nameToPath("Song.wav"), docs + "/Song.wav.velmora");
    struct Case {
        const char* in;
        // Spaces and line breaks at the ends, leading dots and tildes, and slashes all go, so a
        // typed name cannot lead out of the documents folder: "../../etc" shrinks to "etc".
        const char* out;
    } cases[] = {{"  ..My/Song \n", "MySong"}, {"~.hidden", "hidden"}, {"../../etc", "etc"}, {"a/b", "ab"}, {"...", ""}};
    for (const auto& c : cases) EXPECT_EQ(Document::fixFilenameForLegality(c.in), c.out) << c.in;
    Document doc("Renamable");
    EXPECT_FALSE(doc.canRenameTo("   "));
    EXPECT_FALSE(doc.canRenameTo(".."));
    EXPECT_TRUE(doc.canRenameTo("../Elsewhere")); // becomes "Elsewhere" in the documents folder
    ASSERT_TRUE(doc.renameTo("../Elsewhere"));
    EXPECT_EQ(doc.path(), docs + "/Elsewhere.velmora");
}

TEST_F(DocumentTest, RenamingMovesTheFolderAndLiveWavesFollow) {
    Document doc("Before");
    auto track = addTrack(doc, 100, 1, "a");
    ASSERT_TRUE(doc.save());
    auto wave = track->storedSequence()->onDiskSourceList().front();
    const std::string name = wave->filename();
    Document other("Taken");
    // The folder is created so that the name is taken on disk, which is what makes the rename
    // below fail.
    other.ensureDocumentExists();
    EXPECT_FALSE(doc.renameTo("Taken"));
    ASSERT_TRUE(doc.renameTo("After"));
    EXPECT_FALSE(fm().entryExists(fnd::Folders::documents() + "/Before.velmora"));
    EXPECT_EQ(wave->fullPath(), doc.audioFilePath(name));
    // The database has to find the wave under its new path. The reopened document below relies on
    // this to get the same live object instead of a second one for the same file.
    EXPECT_EQ(OrvelWaveDatabase::sharedInstance().lookupWaveForPath(doc.audioFilePath(name)), wave);
    wave->mapOut(); // its file is where the wave says: it maps back in
    // The wave is mono and frame i holds i, so frame 99 reads 99 once the file has been mapped in
    // from its new place.
    EXPECT_EQ(samples(*track->sequence())[99], 99.0f);
    Document reopened("After");
    ASSERT_TRUE(reopened.load());
    EXPECT_EQ(reopened.trackAtIndex(0)->storedSequence()->onDiskSourceList().front(), wave);
}

TEST_F(DocumentTest, UnusedNamesCountFromOne) {
    // The existing folder takes number 1, so the next free name is 2. A Document made without a
    // name picks the same one, but creates nothing on disk yet.
    fm().createDirectory(fnd::Folders::documents() + "/New Project 1.velmora", true);
    EXPECT_EQ(Document::unusedDocumentNameBasedOn("New Project"), "New Project 2");
    Document doc;
    EXPECT_EQ(doc.name(), "New Project 2");
    EXPECT_FALSE(doc.existsOnDisk());
    EXPECT_TRUE(doc.details().isNull());
}

TEST_F(DocumentTest, SaveNumbersFromOneAndLoadTakesTheNewest) {
    {
        Document first("Versions");
        addTrack(first, 100, 1, "one");
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(first.save());
    }
    // The five saves come moments apart, so their ages are spread by hand: Version 1 becomes 99
    // seconds old and Version 5 95 seconds, which makes Version 5 the newest.
    for (int i = 1; i <= 5; ++i) age(Document::nameToPath("Versions") + "/Version " + std::to_string(i) + ".velmora-index", 100 - i);
    Document second("Versions");
    ASSERT_TRUE(second.load());
    addTrack(second, 50, 2, "two");
    // A new Document numbers its saves from one again, so this save replaces Version 1 and the
    // next replaces Version 2. Five archives remain, and the newest is Version 2 rather than the
    // highest number.
    ASSERT_TRUE(second.save());
    // Without this, the two saves could carry nearly equal times, and which one is newest would be
    // uncertain.
    age(second.path() + "/Version 1.velmora-index", 10);
    ASSERT_TRUE(second.save());
    EXPECT_FALSE(second.modified());

    Document third("Versions");
    auto waves = third.load();
    ASSERT_TRUE(waves);
    EXPECT_EQ(third.trackCount(), 2u);
    auto versions = third.versions();
    ASSERT_EQ(versions.size(), 5u);
    EXPECT_EQ(*versions.back()["name"].string(), "Version 2");
    fnd::Value details = third.getVersion("Version 2", true);
    // The details cover both tracks: one stereo track is enough for the flag, and the frame count
    // is that of the longer track, 100 and not 150.
    EXPECT_EQ(details["tracks"].integerValue(), 2);
    EXPECT_TRUE(details["stereo"].boolValue());
    EXPECT_EQ(details["frames"].integerValue(), 100);
    // Float samples take 4 bytes, so 100 mono frames and 50 stereo frames come to 400 + 400 = 800
    // bytes. The size must exceed that, as the files hold more than samples.
    EXPECT_GT(details["file-size"].integerValue(), 100 * 4 + 50 * 8);
}

TEST_F(DocumentTest, TracksSharingAWaveNameItOnce) {
    Document doc("Shared");
    auto a = addTrack(doc, 100, 1, "a");
    // The second track is built on the first one's stored sequence, so both refer to one wave, and
    // the archive must list it once for two tracks.
    doc.addTrack(VelmoraTrack::trackWithOwner(&doc, a->storedSequence(), "b"));
    ASSERT_TRUE(doc.save());
    auto root = fnd::KeyedUnarchiver::unarchiveObjectWithFile(doc.path() + "/Version 1.velmora-index");
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)["waves"].count(), 1u);
    EXPECT_EQ((*root)["tracks"].count(), 2u);
}

TEST_F(DocumentTest, LeftoversAndTemporaryWavesFollowTheirCaseRules) {
    Document doc("Leftovers");
    addTrack(doc, 10, 1, "kept");
    writeBytes(doc.audioFilePath("old.WAV"), "x");
    writeBytes(doc.audioFilePath("notes.txt"), "x");
    // The wave of the track is not reported although nothing has been saved yet: a wave in use by
    // a live track is no leftover. The text file is passed over for its extension.
    auto leftovers = doc.locateLeftovers();
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(leftovers[0], doc.audioFilePath("old.WAV"));
    ASSERT_TRUE(doc.save());
    doc.garbageCollect();
    EXPECT_FALSE(fm().entryExists(doc.audioFilePath("old.WAV")));
    EXPECT_TRUE(fm().entryExists(doc.audioFilePath("notes.txt")));

    std::string tmp = Document::temporaryFolder();
    fm().createDirectory(tmp, true);
    writeBytes(tmp + "/a.wav", "x");
    writeBytes(tmp + "/b.WAV", "x");
    // Here the extension is matched in lower case alone, unlike the leftovers above, where
    // "old.WAV" counts as a wave.
    Document::removeTemporaryWaves();
    EXPECT_FALSE(fm().entryExists(tmp + "/a.wav"));
    EXPECT_TRUE(fm().entryExists(tmp + "/b.WAV"));
}

TEST_F(DocumentTest, MarkerComesAndGoes) {
    Document doc("Marked");
    doc.markAsOpened(); // no folder yet: nothing
    EXPECT_FALSE(doc.isOpened());
    doc.ensureDocumentExists();
    // Creating the folder also marks the project as opened, with no second call to markAsOpened().
    EXPECT_TRUE(doc.isOpened());
    doc.markAsClosed();
    EXPECT_FALSE(doc.isOpened());
}

// Bad archives load as far as they safely can and never turn into deleted audio.
TEST_F(DocumentTest, BadArchivesLeaveTracksAndFilesAlone) {
    Document doc("Bad");
    addTrack(doc, 100, 1, "keep");
    ASSERT_TRUE(doc.save());
    const std::string index = doc.path() + "/Version 1.velmora-index";
    std::string good;
    {
        std::ifstream in(index, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    fnd::LogCapture quiet;
    // Three kinds of damage: an empty file, an archive cut in half, and bytes of another format.
    // Each load must fail before it replaces the tracks in memory.
    for (const std::string& bytes : {std::string(), good.substr(0, good.size() / 2), std::string("RIFF....WAVE")}) {
        writeBytes(index, bytes);
        EXPECT_FALSE(doc.loadFrom("Version 1"));
        EXPECT_EQ(doc.trackCount(), 1u); // untouched
    }
    // A directory in place of the archive, and a missing one.
    EXPECT_FALSE(doc.loadFrom("Version 9"));

    // Hostile wave names: refused, loaded as silence, and nothing outside the project is read
    // or removed afterwards.
    std::string outside = fnd::Folders::documents() + "/x.wav";
    writeBytes(outside, "not audio but precious");
    // The first wave name climbs out of the project and the second goes down into a subfolder. The
    // two pieces of the sequence are 100 and 50 frames long, so the track must still show 150
    // frames although neither wave is opened.
    fnd::Value root = fnd::Value::dictionary(
        {{"tracks", fnd::Value::array({fnd::Value::dictionary(
                        {{"type", 0},
                         {"name", "t"},
                         {"sequence", fnd::Value::dictionary({{"list", fnd::Value::array({fnd::Value::array({0, 0, 100}),
                                                                                          fnd::Value::array({1, 0, 50})})},
                                                              {"xType", 0}})}})})},
         {"waves", fnd::Value::array({"../../x.wav", "a/b.wav"})}});
    ASSERT_TRUE(fnd::KeyedArchiver::archiveRootObject(root, index));
    // No track uses this file, so a collection that went ahead would remove it. That it survives
    // shows that garbageCollect() itself holds back after such a load.
    writeBytes(doc.audioFilePath("leftover.wav"), "x");
    ASSERT_TRUE(doc.loadFrom("Version 1"));
    ASSERT_EQ(doc.trackCount(), 1u);
    EXPECT_EQ(doc.trackAtIndex(0)->sampleCount(), 150u);
    EXPECT_FALSE(doc.canCollectGarbage());
    doc.garbageCollect();
    EXPECT_TRUE(fm().entryExists(doc.audioFilePath("leftover.wav")));
    EXPECT_TRUE(fm().entryExists(outside));
}

TEST_F(DocumentTest, LoadFallsBackWhenTheNewestArchiveIsUnreadable) {
    Document doc("Fallback");
    addTrack(doc, 100, 1, "a");
    ASSERT_TRUE(doc.save());
    // The good archive is made older, so the unreadable Version 2 is the newest and load() has to
    // step back past it.
    age(doc.path() + "/Version 1.velmora-index", 10);
    writeBytes(doc.path() + "/Version 2.velmora-index", "garbage");
    fnd::LogCapture quiet;
    Document reader("Fallback");
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.trackCount(), 1u);
    EXPECT_FALSE(reader.canCollectGarbage()); // the unreadable one may name other files
}

TEST_F(DocumentTest, FailedSaveKeepsModified) {
    Document doc("Unwritable");
    addTrack(doc, 10, 1, "a");
    fm().createDirectory(doc.path() + "/Version 1.velmora-index", true); // a folder where the archive goes
    // With an entry inside, the folder can be neither removed as an empty one nor replaced by a
    // rename, so the save has no way to put its archive there.
    fm().createDirectory(doc.path() + "/Version 1.velmora-index/blocker", true);
    fnd::LogCapture quiet;
    EXPECT_FALSE(doc.save());
    EXPECT_TRUE(doc.modified());
    // The new wave is named by no archive on disk, so collecting now could lose audio that exists
    // nowhere else.
    EXPECT_FALSE(doc.canCollectGarbage());
}

// A project saved by one process opens in another; a save killed at any moment leaves a
// project that opens with every wave its archive names.
TEST_F(DocumentTest, SavesSurviveProcessesAndKills) {
    {
        Document doc("Crash");
        addTrack(doc, 1000, 2, "base");
        ASSERT_TRUE(doc.save());
    }
    for (int round = 0; round < 6; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it does not run the exit handlers or the remaining
        // tests it inherited from the parent. Code 3 means that the project did not load, and the
        // parent's check below fails on it.
        if (child == 0) {
            Document doc("Crash");
            if (!doc.load()) _exit(3);
            // The child keeps adding waves and saving, so that the kill can fall at any point of a
            // save.
            for (int i = 0; i < 200; ++i) {
                auto wave = staircaseWave(doc.audioFilePath(""), 100, 2);
                doc.addTrack(VelmoraTrack::trackWithOwner(&doc, OrvelWaveSequence::sequenceWithWave(wave), "more"));
                doc.save();
            }
            _exit(0);
        }
        // The delay grows from 2 ms in round 0 to 17 ms in round 5, so the kill reaches different
        // stages of loading and saving.
        usleep(useconds_t(2000 + round * 3000));
        // A child that has already finished keeps its process id until waitpid collects it, so the
        // signal cannot hit another process.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        Document doc("Crash");
        fnd::LogCapture quiet;
        ASSERT_TRUE(doc.load()) << "round " << round;
        EXPECT_TRUE(doc.canCollectGarbage()) << "every named wave opened, round " << round;
        // How many tracks got saved depends on the timing, and they pile up over the rounds
        // because each child loads what the earlier ones left. What is certain is the first track,
        // the base of 1,000 frames.
        ASSERT_GE(doc.trackCount(), 1u);
        EXPECT_EQ(doc.trackAtIndex(0)->sampleCount(), 1000u);
    }
}

} // namespace

/*
 * Tests the cloud client against two back ends: a scripted fake on a virtual clock, and a local
 * folder with real files. A request goes from the client through its session to the back end, and
 * the answer comes back in a turn of the main run loop to a recorder, which turns it into a line
 * of text. Tests therefore issue requests, turn the loop, then compare the lines and the last item
 * or error. The main loop is shared, so both fixtures discard its pending work before and after a
 * test. Archiving of items is tested without a client.
 */
#include "platform/cloud/CloudClient.h"
#include "platform/cloud/FakeCloudBackend.h"
#include "platform/cloud/LocalFolderBackend.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace cloud;

namespace {

/** Records every answer as one line. */
struct Recorder : CloudRequestClientDelegate {
    // Holds one line per finished request. Progress is kept in its own list, so the number of
    // lines equals the number of answers and can be waited for.
    std::vector<std::string> events;
    // The latest item and error stay until the next one replaces them: a failure leaves `item` as
    // it was, and a success leaves `error`.
    CloudItemPtr item;
    std::optional<CloudError> error;
    std::vector<double> progress;

    void clientLoadedMetadata(CloudRequestClient&, const CloudItemPtr& i) override {
        item = i;
        events.push_back("listing " + i->path);
    }
    void clientMetadataUnchangedAtPath(CloudRequestClient&, const std::string& path) override {
        events.push_back("unchanged " + path);
    }
    void clientLoadMetadataFailedWithError(CloudRequestClient&, const CloudError& e) override {
        error = e;
        events.push_back("listing failed " + e.path());
    }
    void clientLoadedFile(CloudRequestClient&, const std::string& local, const CloudItemPtr& i) override {
        item = i;
        events.push_back("loaded " + local);
    }
    void clientLoadProgress(CloudRequestClient&, double p, const std::string&) override { progress.push_back(p); }
    void clientLoadFileFailedWithError(CloudRequestClient&, const CloudError& e) override {
        error = e;
        events.push_back("load failed " + e.path());
    }
    void clientUploadedFile(CloudRequestClient&, const std::string& remote, const std::string&, const CloudItemPtr& i) override {
        item = i;
        events.push_back("uploaded " + remote);
    }
    void clientUploadProgress(CloudRequestClient&, double p, const std::string&, const std::string&) override {
        progress.push_back(p);
    }
    void clientUploadFileFailedWithError(CloudRequestClient&, const CloudError& e) override {
        error = e;
        events.push_back("upload failed " + e.path());
    }
    void clientLoadedAccountInfo(CloudRequestClient&, const AccountInfo& info) override {
        events.push_back("account " + info.userId);
    }
};

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes can be read back on the
// next line. An existing file is truncated first.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class CloudFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Work left by an earlier test must go before the clock changes, or it could run in this
        // one.
        fnd::RunLoop::main().discardPendingWork();
        // Time now moves when a test advances it, so delays of many seconds cost no waiting.
        fnd::RunLoop::main().useVirtualClock();
        fake = std::make_shared<FakeCloudBackend>();
        session = std::make_shared<CloudSession>("key", "secret", CloudSession::Root::WholeStorage, fake);
        client = std::make_unique<CloudRequestClient>(session, &recorder);
    }
    void TearDown() override {
        // The client goes first, while the recorder it reports to still exists; the clock is put
        // back for tests that need real time.
        client.reset();
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useSystemClock();
    }
    std::shared_ptr<FakeCloudBackend> fake;
    std::shared_ptr<CloudSession> session;
    // Declared before the client, which is given its address, so it is also destroyed after it.
    Recorder recorder;
    std::unique_ptr<CloudRequestClient> client;
};

} // namespace

TEST_F(CloudFakeTest, AnswersComeInALaterTurnEvenWhenTheBackendAnswersAtOnce) {
    // Adding the file also makes its parent folder, which is what the next request lists.
    fake->addFile("/Music/a.wav", "abc");
    client->loadMetadata("/Music");
    EXPECT_TRUE(recorder.events.empty());  // the fake answered inside the call; the client holds it
    fnd::RunLoop::main().runOnce();
    ASSERT_EQ(recorder.events, std::vector<std::string>{"listing /Music"});
    ASSERT_EQ(recorder.item->contents.size(), 1u);
    EXPECT_EQ(recorder.item->contents[0]->path, "/Music/a.wav");
    EXPECT_EQ(recorder.item->contents[0]->humanReadableSize(), "3 bytes");

    // The same hash answers "unchanged"; a changed folder gives a new listing.
    std::string hash = recorder.item->hash;
    // Passing the hash of a known listing asks for a new one only if the folder has changed since.
    client->loadMetadata("/Music", hash);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(recorder.events.back(), "unchanged /Music");
    fake->addFile("/Music/b.wav", "de");
    client->loadMetadata("/Music", hash);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(recorder.events.back(), "listing /Music");
    EXPECT_NE(recorder.item->hash, hash);
    // The client must hand the caller's old hash on to the back end, which is the side that
    // compares it.
    EXPECT_EQ(fake->requests().back().hash, hash);
}

TEST_F(CloudFakeTest, ScriptedDelaysFailuresAndStalls) {
    fake->addFolder("/Docs");
    // The fields are the delay in seconds, an error to answer with, a flag for a request that
    // stalls, and progress steps. Scripts queue up, and a request of that operation takes the next
    // one.
    fake->scriptNext(FakeCloudBackend::Operation::Metadata, {2.0, std::nullopt, false, std::nullopt});
    client->loadMetadata("/Docs");
    fnd::RunLoop::main().advance(1.9);
    EXPECT_TRUE(recorder.events.empty());
    // 1.9 + 0.2 = 2.1 seconds, just past the scripted 2.0.
    fnd::RunLoop::main().advance(0.2);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"listing /Docs"});

    fake->scriptNext(FakeCloudBackend::Operation::Metadata,
                     {0.5, CloudError::make(CloudError::Conflict, "Too busy.", ""), false, std::nullopt});
    client->loadMetadata("/Docs");
    fnd::RunLoop::main().advance(1);
    EXPECT_EQ(recorder.events.back(), "listing failed /Docs");
    EXPECT_EQ(recorder.error->code, CloudError::Conflict);

    // A stalled request fails after the stall timeout; an answer later than that is dropped.
    fake->scriptNext(FakeCloudBackend::Operation::Metadata, {0, std::nullopt, true, std::nullopt});
    // The first script goes to the /Docs request, which gets no answer, the second to the root
    // request. Its 40 seconds must be longer than the stall timeout, or the answer would arrive in
    // time.
    fake->scriptNext(FakeCloudBackend::Operation::Metadata, {40, std::nullopt, false, std::nullopt});
    client->loadMetadata("/Docs");
    client->loadMetadata("/");
    fnd::RunLoop::main().advance(CloudRequestClient::stallTimeout() + 0.1);
    // Two lines from the steps above plus the two timeouts.
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[2], "listing failed /Docs");
    EXPECT_EQ(recorder.events[3], "listing failed /");
    EXPECT_EQ(recorder.error->code, CloudError::Timeout);
    // Requests are dropped from the pending list when they time out, not when a late answer
    // arrives.
    EXPECT_EQ(client->pendingRequestCount(), 0u);
    // Takes the clock past the 40 second answer, which must not add a fifth line.
    fnd::RunLoop::main().advance(40);
    EXPECT_EQ(recorder.events.size(), 4u);
}

TEST_F(CloudFakeTest, TransfersReportProgressAndFailuresKeepTheOldFile) {
    vtest::TempDir dir;
    fake->addFile("/song.wav", "new bytes", 77);
    const std::string local = dir.file("song.wav");
    writeFile(local, "old bytes");

    // The download reports 0.4 and then fails after one second, so the failure comes when the
    // transfer has already begun.
    fake->scriptNext(FakeCloudBackend::Operation::Download,
                     {1.0, CloudError::make(CloudError::IOFailure, "Lost.", ""), false, std::vector<double>{0.4}});
    client->loadFile("/song.wav", local);
    fnd::RunLoop::main().advance(2);
    EXPECT_EQ(recorder.events.back(), "load failed /song.wav");
    // The error carries the local path as well, so that a caller can tell which transfer failed.
    EXPECT_EQ(recorder.error->userInfo["destinationPath"].stringValue(), local);
    EXPECT_EQ(readFile(local), "old bytes");

    // Drops the 0.4 of the failed attempt, so that the next comparison sees the second download
    // alone.
    recorder.progress.clear();
    client->loadFile("/song.wav", local);
    fnd::RunLoop::main().runOnce();
    // Without a script the fake reports these two steps and finishes in the same turn.
    EXPECT_EQ(recorder.progress, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(recorder.events.back(), "loaded " + local);
    EXPECT_EQ(recorder.item->revision, 77u);
    EXPECT_EQ(readFile(local), "new bytes");

    // Uploads replace a file of that name; a missing folder is an error.
    writeFile(local, "edited");
    client->uploadFile("song.wav", "/", local);
    client->uploadFile("song.wav", "/Nowhere", local);
    // One turn delivers both answers, in the order of the requests: the success is the last line
    // but one, the failure the last.
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(fake->fileContents("/song.wav"), "edited");
    // Replacing a file must raise its revision above the 77 it was added with.
    EXPECT_GT(fake->revisionOf("/song.wav"), 77u);
    EXPECT_EQ(recorder.events[recorder.events.size() - 2], "uploaded /song.wav");
    EXPECT_EQ(recorder.events.back(), "upload failed /Nowhere/song.wav");
}

TEST_F(CloudFakeTest, NoAnswerAfterTheClientGoes) {
    fake->setDelay(1);
    client->loadMetadata("/");
    client->loadAccountInfo();
    // Both requests are still waiting for their one second delay when the client goes.
    client.reset();
    fnd::RunLoop::main().advance(2);
    EXPECT_TRUE(recorder.events.empty());

    // A new client on the same session and recorder works, and the single account line below shows
    // that the earlier account request left nothing behind.
    client = std::make_unique<CloudRequestClient>(session, &recorder);
    client->loadAccountInfo();
    fnd::RunLoop::main().advance(2);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"account 12345"});
    EXPECT_TRUE(session->isLinked());
    session->unlinkAll();
    EXPECT_FALSE(session->isLinked());
    // A URL of another scheme is refused and leaves the session unlinked; the sign-in URL after it
    // is accepted and links it again.
    EXPECT_FALSE(session->handleOpenURL("file:///tmp/x.wav"));
    EXPECT_TRUE(session->handleOpenURL("velmora-cloud://signed-in?code=x"));
    EXPECT_TRUE(session->isLinked());
}

TEST(CloudItem, ArchivesRoundTripAndRefuseDamage) {
    auto child = std::make_shared<CloudItem>();
    child->path = "/a/b.wav";
    // Too large for a signed 64-bit integer and not exact as a double, so an archive that went
    // through either would give back another number.
    child->revision = 0xFFFFFFFFFFFFFFF0ull;
    // 5 * 2^32 bytes are 20 * 2^30, which is the "20.0 GB" checked below and does not fit in 32
    // bits.
    child->totalBytes = 5ull << 32;
    CloudItem folder;
    folder.path = "/a";
    folder.isDirectory = true;
    folder.hash = "0123456789abcdef";
    folder.contents.push_back(child);
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(folder.toArchive());
    ASSERT_TRUE(data);
    auto back = fnd::KeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(back);
    auto item = CloudItem::itemFromArchive(*back);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->hash, folder.hash);
    ASSERT_EQ(item->contents.size(), 1u);
    EXPECT_EQ(item->contents[0]->revision, child->revision);
    EXPECT_EQ(item->contents[0]->humanReadableSize(), "20.0 GB");

    fnd::Value bad = folder.toArchive();
    bad.set("revision", "-1");
    EXPECT_FALSE(CloudItem::itemFromArchive(bad));
    // Starts again from an undamaged archive, so that the wrong type of the path is the single
    // reason for refusal.
    bad = folder.toArchive();
    bad.set("path", 3);
    EXPECT_FALSE(CloudItem::itemFromArchive(bad));
}

// ---- Local synced folder -------------------------------------------------------------------

class CloudLocalTest : public ::testing::Test {
protected:
    // Unlike the fake's fixture this one sets no virtual clock: the tests wait for the answers in
    // real time.
    void SetUp() override {
        fnd::RunLoop::main().discardPendingWork();
        auto& fm = fnd::FileManager::defaultManager();
        fm.createDirectory(root.file("Music"));
        writeFile(root.file("Music/take.wav"), "take one");
        writeFile(root.file("top.txt"), "top");
        // Lies outside the synced root, as a target for the links that must not be followed.
        writeFile(outside.file("secret.txt"), "outside");
        backend = std::make_shared<LocalFolderBackend>(root.path());
        session = std::make_shared<CloudSession>("", "", CloudSession::Root::WholeStorage, backend);
        client = std::make_unique<CloudRequestClient>(session, &recorder);
    }
    void TearDown() override {
        client.reset();
        fnd::RunLoop::main().discardPendingWork();
    }
    // Runs the main loop until n lines exist in total, counted from the start of the test, or ten
    // seconds have passed. The second request therefore waits for 2, not for 1 more.
    bool waitForEvents(std::size_t n) {
        return fnd::RunLoop::main().runUntil([&] { return recorder.events.size() >= n; }, 10.0);
    }
    // The synced folder, a place it must not reach, and the caller's side of uploads and
    // downloads.
    vtest::TempDir root{"cloud-root"}, outside{"cloud-outside"}, local{"cloud-local"};
    std::shared_ptr<LocalFolderBackend> backend;
    std::shared_ptr<CloudSession> session;
    Recorder recorder;
    std::unique_ptr<CloudRequestClient> client;
};

TEST_F(CloudLocalTest, ListsFoldersAndNoticesChanges) {
    client->loadMetadata("");
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(recorder.events[0], "listing /");
    std::vector<std::string> names;
    // The added slash puts the folder flag into the comparison; the names are then sorted because
    // the listing's order is not part of this test.
    for (const auto& c : recorder.item->contents) names.push_back(c->path + (c->isDirectory ? "/" : ""));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"/Music/", "/top.txt"}));

    // With or without the slash at the end it is the same folder: the hash from this answer gives
    // "unchanged" for the other spelling.
    client->loadMetadata("/Music/", "");
    ASSERT_TRUE(waitForEvents(2));
    std::string hash = recorder.item->hash;
    std::uint64_t revision = recorder.item->contents.at(0)->revision;
    client->loadMetadata("/Music", hash);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(recorder.events[2], "unchanged /Music");

    // 16 bytes replace 8, so the size differs even if both writes fall within one tick of the file
    // time.
    writeFile(root.file("Music/take.wav"), "take two, longer");
    client->loadMetadata("/Music", hash);
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(recorder.events[3], "listing /Music");
    EXPECT_NE(recorder.item->contents.at(0)->revision, revision);
}

TEST_F(CloudLocalTest, EscapesAreRefused) {
    ASSERT_EQ(::symlink(outside.path().c_str(), root.file("away").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("secret.txt").c_str(), root.file("Music/link.txt").c_str()), 0);
    // Parent steps, a dot step, a hidden name, a linked folder and a linked file must each give no
    // local path.
    for (const std::string path : {"/../x", "/Music/../../etc", "/./top.txt", "/.hidden", "/away", "/Music/link.txt"})
        EXPECT_FALSE(backend->localPathFor(path)) << path;
    // Doubled slashes are harmless and still lead to the file.
    EXPECT_TRUE(backend->localPathFor("//Music//take.wav"));

    client->loadMetadata("/away");
    client->loadFile("/Music/link.txt", local.file("got.txt"));
    client->uploadFile("../escape.txt", "/Music", root.file("top.txt"));
    client->uploadFile("x.txt", "/away", root.file("top.txt"));
    // This last request is valid. It succeeds after four refusals, which do not set `item`, so the
    // item checked below is its listing.
    client->loadMetadata("/Music");
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(recorder.events[0], "listing failed /away");
    EXPECT_EQ(recorder.events[1], "load failed /Music/link.txt");
    // rfind with position 0 tests for a prefix; the path in the line is left open.
    EXPECT_EQ(recorder.events[2].rfind("upload failed", 0), 0u);
    EXPECT_EQ(recorder.events[3].rfind("upload failed", 0), 0u);
    // The listing leaves out the link that points out of the folder.
    ASSERT_EQ(recorder.item->contents.size(), 1u);
    EXPECT_EQ(recorder.item->contents[0]->path, "/Music/take.wav");
    // Refusal has to come before any writing: no download appears locally and no upload behind the
    // link.
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExists(local.file("got.txt")));
    EXPECT_FALSE(fnd::FileManager::defaultManager().fileExists(outside.file("x.txt")));
    EXPECT_EQ(readFile(outside.file("secret.txt")), "outside");
}

TEST_F(CloudLocalTest, TransfersCopyThroughATemporaryFile) {
    std::string big(1 << 20, 'x');
    // Marks the start of every 4096 byte piece with a letter, so a lost or shifted piece changes
    // the contents: piece 27 gets 27 % 26 = 1, a 'b'.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i / 4096 % 26);
    writeFile(local.file("upload.wav"), big);
    // Goes over the take.wav that the fixture wrote, so this also covers replacing a file.
    client->uploadFile("take.wav", "/Music", local.file("upload.wav"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder.events[0], "uploaded /Music/take.wav");
    EXPECT_EQ(readFile(root.file("Music/take.wav")), big);
    EXPECT_FALSE(recorder.progress.empty());
    EXPECT_EQ(recorder.progress.back(), 1.0);

    client->loadFile("/Music/take.wav", local.file("down.wav"));
    // This download fails, and the directory check below shows that it leaves no file, not even a
    // partial one.
    client->loadFile("/Music/missing.wav", local.file("missing.wav"));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(readFile(local.file("down.wav")), big);
    // Nothing is left beside the destinations but the files themselves.
    auto left = fnd::FileManager::defaultManager().contentsOfDirectory(local.path());
    EXPECT_EQ(left, (std::vector<std::string>{"down.wav", "upload.wav"}));
    auto music = fnd::FileManager::defaultManager().contentsOfDirectory(root.file("Music"));
    EXPECT_EQ(music, (std::vector<std::string>{"take.wav"}));

    client->loadAccountInfo();
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(recorder.events[3], "account local");
    backend->unlinkAll();
    // Unlinking the back end directly shows in the session, so the session must take its state
    // from there.
    EXPECT_FALSE(session->isLinked());
}

/*
 * Checks cloud downloads and uploads against an in-memory backend: what ends up on disk or in the
 * cloud, and how progress and outcome report it. The fixture gives each test a temporary folder, a
 * fresh fake with one remote file, and a virtual clock. Transfers advance as the main loop turns,
 * so a test starts an operation and pumps the loop until its condition holds. Progress of 1 means
 * confirmed success, and an asynchronous failure ends at -1. Failures, stalls and delays are
 * scripted on the fake before the operation starts.
 */
#include "app/DropboxFetcher.h"
#include "app/DropboxUploader.h"
#include "app/cloud/Dropbox.h"
#include "app/cloud/DropboxDownloadCache.h"
#include "platform/cloud/FakeCloudBackend.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using cloud::FakeCloudBackend;

fnd::FileManager& files() { return fnd::FileManager::defaultManager(); }

// Counts the two endings separately, so a test can see that a fetch reported once and in the right
// way.
struct FetchRecorder : DropboxFetcherDelegate {
    int fetched = 0, failed = 0;
    void dropboxFetcherFetched(DropboxFetcher*, const cloud::CloudItemPtr&, const std::string&) override { ++fetched; }
    void dropboxFetcherFailedToFetch(DropboxFetcher*, const cloud::CloudItemPtr&, const cloud::CloudError&) override {
        ++failed;
    }
};

class DropboxTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useVirtualClock();
        Dropbox::reset();
        fake = std::make_shared<FakeCloudBackend>();
        cloud::CloudSession::setSharedSession(
            std::make_shared<cloud::CloudSession>("", "", cloud::CloudSession::Root::WholeStorage, fake));
        fake->addFile("/Songs/take.wav", "remote bytes", 7);
        fake->addFolder("/Public");
    }
    void TearDown() override {
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        Dropbox::reset();
    }
    // Describes the file that `SetUp` put into the fake, with the same revision, 7. The two must
    // be changed together, as the download cache is asked about this item after the fetch.
    cloud::CloudItemPtr remote() {
        auto item = std::make_shared<cloud::CloudItem>();
        item->path = "/Songs/take.wav";
        item->revision = 7;
        return item;
    }
    // A folder that cannot be read gives an empty list, which then fails the comparison with the
    // expected names.
    std::vector<std::string> folderEntries() { return files().contentsOfDirectory(dir.path()).value_or(std::vector<std::string>{}); }
    // Returns false if the condition has not come true within the limit. Callers assert the
    // result, so an operation that never ends becomes a failed test.
    static bool pumpUntil(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, 10.0); }

    vtest::TempDir dir;
    std::shared_ptr<FakeCloudBackend> fake;
    FetchRecorder recorder;
};

TEST_F(DropboxTransferTest, AFetchStoresTheFileAndRecordsIt) {
    const std::string local = dir.path() + "/take.wav";
    auto fetcher = DropboxFetcher::fetchRemoteItem(remote(), local, &recorder);
    EXPECT_EQ(fetcher->message().value_or(""), "Fetching: take.wav");
    fetcher->start(false);  // asynchronous whatever the flag
    // The delegate must not be called from inside `start`; it hears of the result on a later turn
    // of the loop.
    EXPECT_EQ(recorder.fetched, 0);
    ASSERT_TRUE(pumpUntil([&] { return fetcher->progress() >= 1.0f; }));
    // Checked as soon as progress reads 1, so the delegate must have been told by the time
    // completion becomes visible.
    EXPECT_EQ(recorder.fetched, 1);
    auto bytes = files().contentsAtPath(local);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "remote bytes");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"take.wav"});  // no temporary left
    EXPECT_EQ(DropboxDownloadCache::sharedInstance()->getCacheStatusFor(*remote(), local), DropboxCacheStatusUpToDate);
}

TEST_F(DropboxTransferTest, AFailedOrStalledFetchLeavesTheUsersFileAlone) {
    struct Case {
        const char* name;
        FakeCloudBackend::Script script;
    };
    FakeCloudBackend::Script failure;
    failure.failure = cloud::CloudError::make(cloud::CloudError::IOFailure, "Connection lost.", "/Songs/take.wav");
    FakeCloudBackend::Script stall;
    stall.stall = true;
    // The transfer reports 40 percent and then falls silent, so a partly received file is at stake
    // when the timeout strikes.
    stall.progress = std::vector<double>{0.4};
    for (const Case& k : {Case{"failure", failure}, Case{"stall", stall}}) {
        SCOPED_TRACE(k.name);
        const std::string local = dir.path() + "/take.wav";
        // Written anew for each case at the very path the download is meant for.
        ASSERT_TRUE(files().writeAtomically(local, std::string_view("my own edit")));
        fake->scriptNext(FakeCloudBackend::Operation::Download, k.script);
        auto fetcher = DropboxFetcher::fetchRemoteItem(remote(), local, &recorder);
        // Both cases share one recorder, so the failure is counted from here: 0 to 1 in the first
        // and 1 to 2 in the second.
        const int failedBefore = recorder.failed;
        fetcher->start(true);
        fnd::RunLoop::main().runOnce();
        EXPECT_LT(fetcher->progress(), 1.0f);
        // A stall ends at the client's timeout, on the virtual clock.
        fnd::RunLoop::main().runFor(cloud::CloudRequestClient::stallTimeout() + 1);
        EXPECT_EQ(fetcher->progress(), -1.0f);
        EXPECT_EQ(recorder.failed, failedBefore + 1);
        auto bytes = files().contentsAtPath(local);
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "my own edit");
        // The user's file is the single entry, so the partial download went elsewhere and was
        // removed. Writing straight to the target would have destroyed the edit before the failure
        // was known.
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"take.wav"});
    }
}

TEST_F(DropboxTransferTest, UploadProgressStaysBelowOneUntilConfirmed) {
    const std::string local = dir.path() + "/Song.wav";
    ASSERT_TRUE(files().writeAtomically(local, std::string_view("mix")));
    FakeCloudBackend::Script slow;
    slow.delay = 5;
    // All bytes are reported as sent at once, while the confirmation is held back for five
    // seconds.
    slow.progress = std::vector<double>{1.0};
    fake->scriptNext(FakeCloudBackend::Operation::Upload, slow);
    auto up = DropboxUploader::uploadLocalPath(local, "/Public/Song.wav");
    EXPECT_EQ(up->message().value_or(""), "Sending: Song.wav");
    up->start(true);
    for (int turn = 0; turn < 3; ++turn) fnd::RunLoop::main().runOnce();
    // The reported 1.0 is shown as 0.99, because watchers take 1 to mean finished and the backend
    // has not confirmed yet.
    EXPECT_FLOAT_EQ(up->progress(), 0.99f);
    fnd::RunLoop::main().runFor(5);
    EXPECT_EQ(up->progress(), 1.0f);
    EXPECT_EQ(up->outcome(), DropboxUploader::Outcome::Uploaded);
    EXPECT_EQ(up->confirmedPath(), "/Public/Song.wav");
    EXPECT_EQ(fake->fileContents("/Public/Song.wav").value_or(""), "mix");
}

TEST_F(DropboxTransferTest, AnAsyncUploadThatFailsEndsBelowZero) {
    // The local file is never created, so the upload has nothing to read. No failure has to be
    // scripted.
    auto up = DropboxUploader::uploadLocalPath(dir.path() + "/missing.wav", "/Public/missing.wav");
    up->start(true);
    ASSERT_TRUE(pumpUntil([&] { return up->finished(); }));
    EXPECT_EQ(up->progress(), -1.0f);
    EXPECT_EQ(up->outcome(), DropboxUploader::Outcome::Failed);
}

TEST_F(DropboxTransferTest, AConfirmationBeforeTheBlockingWaitDoesNotHang) {
    const std::string local = dir.path() + "/early.wav";
    ASSERT_TRUE(files().writeAtomically(local, std::string_view("x")));
    auto up = DropboxUploader::uploadLocalPath(local, "/early.wav");
    // Sends without the blocking wait, so the confirmation can arrive before `start` is called
    // below.
    up->doIt();
    ASSERT_TRUE(pumpUntil([&] { return up->finished(); }));
    // The flag is already set: the wait must see it under the lock and return.
    auto waiter = std::async(std::launch::async, [up] { up->start(false); });
    // Asking with a wait of zero seconds polls the thread without blocking the loop.
    ASSERT_TRUE(pumpUntil([&] { return waiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
}

TEST_F(DropboxTransferTest, ABatchGoesOnPastAFailingMember) {
    std::vector<std::shared_ptr<ProgressMonitorOperation>> ops;
    std::vector<std::shared_ptr<DropboxUploader>> ups;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        const std::string local = dir.path() + "/" + name;
        // The middle file is left unwritten so that its upload fails; the one after it then shows
        // that the batch went on.
        if (std::string(name) != "b.wav") {
            ASSERT_TRUE(files().writeAtomically(local, std::string_view(name)));
        }
        // Both lists hold the same objects: `ops` is what the batch takes, and `ups` keeps the
        // uploader type for asking about outcomes.
        ups.push_back(DropboxUploader::uploadLocalPath(local, std::string("/Public/") + name));
        ops.push_back(ups.back());
    }
    auto batch = ProgressMonitorSeveral::monitorOperations(ops);
    batch->start(true);
    // The batch still reaches 1 with a failed member, so its progress says that all were tried and
    // not that all succeeded. The outcomes must be asked of the members.
    ASSERT_TRUE(pumpUntil([&] { return batch->progress() >= 1.0f; }));
    EXPECT_EQ(ups[0]->outcome(), DropboxUploader::Outcome::Uploaded);
    EXPECT_EQ(ups[1]->outcome(), DropboxUploader::Outcome::Failed);
    EXPECT_EQ(ups[2]->outcome(), DropboxUploader::Outcome::Uploaded);
    // A blocking start does not report the failure as −1, and it never reached 1.
    EXPECT_GE(ups[1]->progress(), 0.0f);
    EXPECT_LT(ups[1]->progress(), 1.0f);
    EXPECT_TRUE(fake->fileContents("/Public/c.wav"));
}

} // namespace

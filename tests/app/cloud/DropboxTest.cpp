/*
 * Checks listings, public links, error alerts and download records of the Dropbox code against a
 * fake backend. A fetch answers from the listing cache if it can, and the backend's reply follows
 * on the main run loop, so tests look at the recording delegate before and after pumping it.
 * Listings and download records are also kept in files and read back once the objects in memory
 * are gone. Because that state outlives a test, the fixture deletes both files and resets Dropbox
 * before each one.
 */
#include "app/cloud/Dropbox.h"
#include "app/cloud/DropboxDownloadCache.h"
#include "platform/cloud/FakeCloudBackend.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/alerts/AlertView.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using cloud::CloudItem;
using cloud::CloudItemPtr;

namespace {

// Keeps answers in order of arrival. In these tests type 0 is a listing from the cache, 1 a
// listing with new contents, and 2 the service's confirmation that the cached one still holds.
struct ListingRecorder : DropboxDelegate {
    std::vector<std::pair<std::string, int>> received;
    std::vector<std::string> failed;
    void dropboxReceivedMetadata(const CloudItemPtr& item, std::int32_t type) override {
        received.emplace_back(item->path, type);
    }
    void dropboxFailedToReceiveMetadataFor(const std::string& path, const cloud::CloudError&) override {
        failed.push_back(path);
    }
};

CloudItemPtr fileItem(const std::string& path, std::uint64_t revision) {
    auto item = std::make_shared<CloudItem>();
    item->path = path;
    item->revision = revision;
    return item;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file on return;
// binary mode keeps them exact for hashing.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class DropboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useVirtualClock();
        // The next lookup after a reset reads the file again, so a listing saved or damaged by an
        // earlier test would otherwise turn up here.
        fnd::FileManager::defaultManager().removeItem(Dropbox::cachePath());
        fnd::FileManager::defaultManager().removeItem(DropboxDownloadCache::cachePath());
        Dropbox::reset();
        fake = std::make_shared<cloud::FakeCloudBackend>();
        cloud::CloudSession::setSharedSession(std::make_shared<cloud::CloudSession>(
            "", "", cloud::CloudSession::Root::WholeStorage, fake));
        fake->addFile("/Songs/a.wav", "aaaa", 5);
        fake->addFolder("/Songs/Old");
    }
    void TearDown() override {
        fnd::RunLoop::main().runOnce();
        Dropbox::reset();
        // The callback set by the alert test captures a local by reference, so it must not stay
        // installed.
        Dropbox::setReachabilityTest(nullptr);
        auto& d = fnd::UserDefaults::standardUserDefaults();
        d.removeObjectForKey("cloud.public.baseURL");
        d.removeObjectForKey("cloud.api.host");
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useSystemClock();
    }
    std::shared_ptr<cloud::FakeCloudBackend> fake;
};

} // namespace

TEST_F(DropboxTest, CachedListingFirstThenTheServiceAnswer) {
    auto delegate = std::make_shared<ListingRecorder>();
    Dropbox::fetchMetadataFor("/Songs", delegate);
    EXPECT_TRUE(delegate->received.empty());
    fnd::RunLoop::main().runOnce();
    ASSERT_EQ(delegate->received, (std::vector<std::pair<std::string, int>>{{"/Songs", 1}}));
    EXPECT_EQ(fake->requests().back().hash, "");
    // The file child is cached under its own path; the child folder is not, since its entry
    // in the parent's listing carries no contents.
    ASSERT_TRUE(Dropbox::cachedMetadataFor("/Songs/a.wav"));
    EXPECT_EQ(Dropbox::cachedMetadataFor("/Songs/a.wav")->revision, 5u);
    EXPECT_FALSE(Dropbox::cachedMetadataFor("/Songs/Old"));

    // Listed before: shown at once from the cache, then confirmed, then updated after a change.
    Dropbox::fetchMetadataFor("/Songs", delegate);
    EXPECT_EQ(delegate->received.back(), (std::pair<std::string, int>{"/Songs", 0}));
    // The cached hash goes out with the request, which lets the service answer "unchanged" instead
    // of sending new contents.
    EXPECT_EQ(fake->requests().back().hash, Dropbox::cachedMetadataFor("/Songs")->hash);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(delegate->received.back(), (std::pair<std::string, int>{"/Songs", 2}));

    fake->addFile("/Songs/b.wav", "bb");
    Dropbox::fetchMetadataFor("/Songs", delegate);
    fnd::RunLoop::main().runOnce();
    // One answer from the first fetch and two from each later one: types 1, 0, 2, 0, 1.
    EXPECT_EQ(delegate->received.size(), 5u);
    EXPECT_EQ(delegate->received.back(), (std::pair<std::string, int>{"/Songs", 1}));
    EXPECT_TRUE(Dropbox::cachedMetadataFor("/Songs/b.wav"));
    EXPECT_EQ(delegate.use_count(), 1);  // every bouncer has let go of it

    // A failure reaches the delegate with the path; the cache keeps what it had.
    fake->scriptNext(cloud::FakeCloudBackend::Operation::Metadata,
                     {0, cloud::CloudError::make(cloud::CloudError::Unreachable, "Offline.", ""), false, std::nullopt});
    Dropbox::fetchMetadataFor("/Songs", delegate);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(delegate->failed, std::vector<std::string>{"/Songs"});
    EXPECT_EQ(Dropbox::cachedMetadataFor("/Songs")->contents.size(), 3u);
    // A fetch without a delegate is answered and forgotten.
    Dropbox::fetchMetadataFor("/", nullptr);
    fnd::RunLoop::main().runOnce();
    EXPECT_TRUE(Dropbox::cachedMetadataFor("/"));
}

TEST_F(DropboxTest, ListingCacheSurvivesACheckpoint) {
    auto root = std::make_shared<CloudItem>();
    root->path = "/";
    root->isDirectory = true;
    root->hash = "h1";
    root->contents = {fileItem("/x.wav", 9)};
    Dropbox::updateMetadata(root, "");
    EXPECT_EQ(Dropbox::cachedMetadataFor("/"), root);
    Dropbox::updateMetadata(root, std::string());
    // One entry for "/" and one for its file; storing the same listing again adds no more.
    EXPECT_EQ(Dropbox::metadataCache().size(), 2u);
    ASSERT_TRUE(Dropbox::checkpoint());

    Dropbox::reset();
    // The reset dropped the entries in memory, so this lookup has to load the checkpoint. That
    // makes a new object, hence the comparison by fields.
    auto back = Dropbox::cachedMetadataFor("/");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hash, "h1");
    EXPECT_EQ(Dropbox::cachedMetadataFor("/x.wav")->revision, 9u);

    // A damaged file starts an empty cache, and is replaced only by the next checkpoint.
    writeFile(Dropbox::cachePath(), "not an archive");
    Dropbox::reset();
    // The capture can start after the reset because the file is read only when the cache is next
    // used.
    fnd::LogCapture log;
    EXPECT_TRUE(Dropbox::metadataCache().empty());
    EXPECT_TRUE(log.contains("listing cache"));
}

TEST_F(DropboxTest, PublicLinksOnlyForThePublicFolderAndBehindTheSetting) {
    cloud::AccountInfo account{"12345", ""};
    EXPECT_FALSE(Dropbox::publicURLFor("/Public/My Song.wav", account));  // no base set
    fnd::UserDefaults::standardUserDefaults().setObject("https://dl.example.net/", "cloud.public.baseURL");
    EXPECT_FALSE(Dropbox::publicURLFor("/Shared/x.wav", account));
    // Begins with the text "/Public" but is another folder, so the match must cover the whole path
    // component.
    EXPECT_FALSE(Dropbox::publicURLFor("/Publicity/x.wav", account));
    EXPECT_EQ(Dropbox::publicURLFor("/Public/My Song.wav", account), "https://dl.example.net/u/12345/My%20Song.wav");
    // The accented letter is two bytes in UTF-8, c3 and a9, each encoded separately, while the
    // slash after "a" stays a separator.
    EXPECT_EQ(Dropbox::publicURLFor("/Public/a/Bob's \xc3\xa9.m4a", account),
              "https://dl.example.net/u/12345/a/Bob%27s%20%C3%A9.m4a");
}

TEST_F(DropboxTest, ErrorAlertsTellWhenTheServerIsUnreachable) {
    auto error = cloud::CloudError::make(cloud::CloudError::NotFound, "Not found.", "/x");
    auto alert = Dropbox::displayError(error, "Download Failed");
    EXPECT_EQ(alert->title(), "Download Failed");
    EXPECT_EQ(alert->message(), "Not found.");  // the synced folder has no host to test
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    EXPECT_EQ(alert->delegate(), nullptr);
    alert->dismissWithClickedButtonIndex(0, false);

    fnd::UserDefaults::standardUserDefaults().setObject("api.example.net", "cloud.api.host");
    // With a host set and no reachability callback installed, the host counts as unreachable and
    // this message replaces the error's own.
    alert = Dropbox::displayError(error, "Error Browsing Dropbox");
    EXPECT_EQ(alert->message(), "The server could not be reached.");
    alert->dismissWithClickedButtonIndex(0, false);
    std::string asked;
    Dropbox::setReachabilityTest([&](const std::string& host) {
        asked = host;
        return true;
    });
    alert = Dropbox::displayError(error, "Failed to share.");
    EXPECT_EQ(asked, "api.example.net");
    EXPECT_EQ(alert->message(), "Not found.");
    alert->dismissWithClickedButtonIndex(0, false);
}

TEST_F(DropboxTest, DownloadRecordsTellWhetherTheLocalCopyIsCurrent) {
    // A missing file still yields a hash, so a hash alone does not tell whether the file exists.
    EXPECT_EQ(DropboxDownloadCache::calculateHashFor("/nonexistent/file"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    vtest::TempDir dir;
    const std::string local = dir.file("a.wav");
    writeFile(local, "abc");
    EXPECT_EQ(DropboxDownloadCache::calculateHashFor(local), "a9993e364706816aba3e25717850c26c9cd0d89d");

    auto cache = DropboxDownloadCache::sharedInstance();
    EXPECT_EQ(DropboxDownloadCache::sharedInstance(), cache);
    // Too large for a signed 64-bit integer, and a double would round it and the next revision to
    // the same value, so the cases below fail unless the revision is stored exactly.
    auto item = fileItem("/Songs/a.wav", 0xFFFFFFFFFFFFFF01ull);
    EXPECT_EQ(cache->getCacheStatusFor(*item, local), DropboxCacheStatusUnrecordedLocalFile);
    EXPECT_EQ(cache->getCacheStatusFor(*item, dir.file("none.wav")), DropboxCacheStatusNoLocalFile);
    cache->setLocalPath(local, *item);

    struct Case {
        std::string contents;  // empty: no local file
        std::uint64_t remoteRevision;
        DropboxCacheStatus expected;
    };
    // The record holds "abc" and the item's revision, and each side is compared separately: "abd"
    // alone is a local change, revision + 1 alone a remote one. "abd" is as long as "abc", so
    // comparing sizes would miss it.
    const Case cases[] = {
        {"abc", item->revision, DropboxCacheStatusUpToDate},
        {"abc", item->revision + 1, DropboxCacheStatusRemoteChanged},
        {"abd", item->revision, DropboxCacheStatusLocalChanged},
        {"abd", item->revision + 1, DropboxCacheStatusBothChanged},
        {"", item->revision, DropboxCacheStatusNoLocalFileRecorded},
    };
    for (const Case& c : cases) {
        fnd::FileManager::defaultManager().removeItem(local);
        if (!c.contents.empty()) writeFile(local, c.contents);
        EXPECT_EQ(cache->getCacheStatusFor(*fileItem(item->path, c.remoteRevision), local), c.expected)
            << c.contents << " " << c.remoteRevision;
    }

    // The object lives until the end of the turn, which writes it back; the next use reads it.
    fnd::RunLoop::main().runOnce();
    EXPECT_TRUE(fnd::FileManager::defaultManager().fileExists(DropboxDownloadCache::cachePath()));
    auto next = DropboxDownloadCache::sharedInstance();
    // The old object is still held by cache, so the new one cannot share its address by chance.
    EXPECT_NE(next.get(), cache.get());
    // The last case left no local file. With the recorded contents back, "up to date" shows that
    // hash and revision both survived the file.
    writeFile(local, "abc");
    EXPECT_EQ(next->getCacheStatusFor(*item, local), DropboxCacheStatusUpToDate);
}

/*
 * Checks the sharing options page, the text built from links, and whole sharing sessions against a
 * fake cloud backend. A session test first uploads small local files, then passes the finished
 * uploaders to a SharingSession, which asks for the account, builds the links and hands them to
 * mail or the pasteboard. Those services are lambdas that write into fixture members, where the
 * tests read the outcome. The helpers pump the main run loop, on a virtual clock, until the work
 * is done.
 */
#include "app/Sharing.h"
#include "app/cloud/Dropbox.h"
#include "platform/cloud/FakeCloudBackend.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Window.h"
#include "platform/ui/alerts/AlertView.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using cloud::FakeCloudBackend;

TEST(ConfigureSharingTest, TextsForOneAndSeveralProjects) {
    struct Case {
        std::uint32_t count;
        const char *store, *share, *addressesRow, *footerWord;
    };
    const Case cases[] = {
        {1, "Store the exported project using:", "Share the Web address using:", "Copy Only the Address to Pasteboard",
         "the address will not be shared"},
        {3, "Store exported projects using:", "Share Web addresses using:", "Copy Only Addresses to Pasteboard",
         "the addresses will not be shared"},
    };
    for (const Case& k : cases) {
        ConfigureSharingController c(k.count, fnd::Value());
        EXPECT_EQ(c.headerForSection(0), k.store);
        EXPECT_EQ(c.headerForSection(1), k.share);
        ASSERT_EQ(c.rowTitles(1).size(), 3u);  // no tweet composer
        EXPECT_EQ(c.rowTitles(1)[2], k.addressesRow);
        // "the address will" does not occur inside "the addresses will", so neither count can pass
        // with the footer meant for the other.
        EXPECT_NE(c.footerForSection(1).find(k.footerWord), std::string::npos);
    }
    EXPECT_EQ(ConfigureSharingController(2, fnd::Value()).pluralTransform("Class"), "Classes");
    EXPECT_EQ(ConfigureSharingController(1, fnd::Value(), true).rowTitles(1).size(), 4u);
}

TEST(ConfigureSharingTest, ChoicesComeFromAndGoToTheConfiguration) {
    // Row 9 is out of range, so section 0 falls back to row 0, while 2 is a valid row of section 1
    // and is kept.
    ConfigureSharingController c(1, fnd::Value::dictionary({{"share.service", 2}, {"store.service", 9}}));
    EXPECT_EQ(c.selection(0), 0u);
    EXPECT_EQ(c.selection(1), 2u);
    // Rows run from 0 to 2 here, so asking for 3 changes nothing and returns the current row, 2.
    EXPECT_EQ(c.selectRow(1, 3), 2u);  // no tweet row to choose
    EXPECT_EQ(c.selectRow(1, 1), 1u);
    EXPECT_EQ(c.configuration()["share.service"].integerValue(), 1);
    EXPECT_EQ(c.configuration()["store.service"].integerValue(), 0);
}

TEST(SharingTextTest, LinksAreEscapedForHtml) {
    // The href value is quoted with apostrophes, so a raw one in "Bob's" would end the attribute
    // early. %20 passes through unchanged, and the line break stands between links, not after the
    // last.
    EXPECT_EQ(htmlWrappedURLs({"https://h/u/1/Bob's%20<Song>.wav", "https://h/u/1/b.wav"}),
              "<a href='https://h/u/1/Bob&#39;s%20&lt;Song&gt;.wav'>https://h/u/1/Bob&#39;s%20&lt;Song&gt;.wav</a><br />"
              "\r\n<a href='https://h/u/1/b.wav'>https://h/u/1/b.wav</a><br />");
    EXPECT_EQ(shareTokens(1, "d")[0].second, "an exported project");
    EXPECT_EQ(shareTokens(3, "d")[0].second, "3 exported projects");
    EXPECT_EQ(shareTokens(3, "d")[1].second, "audio files");
}

class SharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useVirtualClock();
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1024, 768});
        window->makeKeyAndVisible();
        Dropbox::reset();
        fake = std::make_shared<FakeCloudBackend>();
        fake->addFolder("/Public");
        fake->setUserId("42");
        cloud::CloudSession::setSharedSession(
            std::make_shared<cloud::CloudSession>("", "", cloud::CloudSession::Root::WholeStorage, fake));
        fnd::UserDefaults::standardUserDefaults().setObject("https://dl.example", "cloud.public.baseURL");
        // Reads the member when the session asks, so a test can turn mail off between two shares.
        services.canSendMail = [this] { return mailAvailable; };
        services.sendMail = [this](const std::string& s, const std::string& b) { mail.emplace_back(s, b); };
        services.setPasteboard = [this](const std::string& t) { pasteboardText = t; };
        services.deviceName = "Bob's <laptop>";
        services.templateText = [](const std::string& type) {
            return type == "html" ? std::string("<p>${PROJECTS} from ${DEVICE}</p>${URLS}")
                                  : std::string("${PROJECTS} ${FILES}:\r\n${URLS}");
        };
    }
    void TearDown() override {
        // Shares can leave alerts on screen, and one test counts the visible ones, so none may
        // carry over.
        for (auto* a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        fnd::RunLoop::main().runOnce();
        fnd::UserDefaults::standardUserDefaults().removeObjectForKey("cloud.public.baseURL");
        Dropbox::reset();
    }
    /** Uploads the named files (a name starting with "!" is missing locally, so its upload fails). */
    std::vector<std::shared_ptr<DropboxUploader>> upload(std::vector<std::string> names) {
        std::vector<std::shared_ptr<DropboxUploader>> ups;
        for (std::string name : names) {
            const bool missing = name[0] == '!';
            if (missing) name = name.substr(1);
            const std::string local = dir.path() + "/" + name;
            if (!missing) fnd::FileManager::defaultManager().writeAtomically(local, std::string_view("x"));
            ups.push_back(DropboxUploader::uploadLocalPath(local, "/Public/" + name));
            ups.back()->start(true);
        }
        // A failed upload must count as finished too; waiting for success alone would hold a "!"
        // name here until the ten seconds ran out.
        fnd::RunLoop::main().runUntil([&] {
            for (auto& u : ups) if (!u->finished()) return false;
            return true;
        }, 10.0);
        return ups;
    }
    // Runs one share to its end and returns what the completion callback received. The callback
    // writes to locals by reference, so the loop is pumped here until it has fired. Method 0 sends
    // mail, 1 copies the filled-in text, 2 copies only the links.
    ShareResult shareThroughService(std::vector<std::shared_ptr<DropboxUploader>> ups, int method) {
        ShareResult result;
        bool done = false;
        SharingSession session(std::move(ups), method, services, [&](const ShareResult& r) { result = r, done = true; });
        session.start();
        EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return done; }, 10.0));
        return result;
    }

    vtest::TempDir dir;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<FakeCloudBackend> fake;
    SharingSession::Services services;
    bool mailAvailable = true;
    std::vector<std::pair<std::string, std::string>> mail;
    // No value means nothing was copied, which differs from copying an empty text.
    std::optional<std::string> pasteboardText;
};

TEST_F(SharingTest, AddressesOnlyPutsEveryLinkOnThePasteboard) {
    auto r = shareThroughService(upload({"One.wav", "Two.wav"}), 2);
    ASSERT_TRUE(pasteboardText);
    EXPECT_EQ(*pasteboardText, "https://dl.example/u/42/One.wav\r\nhttps://dl.example/u/42/Two.wav");
    EXPECT_EQ(r.alertTitle, "Sharing complete");
    // The links need the user id, so the account is asked for after the uploads, and no further
    // request follows for the links.
    EXPECT_EQ(fake->requests().back().operation, FakeCloudBackend::Operation::AccountInfo);
}

TEST_F(SharingTest, OnlyConfirmedUploadsAreSharedAndFailuresAreNamed) {
    auto r = shareThroughService(upload({"Good.wav", "!Lost.wav"}), 1);
    ASSERT_EQ(r.links.size(), 1u);
    EXPECT_EQ(r.failed, std::vector<std::string>{"Lost.wav"});
    EXPECT_EQ(r.alertTitle, "Sharing incomplete");
    EXPECT_NE(r.alertMessage.find("Lost.wav"), std::string::npos);
    // The wording counts links, not attempts: one of two uploads succeeded, so it says "an
    // exported project" and "audio file", both singular.
    EXPECT_EQ(pasteboardText.value_or(""), "an exported project audio file:\r\nhttps://dl.example/u/42/Good.wav");

    // The first share filled this, so without the reset the check for an untouched pasteboard
    // would fail.
    pasteboardText.reset();
    auto none = shareThroughService(upload({"!Gone.wav"}), 2);
    EXPECT_TRUE(none.links.empty());
    EXPECT_FALSE(pasteboardText);
    EXPECT_EQ(none.alertTitle, "Sharing failed");
}

TEST_F(SharingTest, MailCarriesEscapedValuesOrFallsBackToThePasteboard) {
    auto r = shareThroughService(upload({"Bob's Song.wav"}), 0);
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].first, "I've shared an exported project with you");
    // The device name is escaped for HTML. In the link the apostrophe is already percent-encoded
    // as %27, which leaves the HTML step nothing to change.
    EXPECT_EQ(mail[0].second, "<p>an exported project from Bob&#39;s &lt;laptop&gt;</p>"
                              "<a href='https://dl.example/u/42/Bob%27s%20Song.wav'>"
                              "https://dl.example/u/42/Bob%27s%20Song.wav</a><br />");
    mailAvailable = false;
    auto fallback = shareThroughService(upload({"A.wav"}), 0);
    EXPECT_EQ(fallback.alertTitle, "Unable to compose email.");
    EXPECT_NE(fallback.alertMessage.find("copied to the pasteboard"), std::string::npos);
    EXPECT_TRUE(pasteboardText);
}

TEST_F(SharingTest, AccountFailureSharesNothing) {
    FakeCloudBackend::Script failure;
    failure.failure = cloud::CloudError::make(cloud::CloudError::IOFailure, "Account unavailable.", "");
    auto ups = upload({"A.wav"});
    // Scripted after the upload, so that the failure meets the session's own account request.
    fake->scriptNext(FakeCloudBackend::Operation::AccountInfo, failure);
    auto r = shareThroughService(ups, 2);
    EXPECT_TRUE(r.links.empty());
    EXPECT_FALSE(pasteboardText);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Failed to share.");
}

} // namespace

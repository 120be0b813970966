/*
 * Checks the help screens at three levels: filling tokens in a page's text, reading the
 * application's info dictionary, and showing a bundled page in a web view. The token cases are
 * plain strings in a table and need no set-up. The other tests touch state shared by the process,
 * namely the localised values and the main run loop, so they reset or drain it before they end.
 */
#include "app/ApplicationInfo.h"
#include "app/HelpController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <gtest/gtest.h>

namespace {
HelpController::DeviceFacts facts(bool phone, std::string model, int system) { return {phone, std::move(model), system}; }
} // namespace

// $DEVICE is also the start of $DEVICECATEGORY, so the longer token has to be filled first;
// otherwise the first page would read "computerCATEGORY". Caller pairs are applied in their given
// order, which is how $A becomes $B and then b.
TEST(HelpController, TokensAreFilledInOrder) {
    const auto tablet = facts(false, "computer", 7);
    struct Case {
        std::string page;
        HelpController::DeviceFacts device;
        HelpController::Replacements replacements;
        std::string expected;
    };
    const Case cases[] = {
        {"<b class=\"$DEVICECATEGORY\">$DEVICE</b>", tablet, {}, "<b class=\"ipad\">computer</b>"},
        {"$DEVICECATEGORY", facts(true, "phone", 7), {}, "iphone"},
        {"no tokens at all, $ alone", tablet, {}, "no tokens at all, $ alone"},
        {"x$IOS7TAG.png", tablet, {}, "x-7.png"},
        {"x$IOS7TAG.png", facts(false, "computer", 6), {}, "x.png"},
        {"v$VERSION ($BUILD)", tablet, {}, "v0.1 (1)"},
        // Caller tokens come last, so they also reach text a built-in token put in.
        {"$DEVICE $A", facts(false, "model $A", 7), {{"$A", "a"}}, "model a a"},
        {"$QRCODEURL $QRCODEURL", tablet, {{"$QRCODEURL", "file:///q.png"}}, "file:///q.png file:///q.png"},
        {"$A", tablet, {{"$A", "$B"}, {"$B", "b"}}, "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(HelpController::fillTokens(c.page, c.device, c.replacements), c.expected) << c.page;
}

TEST(HelpController, AppInfoLaysLocalisedValuesOver) {
    fnd::Value info = RatePrompt::appInfo();
    EXPECT_EQ(info["CFBundleDisplayName"].stringValue(), "Velmora");
    EXPECT_FALSE(info["CFBundleVersion"].stringValue().empty());
    // The overlay works key by key: the display name is replaced, Extra is added, and CFBundleName
    // keeps its base value.
    ApplicationInfo::setLocalizedInfoDictionary(fnd::Value::dictionary({{"CFBundleDisplayName", "Velmóra"}, {"Extra", 1}}));
    info = RatePrompt::appInfo();
    EXPECT_EQ(info["CFBundleDisplayName"].stringValue(), "Velmóra");
    EXPECT_EQ(info["CFBundleName"].stringValue(), "Velmora");
    EXPECT_EQ(info["Extra"].integerValue(), 1);
    // Clearing the overlay brings the base values back, also for tests that run later.
    ApplicationInfo::setLocalizedInfoDictionary(nullptr);
    EXPECT_EQ(RatePrompt::appInfo()["CFBundleDisplayName"].stringValue(), "Velmora");
}

TEST(HelpController, ShowsABundlePageWithoutSelectionOrMenu) {
    for (const char* page : {"help", "quickstart", "about", "shareEmail"})
        EXPECT_FALSE(ApplicationInfo::pathForResource(page, "html").empty()) << page;
    EXPECT_FALSE(ApplicationInfo::pathForResource("shareEmail", "txt").empty());
    EXPECT_TRUE(ApplicationInfo::pathForResource("missing", "html").empty());

    auto help = std::make_shared<HelpController>();
    EXPECT_EQ(help->title(), "Help");
    EXPECT_EQ(help->file(), "help");
    ASSERT_TRUE(help->navigationItem().rightBarButtonItem());

    auto about = std::make_shared<HelpController>("About", "about");
    // Setting a token a second time replaces its value instead of adding a pair, so the old path
    // cannot win.
    about->setReplacementString("file:///tmp/old.png", "$QRCODEURL");
    about->setReplacementString("file:///tmp/qrcode.png", "$QRCODEURL");
    ASSERT_EQ(about->replacements().size(), 1u);
    ASSERT_TRUE(about->view());
    auto web = about->webView();
    ASSERT_TRUE(web);
    EXPECT_EQ(web->delegate(), about.get());
    EXPECT_FALSE(web->canBecomeFirstResponder());
    EXPECT_FALSE(web->canPerformAction("copy:", nullptr));
    EXPECT_FALSE(web->canPerformAction("select:", nullptr));
    // Lets queued loading finish before the text is read.
    fnd::RunLoop::main().runOnce();
    const std::string text = web->plainText();
    EXPECT_NE(text.find("Version 0.1 (build 1)"), std::string::npos) << text;
    // A remaining dollar sign would mean that some token on the page was not filled.
    EXPECT_EQ(text.find('$'), std::string::npos) << text;

    // With neither a parent nor a presenter, Done does nothing.
    EXPECT_TRUE(about->navigationItem().rightBarButtonItem()->sendAction());
    // The test gives up its controller before the loop runs, so work still queued has to cope
    // without it.
    about.reset();
    fnd::RunLoop::main().runOnce();
}

/*
 * Loads a small help page from a string with a folder as its base, then follows its links by
 * touch. A link to the web must go to the URL opener, while a link to a neighbouring file must
 * replace the page in the same view. Loads finish on a later turn of the run loop, so results are
 * read after turn().
 */
#include "platform/ui/Image.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/UiFixture.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Permits each load and keeps the URLs it was asked about.
struct Recorder : WebViewDelegate {
    std::vector<std::string> asked;
    int finished = 0;
    bool webViewShouldStartLoadWithRequest(WebView&, const std::string& url, WebViewNavigationType) override {
        asked.push_back(url);
        return true;
    }
    void webViewDidFinishLoad(WebView&) override { ++finished; }
};

class WebViewTest : public vtest::UiTest {
protected:
    void TearDown() override {
        // The opener is shared by all web views and captures a local of the test, so it must not
        // outlast the test.
        WebView::setURLOpener(nullptr);
        UiTest::TearDown();
    }
};

TEST_F(WebViewTest, AHelpPageShowsItsRelativeImageAndSendsWebLinksOut) {
    vtest::TempDir dir;
    // The image and the linked page have to exist on disk before anything refers to them.
    Image::filled({20, 20}, Color::red())->writePNG(dir.path() + "/dot.png");
    std::ofstream(dir.path() + "/about.html") << "<p>About page</p>";
    std::string html = "<h1>Help</h1><p><img src='dot.png' width='20' height='20'></p>"
                       "<p><a href='https://example.org/x'>site</a></p><p><a href='about.html'>about</a></p>";
    auto window = std::make_shared<Window>(Rect{0, 0, 400, 300});
    auto web = View::make<WebView>(Rect{0, 0, 400, 300});
    window->setRootView(View::make(window->bounds()));
    window->rootView()->addSubview(web);
    Recorder rec;
    web->setDelegate(&rec);
    // The trailing slash makes the base a folder, so 'dot.png' resolves to a file inside it.
    web->loadHTMLString(html, dir.path() + "/");
    EXPECT_TRUE(web->isLoading());
    EXPECT_EQ(rec.finished, 0) << "loading finishes on the next turn";
    turn();
    EXPECT_EQ(rec.finished, 1);
    EXPECT_TRUE(web->hasLoadedImage("file://" + dir.path() + "/dot.png"));
    EXPECT_NE(web->plainText().find("Help"), std::string::npos);

    std::vector<std::string> opened;
    WebView::setURLOpener([&](const std::string& u) { opened.push_back(u); return true; });
    // Find the link lines by scanning down the left edge.
    auto findLink = [&](const std::string& want) -> std::optional<Point> {
        for (double y = 0; y < 300; y += 2)
            for (double x = 8; x < 60; x += 4)
                if (web->linkAt({x, y}) == want) return Point{x, y};
        return std::nullopt;
    };
    auto site = findLink("https://example.org/x");
    ASSERT_TRUE(site);
    // The web view fills the window from (0, 0), so a point found in the view can be sent as a
    // window point unchanged.
    window->sendTouch(TouchPhase::Began, *site);
    window->sendTouch(TouchPhase::Ended, *site);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/x"});

    auto about = findLink("file://" + dir.path() + "/about.html");
    ASSERT_TRUE(about);
    window->sendTouch(TouchPhase::Began, *about);
    window->sendTouch(TouchPhase::Ended, *about);
    turn();
    EXPECT_EQ(web->plainText(), "About page") << "a page of the bundle loads in place";
    EXPECT_EQ(rec.asked.size(), 2u);
    // Still the one web link: opening the local page did not go through the opener.
    EXPECT_EQ(opened.size(), 1u);

    // The image is drawn: red pixels near the top of the first page.
    web->loadHTMLString(html, dir.path() + "/");
    turn();
    auto img = web->renderToImage();
    bool red = false;
    // Stops at the first red pixel. Searching an area avoids depending on the heading's exact
    // height.
    for (int y = 0; y < 120 && !red; ++y)
        for (int x = 0; x < 60 && !red; ++x) red = vtest::near(img->pixel(x, y), {255, 0, 0, 255}, 10);
    EXPECT_TRUE(red);
}

} // namespace

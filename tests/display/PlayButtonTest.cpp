// The play button: presses, taps and holds with scripted touches on the virtual clock, the busy
// and disabled rules, the redraw threshold, the spoken hint, and both drawing styles probed by pixel.
#include "display/PlayButton.h"

#include "tests/platform/ui/UiFixture.h"

#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/touch/TouchSynth.h"

using namespace ui;

namespace {

// Sends scripted touches to a MagicPlayButton in a window and compares the actions it sends, its
// redraw count, its hint and its pixels with what is expected. The three actions append to one
// log, each entry carrying its time since t0, so a single comparison covers which actions came, in
// what order and when. The clock moves only as the tests wait on the synth. The drawing tests
// render a button to an image and probe single pixels.
class PlayButtonTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 200, 200});
        button = View::make<MagicPlayButton>(Rect{50, 50, 44, 44});
        window->addSubview(button);
        button->setTarget(this);
        button->setPressAction([this](MagicPlayButton*) { log.push_back("press@" + stamp()); });
        button->setTapReleaseAction([this](MagicPlayButton*) { log.push_back("release@" + stamp()); });
        button->setHoldAction([this](MagicPlayButton*) { log.push_back("hold@" + stamp()); });
        synth = std::make_unique<TouchSynth>(*window);
        t0 = now();
    }
    void TearDown() override {
        // The synth works on the window, so it goes before the button and the window.
        synth.reset();
        button.reset();
        window.reset();
        // One test changes the shared device to an older system and another idiom. Restoring them
        // here keeps later tests unaffected even if that test stops early.
        Device::current().setSystemVersion("7.0");
        Device::current().resetIdiom();
        UiTest::TearDown();
    }
    // Rounds to whole tenths of a second, so small floating-point errors in the clock do not
    // matter: 0.2 s gives "2" and 1.0 s gives "10".
    std::string stamp() const { return std::to_string(int(std::lround((now() - t0) * 10))); }
    std::shared_ptr<Window> window;
    std::shared_ptr<MagicPlayButton> button;
    std::unique_ptr<TouchSynth> synth;
    std::vector<std::string> log;
    double t0 = 0;
};

TEST_F(PlayButtonTest, TapsHoldsAndTheBusyAndDisabledRules) {
    struct Case {
        const char* name;
        bool busy, enabled;
        double hold;
        std::vector<std::string> want;  // action@tenths of a second
        bool highlightedWhileDown;
    };
    // A hold fires at 1.0 s and replaces the release. A busy button sends neither press nor hold,
    // but does send the release however long the touch lasted. A disabled one sends nothing.
    const Case cases[] = {
        {"quick tap", false, true, 0.2, {"press@0", "release@2"}, true},
        {"hold 1.2 s", false, true, 1.2, {"press@0", "hold@10"}, true},
        {"busy", true, true, 0.2, {"release@2"}, false},
        {"busy hold", true, true, 1.2, {"release@12"}, false},
        {"disabled", false, false, 1.2, {}, true},
    };
    for (const Case& c : cases) {
        log.clear();
        button->setBusy(c.busy);
        button->setEnabled(c.enabled);
        EXPECT_EQ(button->alpha(), c.enabled ? 1.0 : 0.5) << c.name;
        // Restarting the time base makes the press of each case read as 0, although the same
        // button and clock run through all cases.
        t0 = now();
        synth->down(1, {72, 72});
        // The disabled row holds true, but combining it with enabled makes its expectation false.
        EXPECT_EQ(button->highlighted(), c.highlightedWhileDown && c.enabled) << c.name;
        synth->wait(c.hold);
        synth->up(1);
        EXPECT_FALSE(button->highlighted()) << c.name;
        // After the quick tap this runs to 1.7 s, well past the 1.0 s at which a hold still
        // pending would fire.
        synth->wait(1.5);  // no late hold after the release
        EXPECT_EQ(log, c.want) << c.name;
    }
}

TEST_F(PlayButtonTest, CancelledTouchSendsNothingMore) {
    synth->down(1, {72, 72});
    synth->cancel(1);
    EXPECT_FALSE(button->highlighted());
    // Two seconds cover the hold time, so neither a hold nor a release may follow the cancel.
    synth->wait(2);
    EXPECT_EQ(log, std::vector<std::string>{"press@0"});
}

TEST_F(PlayButtonTest, RedrawsOnlyForRealChanges) {
    button->setProgress(0.5f);
    auto before = button->redrawRequests();
    button->setProgress(0.50005f);
    // A change of 0.00005 is below the threshold: it asks for no redraw, and the stored progress
    // stays at 0.5 too.
    EXPECT_EQ(button->redrawRequests(), before);
    EXPECT_EQ(button->progress(), 0.5f);
    button->setProgress(0.6f);
    EXPECT_EQ(button->redrawRequests(), before + 1);
    before = button->redrawRequests();
    button->setHighlighted(false);
    EXPECT_EQ(button->redrawRequests(), before);
    button->setHighlighted(true);
    EXPECT_EQ(button->redrawRequests(), before + 1);
}

TEST_F(PlayButtonTest, SpokenHint) {
    EXPECT_EQ(button->accessibilityHint(), "Stopped.");
    button->setProgress(0.256f);
    button->setPlaying(true);
    // 25.6 % is rounded to 26. With progress above zero, a button that is not playing says Paused
    // instead of Stopped.
    EXPECT_EQ(button->accessibilityHint(), "Playing, 26%");
    button->setPlaying(false);
    EXPECT_EQ(button->accessibilityHint(), "Paused, 26%");
}

TEST_F(PlayButtonTest, SpinnerSitsAboveTheCentre) {
    Rect a = button->activity()->frame();
    // For a spinner of 20 × 20 this would be x = 12 − 0.5 = 11.5 and y = 12 − 2 = 10.
    EXPECT_EQ(a.origin, Point((44 - a.width()) / 2 - 0.5, (44 - a.height()) / 2 - 2));
    button->setBusy(true);
    EXPECT_TRUE(button->activity()->isAnimating());
    EXPECT_FALSE(button->activity()->isHidden());
    button->setBusy(false);
    EXPECT_TRUE(button->activity()->isHidden());
}

TEST_F(PlayButtonTest, OlderStyleFaceIsCentredBelowTheInset) {
    // In 44 points the face takes its full diameter, 2 × 16.5 = 33, centred on (21, 21). In 30
    // points that does not fit, so it shrinks to 28.
    EXPECT_EQ(MagicPlayButton::olderFaceRect({0, 0, 44, 44}, 16.5f), Rect(4.5, 4.5, 33, 33));
    EXPECT_EQ(MagicPlayButton::olderFaceRect({0, 0, 30, 40}, 16.5f), Rect(1, 1, 28, 28));

    Device::current().setSystemVersion("6.1");
    Device::current().setIdiom(UserInterfaceIdiom::Pad);
    auto old = View::make<MagicPlayButton>(Rect{0, 0, 44, 44});
    auto img = old->renderToImage();
    EXPECT_EQ(img->pixel(2, 2).a, 0) << "outside the face";
    // Near the face's top edge the gradient is close to its top colour (0.651, 0.675, 0.698).
    const double f = (8.5 - 4.5) / 33;
    // Row 8 has its centre at 8.5, so f = 4 / 33 ≈ 0.12 and red becomes 0.651 − 0.347 × 0.12 ≈
    // 0.609, or 155.
    auto lerp = [f](double a, double b) { return std::uint8_t(std::lround((a + (b - a) * f) * 255)); };
    EXPECT_TRUE(vtest::near(img->pixel(21, 8), {lerp(0.651, 0.304), lerp(0.675, 0.323), lerp(0.698, 0.345), 255}, 8))
        << int(img->pixel(21, 8).r);
    // The progress ring (radius 14, width 3) in (0.5, 0.8, 1.0), clockwise from the top.
    old->setProgress(0.25f);
    img = old->renderToImage();
    EXPECT_TRUE(vtest::near(img->pixel(21, 7), {128, 204, 255, 255}, 12));
    // This point is on the ring too, but three quarters of the way round, beyond a progress of
    // 0.25.
    EXPECT_FALSE(vtest::near(img->pixel(7, 21), {128, 204, 255, 255}, 40));
}

TEST_F(PlayButtonTest, FlatStyleRingFollowsProgressInTheTint) {
    button->setProgress(0.25f);
    auto img = button->renderToImage();
    const Color tint = button->tintColor();
    const Image::Pixel want{std::uint8_t(std::lround(tint.r() * 255)), std::uint8_t(std::lround(tint.g() * 255)),
                            std::uint8_t(std::lround(tint.b() * 255)), 255};
    // R = 0.4 × 44 = 17.6 about (22, 22): the top of the ring is drawn, the left quarter is not.
    EXPECT_TRUE(vtest::near(img->pixel(22, 4), want, 60)) << int(img->pixel(22, 4).a);
    EXPECT_LT(img->pixel(4, 22).a, 40);
    // The pixel's centre is 12.5 right of and 12.5 above the middle, a distance of about 17.7.
    // That is an eighth of a turn, inside the drawn quarter.
    EXPECT_GT(img->pixel(34, 9).a, 100) << "the arc at 45 degrees";
}

} // namespace

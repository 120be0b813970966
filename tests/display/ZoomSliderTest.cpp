// The zoom slider: speed zones below and above the track, re-anchoring, the kept value on lift,
// the loupe's growth and removal, and the spoken speed and value.
#include "display/ZoomSlider.h"

#include "tests/platform/ui/UiFixture.h"

#include "platform/foundation/Format.h"
#include "platform/ui/Window.h"
#include "platform/ui/accessibility/Accessibility.h"
#include "platform/ui/touch/TouchSynth.h"

using namespace ui;

namespace {
struct Detail : ZoomSliderDetailSource {
    std::string zoomSliderDetail(ZoomSlider& s) override { return fnd::format("%.2f", s.value()); }
};
} // namespace

class ZoomSliderTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        win = View::make<Window>(Rect{0, 0, 600, 400});
        // A 200-point track: the platform's track is the bounds less 2 points each side.
        slider = View::make<ZoomSlider>(Rect{100, 200, 204, 23});
        win->addSubview(slider);
        slider->setValue(0.5);
        slider->addTarget(this, "changed:", ControlEventValueChanged, [this](Control*) { ++changes; });
        touches = std::make_unique<TouchSynth>(*win);
        turn();
    }
    void TearDown() override {
        Accessibility::setVoiceOverRunningOverride(std::nullopt);
        UiTest::TearDown();
    }
    /** The thumb's centre in window coordinates. */
    Point thumb() const {
        slider->layoutIfNeeded();
        return slider->convertPointToView(slider->thumbView()->center(), nullptr);
    }
    const double centreY = 200 + 11.5;
    std::shared_ptr<Window> win;
    std::shared_ptr<ZoomSlider> slider;
    std::unique_ptr<TouchSynth> touches;
    int changes = 0;
};

TEST_F(ZoomSliderTest, SpeedZonesBelowAndAboveTheCentreLine) {
    struct Case {
        double offset;
        int zoom;
    };
    for (Case c : {Case{0, 1}, Case{19, 1}, Case{19.9, 1}, Case{-19.9, 1}, Case{-19, 1}, Case{20, 2}, Case{39.5, 2},
                   Case{40, 4}, Case{59, 4}, Case{60, 8}, Case{500, 8}, Case{-20, 8}, Case{-300, 8}})
        EXPECT_EQ(ZoomSlider::zoomForOffset(c.offset), c.zoom) << c.offset;
    EXPECT_EQ(ZoomSlider::loupeSide(1), 22);
    EXPECT_EQ(ZoomSlider::loupeSide(8), 154);
}

TEST_F(ZoomSliderTest, WithinTheBandItDragsLikeThePlatformSlider) {
    auto plain = View::make<Slider>(Rect{100, 300, 204, 23});
    win->addSubview(plain);
    plain->setValue(0.5);
    turn();
    const Point a = thumb();
    const Point b = a + Point{0, 100};
    touches->down(1, a);
    touches->down(2, b);
    for (double dx : {10.0, -30.0, 55.0, 80.0}) {
        touches->move(1, a + Point{dx, 18});
        touches->move(2, b + Point{dx, 18});
        EXPECT_DOUBLE_EQ(slider->value(), plain->value()) << dx;
        EXPECT_EQ(slider->loupeView(), nullptr);
    }
    touches->up(1);
    touches->up(2);
    EXPECT_DOUBLE_EQ(slider->value(), plain->value());
}

TEST_F(ZoomSliderTest, FineSpeedsReanchorAndTheLiftKeepsTheValue) {
    const Point a = thumb();
    touches->down(1, a);
    touches->move(1, a + Point{0, 25});  // half speed: anchored here
    EXPECT_NEAR(slider->value(), 0.5, 1e-9);
    EXPECT_EQ(slider->zoomScale(), 2);
    touches->move(1, a + Point{40, 25});
    EXPECT_NEAR(slider->value(), 0.6, 1e-6);  // 40 points at half speed on 200 points
    touches->move(1, a + Point{40, 45});  // quarter speed from here: no jump
    EXPECT_NEAR(slider->value(), 0.6, 1e-6);
    touches->move(1, a + Point{80, 45});
    EXPECT_NEAR(slider->value(), 0.65, 1e-6);
    touches->move(1, a + Point{80, -25});  // above the track: an eighth
    EXPECT_EQ(slider->zoomScale(), 8);
    touches->move(1, a + Point{0, -25});
    EXPECT_NEAR(slider->value(), 0.6, 1e-6);
    touches->move(1, a + Point{-40, -25});
    EXPECT_NEAR(slider->value(), 0.575, 1e-6);
    const int before = changes;
    touches->up(1);
    EXPECT_NEAR(slider->value(), 0.575, 1e-6);
    EXPECT_EQ(changes, before + 2);  // the platform's end, then the restored value again
    EXPECT_EQ(slider->zoomScale(), 1);
    EXPECT_EQ(slider->loupeView(), nullptr);

    // The platform limits the value to the range; back in the band its own tracking takes over.
    const Point b = thumb();
    touches->down(1, b);
    touches->move(1, b + Point{0, 30});
    touches->move(1, b + Point{-2000, 30});
    EXPECT_EQ(slider->value(), 0);
    touches->move(1, b + Point{-2000, 5});
    EXPECT_EQ(slider->zoomScale(), 1);
    EXPECT_EQ(slider->loupeView(), nullptr);
    EXPECT_EQ(slider->value(), 0);
    touches->cancel(1);
}

TEST_F(ZoomSliderTest, LoupeGrowsBehindTheThumbAndLeavesAfterItsFade) {
    Detail detail;
    slider->setDetailSource(&detail);
    const Point a = thumb();
    touches->down(1, a);
    touches->move(1, a + Point{0, 25});
    ImageView* loupe = slider->loupeView();
    ASSERT_NE(loupe, nullptr);
    auto& subs = slider->subviews();
    auto at = [&](const View* v) {
        return std::find_if(subs.begin(), subs.end(), [v](const ViewPtr& s) { return s.get() == v; }) - subs.begin();
    };
    EXPECT_EQ(at(loupe) + 1, at(slider->thumbView()));  // just below the thumb
    EXPECT_EQ(loupe->frame().size, Size(66, 66));
    EXPECT_EQ(loupe->center(), Point(std::round(slider->thumbView()->center().x), std::round(slider->thumbView()->center().y)));
    EXPECT_EQ(slider->zoomIndicator()->text(), "½");
    EXPECT_NEAR(slider->zoomIndicator()->center().x, 16.5, 0.5);
    EXPECT_EQ(slider->zoomIndicator()->center().y, 33);
    EXPECT_EQ(slider->detailLabel()->frame().origin.x, 46);
    EXPECT_NEAR(slider->detailLabel()->frame().midY(), 33, 0.5);
    EXPECT_LT(loupe->layer().presentationOpacity(), 0.05);
    advance(0.25);
    EXPECT_EQ(loupe->layer().presentationOpacity(), 1);
    EXPECT_LT(slider->zoomIndicator()->layer().presentationOpacity(), 0.05);  // waits a quarter second
    advance(0.25);
    EXPECT_EQ(slider->zoomIndicator()->layer().presentationOpacity(), 1);
    EXPECT_EQ(slider->detailLabel()->layer().presentationOpacity(), 1);

    // The loupe follows the thumb, and the detail shows the value.
    touches->move(1, a + Point{40, 25});
    EXPECT_EQ(slider->detailLabel()->text(), "0.60");
    EXPECT_EQ(loupe->center(), Point(std::round(slider->thumbView()->center().x), std::round(slider->thumbView()->center().y)));
    touches->move(1, a + Point{40, 65});
    EXPECT_EQ(slider->zoomIndicator()->text(), "⅛");
    EXPECT_EQ(loupe->frame().size, Size(154, 154));

    // Drawn behind the thumb: the loupe's dark face covers points within its radius only.
    advance(0.5);
    auto img = win->renderToImage(1);
    const Point c = win->convertPointFromView(loupe->center(), slider.get());
    EXPECT_GT(img->pixel(int(c.x), int(c.y - 60)).a, 200);
    EXPECT_LT(img->pixel(int(c.x), int(c.y - 60)).r, 80);
    EXPECT_EQ(img->pixel(int(c.x - 70), int(c.y - 70)), img->pixel(5, 5));  // the window's own background

    // Back to the band: the slider lets go at once, the loupe fades and leaves 0.5 s later.
    std::weak_ptr<View> weak = loupe->shared_from_this();
    touches->move(1, a + Point{40, 0});
    EXPECT_EQ(slider->loupeView(), nullptr);
    EXPECT_EQ(slider->zoomScale(), 1);
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock()->superview(), slider.get());
    EXPECT_EQ(weak.lock()->alpha(), 0);
    advance(0.49);
    EXPECT_FALSE(weak.expired());
    advance(0.02);
    EXPECT_TRUE(weak.expired());
    touches->up(1);
}

TEST_F(ZoomSliderTest, WithoutADetailSourceTheLabelStaysHidden) {
    const Point a = thumb();
    touches->down(1, a);
    touches->move(1, a + Point{0, 25});
    touches->move(1, a + Point{20, 25});
    advance(0.6);
    ASSERT_NE(slider->detailLabel(), nullptr);
    EXPECT_EQ(slider->detailLabel()->layer().presentationOpacity(), 0);
    EXPECT_EQ(slider->zoomIndicator()->layer().presentationOpacity(), 1);
    touches->up(1);
}

TEST_F(ZoomSliderTest, AnnouncesSpeedAndValueWhenTheFingerRests) {
    Accessibility::setVoiceOverRunningOverride(true);
    AccessibilitySink sink;
    Detail detail;
    slider->setDetailSource(&detail);
    const Point a = thumb();
    touches->down(1, a);
    touches->move(1, a + Point{0, 25});
    advance(0.1);
    touches->move(1, a + Point{20, 25});  // the pending announcement moves on
    advance(0.2);
    EXPECT_TRUE(sink.announcements().empty());
    advance(0.1);
    EXPECT_EQ(sink.announcements(), std::vector<std::string>{"Half speed, 0.55"});  // the first includes the value
    touches->move(1, a + Point{40, 25});
    advance(0.3);
    touches->move(1, a + Point{40, 45});  // a new speed at the same value
    advance(0.3);
    EXPECT_EQ(sink.announcements(), (std::vector<std::string>{"Half speed, 0.55", "0.60", "Quarter speed"}));
    touches->up(1);

    // Without a detail source only the speed is spoken.
    slider->setDetailSource(nullptr);
    sink.clear();
    const Point b = thumb();
    touches->down(1, b);
    touches->move(1, b + Point{0, -30});
    touches->move(1, b + Point{30, -30});
    advance(0.3);
    EXPECT_EQ(sink.announcements(), std::vector<std::string>{"One-eighth speed"});
    touches->up(1);
}

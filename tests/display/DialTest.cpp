// The dial: drags relative to the touch-down point, detents, the lamp ring and notch, the value
// bubble, screen-reader steps and announcements, and the track-gain knob's scroll blocking.
#include "display/DialView.h"

#include "tests/platform/ui/UiFixture.h"

#include "platform/foundation/Format.h"
#include "platform/ui/Device.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "platform/ui/accessibility/Accessibility.h"
#include "platform/ui/touch/TouchSynth.h"

using namespace ui;

class DialTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        win = View::make<Window>(Rect{0, 0, 600, 400});
        dial = View::make<DialView>(Rect{200, 150, 80, 80});
        win->addSubview(dial);
        dial->setTarget(owner, [this](DialView*) { ++actions; });
        touches = std::make_unique<TouchSynth>(*win);
    }
    void TearDown() override {
        Accessibility::setVoiceOverRunningOverride(std::nullopt);
        Screen::setScale(0);
        UiTest::TearDown();
    }
    /** One finger down on the dial's centre, moved by (dx, dy), lifted. */
    void drag(double dx, double dy) {
        touches->down(1, {240, 190});
        touches->move(1, {240 + dx, 190 + dy});
        touches->up(1);
    }
    std::shared_ptr<Window> win;
    std::shared_ptr<DialView> dial;
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    int actions = 0;
    std::unique_ptr<TouchSynth> touches;
};

TEST_F(DialTest, DragsMoveRelativeToTheTouchAndStopAtTheEnds) {
    EXPECT_EQ(dial->position(), 0);
    touches->down(1, {240, 190});
    EXPECT_EQ(dial->position(), 0);  // no jump on touch-down
    touches->move(1, {290, 190});
    EXPECT_NEAR(dial->position(), 0.25, 1e-6);
    touches->move(1, {340, 190});
    EXPECT_NEAR(dial->position(), 0.5, 1e-6);
    touches->up(1);
    EXPECT_EQ(actions, 2);
    drag(0, -100);  // upwards raises
    EXPECT_EQ(dial->position(), 1);
    drag(-20, -20);  // left lowers, up raises: they cancel
    EXPECT_EQ(dial->position(), 1);

    // Horizontal only: a vertical drag does nothing.
    dial->setMode(1);
    drag(0, 100);
    EXPECT_EQ(dial->position(), 1);
    drag(-400, 0);
    EXPECT_EQ(dial->position(), 0);

    // The public value maps the position onto the range.
    dial->setMinValue(-1);
    dial->setMaxValue(3);
    dial->setValue(2);
    EXPECT_NEAR(dial->position(), 0.75, 1e-6);
    EXPECT_NEAR(dial->value(), 2, 1e-6);
    dial->setValue(9);
    EXPECT_EQ(dial->position(), 1);
    // Equal bounds leave no NaN behind.
    dial->setMinValue(2);
    dial->setMaxValue(2);
    dial->setValue(5);
    EXPECT_EQ(dial->position(), 0);
    EXPECT_EQ(dial->value(), 2);
}

TEST_F(DialTest, DetentsCaptureWithinThreeHundredthsFirstAddedWinning) {
    dial->addNotchAt(0.5f);
    dial->addNotchAt(0.51f);
    struct Case {
        double dx;
        float want;
    };
    for (Case c : {Case{93, 0.465f}, Case{95, 0.5f}, Case{104, 0.5f}, Case{105, 0.5f}, Case{107, 0.51f}, Case{110, 0.55f}}) {
        dial->setValue(0);
        drag(c.dx, 0);
        EXPECT_NEAR(dial->position(), c.want, 1e-6) << c.dx;
    }
}

TEST_F(DialTest, LampsLightInProportionAndSitOnTheRing) {
    ASSERT_EQ(dial->dialLamps().size(), 16u);
    dial->setValue(0.53125f);  // 8.5 lamps
    for (std::size_t k = 0; k < 16; ++k) {
        const double want = k < 8 ? 1 : k == 8 ? 0.5 : 0;
        EXPECT_NEAR(dial->dialLamps()[k]->alpha(), want, 1e-6) << k;
        EXPECT_EQ(dial->unlitLamps()[k]->alpha(), 0.75);
    }
    dial->setValue(1);
    for (auto& lamp : dial->dialLamps()) EXPECT_EQ(lamp->alpha(), 1);

    // Lamp 0 at the bottom left, the last at the bottom right, 30 points from the centre.
    const double d = 30 / std::sqrt(2.0);
    EXPECT_NEAR(dial->dialLamps().front()->center().x, 40 - d, 1e-9);
    EXPECT_NEAR(dial->dialLamps().front()->center().y, 40 + d, 1e-9);
    EXPECT_NEAR(dial->dialLamps().back()->center().x, 40 + d, 1e-9);
    EXPECT_NEAR(dial->dialLamps().back()->center().y, 40 + d, 1e-9);

    // The track-gain knob: 24 lamps of its own about a centre one point lower.
    auto gain = View::make<VelmoraDialView>(Rect{0, 0, 80, 80});
    ASSERT_EQ(gain->dialLamps().size(), 24u);
    EXPECT_EQ(gain->litDotName(), "dial-dot-lit.png");
    EXPECT_NEAR(gain->dialLamps()[0]->center().y, 41 + d, 1e-9);
    EXPECT_NEAR(gain->dialLamps()[0]->image()->size().width, 4, 1e-9);

    // A single lamp is lit from the first step without dividing by zero.
    class OneLamp : public DialView {
    public:
        OneLamp() : DialView(Rect{0, 0, 80, 80}, Appearance{"Meter-Dot.png", "Meter-Dot-Lit.png", 1, 30, {}}) {}
    };
    auto one = View::make<OneLamp>();
    ASSERT_EQ(one->dialLamps().size(), 1u);
    EXPECT_TRUE(std::isfinite(one->dialLamps()[0]->center().x));
    one->setValue(0.25f);
    EXPECT_NEAR(one->dialLamps()[0]->alpha(), 0.25, 1e-6);
    one->setValue(1);
    EXPECT_EQ(one->dialLamps()[0]->alpha(), 1);
}

TEST_F(DialTest, NotchTurnsThroughTheSweepAndSnapsOnLowDensityScreens) {
    struct Case {
        double scale;
        float position;
        Point centre;
    };
    const double d = 16 / std::sqrt(2.0);
    for (Case c : {Case{2, 0.5f, {40, 24}}, Case{2, 0, {40 - d, 40 + d}}, Case{2, 1, {40 + d, 40 + d}},
                   Case{1, 0.5f, {40.5, 23.5}}, Case{1, 0, {40 - 11 + 0.5, 40 + 11 - 0.5}}}) {
        Screen::setScale(c.scale);
        dial->setValue(c.position);
        EXPECT_NEAR(dial->notch()->center().x, c.centre.x, 1e-9) << c.scale << " " << c.position;
        EXPECT_NEAR(dial->notch()->center().y, c.centre.y, 1e-9) << c.scale << " " << c.position;
    }
    Screen::setScale(2);
    dial->setNotchRadius(19.75f);
    dial->setValue(0.5f);
    EXPECT_NEAR(dial->notch()->center().y, 40 - 19.75, 1e-6);
}

TEST_F(DialTest, BubbleShowsTheValueWhileTouchedSizedOnceForTheWidestText) {
    dial->setTooltipFormat("%.1f dB");
    dial->setMinValue(-60);
    dial->setMaxValue(0);
    dial->setValue(-60);
    touches->down(1, {240, 190});
    PopupBubbleView* bubble = dial->tooltip();
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->superview(), win.get());
    EXPECT_EQ(bubble->text(), "-60.0 dB");
    const double width = bubble->frame().width();
    EXPECT_GT(width, Font::systemFontOfSize(17).sizeOfString("-60.0 dB").width + 16);  // room for "MM"
    EXPECT_NEAR(bubble->arrowTarget().x, 40, 1.0);
    EXPECT_NEAR(bubble->arrowTarget().y, 80.0 / 6, 1.0);
    EXPECT_EQ(bubble->frame().height(), 31);
    touches->move(1, {340, 190});
    EXPECT_EQ(bubble->text(), "-30.0 dB");
    EXPECT_EQ(bubble->frame().width(), width);
    std::weak_ptr<View> weak = bubble->shared_from_this();
    touches->up(1);
    EXPECT_EQ(dial->tooltip(), nullptr);
    advance(0.6);
    EXPECT_TRUE(weak.expired());

    // The spoken text has its own format and both take the scale.
    dial->setTooltipScale(2);
    dial->setAccessibleTooltipFormat("%.0f decibels");
    EXPECT_EQ(dial->formatTooltip(false), "-60.0 dB");
    EXPECT_EQ(dial->formatTooltip(true), "-60 decibels");
    EXPECT_EQ(dial->accessibilityValue(), "-60 decibels");
    struct Formatter : DialViewTooltipFormatting {
        std::string formatDialView(const DialView& d, bool spoken) override {
            return fnd::format(spoken ? "spoken %.2f" : "shown %.2f", double(d.position()));
        }
    } formatter;
    dial->setTooltipFormatter(&formatter);
    EXPECT_EQ(dial->formatTooltip(true), "spoken 0.50");
    dial->setTooltipFormatter(nullptr);

    // Without a format or formatter there is no bubble.
    auto plain = View::make<DialView>(Rect{0, 0, 80, 80});
    win->addSubview(plain);
    touches->down(2, {40, 40});
    EXPECT_EQ(plain->tooltip(), nullptr);
    touches->up(2);
    EXPECT_EQ(win->subviews().size(), 2u);
}

TEST_F(DialTest, ScreenReaderStepsAndDebouncedAnnouncements) {
    AccessibilitySink sink;
    EXPECT_TRUE(dial->accessibilityTraits() & AccessibilityTraitAdjustable);
    EXPECT_TRUE(dial->accessibilityTraits() & AccessibilityTraitUpdatesFrequently);
    dial->setTooltipFormat("%.2f");
    dial->setValue(0.5f);
    dial->accessibilityIncrement();
    EXPECT_NEAR(dial->value(), 0.55, 1e-6);
    EXPECT_EQ(actions, 1);
    dial->accessibilityDecrement();
    dial->accessibilityDecrement();
    EXPECT_NEAR(dial->value(), 0.45, 1e-6);
    EXPECT_EQ(actions, 3);

    // Spoken 0.5 s after the last move, once, and only while a screen reader runs.
    Accessibility::setVoiceOverRunningOverride(true);
    touches->down(1, {240, 190});
    touches->move(1, {250, 190});
    advance(0.3);
    touches->move(1, {260, 190});
    advance(0.45);
    EXPECT_TRUE(sink.announcements().empty());
    advance(0.1);
    EXPECT_EQ(sink.announcements(), std::vector<std::string>{"0.55"});
    touches->up(1);
    Accessibility::setVoiceOverRunningOverride(false);
    drag(10, 0);
    advance(1);
    EXPECT_EQ(sink.announcements().size(), 1u);

    // A target that has gone receives nothing.
    owner.reset();
    const int before = actions;
    dial->accessibilityIncrement();
    drag(10, 0);
    EXPECT_EQ(actions, before);
}

TEST_F(DialTest, TrackGainKnobBlocksItsTableScrollingExactlyWhileTouched) {
    auto table = ScrollView::make(Rect{0, 0, 600, 400});
    table->setContentSize({600, 2000});
    win->addSubview(table);
    auto knob = View::make<VelmoraDialView>(Rect{100, 100, 80, 80});
    table->addSubview(knob);
    knob->setScroller(table);

    // The table holds content touches back for 0.15 s; the knob blocks it from then on.
    touches->down(1, {140, 140});
    touches->wait(0.2);
    EXPECT_FALSE(table->isScrollEnabled());
    for (int i = 1; i <= 10; ++i) {
        touches->move(1, {140, 140 - 8.0 * i});
        touches->wait(0.016);
    }
    EXPECT_EQ(table->contentOffset(), Point(0, 0));
    EXPECT_NEAR(knob->position(), 0.4, 1e-5);
    touches->up(1);
    EXPECT_TRUE(table->isScrollEnabled());

    // The same drag beside the knob scrolls the table.
    touches->drag({400, 300}, {400, 200}, 0.2, 10);
    EXPECT_GT(table->contentOffset().y, 50);

    // A cancelled touch gives scrolling back too.
    table->setContentOffset({0, 0});
    touches->down(2, {140, 140});
    touches->wait(0.2);
    EXPECT_FALSE(table->isScrollEnabled());
    touches->cancel(2);
    EXPECT_TRUE(table->isScrollEnabled());
}

TEST_F(DialTest, DrawsTheLitLampsAndTheNotch) {
    Screen::setScale(1);
    dial->setImage(Image::filled({80, 80}, Color::grey(0.8)));
    dial->setValue(0.5f);
    advance(0.01);
    auto img = dial->renderToImage(1);
    auto p0 = DialView::pointAt({40, 40}, 30, 0);
    auto p15 = DialView::pointAt({40, 40}, 30, 1);
    auto lit = img->pixel(int(p0.x), int(p0.y));
    auto dark = img->pixel(int(p15.x), int(p15.y));
    EXPECT_GT(lit.r, 200);  // orange
    EXPECT_LT(lit.b, 80);
    EXPECT_LT(dark.r, 120);  // grey over the knob at 0.75
    EXPECT_NEAR(dark.r, dark.b, 8);
    // A glyph sits in the middle.
    dial->setGlyph(Image::filled({10, 10}, Color::blue()));
    EXPECT_EQ(dial->glyphView()->frame(), Rect(35, 35, 10, 10));
    EXPECT_NE(dial->glyph(), nullptr);
    auto notch = img->pixel(40, 23);
    EXPECT_LT(notch.r, 60);
    EXPECT_TRUE(vtest::near(img->pixel(40, 40), {204, 204, 204, 255}));
}

// Controls driven by touches through a window: events, per-state looks and slider tracking.
#include "tests/platform/ui/UiFixture.h"

#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

using namespace ui;

// Adds nothing to the shared fixture: each test builds its own views and, where touches matter,
// hangs the control in a window, because sendTouch takes window coordinates and finds the control
// from there. The handlers capture locals by reference, so the logs and counters must outlive the
// touches sent.
class ControlsTest : public vtest::UiTest {};

TEST_F(ControlsTest, ButtonEventsInsideTheSlopAndPerStateTitles) {
    auto win = View::make<Window>(Rect{0, 0, 400, 400});
    auto b = View::make<Button>(Rect{100, 100, 50, 30});
    win->addSubview(b);
    std::vector<std::string> got;
    b->addTarget(this, "down:", ControlEventTouchDown, [&](Control*) { got.push_back("down"); });
    b->addTarget(this, "up:", ControlEventTouchUpInside, [&](Control*) { got.push_back("up"); });
    // One handler serves two events through the combined mask, so a single gesture can log "out"
    // twice.
    b->addTarget(this, "out:", ControlEventTouchUpOutside | ControlEventTouchDragExit, [&](Control*) { got.push_back("out"); });
    win->sendTouch(TouchPhase::Began, {110, 110});
    EXPECT_TRUE(b->isHighlighted());
    win->sendTouch(TouchPhase::Moved, {200, 110});  // 50 past the edge: still inside the 70-point slop
    win->sendTouch(TouchPhase::Ended, {200, 110});
    EXPECT_EQ(got, (std::vector<std::string>{"down", "up"}));
    got.clear();
    win->sendTouch(TouchPhase::Began, {110, 110});
    // The button ends at x 150, so 300 lies 150 points past it and outside the slop. The move
    // itself fires the drag-exit, and the lift then fires up-outside, which gives the two "out"
    // entries.
    win->sendTouch(TouchPhase::Moved, {300, 110});
    win->sendTouch(TouchPhase::Ended, {300, 110});
    EXPECT_EQ(got, (std::vector<std::string>{"down", "out", "out"}));
    EXPECT_FALSE(b->isHighlighted());

    b->setTitle("Play");
    b->setTitle("Hold", ControlStateHighlighted);
    EXPECT_EQ(b->currentTitle(), "Play");
    b->setHighlighted(true);
    EXPECT_EQ(b->currentTitle(), "Hold");
    b->setHighlighted(false);
    b->setEnabled(false);
    // No title was set for the disabled state, so the lookup falls back to the one set without a
    // state.
    EXPECT_EQ(b->currentTitle(), "Play");
    got.clear();
    win->sendTouch(TouchPhase::Began, {110, 110});
    win->sendTouch(TouchPhase::Ended, {110, 110});
    EXPECT_TRUE(got.empty());  // a disabled control is not hit
}

TEST_F(ControlsTest, SliderFollowsTheTouchAndKeepsARestoredValue) {
    auto win = View::make<Window>(Rect{0, 0, 400, 100});
    class Sticky : public Slider {
    public:
        using Slider::Slider;
        // The value is written before the base class ends tracking. The lift at x 400 would give
        // 1.0 if the base took the touch's position again, so a final 0.25 proves that it leaves
        // the value alone.
        void endTracking(const Touch& t) override { setValue(0.25); Slider::endTracking(t); }
    };
    auto s = View::make<Sticky>(Rect{0, 0, 204, 30});
    win->addSubview(s);
    int changes = 0;
    s->addTarget(this, "changed:", ControlEventValueChanged, [&](Control*) { ++changes; });
    // 102 is the middle of the 204-point slider: (102 - 11.5) / 181 = 0.5, with 11.5 being half
    // the thumb.
    win->sendTouch(TouchPhase::Began, {102, 15});
    EXPECT_NEAR(s->value(), 0.5, 0.01);
    // 400 is well past the slider's end at 204, so the value has to stop at its maximum.
    win->sendTouch(TouchPhase::Moved, {400, 15});
    EXPECT_EQ(s->value(), 1.0);
    win->sendTouch(TouchPhase::Ended, {400, 15});
    EXPECT_EQ(s->value(), 0.25);
    EXPECT_EQ(changes, 3);
    turn();
    // The thumb is 23 points wide, so its centre starts at 11.5 and travels 204 - 23 = 181 points.
    // At 0.25 it stands at 11.5 + 45.25 = 56.75.
    EXPECT_NEAR(s->thumbView()->frame().midX(), 0 + 23 / 2.0 + 0.25 * (204 - 23), 1e-6);
    s->accessibilityIncrement();
    // One step adds a tenth of the range: 0.25 + 0.1.
    EXPECT_NEAR(s->value(), 0.35, 1e-9);
}

TEST_F(ControlsTest, SwitchFlipsOnTapAndIndicatorHidesWhenStopped) {
    auto win = View::make<Window>(Rect{0, 0, 100, 100});
    // The frame has no size; the switch supplies its own 51 by 31. Without that the tap at (20,
    // 20) would miss it.
    auto sw = View::make<Switch>(Rect{10, 10, 0, 0});
    win->addSubview(sw);
    EXPECT_EQ(sw->bounds().size, Size(51, 31));
    int changed = 0;
    sw->addTarget(this, "flip:", ControlEventValueChanged, [&](Control*) { ++changed; });
    win->sendTouch(TouchPhase::Began, {20, 20});
    win->sendTouch(TouchPhase::Ended, {20, 20});
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(changed, 1);

    auto spin = View::make<ActivityIndicatorView>();
    EXPECT_TRUE(spin->isHidden());
    spin->startAnimating();
    EXPECT_FALSE(spin->isHidden());
    advance(0.26);
    EXPECT_EQ(spin->step(), 3);
    spin->stopAnimating();
    EXPECT_TRUE(spin->isHidden());
    // Half a second more would move a running indicator on, so the unchanged step shows that
    // stopping halts the stepping as well as hiding the view.
    advance(0.5);
    EXPECT_EQ(spin->step(), 3);
}

TEST_F(ControlsTest, LabelAndProgressPixels) {
    auto label = View::make<Label>(Rect{0, 0, 100, 40});
    label->setText("HH");
    label->setFont(Font::boldSystemFontOfSize(20));
    label->setTextAlignment(TextAlignment::Center);
    auto img = label->renderToImage();
    // Both start outside the columns 0 to 99, so the first match replaces them. With no match the
    // mean would be (1000 - 1) / 2 = 499.5 and the check below would fail.
    int left = 1000, right = -1;
    for (int x = 0; x < 100; ++x)
        if (img->pixel(x, 20).r < 100) { left = std::min(left, x); right = std::max(right, x); }
    EXPECT_NEAR((left + right) / 2.0, 50, 2);  // centred text
    Size fit = Font::boldSystemFontOfSize(20).sizeOfString("HH");
    label->sizeToFit();
    EXPECT_EQ(label->bounds().size, fit);

    auto bar = View::make<ProgressView>(ProgressView::Style::Default);
    bar->setFrame({0, 0, 100, 4});
    bar->setProgressTintColor(Color::red());
    // The fill ends at x 30 of 100, so the probes at 25 and 35 sit 5 points on either side of its
    // edge.
    bar->setProgress(0.3);
    auto p = bar->renderToImage();
    EXPECT_TRUE(vtest::near(p->pixel(25, 2), {255, 0, 0, 255}));
    EXPECT_FALSE(vtest::near(p->pixel(35, 2), {255, 0, 0, 255}));
}

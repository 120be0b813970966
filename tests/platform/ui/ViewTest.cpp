// Views: geometry, autoresizing, the layout and display stages, conversions, hit tests, touch
// delivery, and view animations with their completions on the virtual clock.
#include "tests/platform/ui/UiFixture.h"

#include "platform/ui/Window.h"

using namespace ui;
using vtest::near;

namespace {

class ViewTest : public vtest::UiTest {};

// Counts layout, display and draw calls and logs touch phases, so tests can tell when the view
// system calls back. The setNeedsDisplay override must still call the base, or the request would
// be counted but no drawing would follow.
class Probe : public View {
public:
    using View::View;
    int layouts = 0, displays = 0, draws = 0;
    std::vector<TouchPhase> touches;
    void layoutSubviews() override { ++layouts; }
    void setNeedsDisplay() override { ++displays; View::setNeedsDisplay(); }
    void drawRect(GraphicsContext& c, const Rect& r) override {
        ++draws;
        c.setFillColor(Color::red());
        c.fillRect(r);
    }
    void touchesBegan(const TouchSet&) override { touches.push_back(TouchPhase::Began); }
    void touchesMoved(const TouchSet&) override { touches.push_back(TouchPhase::Moved); }
    void touchesEnded(const TouchSet&) override { touches.push_back(TouchPhase::Ended); }
};

} // namespace

TEST_F(ViewTest, FrameBoundsCentreAndTransform) {
    auto v = View::make({10, 20, 100, 50});
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
    // Half the size added to the origin: 10 + 50 = 60 and 20 + 25 = 45.
    EXPECT_EQ(v->center(), Point(60, 45));
    v->setCenter({100, 100});
    // Moving the center keeps the size, so the origin becomes 100 - 50 = 50 and 100 - 25 = 75.
    EXPECT_EQ(v->frame(), Rect(50, 75, 100, 50));
    v->setTransform(AffineTransform::scale(2, 2));
    // The scale works about the center (100, 100): a 200 by 100 frame around it starts at (0, 50).
    // Bounds are not touched by the transform.
    EXPECT_EQ(v->frame(), Rect(0, 50, 200, 100));
    EXPECT_EQ(v->bounds().size, Size(100, 50));
}

TEST_F(ViewTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
    auto parent = View::make({0, 0, 100, 100});
    struct Case { unsigned mask; Rect before, after; };
    // The parent grows by 100 both ways. A single flexible part takes it all, so width 80 becomes
    // 180. Several parts share it in proportion to their size: equal margins of 20 gain 50 each,
    // giving x = 70, while a height of 75 and a top margin of 25 gain 75 and 25, giving 150 and
    // 50.
    Case cases[] = {
        {FlexibleWidth, {10, 10, 80, 20}, {10, 10, 180, 20}},
        {FlexibleLeftMargin, {10, 10, 80, 20}, {110, 10, 80, 20}},
        {FlexibleLeftMargin | FlexibleRightMargin, {20, 0, 60, 10}, {70, 0, 60, 10}},
        {FlexibleHeight | FlexibleTopMargin, {0, 25, 10, 75}, {0, 50, 10, 150}},
        {AutoresizingNone, {5, 5, 5, 5}, {5, 5, 5, 5}},
    };
    std::vector<ViewPtr> kids;
    for (auto& c : cases) {
        auto k = View::make(c.before);
        k->setAutoresizingMask(c.mask);
        parent->addSubview(k);
        kids.push_back(k);
    }
    parent->setFrame({0, 0, 200, 200});
    // The frames are read without turning the run loop, so autoresizing has to happen within
    // setFrame itself.
    for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(kids[i]->frame(), cases[i].after) << i;
}

TEST_F(ViewTest, LayoutAndRedrawHappenOncePerTurn) {
    auto v = View::make<Probe>(Rect{0, 0, 50, 50});
    // Lets the work caused by creating the view run first, so the counters below start from a
    // settled state.
    turn();
    v->layouts = v->displays = 0;
    // Two resizes in one turn lead to a single layout, and not before the loop runs.
    v->setFrame({0, 0, 60, 50});
    v->setFrame({0, 0, 70, 50});
    EXPECT_EQ(v->layouts, 0);
    EXPECT_EQ(v->displays, 0);  // ScaleToFill stretches the old picture
    turn();
    EXPECT_EQ(v->layouts, 1);
    v->setContentMode(ContentMode::Redraw);
    // In Redraw mode a resize calls setNeedsDisplay at once, while the drawing itself waits for
    // the turn.
    v->setFrame({0, 0, 80, 50});
    EXPECT_EQ(v->displays, 1);  // the virtual one, so subclasses hear of resizes
    v->setNeedsDisplay();
    turn();
    // draws was never reset, so a value of 1 shows two things: the two display requests were
    // merged, and neither creation nor the stretched resizes drew anything.
    EXPECT_EQ(v->draws, 1);
    auto img = v->renderToImage();
    // The last pixel of the 80 by 50 area, so the drawing must have used the new size.
    EXPECT_TRUE(near(img->pixel(79, 49), {255, 0, 0, 255}));
    // A view that does not draw keeps no bitmap.
    auto plain = View::make({0, 0, 10, 10});
    plain->setNeedsDisplay();
    turn();
    EXPECT_FALSE(plain->layer().backingImage());
}

TEST_F(ViewTest, ConversionsGoThroughBoundsOrigins) {
    auto root = View::make({0, 0, 320, 480});
    auto scroller = View::make({10, 20, 100, 100});
    auto content = View::make({5, 500, 50, 50});
    root->addSubview(scroller);
    scroller->addSubview(content);
    scroller->setBounds({0, 480, 100, 100});  // scrolled down by 480
    // Subtract the scroller's bounds origin, then add its frame origin: 5 - 0 + 10 = 15 and 500 -
    // 480 + 20 = 40.
    EXPECT_EQ(content->convertPointToView({0, 0}, root.get()), Point(15, 40));
    EXPECT_EQ(root->convertPointToView({15, 40}, content.get()), Point(0, 0));
    // These views are in no window, so nullptr leads to the top of their tree, which gives the
    // same numbers as root.
    EXPECT_EQ(content->convertRectToView({0, 0, 10, 10}, nullptr), Rect(15, 40, 10, 10));
    EXPECT_EQ(content->convertPointFromView({15, 40}, nullptr), Point(0, 0));
}

TEST_F(ViewTest, HitTestSkipsHiddenDisabledAndTransparentViews) {
    auto root = View::make({0, 0, 100, 100});
    auto a = View::make({0, 0, 50, 50});
    auto b = View::make({0, 0, 50, 50});  // on top of a
    root->addSubview(a);
    root->addSubview(b);
    EXPECT_EQ(root->hitTest({10, 10}), b.get());
    b->setHidden(true);
    EXPECT_EQ(root->hitTest({10, 10}), a.get());
    b->setHidden(false);
    // An alpha this close to zero counts as transparent although it is not zero.
    b->setAlpha(0.005);
    EXPECT_EQ(root->hitTest({10, 10}), a.get());
    b->setAlpha(1);
    b->setUserInteractionEnabled(false);
    EXPECT_EQ(root->hitTest({10, 10}), a.get());
    // (70, 70) misses both children, so root itself is hit; (170, 70) lies outside root, so
    // nothing is.
    EXPECT_EQ(root->hitTest({70, 70}), root.get());
    EXPECT_EQ(root->hitTest({170, 70}), nullptr);
    root->sendSubviewToBack(a.get());
    // Subviews and sublayers must stay in the same order, or drawing and hit testing would
    // disagree.
    EXPECT_EQ(root->subviews().front(), a);
    EXPECT_EQ(root->layer().sublayers().front(), a->layerPtr());
    // The search includes the receiver, and a view's tag is 0 until it is set.
    EXPECT_EQ(a->viewWithTag(0), a.get());
    b->setTag(0x70616e6c);
    EXPECT_EQ(root->viewWithTag(0x70616e6c), b.get());
}

TEST_F(ViewTest, TouchStaysWithTheViewHitAtTouchDown) {
    // A window is itself a view, so the probes can be added to it directly.
    auto win = View::make<Window>(Rect{0, 0, 200, 200});
    auto first = View::make<Probe>(Rect{0, 0, 100, 100});
    auto second = View::make<Probe>(Rect{100, 0, 100, 100});
    win->addSubview(first);
    win->addSubview(second);
    win->sendTouch(TouchPhase::Began, {50, 50});
    win->sendTouch(TouchPhase::Moved, {150, 50});  // over the other view now
    win->sendTouch(TouchPhase::Ended, {150, 50});
    EXPECT_EQ(first->touches, (std::vector<TouchPhase>{TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended}));
    EXPECT_TRUE(second->touches.empty());
    // Ending the touch must also release it, or the window would go on counting it as active.
    EXPECT_EQ(win->activeTouchCount(), 0u);
}

TEST_F(ViewTest, AnimationBlockCompletesOnceAtTheRightTime) {
    auto v = View::make({0, 0, 10, 10});
    turn();
    int calls = 0;
    bool finished = false;
    // The start time is taken after the turn, so the completion time can be measured against it.
    double at = 0, t0 = now();
    View::animateWithDuration(0.3, [&] {
        v->setAlpha(0);
        v->setFrame({100, 0, 10, 10});
    }, [&](bool f) { ++calls; finished = f; at = now(); });
    EXPECT_EQ(v->alpha(), 0);                 // model at once
    EXPECT_EQ(v->frame().origin.x, 100);
    advance(0.15);
    // 0.15 s is half of 0.3 s, so the opacity on screen is near 0.5 while the model already says
    // 0. The position check only asks that the view has clearly left its start.
    EXPECT_NEAR(v->layer().presentationOpacity(), 0.5, 0.05);
    EXPECT_GT(v->layer().presentationPosition().x, 20);
    EXPECT_EQ(calls, 0);
    advance(0.2);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(finished);
    // The clock was moved to 0.35 s in total, yet the callback saw 0.3 s: advance() runs timed
    // work at its due time, not at the end of the step.
    EXPECT_NEAR(at - t0, 0.3, 1e-6);
    advance(1);
    EXPECT_EQ(calls, 1);

    // Outside a block, and inside a no-animation block, view changes jump.
    v->setAlpha(1);
    EXPECT_FALSE(v->layer().isAnimating(LayerProperty::Opacity));
    // The inner block suppresses the animation, so the opacity jumps to 0.4, but the outer
    // completion is still owed.
    View::animateWithDuration(0.3, [&] { View::performWithoutAnimation([&] { v->setAlpha(0.4); }); },
                              [&](bool f) { ++calls; finished = f; });
    EXPECT_EQ(v->layer().presentationOpacity(), 0.4);
    turn();
    EXPECT_EQ(calls, 2);  // nothing animated: completes at the end of the turn
    EXPECT_TRUE(finished);
}

TEST_F(ViewTest, SupersededAnimationReportsNotFinished) {
    auto v = View::make({0, 0, 10, 10});
    turn();
    std::vector<bool> results;
    View::animateWithDuration(1, [&] { v->setAlpha(0); }, [&](bool f) { results.push_back(f); });
    // Halfway through the first fade, so the opacity on screen is about 0.5 when the second one
    // takes over.
    advance(0.5);
    View::animateWithDuration(1, [&] { v->setAlpha(1); }, [&](bool f) { results.push_back(f); });
    // Starts from where the first one had got to.
    EXPECT_NEAR(v->layer().presentationOpacity(), 0.5, 0.05);
    turn();
    // The replaced animation reports false on the next turn. It does not wait for its original end
    // time.
    EXPECT_EQ(results, std::vector<bool>{false});
    advance(1);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
}

TEST_F(ViewTest, BeginCommitDefaultsAndImmediateCompletion) {
    auto v = View::make({0, 0, 10, 10});
    turn();
    std::vector<std::string> stopped;
    double t0 = now(), at = 0;
    View::beginAnimations("slide");
    // The callback is set between begin and commit so that it belongs to this block; it receives
    // the name given to beginAnimations.
    View::setAnimationDidStop([&](const std::string& id, bool) { stopped.push_back(id); at = now(); });
    v->setCenter({50, 50});
    View::commitAnimations();
    advance(0.5);
    EXPECT_EQ(stopped, std::vector<std::string>{"slide"});
    // The time was noted inside the callback, so the comparison is exact however far the clock was
    // advanced.
    EXPECT_NEAR(at - t0, View::defaultAnimationDuration(), 1e-6);

    // This stays on when the test ends; the fixture's SetUp turns it off for the next one.
    Animator::setCompletesImmediately(true);
    int calls = 0;
    // Adds 1 when finished and 100 when not, so a total of 1 proves both a single call and a true
    // result. Turning the loop without moving the clock is enough in spite of the 5 s duration.
    View::animateWithDuration(5, [&] { v->setAlpha(0.5); }, [&](bool f) { calls += f ? 1 : 100; });
    EXPECT_FALSE(v->layer().isAnimating(LayerProperty::Opacity));
    turn();
    EXPECT_EQ(calls, 1);
}

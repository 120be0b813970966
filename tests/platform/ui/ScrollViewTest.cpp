// Scroll views under scripted touches on the virtual clock: the delegate's callback order for a
// drag, a fling and offsets set from code, Tracking mode while dragging or decelerating, bounce,
// nested scrolling, delayed content touches, disabling the pan, the wheel and zooming.
#include "tests/platform/ui/UiFixture.h"

#include "platform/foundation/Timer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "platform/ui/touch/Recognizers.h"
#include "platform/ui/touch/TouchSynth.h"

#include <cmath>

using namespace ui;

namespace {

/** Logs the callbacks, collapsing runs of did-scroll into one "scroll" entry. */
struct Recorder : ScrollViewDelegate {
    std::vector<std::string> log;
    int scrolls = 0;
    // Not owned. While it is null the scroll view is told there is nothing to zoom; only the pinch
    // test sets it.
    View* zoomView = nullptr;
    void note(const std::string& s) {
        // Only neighbouring entries collapse. A scroll that follows another callback is logged
        // again, so the order of phases can be compared exactly without depending on how many
        // steps each one took.
        if (s == "scroll" && !log.empty() && log.back() == "scroll") return;
        log.push_back(s);
    }
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; note("scroll"); }
    void scrollViewWillBeginDragging(ScrollView&) override { note("willBeginDragging"); }
    void scrollViewDidEndDragging(ScrollView&, bool d) override { note(d ? "didEndDragging(decelerate)" : "didEndDragging"); }
    void scrollViewWillBeginDecelerating(ScrollView&) override { note("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { note("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { note("didEndScrollingAnimation"); }
    View* viewForZoomingInScrollView(ScrollView&) override { return zoomView; }
    void scrollViewWillBeginZooming(ScrollView&, View*) override { note("willBeginZooming"); }
    // A scroll logged between two zoom steps starts a new "zoom" entry, so the pinch test looks
    // only at the first and last entries.
    void scrollViewDidZoom(ScrollView&) override { if (log.empty() || log.back() != "zoom") note("zoom"); }
    void scrollViewDidEndZooming(ScrollView&, View*, double) override { note("didEndZooming"); }
};

// Counts layout passes after the base class has done its work. The set-up already causes some, so
// tests compare with a saved count and not with zero.
class LayoutCounting : public ScrollView {
public:
    using ScrollView::ScrollView;
    int layouts = 0;
    void layoutSubviews() override {
        ScrollView::layoutSubviews();
        ++layouts;
    }
};

// Moves are not logged, so a log shows only how a touch starts and how it ends: by a lift or by
// being taken away.
class Probe : public View {
public:
    using View::View;
    std::vector<std::string> log;
    void touchesBegan(const TouchSet&) override { log.push_back("began"); }
    void touchesEnded(const TouchSet&) override { log.push_back("ended"); }
    void touchesCancelled(const TouchSet&) override { log.push_back("cancelled"); }
};

class ScrollViewTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 400, 300});
        scroll = ScrollView::make<LayoutCounting>(Rect{0, 0, 400, 300});
        scroll->setContentSize({1600, 300});
        scroll->setDelegate(&rec);
        window->addSubview(scroll);
        synth = std::make_unique<TouchSynth>(*window);
        // Lets the first layout happen before the test body, so later counts start from a settled
        // view.
        turn();
    }
    void TearDown() override {
        // The synthesizer was built on a reference to the window, so it goes first.
        synth.reset();
        window.reset();
        scroll.reset();
        UiTest::TearDown();
        // Repeats for every test the check that no drag or deceleration has left the run loop in
        // Tracking mode.
        EXPECT_EQ(fnd::RunLoop::main().currentMode(), fnd::RunLoopMode::Default);
    }
    fnd::RunLoopMode mode() const { return fnd::RunLoop::main().currentMode(); }
    std::shared_ptr<Window> window;
    std::shared_ptr<LayoutCounting> scroll;
    Recorder rec;
    std::unique_ptr<TouchSynth> synth;
    using Log = std::vector<std::string>;
};

} // namespace

TEST_F(ScrollViewTest, ADragThatStopsBeforeLiftingDoesNotDecelerate) {
    // The last argument keeps the finger down, so the dragging state can be inspected before the
    // lift.
    synth->drag({300, 100}, {200, 100}, 0.2, 10, false);
    EXPECT_TRUE(scroll->isDragging());
    EXPECT_EQ(mode(), fnd::RunLoopMode::Tracking);
    // The content follows the finger from where the pan began (no jump by the 10 pt threshold).
    EXPECT_NEAR(scroll->contentOffset().x, 90, 1e-9);
    // Resting the finger lets its speed die away; lifting at once would start a deceleration.
    synth->wait(0.2);
    // The synthetic drag uses touch id 100.
    synth->up(synth->dispatcher().touch(100) ? 100 : 0);
    EXPECT_EQ(rec.log, Log({"willBeginDragging", "scroll", "didEndDragging"}));
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_FALSE(scroll->isTracking());
    EXPECT_EQ(mode(), fnd::RunLoopMode::Default);
}

TEST_F(ScrollViewTest, AFlingDeceleratesInTrackingModeAndPausesDefaultTimers) {
    int defaultTicks = 0;
    auto timer = fnd::Timer::scheduledTimerWithTimeInterval(0.05, this, "tick", true, [&] { ++defaultTicks; });
    synth->drag({350, 100}, {250, 100}, 0.1, 5);  // 1,000 pt/s leftwards
    EXPECT_TRUE(scroll->isDecelerating());
    EXPECT_EQ(mode(), fnd::RunLoopMode::Tracking);
    int before = defaultTicks;
    double x0 = scroll->contentOffset().x;
    // The 0.05-second timer would tick about ten times in this half second. It was scheduled in
    // the default mode, so it stays silent while the loop is in Tracking mode.
    synth->wait(0.5);
    EXPECT_EQ(defaultTicks, before);
    EXPECT_GT(scroll->contentOffset().x, x0 + 200);
    synth->wait(5);
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(mode(), fnd::RunLoopMode::Default);
    EXPECT_EQ(rec.log, Log({"willBeginDragging", "scroll", "didEndDragging(decelerate)", "willBeginDecelerating",
                            "scroll", "didEndDecelerating"}));
    // v / ln(0.998 per ms) = 1000 / 2.002 ≈ 500 pt beyond the release point, less the stop speed.
    EXPECT_NEAR(scroll->contentOffset().x - x0, 495, 10);
    synth->wait(0.1);
    EXPECT_GT(defaultTicks, before);
    // The timer repeats and its block refers to a local counter, so it must stop before the test
    // returns.
    timer->invalidate();
}

TEST_F(ScrollViewTest, OffsetsFromCodeScrollSynchronouslyUnclampedAndLayOutThatTurn) {
    int layouts = scroll->layouts;
    // -50 lies before the content's start. Offsets set from code are taken as they are, and the
    // delegate hears of the change before the call returns.
    scroll->setContentOffset({-50, 0});
    EXPECT_EQ(rec.scrolls, 1);
    EXPECT_EQ(scroll->contentOffset(), Point(-50, 0));
    scroll->setContentOffset({-50, 0});
    EXPECT_EQ(rec.scrolls, 1);  // no change, no call
    // Scrolling only marks the view for layout; the pass itself comes with the turn, and comes
    // once.
    turn();
    EXPECT_EQ(scroll->layouts, layouts + 1);

    rec.log.clear();
    scroll->setContentOffset({300, 0}, true);
    // Starting the animation moves nothing yet; the offset changes only as the clock advances.
    EXPECT_EQ(scroll->contentOffset(), Point(-50, 0));
    synth->wait(0.15);
    double mid = scroll->contentOffset().x;
    EXPECT_GT(mid, -50);
    EXPECT_LT(mid, 300);
    // The checks fall at 0.15 and 0.35 seconds, so the animation must still be under way at the
    // first and finished by the second.
    synth->wait(0.2);
    EXPECT_EQ(scroll->contentOffset(), Point(300, 0));
    EXPECT_EQ(rec.log, Log({"scroll", "didEndScrollingAnimation"}));

    // A non-animated offset stops a deceleration without did-end-decelerating.
    synth->drag({350, 100}, {250, 100}, 0.1, 5);
    ASSERT_TRUE(scroll->isDecelerating());
    rec.log.clear();
    scroll->setContentOffset({500, 0});
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(mode(), fnd::RunLoopMode::Default);
    // Long enough for a leftover deceleration to move the offset or log its end; a single "scroll"
    // shows that neither happened.
    synth->wait(3);
    EXPECT_EQ(rec.log, Log({"scroll"}));
    EXPECT_EQ(scroll->contentOffset(), Point(500, 0));
}

TEST_F(ScrollViewTest, DraggingPastAnEdgeRubberBandsAndBouncesBack) {
    synth->drag({100, 100}, {200, 100}, 0.2, 10, false);  // towards negative offsets
    EXPECT_NEAR(scroll->contentOffset().x, -45, 1e-9);    // half of the 90 pt past the edge
    // The pause removes the finger's speed, so the deceleration seen after the lift can only be
    // the return from -45 to the edge.
    synth->wait(0.3);
    synth->up(synth->dispatcher().activeTouchCount() ? synth->dispatcher().touch(100) ? 100 : 0 : 0);
    EXPECT_TRUE(scroll->isDecelerating());  // springing back
    synth->wait(2);
    EXPECT_EQ(scroll->contentOffset(), Point(0, 0));
    EXPECT_EQ(rec.log.back(), "didEndDecelerating");

    scroll->setBounces(false);
    // The same drag with bouncing off has to end exactly at the edge.
    synth->drag({100, 100}, {200, 100}, 0.2, 10);
    EXPECT_EQ(scroll->contentOffset(), Point(0, 0));
}

TEST_F(ScrollViewTest, APanThatCannotScrollAlongTheDragLetsTheOuterOneTakeIt) {
    // A vertical table holding a horizontal row.
    auto outer = ScrollView::make(Rect{0, 0, 400, 300});
    outer->setContentSize({400, 1000});
    Recorder outerRec;
    outer->setDelegate(&outerRec);
    scroll->removeFromSuperview();
    scroll->setFrame({0, 0, 400, 100});
    // The content is exactly as tall as the row, so the row can scroll sideways only. The outer
    // view's content is as wide as its frame, so that one scrolls only up and down.
    scroll->setContentSize({1600, 100});
    outer->addSubview(scroll);
    window->addSubview(outer);
    // A vertical drag starting over the row: its pan has no room in that direction and must give
    // way without a single delegate call, while the outer view takes the movement.
    synth->drag({200, 80}, {200, 30}, 0.2, 10);
    EXPECT_EQ(scroll->contentOffset(), Point(0, 0));
    EXPECT_GT(outer->contentOffset().y, 30);
    EXPECT_TRUE(rec.log.empty());
    // Lets the fling run out first; otherwise it would move the outer view again after the reset
    // below.
    synth->wait(3);
    outer->setContentOffset({0, 0});
    outerRec.log.clear();
    synth->drag({300, 50}, {200, 50}, 0.2, 10);
    EXPECT_GT(scroll->contentOffset().x, 80);
    EXPECT_EQ(outer->contentOffset(), Point(0, 0));
    synth->wait(3);
}

TEST_F(ScrollViewTest, ContentTouchesWaitOrAreSwallowedByADrag) {
    auto content = View::make<Probe>(Rect{0, 0, 1600, 300});
    scroll->addSubview(content);
    synth->down(1, {100, 100});
    // The probes at 0.1 and 0.16 seconds bracket the delay before content receives a held touch.
    synth->wait(0.1);
    EXPECT_TRUE(content->log.empty());
    synth->wait(0.06);
    EXPECT_EQ(content->log, Log({"began"}));
    synth->up(1);
    // A quick tap reaches the content at its lift.
    synth->tap({100, 100});
    // A drag that begins within the delay never reaches the content.
    synth->drag({100, 100}, {50, 100}, 0.1, 5);
    // The first pair comes from the held touch and the second from the quick tap; the drag adds
    // nothing.
    EXPECT_EQ(content->log, Log({"began", "ended", "began", "ended"}));
    synth->wait(3);
    // Without the delay the content has its touch at once and loses it to the drag.
    scroll->setDelaysContentTouches(false);
    content->log.clear();
    synth->drag({300, 100}, {200, 100}, 0.1, 5);
    // Once the pan takes over, the content's touch is cancelled and the later lift is not reported
    // to it.
    EXPECT_EQ(content->log, Log({"began", "cancelled"}));
    synth->wait(3);
}

TEST_F(ScrollViewTest, DisablingThePanEndsADrag) {
    synth->down(1, {300, 100});
    // This move alone passes the 10-point threshold and begins the pan; the next one gives it
    // movement to follow.
    synth->move(1, {250, 100});
    synth->move(1, {240, 100});
    ASSERT_TRUE(scroll->isDragging());
    auto* pan = scroll->panGestureRecognizer();
    auto listed = gestureRecognizers(*scroll);
    // The list holds shared pointers and the accessor returns a raw one, so the search compares
    // addresses.
    EXPECT_NE(std::find_if(listed.begin(), listed.end(), [&](auto& g) { return g.get() == pan; }), listed.end());
    pan->setEnabled(false);
    // Enabling the pan again must not resume the drag with the finger that is still down, which
    // the following move to x 150 tests.
    pan->setEnabled(true);
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_EQ(rec.log, Log({"willBeginDragging", "scroll", "didEndDragging"}));
    double x = scroll->contentOffset().x;
    synth->move(1, {150, 100});
    synth->up(1);
    EXPECT_EQ(scroll->contentOffset().x, x);
    EXPECT_EQ(mode(), fnd::RunLoopMode::Default);
}

TEST_F(ScrollViewTest, TheWheelDragsAndEndsAfterTheLastNotch) {
    auto& d = synth->dispatcher();
    auto& loop = fnd::RunLoop::main();
    for (int i = 0; i < 2; ++i) {
        // Posted and run with runOnce, so the wheel event is handled inside a run loop turn.
        loop.post([&] { d.wheel({100, 100}, -1, 0, false); });
        loop.runOnce();
        synth->wait(0.1);
    }
    // Each notch of -1 moves the offset forward by the constant, so two give twice its value.
    EXPECT_EQ(scroll->contentOffset(), Point(2 * TouchDispatcher::kWheelPointsPerNotch, 0));
    EXPECT_TRUE(scroll->isDragging());
    // With the wait inside the loop this makes 0.21 seconds since the last notch, enough to end
    // the drag. The 0.1 seconds between notches was not, so both belong to one drag and the log
    // holds one beginning and one end.
    synth->wait(0.11);
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_EQ(rec.log, Log({"willBeginDragging", "scroll", "didEndDragging"}));
    // The wheel never passes the edges.
    loop.post([&] { d.wheel({100, 100}, 100, 0, false); });
    loop.runOnce();
    EXPECT_EQ(scroll->contentOffset(), Point(0, 0));
    // Gives the wheel's drag time to end, so that the mode check in TearDown finds the default
    // mode.
    synth->wait(1);
}

TEST_F(ScrollViewTest, PinchingZoomsTheDelegatesViewAboutTheFingers) {
    auto page = View::make(Rect{0, 0, 400, 300});
    scroll->addSubview(page);
    // The content just fills the view, so any offset seen later comes from the zoom alone.
    scroll->setContentSize({400, 300});
    scroll->setMaximumZoomScale(4);
    rec.zoomView = page.get();
    synth->pinch({100, 100}, 100, 200, 0.2, 10);
    // The zoom starts where the pinch began (at a span of 110), so the content does not jump.
    double s = 200.0 / 110;
    EXPECT_NEAR(scroll->zoomScale(), s, 1e-9);
    EXPECT_NEAR(scroll->contentSize().width, 400 * s, 1e-9);
    EXPECT_NEAR(page->frame().size.height, 300 * s, 1e-9);
    EXPECT_EQ(page->frame().origin, Point(0, 0));
    // The content point under the fingers stays there.
    EXPECT_NEAR(scroll->contentOffset().x, 100 * s - 100, 1e-6);
    EXPECT_NEAR(scroll->contentOffset().y, 100 * s - 100, 1e-6);
    EXPECT_EQ(rec.log.front(), "willBeginZooming");
    EXPECT_EQ(rec.log.back(), "didEndZooming");
    // Asks for more than the maximum of 4 set above, so the scale is limited to it.
    scroll->setZoomScale(10);
    EXPECT_EQ(scroll->zoomScale(), 4);
}

TEST_F(ScrollViewTest, IndicatorsShowWhileScrollingAndFadeAfter) {
    auto& h = scroll->horizontalIndicator();
    EXPECT_EQ(h.opacity(), 0);
    EXPECT_TRUE(scroll->verticalIndicator().isHidden());  // nothing to scroll vertically
    synth->drag({300, 100}, {200, 100}, 0.1, 5, false);
    EXPECT_EQ(h.opacity(), 1);
    // A quarter of the width for a quarter of the content, placed by the offset.
    EXPECT_NEAR(h.frame().size.width, (400 - 4) * 0.25, 1e-9);
    // The indicator lies in content coordinates, so the offset itself is added to stay in view.
    // 1200 is the largest offset (1600 - 400) and 396 - 99 = 297 the room to travel: at an offset
    // of 90, for example, x is 90 + 2 + 22.275 = 114.275.
    EXPECT_NEAR(h.frame().origin.x, scroll->contentOffset().x + 2 + (scroll->contentOffset().x / 1200) * (396 - 99), 1e-9);
    // The rest before the lift prevents a fling, so the following second is all available for the
    // fade.
    synth->wait(0.3);
    synth->up(100);
    synth->wait(1);
    EXPECT_EQ(h.opacity(), 0);
}

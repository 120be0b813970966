// Gesture recognisers driven by scripted touches on the virtual clock: tap against double tap,
// long press timing and movement, pan and pinch (a pinch gaining and losing a finger), failure
// requirements, the deepest recogniser winning, delegates, disabling, cancelled touches in views,
// swipes and the Ctrl+wheel pinch.
#include "tests/platform/ui/UiFixture.h"

#include "platform/ui/Window.h"
#include "platform/ui/touch/Recognizers.h"
#include "platform/ui/touch/TouchSynth.h"

#include <cmath>

using namespace ui;

namespace {

/** A view that logs its raw touches. */
class Probe : public View {
public:
    using View::View;
    std::vector<std::string> log;
    void touchesBegan(const TouchSet& t) override { log.push_back("began" + std::to_string(t.size())); }
    void touchesMoved(const TouchSet&) override { if (log.empty() || log.back() != "moved") log.push_back("moved"); }
    void touchesEnded(const TouchSet&) override { log.push_back("ended"); }
    void touchesCancelled(const TouchSet&) override { log.push_back("cancelled"); }
};

struct Delegate : GestureRecognizerDelegate {
    std::function<bool(GestureRecognizer&, const Touch&)> receive;
    std::function<bool(GestureRecognizer&, GestureRecognizer&)> together;
    std::function<bool(GestureRecognizer&)> begin;
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override { return begin ? begin(g) : true; }
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer& g, const Touch& t) override {
        return receive ? receive(g, t) : true;
    }
    bool gestureRecognizerShouldRecognizeSimultaneouslyWith(GestureRecognizer& a, GestureRecognizer& b) override {
        return together ? together(a, b) : false;
    }
};

class GestureTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 400, 300});
        parent = View::make<Probe>(Rect{0, 0, 400, 300});
        child = View::make<Probe>(Rect{200, 0, 200, 300});
        window->addSubview(parent);
        parent->addSubview(child);
        synth = std::make_unique<TouchSynth>(*window);
    }
    void TearDown() override {
        synth.reset();
        window.reset();
        UiTest::TearDown();
    }
    /** A recogniser on `v` whose actions log "<name>:<state>". */
    template <class T>
    std::shared_ptr<T> add(View& v, const std::string& name) {
        auto g = GestureRecognizer::make<T>();
        g->addTarget(this, "act:", [this, name](GestureRecognizer& r) { log.push_back(name + ":" + toString(r.state())); });
        addGestureRecognizer(v, g);
        return g;
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Probe> parent, child;
    std::unique_ptr<TouchSynth> synth;
    std::vector<std::string> log;
    using Log = std::vector<std::string>;
};

} // namespace

TEST_F(GestureTest, SingleAndDoubleTapWithoutAndWithAFailureRequirement) {
    auto single = add<TapGestureRecognizer>(*parent, "single");
    auto dbl = add<TapGestureRecognizer>(*parent, "double");
    dbl->setNumberOfTapsRequired(2);

    synth->tap({50, 50});
    synth->wait(1);
    EXPECT_EQ(log, Log({"single:Ended"}));

    // On the second tap the double tap wins and the single one stays quiet.
    log.clear();
    synth->taps({50, 50}, 2);
    synth->wait(1);
    EXPECT_EQ(log, Log({"single:Ended", "double:Ended"}));

    // Waiting for the double tap to fail delays the single tap by the 0.35 s window.
    single->requireGestureRecognizerToFail(dbl);
    log.clear();
    synth->tap({50, 50});
    synth->wait(0.3);
    EXPECT_TRUE(log.empty());
    synth->wait(0.1);
    EXPECT_EQ(log, Log({"single:Ended"}));

    log.clear();
    synth->taps({50, 50}, 2);
    synth->wait(1);
    EXPECT_EQ(log, Log({"double:Ended"}));
}

TEST_F(GestureTest, TapFailsAfterMovingHoldingOrASecondTapTooFarAway) {
    auto dbl = add<TapGestureRecognizer>(*parent, "double");
    dbl->setNumberOfTapsRequired(2);
    auto tap = add<TapGestureRecognizer>(*child, "tap");
    synth->drag({250, 50}, {261, 50}, 0.1, 2);  // 11 pt
    synth->longPress({250, 50}, 0.8);
    synth->tap({50, 50});
    synth->wait(0.1);
    synth->tap({100, 50});  // 50 pt from the first
    synth->wait(1);
    EXPECT_TRUE(log.empty());
    // Exactly 10 pt and a hold under 0.75 s still tap; two fingers do not tap a one-finger tap.
    synth->drag({250, 50}, {260, 50}, 0.1, 2);
    synth->tap({250, 50}, 2);
    EXPECT_EQ(log, Log({"tap:Ended"}));
}

TEST_F(GestureTest, LongPressBeginsAtItsMinimumDurationAndFailsAfterMovingTooFar) {
    auto press = add<LongPressGestureRecognizer>(*parent, "press");
    synth->down(1, {50, 50});
    synth->wait(0.49);
    EXPECT_TRUE(log.empty());
    synth->wait(0.01);
    EXPECT_EQ(log, Log({"press:Began"}));
    synth->move(1, {150, 50});  // no limit once it has begun
    synth->up(1);
    EXPECT_EQ(log, Log({"press:Began", "press:Changed", "press:Ended"}));

    log.clear();
    synth->down(2, {50, 50});
    synth->move(2, {50, 60});  // 10 pt is allowed
    synth->move(2, {50, 61});
    synth->wait(1);
    synth->up(2);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(press->state(), GestureState::Possible);  // reset at the end of the turn
}

TEST_F(GestureTest, PanMeasuresFromTheTouchDownPointAndReportsVelocity) {
    auto pan = add<PanGestureRecognizer>(*parent, "pan");
    std::vector<Point> translations;
    pan->addTarget(this, "t:", [&](GestureRecognizer&) { translations.push_back(pan->translationInView(parent.get())); });
    synth->down(1, {50, 50});
    synth->move(1, {59, 50});
    EXPECT_TRUE(log.empty());
    synth->move(1, {60, 50});
    EXPECT_EQ(log, Log({"pan:Began"}));
    EXPECT_EQ(translations.back(), Point(10, 0));
    for (int i = 1; i <= 5; ++i) {
        synth->wait(0.02);
        synth->move(1, {60.0 + 10 * i, 50});  // 500 pt/s
    }
    EXPECT_NEAR(pan->velocityInView(parent.get()).x, 500, 0.01);
    EXPECT_NEAR(pan->velocityInView(parent.get()).y, 0, 0.01);
    // A second finger does not make the translation jump.
    synth->down(2, {110, 150});
    synth->move(1, {111, 50});
    EXPECT_NEAR(translations.back().x, 60.5, 1e-9);
    synth->up(2);
    synth->up(1);
    EXPECT_EQ(log.back(), "pan:Ended");
}

TEST_F(GestureTest, PinchKeepsItsScaleAcrossAChangeOfFingerCount) {
    auto pinch = add<PinchGestureRecognizer>(*parent, "pinch");
    std::vector<std::pair<double, std::size_t>> seen;
    pinch->addTarget(this, "s:", [&](GestureRecognizer&) { seen.push_back({pinch->scale(), pinch->numberOfTouches()}); });
    synth->send({{1, TouchPhase::Began, {100, 100}}, {2, TouchPhase::Began, {200, 100}}});
    synth->move(2, {207, 100});
    EXPECT_TRUE(log.empty());  // under 8 pt of span
    synth->move(2, {300, 100});
    ASSERT_EQ(log, Log({"pinch:Began"}));
    EXPECT_DOUBLE_EQ(pinch->scale(), 2.0);
    // Lifting a finger keeps the scale; the last finger still drives the gesture.
    synth->up(2);
    EXPECT_DOUBLE_EQ(pinch->scale(), 2.0);
    EXPECT_EQ(pinch->numberOfTouches(), 1u);
    synth->move(1, {120, 100});
    EXPECT_EQ(pinch->state(), GestureState::Changed);
    // A finger coming back re-bases the span: scale continues from 2.
    synth->down(3, {220, 100});
    EXPECT_DOUBLE_EQ(pinch->scale(), 2.0);
    synth->move(3, {320, 100});
    EXPECT_DOUBLE_EQ(pinch->scale(), 4.0);
    synth->up(1);
    synth->up(3);
    EXPECT_EQ(log.back(), "pinch:Ended");
    EXPECT_EQ(std::count(log.begin(), log.end(), "pinch:Began"), 1);
}

TEST_F(GestureTest, TheDeepestRecogniserWinsAndDelegatesChooseTouchesAndSimultaneity) {
    add<TapGestureRecognizer>(*parent, "outer");
    auto inner = add<TapGestureRecognizer>(*child, "inner");
    synth->tap({250, 50});
    synth->tap({50, 50});
    EXPECT_EQ(log, Log({"inner:Ended", "outer:Ended"}));

    // A recogniser whose delegate refuses the touch never sees it.
    Delegate refuse;
    refuse.receive = [](GestureRecognizer&, const Touch& t) { return t.windowLocation.y > 100; };
    inner->setDelegate(&refuse);
    log.clear();
    synth->tap({250, 50});
    synth->tap({250, 150});
    EXPECT_EQ(log, Log({"outer:Ended", "inner:Ended"}));
    inner->setDelegate(nullptr);

    // Simultaneous recognition: both fire when a delegate allows it.
    Delegate both;
    both.together = [](GestureRecognizer&, GestureRecognizer&) { return true; };
    inner->setDelegate(&both);
    log.clear();
    synth->tap({250, 50});
    EXPECT_EQ(log, Log({"inner:Ended", "outer:Ended"}));
}

TEST_F(GestureTest, PinchAndPanTogetherOnlyWhenAllowed) {
    auto pan = add<PanGestureRecognizer>(*child, "pan");
    auto pinch = add<PinchGestureRecognizer>(*parent, "pinch");
    auto twoFingerDrag = [&] {
        synth->send({{1, TouchPhase::Began, {220, 100}}, {2, TouchPhase::Began, {260, 100}}});
        synth->send({{1, TouchPhase::Moved, {235, 100}}, {2, TouchPhase::Moved, {275, 100}}});  // pan begins
        synth->move(2, {320, 100});                                                             // span +45
        synth->send({{1, TouchPhase::Ended, {235, 100}}, {2, TouchPhase::Ended, {320, 100}}});
    };
    twoFingerDrag();
    EXPECT_EQ(log.front(), "pan:Began");
    EXPECT_EQ(std::count(log.begin(), log.end(), "pinch:Began"), 0);  // nothing begins while the pan runs

    Delegate d;
    d.together = [&](GestureRecognizer& a, GestureRecognizer& b) {
        return (&a == pinch.get() && &b == pan.get()) || (&a == pan.get() && &b == pinch.get());
    };
    pinch->setDelegate(&d);
    log.clear();
    twoFingerDrag();
    EXPECT_EQ(log.front(), "pan:Began");
    EXPECT_EQ(std::count(log.begin(), log.end(), "pinch:Began"), 1);
    EXPECT_EQ(log.back(), "pinch:Ended");
}

TEST_F(GestureTest, ShouldBeginCanRefuseAndDisablingCancelsWithoutRebinding) {
    auto pan = add<PanGestureRecognizer>(*parent, "pan");
    Delegate no;
    no.begin = [](GestureRecognizer&) { return false; };
    pan->setDelegate(&no);
    synth->drag({50, 50}, {150, 50});
    EXPECT_TRUE(log.empty());
    pan->setDelegate(nullptr);

    synth->down(1, {50, 50});
    synth->move(1, {80, 50});
    ASSERT_EQ(log, Log({"pan:Began"}));
    pan->setEnabled(false);
    pan->setEnabled(true);
    EXPECT_EQ(log, Log({"pan:Began", "pan:Cancelled"}));
    synth->move(1, {120, 50});
    synth->up(1);
    EXPECT_EQ(log.size(), 2u);  // the touch does not bind again
    synth->drag({50, 50}, {150, 50});
    EXPECT_EQ(log.back(), "pan:Ended");
}

TEST_F(GestureTest, RecognitionCancelsTheHitViewsTouchesUnlessTold) {
    auto pan = add<PanGestureRecognizer>(*parent, "pan");
    synth->drag({250, 50}, {300, 50}, 0.1, 5);
    EXPECT_EQ(child->log, Log({"began1", "cancelled"}));  // nothing after the cancel
    child->log.clear();
    pan->setCancelsTouchesInView(false);
    synth->drag({250, 50}, {300, 50}, 0.1, 5);
    EXPECT_EQ(child->log, Log({"began1", "moved", "ended"}));

    // A window losing its input cancels views and recognisers alike.
    child->log.clear();
    log.clear();
    synth->down(1, {250, 50});
    synth->move(1, {280, 50});
    synth->dispatcher().cancelAllTouches();
    EXPECT_EQ(child->log, Log({"began1", "moved", "cancelled"}));
    EXPECT_EQ(log.back(), "pan:Cancelled");
    EXPECT_EQ(synth->dispatcher().activeTouchCount(), 0u);
}

TEST_F(GestureTest, ARecogniserWaitingForAnotherFailsWhenThatOneRecognises) {
    auto pan = add<PanGestureRecognizer>(*parent, "pan");
    auto press = add<LongPressGestureRecognizer>(*parent, "press");
    pan->requireGestureRecognizerToFail(press);
    // The press fails on movement: the pan, held back until then, begins.
    synth->drag({50, 50}, {100, 50}, 0.2, 5);
    EXPECT_EQ(log.front(), "pan:Began");
    // The press recognises first: the waiting pan fails.
    log.clear();
    synth->down(1, {50, 50});
    synth->wait(0.6);
    synth->move(1, {100, 50});
    synth->up(1);
    EXPECT_EQ(log, Log({"press:Began", "press:Changed", "press:Ended"}));
}

namespace {
class CountingSwipe : public SwipeGestureRecognizer {
public:
    int begins = 0;
    void touchesBegan(const TouchSet& t) override {
        ++begins;
        SwipeGestureRecognizer::touchesBegan(t);
    }
};
} // namespace

TEST_F(GestureTest, SwipeDistanceTimeAndDirection) {
    auto swipe = add<CountingSwipe>(*parent, "swipe");
    swipe->setDirection(SwipeRight | SwipeUp);
    struct Case { Point to; double duration; bool recognised; };
    const Case cases[] = {
        {{160, 150}, 0.2, true},   // right 60
        {{100, 90}, 0.2, true},    // up 60
        {{40, 150}, 0.2, false},   // left is not allowed
        {{160, 185}, 0.2, false},  // cross movement over half
        {{160, 150}, 0.7, false},  // too slow
        {{140, 150}, 0.2, false},  // too short
    };
    for (const Case& c : cases) {
        log.clear();
        synth->drag({100, 150}, c.to, c.duration, 6);
        synth->wait(1);
        EXPECT_EQ(!log.empty(), c.recognised) << c.to.x << "," << c.to.y << " in " << c.duration;
    }
    EXPECT_EQ(swipe->begins, 6);
}

TEST_F(GestureTest, ControlWheelPinchesAboutTheCursor) {
    auto pinch = add<PinchGestureRecognizer>(*parent, "pinch");
    Point centre;
    pinch->addTarget(this, "c:", [&](GestureRecognizer&) { centre = pinch->locationInView(parent.get()); });
    auto& d = synth->dispatcher();
    auto& loop = fnd::RunLoop::main();
    for (int i = 0; i < 3; ++i) {
        loop.post([&] { d.wheel({120, 80}, 0, 1, true); });
        loop.runOnce();
        synth->wait(0.05);
    }
    EXPECT_NEAR(pinch->scale(), std::pow(1.1, 3), 1e-9);
    EXPECT_EQ(centre, Point(120, 80));
    synth->wait(0.14);  // 0.19 s after the last notch
    EXPECT_EQ(log.back(), "pinch:Changed");
    synth->wait(0.02);
    EXPECT_EQ(log.back(), "pinch:Ended");
    EXPECT_EQ(d.activeTouchCount(), 0u);
}

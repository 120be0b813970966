// The selection overlay: its frame and strips where the view puts the frames, edge and middle
// grabs driven by scripted drags, lifting a floating copy, the clamp at the end of a drag, and
// the drawn tint.
#include "tests/display/WaveFixtures.h"

using namespace ui;

namespace {

class WaveRangeView2Test : public wavetest::WaveViewTest {
protected:
    void SetUp() override {
        WaveViewTest::SetUp();
        seq = wavetest::realSequence(dir.path(), 441000, [](std::uint32_t i) { return (i % 200) < 100 ? 0.3f : -0.3f; });
        ASSERT_TRUE(seq);
        view->setWave(seq);
        view->setViewFrom(0, 32000, WaveViewUpdateRefresh);  // 100 frames per point
        view->setAllowedInteractions(7);
        view->setSnapToZeroes(false);
    }
    /** A drag on the overlay from view x to view x (y in the view), in window coordinates. */
    void dragInView(Point from, Point to, double duration = 0.4, bool lift = true) {
        synth->drag({from.x, from.y + 60}, {to.x, to.y + 60}, duration, 10, lift);
    }
    std::shared_ptr<const OrvelWaveSequence> seq;
};

TEST_F(WaveRangeView2Test, FrameAndStripsFollowTheFrames) {
    view->setSelection({5000, 10000});
    auto* o = view->selectionView();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->frame(), Rect(50, 0, 100, 80));
    EXPECT_EQ(o->leftGrab()->frame(), Rect(38, 0, 12, 80));
    EXPECT_EQ(o->rightGrab()->frame(), Rect(150, 0, 12, 80));
    EXPECT_EQ(o->superview(), view.get());
    EXPECT_EQ(o->leftGrab()->superview(), view.get());
    // Cut at the view's edges; wholly outside gives an empty frame; a cursor has 2-point strips.
    struct Case { std::int64_t start, stop; Rect frame; };
    for (Case c : {Case{-5000, 5000, {0, 0, 50, 80}}, Case{30000, 40000, {300, 0, 20, 80}},
                   Case{-9000, -1000, {0, 0, 0, 80}}, Case{40000, 50000, {0, 0, 0, 80}}}) {
        EXPECT_EQ(WaveRangeView2::calculateFrameForOwner(*view, c.start, c.stop), c.frame) << c.start;
    }
    o->setRange(7000, 7000);
    EXPECT_EQ(o->leftGrab()->frame(), Rect(68, 0, 2, 80));
    EXPECT_EQ(o->rightGrab()->frame(), Rect(70, 0, 2, 80));
}

TEST_F(WaveRangeView2Test, NarrowSelectionsOnlyGrabEdgesWideOnesMove) {
    struct Case { std::int64_t start, stop; double atX; WaveRangeGrab want; };
    const Case cases[] = {
        {10000, 16000, 15, WaveRangeGrabStart},   // 60 points wide: left half
        {10000, 16000, 45, WaveRangeGrabEnd},     // right half
        {5000, 25000, 100, WaveRangeGrabMove},    // 200 points wide, middle
        {5000, 25000, 20, WaveRangeGrabStart},
        {5000, 25000, 180, WaveRangeGrabEnd},
    };
    for (const Case& c : cases) {
        view->setSelectionFrom(c.start, c.stop - c.start);
        recorder.grabs.clear();
        const double x = view->indexToX(c.start) + c.atX;
        dragInView({x, 40}, {x + 1, 40 + 11}, 0.2);
        ASSERT_FALSE(recorder.grabs.empty()) << c.atX;
        EXPECT_EQ(recorder.grabs.front(), c.want) << c.start << " at " << c.atX;
        synth->wait(0.5);
        view->deselect();
        synth->wait(0.5);
    }
}

TEST_F(WaveRangeView2Test, EdgesSwapCollapseAndSnapToTheRightEdge) {
    view->setSelectionFrom(10000, 10000);  // 100 … 200 points
    auto* o = view->selectionView();
    // Start edge dragged past the stop: it swaps into an end-edge drag.
    dragInView({110, 40}, {260, 40});
    EXPECT_EQ(o->startIndex(), 20000);
    EXPECT_EQ(o->stopIndex(), 26000);
    EXPECT_EQ(recorder.grabs.front(), WaveRangeGrabStart);
    EXPECT_NE(std::find(recorder.grabs.begin(), recorder.grabs.end(), WaveRangeGrabEnd), recorder.grabs.end());
    EXPECT_EQ(recorder.grabs.back(), WaveRangeGrabNone);
    // End edge to 5 points left of the view's right edge: up to the frame at that edge.
    dragInView({250, 40}, {315, 40});
    EXPECT_EQ(o->stopIndex(), 32000);
    // End edge dragged within 4 points of the start: a cursor at the start.
    dragInView({300, 40}, {202, 40});
    EXPECT_EQ(o->startIndex(), 20000);
    EXPECT_EQ(o->stopIndex(), 20000);
    EXPECT_NE(std::find(recorder.log.begin(), recorder.log.end(), "selected:20000-20000"), recorder.log.end());
}

TEST_F(WaveRangeView2Test, MovesSidewaysAndClampsAtTheEnd) {
    view->setSelectionFrom(5000, 20000);  // 50 … 250 points
    auto* o = view->selectionView();
    // The pan begins after 10 points, so the range moves by the rest of the way: below frame 0.
    dragInView({150, 40}, {60, 40});
    EXPECT_EQ(o->startIndex(), 0) << "a start moved below 0 ends at 0";
    EXPECT_GT(o->stopIndex(), 10000);
    EXPECT_LT(o->stopIndex(), 20000);
    // Wholly off the left: a cursor at 0, never the whole track.
    view->setSelectionFrom(1000, 2000);
    view->selectionView()->setGrabFlags(WaveRangeGrabMove);
    view->selectionView()->setRange(-9000, -7000);
    view->selectionView()->setGrabFlags(WaveRangeGrabNone);
    EXPECT_EQ(view->selection(), (fnd::Range{0, 0}));
}

TEST_F(WaveRangeView2Test, LiftingOutMakesAFloatingCopyThatStaysOrDrops) {
    view->setSelectionFrom(5000, 20000);
    auto* o = view->selectionView();
    // A long press in the middle grabs the range; up 8 points the cutout shows fully and a copy
    // appears above the row.
    synth->down(1, {150, 100});
    synth->wait(0.6);
    EXPECT_EQ(o->grabbed(), WaveRangeGrabMove);
    synth->move(1, {150, 92});
    EXPECT_NEAR(o->cutout()->opacity(), 1.0, 1e-9);
    ASSERT_NE(o->floater(), nullptr);
    WaveView2* copy = o->floater();
    EXPECT_EQ(copy->superview(), container.get());
    EXPECT_EQ(copy->allowedInteractions(), 24u);
    EXPECT_EQ(copy->parentWaveView(), view.get());
    EXPECT_EQ(copy->sampleCount(), 20000);
    EXPECT_EQ(copy->startIndex(), 0);
    EXPECT_EQ(copy->stopIndex(), 20000);
    EXPECT_EQ(copy->frame().origin.y, 60 - 8);
    // Up 16 points: floating.
    synth->move(1, {150, 84});
    EXPECT_EQ(o->grabbed(), WaveRangeGrabFloating);
    // Then 10 points down again (lift 0.375): released, it drops and goes 0.4 s later.
    synth->move(1, {150, 94});
    EXPECT_NEAR(o->lift(), 0.375, 1e-6);
    EXPECT_EQ(copy->frame().origin.y, 60 + 10 - 16);
    synth->up(1);
    EXPECT_EQ(o->grabbed(), WaveRangeGrabNone);
    EXPECT_EQ(recorder.relocationEnded, 0);
    synth->wait(0.45);
    EXPECT_EQ(o->floater(), nullptr);
    EXPECT_EQ(recorder.relocationEnded, 1);
    EXPECT_GE(recorder.relocated, 1);

    // Lifted and let go 6 points down (lift 0.625): it stays, 16 points above the row.
    synth->down(2, {150, 100});
    synth->wait(0.6);
    synth->move(2, {150, 92});
    synth->move(2, {150, 84});
    synth->move(2, {150, 90});
    EXPECT_NEAR(o->lift(), 0.625, 1e-6);
    synth->up(2);
    synth->wait(0.5);
    ASSERT_NE(o->floater(), nullptr);
    EXPECT_EQ(o->floater()->frame().origin.y, 60 - 16);
    // Dismissing the selection lets the copy go first, which ends its relocation.
    view->deselect();
    synth->wait(0.5);
    EXPECT_EQ(recorder.relocationEnded, 2);
}

TEST_F(WaveRangeView2Test, AFloatingCopyThatOutlivesItsRowReachesNeitherTheRowNorItsDelegate) {
    view->setSelectionFrom(5000, 20000);
    synth->down(1, {150, 100});
    synth->wait(0.6);
    synth->move(1, {150, 92});
    synth->move(1, {150, 84});
    synth->up(1);
    synth->wait(0.5);
    ASSERT_NE(view->selectionView()->floater(), nullptr);
    // Something (an animation, a caller) still holds the copy when the row's view goes.
    std::shared_ptr<WaveView2> copy = std::static_pointer_cast<WaveView2>(view->selectionView()->floater()->shared_from_this());
    ASSERT_EQ(copy->delegate(), view->delegate());
    view->removeFromSuperview();
    view.reset();
    EXPECT_EQ(copy->superview(), nullptr);
    EXPECT_EQ(copy->delegate(), nullptr);
    EXPECT_EQ(copy->parentWaveView(), nullptr);
}

TEST_F(WaveRangeView2Test, DrawsTheTintOverTheSelection) {
    view->setSelectionFrom(10000, 10000);
    ASSERT_TRUE(settleTiles(*view));
    auto img = view->renderToImage();
    // Above the wave: light grey under (0.091, 0.465, 0.755) at 0.25, under the sheen (white,
    // 0 at the top to 0.25 at mid-height).
    const double sheen = 0.25 * 10.5 / 40;
    auto mix = [&](double over) {
        const double tinted = 2.0 / 3 * 0.75 + over * 0.25;
        return std::uint8_t(std::lround((tinted * (1 - sheen) + sheen) * 255));
    };
    auto p = img->pixel(150, 10);
    EXPECT_TRUE(vtest::near(p, {mix(0.091), mix(0.465), mix(0.755), 255}, 10)) << int(p.r) << " " << int(p.g) << " " << int(p.b);
    EXPECT_TRUE(vtest::near(img->pixel(30, 5), {170, 170, 170, 255}, 4)) << "outside";
}

} // namespace

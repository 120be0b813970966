// Waveform view gestures: zero snapping, taps in a group, the long-press selection, the pinch and
// its end clamps, double taps, and the drag of a floating copy.
#include "tests/display/WaveFixtures.h"

using namespace ui;
using wavetest::FakeSequence;

namespace {

class WaveGesturesTest : public wavetest::WaveViewTest {
protected:
    void SetUp() override {
        WaveViewTest::SetUp();
        // A crossing every 1000 frames, at frames 1000 k (sign changes there).
        seq = FakeSequence::mono(100000, [](std::uint32_t i) { return (i / 1000) % 2 ? -0.5f : 0.5f; }, 700);
        view->setWave(seq);
        view->setViewFrom(0, 32000, WaveViewUpdateRefresh);  // 100 frames per point
        view->setAllowedInteractions(7);
    }
    std::shared_ptr<FakeSequence> seq;
};

TEST_F(WaveGesturesTest, ZeroSnappingLooksAheadOrAroundByZoom) {
    // 100 frames per point: frames index … index + 799, across window boundaries of 700 frames.
    EXPECT_EQ(view->applyZeroSnapping(1500), 2000);
    EXPECT_EQ(view->applyZeroSnapping(1201), 2000);
    EXPECT_EQ(view->applyZeroSnapping(1100), 1100) << "1100 … 1899 has no crossing";
    EXPECT_EQ(view->applyZeroSnapping(99990), 99990) << "past the end of the audio";
    // 1.5 frames per point: index − 6 … index + 5.
    view->setViewFrom(0, 480, WaveViewUpdateRefresh);
    EXPECT_EQ(view->applyZeroSnapping(1004), 1000);
    EXPECT_EQ(view->applyZeroSnapping(995), 1000);
    EXPECT_EQ(view->applyZeroSnapping(993), 993);
    // 10,000 frames per point: 44,100 frames ahead at most.
    auto sparse = FakeSequence::mono(200000, [](std::uint32_t i) { return i < 150000 ? 0.5f : -0.5f; });
    view->setWave(sparse);
    view->setViewFrom(0, 3'200'000, WaveViewUpdateRefresh);
    EXPECT_EQ(view->applyZeroSnapping(110000), 150000);
    EXPECT_EQ(view->applyZeroSnapping(105000), 105000);
    // Stereo: the earlier of the two channels.
    std::vector<float> lr;
    for (int i = 0; i < 4000; ++i) {
        lr.push_back(i < 3000 ? 0.5f : -0.5f);
        lr.push_back(i < 2500 ? 0.5f : -0.5f);
    }
    view->setWave(std::make_shared<FakeSequence>(lr, 2, 1000, WaveWindowLayoutStereo));
    view->setViewFrom(0, 32000, WaveViewUpdateRefresh);
    EXPECT_EQ(view->applyZeroSnapping(2000), 2500);
}

TEST_F(WaveGesturesTest, TapsPlaceSnappedCursorsAndClearGroupSelectionsFirst) {
    synth->tap({15, 100});  // frame 1500, snapped ahead to 2000
    ASSERT_NE(view->selectionView(), nullptr);
    EXPECT_EQ(view->selection(), (fnd::Range{2000, 0}));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"selected:2000-2000", "tapped"}));
    synth->wait(0.5);
    synth->tap({200, 100});
    EXPECT_EQ(view->selectionView(), nullptr) << "a tap with a selection clears it";
    synth->wait(0.5);

    auto other = WaveView2::make({0, 140, 320, 60});
    container->addSubview(other);
    other->setWave(seq);
    other->setViewFrom(0, 32000, WaveViewUpdateRefresh);
    view->setAutoDeselect(true);
    other->setAutoDeselect(true);
    other->setSelection({100, 100});
    EXPECT_TRUE(view->siblingHasSelection());
    synth->tap({15, 100});
    EXPECT_EQ(view->selectionView(), nullptr) << "the first tap only clears the other view";
    EXPECT_EQ(other->selectionView(), nullptr);
    EXPECT_FALSE(view->siblingHasSelection());
    synth->wait(0.5);
    synth->tap({15, 100});
    EXPECT_NE(view->selectionView(), nullptr);
    synth->wait(0.5);
}

TEST_F(WaveGesturesTest, LongPressOpensASelectionByDraggingWithoutSnapping) {
    view->setSnapToZeroes(false);
    synth->down(1, {150, 100});
    synth->wait(0.6);
    ASSERT_NE(view->selectionView(), nullptr);
    EXPECT_EQ(view->selectionView()->grabbed(), WaveRangeGrabCursor);
    EXPECT_EQ(view->selection(), (fnd::Range{15000, 0}));
    synth->move(1, {180, 100});
    synth->move(1, {200, 100});
    EXPECT_EQ(view->selectionView()->grabbed(), WaveRangeGrabEnd);
    EXPECT_EQ(view->selection(), (fnd::Range{15000, 5000}));
    synth->up(1);
    EXPECT_EQ(recorder.grabs.back(), WaveRangeGrabNone);
    // A long press that ends as a cursor reports a tap.
    view->deselect();
    recorder.log.clear();
    synth->longPress({100, 100}, 0.7);
    EXPECT_NE(std::find(recorder.log.begin(), recorder.log.end(), "tapped"), recorder.log.end());
}

TEST_F(WaveGesturesTest, PinchEndsWithinTheDocumentAndTellsTheZoomState) {
    struct Case { double fromSpan, toSpan; std::int64_t stop, wantStart; double wantFpp; };
    // 100,000 frames in 320 points: ends at one frame per point at the finest, 312.5 at the widest.
    const Case cases[] = {{40, 300, 640, -1, 1.0}, {300, 40, 32000, 0, 312.5}};
    for (const Case& c : cases) {
        view->setViewFrom(0, c.stop, WaveViewUpdateRefresh);
        recorder.log.clear();
        recorder.updates.clear();
        synth->pinch({160, 100}, c.fromSpan, c.toSpan, 0.3, 10);
        EXPECT_FALSE(view->pinching());
        EXPECT_DOUBLE_EQ(view->framesPerPixel(), c.wantFpp) << c.toSpan;
        ASSERT_FALSE(recorder.log.empty());
        EXPECT_EQ(recorder.log.front(), "zoom:YES");
        EXPECT_EQ(recorder.log.back(), "zoom:NO");
        ASSERT_FALSE(recorder.updates.empty());
        EXPECT_EQ(recorder.updates.front(), WaveViewUpdatePinching);
        EXPECT_EQ(recorder.updates.back(), WaveViewUpdateZoomEnded);
        EXPECT_GE(view->startIndex(), 0);
        EXPECT_LE(view->stopIndex(), 100000);
        if (c.wantStart >= 0) {
            EXPECT_EQ(view->startIndex(), c.wantStart);
        }
        synth->wait(0.5);
    }
}

TEST_F(WaveGesturesTest, ZoomToARangeAndDoubleTaps) {
    view->zoomTo(20000, 20000);  // an empty range is refused
    EXPECT_EQ(view->stopIndex(), 32000);
    view->zoomTo(10000, 26000);
    EXPECT_EQ(view->startIndex(), 10000);
    EXPECT_EQ(view->stopIndex(), 26000);
    EXPECT_EQ(recorder.updates.back(), WaveViewUpdateZoomEnded);

    const auto before = gestureRecognizers(*view).size();
    view->setDoubleTapToSelect(true);
    EXPECT_EQ(gestureRecognizers(*view).size(), before + 1);
    synth->taps({100, 100}, 2);
    EXPECT_EQ(view->selection(), (fnd::Range{10000, 16000}));
    EXPECT_EQ(recorder.log.back(), "interactions:NO");
    view->setDoubleTapToSelect(false);
    auto left = gestureRecognizers(*view);
    EXPECT_EQ(left.size(), before);
    for (auto* g : std::initializer_list<GestureRecognizer*>{view->tapRecognizer(), view->holdRecognizer(),
                                                             view->pinchRecognizer(), view->relocationRecognizer()})
        EXPECT_NE(std::find_if(left.begin(), left.end(), [g](auto& r) { return r.get() == g; }), left.end());
    // The overlay's double tap zooms to the selection; turning it off keeps its other recognisers.
    view->setDoubleTapToZoom(true);
    view->setSelection({12000, 2000});
    auto* o = view->selectionView();
    EXPECT_EQ(gestureRecognizers(*o).size(), 4u);
    view->rangeOverlayDoubleTappedAt(o, {1, 1});
    EXPECT_EQ(view->startIndex(), 12000);
    EXPECT_EQ(view->stopIndex(), 14000);
    view->setDoubleTapToZoom(false);
    EXPECT_EQ(gestureRecognizers(*o).size(), 3u);
}

TEST_F(WaveGesturesTest, AFloatingCopyFollowsTheFingerAndDropsBelowHalfLift) {
    auto copy = WaveView2::make({50, 44, 100, 80});
    container->addSubview(copy);
    copy->setWave(FakeSequence::mono(10000, [](std::uint32_t) { return 0.f; }));
    copy->setAllowedInteractions(WaveInteractionFloating | WaveInteractionRelocate);
    copy->setParentWaveView(view.get());
    copy->setDelegate(&recorder);
    copy->resetDragging({0, 0});
    struct Case { Point t; float lift; Point origin; int lock; };
    // Sideways first: locked horizontal, lifted; the copy cannot go before frame 0.
    const Case cases[] = {{{10, 0}, 1.0f, {60, 44}, 2}, {{10, 6}, 1.0f, {60, 44}, 2}, {{-80, 3}, 1.0f, {0, 44}, 2}};
    for (const Case& c : cases) {
        copy->forwardMovement(c.t);
        EXPECT_EQ(copy->lift(), c.lift);
        EXPECT_EQ(copy->frame().origin, c.origin) << c.t.x;
        EXPECT_EQ(copy->relocationAxisLock(), c.lock);
    }
    EXPECT_EQ(recorder.relocated, 3);
    // Down first: locked vertical; 10 points gives lift 0.375 and the copy sits 6 points above the row.
    copy->resetDragging({0, 0});
    copy->forwardMovement({1, 10});
    EXPECT_EQ(copy->relocationAxisLock(), 1);
    EXPECT_FLOAT_EQ(copy->lift(), 0.375f);
    EXPECT_EQ(copy->frame().origin.y, 60 + 10 - 16);
    copy->forwardMovement({30, 6});
    EXPECT_FLOAT_EQ(copy->lift(), 0.625f);
    EXPECT_EQ(copy->frame().origin.x, 0) << "the horizontal movement is locked out";
    // Resting more than 0.5 s near the origin restarts the drag from there.
    advance(0.6);
    copy->forwardMovement({40, 2});
    EXPECT_EQ(copy->relocationAxisLock(), 0);
    EXPECT_EQ(copy->lift(), 1.0f);
    // Letting go tells the delegate once, and a view that merely goes tells nobody.
    copy->relocationEnded();
    copy->relocationEnded();
    EXPECT_EQ(recorder.relocationEnded, 1);
    copy->setDelegate(nullptr);
    copy->removeFromSuperview();
}

} // namespace

// The waveform view: coordinates, the visible range and the reasons given for its changes, the
// length and gutter, selections and their exclusivity in a group, and the drawn background.
#include "tests/display/WaveFixtures.h"

#include "platform/foundation/NotificationCenter.h"

using namespace ui;
using wavetest::FakeSequence;

namespace {

// These tests drive a 320 by 80 point waveform view through its public calls and through
// synthesised touches, then read back its range, scroll offset, selection or rendered pixels. Most
// begin with show(), which installs a square wave and a visible range. The fixture's recorder
// collects what the view reports to its delegate, so an empty list proves that a change stayed
// silent. Scrolls, fades and tile hand-backs need time to run, so the tests advance the clock or
// settle the tiles before checking the outcome.
class WaveView2Test : public wavetest::WaveViewTest {
protected:
    void show(std::uint32_t frames, std::int64_t from, std::int64_t to) {
        // One period is 100 frames, so a column spanning at least that many frames meets both +0.5
        // and -0.5.
        seq = FakeSequence::mono(frames, [](std::uint32_t i) { return (i % 100) < 50 ? 0.5f : -0.5f; });
        view->setWave(seq);
        // The range is set after the wave because setWave can itself move the visible range when
        // the new document is shorter.
        view->setViewFrom(from, to, WaveViewUpdateRefresh);
    }
    std::shared_ptr<FakeSequence> seq;
};

TEST_F(WaveView2Test, CoordinatesOfTheVisibleRange) {
    show(441000, 0, 44100);
    // 44100 frames over 320 points give 137.8125, so x = 160 is frame 22050 and 32 points span
    // 4410 frames.
    EXPECT_DOUBLE_EQ(view->framesPerPixel(), 137.8125);
    EXPECT_EQ(view->xToIndex(160), 22050);
    EXPECT_EQ(view->indexToX(22050), 160);
    EXPECT_EQ(view->widthToSpan(32), 4410);
    EXPECT_EQ(view->spanToWidth(4410), 32);
    EXPECT_EQ(view->scrollView()->contentSize().width, 441000 / 137.8125);
    // The span is still 44100, so the scale holds and only the offset moves: 22050 / 137.8125 =
    // 160.
    view->setViewFrom(22050, 66150, WaveViewUpdateRefresh);
    EXPECT_EQ(view->scrollView()->contentOffset().x, 160);
    EXPECT_EQ(view->xToIndex(0), 22050);
    EXPECT_TRUE(recorder.updates.empty()) << "changes from code are not reported";
    // 64-bit: a 7,200 s document in a 192-point row.
    auto longSeq = FakeSequence::mono(1000, [](std::uint32_t) { return 0.f; });
    // The gutter sets the document's length, here 7200 s at 44100 frames a second, though the
    // audio has only 1000 frames. Width times length, 192 * 317520000, is about 6.1e10 and would
    // overflow 32 bits.
    longSeq->gutter = 317'520'000u;
    view->setWave(longSeq);
    view->setFrame({0, 60, 192, 80});
    view->setViewFrom(0, 317'520'000, WaveViewUpdateRefresh);
    EXPECT_EQ(view->xToIndex(192), 317'520'000);
    EXPECT_EQ(view->indexToX(317'520'000), 192);
}

TEST_F(WaveView2Test, ZeroWidthAndEmptyRangesAreHarmless) {
    view->setFrame({0, 60, 0, 80});
    show(1000, 0, 500);
    // With no width there is no scale to divide by, so every x gives the start and every width a
    // span of 0.
    EXPECT_EQ(view->xToIndex(10), view->startIndex());
    EXPECT_EQ(view->widthToSpan(10), 0);
    view->setViewFromI(100, 100, WaveViewUpdateRefresh);
    EXPECT_EQ(view->stopIndex(), 500) << "an empty range is ignored";
    advance(0.1);
    EXPECT_TRUE(view->tiles().empty());
}

TEST_F(WaveView2Test, UserScrollingReportsItsReasons) {
    show(441000, 0, 44100);
    // Selecting is allowed as well, so the drag must still be taken as a scroll.
    view->setAllowedInteractions(WaveInteractionScroll | WaveInteractionSelect);
    // A drag: scrolling while it moves, scroll ended once it has come to rest.
    synth->drag({250, 100}, {150, 100}, 1.0, 20);
    synth->wait(5);
    ASSERT_FALSE(recorder.updates.empty());
    EXPECT_EQ(recorder.updates.front(), WaveViewUpdateScrolling);
    EXPECT_EQ(recorder.updates.back(), WaveViewUpdateScrollEnded);
    EXPECT_GT(view->startIndex(), 0);
    // The start is the scroll offset times the scale, cut down to a whole frame.
    EXPECT_EQ(view->startIndex(), std::int64_t(view->scrollView()->contentOffset().x * view->framesPerPixel()));
    EXPECT_NEAR(double(view->stopIndex() - view->startIndex()), 44100, 1);
    EXPECT_EQ(recorder.from, view->startIndex());
    // A fling decelerates: scrolling until the deceleration ends.
    recorder.updates.clear();
    // 150 points in 0.05 s is fast enough to leave speed behind when the finger lifts.
    synth->drag({250, 100}, {100, 100}, 0.05, 5);
    synth->wait(5);
    ASSERT_GE(recorder.updates.size(), 3u);
    EXPECT_EQ(recorder.updates[recorder.updates.size() - 2], WaveViewUpdateScrolling);
    EXPECT_EQ(recorder.updates.back(), WaveViewUpdateScrollEnded);
}

TEST_F(WaveView2Test, ScrollingBlockedIgnoresRangeChanges) {
    show(441000, 0, 44100);
    view->setScrollingBlocked(true);
    view->setViewFrom(44100, 132300, WaveViewUpdateRefresh);
    // While blocked, the stored range stays at 0 to 44100, but the scale and offset follow the new
    // request: 88200 / 320 = 275.625 frames per point, and 44100 / 275.625 = 160.
    EXPECT_EQ(view->startIndex(), 0);
    EXPECT_EQ(view->stopIndex(), 44100);
    EXPECT_DOUBLE_EQ(view->framesPerPixel(), 88200.0 / 320);
    EXPECT_EQ(view->scrollView()->contentOffset().x, 44100 / (88200.0 / 320));
    view->setScrollingBlocked(false);
    EXPECT_EQ(view->scrollView()->contentOffset().x, 0) << "back at the stored start";
    EXPECT_TRUE(recorder.updates.empty());
}

TEST_F(WaveView2Test, AShorterDocumentScrollsBackToItsEnd) {
    show(100000, 80000, 100000);
    auto shorter = FakeSequence::mono(50000, [](std::uint32_t) { return 0.f; });
    view->setWave(shorter);
    // The span of 20000 is kept and pushed back to end at 50000. The stored range changes at once,
    // while the offset glides from 1280 to 480 at 62.5 frames per point.
    EXPECT_EQ(view->startIndex(), 30000);
    EXPECT_EQ(view->stopIndex(), 50000);
    EXPECT_TRUE(view->scrollView()->contentOffset().x > 30000 / view->framesPerPixel()) << "the scroll is animated";
    advance(0.6);
    EXPECT_NEAR(view->scrollView()->contentOffset().x, 30000 / view->framesPerPixel(), 1e-6);
    // Checked again because the animated scroll must not write its passing offsets into the range.
    EXPECT_EQ(view->startIndex(), 30000);
    EXPECT_EQ(view->stopIndex(), 50000);
    EXPECT_NEAR(view->scrollView()->contentSize().width, 50000 / view->framesPerPixel(), 1e-6);
}

TEST_F(WaveView2Test, GutterComesFromTheSequenceOrTheDelegateAndIsDarkened) {
    auto seq2 = FakeSequence::mono(50000, [](std::uint32_t) { return 0.f; });
    seq2->gutter = 100000;
    view->setWave(seq2);
    view->setViewFrom(0, 100000, WaveViewUpdateRefresh);
    // The gutter is the total length, not an addition to the audio's 50000 frames.
    EXPECT_EQ(view->targetSize(), 100000);
    EXPECT_EQ(view->gutterlessSize(), 50000);
    // At 312.5 frames per point the audio ends at x = 160, and the overlay covers the rest.
    EXPECT_EQ(view->gutterOverlay()->frame(), Rect(160, 0, 160, 80));
    EXPECT_EQ(view->gutterColour(), Color::grey(0, 0.2));

    auto plain = FakeSequence::mono(30000, [](std::uint32_t) { return 0.f; });
    recorder.documentLength = 60000;
    view->setWave(plain);
    EXPECT_EQ(view->targetSize(), 60000);
    recorder.documentLength = 10000;  // never below the audio itself
    view->setNeedsDisplay();
    EXPECT_EQ(view->targetSize(), 30000);
}

TEST_F(WaveView2Test, SelectionsNotifyBeforeTheDelegateAndClampNegativeEdges) {
    show(441000, 0, 44100);
    std::vector<std::string> order;
    // The observer notes how long the delegate's log is when the notification arrives, so "note:0"
    // means the delegate had heard nothing yet.
    fnd::NotificationCenter::defaultCenter().addObserver(this, kWaveViewSelectionNotification, view.get(),
                                                         [&](const fnd::Notification&) {
                                                             order.push_back("note:" + std::to_string(recorder.log.size()));
                                                         });
    // A start of kWaveNotFound means no selection, and it is reported even though nothing was
    // selected before.
    view->setSelection({kWaveNotFound, 0});
    EXPECT_EQ(recorder.log, std::vector<std::string>{"deselected"});
    EXPECT_EQ(order, std::vector<std::string>{"note:0"}) << "posted before the delegate hears";
    // A Range holds a start and a length, while the log shows start and stop: 1000 + 2000 = 3000.
    view->setSelection({1000, 2000});
    EXPECT_EQ(recorder.log.back(), "selected:1000-3000");
    EXPECT_EQ(view->selection(), (fnd::Range{1000, 2000}));
    ASSERT_NE(view->selectionView(), nullptr);
    // An overlay whose start lies at -10 reports from 0; a stop before the start is empty.
    view->selectionView()->setRange(-10, 500);
    EXPECT_EQ(view->selection(), (fnd::Range{0, 500}));
    // Both edges are negative, so the start is raised to 0 and the length becomes 0 instead of
    // negative.
    view->selectionView()->setRange(-700, -200);
    EXPECT_EQ(view->selection(), (fnd::Range{0, 0}));
    view->deselect();
    EXPECT_EQ(view->selection(), (fnd::Range{kWaveNotFound, 0}));
    EXPECT_EQ(view->selectionView(), nullptr);
    // The lambda refers to the local vector, so it must not outlive this test.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    advance(1.0); // the dropped overlay fades out and leaves
}

TEST_F(WaveView2Test, GroupCodesDecideWhoseSelectionGoes) {
    show(441000, 0, 44100);
    auto other = WaveView2::make({0, 140, 320, 60});
    container->addSubview(other);
    other->setWave(seq);
    other->setViewFrom(0, 44100, WaveViewUpdateRefresh);
    struct Case { std::uint32_t mine, theirs; bool cleared; };
    // Different non-zero codes leave each other alone, equal codes clear, and a 0 on the other
    // view clears even against 1.
    for (Case c : {Case{1, 2, false}, Case{1, 0, true}, Case{2, 2, true}, Case{0, 0, true}}) {
        for (auto* v : {view.get(), other.get()}) v->setAutoDeselect(true);
        view->setGroupCode(c.mine);
        other->setGroupCode(c.theirs);
        other->setSelection({100, 100});
        // Drops what the previous round and the setup logged, leaving only this selection's
        // report.
        recorder.log.clear();
        view->setSelection({5000, 100});
        EXPECT_EQ(other->selectionView() == nullptr, c.cleared) << c.mine << "/" << c.theirs;
        EXPECT_EQ(other->siblingHasSelection(), c.cleared);
        EXPECT_EQ(recorder.log, std::vector<std::string>{"selected:5000-5100"}) << "the other view tells nobody";
        view->deselect();
        other->deselect();
    }
    advance(0.5);
}

TEST_F(WaveView2Test, DrawsTheWaveCentredInItsRowOverTheGradient) {
    // A square wave of ±0.5 over the whole view: columns reach a quarter of the height each way.
    show(441000, 0, 44100);
    // Tiles are gathered on a worker, so rendering earlier could miss them.
    ASSERT_TRUE(settleTiles(*view));
    auto img = view->renderToImage();
    const Image::Pixel black{0, 0, 0, 255};
    const Image::Pixel grey{170, 170, 170, 255};
    // The centre is y = 40 and 0.5 reaches 20 points each way, from 20 to 60. Rows 22 and 57 lie
    // just inside the wave, 15 and 66 outside it on the gradient.
    for (int x : {5, 100, 200, 315}) {
        EXPECT_TRUE(vtest::near(img->pixel(x, 40), black, 8)) << x;
        EXPECT_TRUE(vtest::near(img->pixel(x, 22), black, 8)) << x;
        EXPECT_TRUE(vtest::near(img->pixel(x, 57), black, 8)) << x;
        EXPECT_TRUE(vtest::near(img->pixel(x, 15), grey, 4)) << x;
        EXPECT_TRUE(vtest::near(img->pixel(x, 66), grey, 4)) << x;
    }
}

TEST_F(WaveView2Test, CopiesAnotherViewsRangeSilently) {
    show(441000, 0, 44100);
    auto other = WaveView2::make({0, 140, 320, 60});
    other->setWave(seq);
    other->setViewFrom(88200, 176400, WaveViewUpdateRefresh);
    // Both views are 320 points wide, so the same range also gives the same scale and the same
    // offset, 88200 / 275.625 = 320.
    view->copyViewParametersFrom(*other, WaveViewUpdateRefresh);
    EXPECT_EQ(view->startIndex(), 88200);
    EXPECT_EQ(view->stopIndex(), 176400);
    EXPECT_EQ(view->framesPerPixel(), other->framesPerPixel());
    EXPECT_EQ(view->scrollView()->contentOffset(), other->scrollView()->contentOffset());
    EXPECT_TRUE(recorder.updates.empty());
}

TEST_F(WaveView2Test, DestroyedWhileGatheringReachesNoTile) {
    show(4410000, 0, 441000);
    advance(0.001);
    view->setDelegate(nullptr);
    view->removeFromSuperview();
    // The container has let go already, so dropping the fixture's reference destroys the view
    // while tiles may still be on their way.
    view.reset();
    // Gives late hand-backs time to arrive; one that still reached for the view would touch freed
    // memory here.
    advance(0.5);
    EXPECT_TRUE(container->subviews().empty());
}

} // namespace

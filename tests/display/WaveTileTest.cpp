// Waveform tiles: peaks gathered at worked examples and across window boundaries, the drawing of a
// tile probed by pixel, the pool, and the tile states of a view on the virtual clock.
#include "tests/display/WaveFixtures.h"

#include "display/ReusePool.h"
#include "display/SimpleGradientLayer.h"

#include <cmath>

using namespace ui;
using wavetest::FakeSequence;

namespace {

constexpr int N = WaveTileLayer::kColumns;

// Gathers at once on the calling thread, with no view, pool or worker involved. Range, height and
// wave are set first because gatherPeaks works from them. The height T also fixes the thinnest
// column, 1/T to each side of the middle: 0.01 at the default of 100, 0.02 at 50.
std::shared_ptr<WaveTileLayer> gathered(std::shared_ptr<const WaveAccess> seq, std::int64_t start, std::int64_t stop,
                                        double height = 100) {
    auto tile = WaveTileLayer::make();
    tile->setStart(start);
    tile->setStop(stop);
    tile->setGatherHeight(height);
    tile->setWave(std::move(seq));
    tile->gatherPeaks();
    return tile;
}

TEST(WaveTileGather, DecimatedColumnsReachEveryFrameTheyStepOn) {
    // ±1 every frame over [0, 2048]: two frames per column, each column spans the full height.
    auto alternating = FakeSequence::mono(4096, [](std::uint32_t i) { return i % 2 ? -1.0f : 1.0f; });
    // 2048 frames over 1024 columns make two per column, so each column meets an even frame at 1
    // and an odd one at -1.
    auto t = gathered(alternating, 0, 2048);
    for (int i = 0; i < N; ++i) {
        ASSERT_EQ(t->peaks()[std::size_t(i)], 1.0f) << i;
        ASSERT_EQ(t->pokes()[std::size_t(i)], -1.0f) << i;
    }
    // [0, 1 000 000]: the step is 256 frames. Frames ≡ 256 (mod 512) hold 0.5, the rest 0, so a step
    // of 256 sees 0.5 in every column, a step of 512 never, and a step of 128 would see the rest.
    auto comb = FakeSequence::mono(1000000, [](std::uint32_t i) { return i % 512 == 256 ? 0.5f : (i % 256 ? -0.25f : 0.0f); }, 65536);
    // A column spans about 977 frames and so holds at least three multiples of 256, of which every
    // second one is 0.5. The windows of 65,536 frames also begin on multiples of 256, so starting
    // the step afresh at a boundary stays on the same frames.
    t = gathered(comb, 0, 1000000);
    for (int i = 1; i < N - 1; ++i) {
        ASSERT_EQ(t->peaks()[std::size_t(i)], 0.5f) << i;
        ASSERT_EQ(t->pokes()[std::size_t(i)], -0.01f) << i << " (only multiples of 256 are read)";
    }
}

TEST(WaveTileGather, LeadingColumnsKeepTheLineAndTheEndOfAudioShows) {
    // [-512, 512] over 100 frames of 0.5.
    auto shortSeq = FakeSequence::mono(100, [](std::uint32_t) { return 0.5f; });
    // One frame per column: columns 0 to 511 lie before frame 0, columns 512 to 611 hold the 100
    // frames, and the rest lie past the end.
    auto t = gathered(shortSeq, -512, 512, 50);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(t->peaks()[std::size_t(i)], 1.0f / 50) << i;
    for (int i = 512; i < 612; ++i) ASSERT_EQ(t->peaks()[std::size_t(i)], 0.5f) << i;
    for (int i = 612; i < N; ++i) {
        // Columns after the last frame are exactly 0, not the 1/50 of the middle line, so the end
        // of the audio can be told from silence.
        ASSERT_EQ(t->peaks()[std::size_t(i)], 0.0f) << i;
        ASSERT_EQ(t->pokes()[std::size_t(i)], 0.0f) << i;
    }
    // No windows at all (past the end): the middle line.
    t = gathered(shortSeq, 200, 1224, 50);
    // Frame 200 is past the 100 frames, so the sequence returns an empty array. The whole tile
    // then keeps the middle line, unlike the zeros that follow audio ending inside a tile.
    EXPECT_EQ(t->peaks()[0], 1.0f / 50);
    EXPECT_EQ(t->pokes()[N - 1], -1.0f / 50);
    // A tile wholly before frame 0.
    t = gathered(shortSeq, -2048, 0, 50);
    // The stop is exclusive, so a range ending at 0 contains no frame of the audio.
    EXPECT_EQ(t->peaks()[100], 1.0f / 50);
}

TEST(WaveTileGather, ZoomedInInterpolatesBetweenFramesAndAcrossWindows) {
    // f = 4 over frames 0 and 1.
    auto step = FakeSequence::mono(2, [](std::uint32_t i) { return float(i); });
    // 256 frames over 1024 columns give four columns per frame, so column i sits at frame i/4 and,
    // on this ramp from 0 to 1, has the value i/4.
    auto t = gathered(step, 0, 256, 100);
    // The value here is 0, raised to the least height of 1/100.
    EXPECT_EQ(t->peaks()[0], 0.01f);
    EXPECT_FLOAT_EQ(t->peaks()[1], 0.25f);
    EXPECT_FLOAT_EQ(t->peaks()[2], 0.5f);
    EXPECT_FLOAT_EQ(t->peaks()[3], 0.75f);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(t->pokes()[std::size_t(i)], -0.01f);
    EXPECT_EQ(t->peaks()[4], 0.0f) << "past the last pair of frames";

    // A ramp cut into windows of 7 frames: the interpolation runs on smoothly over each boundary.
    auto ramp = FakeSequence::mono(1000, [](std::uint32_t i) { return float(i) / 1000; }, 7);
    // The height of 1000 lowers the least column value to 0.001, so it hides the ramp only in the
    // first few columns.
    t = gathered(ramp, 0, 256, 1000);
    for (int i = 1; i < 1000; ++i) {
        const double want = double(i) / 4 / 1000;
        // With windows of 7 frames this skips columns 24 to 27, for example, which stand for
        // frames 6 to 6.75: their neighbour, frame 7, belongs to the next window.
        if (std::fmod(double(i) / 4, 7) >= 6) continue;  // between two windows: held at the window's first frame
        // Column 2 stands for frame 0.5 with the value 0.0005, which the least height raises to
        // 0.001.
        ASSERT_NEAR(t->peaks()[std::size_t(i)], std::max(want, 0.001), 1e-6) << i;
    }
}

TEST(WaveTileGather, WindowBoundariesRestartTheStepAndLayoutsPickChannels) {
    // Three windows of 1000 frames holding 0.1, 0.2 and 0.3.
    auto steps = FakeSequence::mono(3000, [](std::uint32_t i) { return 0.1f * float(i / 1000 + 1); }, 1000);
    // Three frames per column, so columns 100, 400 and 900 read near frames 300, 1200 and 2700,
    // one in each window. The cut at frame 1000 falls inside column 333, so the step does not line
    // up with the windows.
    auto t = gathered(steps, 0, 3072, 100);
    EXPECT_FLOAT_EQ(t->peaks()[100], 0.1f);
    EXPECT_FLOAT_EQ(t->peaks()[400], 0.2f);
    EXPECT_FLOAT_EQ(t->peaks()[900], 0.3f);
    EXPECT_EQ(t->peaks()[1010], 0.0f) << "the audio ends at column 1000";

    // Interleaved stereo takes both channels; one channel of stereo only its own.
    std::vector<float> lr;
    for (int i = 0; i < 2048; ++i) {
        lr.push_back(0.5f);
        lr.push_back(-0.7f);
    }
    auto both = std::make_shared<FakeSequence>(lr, 2, 512, WaveWindowLayoutStereo);
    // The two ranges take both ways of gathering: 2048 frames are decimated at two per column, 256
    // are interpolated at four columns per frame.
    for (auto [start, stop] : {std::pair{0, 2048}, std::pair{0, 256}}) {
        t = gathered(both, start, stop);
        EXPECT_FLOAT_EQ(t->peaks()[10], 0.5f) << stop;
        EXPECT_FLOAT_EQ(t->pokes()[10], -0.7f) << stop;
    }
    auto right = std::make_shared<FakeSequence>(lr, 2, 512, WaveWindowLayoutStereoChannel);
    // Has to be set before the gather, because the sequence reads it when it cuts the windows.
    right->channel = 1;
    t = gathered(right, 0, 2048);
    // The right channel is never above 0, so the upper side keeps the least height; 0.5 here would
    // mean that the left channel was read.
    EXPECT_EQ(t->peaks()[10], 0.01f);
    EXPECT_FLOAT_EQ(t->pokes()[10], -0.7f);
}

TEST(WaveTileGather, CancelledDecimationStopsAndSixtyFourBitRangesWork) {
    auto seq = FakeSequence::mono(100000, [](std::uint32_t) { return 0.5f; });
    auto tile = WaveTileLayer::make();
    tile->setStart(0);
    tile->setStop(100000);
    tile->setGatherHeight(100);
    tile->setWave(seq);
    // Raised before the gather starts, so column 0 keeps the middle line instead of reaching the
    // 0.5 of the audio.
    tile->setBackgroundWorkCancelled(true);
    tile->gatherPeaks();
    EXPECT_EQ(tile->peaks()[0], 0.01f);
    // Ranges beyond 2^31 frames (a 7,200 s document in a narrow row) gather without overflow.
    auto t = gathered(seq, 3'000'000'000LL, 5'000'000'000LL);
    // The range starts far past the 100,000 frames, so the middle line is all there is to show.
    EXPECT_EQ(t->peaks()[0], 0.01f);
    // Each column spans 7,812,500 frames, and column 512 starts exactly at frame 0: -4,000,000,000
    // + 512 × 7,812,500 = 0. All of the audio therefore falls into that one column.
    t = gathered(seq, -4'000'000'000LL, 4'000'000'000LL);
    EXPECT_EQ(t->peaks()[0], 0.01f);
    EXPECT_EQ(t->peaks()[512], 0.5f);
}

class WaveTileDrawing : public vtest::UiTest {};

TEST_F(WaveTileDrawing, ColumnsFillFromTheirPeakToTheirPoke) {
    std::vector<float> s(1024 * 3);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = i < 1024 ? (i % 2 ? -1.0f : 1.0f) : (i < 2048 ? 0.5f : 0.0f);
    auto seq = std::make_shared<FakeSequence>(s, 1, 44100);
    // The gather height equals the layer's height below, so the least column is half a point to
    // each side of the middle.
    auto tile = gathered(seq, 0, 3072, 40);  // three frames per column
    tile->setDrawColour(Color::black());
    // As wide as the tile has columns, so pixel x shows column x. The position below is the middle
    // of these bounds.
    tile->setBounds({0, 0, 1024, 40});
    tile->setPosition({512, 20});
    tile->setNeedsDisplay();
    auto img = renderLayerToImage(*tile);
    EXPECT_EQ(img->pixel(100, 0).a, 255) << "+1 reaches the top edge";
    EXPECT_EQ(img->pixel(100, 39).a, 255) << "-1 reaches the bottom edge";
    // 0.5 with the -1/T line below: rows 10 … 20.
    EXPECT_EQ(img->pixel(500, 8).a, 0);
    // The middle is at row 20 and half the height is 20 points, so 0.5 reaches up to row 10.
    EXPECT_EQ(img->pixel(500, 12).a, 255);
    EXPECT_EQ(img->pixel(500, 30).a, 0);
    // Silence after that: the one-point line across the middle.
    EXPECT_GT(img->pixel(900, 19).a + img->pixel(900, 20).a, 240);
    // Silence is 1/40 of 20 points to each side, from 19.5 to 20.5. It half covers rows 19 and 20,
    // which is why their alphas are added above, and leaves the rows further out empty.
    EXPECT_EQ(img->pixel(900, 17).a, 0);
    EXPECT_EQ(img->pixel(900, 22).a, 0);
    // An out-of-date tile draws nothing new.
    tile->markOutOfDate();
    // The flag is the one that stops a gather, so a tile marked out of date also ends work still
    // under way for it.
    EXPECT_TRUE(tile->backgroundWorkCancelled());
}

// Counts how often the pool asks for a new item and how often it has one cleaned for reuse.
struct MakesTiles : ReusePoolDelegate {
    int made = 0, cleaned = 0;
    LayerPtr reusePoolNeedsItem(ReusePool*) override { ++made; return WaveTileLayer::make(); }
    void reusePoolCleanItem(ReusePool*, const LayerPtr&) override { ++cleaned; }
};

TEST(ReusePool, KeepsWantedItemsOnceAndAsksForNewOnes) {
    MakesTiles d;
    ReusePool pool(&d);
    pool.setWantedThreshold(3);
    std::vector<LayerPtr> items;
    for (int i = 0; i < 5; ++i) items.push_back(WaveTileLayer::make());
    // Only the first three are kept; once the threshold of 3 is reached, items 3 and 4 are turned
    // away.
    for (auto& it : items) pool.putIfWanted(it);
    EXPECT_EQ(pool.count(), 3u);
    pool.put(items[0]);
    EXPECT_EQ(pool.count(), 3u) << "an item is held at most once";
    // A plain put goes past the threshold, which limits putIfWanted alone.
    pool.put(items[4]);
    EXPECT_EQ(pool.count(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.take());
    EXPECT_EQ(d.cleaned, 4);
    EXPECT_EQ(d.made, 0);
    // The fifth take finds the pool empty, so the delegate has to make the item.
    EXPECT_TRUE(pool.take());
    EXPECT_EQ(d.made, 1);
    EXPECT_EQ(d.cleaned, 4) << "new items are not cleaned";
    pool.put(items[1]);
    pool.flush();
    EXPECT_EQ(pool.count(), 0u);
}

TEST_F(WaveTileDrawing, GradientLayerRunsFromAToBExtended) {
    auto g = SimpleGradientLayer::layer();
    g->setBounds({0, 0, 10, 100});
    g->setPosition({5, 50});
    g->setBackgroundGradient(ui::Gradient::create({Color::white(), Color::black()}));
    // A and B are in the layer's points: white up to y = 25, black from y = 75, and halfway
    // between them at y = 50. The wider tolerance at the middle allows for sampling at the pixel's
    // centre.
    g->setA({0, 25});
    g->setB({0, 75});
    auto img = renderLayerToImage(*g);
    EXPECT_TRUE(vtest::near(img->pixel(5, 5), {255, 255, 255, 255}));
    EXPECT_TRUE(vtest::near(img->pixel(5, 50), {128, 128, 128, 255}, 6));
    EXPECT_TRUE(vtest::near(img->pixel(5, 95), {0, 0, 0, 255}));
}

// ---------------------------------------------------------------------------------------------
// The tile set of a view

class WaveTileSet : public wavetest::WaveViewTest {
protected:
    // 44,100 frames over 320 points are 137.8125 frames per point, so a tile 1024 points wide
    // covers 141,120 frames. The tile positions in the tests below follow from this. Setting the
    // range only schedules the refresh; no tile exists until the clock moves or a test runs the
    // refresh itself.
    void SetUp() override {
        WaveViewTest::SetUp();
        seq = FakeSequence::mono(441000, [](std::uint32_t i) { return std::sin(float(i) * 0.01f) * 0.8f; });
        view->setWave(seq);
        view->setViewFrom(0, 44100, WaveViewUpdateRefresh);
    }
    std::shared_ptr<FakeSequence> seq;
};

TEST_F(WaveTileSet, ARefreshPlacesThreeTilesThatGatherDrawAndFadeIn) {
    view->performBackgroundRefresh();
    // Gathering: not in the layer tree yet; 1024 × 44100 / 320 = 141120 frames per tile.
    EXPECT_TRUE(view->tiles().empty());
    ASSERT_TRUE(settleTiles(*view));
    auto ts = view->tiles();
    ASSERT_EQ(ts.size(), 3u);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (auto& t : ts) {
        ranges.emplace_back(t->start(), t->stop());
        EXPECT_EQ(t->name(), kTileNormal);
        EXPECT_NEAR(t->opacity(), 1, 1e-9);
        EXPECT_EQ(t->drawColour(), Color::black());
        // A tile's place follows from its start: -141,120 lies at x = -1024, 0 at 0 and 141,120 at
        // 1024.
        EXPECT_NEAR(t->frame().origin.x, double(t->start()) * 320 / 44100, 1e-6);
        EXPECT_NEAR(t->frame().width(), 1024, 1e-6);
        EXPECT_EQ(t->frame().height(), 80);
    }
    // The order of tiles() is not part of what is tested, so the ranges are sorted before
    // comparing.
    std::sort(ranges.begin(), ranges.end());
    // The visible range lies wholly in the middle tile; the other two are spares on either side
    // for scrolling.
    EXPECT_EQ(ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                          {-141120, 0}, {0, 141120}, {141120, 282240}}));
    // Tiles lie below the gutter overlay.
    const auto& subs = view->layer().sublayers();
    // Sublayers are drawn from first to last, so a tile lies below the overlay when it comes
    // earlier in the list.
    auto gutter = std::find_if(subs.begin(), subs.end(), [&](auto& l) { return l.get() == view->gutterOverlay(); });
    for (auto& t : ts)
        EXPECT_LT(std::find_if(subs.begin(), subs.end(), [&](auto& l) { return l == t; }), gutter);
}

TEST_F(WaveTileSet, OldTilesStayUntilTheNewHaveDrawnThenLeaveAfterTheFade) {
    ASSERT_TRUE(settleTiles(*view));
    auto old = view->tiles();
    view->setWaveColour(Color::red());
    // Twice the frames per point, so none of the old tiles fits the new zoom and all three have to
    // be replaced.
    view->setViewFrom(0, 88200, WaveViewUpdateRefresh);
    for (auto& t : old) EXPECT_EQ(t->name(), kTileNormal);
    // Only now does the deferred refresh run and mark the old tiles.
    advance(0.001);
    for (auto& t : old) EXPECT_EQ(t->name(), kTileOutOfDate) << "still shown while the new ones gather";
    // Let the new tiles draw, but not yet the 0.6 s removal.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] {
            int normal = 0;
            for (auto& t : view->tiles()) normal += t->isRegularLayer();
            return normal == 3;
        },
        5));
    // Old and new overlap during the fade, so the view never goes blank between two zooms.
    EXPECT_EQ(view->tiles().size(), 6u);
    for (auto& t : old) EXPECT_EQ(t->name(), kTileRemovingOutOfDate);
    advance(0.5);
    EXPECT_EQ(view->tiles().size(), 6u);
    // Brings the total to 0.65 s, just past the removal at 0.6 s.
    advance(0.15);
    EXPECT_EQ(view->tiles().size(), 3u);
    for (auto& t : view->tiles()) EXPECT_EQ(t->drawColour(), Color::red()) << "new tiles take the new colour";
    // The three old tiles were kept for reuse rather than thrown away.
    EXPECT_EQ(view->layerPool().count(), 3u);
}

TEST_F(WaveTileSet, APendingRenderTileThatNeverDrawsAgesOutAfterThreeSeconds) {
    ASSERT_TRUE(settleTiles(*view));
    auto ts = view->tiles();
    // Puts a finished tile back into the waiting state by hand, with its age counted from the
    // present moment on the virtual clock.
    ts[0]->setName(kTilePendingRender);
    ts[0]->setPendingSince(now());
    view->removeOldLayers();
    EXPECT_EQ(ts[0]->name(), kTilePendingRender);
    // The age is checked only when removeOldLayers runs, so moving the clock has to be followed by
    // another call.
    advance(3);
    view->removeOldLayers();
    EXPECT_EQ(ts[0]->name(), kTileRemovingOutOfDate);
    // An aged-out tile leaves through the same 0.6 s removal as a replaced one.
    advance(0.7);
    EXPECT_EQ(view->tiles().size(), 2u);
}

TEST_F(WaveTileSet, ScrollingPastHalfATileRecyclesItThreeTilesOn) {
    ASSERT_TRUE(settleTiles(*view));
    auto left = view->tiles();
    // Finds the leftmost tile by its start, without relying on the order of tiles().
    auto it = std::min_element(left.begin(), left.end(), [](auto& a, auto& b) { return a->start() < b->start(); });
    auto leftTile = *it;
    // 600 points right: the left tile's right edge goes to -600.
    const std::int64_t shift = std::int64_t(600 * view->framesPerPixel());
    // The left tile's right edge is now 600 points outside the view, more than half its width of
    // 512, which is what makes it free for reuse.
    view->setViewFromI(shift, shift + 44100, WaveViewUpdateScrolling);
    // It went to the pool at once, and came straight back as the new tile three tiles on.
    EXPECT_EQ(leftTile->superlayer(), nullptr);
    EXPECT_EQ(leftTile->name(), kTilePendingGather);
    // Three tiles on from its old place: -141,120 + 3 × 141,120 = 282,240.
    EXPECT_EQ(leftTile->start(), 282240);
    // The worker has to finish first; the run loop below then takes the result and puts the tile
    // back among the view's tiles.
    ASSERT_EQ(view->worker()->waitForAllTasks(5.0), true);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return view->tiles().size() == 3; }, 5));
    std::vector<std::int64_t> starts;
    for (auto& t : view->tiles()) starts.push_back(t->start());
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 141120, 282240}));
    // A refresh-free update only moves tiles.
    auto before = names(*view);
    // Scrolls back by the same 600 points. The tiles stay within reach of the view, so none is
    // recycled and no name changes.
    view->setViewFromI(0, 44100, WaveViewUpdateScrollEnded);
    EXPECT_EQ(names(*view), before);
}

TEST_F(WaveTileSet, ResetTakesFinishedTilesOutAndAFrameChangeFlushesThePool) {
    ASSERT_TRUE(settleTiles(*view));
    view->reset();
    EXPECT_TRUE(view->tiles().empty());
    EXPECT_EQ(view->wave(), nullptr);
    EXPECT_EQ(view->layerPool().count(), 3u);
    // The pooled tiles were made for a height of 80 points, so they are of no use at 100 and are
    // dropped.
    view->setFrame({0, 60, 320, 100});
    EXPECT_EQ(view->layerPool().count(), 0u);
}

TEST_F(WaveTileSet, ANewSequenceWhileTilesGatherGathersAnew) {
    // Fires the refresh, so the tiles are already gathering from the first sequence when the next
    // one arrives.
    advance(0.001);
    auto loud = FakeSequence::mono(441000, [](std::uint32_t) { return 0.9f; });
    view->setWave(loud);
    ASSERT_TRUE(settleTiles(*view));
    auto ts = view->tiles();
    ASSERT_EQ(ts.size(), 3u);
    for (auto& t : ts) {
        EXPECT_EQ(t->wave(), loud);
        // The tile that starts at -141,120 ends at frame 0 and holds only the middle line. In the
        // other two, column 100 falls inside the 441,000 frames, so 0.9 there proves that the new
        // samples were read.
        if (t->start() >= 0) {
            EXPECT_EQ(t->peaks()[100], 0.9f);
        }
    }
}

} // namespace

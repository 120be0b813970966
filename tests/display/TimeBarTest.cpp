// The time bar: the step ladder, line layers and their reuse, labels, the lozenge and drawing.
#include "display/TimeBar.h"

#include "tests/platform/ui/UiFixture.h"

#include <set>

using namespace ui;

namespace {

constexpr std::int32_t kRate = 44100;
std::int32_t frames(double seconds) { return std::int32_t(std::llround(seconds * kRate)); }

std::shared_ptr<Timeline> bar(double width = 320) { return View::make<Timeline>(Rect{0, 0, width, 40}); }

} // namespace

class TimeBarTest : public vtest::UiTest {};

TEST_F(TimeBarTest, StepLadderPicksSpacingGroupAndFades) {
    struct Case {
        double seconds;
        double L;
        int n;
        double B, A;
        std::int32_t step;
    };
    const Case cases[] = {
        {10, 32, 5, 0.6, 0, 100},                  // 1 s lines, every fifth major
        {2, 160, 1, 1, 1, 100},                    // exactly 160: not split
        {1.8, 320 / 1.8 / 2, 2, (320 / 1.8 - 160) / 20, 0, 50},  // half seconds fade in
        {0.95, 320 / 0.95 / 4, 2, (320 / 0.95 / 2 - 160) / 20, 0, 25},
        {0.1, 160, 1, 1, 1, 5},                    // split to 0.05 s with no fade
        {2400, 40, 3, 1, 0, 30000},                // 40 minutes: 5-minute lines, 15 major
        {320 / 6.0, 30, 6, 0.5, 0, 500},           // 5 s lines, every sixth (30 s) major
        {100, 96, 1, 1, 1, 3000},                  // 5 s would be 16 points apart: 30 s lines alone
        {7.5, 320 / 7.5, 5, 1, (320 / 7.5 - 40) / 20, 100},  // minor labels fading in
    };
    for (const auto& c : cases) {
        auto r = Timeline::rulerFor(320, 0, frames(c.seconds));
        ASSERT_TRUE(r.valid) << c.seconds;
        EXPECT_NEAR(r.pointsPerStep, c.L, 1e-3) << c.seconds;
        EXPECT_EQ(r.group, c.n) << c.seconds;
        EXPECT_NEAR(r.minorLines, c.B, 1e-3) << c.seconds;
        EXPECT_NEAR(r.minorLabels, c.A, 1e-3) << c.seconds;
        EXPECT_EQ(r.step, c.step) << c.seconds;
    }
    EXPECT_FALSE(Timeline::rulerFor(0, 0, kRate).valid);
    EXPECT_FALSE(Timeline::rulerFor(320, kRate, kRate).valid);
    EXPECT_FALSE(Timeline::rulerFor(320, kRate, 0).valid);

    // The first line is the visible start rounded to the step, and its phase counts from there.
    auto r = Timeline::rulerFor(320, frames(12.4), frames(22.4));
    EXPECT_EQ(r.firstCode, 1200);
    EXPECT_NEAR(r.firstX, -0.4 * 32, 1e-6);
    EXPECT_EQ(r.phase, 12 % 5);
    r = Timeline::rulerFor(320, frames(3.3), frames(5.1));  // half seconds; first at 3.5
    EXPECT_EQ(r.firstCode, 350);
    EXPECT_EQ(r.phase, 1);
}

TEST_F(TimeBarTest, LabelsTellMinutesSecondsAndHundredths) {
    struct Case {
        std::int32_t code;
        const char* text;
    };
    for (Case c : {Case{6500, "1:05"}, Case{12000, "2m"}, Case{1250, ".50"}, Case{0, "0m"}, Case{500, "0:05"},
                   Case{360000, "60m"}, Case{6001, ".01"}})
        EXPECT_EQ(Timeline::labelFor(c.code), c.text) << c.code;
}

TEST_F(TimeBarTest, LinesOfTenSecondsOnThreeHundredTwentyPoints) {
    auto t = bar();
    t->setViewFrom(0, frames(10), frames(60));
    const auto& lines = t->layerIndices();
    ASSERT_EQ(lines.size(), 11u);  // 0 … 10 s, laid while x < 340
    for (const auto& [code, line] : lines) {
        const int second = code / 100;
        const bool major = second % 5 == 0;
        SCOPED_TRACE(code);
        EXPECT_EQ(code % 100, 0);
        EXPECT_EQ(line->representedTimeCode, code);
        EXPECT_NEAR(line->frame().origin.x, 32.0 * second, 1e-9);
        EXPECT_EQ(line->frame().origin.y, 16);
        EXPECT_EQ(line->frame().width(), 1);
        EXPECT_NEAR(line->frame().height(), major ? 23 : 11.5, 1e-9);
        EXPECT_NEAR(line->opacity(), major ? 1 : 0.6, 1e-9);
        EXPECT_NEAR(line->textLayer().opacity(), major ? 1 : 0, 1e-9);
        EXPECT_EQ(line->textLayer().string(), Timeline::labelFor(code));
    }
    EXPECT_EQ(lines.at(500)->textLayer().string(), "0:05");
    EXPECT_EQ(t->unusedLayerCount(), 10u);  // 21 made in advance

    // A fraction label shows at half opacity: quarter seconds between half seconds.
    t->setViewFrom(0, frames(0.95), frames(60));
    ASSERT_TRUE(t->layerIndices().count(50));
    EXPECT_NEAR(t->layerIndices().at(50)->textLayer().opacity(), 0.5, 1e-9);
    EXPECT_NEAR(t->layerIndices().at(25)->textLayer().opacity(), 0, 1e-9);  // minor, A = 0
}

TEST_F(TimeBarTest, ScrollingKeepsTheLayersOfLinesThatStayInView) {
    auto t = bar();
    t->setViewFrom(0, frames(10), frames(60));
    std::map<std::int32_t, MyTaggedLayer*> before;
    std::map<std::int32_t, std::uint64_t> draws;
    for (const auto& [code, line] : t->layerIndices()) {
        before[code] = line.get();
        draws[code] = line->textLayer().displayCount();
    }
    t->setViewFrom(frames(1), frames(11), frames(60));
    const auto& after = t->layerIndices();
    EXPECT_FALSE(after.count(0));
    ASSERT_TRUE(after.count(1100));
    for (std::int32_t code = 100; code <= 1000; code += 100) {
        ASSERT_TRUE(after.count(code));
        EXPECT_EQ(after.at(code).get(), before[code]) << code;
        EXPECT_EQ(after.at(code)->textLayer().displayCount(), draws[code]) << code;  // not redrawn
        EXPECT_NEAR(after.at(code)->frame().origin.x, 32.0 * (code / 100 - 1), 1e-9);
    }
    EXPECT_EQ(after.at(1100)->textLayer().string(), "0:11");
    EXPECT_EQ(t->lines().sublayers().size(), 21u);

    // A jump to 17 new lines while 11 are still filed grows the pool; every layer stays accounted for.
    t->setViewFrom(frames(100), frames(116), frames(600));
    EXPECT_EQ(t->layerIndices().size(), 17u);
    EXPECT_GT(t->lines().sublayers().size(), 21u);
    EXPECT_EQ(t->layerIndices().size() + t->unusedLayerCount(), t->lines().sublayers().size());
    for (const auto& line : t->lines().sublayers()) {
        auto* tagged = static_cast<MyTaggedLayer*>(line.get());
        if (tagged->representedTimeCode < 0) {
            EXPECT_EQ(tagged->opacity(), 0);
        }
    }
}

TEST_F(TimeBarTest, LinesBeforeTheStartAreHiddenAndCollected) {
    auto t = bar();
    t->setViewFrom(frames(-2), frames(8), frames(60));  // a bounce past the start
    ASSERT_TRUE(t->layerIndices().count(-100));
    EXPECT_EQ(t->layerIndices().at(-100)->opacity(), 0);
    t->setViewFrom(0, frames(10), frames(60));
    for (const auto& [code, line] : t->layerIndices()) EXPECT_GE(code, 0);
    EXPECT_EQ(t->layerIndices().size() + t->unusedLayerCount(), t->lines().sublayers().size());

    // No project or no range: nothing shown, every line idle.
    t->setViewFrom(0, 0, 0);
    EXPECT_TRUE(t->layerIndices().empty());
    EXPECT_EQ(t->unusedLayerCount(), t->lines().sublayers().size());
}

TEST_F(TimeBarTest, LozengeMarksTheVisiblePartAndFadesWhenAllIsVisible) {
    auto t = bar(322);  // W = 320 for the lozenge
    EXPECT_EQ(t->lozenge().cornerRadius(), 5);
    t->setViewFrom(frames(10), frames(20), frames(40));
    EXPECT_EQ(t->lozenge().frame(), Rect(81, 3, 79, 10));
    EXPECT_NEAR(t->lozenge().opacity(), 0.15, 1e-9);
    advance(0.3);
    EXPECT_NEAR(t->lozenge().presentationOpacity(), 0.15, 1e-9);

    t->setViewFrom(0, frames(40) - 1, frames(40));  // the whole project
    EXPECT_EQ(t->lozenge().opacity(), 0);
    EXPECT_GT(t->lozenge().presentationOpacity(), 0.1);  // fading
    advance(0.3);
    EXPECT_EQ(t->lozenge().presentationOpacity(), 0);

    // Narrower than 8 points: 8 wide about the middle, less the 1-point inset.
    t->setViewFrom(frames(20), frames(20.1), frames(40));
    Rect f = t->lozenge().frame();
    EXPECT_NEAR(f.width(), 7, 1e-9);
    EXPECT_NEAR(f.origin.x, 1 + 160.4 - 4, 1e-9);
    EXPECT_NEAR(t->lozenge().opacity(), 0.15, 1e-9);
}

TEST_F(TimeBarTest, LinesStayOnTheBandWhenTheBarMovesAndTheBandOnlyWidens) {
    auto host = View::make(Rect{0, 0, 600, 400});
    auto t = View::make<Timeline>(Rect{128, 40, 320, 40});
    host->addSubview(t);
    t->setViewFrom(0, frames(10), frames(60));
    for (const auto& [code, line] : t->layerIndices()) EXPECT_EQ(line->frame().origin.y, 16) << code;
    EXPECT_EQ(t->gradient().frame(), Rect(0, 16, 320, 24));

    t->setFrame({0, 40, 480, 40});
    EXPECT_EQ(t->gradient().frame().width(), 480);
    t->setFrame({0, 40, 200, 40});
    EXPECT_EQ(t->gradient().frame().width(), 480);
    // The ruler follows the new width: 10 s on 200 points gives 20-point lines.
    EXPECT_NEAR(t->layerIndices().at(100)->frame().origin.x, 20, 1e-9);
}

TEST_F(TimeBarTest, DrawsTheGreyBandTheLinesAndTheLozenge) {
    auto t = bar();
    t->setViewFrom(frames(10), frames(20), frames(60));
    advance(0.3);
    auto img = t->renderToImage(1);
    auto grey = [&](int x, int y) { return int(img->pixel(x, y).r); };
    // Above the band the bar is clear; the lozenge (black at 0.15) darkens nothing there but itself.
    EXPECT_EQ(img->pixel(300, 1).a, 0);
    EXPECT_GT(img->pixel(60, 8).a, 20);  // the lozenge covers 1/6 … 1/3 of the width
    EXPECT_LT(img->pixel(60, 8).a, 60);
    EXPECT_EQ(img->pixel(40, 8).a, 0);
    // The band: 0.555 at its top, lighter below, a step at the middle, 0.62 at the bottom.
    EXPECT_NEAR(grey(16, 16), 0.555 * 255, 6);
    EXPECT_NEAR(grey(16, 27), 0.746 * 255, 6);
    EXPECT_NEAR(grey(16, 30), 0.686 * 255, 6);
    EXPECT_NEAR(grey(16, 39), 0.62 * 255, 6);
    // A major line at 15 s (x = 160), white at 0.4 over the band, full height; a minor one half.
    EXPECT_GT(grey(160, 36), grey(162, 36) + 20);
    EXPECT_GT(grey(192, 24), grey(194, 24) + 10);
    EXPECT_NEAR(grey(192, 36), grey(194, 36), 3);
    // Its label sits above the line's top, centred on it, in dark grey.
    int darkest = 255;
    for (int x = 150; x <= 170; ++x)
        for (int y = 3; y < 13; ++y)
            if (img->pixel(x, y).a > 200) darkest = std::min(darkest, grey(x, y));
    EXPECT_LT(darkest, 100);
}

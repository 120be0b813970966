// The drawn-curve overlay and its editor: rendering, simplification, pushing and drawing with a
// finger, read-only previews and reset.
#include "effects/screens/Fingerpaint.h"

#include "tests/platform/ui/UiFixture.h"

#include "display/PopupBubbleView.h"
#include "platform/foundation/Format.h"
#include "platform/ui/Window.h"
#include "platform/ui/touch/TouchSynth.h"

#include <cmath>

using namespace ui;

namespace {
// Keeps a running count and the latest curve, so a test can check both how often the overlay
// reports and what it reports.
struct Recorder : FingerpaintControllerDelegate {
    std::string fingerpaintFormatTooltipForValue(FingerpaintOverlayView&, float v) override {
        return fnd::format("%.2f", v);
    }
    void fingerpaintUpdated(FingerpaintOverlayView& o) override {
        ++updates;
        last = o.values();
    }
    int updates = 0;
    fnd::Value last;
};

// Builds the array of [t, v] pairs that setValues takes. t is the position across the width from 0
// to 1 and v is the height of the curve there.
fnd::Value pairs(std::initializer_list<std::pair<double, double>> list) {
    fnd::Value::Array a;
    for (auto [t, v] : list) a.push_back(fnd::Value::array({t, v}));
    return fnd::Value(std::move(a));
}

// A column without a control point holds -1, so anything above that counts as a point, including a
// value of 0.
int pointCount(const FingerpaintOverlayView& o) {
    int n = 0;
    for (int i = 0; i < o.columnCount(); ++i) n += o.controlPoints()[i] > -1.0f;
    return n;
}
} // namespace

class FingerpaintTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        win = View::make<Window>(Rect{0, 0, 600, 400});
        // The width of 321 gives columns 0 to 320, so a position t lands on column t * 320: 0.25
        // is 80 and 0.5 is 160. With a height of 60, one point of vertical travel is 1/60 of the
        // value range.
        overlay = View::make<FingerpaintOverlayView>(Rect{0, 100, 321, 60});
        win->addSubview(overlay);
        overlay->setDelegate(&rec);
        touches = std::make_unique<TouchSynth>(*win);
        turn();
    }
    // Detaches the recorder first, so nothing the overlay does during the base teardown is
    // reported to it.
    void TearDown() override {
        overlay->setDelegate(nullptr);
        UiTest::TearDown();
    }
    /** Window point of a column and value. */
    Point at(double col, float v) const { return {col + 0.5, 100 + overlay->yForValue(v)}; }
    // Declared before the overlay, so it is destroyed after it.
    Recorder rec;
    std::shared_ptr<Window> win;
    std::shared_ptr<FingerpaintOverlayView> overlay;
    // Built on a reference to the window and declared after it, so it goes away first.
    std::unique_ptr<TouchSynth> touches;
};

TEST_F(FingerpaintTest, SetValuesSetsColumnsAndRendersThroughThePoints) {
    overlay->setValues(pairs({{0, 0.2}, {1, 0.8}}));
    const auto& cp = overlay->controlPoints();
    EXPECT_FLOAT_EQ(cp[0], 0.2f);
    EXPECT_FLOAT_EQ(cp[320], 0.8f);
    EXPECT_EQ(pointCount(*overlay), 2);
    const auto& pk = overlay->peaks();
    EXPECT_FLOAT_EQ(pk[0], 0.2f);
    EXPECT_FLOAT_EQ(pk[320], 0.8f);
    for (int i = 1; i <= 320; ++i) EXPECT_GE(pk[i], pk[i - 1]) << i;  // a smooth rise
    // Column 160 is halfway between the two points, and a symmetric rise from 0.2 to 0.8 passes
    // through 0.5 there.
    EXPECT_NEAR(pk[160], 0.5f, 1e-5);
    auto v = overlay->values();
    ASSERT_EQ(v.count(), 2u);
    // Reading back turns the column into a position again: 320 of 320 is 1.0.
    EXPECT_DOUBLE_EQ(v.at(1).at(0).doubleValue(), 1.0);
    // Garbage pairs from stored settings are skipped, values clamped.
    overlay->setValues(fnd::Value::array({fnd::Value("x"), fnd::Value::array({0.5, 7.0})}));
    // Position 0.5 is column 160, and its value of 7.0 is cut to 1. The string entry before it
    // must not stop the pair from being read.
    EXPECT_FLOAT_EQ(overlay->controlPoints()[160], 1.0f);
}

TEST_F(FingerpaintTest, CatmullRomUsesNeighboursAndSimplifyDropsOnlyWhatTheCurveDoesNotNeed) {
    // The points land on columns 0, 80, 160 and 320. Column 120 is halfway through the second
    // span, where the spline weighs its four neighbours as (-P0 + 9 * P1 + 9 * P2 - P3) / 16,
    // which is 9 / 16 = 0.5625.
    overlay->setValues(pairs({{0, 0.0}, {0.25, 1.0}, {0.5, 0.0}, {1, 0.0}}));
    const auto& pk = overlay->peaks();
    // Between 80 and 160: P0 = 0, P1 = 1, P2 = 0, P3 = 0; at t = 0.5 the spline gives 0.5625.
    EXPECT_NEAR(pk[120], 0.5625f, 1e-5);
    overlay->simplifyControlPoints();
    EXPECT_EQ(pointCount(*overlay), 4);  // each point bends the curve far more than 0.4
    // Points on a straight line add nothing.
    overlay->setValues(pairs({{0, 0.5}, {0.3, 0.5}, {0.6, 0.5}, {1, 0.5}}));
    overlay->simplifyControlPoints();
    // Only the two end points remain, since the flat line between them is the same without the
    // inner two.
    EXPECT_EQ(pointCount(*overlay), 2);
}

TEST_F(FingerpaintTest, TouchNearTheCurvePushesFartherDraws) {
    struct Case { double above; bool pushes; };
    // The curve is flat at 0.5, which is 30 points down the view, and the case gives the distance
    // of the finger above it. At 9 points the touch takes hold of the curve, at 10 it already
    // draws a new one. The tooltip must show in both modes and go when the finger lifts.
    for (Case c : {Case{9, true}, Case{10, false}}) {
        overlay->setValues(pairs({{0, 0.5}, {1, 0.5}}));
        touches->down(1, {150.5, 100 + 30 - c.above});
        EXPECT_EQ(overlay->pushing(), c.pushes) << c.above;
        ASSERT_TRUE(overlay->tooltip());
        touches->up(1);
        EXPECT_FALSE(overlay->tooltip());
    }
}

TEST_F(FingerpaintTest, PushRaisesTheColumnAndPinsTheCurveAtTwentyTwoColumns) {
    overlay->setValues(pairs({{0, 0.3}, {1, 0.7}}));
    // Read before the touch, because pushing changes the rendered curve. Columns 128 and 172 are
    // 150 - 22 and 150 + 22, where the curve has to stay as it was.
    const float left = overlay->peaks()[128], right = overlay->peaks()[172];
    const Point down = at(150, overlay->peaks()[150]);
    const float origin = overlay->peaks()[150];
    touches->down(1, down);
    ASSERT_TRUE(overlay->pushing());
    touches->move(1, {down.x, down.y - 15});  // 15 points up on a 60-point view: +0.25
    EXPECT_NEAR(overlay->controlPoints()[150], origin + 0.25f, 1e-5);
    EXPECT_NEAR(overlay->controlPoints()[128], left, 1e-5);
    EXPECT_NEAR(overlay->controlPoints()[172], right, 1e-5);
    // The columns between the pin and the finger must be empty, so that the spline alone shapes
    // the slope from one to the other.
    for (int i = 129; i < 150; ++i) EXPECT_EQ(overlay->controlPoints()[i], -1.0f) << i;
    // The distance is measured from where the finger went down: 300 / 60 would add 5, so the value
    // stops at the top of the range.
    touches->move(1, {down.x, down.y - 300});  // limited to 1
    EXPECT_FLOAT_EQ(overlay->controlPoints()[150], 1.0f);
    touches->up(1);
    // Two moves and a release make up one gesture and give one update in total.
    EXPECT_EQ(rec.updates, 1);
}

TEST_F(FingerpaintTest, StrokesLeaveFewPointsAndNoStalePointsBetweenTouches) {
    overlay->setValues(pairs({{0, 0.5}, {1, 0.5}}));
    // At 0.9 the finger is 24 points away from the curve at 0.5, too far to push, so this stroke
    // draws.
    touches->down(1, at(10, 0.9f));
    for (int x = 20; x <= 310; x += 10) touches->move(1, at(x, 0.9f));
    touches->up(1);
    auto v = rec.last;
    ASSERT_GE(v.count(), 2u);
    // The stroke touches 31 columns, from 10 to 310 in steps of 10, yet a level line needs only a
    // few points once simplified.
    EXPECT_LE(v.count(), 8u);
    // The finger never reached either edge, but the result still has to start at 0 and end at 1,
    // so that the curve covers the full width.
    EXPECT_DOUBLE_EQ(v.at(0).at(0).doubleValue(), 0.0);
    EXPECT_DOUBLE_EQ(v.at(v.count() - 1).at(0).doubleValue(), 1.0);

    // A zig-zag in big jumps: nothing is left strictly between two successive touch columns.
    overlay->setValues(pairs({{0, 0.5}, {1, 0.5}}));
    touches->down(1, at(40, 0.1f));
    // Feeding the overlay its own values in the middle of a touch must not upset the stroke that
    // goes on below.
    for (int i = 0; i < 10; ++i) overlay->setValues(overlay->values());  // no-op churn
    touches->move(1, at(100, 0.9f));
    for (int i = 41; i < 100; ++i) EXPECT_EQ(overlay->controlPoints()[i], -1.0f) << i;
    touches->move(1, at(200, 0.1f));
    for (int i = 101; i < 200; ++i) EXPECT_EQ(overlay->controlPoints()[i], -1.0f) << i;
    touches->up(1);
}

TEST_F(FingerpaintTest, ReadOnlyIgnoresTouchesAndWidthsAreClamped) {
    overlay->setValues(pairs({{0, 0.5}, {1, 0.5}}));
    overlay->setReadOnly(true);
    touches->down(1, at(100, 0.95f));
    touches->move(1, at(120, 0.95f));
    // Still only the two points set above, so neither the press nor the move left anything behind.
    EXPECT_EQ(pointCount(*overlay), 2);
    EXPECT_FALSE(overlay->tooltip());
    touches->up(1);

    // A window wider than 1024 points and a 1-point view stay in range.
    overlay->setFrame({0, 100, 3000, 60});
    EXPECT_EQ(overlay->columnCount(), 1024);
    // The end point moves along with the width: with 1024 columns, position 1 is column 1023, and
    // it keeps its value of 0.5.
    EXPECT_FLOAT_EQ(overlay->controlPoints()[1023], 0.5f);
    overlay->setFrame({0, 100, 1, 60});
    EXPECT_EQ(overlay->columnCount(), 1);
    // With one column both ends of the curve fall on column 0, so simplifying must cope without a
    // second point and a single pair comes back.
    overlay->simplifyControlPoints();
    EXPECT_EQ(overlay->values().count(), 1u);
}

TEST_F(FingerpaintTest, ResetBringsBackTheOriginalsAndTellsTheDelegate) {
    auto editor = ViewController::make<FingerpaintController>();
    editor->setPropertyName("Gain");
    EXPECT_EQ(editor->propertyName(), "Gain");
    editor->setDelegate(&rec);
    const auto originals = pairs({{0, 0.25}, {1, 0.75}});  // exact in single precision
    editor->setValues(originals);
    // Changes the curve directly in the overlay, which must leave the originals held by the editor
    // untouched for the reset.
    editor->fingerpaint->setValues(pairs({{0, 0.6}, {0.5, 0.2}, {1, 0.6}}));
    editor->resetButton->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(editor->values(), originals);
    // The count covers the whole test, so both setValues calls and the reset together give a
    // single update.
    EXPECT_EQ(rec.updates, 1);
    EXPECT_EQ(rec.last, originals);
    // TearDown only detaches the fixture's own overlay, so the one inside the editor is detached
    // here.
    editor->fingerpaint->setDelegate(nullptr);
}

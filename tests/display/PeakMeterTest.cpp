// The peak meter: stepped lit widths, the clip lamp and its fade, polling, decay and switching off.
#include "display/PeakMeter.h"

#include "tests/platform/ui/UiFixture.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"

#include <cmath>
#include <limits>

using namespace ui;

namespace {

/** A 40 × 4 image whose column x has red level 6·x, so a probe tells which column is shown. */
ImagePtr columnImage(std::uint8_t green) {
    std::vector<Image::Pixel> px;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 40; ++x) px.push_back({std::uint8_t(6 * x), green, 0, 255});
    return Image::fromPixels(40, 4, px);
}

struct Level {
    float value = 0;
    mutable int polls = 0;
    float read() const {
        ++polls;
        return value;
    }
};

std::shared_ptr<PeakMeter> editorMeter() {
    auto m = View::make<PeakMeter>(Image::filled({40, 4}, Color::grey(0.2)));
    m->setFirstX(4);
    m->setStepX(4);
    return m;
}

} // namespace

class PeakMeterTest : public vtest::UiTest {};

TEST_F(PeakMeterTest, LitWidthAndContentsFractionFollowTheSteps) {
    struct Case {
        std::uint32_t steps;
        float value;
        double width, fraction;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {10, 0.35f, 16, 0.4},   {10, 0.0001f, 4, 0.1}, {10, 1.0f, 40, 1.0}, {10, 0.1f, 4, 0.1},
        {10, 0.11f, 8, 0.2},    {10, -3, 0, 0},        {10, nan, 0, 0},     {0, 0.5f, 20, 0.5},
        {0, 0.25f, 10, 0.25},   {1, 0.5f, 4, 0.1},
    };
    for (const auto& c : cases) {
        auto m = editorMeter();
        m->setSteps(c.steps);
        m->setValue(c.value);
        EXPECT_DOUBLE_EQ(m->overlay().frame().width(), c.width) << c.steps << " " << c.value;
        EXPECT_EQ(m->overlay().frame().height(), 4);
        EXPECT_EQ(m->overlay().contentsRect(), Rect(0, 0, c.fraction, 1)) << c.value;
    }
    // Zero lights nothing, and going back to it from a lit value clears the overlay.
    auto m = editorMeter();
    m->setValue(0.5f);
    m->setValue(0);
    EXPECT_EQ(m->overlay().frame().width(), 0);
}

TEST_F(PeakMeterTest, DefaultsAndTheLampSquareOverTheLastStep) {
    auto m = View::make<PeakMeter>(Image::filled({40, 4}, Color::grey(0.2)));
    EXPECT_EQ(m->steps(), 10u);
    EXPECT_FLOAT_EQ(m->stepX(), 4);
    EXPECT_EQ(m->clipIndicator().frame(), Rect(36, 0, 4, 4));
    EXPECT_EQ(m->clipIndicator().opacity(), 0);
    EXPECT_EQ(m->clipIndicator().backgroundColor(), Color::red());
    m->setStepX(5);
    EXPECT_EQ(m->clipIndicator().frame(), Rect(35.5, 0.5, 4, 4));

    // The clipping image replaces the plain red; clearing it brings the red back.
    auto clip = Image::filled({40, 4}, Color::blue());
    m->setClippingImage(clip);
    EXPECT_EQ(m->clippingImage(), clip);
    EXPECT_TRUE(m->clipIndicator().backgroundColor().isClear());
    m->setClippingImage(nullptr);
    EXPECT_EQ(m->clippingImage(), nullptr);
    EXPECT_EQ(m->clipIndicator().backgroundColor(), Color::red());
    EXPECT_EQ(m->overlayImage(), nullptr);
}

TEST_F(PeakMeterTest, LampGoesBackOverTheLastStepForEveryStepCount) {
    // With fewer than two steps the last step is the meter's final stepX (no unsigned wrap).
    struct Case {
        std::uint32_t steps;
        double x;
    };
    for (Case c : {Case{10, 36}, Case{2, 4}, Case{1, 36}, Case{0, 36}}) {
        auto m = editorMeter();
        m->setSteps(c.steps);
        m->setValue(0.5f);
        Rect f = m->clipIndicator().frame();
        EXPECT_DOUBLE_EQ(f.origin.x, c.x) << c.steps;
        EXPECT_DOUBLE_EQ(f.width(), 40 - c.x) << c.steps;
        EXPECT_EQ(m->clipIndicator().contentsRect(), Rect(c.x / 40, 0, 1 - c.x / 40, 1)) << c.steps;
    }
}

TEST_F(PeakMeterTest, RendersTheLitPartCutFromTheOverlayAndTheClipImageOverIt) {
    auto m = editorMeter();
    m->setOverlayImage(columnImage(200));
    m->setClippingImage(columnImage(0));
    m->setValue(0.35f);  // 16 points lit
    turn();
    auto img = m->renderToImage(1);
    // Cut, not squeezed: column 10 of the meter shows column 10 of the overlay.
    EXPECT_TRUE(vtest::near(img->pixel(10, 2), {60, 200, 0, 255})) << int(img->pixel(10, 2).r);
    EXPECT_TRUE(vtest::near(img->pixel(15, 2), {90, 200, 0, 255}));
    EXPECT_TRUE(vtest::near(img->pixel(20, 2), {51, 51, 51, 255}));  // unlit
    EXPECT_TRUE(vtest::near(img->pixel(38, 2), {51, 51, 51, 255}));  // the dark lamp

    // Clipping: the clipping image covers the lit width, which is the whole meter.
    auto src = std::make_shared<Level>();
    src->value = 1.2f;
    m->setMonitor(src, &Level::read);
    m->setActive(true);
    advance(PeakMeter::kPollInterval);
    img = m->renderToImage(1);
    EXPECT_TRUE(vtest::near(img->pixel(10, 2), {60, 0, 0, 255}));
    EXPECT_TRUE(vtest::near(img->pixel(38, 2), {228, 0, 0, 255}));
    m->setActive(false);
}

TEST_F(PeakMeterTest, PolledClippingLightsTheLampWhichFadesOverTenSeconds) {
    auto m = editorMeter();
    auto src = std::make_shared<Level>();
    src->value = 1.2f;
    m->setMonitor(src, &Level::read);
    m->setActive(true);
    EXPECT_TRUE(m->isPolling());
    advance(PeakMeter::kPollInterval);
    EXPECT_EQ(src->polls, 1);
    EXPECT_FLOAT_EQ(m->value(), 1.2f);
    EXPECT_EQ(m->overlay().frame().width(), 40);
    EXPECT_EQ(m->clipIndicator().frame(), m->overlay().frame());
    EXPECT_EQ(m->clipIndicator().contentsRect(), Rect(0, 0, 1, 1));
    EXPECT_NEAR(m->clipIndicator().presentationOpacity(), 1, 0.01);

    // The level drops below full scale: the lamp goes back over the last step and keeps fading.
    src->value = 0.5f;
    advance(PeakMeter::kPollInterval);
    EXPECT_EQ(m->clipIndicator().frame().origin.x, 36);
    advance(5 - 2 * PeakMeter::kPollInterval);
    EXPECT_NEAR(m->clipIndicator().presentationOpacity(), 0.5, 0.02);
    advance(5.1);
    EXPECT_EQ(m->clipIndicator().presentationOpacity(), 0);
    m->setActive(false);
}

TEST_F(PeakMeterTest, SwitchedOffWithDecayFallsThenStops) {
    auto m = editorMeter();
    m->setDecayFactor(0.75f);
    auto src = std::make_shared<Level>();
    src->value = 0.8f;
    m->setMonitor(src, &Level::read);
    m->setActive(true);
    advance(PeakMeter::kPollInterval);
    EXPECT_FLOAT_EQ(m->value(), 0.8f);
    m->setActive(false);
    EXPECT_TRUE(m->isPolling());
    advance(PeakMeter::kPollInterval);
    EXPECT_FLOAT_EQ(m->value(), 0.2f);
    EXPECT_TRUE(m->isPolling());
    advance(PeakMeter::kPollInterval);
    EXPECT_EQ(m->value(), 0);  // 0.05 computed, 0 shown
    EXPECT_FALSE(m->isPolling());
    EXPECT_EQ(src->polls, 1);  // not polled while switched off
    EXPECT_EQ(m->overlay().frame().width(), 0);
}

TEST_F(PeakMeterTest, SwitchedOffWithoutDecayStopsAtOnceAndKeepsTheReading) {
    auto m = editorMeter();
    auto src = std::make_shared<Level>();
    src->value = 1.5f;
    m->setMonitor(src, &Level::read);
    m->setActive(true);
    advance(PeakMeter::kPollInterval);
    m->setActive(false);
    EXPECT_FALSE(m->isPolling());
    EXPECT_FLOAT_EQ(m->value(), 1.5f);
    EXPECT_EQ(m->clipIndicator().presentationOpacity(), 0);
    advance(1);
    EXPECT_EQ(src->polls, 1);
}

TEST_F(PeakMeterTest, PollsWhileATouchIsTrackedAndForgetsATargetThatWent) {
    auto m = editorMeter();
    m->setDecayFactor(0.5f);
    auto src = std::make_shared<Level>();
    src->value = 0.9f;
    m->setMonitor(src, &Level::read);
    m->setActive(true);
    auto& loop = fnd::RunLoop::main();
    loop.setCurrentMode(fnd::RunLoopMode::Tracking);
    advance(4 * PeakMeter::kPollInterval);
    loop.setCurrentMode(fnd::RunLoopMode::Default);
    EXPECT_EQ(src->polls, 4);

    // The level source goes away while the meter is still active: it decays instead.
    src.reset();
    advance(PeakMeter::kPollInterval);
    EXPECT_FLOAT_EQ(m->value(), 0.45f);
    advance(PeakMeter::kPollInterval);
    EXPECT_FLOAT_EQ(m->value(), 0.225f);
    EXPECT_TRUE(m->isPolling());  // still active
    m->setActive(false);
    advance(3 * PeakMeter::kPollInterval);
    EXPECT_FALSE(m->isPolling());
}

TEST_F(PeakMeterTest, PollsAPlayersPeakThroughTheSameInterface) {
    struct Player {
        float level = 0.35f;
        float peakValueL() { return level; }  // a non-const getter serves as well
    };
    auto player = std::make_shared<Player>();
    auto m = editorMeter();
    m->setMonitor(player, &Player::peakValueL);
    m->setActive(true);
    advance(PeakMeter::kPollInterval);
    EXPECT_EQ(m->overlay().frame().width(), 16);
    m->setActive(false);
}

TEST_F(PeakMeterTest, AnActiveMeterThatIsDroppedStopsItsTimer) {
    std::weak_ptr<PeakMeter> weak;
    {
        auto m = editorMeter();
        m->setActive(true);
        weak = m;
    }
    EXPECT_TRUE(weak.expired());
    advance(0.1);  // nothing polls a destroyed meter
}

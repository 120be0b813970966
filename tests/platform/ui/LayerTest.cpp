// Layers: the compositor's pixels (group opacity, corner masks, contents rectangles, shadows),
// one display per turn, and implicit and explicit animations on the virtual clock.
#include "tests/platform/ui/UiFixture.h"

#include "platform/ui/Layer.h"

using namespace ui;
using vtest::near;

namespace {

// Relies on the base fixture's virtual clock: turn() lets pending layer work happen, and advance()
// moves animations on by an exact time.
class LayerTest : public vtest::UiTest {};

LayerPtr solid(Rect frame, Color c) {
    auto l = Layer::layer();
    l->setFrame(frame);
    l->setBackgroundColor(c);
    return l;
}

// Fills its whole bounds with red and counts each call, so a test can tell a fresh drawing from a
// reused bitmap.
class CountingLayer : public Layer {
public:
    int draws = 0;
    void drawInContext(GraphicsContext& ctx) override {
        ++draws;
        ctx.setFillColor(Color::red());
        ctx.fillRect(bounds());
    }
};

} // namespace

TEST_F(LayerTest, OpacityFadesTheGroupNotEachSublayer) {
    auto root = solid({0, 0, 40, 20}, Color::white());
    auto group = Layer::layer();
    group->setFrame({0, 0, 40, 20});
    group->addSublayer(solid({0, 0, 30, 20}, Color::black()));
    group->addSublayer(solid({10, 0, 30, 20}, Color::black()));
    // The two black layers overlap from x 10 to 30. Faded one by one, the overlap would let
    // through 0.5 * 0.5 = 0.25 of the white, about 64; fading the finished group gives 128
    // everywhere.
    group->setOpacity(0.5);
    root->addSublayer(group);
    auto img = renderLayerToImage(*root);
    // Overlap and single cover look alike: the pair was composed first, then faded once.
    EXPECT_TRUE(near(img->pixel(5, 10), {128, 128, 128, 255}, 3));
    EXPECT_TRUE(near(img->pixel(20, 10), {128, 128, 128, 255}, 3));
    EXPECT_TRUE(near(img->pixel(35, 10), {128, 128, 128, 255}, 3));
}

TEST_F(LayerTest, CornerRadiusMasksSublayersOnlyWhenAsked) {
    for (bool masks : {true, false}) {
        auto root = Layer::layer();
        root->setFrame({0, 0, 40, 40});
        root->setCornerRadius(12);
        root->setMasksToBounds(masks);
        root->addSublayer(solid({0, 0, 40, 40}, Color::red()));
        auto img = renderLayerToImage(*root);
        // Pixel (1, 1) is about 14.8 points from the corner circle's centre at (12, 12), so the
        // radius of 12 leaves it outside. The probe at (20, 0) is on the straight part of the edge
        // and stays opaque either way.
        EXPECT_EQ(img->pixel(1, 1).a, masks ? 0 : 255) << masks;
        EXPECT_EQ(img->pixel(20, 20).a, 255);
        EXPECT_EQ(img->pixel(20, 0).a, 255);
    }
    // The background follows the radius even without masking.
    auto bg = solid({0, 0, 40, 40}, Color::blue());
    bg->setCornerRadius(12);
    EXPECT_EQ(renderLayerToImage(*bg)->pixel(1, 1).a, 0);
}

TEST_F(LayerTest, ContentsRectCutsTheImageAndStretchesIt) {
    auto l = Layer::layer();
    l->setFrame({0, 0, 20, 10});
    l->setContents(Image::fromPixels(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}}));
    // The rectangle is in fractions of the image, so a width of 0.5 selects only the red pixel of
    // the two. It then fills all 20 points; with the whole image drawn, x 18 would be blue.
    l->setContentsRect({0, 0, 0.5, 1});
    auto img = renderLayerToImage(*l);
    EXPECT_TRUE(near(img->pixel(2, 5), {255, 0, 0, 255}));
    EXPECT_TRUE(near(img->pixel(18, 5), {255, 0, 0, 255}));
}

TEST_F(LayerTest, ShadowFollowsItsPathOffsetAndOpacity) {
    auto root = solid({0, 0, 60, 60}, Color::white());
    auto l = Layer::layer();
    l->setFrame({10, 10, 20, 20});
    // The path is in the layer's own coordinates. Placed at y 10 and moved by 25, the shadow
    // covers y 35 to 55, so the probe at y 45 is in its middle: black at half opacity over white
    // gives 128. The layer has no background, so y 20 stays white.
    l->setShadowPath(Path::rect({0, 0, 20, 20}));
    l->setShadowOpacity(0.5);
    l->setShadowRadius(0);
    l->setShadowOffset({0, 25});
    root->addSublayer(l);
    auto img = renderLayerToImage(*root);
    EXPECT_TRUE(near(img->pixel(20, 45), {128, 128, 128, 255}, 3));
    EXPECT_TRUE(near(img->pixel(20, 20), {255, 255, 255, 255}));
}

TEST_F(LayerTest, DisplaysOncePerTurnAndKeepsTheBitmap) {
    auto l = std::make_shared<CountingLayer>();
    l->setFrame({0, 0, 10, 10});
    l->setNeedsDisplay();
    l->setNeedsDisplay();
    // Marking only records the need; the drawing waits for the turn, where both marks are served
    // by one call.
    EXPECT_EQ(l->draws, 0);
    turn();
    EXPECT_EQ(l->draws, 1);
    l->setNeedsDisplay();
    l->setNeedsDisplay();
    turn();
    // No new mark was made, so this second turn must not draw again.
    turn();
    EXPECT_EQ(l->draws, 2);
    ASSERT_TRUE(l->backingImage());
    // A resized layer stretches its old picture until it is drawn again.
    l->setFrame({0, 0, 20, 10});
    auto img = renderLayerToImage(*l);
    EXPECT_EQ(l->draws, 2);
    EXPECT_TRUE(near(img->pixel(18, 5), {255, 0, 0, 255}));
}

TEST_F(LayerTest, ImplicitAnimationsAndTheirExceptions) {
    auto root = Layer::layer();
    auto l = Layer::layer();
    root->addSublayer(l);
    l->setOpacity(0.5);  // the turn it was made in: no animation
    EXPECT_FALSE(l->isAnimating(LayerProperty::Opacity));
    // Ends the turn the layer was made in; from here on a plain property change animates.
    turn();

    double t0 = now();
    l->setOpacity(1.0);
    EXPECT_EQ(l->opacity(), 1.0);  // the model changes at once
    EXPECT_TRUE(l->isAnimating(LayerProperty::Opacity));
    // Halfway through the 0.25 seconds the shown opacity is midway between 0.5 and 1.0, while the
    // model already holds 1.0.
    advance(0.125);
    EXPECT_NEAR(l->presentationOpacity(), 0.75, 0.02);
    advance(0.125);
    EXPECT_NEAR(now() - t0, 0.25, 1e-6);
    EXPECT_FALSE(l->isAnimating(LayerProperty::Opacity));
    EXPECT_EQ(l->presentationOpacity(), 1.0);

    Transaction::begin();
    // Applies to changes made before the commit, so it has to come ahead of setOpacity.
    Transaction::setDisableActions(true);
    l->setOpacity(0.2);
    Transaction::commit();
    EXPECT_FALSE(l->isAnimating(LayerProperty::Opacity));
    EXPECT_EQ(l->presentationOpacity(), 0.2);

    auto loose = Layer::layer();  // no superlayer: nothing to animate on screen
    // Lets the creation turn pass, so that newness cannot be what suppresses the animation; only
    // the missing superlayer is left as the cause.
    turn();
    loose->setOpacity(0.3);
    EXPECT_FALSE(loose->isAnimating(LayerProperty::Opacity));
}

TEST_F(LayerTest, ExplicitFadeCompletesOnceAtItsEnd) {
    auto l = Layer::layer();
    int calls = 0;
    bool finished = false;
    double at = 0, t0 = now();
    BasicAnimation fade;
    fade.property = LayerProperty::Opacity;
    fade.from = AnimValue::of(1.0);
    fade.to = AnimValue::of(0.0);
    fade.duration = 10;
    fade.curve = AnimationCurve::Linear;
    fade.completion = [&](bool f) { ++calls; finished = f; at = now(); };
    l->addAnimation(fade, "fade");
    // The curve is linear: 1 - 5 / 10 = 0.5.
    advance(5);
    EXPECT_NEAR(l->presentationOpacity(), 0.5, 1e-6);
    EXPECT_EQ(calls, 0);
    // This runs to 11 seconds, past the end at 10. The completion records its own time, which
    // shows that it ran at the end of the fade and not at the end of the advance.
    advance(6);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(finished);
    EXPECT_NEAR(at - t0, 10, 1e-6);
    EXPECT_EQ(l->presentationOpacity(), 1.0);  // back to the model value
    EXPECT_EQ(Animator::animatingLayerCount(), 0u);

    // Removing or replacing reports not finished.
    l->addAnimation(fade, "fade");
    // The same key replaces the running animation, whose completion then reports false and brings
    // the calls to 2. The replacement keeps running until it is removed by key, which makes the
    // third call.
    l->addAnimation(fade, "fade");
    turn();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(finished);
    l->removeAnimation("fade");
    turn();
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(finished);
}

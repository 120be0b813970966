/*
 * Checks that a fade added to a layer first shows the old content, then an even mix, and finally
 * the new content, with the completion called and the temporary layer removed.
 */
#include "platform/ui/Transition.h"
#include "platform/ui/View.h"
#include "tests/platform/ui/UiFixture.h"

using namespace ui;

namespace {

class TransitionTest : public vtest::UiTest {};

TEST_F(TransitionTest, TheOldPictureFadesIntoTheNewOne) {
    auto root = View::make(Rect{0, 0, 40, 40});
    auto red = View::make(Rect{0, 0, 40, 40});
    red->setBackgroundColor(Color::red());
    root->addSubview(red);
    bool done = false;
    // Added while the red view is still in place, so that red is the picture being faded out.
    Transition::fade(0.5, AnimationCurve::Linear, "fromTop").addToLayer(root->layer(), [&](bool f) { done = f; });
    // The change the fade covers: the red view replaced by a blue one.
    red->removeFromSuperview();
    auto blue = View::make(Rect{0, 0, 40, 40});
    blue->setBackgroundColor(Color::blue());
    root->addSubview(blue);
    turn();
    auto px = [&] { return root->renderToImage()->pixel(20, 20); };
    EXPECT_TRUE(vtest::near(px(), {255, 0, 0, 255})) << "at first the old picture covers the new one";
    advance(0.25);
    auto mid = px();
    EXPECT_NEAR(mid.r, 128, 20);
    EXPECT_NEAR(mid.b, 128, 20);
    // 0.25 + 0.3 = 0.55 s, just past the 0.5 s duration.
    advance(0.3);
    EXPECT_TRUE(vtest::near(px(), {0, 0, 255, 255}));
    EXPECT_TRUE(done);
    // The one layer left belongs to the blue view.
    EXPECT_EQ(root->layer().sublayers().size(), 1u) << "the snapshot is gone";
}

} // namespace

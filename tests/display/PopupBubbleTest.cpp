// The pop-up bubble: its outline, fitting to the text, the arrow tip through the view tree,
// fading in and out, and its drawing.
#include "display/PopupBubbleView.h"

#include "tests/platform/ui/UiFixture.h"

#include "platform/ui/ScrollView.h"

using namespace ui;

class PopupBubbleTest : public vtest::UiTest {};

TEST_F(PopupBubbleTest, OutlineHasABodyCornersAndAnArrow) {
    const Path p = PopupBubbleView::newBubblePath(128);
    EXPECT_EQ(p.elements().front().p[0], Point(64, 0));
    const Rect box = p.boundingBox();
    EXPECT_NEAR(box.minX(), 0, 1e-6);
    EXPECT_NEAR(box.maxX(), 128, 1e-6);
    EXPECT_NEAR(box.maxY(), 31, 1e-6);
    struct Probe {
        Point at;
        bool inside;
    };
    for (Probe q : {Probe{{10, 10}, true}, Probe{{0.6, 0.6}, false}, Probe{{127.4, 22.4}, false},
                    Probe{{64, 30}, true}, Probe{{58, 25}, true}, Probe{{54, 25}, false}, Probe{{40, 27}, false},
                    Probe{{120, 20}, true}})
        EXPECT_EQ(p.contains(q.at), q.inside) << q.at.x << "," << q.at.y;

    // Narrower than 16 points: the ends are fully round (radius half the width).
    const Path narrow = PopupBubbleView::newBubblePath(10);
    EXPECT_TRUE(narrow.contains({5, 0.5}));
    EXPECT_FALSE(narrow.contains({0.6, 1}));
    EXPECT_TRUE(narrow.contains({0.6, 11}));  // the straight side between the two half circles
    EXPECT_FALSE(narrow.contains({0.8, 22}));
}

TEST_F(PopupBubbleTest, FadesInIntoItsContainerAndLeavesHalfASecondAfterDismissal) {
    auto container = View::make(Rect{0, 0, 400, 300});
    auto target = View::make(Rect{50, 100, 60, 60});
    container->addSubview(target);
    std::weak_ptr<PopupBubbleView> weak;
    {
        auto bubble = PopupBubbleView::popupBubbleWithTarget(target);
        weak = bubble;
        EXPECT_EQ(bubble->superview(), container.get());
        EXPECT_EQ(bubble->frame(), Rect(0, 0, 128, 31));
        EXPECT_EQ(bubble->alpha(), 1);
        EXPECT_LT(bubble->layer().presentationOpacity(), 0.05);
        advance(View::defaultAnimationDuration());
        EXPECT_EQ(bubble->layer().presentationOpacity(), 1);
        EXPECT_EQ(bubble->target(), target);
    }
    ASSERT_FALSE(weak.expired());  // the container keeps it
    weak.lock()->dismiss();
    weak.lock()->dismiss();  // harmless
    EXPECT_EQ(weak.lock()->alpha(), 0);
    advance(0.49);
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock()->superview(), container.get());
    EXPECT_EQ(weak.lock()->layer().presentationOpacity(), 0);
    advance(0.02);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(container->subviews().size(), 1u);
}

TEST_F(PopupBubbleTest, SizeToFitGrowsToBothSidesAndTheArrowReturnsToItsPoint) {
    auto container = View::make(Rect{0, 0, 400, 300});
    auto target = View::make(Rect{100, 100, 80, 80});
    container->addSubview(target);
    auto bubble = PopupBubbleView::popupBubbleWithTarget(target, container.get());
    bubble->setArrowTarget({40, 10});
    EXPECT_EQ(bubble->frame(), Rect(76, 79, 128, 31));
    EXPECT_EQ(bubble->arrowTarget(), Point(40, 10));

    bubble->setText("-12.5 dB, a longer value text");
    EXPECT_EQ(bubble->frame().width(), 128);  // setting the text does not resize
    bubble->sizeToFit();
    const Rect f = bubble->frame();
    const double labelWidth = bubble->textLabel()->frame().width();
    EXPECT_GT(f.width(), 128);
    EXPECT_EQ(f.width(), std::ceil(labelWidth + 16));
    EXPECT_NEAR(f.midX(), 140, 1.0);
    EXPECT_EQ(f.height(), 31);
    EXPECT_EQ(f, f.integral());
    EXPECT_NEAR(bubble->textLabel()->frame().midX(), f.width() / 2, 1.0);
    EXPECT_NEAR(bubble->textLabel()->frame().midY(), 9.5, 1.0);

    bubble->setArrowTarget({40, 10});
    EXPECT_EQ(bubble->arrowTarget(), Point(40, 10));
    EXPECT_NEAR(bubble->frame().midX(), 140, 1e-9);

    // A short text narrows it the same way.
    bubble->setText("1");
    bubble->sizeToFit();
    EXPECT_LT(bubble->frame().width(), 40);
    EXPECT_NEAR(bubble->frame().midX(), 140, 1.0);
}

TEST_F(PopupBubbleTest, ArrowTargetFollowsATargetInsideAScrolledView) {
    auto root = View::make(Rect{0, 0, 400, 400});
    auto scroller = ScrollView::make(Rect{20, 30, 300, 300});
    scroller->setContentSize({1000, 1000});
    root->addSubview(scroller);
    auto target = View::make(Rect{200, 150, 50, 50});
    scroller->addSubview(target);
    scroller->setContentOffset({120, 40});

    auto bubble = PopupBubbleView::popupBubbleWithTarget(target, root.get());
    bubble->setArrowTarget({25, 8});
    // Tip on the same spot of the screen as the target's point: 20 + 200 − 120 + 25, 30 + 150 − 40 + 8.
    EXPECT_EQ(Point(bubble->frame().midX(), bubble->frame().maxY()), Point(125, 148));
    EXPECT_EQ(bubble->arrowTarget(), Point(25, 8));
    // Scrolled further, the same bubble position names another point of the target.
    scroller->setContentOffset({130, 40});
    EXPECT_EQ(bubble->arrowTarget(), Point(35, 8));

    // Without a target there is nothing to point at.
    bubble->setTarget(nullptr);
    EXPECT_EQ(bubble->arrowTarget(), Point(0, 0));
}

TEST_F(PopupBubbleTest, DrawsALightUpperBodyADarkLowerBodyAndTheArrow) {
    auto container = View::make(Rect{0, 0, 200, 100});
    auto target = View::make(Rect{0, 0, 200, 100});
    container->addSubview(target);
    auto bubble = PopupBubbleView::popupBubbleWithTarget(target, container.get());
    bubble->textLabel()->setText("");
    advance(0.3);
    auto img = bubble->renderToImage(1);
    auto at = [&](int x, int y) { return img->pixel(x, y); };
    // Upper body (0.65 … 0.4 over 40 %), lower body (0.25 … 0 below the step), arrow dark.
    EXPECT_NEAR(at(30, 5).r, 0.55 * 255, 14);
    EXPECT_GT(at(30, 5).a, 230);
    EXPECT_LT(at(30, 20).r, 0.16 * 255);
    EXPECT_GT(at(30, 20).a, 230);
    EXPECT_LT(at(64, 27).r, 40);
    EXPECT_GT(at(64, 27).a, 200);
    // Outside the outline only the soft shadow shows, and only near the body.
    EXPECT_LT(at(20, 30).a, 40);
    EXPECT_LT(at(0, 0).a, 128);
    // The step at 40 %: a sharp change between two neighbouring rows.
    int drop = 0;
    for (int y = 6; y < 14; ++y) drop = std::max(drop, int(at(30, y).r) - int(at(30, y + 1).r));
    EXPECT_GT(drop, 25);
}

/*
 * Presents popovers from buttons near the top and bottom of a tablet-sized window and checks their
 * placement, their size and the ways they close. Closing by an outside tap or Escape informs the
 * delegate, while closing from code does not. The delegate and the content controller count their
 * callbacks, so a test can tell a refused dismissal from a completed one.
 */
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/PopoverController.h"
#include "tests/platform/ui/UiFixture.h"

#include <Qt>

using namespace ui;

namespace {

struct Recorder : PopoverControllerDelegate {
    int asked = 0, dismissed = 0;
    // The answer given when the popover asks whether it may close; a test sets it to false to
    // refuse.
    bool allow = true;
    bool popoverControllerShouldDismissPopover(PopoverController&) override { ++asked; return allow; }
    void popoverControllerDidDismissPopover(PopoverController&) override { ++dismissed; }
};

struct Content : ViewController {
    int appear = 0, disappear = 0;
    void viewDidAppear(bool) override { ++appear; }
    void viewDidDisappear(bool) override { ++disappear; }
};

class PopoverTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Device::current().setIdiom(UserInterfaceIdiom::Pad);
        window = std::make_shared<Window>(Rect{0, 0, 1024, 768});
        root = View::make(window->bounds());
        window->setRootView(root);
        anchor = View::make<Button>(Rect{100, 50, 60, 30});
        other = View::make<Button>(Rect{900, 700, 60, 30});
        root->addSubview(anchor);
        root->addSubview(other);
        content = std::make_shared<Content>();
        content->setContentSizeForViewInPopover({320, 400});
        popover = std::make_shared<PopoverController>(content);
        popover->setDelegate(&rec);
    }
    void TearDown() override {
        // Runs after every test, including those where this popover was already closed or never
        // shown, so dismissing has to be harmless then.
        popover->dismissPopoverAnimated(false);
        Device::current().resetIdiom();
        advance(2);  // let closing animations end, which frees what they hold
        UiTest::TearDown();
    }
    void tap(Point p) {
        window->sendTouch(TouchPhase::Began, p);
        window->sendTouch(TouchPhase::Ended, p);
    }
    std::shared_ptr<Window> window;
    ViewPtr root;
    std::shared_ptr<Button> anchor, other;
    std::shared_ptr<Content> content;
    std::shared_ptr<PopoverController> popover;
    Recorder rec;
};

TEST_F(PopoverTest, PointsAtItsAnchorAndClosesOnATapOutsideWithTheDelegateTold) {
    // The rectangle is in the anchor's own coordinates, which is why the view is passed along with
    // its bounds.
    popover->presentPopoverFromRect(anchor->bounds(), anchor.get(), PopoverArrowDirectionAny, true);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(content->appear, 0) << "did-appear waits for the fade";
    advance(PopoverController::kFadeDuration + 0.05);
    EXPECT_EQ(content->appear, 1);
    EXPECT_EQ(popover->popoverArrowDirection(), PopoverArrowDirectionUp) << "room below the anchor";
    Rect c = popover->contentFrameInWindow();
    EXPECT_EQ(c.size, (Size{320, 400}));
    // The anchor spans y 50 to 80, so content starting beyond 80 lies below it and the arrow
    // points up.
    EXPECT_GT(c.minY(), 80);
    EXPECT_EQ(content->view()->window(), window.get());

    // A tap inside the content does not close it.
    tap({c.midX(), c.midY()});
    EXPECT_TRUE(popover->isPopoverVisible());
    // A tap outside asks, closes and tells.
    tap({600, 600});
    EXPECT_EQ(rec.asked, 1);
    EXPECT_EQ(rec.dismissed, 1);
    EXPECT_FALSE(popover->isPopoverVisible());
    advance(1);
    EXPECT_EQ(content->disappear, 1);
    EXPECT_EQ(content->view()->superview(), nullptr);
}

TEST_F(PopoverTest, DismissingFromCodeTellsNobodyAndPassthroughViewsGetTheirTouches) {
    int taps = 0;
    other->addTarget(this, "t", ControlEventTouchUpInside, [&](Control*) { ++taps; });
    // A touch on a passthrough view reaches that view and leaves the popover open, although it
    // lands outside the content.
    popover->setPassthroughViews({other});
    popover->presentPopoverFromRect(anchor->bounds(), anchor.get(), PopoverArrowDirectionAny, false);
    tap(other->convertPointToView(other->bounds().center(), nullptr));
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(popover->isPopoverVisible());

    rec.allow = false;
    tap({600, 100});
    EXPECT_TRUE(popover->isPopoverVisible()) << "the delegate refused";
    EXPECT_EQ(rec.dismissed, 0);

    // The delegate would still refuse, but a dismissal from code goes ahead regardless and is not
    // reported to it.
    popover->dismissPopoverAnimated(false);
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(rec.dismissed, 0);
}

TEST_F(PopoverTest, EscapeIsAUserDismissalAndTheSizeFollowsTheContent) {
    auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    auto pop = std::make_shared<PopoverController>(nav);
    Recorder r;
    pop->setDelegate(&r);
    // Near the bottom: the popover goes above its anchor.
    pop->presentPopoverFromRect(other->bounds(), other.get(), PopoverArrowDirectionUp | PopoverArrowDirectionDown, false);
    EXPECT_EQ(pop->popoverArrowDirection(), PopoverArrowDirectionDown);
    // Changing the size while the popover is open resizes it. It also has to stay above the
    // anchor, whose top is at 700.
    nav->setContentSizeForViewInPopover({480, 300});
    advance(0.5);
    EXPECT_EQ(pop->contentFrameInWindow().size, (Size{480, 300}));
    EXPECT_LT(pop->contentFrameInWindow().maxY(), other->frame().minY());

    KeyEvent esc;
    esc.key = Qt::Key_Escape;
    // The result tells whether the key was used: true while a popover is open to close, false for
    // the second press.
    EXPECT_TRUE(window->sendKey(esc));
    EXPECT_FALSE(pop->isPopoverVisible());
    EXPECT_EQ(r.dismissed, 1);
    EXPECT_FALSE(window->sendKey(esc)) << "nothing left to close";
}

} // namespace

/*
 * Checks the order of appearance callbacks while screens are pushed, popped, presented and
 * dismissed, and what the navigation bar shows for the top screen. Pages append their callbacks to
 * one global log, which tests clear before a step and compare after it. Animated steps are checked
 * twice, right after the call and again once the clock has passed the animation, because the "did"
 * callbacks arrive at its end. The fixture starts with page A as the root of a navigation
 * controller on a tablet-sized window.
 */
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "tests/platform/ui/UiFixture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Global so that pages created in the fixture and inside tests write into one sequence, which
// makes the order between different pages visible.
std::vector<std::string> gLog;

/** Records its lifecycle, and at will-disappear whether it is still on its navigation stack. */
class Page : public ViewController {
public:
    explicit Page(std::string name) : name_(std::move(name)) { setTitle(name_); }
    void viewDidLoad() override { gLog.push_back(name_ + ".load"); }
    void viewWillAppear(bool) override { gLog.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { gLog.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override {
        std::string where = "none";
        // The position is read during the callback, so it shows whether the stack had already
        // changed by then. "none" means no navigation controller, "off" means it has one but has
        // left its stack, and "top" or "below" gives its place in it.
        if (auto* nav = navigationController()) {
            auto& s = nav->viewControllers();
            bool on = std::any_of(s.begin(), s.end(), [&](auto& c) { return c.get() == this; });
            where = !on ? "off" : s.back().get() == this ? "top" : "below";
        }
        gLog.push_back(name_ + ".willDisappear(" + where + ")");
    }
    void viewDidDisappear(bool) override { gLog.push_back(name_ + ".didDisappear"); }

private:
    std::string name_;
};

class NavigationTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The previous test's TearDown can still log callbacks when it removes the root, so the
        // log is emptied here and again below, after A has loaded and appeared.
        gLog.clear();
        Device::current().setIdiom(UserInterfaceIdiom::Pad);
        window = std::make_shared<Window>(Rect{0, 0, 1024, 768});
        a = std::make_shared<Page>("A");
        nav = std::make_shared<NavigationController>(a);
        ViewController::setRootViewController(*window, nav);
        gLog.clear();
    }
    void TearDown() override {
        // Takes the controllers off the window while the fixture still runs, so that the clock
        // advance below can finish what this starts.
        ViewController::setRootViewController(*window, nullptr);
        Device::current().resetIdiom();
        advance(2);  // let closing animations end, which frees what they hold
        UiTest::TearDown();
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Page> a;
    std::shared_ptr<NavigationController> nav;
};

TEST_F(NavigationTest, PushAndPopUpdateTheStackBeforeTheLeavingScreenHearsWillDisappear) {
    auto b = std::make_shared<Page>("B");
    nav->pushViewController(b, true);
    // A already reads "below", so B was on the stack before A heard anything. B's view is loaded
    // during the push, after A's callback.
    EXPECT_EQ(gLog, (std::vector<std::string>{"A.willDisappear(below)", "B.load", "B.willAppear"}));
    EXPECT_TRUE(nav->isTransitioning());
    advance(NavigationController::kPushDuration + 0.05);
    EXPECT_EQ(gLog, (std::vector<std::string>{"A.willDisappear(below)", "B.load", "B.willAppear", "A.didDisappear",
                                              "B.didAppear"}));
    EXPECT_EQ(a->view()->superview(), nullptr) << "the covered screen leaves the view tree";
    EXPECT_EQ(b->view()->frame().minX(), 0);
    EXPECT_EQ(b->navigationController(), nav.get());

    gLog.clear();
    auto popped = nav->popViewControllerAnimated(true);
    EXPECT_EQ(popped, b);
    // "off" instead of "none" shows that B has left the stack but still knows its navigation
    // controller. That link is gone once the slide has ended.
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.willDisappear(off)", "A.willAppear"}));
    advance(NavigationController::kPushDuration + 0.05);
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.willDisappear(off)", "A.willAppear", "B.didDisappear", "A.didAppear"}));
    EXPECT_EQ(b->navigationController(), nullptr);
    EXPECT_EQ(b->view()->superview(), nullptr);
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr) << "the root screen stays";
}

TEST_F(NavigationTest, APushDuringASlideFinishesTheFirstOneInOrder) {
    auto b = std::make_shared<Page>("B"), c = std::make_shared<Page>("C");
    // Asking for the views now loads them, which keeps the ".load" entries out of the sequence
    // compared below.
    b->view();
    c->view();
    gLog.clear();
    nav->pushViewController(b, true);
    nav->pushViewController(c, true);
    advance(1);
    // The second push completes the first slide before starting its own: A.didDisappear and
    // B.didAppear come ahead of B.willDisappear, so B gets a full appearance even though C follows
    // at once.
    EXPECT_EQ(gLog, (std::vector<std::string>{"A.willDisappear(below)", "B.willAppear", "A.didDisappear", "B.didAppear",
                                              "B.willDisappear(below)", "C.willAppear", "B.didDisappear", "C.didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 3u);
    gLog.clear();
    // B and C are both returned, but B was covered by C and logs nothing. Without animation the
    // four callbacks are complete when the call returns.
    auto popped = nav->popToRootViewControllerAnimated(false);
    EXPECT_EQ(popped.size(), 2u);
    EXPECT_EQ(gLog, (std::vector<std::string>{"C.willDisappear(off)", "A.willAppear", "C.didDisappear", "A.didAppear"}))
        << "only the visible screens hear the jump";
}

TEST_F(NavigationTest, APresentedScreenIsNotOnTheStack) {
    struct Case {
        UserInterfaceIdiom idiom;
        ModalPresentationStyle style;
        std::vector<std::string> present;
        Rect frame;
    };
    // The tablet frames are centred in 1024 by 768: a form sheet of 540 by 620 starts at (1024 -
    // 540) / 2 = 242 and (768 - 620) / 2 = 74, and a page sheet 768 wide starts at 128. On a phone
    // the form sheet fills the window, so A gets disappear callbacks too, reading "top" because
    // presenting leaves the stack alone.
    const Case cases[] = {
        {UserInterfaceIdiom::Pad, ModalPresentationStyle::FormSheet, {"M.load", "M.willAppear", "M.didAppear"}, {242, 74, 540, 620}},
        {UserInterfaceIdiom::Pad, ModalPresentationStyle::PageSheet, {"M.load", "M.willAppear", "M.didAppear"}, {128, 0, 768, 768}},
        {UserInterfaceIdiom::Phone, ModalPresentationStyle::FormSheet,
         {"M.load", "A.willDisappear(top)", "M.willAppear", "A.didDisappear", "M.didAppear"}, {0, 0, 1024, 768}},
    };
    for (const auto& c : cases) {
        Device::current().setIdiom(c.idiom);
        gLog.clear();
        // A new page for every case, since "M.load" is expected each time and a reused page would
        // already have its view.
        auto m = std::make_shared<Page>("M");
        m->setModalPresentationStyle(c.style);
        bool done = false;
        // A asks, yet the navigation controller above it becomes the presenter, as the checks
        // below show. The completion runs when the slide ends, not during this call.
        a->presentViewController(m, true, [&] { done = true; });
        EXPECT_FALSE(done);
        advance(ViewController::kModalDuration + 0.05);
        EXPECT_TRUE(done);
        EXPECT_EQ(gLog, c.present);
        EXPECT_EQ(m->view()->frame(), c.frame);
        EXPECT_EQ(m->view()->window(), window.get());
        EXPECT_EQ(nav->presentedViewController(), m.get()) << "the family's root presents";
        EXPECT_EQ(m->presentingViewController(), nav.get());
        EXPECT_EQ(nav->viewControllers().size(), 1u);

        gLog.clear();
        m->dismissViewControllerAnimated(true);
        EXPECT_EQ(nav->presentedViewController(), m.get()) << "until the slide ends";
        advance(ViewController::kModalDuration + 0.05);
        EXPECT_EQ(nav->presentedViewController(), nullptr);
        EXPECT_EQ(m->view()->superview(), nullptr);
        // The presented page has no navigation controller, hence "none". A reappears just in the
        // phone case, where it had been covered completely.
        if (c.idiom == UserInterfaceIdiom::Phone)
            EXPECT_EQ(gLog, (std::vector<std::string>{"M.willDisappear(none)", "A.willAppear", "M.didDisappear", "A.didAppear"}));
        else
            EXPECT_EQ(gLog, (std::vector<std::string>{"M.willDisappear(none)", "M.didDisappear"}));
    }
}

TEST_F(NavigationTest, TheBarShowsTheTopItemAndItsBackButtonPops) {
    auto b = std::make_shared<Page>("B");
    nav->pushViewController(b, false);
    NavigationBar& bar = nav->navigationBar();
    turn();
    EXPECT_EQ(bar.titleText(), "B");
    ASSERT_NE(bar.backButton(), nullptr);
    EXPECT_NE(bar.backButton()->currentTitle().find("A"), std::string::npos);

    int right = 0;
    // Changing the item of a screen already on top updates the bar at once; no turn is run before
    // the right view is checked.
    b->navigationItem().setRightBarButtonItem(
        BarButtonItem::withSystemItem(BarButtonSystemItem::Done, this, "done", [&](BarButtonItem*) { ++right; }));
    ASSERT_NE(bar.rightView(), nullptr);
    EXPECT_GT(bar.rightView()->frame().minX(), bar.titleView()->frame().maxX());

    // A real tap on the back button: the window hit-tests it through the bar.
    Point p = bar.backButton()->convertPointToView(bar.backButton()->bounds().center(), nullptr);
    window->sendTouch(TouchPhase::Began, p);
    window->sendTouch(TouchPhase::Ended, p);
    advance(1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(bar.titleText(), "A");
    EXPECT_EQ(bar.backButton(), nullptr);

    // The same page is pushed again and keeps its navigation item, so the right button set earlier
    // is still there for the checks at the end.
    nav->pushViewController(b, false);
    b->navigationItem().setHidesBackButton(true);
    EXPECT_EQ(bar.backButton(), nullptr);
    auto left = BarButtonItem::withTitle("Left", BarButtonItemStyle::Bordered);
    b->navigationItem().setHidesBackButton(false);
    b->navigationItem().setLeftBarButtonItem(left);
    EXPECT_EQ(bar.leftView(), left->view()) << "a left item replaces the back button";
    // Still 0 here, so the tap on the back button did not reach the right item's handler.
    EXPECT_EQ(right, 0);
    EXPECT_TRUE(b->navigationItem().rightBarButtonItem()->sendAction());
    EXPECT_EQ(right, 1);
}

TEST_F(NavigationTest, AStackNotOnScreenCallsNothingUntilItAppears) {
    auto other = std::make_shared<NavigationController>(std::make_shared<Page>("X"));
    // An animated push on a stack outside the window starts no transition and loads no view.
    other->pushViewController(std::make_shared<Page>("Y"), true);
    EXPECT_EQ(gLog, std::vector<std::string>{});
    EXPECT_FALSE(other->isTransitioning());
    other->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    a->presentViewController(other, false);
    // X was covered before the stack came on screen, so it is never loaded. A logs nothing because
    // a form sheet on a tablet leaves it visible.
    EXPECT_EQ(gLog, (std::vector<std::string>{"Y.load", "Y.willAppear", "Y.didAppear"}));
    a->dismissViewControllerAnimated(false);
}

} // namespace

/*
 * Drives the shared menu controller through a focused row and the screen that owns it. The row
 * decides nothing about commands, so questions and actions climb the responder chain to the
 * editor, whose two flags choose the items. The menu shows only once the row is first responder; a
 * tap then goes through the window to a menu button and ends in the editor's record. Because the
 * controller is a single shared object, the fixture hides it, drops the focus and lets animations
 * finish before the next test.
 */
#include "platform/ui/Controls.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ViewController.h"
#include "tests/platform/ui/UiFixture.h"

#include <string>
#include <vector>

using namespace ui;

namespace {

/** A focusable view whose screen decides the commands, as the editor's rows and editor do. */
struct Row : View {
    using View::View;
    bool canBecomeFirstResponder() const override { return true; }
};

// hasRange switches between two sets of commands: cut and copy with a range, play without one.
// hasClip adds paste independently of it.
struct Editor : ViewController {
    bool hasRange = false, hasClip = false;
    std::vector<std::string> performed;
    bool canPerformAction(const std::string& a, const void*) const override {
        if (a == "myCut:" || a == "myCopy:") return hasRange;
        if (a == "myPaste:") return hasClip;
        if (a == "playFrom:") return !hasRange;
        return false;
    }
    bool performAction(const std::string& a, const void* sender) override {
        // Uses the same test that decides what the menu offers, so only offered commands are
        // recorded; everything else goes on to the base class.
        if (!canPerformAction(a, sender)) return ViewController::performAction(a, sender);
        performed.push_back(a);
        return true;
    }
};

class MenuControllerTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 1024, 768});
        editor = std::make_shared<Editor>();
        ViewController::setRootViewController(*window, editor);
        row = View::make<Row>(Rect{0, 300, 1024, 100});
        editor->view()->addSubview(row);
        // Visible items keep this order, which the tap test relies on when it picks a button by
        // index.
        menu().setMenuItems({{"Play", "playFrom:"}, {"Cut", "myCut:"}, {"Copy", "myCopy:"}, {"Paste", "myPaste:"}});
        // The rectangle is in the row's coordinates. The row starts at y 300, so the target's top
        // is at 320 in the window and its centre at x 200 + 50 = 250, the numbers that the frame
        // checks use.
        menu().setTargetRect({200, 20, 100, 60}, row.get());
    }
    void TearDown() override {
        menu().setMenuVisible(false);
        row->resignFirstResponder();
        ViewController::setRootViewController(*window, nullptr);
        advance(2);  // let closing animations end, which frees what they hold
        UiTest::TearDown();
    }
    static MenuController& menu() { return MenuController::sharedMenuController(); }
    // Works while the menu is hidden too, and asks the responders afresh on each call, so a
    // changed flag shows at once.
    static std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (auto& i : menu().visibleItems()) out.push_back(i.action);
        return out;
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Editor> editor;
    std::shared_ptr<Row> row;
};

TEST_F(MenuControllerTest, ItemsFollowTheResponderChain) {
    menu().setMenuVisible(true);
    EXPECT_FALSE(menu().isMenuVisible()) << "no first responder, nothing to show";
    ASSERT_TRUE(row->becomeFirstResponder());
    EXPECT_EQ(actions(), std::vector<std::string>{"playFrom:"});
    editor->hasRange = true;
    EXPECT_EQ(actions(), (std::vector<std::string>{"myCut:", "myCopy:"}));
    editor->hasClip = true;
    EXPECT_EQ(actions(), (std::vector<std::string>{"myCut:", "myCopy:", "myPaste:"}));

    menu().setMenuVisible(true);
    ASSERT_TRUE(menu().isMenuVisible());
    EXPECT_EQ(menu().menuView()->subviews().size(), 3u);
    Rect f = menu().menuFrame();
    EXPECT_LE(f.maxY(), 320) << "above the target rectangle";
    EXPECT_NEAR(f.midX(), 250, 1);
}

TEST_F(MenuControllerTest, ATapSendsTheItemToTheFirstResponderThatCanPerformIt) {
    editor->hasRange = true;
    row->becomeFirstResponder();
    menu().setMenuVisible(true);
    // With a range and no clip the items are Cut and Copy, so index 1 is Copy.
    auto* copy = dynamic_cast<Button*>(menu().menuView()->subviews()[1].get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->currentTitle(), "Copy");
    // A null target view converts to window coordinates, which sendTouch expects.
    Point p = copy->convertPointToView(copy->bounds().center(), nullptr);
    window->sendTouch(TouchPhase::Began, p);
    window->sendTouch(TouchPhase::Ended, p);
    EXPECT_EQ(editor->performed, std::vector<std::string>{"myCopy:"});
    EXPECT_FALSE(menu().isMenuVisible());
    EXPECT_FALSE(menu().performItem("myPaste:")) << "nothing is performed while the menu is hidden";

    // A touch elsewhere closes the menu and still reaches its view.
    menu().setMenuVisible(true);
    // This point is outside the menu and below the row, which ends at y 400. The tap must close
    // the menu without performing a command, so the record keeps its single entry.
    window->sendTouch(TouchPhase::Began, {900, 700});
    window->sendTouch(TouchPhase::Ended, {900, 700});
    advance(0.5);
    EXPECT_FALSE(menu().isMenuVisible());
    EXPECT_EQ(editor->performed.size(), 1u);
}

} // namespace

/*
 * Drives alerts and action sheets with simulated taps, an Escape key and direct dismiss calls,
 * then compares the delegate callbacks with an expected list of strings. A single recorder serves
 * as delegate for both kinds, so one vector holds the order in which a tap, the start of closing
 * and the end of closing are reported. Time moves when a test calls advance, so checks placed
 * before and after that call separate immediate callbacks from those that wait for an animation.
 */
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/Toolbar.h"
#include "tests/platform/ui/UiFixture.h"

#include <Qt>

#include <string>
#include <vector>

using namespace ui;

namespace {

// The entries carry just the button index, except that "did" also reads the tag from the sender.
// That shows which alert or sheet closed, and that it can still be read in its last callback.
struct Log : AlertViewDelegate, ActionSheetDelegate {
    std::vector<std::string> calls;
    void alertViewClickedButtonAtIndex(AlertView&, int i) override { calls.push_back("clicked " + std::to_string(i)); }
    void alertViewWillDismissWithButtonIndex(AlertView&, int i) override { calls.push_back("will " + std::to_string(i)); }
    void alertViewDidDismissWithButtonIndex(AlertView& a, int i) override {
        calls.push_back("did " + std::to_string(i) + " tag " + std::to_string(a.tag()));
    }
    void actionSheetClickedButtonAtIndex(ActionSheet&, int i) override { calls.push_back("clicked " + std::to_string(i)); }
    void actionSheetWillDismissWithButtonIndex(ActionSheet&, int i) override { calls.push_back("will " + std::to_string(i)); }
    void actionSheetDidDismissWithButtonIndex(ActionSheet& s, int i) override {
        calls.push_back("did " + std::to_string(i) + " tag " + std::to_string(s.tag()));
    }
};

class AlertsTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 1024, 768});
        window->setRootView(View::make(window->bounds()));
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // The idiom is set on the shared Device::current(), so a tablet or phone choice would
        // carry over into the next test without this reset.
        Device::current().resetIdiom();
        advance(2);  // let closing animations end, which frees what they hold
        UiTest::TearDown();
    }
    void tap(View* v) {
        // The centre is converted to the coordinates sendTouch receives, so the tap goes through
        // the window's own touch routing instead of calling the button directly.
        Point p = v->convertPointToView(v->bounds().center(), nullptr);
        window->sendTouch(TouchPhase::Began, p);
        window->sendTouch(TouchPhase::Ended, p);
    }
    std::shared_ptr<Window> window;
    // Handed out as a raw pointer. It is a fixture member, so it outlives the alerts made inside a
    // test and is still there while TearDown advances the clock.
    Log log;
};

TEST_F(AlertsTest, AnAlertReportsItsButtonWhenTappedAndWhenDismissedFromCode) {
    auto alert = AlertView::make("Recover Audio Files?", "Some leftover audio has been found.", &log, "Discard", {"Recover"});
    alert->setTag(0x72636f76);
    alert->setUserObject(std::string("project"));
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Recover");
    EXPECT_EQ(alert->addButtonWithTitle("Later"), 2);
    alert->show();
    advance(0.5);
    ASSERT_TRUE(alert->isVisible());
    tap(alert->buttonAtIndex(1));
    // A tap reports "clicked" and "will" at once, while "did" has to wait for the fade. The tag
    // 0x72636f76 shows up later as decimal 1919119222.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"clicked 1", "will 1"}));
    advance(AlertView::kFadeDuration + 0.05);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"clicked 1", "will 1", "did 1 tag 1919119222"}));
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(alert->superview(), nullptr);
    EXPECT_EQ(std::any_cast<std::string>(alert->userObject()), "project");

    log.calls.clear();
    // The same alert can be shown again after closing. Dismissing it from code gives no "clicked"
    // entry, and without animation "did" arrives before the call returns.
    alert->show();
    alert->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"will 0", "did 0 tag 1919119222"}));
}

TEST_F(AlertsTest, TheNewestAlertIsOnTopAndEscapeCancelsIt) {
    auto first = AlertView::make("First", "", &log, "OK");
    auto second = AlertView::make("Second", "", &log, "OK");
    second->setTag(2);
    first->show();
    second->show();
    auto& subs = window->subviews();
    auto pos = [&](View* v) { return std::find_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == v; }) - subs.begin(); };
    EXPECT_GT(pos(second.get()), pos(first.get()));
    EXPECT_EQ(AlertView::visibleAlerts(), (std::vector<AlertView*>{first.get(), second.get()}));
    KeyEvent esc;
    esc.key = Qt::Key_Escape;
    window->sendKey(esc);
    advance(1);
    // Escape closes the alert with its cancel index but reports no click. Tag 2 proves that the
    // second alert closed, because the first never had its tag set.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"will 0", "did 0 tag 2"}));
    EXPECT_TRUE(first->isVisible());
    first->dismissWithClickedButtonIndex(0, false);
}

// Indices run destructive, others, cancel, and -1 marks a button the sheet does not have. With
// "Cancel", "Delete" and no others, Delete is 0 and Cancel is 1; adding "More" takes index 1 and
// moves Cancel to 2.
TEST_F(AlertsTest, SheetButtonIndices) {
    struct Case {
        std::string cancel, destructive;
        std::vector<std::string> others;
        int cancelIndex, destructiveIndex, firstOther, added;
    };
    const Case cases[] = {
        {"Cancel", "", {"Rename Project", "Mix Down Tracks", "Quick Export", "Help"}, 4, -1, 0, 4},
        {"Cancel", "Delete", {}, 1, 0, -1, 1},
        {"", "Delete", {"Share"}, -1, 0, 1, 2},
        {"", "", {"A"}, -1, -1, 0, 1},
    };
    for (auto& c : cases) {
        auto s = ActionSheet::make("t", &log, c.cancel, c.destructive, c.others);
        EXPECT_EQ(s->cancelButtonIndex(), c.cancelIndex);
        EXPECT_EQ(s->destructiveButtonIndex(), c.destructiveIndex);
        EXPECT_EQ(s->firstOtherButtonIndex(), c.firstOther);
        EXPECT_EQ(s->addButtonWithTitle("More"), c.added) << "added buttons go before the cancel button";
        if (c.cancelIndex >= 0) {
            // The cancel index is asked for again here because the added button has shifted it;
            // c.cancelIndex now belongs to "More".
            EXPECT_EQ(s->buttonTitleAtIndex(s->cancelButtonIndex()), c.cancel);
        }
    }
}

TEST_F(AlertsTest, OnATabletASheetIsAPopoverWhereATapOutsideGivesTheCancelIndex) {
    // The idiom has to be set before the sheet is shown, since it decides between a popover and a
    // sheet that slides up.
    Device::current().setIdiom(UserInterfaceIdiom::Pad);
    auto bar = View::make<Toolbar>(Rect{0, 0, 1024, 44});
    auto item = BarButtonItem::withTitle("Gear", BarButtonItemStyle::Plain);
    bar->setItems({BarButtonItem::flexibleSpace(), item});
    window->rootView()->addSubview(bar);
    turn();
    auto sheet = ActionSheet::make("", &log, "Cancel", "", {"Rename Project", "Help"});
    sheet->setTag(0x636d6e64);
    sheet->showFromBarButtonItem(*item, true);
    advance(0.5);
    ASSERT_NE(sheet->popover(), nullptr);
    EXPECT_EQ(sheet->buttonAtIndex(sheet->cancelButtonIndex()), nullptr) << "no cancel button in a popover";
    ASSERT_NE(sheet->buttonAtIndex(1), nullptr);
    window->sendTouch(TouchPhase::Began, {500, 600});
    window->sendTouch(TouchPhase::Ended, {500, 600});
    advance(0.5);
    // The two other buttons take 0 and 1, so cancel is 2. That index is reported as clicked even
    // though the popover has no button for it.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"clicked 2", "will 2", "did 2 tag 1668116068"}));
    EXPECT_FALSE(sheet->isVisible());

    // Programmatic dismissal reports too.
    log.calls.clear();
    sheet->showFromBarButtonItem(*item, false);
    sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), true);
    advance(0.5);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"will 2", "did 2 tag 1668116068"}));
}

TEST_F(AlertsTest, OnAPhoneASheetSlidesUpWithItsCancelButton) {
    Device::current().setIdiom(UserInterfaceIdiom::Phone);
    auto sheet = ActionSheet::make("Delete?", &log, "Cancel", "Delete", {});
    sheet->showInView(window->rootView());
    advance(0.5);
    EXPECT_EQ(sheet->frame().maxY(), 768);
    ASSERT_NE(sheet->buttonAtIndex(1), nullptr);
    // Delete comes first at index 0 and Cancel follows at 1. The sheet has no tag set, hence "tag
    // 0" in the expected entry.
    tap(sheet->buttonAtIndex(0));
    advance(0.5);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"clicked 0", "will 0", "did 0 tag 0"}));
    EXPECT_EQ(sheet->superview(), nullptr);
}

} // namespace

// The sharing set-up screen: its texts for one project and for several, the checkmark following a
// touch within its section only, the popover size, and the answer given as the screen goes away.

#include "app/ConfigureSharingScreen.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"

#include <gtest/gtest.h>

namespace {

using ui::IndexPath;

// Stands in for the screen's owner. It copies the configuration out during the call, so the tests
// can still read it after the screen has been popped, and the count tells "not told yet" from
// "told once".
struct Answer : ConfigureSharingScreenDelegate {
    int calls = 0;
    fnd::Value configuration;
    void sharingConfigurationChanged(ConfigureSharingScreen& screen) override {
        ++calls;
        configuration = screen.configuration();
    }
};

class ConfigureSharingScreenTest : public ::testing::Test {
protected:
    // Blocks queued by an earlier test are dropped before the clock turns virtual, so they cannot
    // run inside this one. Animations finish at once, which lets a push or pop take full effect
    // without waiting.
    void SetUp() override {
        fnd::RunLoop::main().discardPendingWork();
        fnd::RunLoop::main().useVirtualClock();
        ui::Animator::setCompletesImmediately(true);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1024, 768});
        window->makeKeyAndVisible();
    }
    // The root is taken off the window and the loop turned once while `answer` is still alive,
    // because the screen was given its address and may report as it goes away. The animation
    // setting is static and would otherwise carry over into other tests.
    void TearDown() override {
        ui::ViewController::setRootViewController(*window, nullptr);
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        ui::Animator::setCompletesImmediately(false);
    }
    /** The screen pushed over a root screen, as the export screen pushes it. */
    std::shared_ptr<ConfigureSharingScreen> push(std::uint32_t count, const fnd::Value& configuration) {
        // The plain controller underneath gives a later pop something to return to. A test may
        // call this more than once: the new navigation controller then replaces the former one,
        // both in `nav` and as the window's root.
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        ui::ViewController::setRootViewController(*window, nav);
        auto screen = std::make_shared<ConfigureSharingScreen>(count, configuration);
        screen->setDelegate(&answer);
        nav->pushViewController(screen, false);
        // The loop turn and the layout come before the return so that the table has its cells when
        // `texts` and `checks` ask for them.
        fnd::RunLoop::main().runOnce();
        screen->tableView()->layoutIfNeeded();
        return screen;
    }
    // Reads the labels from the cells themselves, in row order. A row without a cell is left out,
    // so a missing cell shows up as a shorter list in the comparison and not as a null
    // dereference.
    static std::vector<std::string> texts(ConfigureSharingScreen& s, std::int32_t section) {
        std::vector<std::string> out;
        for (std::int32_t r = 0; r < s.tableView()->numberOfRowsInSection(section); ++r)
            if (auto* c = s.tableView()->cellForRowAtIndexPath(IndexPath{section, r}))
                out.push_back(c->textLabel()->text());
        return out;
    }
    // Gives one flag for each row that has a cell, true where the accessory is the checkmark.
    // Comparing the whole list proves both that the right row is marked and that the others are
    // not.
    static std::vector<bool> checks(ConfigureSharingScreen& s, std::int32_t section) {
        std::vector<bool> out;
        for (std::int32_t r = 0; r < s.tableView()->numberOfRowsInSection(section); ++r)
            if (auto* c = s.tableView()->cellForRowAtIndexPath(IndexPath{section, r}))
                out.push_back(c->accessoryType() == ui::TableViewCellAccessoryType::Checkmark);
        return out;
    }

    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> nav;
    Answer answer;
};

TEST_F(ConfigureSharingScreenTest, TextsNameOneProjectOrSeveral) {
    struct Case {
        std::uint32_t count;
        const char *store, *share, *copyOnly, *footerWord;
    };
    // With a count of 1 the wording is singular; 3 stands for the plural. In the sharing section
    // the first two rows read the same in both cases, and the third changes with the count.
    const Case cases[] = {
        {1, "Store the exported project using:", "Share the Web address using:", "Copy Only the Address to Pasteboard",
         "the address"},
        {3, "Store exported projects using:", "Share Web addresses using:", "Copy Only Addresses to Pasteboard",
         "the addresses"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.count);
        auto screen = push(k.count, fnd::Value());
        ui::TableView& table = *screen->tableView();
        EXPECT_EQ(screen->title(), "Set Up Sharing");
        ASSERT_EQ(table.numberOfSections(), 2);
        EXPECT_EQ(screen->tableViewTitleForHeaderInSection(table, 0), k.store);
        EXPECT_EQ(screen->tableViewTitleForHeaderInSection(table, 1), k.share);
        EXPECT_EQ(texts(*screen, 0), (std::vector<std::string>{"Dropbox Public Folder"}));
        EXPECT_EQ(texts(*screen, 1), (std::vector<std::string>{"Email Message", "Copy Message to Pasteboard", k.copyOnly}))
            << "no tweet composer: three methods";
        EXPECT_NE(screen->tableViewTitleForFooterInSection(table, 1).find(k.footerWord), std::string::npos);
        EXPECT_EQ(screen->contentSizeForViewInPopover().width, 480);
        // The width is fixed, but the height is checked as a lower bound, so the rows and texts
        // may grow without breaking this test.
        EXPECT_GE(screen->contentSizeForViewInPopover().height, 300);
        EXPECT_EQ(nav->contentSizeForViewInPopover().width, 480) << "the navigation controller takes the size";
    }
}

TEST_F(ConfigureSharingScreenTest, TouchMovesTheCheckmarkAndLeavingAnswers) {
    // The stored values are row indexes within their sections: `share.service` 1 marks the second
    // of the three sharing rows, and `store.service` 0 marks the single storage row.
    auto screen = push(2, fnd::Value::dictionary({{"store.service", 0}, {"share.service", 1}}));
    EXPECT_EQ(checks(*screen, 1), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(checks(*screen, 0), (std::vector<bool>{true}));

    screen->tableView()->userSelectRowAtIndexPath(IndexPath{1, 2});
    EXPECT_EQ(checks(*screen, 1), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(checks(*screen, 0), (std::vector<bool>{true})) << "the other section keeps its choice";
    // A touch changes the screen's own state without telling the delegate; the answer is given on
    // leaving.
    EXPECT_EQ(answer.calls, 0);

    nav->popViewControllerAnimated(false);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(answer.calls, 1);
    // Row 2 was touched, so 2 comes back in place of the stored 1. The storage choice was not
    // touched and returns as the 0 it was opened with.
    EXPECT_EQ(answer.configuration["share.service"].integerValue(), 2);
    EXPECT_EQ(answer.configuration["store.service"].integerValue(), 0);
}

TEST_F(ConfigureSharingScreenTest, OutOfRangeStoredChoicesShowNoStrayCheckmark) {
    // The sharing section has rows 0 to 2, so a stored 7 names no row, and the storage choice is
    // absent altogether.
    auto screen = push(1, fnd::Value::dictionary({{"share.service", 7}}));
    const std::vector<bool> marks = checks(*screen, 1);
    // Both no mark and a single fallback mark are accepted here; what is ruled out is more than
    // one.
    EXPECT_LE(std::count(marks.begin(), marks.end(), true), 1);
    // A touch must leave exactly one mark whatever the bad value had led to, so the full list is
    // compared this time.
    screen->tableView()->userSelectRowAtIndexPath(IndexPath{1, 0});
    EXPECT_EQ(checks(*screen, 1), (std::vector<bool>{true, false, false}));
}

} // namespace

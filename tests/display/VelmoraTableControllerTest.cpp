// Panel-style table screens: the panels' frames and stacking, recreation only after a reload, the
// title and content cells, index translation, the popover height, the inset cell layout, the
// single-choice list, and pixel probes of the gradient, a panel and a content row's line.
#include "tests/platform/ui/UiFixture.h"

#include "display/VelmoraTableController.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/touch/TouchSynth.h"

#include <algorithm>

using namespace ui;

namespace {

/** A screen with sections of the given content-row counts, logging its choices. */
class Sections : public VelmoraTableController {
public:
    // Content rows per section, without the title row: {3, 0, 12} gives the table 4, 1 and 13
    // rows. Its size is also the section count, so changing an entry after the table has loaded
    // needs a matching row change or a reload.
    std::vector<int> counts;
    // One "section,row" entry per choice, in the order the choices arrive.
    std::vector<std::string> log;
    explicit Sections(std::vector<int> c) : counts(std::move(c)) {}
    std::int32_t numberOfSectionsInTableView(TableView&) override { return std::int32_t(counts.size()); }
    // The index goes into counts unchecked, so s must lie within numberOfSectionsInTableView.
    std::int32_t customTableViewNumberOfRowsInSection(TableView&, std::int32_t s) override {
        return counts[std::size_t(s)];
    }
    // The path that arrives here already counts content rows from 0. The title row is taken off
    // before the call, and a tap on a title does not get this far.
    void customTableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& p) override {
        log.push_back(std::to_string(p.section) + "," + std::to_string(p.row));
    }
};

// Gives each test a fresh window and a touch source bound to it. The window is 1400 high so that
// the 30 rows of the base screen, 1200 points, fit without scrolling.
class VelmoraTableTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 480, 1400});
        synth = std::make_unique<TouchSynth>(*window);
    }
    // The synth was built on *window, so it goes first. The idiom lives in the shared Device, and
    // one left set would carry over into the next test. The base fixture is torn down last because
    // the window still needs what it set up.
    void TearDown() override {
        synth.reset();
        window.reset();
        Device::current().resetIdiom();
        UiTest::TearDown();
    }
    /** Shows the screen's table in the window, `height` tall, and lays it out. */
    void show(VelmoraTableController& vc, double height = 1400) {
        View* v = vc.view();
        // The frame is set before the table is laid out, because the height decides how many cells
        // get made. Tests that depend on scrolling or reuse pass a small height for this reason.
        v->setFrame({0, 0, 480, height});
        window->addSubview(vc.viewPtr());
        // The view is put in the window by hand, so the appearance calls that a container would
        // make are made here: appearing, not animated.
        vc.beginAppearance(true, false);
        vc.endAppearance();
        turn();
    }
    // Returns the direct subviews with this tag in subview order, which is back to front. The
    // pointers are borrowed and last only as long as the parent keeps those views.
    static std::vector<View*> tagged(View& parent, std::int64_t tag) {
        std::vector<View*> out;
        for (auto& s : parent.subviews())
            if (s->tag() == tag) out.push_back(s.get());
        return out;
    }
    // Position in the stacking order, where a lower index lies further back. A view that is not a
    // direct child gives the number of subviews, one past the last index.
    static std::ptrdiff_t indexOf(View& parent, const View* v) {
        auto& s = parent.subviews();
        return std::find_if(s.begin(), s.end(), [&](auto& x) { return x.get() == v; }) - s.begin();
    }
    std::shared_ptr<Window> window;
    std::unique_ptr<TouchSynth> synth;
};

} // namespace

TEST_F(VelmoraTableTest, TheBaseScreenPanelsItsFiveSampleSections) {
    auto vc = ViewController::make<VelmoraTableController>();
    show(*vc);
    TableView* t = vc->tableView();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowHeight(), 40);
    EXPECT_EQ(t->separatorStyle(), TableViewCellSeparatorStyle::None);
    EXPECT_EQ(t->indicatorStyle(), ScrollIndicatorStyle::White);
    ASSERT_NE(t->backgroundView(), nullptr);
    EXPECT_EQ(t->backgroundView()->tag(), tabletag::BGND);
    // 1, 3, 5, 7 and 9 content rows under their titles; the one-row panel is 44 high, made 43.
    auto panels = tagged(*t, tabletag::panl);
    ASSERT_EQ(panels.size(), 5u);
    std::vector<Rect> frames;
    for (auto* p : panels) frames.push_back(p->frame());
    // Sorted by top edge, so the comparison below does not depend on the stacking order of the
    // panels.
    std::sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.minY() < b.minY(); });
    // Each panel starts 2 points above the first content row and ends 2 below the last, 6 in from
    // the sides. Section 1 begins at y 80 with 4 rows, 160 points, so its panel is at 80 + 40 − 2
    // = 118 and is 160 − 40 + 4 = 124 high.
    EXPECT_EQ(frames, (std::vector<Rect>{{6, 38, 468, 43}, {6, 118, 468, 124}, {6, 278, 468, 204},
                                         {6, 518, 468, 284}, {6, 838, 468, 364}}));
    EXPECT_EQ(t->cellForRowAtIndexPath({2, 0})->textLabel()->text(), "Section 2");
    // Table row 0 is the title, so table row 5 is content row 4, and the items are numbered from
    // 0.
    EXPECT_EQ(t->cellForRowAtIndexPath({2, 5})->textLabel()->text(), "Item 4");
    // 25 content rows and 5 titles make 30 rows of 40 points, and the popover adds 10: 1210. This
    // is above the minimum of 320, so the minimum plays no part.
    EXPECT_EQ(vc->contentSizeForViewInPopover(), Size(480, 30 * 40 + 10));
    EXPECT_EQ(vc->minimumPanelSize(), 320);
    EXPECT_EQ(vc->cellStyle(), 0);
    EXPECT_NE(vc->panelBackgroundImage(), nullptr);
}

// The rule is x + 6, y + row height − 2, width − 12 and height − row height + 4, with one point
// taken off when the whole part of the resulting height is 44. The row height loses its fraction
// first: 44.7 counts as 44, giving y 42 and height 88 − 44 + 4 = 48.
TEST_F(VelmoraTableTest, PanelFramesFollowTheRuleIncludingTheFortyFourQuirk) {
    struct Case {
        Rect section;
        double rowHeight;
        Rect panel;
    } cases[] = {
        {{0, 0, 480, 40}, 40, {6, 38, 468, 4}},        // a title and no rows: a 4-point sliver
        {{0, 100, 480, 80}, 40, {6, 138, 468, 43}},    // 44 becomes 43
        {{0, 0, 480, 80.5}, 40, {6, 38, 468, 43.5}},   // 44.5 is 44 as a whole number
        {{0, 0, 480, 88}, 44.7, {6, 42, 468, 48}},     // the row height counts as whole points
        {{10, 0, 300, 120}, 40, {16, 38, 288, 84}},
    };
    for (auto& c : cases) EXPECT_EQ(VelmoraTableController::panelFrame(c.section, c.rowHeight), c.panel);
}

TEST_F(VelmoraTableTest, PanelsAreMadeAnewOnlyAfterAReloadAndKeepTheirStacking) {
    // 18 rows of 40 make 720 points in a 400-point view, so the scroll to 300 below stays inside
    // the range and brings in rows that had no cell yet.
    auto vc = ViewController::make<Sections>(std::vector<int>{3, 0, 12});
    show(*vc, 400);
    TableView* t = vc->tableView();
    auto before = tagged(*t, tabletag::panl);
    // Every section gets a panel, the empty one included.
    ASSERT_EQ(before.size(), 3u);
    // A section with no content rows: its title and a sliver.
    EXPECT_EQ(std::count_if(before.begin(), before.end(), [](View* p) { return p->frame().height() == 4; }), 1);
    // The order to keep from back to front is the gradient at index 0, then the panels, then the
    // cells. A panel above a cell would cover its text.
    auto stackingHolds = [&] {
        auto panels = tagged(*t, tabletag::panl);
        EXPECT_EQ(indexOf(*t, t->backgroundView()), 0);
        for (auto* p : panels)
            for (auto* c : t->visibleCells()) EXPECT_LT(indexOf(*t, p), indexOf(*t, c));
    };
    // Scrolling brings new cells on top of the list of subviews, and the layout puts the panels and
    // the gradient back beneath them; the panels stay the same views.
    t->setContentOffset({0, 300});
    turn();
    stackingHolds();
    EXPECT_EQ(tagged(*t, tabletag::panl), before);  // the same views, still in section order
    t->reloadData();
    turn();
    auto after = tagged(*t, tabletag::panl);
    ASSERT_EQ(after.size(), 3u);
    // The old pointers are only compared here. The views behind them may be gone after the reload,
    // so they must not be dereferenced.
    for (auto* p : after) EXPECT_EQ(std::count(before.begin(), before.end(), p), 0);
    stackingHolds();
    // The layout that makes the new panels also clears the flag. If it stayed set, each later
    // layout would make the panels again.
    EXPECT_FALSE(static_cast<VelmoraTableView*>(t)->needsRecreate());
}

TEST_F(VelmoraTableTest, NoSectionsShowOnlyTheGradientAndTheMinimumHeight) {
    auto vc = ViewController::make<Sections>(std::vector<int>{});
    show(*vc, 300);
    TableView* t = vc->tableView();
    EXPECT_TRUE(tagged(*t, tabletag::panl).empty());
    EXPECT_TRUE(t->visibleCells().empty());
    // No rows give a height of 0, so the minimum of 320 takes over, and the 10 extra points are
    // added after it: 330. With the minimum at 100 the same sum gives 110.
    EXPECT_EQ(vc->contentSizeForViewInPopover(), Size(480, 330));
    vc->setMinimumPanelSize(100);
    vc->updateHeight();
    EXPECT_EQ(vc->contentSizeForViewInPopover(), Size(480, 110));
    // Dark grey top to darker bottom, the same across the width.
    auto img = t->renderToImage();
    auto top = img->pixel(240, 5), bottom = img->pixel(240, 295);
    // The samples lie 5 points inside the 300-point gradient, not at its ends, and the tolerance
    // of 6 levels leaves room for that.
    EXPECT_NEAR(top.r, 0.33 * 255, 6);
    EXPECT_NEAR(bottom.r, 0.11 * 255, 6);
    EXPECT_TRUE(vtest::near(img->pixel(3, 150), img->pixel(470, 150), 2));
}

TEST_F(VelmoraTableTest, PixelsShowThePanelInsetSixPointsAndALineAboveEveryRowButTheFirst) {
    auto vc = ViewController::make<Sections>(std::vector<int>{3});
    show(*vc, 300);
    TableView* t = vc->tableView();
    // The labels are emptied so that no text lands on the pixels probed at x 240.
    for (int r = 1; r <= 3; ++r) t->cellForRowAtIndexPath({0, r})->textLabel()->setText("");
    turn();
    auto img = t->renderToImage();
    // The panel spans x 6..474 and y 38..162 (3 rows of 40 from y 40, 2 points more each way).
    auto panel = img->pixel(240, 60 + 20);
    auto outside = img->pixel(3, 100);
    EXPECT_GT(panel.r, 190);        // silver
    EXPECT_LT(outside.r, 0.35 * 255);  // the gradient
    EXPECT_LT(img->pixel(240, 36).r, 0.35 * 255);  // above the panel
    EXPECT_LT(img->pixel(240, 165).r, 0.35 * 255);  // below it
    // Content row k starts at 40 (k + 1); rows after the first have a line 1 point above their top,
    // 12 in from the cell's sides.
    auto plain = img->pixel(240, 100);
    // Content rows 1 and 2 start at y 80 and 120, so their lines are at 79 and 119. The probe at x
    // 9 is on the panel, which starts at 6, but short of the line, which starts at 12. It gives
    // the bare panel colour at the same height, and a line of alpha 0.1 leaves 0.9 of it.
    for (int y : {79, 119}) {
        EXPECT_NEAR(img->pixel(240, y).r, img->pixel(9, y).r * 0.9, 3) << y;  // the line stops 12 in
        // At x 9 there is no step from the line's height to the next pixel down, so the line does
        // not reach the panel's edge.
        EXPECT_NEAR(img->pixel(9, y).r, img->pixel(9, y + 1).r, 2) << y;
    }
    EXPECT_NEAR(img->pixel(240, 39).r, img->pixel(20, 39).r, 2);  // none above the first row
    EXPECT_NEAR(img->pixel(240, 60).r, img->pixel(240, 61).r, 2);
    (void)plain;
}

TEST_F(VelmoraTableTest, TitleAndContentCellsHaveTheirLooks) {
    auto vc = ViewController::make<Sections>(std::vector<int>{2});
    show(*vc, 300);
    TableView* t = vc->tableView();
    auto* title = t->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(title->reuseIdentifier(), "TitleCell");
    EXPECT_EQ(title->selectionStyle(), TableViewCellSelectionStyle::None);
    EXPECT_EQ(title->textLabel()->textColor(), Color::white());
    EXPECT_EQ(title->textLabel()->shadowOffset(), Size(0, 1));
    // The spoken label puts "Section: " before the visible text, which is itself "Section 0" here.
    EXPECT_EQ(title->accessibilityLabel(), "Section: Section 0");
    EXPECT_EQ(title->accessibilityTraits(), AccessibilityTraitStaticText);
    auto* c0 = t->cellForRowAtIndexPath({0, 1});
    auto* c1 = t->cellForRowAtIndexPath({0, 2});
    EXPECT_EQ(c0->reuseIdentifier(), "ContentCell");
    EXPECT_NE(dynamic_cast<VelmoraTableViewCell*>(c0), nullptr);
    EXPECT_EQ(c0->textLabel()->textColor(), Color(0.238, 0.271, 0.347, 1.0));
    EXPECT_TRUE(c0->textLabel()->font().bold());
    // Every content cell carries a line view, and its alpha decides whether it shows. First and
    // later rows share the identifier "ContentCell", so a cell can move between them, and the
    // alpha must be set for the row it serves each time.
    EXPECT_EQ(c0->backgroundView()->tag(), tabletag::line);
    EXPECT_EQ(c0->backgroundView()->alpha(), 0);
    EXPECT_DOUBLE_EQ(c1->backgroundView()->alpha(), 0.1);
    // The y of −1 puts the line outside its own cell, over the last point of the row above. A cell
    // that clipped its contents would lose it.
    EXPECT_EQ(c1->backgroundView()->frame(), Rect(12, -1, 480 - 24, 1));
    EXPECT_EQ(c1->textLabel()->text(), "Item 1");
}

TEST_F(VelmoraTableTest, ContentRowsCountFromZeroBelowEachTitle) {
    auto vc = ViewController::make<Sections>(std::vector<int>{2, 2});
    show(*vc, 600);
    // The sections are 120 points high: titles at 0 to 40 and 120 to 160, content rows at 40, 80,
    // 160 and 200. A tap at y 220 therefore lands on table row 2 of section 1, which is content
    // row 1.
    synth->tap({200, 20});   // title of section 0
    synth->tap({200, 140});  // title of section 1
    EXPECT_TRUE(vc->log.empty());
    synth->tap({200, 60});   // content row 0 of section 0
    synth->tap({200, 220});  // content row 1 of section 1
    EXPECT_EQ(vc->log, (std::vector<std::string>{"0,0", "1,1"}));
    TableView* t = vc->tableView();
    // The table's own paths count the title, the controller's do not: the tap logged as "1,1" is
    // row 2 to the table.
    EXPECT_EQ(t->indexPathForSelectedRow(), IndexPath(1, 2));
    // The controller's lookup takes a content path and adds the title row before it asks the
    // table.
    EXPECT_EQ(vc->cellForRowAtIndexPath({1, 1}), t->cellForRowAtIndexPath({1, 2}));
    // Selected by table path and deselected by content path: {0, 1} and {0, 0} name the same row,
    // so the selection ends up empty.
    t->selectRowAtIndexPath(IndexPath(0, 1), false, TableViewScrollPosition::None);
    vc->deselectRowAtIndexPath({0, 0}, false);
    EXPECT_EQ(t->indexPathForSelectedRow(), std::nullopt);
    EXPECT_FALSE(t->cellForRowAtIndexPath({0, 1})->isSelected());
}

TEST_F(VelmoraTableTest, TheInsetLayoutIsTheSameOnEveryPass) {
    auto cell = TableViewCell::make<VelmoraTableViewCell>(TableViewCellStyle::Subtitle, std::string("x"),
                                                          Rect{0, 0, 400, 40});
    cell->textLabel()->setText("A title");
    cell->detailTextLabel()->setText("A detail");
    cell->imageView()->setImage(Image::filled({20, 20}, Color::red()));
    cell->setAccessoryType(TableViewCellAccessoryType::DetailDisclosureButton);
    // A stock cell with the same contents and size supplies the reference frames, so the checks
    // below measure only the shifts that the custom cell adds.
    auto plain = TableViewCell::make(TableViewCellStyle::Subtitle, std::string("y"), Rect{0, 0, 400, 40});
    plain->textLabel()->setText("A title");
    plain->detailTextLabel()->setText("A detail");
    plain->imageView()->setImage(Image::filled({20, 20}, Color::red()));
    plain->setAccessoryType(TableViewCellAccessoryType::DetailDisclosureButton);
    plain->layoutIfNeeded();
    // Selected so that the selected background is in place and its frame can be compared too.
    cell->setSelected(true, false);
    std::vector<Rect> first;
    for (int pass = 0; pass < 4; ++pass) {
        // Without this mark layoutIfNeeded would skip the later passes. Insets added to frames
        // that had already been shifted would drift, the label by another 10 points each time, so
        // each pass has to start from the stock layout.
        cell->setNeedsLayout();
        cell->layoutIfNeeded();
        std::vector<Rect> now = {cell->contentView()->frame(), cell->textLabel()->frame(),
                                 cell->detailTextLabel()->frame(), cell->imageView()->frame(),
                                 cell->currentAccessoryView()->frame(), cell->selectedBackgroundView()->frame()};
        if (pass == 0) first = now;
        EXPECT_EQ(now, first) << "pass " << pass;
    }
    Rect pc = plain->contentView()->frame(), pt = plain->textLabel()->frame(), pa = plain->currentAccessoryView()->frame();
    EXPECT_EQ(first[0].width(), pc.width() - 10);
    EXPECT_EQ(first[1].minX(), pt.minX() + 10);
    EXPECT_EQ(first[1].minY(), pt.minY() - 1);
    EXPECT_EQ(first[3].minX(), plain->imageView()->frame().minX() + 12);
    // The disclosure button reaches past width − 10, so it moves 10 to the left.
    EXPECT_GT(pa.maxX(), 390);
    EXPECT_EQ(first[4].minX(), pa.minX() - 10);
    // 12 in from each side, 3 down from the top and 5 up from the bottom: 400 − 24 = 376 wide and
    // 40 − 8 = 32 high.
    EXPECT_EQ(first[5], Rect(12, 3, 400 - 24, 40 - 8));
}

TEST_F(VelmoraTableTest, AdjustingMovesTheExistingPanelsOverHalfASecond) {
    auto vc = ViewController::make<Sections>(std::vector<int>{4, 2});
    show(*vc, 600);
    TableView* t = vc->tableView();
    auto panels = tagged(*t, tabletag::panl);
    // The count drops before the deletion, because the table asks for the row count again and it
    // has to match the rows left. The path {0, 2} is a table path, so it removes content row 1.
    vc->counts[0] = 3;
    t->deleteRowsAtIndexPaths({{0, 2}}, TableViewRowAnimation::Fade);
    vc->adjustPanelsAnimated(true);
    advance(0.25);
    View* second = nullptr;
    for (auto* p : panels)
        if (p->frame().minY() > 100) second = p;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->frame(), VelmoraTableController::panelFrame(t->rectForSection(1), 40));
    double mid = second->layer().presentationPosition().y;
    // The centre moves from 280 to 240. Halfway through, the presentation value must still lie
    // short of the end, which shows that the panel slides and does not jump.
    EXPECT_GT(mid, second->frame().midY() + 1);
    advance(0.3);
    EXPECT_EQ(second->layer().presentationPosition().y, second->frame().midY());
    EXPECT_EQ(tagged(*t, tabletag::panl), panels);  // the same views
}

TEST_F(VelmoraTableTest, PhonesTurnOnlyToLandscapeAndTabletsEveryWay) {
    auto vc = ViewController::make<VelmoraTableController>();
    struct Case {
        UserInterfaceIdiom idiom;
        InterfaceOrientation o;
        bool yes;
    } cases[] = {
        {UserInterfaceIdiom::Pad, InterfaceOrientation::Portrait, true},
        {UserInterfaceIdiom::Pad, InterfaceOrientation::LandscapeLeft, true},
        {UserInterfaceIdiom::Phone, InterfaceOrientation::Portrait, false},
        {UserInterfaceIdiom::Phone, InterfaceOrientation::PortraitUpsideDown, false},
        {UserInterfaceIdiom::Phone, InterfaceOrientation::LandscapeRight, true},
        {UserInterfaceIdiom::Unspecified, InterfaceOrientation::Portrait, false},
        {UserInterfaceIdiom::Unspecified, InterfaceOrientation::LandscapeLeft, true},
    };
    for (auto& c : cases) {
        // This changes the shared device for the whole process; TearDown puts it back.
        Device::current().setIdiom(c.idiom);
        EXPECT_EQ(vc->shouldAutorotateToInterfaceOrientation(c.o), c.yes) << int(c.idiom) << " " << int(c.o);
    }
}

// ---- the list

namespace {

// A list of four choices on top of the table fixture, not yet shown, so each test can set it up
// further before its cells are made.
class ListTest : public VelmoraTableTest {
protected:
    void SetUp() override {
        VelmoraTableTest::SetUp();
        list = ViewController::make<VelmoraListTableController>();
        list->setItemTitles(std::make_shared<std::vector<std::string>>(
            std::vector<std::string>{"Constant Value", "Varying Value", "Oscillating Value", "Fingerpaint Value"}));
        // The subtitle becomes the text of the title row, so item n sits in table row n + 1.
        list->setSubtitle("Choose the mode for this value:");
    }
    std::shared_ptr<VelmoraListTableController> list;
};

} // namespace

TEST_F(ListTest, AChoiceMovesTheCheckmarkSendsTheActionOnceAndThenCloses) {
    auto root = ViewController::make<ViewController>();
    root->setView(View::make(Rect{0, 0, 480, 600}));
    // The list needs a screen beneath it, since closing it pops back to root.
    auto nav = ViewController::make<NavigationController>(root);
    nav->view()->setFrame({0, 0, 480, 600});
    window->addSubview(nav->viewPtr());
    nav->beginAppearance(true, false);
    nav->endAppearance();
    list->setSelectedItem(2);
    list->setShouldCloseOnSelect(true);
    std::vector<std::string> log;
    int target = 0;
    // The log records whether the list is still on top while the action runs, so the expected "on
    // top 1" fixes the order: action first, then the pop. A target reading the list or its
    // navigation controller depends on that.
    list->setTarget(&target, "modeOptionChanged:", [&](VelmoraListTableController* l) {
        log.push_back("action " + std::to_string(l->selectedItem()) + " on top " +
                      std::to_string(nav->topViewController() == l));
    });
    nav->pushViewController(list, false);
    turn();
    TableView* t = list->tableView();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 3})->accessoryType(), TableViewCellAccessoryType::Checkmark);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 1})->accessoryType(), TableViewCellAccessoryType::None);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "Choose the mode for this value:");
    // Called with a table path, as the table itself would do: row 1 is item 0.
    list->tableViewDidSelectRowAtIndexPath(*t, {0, 1});
    EXPECT_EQ(log, (std::vector<std::string>{"action 0 on top 1"}));
    EXPECT_EQ(list->selectedItem(), 0u);
    EXPECT_EQ(nav->topViewController(), root.get());
    // The fixture's own pointer keeps the list alive after the pop, so its table can still be
    // read.
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 1})->accessoryType(), TableViewCellAccessoryType::Checkmark);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 3})->accessoryType(), TableViewCellAccessoryType::None);
    // Lets the closing run to its end, to show that it does not send the action a second time.
    advance(1);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ListTest, WithoutATargetOrClosingAChoiceOnlyMovesTheMark) {
    show(*list, 600);
    TableView* t = list->tableView();
    // The title takes 0 to 40 and item 0 takes 40 to 80, so y 100 hits item 1, in table row 2.
    synth->tap({200, 100});  // content row 1
    EXPECT_EQ(list->selectedItem(), 1u);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 2})->accessoryType(), TableViewCellAccessoryType::Checkmark);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 1})->accessoryType(), TableViewCellAccessoryType::None);
    // Deselected, animated: the highlight fades and goes.
    advance(0.5);
    EXPECT_FALSE(t->cellForRowAtIndexPath({0, 2})->isSelected());
    // The value fits an unsigned 32-bit number but not a signed one, where it would turn into
    // −294967296. The comparison with the row must not narrow it, or add the title row to a
    // wrapped value.
    list->setSelectedItem(4'000'000'000u);  // past every row: no cell to mark
    for (int r = 1; r <= 4; ++r)
        EXPECT_EQ(t->cellForRowAtIndexPath({0, r})->accessoryType(), TableViewCellAccessoryType::None);
}

TEST_F(ListTest, SubtitlesApplyToCellsMadeFromThenOn) {
    list->setItemTitles(std::make_shared<std::vector<std::string>>(std::vector<std::string>(9, "row")));
    show(*list, 200);  // the title and four rows
    TableView* t = list->tableView();
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 1})->style(), TableViewCellStyle::Default);
    list->setItemSubtitles(std::make_shared<std::vector<std::string>>(std::vector<std::string>{
        "", "Pick start and end values", "Pick high and low values, and cycle count",
        "Draw a completely customised path", "a", "b", "c", "d", "e"}));
    // The reload hands the existing cells back for reuse. A cell's style is fixed when it is made,
    // so these keep Default although the list now has subtitles.
    t->reloadData();
    turn();
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 2})->style(), TableViewCellStyle::Default);  // reused
    // At 400 points all ten rows are in view, more than the cells made at 200 can serve, so new
    // ones are made, now with the Subtitle style.
    list->view()->setFrame({0, 0, 480, 400});
    turn();
    // Table row 9 is item 8, the last one, whose subtitle is "e".
    auto* fresh = t->cellForRowAtIndexPath({0, 9});
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->style(), TableViewCellStyle::Subtitle);
    EXPECT_EQ(fresh->detailTextLabel()->text(), "e");
    EXPECT_EQ(list->cellStyle(), 3);
}

TEST_F(ListTest, ImagesAndSubtitlesShorterThanTheTitlesLeaveTheLaterRowsBare) {
    // One image and one subtitle stand against four titles. Items 1 to 3 lie past the end of both
    // vectors, so each lookup needs its own bounds check and cannot rely on the title count.
    list->setItemImages(std::make_shared<std::vector<ImagePtr>>(std::vector<ImagePtr>{Image::filled({16, 16}, Color::red())}));
    list->setItemSubtitles(std::make_shared<std::vector<std::string>>(std::vector<std::string>{"first"}));
    show(*list, 600);
    TableView* t = list->tableView();
    EXPECT_NE(t->cellForRowAtIndexPath({0, 1})->imageView()->image(), nullptr);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 1})->detailTextLabel()->text(), "first");
    // The subtitles were set before the first cells were made, so even the bare rows have the
    // Subtitle style and a detail label to read, here empty.
    for (int r = 2; r <= 4; ++r) {
        auto* c = t->cellForRowAtIndexPath({0, r});
        EXPECT_EQ(c->imageView()->image(), nullptr);
        EXPECT_EQ(c->detailTextLabel()->text(), "");
        EXPECT_FALSE(c->textLabel()->text().empty());
    }
}

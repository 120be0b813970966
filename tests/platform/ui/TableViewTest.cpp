// Table views on the virtual clock: only visible rows have cells, reused by identifier; row and
// section geometry; minimal scrolling to a row; row updates with their animations; selection by
// taps; editing controls and swipe-to-delete with a mouse-style drag.
#include "tests/platform/ui/UiFixture.h"

#include "platform/foundation/Log.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/touch/TouchSynth.h"

#include <set>

using namespace ui;

namespace {

// Counts the cells that leave a parent through the virtual removeFromSuperview. A table that
// detached its cells by another route would leave the count too low.
class CountingCell : public TableViewCell {
public:
    using TableViewCell::TableViewCell;
    // One count shared by all cells of this class. It outlives each test, so SetUp sets it back to
    // zero.
    static inline int removals = 0;
    void removeFromSuperview() override {
        // Tested before the base call, after which the parent is gone. Calls on a cell with no
        // parent aren't counted.
        if (superview()) ++removals;
        TableViewCell::removeFromSuperview();
    }
};

// Plays both data source and delegate from plain fields that a test edits directly. The table
// isn't told of such an edit, so the test must follow it with the matching row update or a reload.
struct Source : TableViewDataSource, TableViewDelegate {
    // The outer vector holds the sections and the inner ones their row texts. All counts are taken
    // from here at the time of the call.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> titles;
    // Holds only the rows with a height of their own; the others answer with no value and get the
    // table's 44 points.
    std::map<IndexPath, double> heights;
    // Row numbers that may not be selected, whatever their section.
    std::set<std::int32_t> refused;
    // With no value here the table picks the style itself, and in these tests such rows can be
    // deleted.
    std::optional<TableViewCellEditingStyle> style;
    bool commits = true;
    // Counts cells newly made, not those handed back by the reuse queue, so it shows how well
    // reuse works.
    int made = 0;
    std::vector<std::string> log;

    std::int32_t numberOfSectionsInTableView(TableView&) override { return std::int32_t(rows.size()); }
    std::int32_t tableViewNumberOfRowsInSection(TableView&, std::int32_t s) override {
        return std::int32_t(rows[std::size_t(s)].size());
    }
    TableViewCellPtr tableViewCellForRowAtIndexPath(TableView& t, const IndexPath& p) override {
        auto c = t.dequeueReusableCellWithIdentifier("Row");
        if (!c) {
            c = TableViewCell::make<CountingCell>(TableViewCellStyle::Default, "Row");
            ++made;
        }
        // Set for reused cells as well, which would otherwise still show the text of their former
        // row.
        c->textLabel()->setText(rows[std::size_t(p.section)][std::size_t(p.row)]);
        return c;
    }
    std::string tableViewTitleForHeaderInSection(TableView&, std::int32_t s) override {
        // The list may be shorter than the sections; a missing title counts as an empty one, which
        // gives no header.
        return std::size_t(s) < titles.size() ? titles[std::size_t(s)] : std::string();
    }
    bool respondsToCommitEditingStyle() const override { return commits; }
    void tableViewCommitEditingStyle(TableView& t, TableViewCellEditingStyle, const IndexPath& p) override {
        // The order matters. The text is logged while the row still exists, then the row is
        // erased, and only then is the table told, because it compares its own count after the
        // update with the source's.
        log.push_back("commit " + rows[std::size_t(p.section)][std::size_t(p.row)]);
        rows[std::size_t(p.section)].erase(rows[std::size_t(p.section)].begin() + p.row);
        t.deleteRowsAtIndexPaths({p}, TableViewRowAnimation::Fade);
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath& p) override {
        auto it = heights.find(p);
        if (it == heights.end()) return {};
        return it->second;
    }
    std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, const IndexPath& p) override {
        log.push_back("willSelect " + std::to_string(p.row));
        // An empty result refuses the selection: tableViewDidSelectRowAtIndexPath isn't called and
        // the earlier selection stays.
        if (refused.count(p.row)) return {};
        return p;
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& p) override {
        log.push_back("didSelect " + std::to_string(p.row));
    }
    std::optional<TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(TableView&, const IndexPath&) override {
        return style;
    }
    void tableViewWillBeginEditingRowAtIndexPath(TableView&, const IndexPath& p) override {
        log.push_back("willBeginEditing " + std::to_string(p.row));
    }
    void tableViewDidEndEditingRowAtIndexPath(TableView&, const IndexPath& p) override {
        log.push_back("didEndEditing " + std::to_string(p.row));
    }

    static std::vector<std::string> numbered(int n, const std::string& prefix = "r") {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(prefix + std::to_string(i));
        return v;
    }
};

class TableViewTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        CountingCell::removals = 0;
        // At 440 points the screen holds exactly ten rows of 44, which the expected row lists and
        // offsets below rely on.
        window = std::make_shared<Window>(Rect{0, 0, 320, 440});
        table = TableView::make(Rect{0, 0, 320, 440});
        window->addSubview(table);
        synth = std::make_unique<TouchSynth>(*window);
    }
    void TearDown() override {
        // The synth was built on a reference to the window, so it goes first. The table then lets
        // go of src before the window and the table are released.
        synth.reset();
        if (table) {
            table->setDataSource(nullptr);
            table->setTableDelegate(nullptr);
        }
        window.reset();
        table.reset();
        UiTest::TearDown();
    }
    // Gives the table one section of rows named r0, r1 and so on. The rows are filled in before
    // the table is connected, so its first questions already get the final counts.
    void attach(int rows) {
        src.rows = {Source::numbered(rows)};
        table->setDataSource(&src);
        table->setTableDelegate(&src);
        turn();
    }
    /** The texts of the visible cells in row order, checked against their rows' rectangles. */
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (auto& p : table->indexPathsForVisibleRows()) {
            auto* c = table->cellForRowAtIndexPath(p);
            EXPECT_EQ(c->frame(), table->rectForRowAtIndexPath(p)) << "row " << p.row;
            EXPECT_EQ(c->superview(), table.get());
            out.push_back(c->textLabel()->text());
        }
        return out;
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<TableView> table;
    std::unique_ptr<TouchSynth> synth;
    // Declared last and so destroyed first of these members, which is why TearDown disconnects it
    // from the table beforehand.
    Source src;
    using Texts = std::vector<std::string>;
};

} // namespace

TEST_F(TableViewTest, AThousandRowsScrollWithOnlyTheVisibleCellsAlive) {
    attach(1000);
    EXPECT_EQ(table->contentSize(), Size(320, 44000));
    EXPECT_EQ(table->visibleCells().size(), 10u);
    EXPECT_EQ(shown(), Texts({"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 10}), nullptr);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 999}), nullptr);

    // Through the whole list by half rows: a straddled screen needs 11 cells, and the cells that
    // leave are the ones that come back.
    for (double y = 0; y <= 44000 - 440; y += 22) {
        table->setContentOffset({0, y});
        turn();
        std::size_t first = std::size_t(y / 44);
        std::size_t count = std::fmod(y, 44) == 0 ? 10 : 11;
        ASSERT_EQ(table->visibleCells().size(), count) << "at " << y;
        EXPECT_EQ(table->indexPathsForVisibleRows().front(), IndexPath(0, std::int32_t(first)));
    }
    // A straddled screen needs 11 cells, which leaves room for one spare over the whole run of a
    // thousand rows.
    EXPECT_LE(src.made, 12);
    EXPECT_EQ(shown().back(), "r999");
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
    // Every cell that left went through the virtual removal; the live ones are on the table.
    EXPECT_GT(CountingCell::removals, 900);
    // Each cell made is either on screen or waiting for reuse, so none is lost or held twice.
    EXPECT_EQ(table->visibleCells().size() + table->reusableCellCount(), std::size_t(src.made));
}

TEST_F(TableViewTest, ReuseIsByIdentifier) {
    struct TwoKinds : Source {
        TableViewCellPtr tableViewCellForRowAtIndexPath(TableView& t, const IndexPath& p) override {
            std::string id = p.row % 2 ? "Odd" : "Even";
            auto c = t.dequeueReusableCellWithIdentifier(id);
            if (!c) c = TableViewCell::make(TableViewCellStyle::Default, id);
            // A dequeued cell must carry the identifier asked for, or an odd row could be given an
            // even row's cell.
            EXPECT_EQ(c->reuseIdentifier(), id);
            c->textLabel()->setText(id);
            return c;
        }
    } two;
    two.rows = {Source::numbered(100)};
    table->setDataSource(&two);
    turn();
    // Steps of 37 don't divide the 44-point rows, so rows enter and leave at many different
    // offsets, sometimes one at a time and sometimes none.
    for (double y = 0; y < 3000; y += 37) {
        table->setContentOffset({0, y});
        turn();
    }
    for (auto& p : table->indexPathsForVisibleRows())
        EXPECT_EQ(table->cellForRowAtIndexPath(p)->reuseIdentifier(), p.row % 2 ? "Odd" : "Even");
    // This source is local to the test and is gone before TearDown runs, so it has to be
    // disconnected here.
    table->setDataSource(nullptr);
}

// A titled section begins with a 22-point header. Section 0 is 22 + 44 + 100 = 166 high, section 1
// has neither title nor rows and takes no room, and section 2 is 22 + 10 + 44 + 44 = 120, ending
// at 286. Paths beyond the rows or sections give an empty rectangle.
TEST_F(TableViewTest, SectionAndRowRectanglesFollowHeadersAndHeights) {
    src.rows = {{"a", "b"}, {}, {"c", "d", "e"}};
    src.titles = {"First", "", "Third"};
    src.heights[{0, 1}] = 100;
    src.heights[{2, 0}] = 10;
    table->setDataSource(&src);
    table->setTableDelegate(&src);
    turn();
    struct Case {
        IndexPath path;
        Rect rect;
    } rows[] = {
        {{0, 0}, {0, 22, 320, 44}}, {{0, 1}, {0, 66, 320, 100}}, {{2, 0}, {0, 188, 320, 10}},
        {{2, 2}, {0, 242, 320, 44}}, {{0, 2}, {}}, {{3, 0}, {}},
    };
    for (auto& c : rows) EXPECT_EQ(table->rectForRowAtIndexPath(c.path), c.rect) << c.path.section << "," << c.path.row;
    EXPECT_EQ(table->rectForSection(0), Rect(0, 0, 320, 166));
    EXPECT_EQ(table->rectForSection(1), Rect(0, 166, 320, 0));  // no title, no rows
    EXPECT_EQ(table->rectForSection(2), Rect(0, 166, 320, 120));
    EXPECT_EQ(table->rectForHeaderInSection(2), Rect(0, 166, 320, 22));
    EXPECT_EQ(table->contentSize().height, 286);
    EXPECT_EQ(table->indexPathForRowAtPoint({5, 70}), IndexPath(0, 1));
    EXPECT_EQ(table->indexPathForRowAtPoint({5, 170}), std::nullopt);  // the header
    // The 10-point row covers 188 to 198, so this point is in its last half point.
    EXPECT_EQ(table->indexPathForRowAtPoint({5, 197.5}), IndexPath(2, 0));
    EXPECT_EQ(table->indexPathForRowAtPoint({5, 290}), std::nullopt);
}

TEST_F(TableViewTest, ScrollToRowMovesNoMoreThanNeeded) {
    attach(100);
    // For row 12, the bottom at 13 * 44 = 572 less the 440 screen gives 132. For row 50, Top is 50
    // * 44 = 2200, Middle is its centre 2222 - 220 = 2002, and Bottom is 2244 - 440 = 1804. Row 99
    // at the top would need 4356 but the end is 4400 - 440 = 3960; row 1 at the bottom would need
    // -352 and stops at 0.
    struct Case {
        double from;
        IndexPath row;
        TableViewScrollPosition pos;
        double to;
    } cases[] = {
        {0, {0, 5}, TableViewScrollPosition::None, 0},        // already visible
        {0, {0, 12}, TableViewScrollPosition::None, 132},     // bottom edge on the row's bottom
        {1000, {0, 3}, TableViewScrollPosition::None, 132},   // top edge on the row's top
        {0, {0, 50}, TableViewScrollPosition::Top, 2200},
        {0, {0, 50}, TableViewScrollPosition::Middle, 2002},
        {0, {0, 50}, TableViewScrollPosition::Bottom, 1804},
        {0, {0, 99}, TableViewScrollPosition::Top, 3960},     // clamped to the end
        {500, {0, 1}, TableViewScrollPosition::Bottom, 0},    // and to the start
    };
    for (auto& c : cases) {
        table->setContentOffset({0, c.from});
        table->scrollToRowAtIndexPath(c.row, c.pos, false);
        // Read before turn(), so an unanimated scroll has to set the offset within the call. The
        // cell is looked up only after it.
        EXPECT_EQ(table->contentOffset().y, c.to) << "row " << c.row.row;
        turn();
        EXPECT_NE(table->cellForRowAtIndexPath(c.row), nullptr);
    }
}

// Deletions are given by row numbers from before the update and insertions by those after it.
// Deleting row 1 and inserting at 3 and 4 turns r0 r1 r2 r3 r4 into r0 r2 r3 new newer r4, and 20
// - 1 + 2 = 21 rows agrees with the source.
TEST_F(TableViewTest, UpdatesFadeRowsOutAndInAndMoveTheRestOnTheClock) {
    attach(20);
    auto* leaving = table->cellForRowAtIndexPath({0, 1});
    auto* mover = table->cellForRowAtIndexPath({0, 5});
    int removalsBefore = CountingCell::removals;
    table->beginUpdates();
    src.rows[0].erase(src.rows[0].begin() + 1);
    src.rows[0].insert(src.rows[0].begin() + 3, "new");
    src.rows[0].insert(src.rows[0].begin() + 4, "newer");
    table->deleteRowsAtIndexPaths({{0, 1}}, TableViewRowAnimation::Fade);
    table->insertRowsAtIndexPaths({{0, 3}, {0, 4}}, TableViewRowAnimation::Fade);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1}), leaving);  // nothing happens before the end
    table->endUpdates();

    // The model is right at once; the pictures follow over 0.3 s.
    EXPECT_EQ(shown(), Texts({"r0", "r2", "r3", "new", "newer", "r4", "r5", "r6", "r7", "r8"}));
    // r5 keeps its cell and moves from row 5 to row 6, one down for the deletion and two up for
    // the insertions.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 6}), mover);
    EXPECT_EQ(leaving->superview(), table.get());
    // alpha() is the final value, set at once; the value on its way is read from the layer's
    // presentation. The cell must stay on the table until the fade is over.
    EXPECT_EQ(leaving->alpha(), 0);
    auto* arrived = table->cellForRowAtIndexPath({0, 3});
    advance(0.15);
    EXPECT_GT(arrived->layer().presentationOpacity(), 0.05);
    EXPECT_LT(arrived->layer().presentationOpacity(), 0.95);
    // The row's centre travels from 5 * 44 + 22 = 242 to 286. Halfway through it must be clear of
    // both ends by more than a point.
    EXPECT_GT(mover->layer().presentationPosition().y, 5 * 44 + 22 + 1);
    EXPECT_LT(mover->layer().presentationPosition().y, 6 * 44 + 22 - 1);
    EXPECT_EQ(leaving->superview(), table.get());
    advance(0.2);
    EXPECT_EQ(leaving->superview(), nullptr);
    EXPECT_EQ(CountingCell::removals - removalsBefore, 2);  // the deleted row, and r9 pushed out
    EXPECT_DOUBLE_EQ(arrived->layer().presentationOpacity(), 1);
    EXPECT_EQ(mover->layer().presentationPosition(), Point(160, 6 * 44 + 22));
    EXPECT_EQ(table->contentSize().height, 21 * 44);
}

TEST_F(TableViewTest, RowsSlideLeftAndReloadsReplaceTheirCells) {
    attach(5);
    auto* slid = table->cellForRowAtIndexPath({0, 0});
    src.rows[0].erase(src.rows[0].begin());
    table->deleteRowsAtIndexPaths({{0, 0}}, TableViewRowAnimation::Left);
    // The frame already holds the end position, one table width to the left, while the cell stays
    // on the table for the slide.
    EXPECT_EQ(slid->frame().origin, Point(-320, 0));
    advance(0.31);
    EXPECT_EQ(slid->superview(), nullptr);

    src.rows[0][1] = "changed";
    auto* old = table->cellForRowAtIndexPath({0, 1});
    table->reloadRowsAtIndexPaths({{0, 1}}, TableViewRowAnimation::Fade);
    EXPECT_EQ(shown(), Texts({"r1", "changed", "r3", "r4"}));
    // The new cell must be a different one, since the old one is still on the table fading out.
    EXPECT_NE(table->cellForRowAtIndexPath({0, 1}), old);
    advance(0.31);
    EXPECT_EQ(old->superview(), nullptr);
}

TEST_F(TableViewTest, AnUpdateThatDoesNotMatchTheCountsReloadsAndSaysSo) {
    attach(5);
    // Set up before the update so that it catches what the table logs about the mismatch.
    fnd::LogCapture logs;
    src.rows[0].push_back("extra");
    src.rows[0].push_back("extra2");
    // The table expects 5 + 1 = 6 rows but the source has 7. It falls back to a full reload, and
    // both extra rows show.
    table->insertRowsAtIndexPaths({{0, 5}}, TableViewRowAnimation::Fade);  // one of two told
    EXPECT_EQ(shown(), Texts({"r0", "r1", "r2", "r3", "r4", "extra", "extra2"}));
    EXPECT_FALSE(logs.lines().empty());
    // The rows are now 0 to 6, so 7 is one past the end. The source wasn't changed either, and the
    // count stays at 7.
    table->deleteRowsAtIndexPaths({{0, 7}}, TableViewRowAnimation::Fade);  // no such row: ignored
    EXPECT_EQ(table->numberOfRowsInSection(0), 7);
    table->endUpdates();  // unbalanced
    EXPECT_EQ(table->numberOfRowsInSection(0), 7);
}

TEST_F(TableViewTest, WithoutAnimationsUpdatesFinishAtOnce) {
    attach(5);
    auto* gone = table->cellForRowAtIndexPath({0, 2});
    // The deletion asks for a fade, yet the clock isn't advanced before the checks: the block must
    // make the old cell leave during the call.
    View::performWithoutAnimation([&] {
        src.rows[0].erase(src.rows[0].begin() + 2);
        table->deleteRowsAtIndexPaths({{0, 2}}, TableViewRowAnimation::Fade);
    });
    EXPECT_EQ(gone->superview(), nullptr);
    EXPECT_EQ(shown(), Texts({"r0", "r1", "r3", "r4"}));
}

TEST_F(TableViewTest, ATapSelectsThroughTheDelegateAndWillSelectCanRefuse) {
    attach(30);
    table->setContentOffset({0, 440});
    turn();
    // Taps are in window points: 440 + 30 = 470 is in row 10 (440 to 484), and the later tap at
    // 440 + 70 = 510 is in row 11.
    synth->tap({100, 30});  // row 10
    EXPECT_EQ(src.log, Texts({"willSelect 10", "didSelect 10"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), IndexPath(0, 10));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 10})->isSelected());
    src.refused = {11};
    src.log.clear();
    synth->tap({100, 70});
    EXPECT_EQ(src.log, Texts({"willSelect 11"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), IndexPath(0, 10));
    // A drag is a scroll, not a tap.
    src.log.clear();
    synth->drag({100, 300}, {100, 200});
    // Time passes before the log is read, so a selection that came late would be seen too.
    synth->wait(3);
    EXPECT_TRUE(src.log.empty());
    // The selection stays with its row while it scrolls away and back.
    table->setContentOffset({0, 0});
    turn();
    table->setContentOffset({0, 440});
    turn();
    // At offset 0 only rows 0 to 9 show, so row 10 lost its cell on the way. The table has to
    // remember the selection and put it on whichever cell the row gets next.
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 10})->isSelected());
    table->deselectRowAtIndexPath({0, 10}, false);
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 10})->isSelected());
}

TEST_F(TableViewTest, EditingModeShowsTheControlsOfEachStyleAndCommitsADelete) {
    attach(5);
    table->setEditing(true, false);
    turn();
    auto* cell = table->cellForRowAtIndexPath({0, 1});
    ASSERT_NE(cell->editingControl(), nullptr);
    EXPECT_EQ(cell->contentView()->frame().minX(), TableViewCell::kEditingIndent);
    // The minus shows the Delete button; the button commits.
    synth->tap(cell->editingControl()->convertPointToView(cell->editingControl()->bounds().center(), nullptr));
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    auto* button = cell->deleteConfirmationButton();
    synth->tap(button->convertPointToView(button->bounds().center(), nullptr));
    // The log has the commit alone: in editing mode neither tap counts as selecting the row.
    EXPECT_EQ(src.log, Texts({"commit r1"}));
    advance(0.31);
    EXPECT_EQ(shown(), Texts({"r0", "r2", "r3", "r4"}));
    // Rows with no editing style get no control; cells scrolled in later join the mode.
    src.style = TableViewCellEditingStyle::None;
    // The styles are asked for again on a reload; changing the field alone tells the table
    // nothing.
    table->reloadData();
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->editingControl(), nullptr);
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isEditing());
    table->setEditing(false, false);
    turn();
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->isEditing());
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->contentView()->frame().minX(), 0);
}

TEST_F(TableViewTest, ALeftwardDragShowsTheDeleteButtonAndATapElsewhereHidesIt) {
    attach(5);
    // A slow mouse-style drag: 80 pt over a second.
    synth->drag({250, 66}, {170, 68}, 1.0, 20);
    EXPECT_EQ(table->swipedRow(), IndexPath(0, 1));
    EXPECT_EQ(src.log, Texts({"willBeginEditing 1"}));
    EXPECT_EQ(table->contentOffset(), Point(0, 0));
    auto* cell = table->cellForRowAtIndexPath({0, 1});
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    EXPECT_LE(cell->deleteConfirmationButton()->frame().maxX(), 320);
    // This point is in row 4, which a plain tap would select. Here the tap is used up closing the
    // button, so no willSelect is logged.
    synth->tap({100, 200});
    EXPECT_EQ(table->swipedRow(), std::nullopt);
    EXPECT_FALSE(cell->showingDeleteConfirmation());
    EXPECT_EQ(src.log, Texts({"willBeginEditing 1", "didEndEditing 1"}));  // and no selection

    src.log.clear();
    synth->drag({250, 110}, {150, 110}, 0.3);
    cell = table->cellForRowAtIndexPath({0, 2});
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    auto* button = cell->deleteConfirmationButton();
    synth->tap(button->convertPointToView(button->bounds().center(), nullptr));
    // The end of editing is reported after the commit and still names row 2, although that row was
    // deleted during the commit.
    EXPECT_EQ(src.log, Texts({"willBeginEditing 2", "commit r2", "didEndEditing 2"}));
    advance(0.31);
    EXPECT_EQ(shown(), Texts({"r0", "r1", "r3", "r4"}));
}

TEST_F(TableViewTest, SwipesNeedASourceThatCommitsAndDeletableRows) {
    attach(30);
    src.commits = false;
    // The same drag opens the button on row 1 when the source commits and the row can be deleted.
    // Here each condition is taken away in turn.
    synth->drag({250, 66}, {150, 66}, 0.3);
    EXPECT_EQ(table->swipedRow(), std::nullopt);
    src.commits = true;
    src.style = TableViewCellEditingStyle::Insert;
    synth->drag({250, 66}, {150, 66}, 0.3);
    EXPECT_EQ(table->swipedRow(), std::nullopt);
    src.style.reset();
    // A vertical drag scrolls and leaves the rows alone.
    synth->drag({250, 300}, {245, 100}, 0.3);
    synth->wait(3);
    EXPECT_EQ(table->swipedRow(), std::nullopt);
    EXPECT_GT(table->contentOffset().y, 150);
    // Covers all three drags: none began editing and none selected a row.
    EXPECT_TRUE(src.log.empty());
}

TEST_F(TableViewTest, HeaderAndFooterViewsFrameTheRowsAndFollowTheirHeights) {
    attach(3);
    // Only the height matters. The width of 10 is replaced by the table's 320, as the footer's
    // frame shows below.
    auto header = View::make(Rect{0, 0, 10, 30});
    auto footer = View::make(Rect{0, 0, 10, 75});
    table->setTableHeaderView(header);
    table->setTableFooterView(footer);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), Rect(0, 30, 320, 44));
    EXPECT_EQ(table->contentSize().height, 30 + 3 * 44 + 75);
    // The footer starts where the rows end, at 30 + 3 * 44 = 162.
    EXPECT_EQ(footer->frame(), Rect(0, 162, 320, 75));
    // The footer grows without the table being told, so the next layout pass must read its height
    // again: the content goes from 237 to 290.
    footer->setFrame({0, 162, 320, 128});
    table->setNeedsLayout();  // as any scroll does
    turn();
    EXPECT_EQ(table->contentSize().height, 30 + 3 * 44 + 128);
    EXPECT_EQ(footer->frame(), Rect(0, 162, 320, 128));
    // Taking the header away moves the rows up by its 30 points within the call, with no turn()
    // before the check.
    table->setTableHeaderView(nullptr);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), Rect(0, 0, 320, 44));
    EXPECT_EQ(shown(), Texts({"r0", "r1", "r2"}));
}

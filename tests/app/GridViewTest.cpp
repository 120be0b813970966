// The grid's layout, lazy content, removal and its item cell's touches and marks.

#include "app/GridView.h"
#include "app/GridViewCell.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "platform/ui/touch/TouchSynth.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Plays three roles at once: the grid's data source, its delegate and the owner of its item cells.
// A test edits `sections`, lets the grid reload, and then reads back what was asked for and
// tapped. Answers come straight from the vector, so a change shows at the grid's next question
// without any step here.
class FakeSource : public CollectionViewDataSource, public CollectionViewDelegate, public BrowserCollectionItemOwner {
public:
    std::vector<std::pair<std::string, int>> sections;
    // Counts how often content was built for each path. Reading with operator[] inserts a zero, so
    // a test that must tell "not built" from the rest asks count() instead.
    std::map<IndexPath, int> creates;
    std::vector<IndexPath> taps;
    // Empty unless a test sets it, which leaves the grid to its own placing of cell content.
    std::optional<Rect> insets;
    Size item{320, 145};

    std::int32_t numberOfSections() override { return std::int32_t(sections.size()); }
    std::string titleForHeaderInSection(std::int32_t s) override { return sections[s].first; }
    std::int32_t numberOfItemsInSection(std::int32_t s) override { return sections[s].second; }
    // Puts a "section.row" label at the origin of the content view, so the label's later frame in
    // the cell shows how far the grid moved the content.
    void create(bool, View* content, View*, const IndexPath& ip) override {
        ++creates[ip];
        auto l = View::make<Label>(Rect{0, 0, 50, 20});
        l->setText(std::to_string(ip.section) + "." + std::to_string(ip.row));
        content->addSubview(l);
    }
    // Returns a new cell on each call and hands it a plain pointer to this object, so the source
    // has to outlive the cells.
    std::shared_ptr<View> collectionCellForIndexPath(const IndexPath&) override {
        auto c = View::make<BrowserCollectionItemCell>(Rect{0, 0, item.width, item.height});
        c->setOwner(this);
        return c;
    }
    std::optional<Rect> collectionViewCellInsets() override { return insets; }
    // Stores the path the cell has at the moment of the tap; two taps on one cell give two
    // entries.
    void browserItemTapped(BrowserCollectionItemCell* cell) override { taps.push_back(cell->indexPath()); }
};

class GridViewTest : public ::testing::Test {
protected:
    // Old work is dropped before the virtual clock starts, so nothing queued by an earlier test
    // runs in this one. Animations finish at once, which lets a test read the final alpha straight
    // after a call.
    void SetUp() override {
        auto& loop = fnd::RunLoop::main();
        loop.discardPendingWork();
        loop.useVirtualClock();
        Animator::setCompletesImmediately(true);
        make(1024, 768);
    }
    void TearDown() override {
        // The grid lets go of the source before the loop runs, so work still queued cannot reach
        // it through the grid. The animator setting is shared by the whole process and is
        // therefore put back at the end.
        grid->setDataSource(nullptr);
        grid->setCollectionDelegate(nullptr);
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().discardPendingWork();
        Animator::setCompletesImmediately(false);
    }
    // May be called again within a test: it replaces the window and grid but keeps the source.
    // Sections filled in afterwards need a reloadData.
    void make(double w, double h) {
        window = View::make<Window>(Rect{0, 0, w, h});
        grid = ScrollView::make<CollectionView>(Rect{0, 0, w, h});
        grid->setItemSize(source.item);
        grid->setDataSource(&source);
        grid->setCollectionDelegate(&source);
        window->setRootView(grid);
    }
    // Keeps the order of the subviews, which the tests use as item order across sections. The
    // shared pointers keep a cell alive after the grid drops it, so its superview can still be
    // checked.
    std::vector<ViewPtr> cells() const {
        std::vector<ViewPtr> out;
        for (const auto& v : grid->subviews())
            if (CollectionView::asCell(v.get())) out.push_back(v);
        return out;
    }
    // Looks at direct subviews only, so labels nested inside cells are not taken for headings.
    std::vector<std::shared_ptr<Label>> headings() const {
        std::vector<std::shared_ptr<Label>> out;
        for (const auto& v : grid->subviews())
            if (auto l = std::dynamic_pointer_cast<Label>(v)) out.push_back(l);
        return out;
    }
    // Declared first and so destroyed last, after the window and grid that point to it.
    FakeSource source;
    std::shared_ptr<Window> window;
    std::shared_ptr<CollectionView> grid;
};

// Each item takes 320 + 10 = 330, even the last in a row. At 980 three items with two gaps would
// just fit, but 3 * 330 = 990 does not, so two columns remain. At 1000 the rest is 10, half of it
// on each side.
TEST_F(GridViewTest, ColumnsAndLeftOffsetFollowTheWidth) {
    struct Case {
        double width;
        int columns;
        double firstX;
    } cases[] = {
        {768, 2, 54},    // (768 - 2 * 330) / 2
        {1024, 3, 17},   // (1024 - 3 * 330) / 2
        {980, 2, 160},   // three would not fit with their margins: one rule for count and rows
        {1000, 3, 5},
        {200, 1, -65},   // narrower than one item: still one column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        source.sections = {{"Today", 4}};
        make(c.width, 768);
        grid->reloadData();
        EXPECT_EQ(CollectionView::columnsFor(c.width, {320, 145}, {10, 10}), c.columns);
        auto cs = cells();
        ASSERT_EQ(cs.size(), 4u);
        EXPECT_DOUBLE_EQ(cs[0]->frame().origin.x, c.firstX);
        // Every row holds exactly `columns` items.
        EXPECT_DOUBLE_EQ(cs[c.columns % 4]->frame().origin.x, c.columns < 4 ? c.firstX : cs[0]->frame().origin.x);
        if (c.columns < 4) {
            EXPECT_GT(cs[c.columns]->frame().origin.y, cs[0]->frame().origin.y);
        }
    }
}

TEST_F(GridViewTest, SectionsHeadingsPartialRowsAndFooter) {
    source.sections = {{"Today", 3}, {"Earlier", 1}};
    auto footer = View::make(Rect{0, 0, 1024, 100});
    grid->setFooterView(footer);
    grid->setMinimumBeforeFooter(128);
    grid->reloadData();

    auto hs = headings();
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[0]->text(), "Today");
    // No header: y starts at -30, a heading adds 35, left-aligned headings are inset by 10.
    EXPECT_EQ(hs[0]->frame(), (Rect{10, 5, 1024 - 20 - 20, 44}));
    auto cs = cells();
    ASSERT_EQ(cs.size(), 4u);
    // The heading's top at 5 plus 64 puts the first row at 69.
    double row0 = 5 + 10 + 54;
    EXPECT_EQ(cs[0]->frame(), (Rect{17, row0, 320, 145}));
    EXPECT_EQ(cs[2]->frame(), (Rect{17 + 660, row0, 320, 145}));
    // The first row was full; the second heading follows it.
    double h1 = row0 + 155 + 35;
    EXPECT_DOUBLE_EQ(hs[1]->frame().origin.y, h1);
    EXPECT_EQ(CollectionView::asCell(cs[3].get())->indexPath(), IndexPath(1, 0));
    // A partial last row still advances by one row before the footer.
    double afterRows = h1 + 64 + 155;
    EXPECT_DOUBLE_EQ(footer->frame().origin.y, afterRows);
    EXPECT_EQ(grid->contentSize(), (Size{1024, afterRows + 100}));
}

// With no rows the content would end above 128, so the minimum decides: the footer starts at 128
// and its 100 make a height of 228.
TEST_F(GridViewTest, WithoutSectionsTheFooterSitsAtTheMinimum) {
    auto footer = View::make(Rect{0, 0, 1024, 100});
    grid->setFooterView(footer);
    grid->setMinimumBeforeFooter(128);
    grid->reloadData();
    EXPECT_DOUBLE_EQ(footer->frame().origin.y, 128);
    EXPECT_DOUBLE_EQ(grid->contentSize().height, 228);
}

TEST_F(GridViewTest, ContentIsBuiltWhenACellFirstComesIntoView) {
    source.sections = {{"Today", 30}};
    source.insets = Rect{20, 16, 280, 106};
    grid->reloadData();
    // Rows of 155 from y 69: the rows starting below 768 are not built yet.
    EXPECT_EQ(source.creates.count(IndexPath(0, 0)), 1u);
    EXPECT_EQ(source.creates.count(IndexPath(0, 14)), 1u);  // row 4 starts at 689
    EXPECT_EQ(source.creates.count(IndexPath(0, 15)), 0u);  // row 5 starts at 844
    auto first = cells()[0];
    // Content built in the temporary view moves into the cell by the insets' origin.
    Label* text = nullptr;
    for (const auto& v : first->subviews())
        if (auto* l = dynamic_cast<Label*>(v.get())) text = l;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->frame(), (Rect{20, 16, 50, 20}));

    // The view now spans 400 to 1168, which takes in row 5, while row 0 has scrolled off. The loop
    // runs before counting so that queued work is done.
    grid->setContentOffset({0, 400});
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(source.creates[IndexPath(0, 15)], 1);
    // Going back to the top puts row 5 out of sight again; the second scroll must find its content
    // still there.
    grid->setContentOffset({0, 0});
    grid->setContentOffset({0, 400});
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(source.creates[IndexPath(0, 15)], 1) << "built once only";
    EXPECT_EQ(source.creates[IndexPath(0, 0)], 1);
}

TEST_F(GridViewTest, RemovingTheLastItemsOfASectionFadesItsHeadingAndClosesUp) {
    source.sections = {{"Today", 2}, {"Earlier", 2}};
    grid->setHeadingBackground(Image::filled({4, 4}, Color::grey(0.5)));
    grid->reloadData();
    auto cs = cells();
    auto hs = headings();
    double earlierY = hs[1]->frame().origin.y;
    ASSERT_EQ(cs.size(), 4u);

    // The source has to describe the list after the removal before the grid is told. The paths
    // passed on are still those of the old list.
    source.sections = {{"Today", 1}};
    grid->removeItemsWithIndexPaths({IndexPath(0, 1), IndexPath(1, 0), IndexPath(1, 1)});
    EXPECT_EQ(cs[1]->alpha(), 0);
    EXPECT_EQ(hs[0]->alpha(), 1);
    EXPECT_EQ(hs[1]->alpha(), 0) << "the last heading goes too";
    std::size_t backdrops = 0;
    // A faded backdrop may still be a subview here, so only visible ones are counted.
    for (const auto& v : grid->subviews())
        if (v->tag() == CollectionView::kBackgroundTag && v->alpha() > 0) ++backdrops;
    EXPECT_EQ(backdrops, 1u) << "the removed heading's backdrop fades with it";
    EXPECT_LT(grid->contentSize().height, earlierY);

    // 0.49 and then 0.02 enclose the half second after which faded views leave the grid. Alpha is
    // already 0 before that, since animations finish at once.
    fnd::RunLoop::main().advance(0.49);
    EXPECT_EQ(cs[1]->superview(), grid.get());
    fnd::RunLoop::main().advance(0.02);
    EXPECT_EQ(cs[1]->superview(), nullptr);
    EXPECT_EQ(hs[1]->superview(), nullptr);
    EXPECT_EQ(cells().size(), 1u);
    // The surviving cell is the same object as before, not a rebuilt one.
    EXPECT_EQ(grid->cellAtIndexPath(IndexPath(0, 0)), cs[0].get());
}

TEST_F(GridViewTest, ItemTouchesHighlightTapAndMark) {
    source.sections = {{"Today", 2}};
    grid->reloadData();
    auto cell = std::static_pointer_cast<BrowserCollectionItemCell>(cells()[0]);
    cell->setAccessibilityLabel(std::string("Song"));
    // About the middle of the 320 by 145 cell, converted to the window coordinates in which the
    // touches are made.
    Point centre = cell->convertPointToView({160, 72}, nullptr);
    TouchSynth touch(*window);

    // Normal mode: highlighted while the finger is inside, the tap counts on lifting inside.
    touch.down(1, centre);
    EXPECT_TRUE(cell->highlighted());
    // The right edge is 160 from the centre, so 200 lies outside.
    touch.move(1, {centre.x + 200, centre.y});
    EXPECT_FALSE(cell->highlighted());
    touch.up(1);
    EXPECT_TRUE(source.taps.empty()) << "lifted outside";
    touch.tap(centre);
    ASSERT_EQ(source.taps.size(), 1u);
    EXPECT_FALSE(cell->highlighted());

    // Editing: the tap counts as the finger goes down, even when it then moves away.
    cell->setUnmarkedImage(Image::filled({29, 29}, Color::white()));
    cell->setMarkedImage(Image::filled({29, 29}, Color::black()));
    grid->setEditing(true);
    ASSERT_NE(cell->markerView(), nullptr);
    EXPECT_EQ(cell->markerView()->alpha(), 1);
    touch.down(2, centre);
    EXPECT_EQ(source.taps.size(), 2u);
    touch.move(2, {centre.x, centre.y - 300});
    touch.up(2);
    EXPECT_EQ(source.taps.size(), 2u);

    // Marking swaps the two backgrounds, changes the marker's image and adds a suffix to the
    // spoken label. Leaving editing has to undo this, so the plain "Song" must return.
    cell->setMarked(true);
    EXPECT_EQ(cell->accessibilityLabel(), "Song (Selected)");
    EXPECT_EQ(cell->backgroundView()->alpha(), 0);
    EXPECT_EQ(cell->markedBackgroundView()->alpha(), 1);
    EXPECT_EQ(cell->markerView()->image(), cell->markedImage());
    grid->setEditing(false);
    EXPECT_FALSE(cell->marked()) << "leaving editing unmarks";
    EXPECT_EQ(cell->accessibilityLabel(), "Song");
    EXPECT_EQ(cell->markerView()->alpha(), 0);
}

// The label sits two levels below the cell, so passing the highlight to direct subviews alone
// would fail here, both when it is set and when it is cleared.
TEST_F(GridViewTest, HighlightReachesNestedLabels) {
    source.sections = {{"Today", 1}};
    grid->reloadData();
    auto cell = std::static_pointer_cast<BrowserCollectionItemCell>(cells()[0]);
    auto inner = View::make(Rect{0, 0, 100, 40});
    auto label = View::make<Label>(Rect{0, 0, 100, 20});
    inner->addSubview(label);
    cell->addSubview(inner);
    cell->setHighlighted(true);
    EXPECT_TRUE(label->isHighlighted());
    cell->setHighlighted(false);
    EXPECT_FALSE(label->isHighlighted());
}

} // namespace

// The markable cell: the mark circle made on entering editing and placed by layout, the marked look
// and trait, the same value changing nothing, leaving editing unmarking the row, and marking rows
// of an editing table by taps.
#include "tests/platform/ui/UiFixture.h"

#include "display/MarkableCell.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/touch/TouchSynth.h"

using namespace ui;

namespace {

// Drives a MarkableCell in and out of editing and checks its mark view, colours and traits. Each
// test starts with one 320 × 44 cell, already in a window and laid out. Frames and alpha hold
// their final values as soon as a change is made, while the layer's presentation values trail
// behind during an animation, so several tests read both. turn() lets pending layout take effect
// and advance() moves the clock through an animation. The last test replaces the lone cell with a
// table whose data source makes the cells and whose delegate toggles them.
class MarkableCellTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 320, 480});
        cell = TableViewCell::make<MarkableCell>(TableViewCellStyle::Default, std::string("Cell"), Rect{0, 0, 320, 44});
        cell->textLabel()->setText("Song");
        window->addSubview(cell);
        turn();
    }
    void TearDown() override {
        cell.reset();
        window.reset();
        UiTest::TearDown();
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<MarkableCell> cell;
};

} // namespace

TEST_F(MarkableCellTest, EnteringEditingBringsInTheMarkWhichLayoutPlacesAtTheLeft) {
    EXPECT_EQ(cell->markView(), nullptr);
    EXPECT_EQ(cell->unmarkedImageName(), "Unmarked List Item Circle.png");
    EXPECT_EQ(cell->markedImageName(), "Marked List Item Circle.png");
    cell->setEditing(true, true);
    ImageView* mark = cell->markView();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->superview(), cell.get());
    // Made at −35; the animated layout of the editing change slides it to 0.
    EXPECT_EQ(mark->frame().minX(), 0);
    // The presentation position is the layer's centre, so half the 44-point width is added: −35 +
    // 22 = −13 is where the slide starts. The frame above already gives the final place.
    EXPECT_EQ(mark->layer().presentationPosition().x, MarkableCell::kHiddenMarkX + 22);
    EXPECT_EQ(mark->frame().width(), 44);
    EXPECT_EQ(mark->frame().height(), cell->contentView()->frame().height());
    EXPECT_EQ(mark->image(), Image::imageNamed("Unmarked List Item Circle.png"));
    EXPECT_EQ(mark->contentMode(), ContentMode::Center);
    EXPECT_EQ(cell->selectionStyle(), TableViewCellSelectionStyle::None);
    // Partway through the fade the bounds are wide, so the test does not depend on the exact
    // timing curve. By 0.55 s the fade must be complete.
    advance(0.25);
    EXPECT_GT(mark->layer().presentationOpacity(), 0.2);
    EXPECT_LT(mark->layer().presentationOpacity(), 0.9);
    advance(0.3);
    EXPECT_EQ(mark->layer().presentationOpacity(), 1);
    EXPECT_EQ(mark->frame().minX(), 0);
    // Leaving and entering again keeps the same view, back at −35 until the next layout.
    cell->setEditing(false, false);
    // An exit without animation puts the mark in its hidden place only when layout runs, so the
    // frame is read after a turn.
    turn();
    EXPECT_EQ(mark->frame().minX(), MarkableCell::kHiddenMarkX);
    EXPECT_EQ(mark->superview(), cell.get());
    EXPECT_EQ(cell->selectionStyle(), TableViewCellSelectionStyle::Blue);
    cell->setEditing(true, false);
    // Comparing the pointers shows that the view is reused. The raw pointer stays valid because
    // the cell keeps the mark as a subview even outside editing.
    EXPECT_EQ(cell->markView(), mark);
    EXPECT_EQ(mark->alpha(), 1);
    turn();
    EXPECT_EQ(mark->frame().minX(), 0);
}

TEST_F(MarkableCellTest, MarkingShowsTheMarkedCircleBackgroundAndTrait) {
    cell->setEditing(true, false);
    cell->setMarked(true);
    EXPECT_EQ(cell->markView()->image(), Image::imageNamed("Marked List Item Circle.png"));
    EXPECT_EQ(cell->backgroundColor(), MarkableCell::kMarkedBackground);
    EXPECT_TRUE(cell->accessibilityTraits() & AccessibilityTraitSelected);
    turn();
    auto img = cell->renderToImage();
    // The probe lies to the right of the 44-point mark and near the top edge, so it reads the
    // marked background and not the circle.
    EXPECT_TRUE(vtest::near(img->pixel(200, 5), Image::Pixel{227, 236, 249, 255}, 2));
    cell->setMarked(false);
    EXPECT_EQ(cell->backgroundColor(), Color::white());
    EXPECT_FALSE(cell->accessibilityTraits() & AccessibilityTraitSelected);
    EXPECT_EQ(cell->markView()->image(), Image::imageNamed("Unmarked List Item Circle.png"));
    // Marks work before editing too (no mark view yet): the colour and the trait.
    auto other = TableViewCell::make<MarkableCell>(TableViewCellStyle::Default, std::string("Cell"));
    other->setMarked(true);
    EXPECT_EQ(other->backgroundColor(), MarkableCell::kMarkedBackground);
    // Only entering editing makes the mark view, so setMarked has to work while there is none.
    EXPECT_EQ(other->markView(), nullptr);
}

TEST_F(MarkableCellTest, SettingTheSameValueChangesNothing) {
    cell->setEditing(true, false);
    cell->setMarked(true);
    turn();
    // These two values differ from what marking would set. If the repeated setMarked(true) did its
    // work again, the selected trait and the marked background would replace them.
    cell->setAccessibilityTraits(AccessibilityTraitButton);
    cell->setBackgroundColor(Color::red());
    // The count is taken after a turn, so drawing caused by the first marking is already included
    // and cannot be mistaken for a redraw by the second.
    std::uint64_t draws = cell->markView()->layer().displayCount();
    cell->setMarked(true);
    turn();
    EXPECT_EQ(cell->markView()->layer().displayCount(), draws);
    EXPECT_EQ(cell->accessibilityTraits(), AccessibilityTraitButton);
    EXPECT_EQ(cell->backgroundColor(), Color::red());
}

TEST_F(MarkableCellTest, LeavingEditingWhileMarkedUnmarksAndSlidesTheMarkAway) {
    cell->setEditing(true, false);
    turn();
    cell->setMarked(true);
    cell->setEditing(false, true);
    // The mark is dropped as soon as editing ends, before any of the animation has run.
    EXPECT_FALSE(cell->marked());
    EXPECT_EQ(cell->backgroundColor(), Color::white());
    ImageView* mark = cell->markView();
    EXPECT_EQ(mark->alpha(), 0);
    EXPECT_EQ(mark->frame().minX(), MarkableCell::kHiddenMarkX);
    // Alpha and frame already hold the end values here, but after 0.1 s the layer is still partly
    // visible and still to the right of its hidden centre at −13.
    advance(0.1);
    EXPECT_GT(mark->layer().presentationOpacity(), 0.05);
    EXPECT_GT(mark->layer().presentationPosition().x, MarkableCell::kHiddenMarkX + 22);
    advance(0.4);
    EXPECT_EQ(mark->layer().presentationOpacity(), 0);
    // Without animation: 10 points to the left at once, then hidden at −35 by the layout.
    cell->setEditing(true, false);
    turn();
    cell->setMarked(true);
    cell->setEditing(false, false);
    EXPECT_FALSE(cell->marked());
    EXPECT_EQ(mark->frame().minX(), -10);
    turn();
    EXPECT_EQ(mark->frame().minX(), MarkableCell::kHiddenMarkX);
}

TEST_F(MarkableCellTest, AnEditingTableMarksItsRowsByTaps) {
    // One object serves as data source and delegate. The marked state lives only in the cells, so
    // a tap changes the cell itself and no model.
    struct Marking : TableViewDataSource, TableViewDelegate {
        std::int32_t tableViewNumberOfRowsInSection(TableView&, std::int32_t) override { return 3; }
        TableViewCellPtr tableViewCellForRowAtIndexPath(TableView& t, const IndexPath&) override {
            auto c = t.dequeueReusableCellWithIdentifier("Cell");
            if (!c) c = TableViewCell::make<MarkableCell>(TableViewCellStyle::Default, std::string("Cell"));
            // A dequeued cell may still carry the mark of the row it showed before, so it is
            // cleared before reuse.
            static_cast<MarkableCell&>(*c).setMarked(false);
            return c;
        }
        // With the None style a row gets no editing control, which the test checks below, and the
        // mark has the left edge to itself.
        std::optional<TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(TableView&, const IndexPath&) override {
            return TableViewCellEditingStyle::None;
        }
        void tableViewDidSelectRowAtIndexPath(TableView& t, const IndexPath& p) override {
            auto& c = static_cast<MarkableCell&>(*t.cellForRowAtIndexPath(p));
            c.setMarked(!c.marked());
            // The tap is used as a toggle, so the selection is dropped at once and does not linger
            // on the row.
            t.deselectRowAtIndexPath(p, false);
        }
    } src;
    auto table = TableView::make(Rect{0, 0, 320, 480});
    table->setDataSource(&src);
    table->setTableDelegate(&src);
    cell->removeFromSuperview();
    window->addSubview(table);
    turn();
    table->setEditing(true, false);
    turn();
    auto* row1 = static_cast<MarkableCell*>(table->cellForRowAtIndexPath({0, 1}));
    EXPECT_EQ(row1->markView()->frame().minX(), 0);
    EXPECT_EQ(row1->editingControl(), nullptr);
    TouchSynth synth(*window);
    // With rows 44 points high, y = 66 is the middle of the second row, which spans 44 to 88.
    synth.tap({160, 66});
    EXPECT_TRUE(row1->marked());
    EXPECT_FALSE(static_cast<MarkableCell*>(table->cellForRowAtIndexPath({0, 0}))->marked());
    // Ending editing on the table reaches its cells, and each marked cell unmarks itself.
    table->setEditing(false, false);
    EXPECT_FALSE(row1->marked());
    // The window still holds the table until TearDown, after src has gone out of scope, so the
    // table must let go of both pointers here.
    table->setDataSource(nullptr);
    table->setTableDelegate(nullptr);
}

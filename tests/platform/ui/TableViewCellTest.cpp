// Table cells: the standard subviews of the four styles, accessories taking room from the content,
// the editing indent, a layout that starts from the bounds on every pass (so a subclass's moves do
// not pile up), and the selection and highlight looks.
#include "tests/platform/ui/UiFixture.h"

#include "platform/ui/TableViewCell.h"

using namespace ui;

namespace {

/** Moves the text 10 points right after the standard layout, as panel cells do. */
class ShiftingCell : public TableViewCell {
public:
    using TableViewCell::TableViewCell;
    // The base pass must come first: it sets both frames afresh, so the shift below is added to a
    // standard frame and not to the last shifted one. With a checkmark in a 320-point cell the
    // content goes from 290 to 280 wide, and a second pass gives 280 again.
    void layoutSubviews() override {
        TableViewCell::layoutSubviews();
        textLabel()->setFrame(textLabel()->frame().offsetBy(10, 0));
        contentView()->setFrame({contentView()->frame().origin,
                                 {contentView()->frame().width() - 10, contentView()->frame().height()}});
    }
};

class TableViewCellTest : public vtest::UiTest {
protected:
    // Returns a cell that is already laid out, so frames can be read straight away. A test that
    // changes the cell afterwards has to bring about another layout pass before reading them.
    static TableViewCellPtr cellOf(TableViewCellStyle s, const std::string& text, const std::string& detail = {}) {
        auto c = TableViewCell::make(s, std::string("id"), Rect{0, 0, 320, 44});
        c->textLabel()->setText(text);
        // The Default style has no detail label, so its pointer is null and the detail text is
        // dropped.
        if (c->detailTextLabel()) c->detailTextLabel()->setText(detail);
        c->layoutIfNeeded();
        return c;
    }
};

} // namespace

TEST_F(TableViewCellTest, TheFourStylesPlaceTheirLabels) {
    auto d = cellOf(TableViewCellStyle::Default, "Title");
    EXPECT_EQ(d->detailTextLabel(), nullptr);
    EXPECT_EQ(d->contentView()->frame(), Rect(0, 0, 320, 44));
    EXPECT_EQ(d->textLabel()->frame().minX(), TableViewCell::kMargin);
    EXPECT_EQ(d->textLabel()->frame().maxX(), 320 - TableViewCell::kMargin);
    // The label may have any height; only its middle is fixed, to within a point of half the
    // 44-point row.
    EXPECT_NEAR(d->textLabel()->frame().midY(), 22, 1);

    auto s = cellOf(TableViewCellStyle::Subtitle, "Title", "Detail");
    EXPECT_EQ(s->detailTextLabel()->frame().minY(), s->textLabel()->frame().maxY());
    // The two labels are centred as one block: the top of the first and the bottom of the second
    // average to 22, whatever their own heights are.
    EXPECT_NEAR((s->textLabel()->frame().minY() + s->detailTextLabel()->frame().maxY()) / 2, 22, 1);
    EXPECT_EQ(s->detailTextLabel()->frame().minX(), s->textLabel()->frame().minX());

    auto v1 = cellOf(TableViewCellStyle::Value1, "Title", "Detail");
    EXPECT_EQ(v1->detailTextLabel()->frame().maxX(), 320 - TableViewCell::kMargin);
    // Strictly less, so the title and the right-aligned detail neither overlap nor touch.
    EXPECT_LT(v1->textLabel()->frame().maxX(), v1->detailTextLabel()->frame().minX());
    EXPECT_EQ(v1->detailTextLabel()->textAlignment(), TextAlignment::Right);

    auto v2 = cellOf(TableViewCellStyle::Value2, "Title", "Detail");
    EXPECT_EQ(v2->textLabel()->frame().width(), 67);
    EXPECT_EQ(v2->textLabel()->textAlignment(), TextAlignment::Right);
    EXPECT_EQ(v2->detailTextLabel()->frame().minX(), v2->textLabel()->frame().maxX() + 6);

    // An image comes first and the text after it.
    auto i = cellOf(TableViewCellStyle::Default, "Title");
    i->imageView()->setImage(Image::filled({30, 30}, Color::red()));
    // cellOf has already laid this cell out, so a new pass is asked for before the frames are
    // compared.
    i->setNeedsLayout();
    i->layoutIfNeeded();
    // The 30-point image is centred in the 44-point row, (44 - 30) / 2 = 7 from the top. It ends
    // at 10 + 30 = 40, and the text begins 10 points after that.
    EXPECT_EQ(i->imageView()->frame(), Rect(10, 7, 30, 30));
    EXPECT_EQ(i->textLabel()->frame().minX(), 50);
}

TEST_F(TableViewCellTest, AccessoriesAndEditingTakeRoomFromTheContent) {
    // Expected content frames in a 320-point cell. A checkmark or disclosure indicator takes 30
    // points from the right and the detail button 39. Editing moves the left edge to 38 and leaves
    // 320 - 38 = 282. The first row shows that a Delete style does nothing until editing is on;
    // the last shows that editing indents even with style None, and that the hidden checkmark
    // gives its room back.
    struct Case {
        TableViewCellAccessoryType accessory;
        bool editing;
        TableViewCellEditingStyle style;
        Rect content;
    } cases[] = {
        {TableViewCellAccessoryType::None, false, TableViewCellEditingStyle::Delete, {0, 0, 320, 44}},
        {TableViewCellAccessoryType::Checkmark, false, TableViewCellEditingStyle::None, {0, 0, 290, 44}},
        {TableViewCellAccessoryType::DisclosureIndicator, false, TableViewCellEditingStyle::None, {0, 0, 290, 44}},
        {TableViewCellAccessoryType::DetailDisclosureButton, false, TableViewCellEditingStyle::None, {0, 0, 281, 44}},
        {TableViewCellAccessoryType::None, true, TableViewCellEditingStyle::Delete, {38, 0, 282, 44}},
        {TableViewCellAccessoryType::Checkmark, true, TableViewCellEditingStyle::None, {38, 0, 282, 44}},
    };
    for (auto& c : cases) {
        auto cell = cellOf(TableViewCellStyle::Default, "x");
        cell->setAccessoryType(c.accessory);
        cell->setEditingStyle(c.style);
        cell->setEditing(c.editing, false);
        cell->layoutIfNeeded();
        EXPECT_EQ(cell->contentView()->frame(), c.content) << int(c.accessory) << " " << c.editing;
        // The accessory is hidden while editing (no editing accessory set).
        EXPECT_EQ(cell->currentAccessoryView() != nullptr,
                  !c.editing && c.accessory != TableViewCellAccessoryType::None);
        // The control needs both conditions: a cell in editing mode whose style is None has the
        // indent but no control.
        EXPECT_EQ(cell->editingControl() != nullptr, c.editing && c.style != TableViewCellEditingStyle::None);
    }
}

// Uses the subclass that moves frames by a relative amount. If a pass started from the frames the
// previous one left, five passes would push the text 50 points right and make the content 50
// points narrower.
TEST_F(TableViewCellTest, EveryLayoutPassStartsFromTheBounds) {
    auto cell = TableViewCell::make<ShiftingCell>(TableViewCellStyle::Subtitle, std::string("id"), Rect{0, 0, 320, 44});
    cell->textLabel()->setText("Title");
    cell->setAccessoryType(TableViewCellAccessoryType::Checkmark);
    cell->layoutIfNeeded();
    // These are copies taken after the first pass, so later passes can't change what they are
    // compared with.
    Rect text = cell->textLabel()->frame(), content = cell->contentView()->frame();
    for (int pass = 0; pass < 5; ++pass) {
        cell->setNeedsLayout();
        cell->layoutIfNeeded();
        EXPECT_EQ(cell->textLabel()->frame(), text);
        EXPECT_EQ(cell->contentView()->frame(), content);
    }
    // A new width gives the same layout as a cell made that wide.
    cell->setFrame({0, 0, 400, 44});
    // There is no setNeedsLayout here: the change of size must be enough to make the cell due for
    // layout.
    cell->layoutIfNeeded();
    auto fresh = TableViewCell::make<ShiftingCell>(TableViewCellStyle::Subtitle, std::string("id"), Rect{0, 0, 400, 44});
    fresh->textLabel()->setText("Title");
    fresh->setAccessoryType(TableViewCellAccessoryType::Checkmark);
    fresh->layoutIfNeeded();
    EXPECT_EQ(cell->textLabel()->frame(), fresh->textLabel()->frame());
    EXPECT_EQ(cell->currentAccessoryView()->frame(), fresh->currentAccessoryView()->frame());
}

TEST_F(TableViewCellTest, SelectionShowsTheBackgroundOfItsStyleBehindTheContent) {
    auto cell = cellOf(TableViewCellStyle::Default, "Title");
    cell->setSelected(true, false);
    View* sb = cell->selectedBackgroundView();
    ASSERT_EQ(sb->superview(), cell.get());
    auto& subs = cell->subviews();
    // Gives a view's place in the subview list. Earlier subviews are drawn behind later ones, so a
    // smaller place means further back.
    auto at = [&](const View* v) { return std::find_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == v; }); };
    EXPECT_LT(at(sb), at(cell->contentView()));
    EXPECT_EQ(sb->frame(), cell->bounds());
    EXPECT_TRUE(cell->textLabel()->isHighlighted());
    EXPECT_TRUE(cell->accessibilityTraits() & AccessibilityTraitSelected);
    EXPECT_EQ(cell->accessibilityLabel(), "Title");
    turn();
    auto img = cell->renderToImage();
    // The point is near the right edge at mid height, clear of the short title, so it samples the
    // selection background: strong blue with little red.
    auto p = img->pixel(300, 22);
    EXPECT_GT(p.b, 200);
    EXPECT_LT(p.r, 40);
    // Deselected with animation, it fades and then leaves.
    cell->setSelected(false, true);
    // The background has to stay in the cell while it fades, since removing it at once would cut
    // the animation off. sb is read again after it has left, so leaving the cell must not destroy
    // the view.
    EXPECT_EQ(sb->superview(), cell.get());
    advance(0.35);
    EXPECT_EQ(sb->superview(), nullptr);
    EXPECT_FALSE(cell->textLabel()->isHighlighted());
    // No selection style: selected, but nothing shows.
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    // The state and the look are separate: isSelected turns true while the background stays out of
    // the cell.
    cell->setSelected(true, false);
    EXPECT_TRUE(cell->isSelected());
    EXPECT_EQ(sb->superview(), nullptr);
    // Gray style: a grey background of its own.
    auto grey = cellOf(TableViewCellStyle::Default, "x");
    grey->setSelectionStyle(TableViewCellSelectionStyle::Gray);
    // Highlighting without selecting brings up the same background view, in the colour of the
    // selection style.
    grey->setHighlighted(true, false);
    turn();
    auto q = grey->renderToImage()->pixel(300, 22);
    // Equal red and blue rule out the blue look, and the lower bound below keeps the grey light.
    EXPECT_EQ(q.r, q.b);
    EXPECT_GT(q.r, 140);
    // Without animation the background leaves during the call, so the clock isn't advanced before
    // the check.
    grey->setHighlighted(false, false);
    EXPECT_EQ(grey->selectedBackgroundView()->superview(), nullptr);
}

// Puts the cell into two states that must not reach the next row, a selection and an open delete
// confirmation. The checks follow prepareForReuse directly, so it has to clear both without
// waiting for an animation.
TEST_F(TableViewCellTest, ReuseClearsTheStateOfThePreviousRow) {
    auto cell = cellOf(TableViewCellStyle::Default, "Title");
    cell->setSelected(true, false);
    cell->showDeleteConfirmation("Delete", [] {});
    cell->prepareForReuse();
    EXPECT_FALSE(cell->isSelected());
    EXPECT_FALSE(cell->showingDeleteConfirmation());
    EXPECT_FALSE(cell->textLabel()->isHighlighted());
}

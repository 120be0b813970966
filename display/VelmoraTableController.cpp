/*
 * Builds grouped list screens on a plain table: each section's rows lie over one stretched silver
 * panel, with the section title as an ordinary first row. The table asks the controller for rows
 * by table path; the controller answers row 0 with the title and hands the others, numbered one
 * lower, to overridable template methods. A reload marks the panels as stale, and the table's next
 * layout has its delegate rebuild them from the section rectangles. A list screen fills those
 * templates from title, subtitle and image lists and keeps one checked row.
 */
#include "display/VelmoraTableController.h"

#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Gradient.h"
#include "platform/ui/Interface.h"
#include "platform/ui/controllers/NavigationController.h"

#include <array>
#include <cmath>
#include <limits>

using namespace ui;

namespace {

constexpr Color kContentTextColour(0.238, 0.271, 0.347, 1.0);
constexpr double kLineAlpha = 0.1;
constexpr double kAdjustDuration = 0.5;

/** The silver panel: a rounded, lightly graded plate with a darker rim. Its corners lie in the top
    and bottom tenth, which keep their size when the panel stretches. */
ImagePtr drawPanel() {
    ImageContext ic({40, 100}, false);
    auto& ctx = ic.context();
    // The half-point inset puts the middle of the one-point rim at 0.5, so its stroke covers 0 to
    // 1 instead of losing half its width over the image's edge.
    Rect r{0.5, 0.5, 39, 99};
    Path p = Path::roundedRect(r, 8);
    // The clip is dropped again before the rim is stroked; with it in force the outer half of the
    // line would be cut off along the path.
    ctx.saveGState();
    ctx.clipToPath(p);
    auto g = Gradient::create({Color::grey(0.92), Color::grey(0.84)}, {}, Color::Space::Grey);
    ctx.drawLinearGradient(*g, {0, 0}, {0, 100});
    ctx.restoreGState();
    ctx.setStrokeColor(Color::grey(0.45, 0.9));
    ctx.setLineWidth(1);
    ctx.strokePath(p);
    return ic.image();
}

/** The dark dialog gradient behind every panel screen. */
ImagePtr drawDialogGradient() {
    // A narrow strip is enough, as the grey changes only from top to bottom and viewDidLoad
    // stretches the image over the table.
    ImageContext ic({8, 256}, true);
    auto g = Gradient::create({Color::grey(0.33), Color::grey(0.11)}, {}, Color::Space::Grey);
    ic.context().drawLinearGradient(*g, {0, 0}, {0, 256});
    return ic.image();
}

ImagePtr drawMarkCircle(bool marked) {
    ImageContext ic({29, 29}, false);
    auto& ctx = ic.context();
    // Both states share this circle, centred at 14.5 in the 29-point image, so swapping the images
    // does not shift the mark.
    Rect c{3.5, 3.5, 22, 22};
    if (marked) {
        ctx.setFillColor(Color(0.16, 0.44, 0.93));
        ctx.fillEllipseInRect(c);
        ctx.setStrokeColor(Color::white());
        ctx.setLineWidth(2.5);
        ctx.setLineCap(LineCap::Round);
        ctx.setLineJoin(LineJoin::Round);
        ctx.beginPath();
        ctx.moveTo({9, 15});
        ctx.addLineTo({13, 19.5});
        ctx.addLineTo({20.5, 10});
        ctx.strokePath();
    } else {
        ctx.setStrokeColor(Color::grey(0.6));
        ctx.setLineWidth(1.5);
        ctx.strokeEllipseInRect(c);
    }
    return ic.image();
}

} // namespace

// ---- resources

void VelmoraTableController::registerResources() {
    static bool done = false;
    // Each construction of a screen comes through here, but the names and the builder need
    // registering only once.
    if (done) return;
    done = true;
    Image::registerNamed("SilverPlatter2.png", drawPanel);
    Image::registerNamed("DialogGradient.png", drawDialogGradient);
    Image::registerNamed("Unmarked List Item Circle.png", [] { return drawMarkCircle(false); });
    Image::registerNamed("Marked List Item Circle.png", [] { return drawMarkCircle(true); });
    Interface::registerBuilder(kInterfaceName, [](const std::any& owner) {
        auto table = TableView::make<VelmoraTableView>(Rect{0, 0, 480, 320});
        table->setRowHeight(kRowHeight);
        table->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        // Handing over the table here makes the screen its data source and delegate while the
        // interface loads. An owner of another class gets the bare table and must connect it
        // itself.
        if (auto* vc = Interface::ownerAs<ViewController>(owner))
            if (auto* screen = dynamic_cast<VelmoraTableController*>(vc)) screen->setTableView(table);
        return std::vector<ViewPtr>{table};
    });
}

// ---- StretchedImageView

void StretchedImageView::drawRect(GraphicsContext& ctx, const Rect& rect) {
    ImagePtr img = image();
    Rect cs = contentStretch();
    // The nine-piece drawing below is needed only for a real stretch area under ScaleToFill. The
    // unit rectangle means that the whole image stretches evenly, which the base class draws.
    if (!img || cs == Rect{0, 0, 1, 1} || contentMode() != ContentMode::ScaleToFill) {
        ImageView::drawRect(ctx, rect);
        return;
    }
    // Pixel columns and rows: [0, a) fixed, [a, b) stretched, [b, n) fixed.
    auto cuts = [](double start, double length, int n) {
        // The clamps leave at least one pixel to stretch, even for a length of 0. For a panel
        // image of 40 by 100 pixels, start 0.5 and length 0 give columns 20 and 21, while 0.1 and
        // 0.8 give rows 10 and 90.
        int a = std::clamp(int(std::lround(start * n)), 0, n - 1);
        int b = std::clamp(int(std::lround((start + length) * n)), a + 1, n);
        return std::pair{a, b};
    };
    int pw = img->pixelWidth(), ph = img->pixelHeight();
    if (pw <= 0 || ph <= 0) return;
    double scale = img->scale();
    auto [x0, x1] = cuts(cs.origin.x, cs.size.width, pw);
    auto [y0, y1] = cuts(cs.origin.y, cs.size.height, ph);
    // Fixed parts in points, shrunk together when the view is smaller than they are.
    auto spans = [](double fixedA, double fixedB, double total) {
        double fixed = fixedA + fixedB;
        // Fixed parts of 10 and 10 in a total of 12 give k = 0.6, so they become 6 and 6 with
        // nothing between; in a total of 50 they stay 10 and 10 around a middle of 30.
        if (fixed > total && fixed > 0) {
            double k = total / fixed;
            return std::array<double, 3>{fixedA * k, 0, fixedB * k};
        }
        return std::array<double, 3>{fixedA, total - fixed, fixedB};
    };
    Rect b = bounds();
    auto w = spans(x0 / scale, (pw - x1) / scale, b.width());
    auto h = spans(y0 / scale, (ph - y1) / scale, b.height());
    int px[4] = {0, x0, x1, pw}, py[4] = {0, y0, y1, ph};
    double dy = b.minY();
    for (int j = 0; j < 3; ++j) {
        double dx = b.minX();
        for (int i = 0; i < 3; ++i) {
            Rect src{double(px[i]), double(py[j]), double(px[i + 1] - px[i]), double(py[j + 1] - py[j])};
            Rect dst{dx, dy, w[std::size_t(i)], h[std::size_t(j)]};
            // Empty pieces are skipped, such as the middle when the fixed parts fill the view, but
            // dx and dy still advance so that later pieces land in their place.
            if (src.size.width > 0 && src.size.height > 0 && dst.size.width > 0 && dst.size.height > 0)
                if (auto piece = img->cropped(src)) piece->drawInRect(ctx, dst);
            dx += w[std::size_t(i)];
        }
        dy += h[std::size_t(j)];
    }
}

// ---- VelmoraTableView

void VelmoraTableView::reloadData() {
    TableView::reloadData();
    // Only marks the panels as stale: their frames come from the section rectangles, so the
    // rebuild waits for the next layout pass. Several reloads before that pass cost one rebuild.
    needsRecreate_ = true;
}

void VelmoraTableView::layoutSubviews() {
    TableView::layoutSubviews();
    if (needsRecreate_) {
        // Cleared before the call, so that a reload made while the panels are being created marks
        // them stale again instead of being forgotten. createPanels stacks the new panels itself,
        // hence the early return.
        needsRecreate_ = false;
        if (auto* screen = dynamic_cast<VelmoraTableController*>(tableDelegate())) screen->createPanels();
        return;
    }
    // Cells above the panels, the panels above the gradient.
    std::vector<View*> panels;
    for (auto& v : subviews())
        if (v->tag() == tabletag::panl) panels.push_back(v.get());
    // Back to front, so the panels keep their section order.
    for (auto it = panels.rbegin(); it != panels.rend(); ++it) sendSubviewToBack(*it);
    if (auto* bg = backgroundView()) sendSubviewToBack(bg);
}

// ---- VelmoraTableViewCell

void VelmoraTableViewCell::layoutSubviews() {
    // The base class lays out the cell first, and the insets below are added to the frames it
    // leaves. They draw the contents in from the table's edges, since the panel underneath is 6
    // points narrower on each side. Animation is off so that the corrections are not seen as
    // movement.
    TableViewCell::layoutSubviews();
    Rect b = bounds();
    double w = b.width();
    View::performWithoutAnimation([&] {
        Rect c = contentView()->frame();
        contentView()->setFrame({c.origin, {std::max(0.0, c.size.width - 10), c.size.height}});
        double moved = 0;
        for (auto& v : subviews()) {
            if (!dynamic_cast<Control*>(v.get())) continue;
            Rect f = v->frame();
            // Only controls reaching into the last 10 points move. In a 480-point cell one that
            // ends at 480 is shifted to end at 470, and one that ends at 470 stays.
            if (f.maxX() <= w - 10) continue;
            v->setFrame(f.offsetBy(-10, 0));
            moved = std::max(moved, f.width());
        }
        auto inset = [&](Label* l) {
            if (!l) return;
            Rect f = l->frame();
            // The width leaves the new left margin free on the right too, plus the widest control
            // moved above. With w = 480, a label at 10 that is 460 wide moves to 20 and shrinks to
            // 440, or to 420 beside a 20-point control.
            double x = f.minX() + 10;
            l->setFrame({x, f.minY() - 1, std::min(f.width(), w - moved - 2 * x), f.height()});
        };
        inset(textLabel());
        inset(detailTextLabel());
        // The test on the left edge makes this inset happen once: afterwards minX is 12, and later
        // passes leave the frame alone until something puts it back at the edge.
        if (auto* sb = selectedBackgroundView(); sb && sb->frame().minX() <= 0) {
            Rect f = sb->frame();
            sb->setFrame({f.minX() + 12, f.minY() + 3, f.width() - 24, f.height() - 8});
        }
        // The background view is the hairline from customiseContentCell. At y = -1 it lies just
        // above the cell, on the boundary with the row before.
        if (auto* bg = backgroundView()) bg->setFrame({frame().minX() + 12, -1, w - 24, 1});
        Rect i = imageView()->frame();
        imageView()->setFrame(i.offsetBy(12, 0));
    });
}

void VelmoraTableViewCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
    // Insets the highlight at once instead of waiting for a layout pass. Whichever of this and
    // layoutSubviews meets the frame at the edge first insets it; the other then finds minX above
    // 0 and leaves it.
    if (auto* sb = selectedBackgroundView(); sb && sb->frame().minX() <= 0) {
        Rect f = sb->frame();
        sb->setFrame({f.minX() + 10, f.minY(), f.width() - 20, f.height()});
    }
}

// ---- VelmoraTableController

VelmoraTableController::VelmoraTableController() : VelmoraTableController(std::string(kInterfaceName)) {}

// The comma expression registers the images and the interface builder before the base class
// receives the name, and so also before commonInit asks for the panel image by name.
VelmoraTableController::VelmoraTableController(std::string interfaceName)
    : ViewController((registerResources(), std::move(interfaceName))) {
    commonInit();
}

// The table is shared and may outlive the screen, so its pointers back here are cleared. Links
// that by now lead to another object are left untouched.
VelmoraTableController::~VelmoraTableController() {
    if (table_) {
        if (table_->dataSource() == this) table_->setDataSource(nullptr);
        if (table_->tableDelegate() == this) table_->setTableDelegate(nullptr);
    }
}

void VelmoraTableController::commonInit() {
    panelBackgroundImage_ = Image::imageNamed("SilverPlatter2.png");
    cellStyle_ = 0;
    minimumPanelSize_.store(320);
}

// The old table is released from this screen before the new one is connected. Passing the current
// table again is fine: it is disconnected and reconnected, and the by-value parameter keeps it
// alive meanwhile.
void VelmoraTableController::setTableView(std::shared_ptr<TableView> table) {
    if (table_) {
        if (table_->dataSource() == this) table_->setDataSource(nullptr);
        if (table_->tableDelegate() == this) table_->setTableDelegate(nullptr);
    }
    table_ = std::move(table);
    if (table_) {
        table_->setDataSource(this);
        table_->setTableDelegate(this);
    }
}

void VelmoraTableController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Without a table from the interface builder, the root view itself is taken if it is one. It
    // is not connected yet at that point, which the data source check below makes up for.
    if (!table_) table_ = std::dynamic_pointer_cast<TableView>(viewPtr());
    if (!table_) {
        fnd::Log("VelmoraTableController: the interface \"%@\" gave no table view", interfaceName());
        return;
    }
    if (table_->dataSource() != this) setTableView(table_);
    table_->setIndicatorStyle(ScrollIndicatorStyle::White);
    table_->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    table_->setBackgroundColor(Color::clear());
    // A background that the interface already supplied is kept; the dialog gradient is only the
    // default.
    if (!table_->backgroundView()) {
        auto bg = View::make<ImageView>(Image::imageNamed("DialogGradient.png"));
        bg->setContentMode(ContentMode::ScaleToFill);
        bg->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        bg->setTag(tabletag::BGND);
        table_->setBackgroundView(bg);
    }
}

// The popover gets the taller of the rows and the minimum, plus 10 points: with a minimum of 320,
// content of 250 gives 330 and content of 500 gives 510. It runs before the screen appears and
// after each rebuild of the panels, as both can change the content height.
void VelmoraTableController::updateHeight() {
    View* v = view();
    double content = table_ ? table_->contentSize().height : 0;
    double h = std::max(content, double(minimumPanelSize())) + 10;
    setContentSizeForViewInPopover({v ? v->bounds().width() : 0, h});
}

void VelmoraTableController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // A table shown for the first time loads its rows now, so the height below is its own.
    if (table_ && !table_->isLoaded()) table_->reloadData();
    updateHeight();
}

void VelmoraTableController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The container showing this screen takes over its size, so the popover follows the screen now
    // in front. The height was worked out in viewWillAppear or by a later createPanels.
    if (auto* parent = parentViewController()) parent->setContentSizeForViewInPopover(contentSizeForViewInPopover());
}

bool VelmoraTableController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const {
    if (Device::current().userInterfaceIdiom() == UserInterfaceIdiom::Pad) return true;
    return isLandscape(o);
}

// Template operations of the base: a sample of five sections.

std::int32_t VelmoraTableController::numberOfSectionsInTableView(TableView&) { return 5; }

// Content rows only, without the title: sections 0 to 4 give 1, 3, 5, 7 and 9, and the table shows
// one row more in each.
std::int32_t VelmoraTableController::customTableViewNumberOfRowsInSection(TableView&, std::int32_t section) {
    return 2 * section + 1;
}

std::string VelmoraTableController::customTableViewTitleForSection(TableView&, std::int32_t section) {
    return fnd::format("Section %d", int(section));
}

void VelmoraTableController::customTableViewFillCell(TableView&, TableViewCell& cell, const IndexPath& path) {
    cell.textLabel()->setText(fnd::format("Item %d", int(path.row)));
}

void VelmoraTableController::customTableViewDidSelectRowAtIndexPath(TableView&, const IndexPath&) {}

// ---- panels

Rect VelmoraTableController::panelFrame(const Rect& section, double rowHeight) {
    // The panel starts 2 points above the end of the title row and ends 2 points below the
    // section. With rows of 44, a section at y = 0 and 132 high gives y = 42 and height 92.
    double h = std::trunc(rowHeight);
    Rect f{section.minX() + 6, section.minY() + h - 2, section.width() - 12, section.height() - (h - 4)};
    // A height of 44 becomes 43, for example with rows of 40 and a section of 80, where 80 - 36 =
    // 44.
    if (std::trunc(f.size.height) == 44) f.size.height -= 1;
    return f;
}

// Returns the panels in subview order, from back to front. createPanels and the table's layout
// both keep that equal to section order, and adjustPanelsAnimated relies on it to match panels
// with sections. The pointers do not own the views.
std::vector<View*> VelmoraTableController::panels() const {
    std::vector<View*> out;
    if (!table_) return out;
    for (auto& v : table_->subviews())
        if (v->tag() == tabletag::panl) out.push_back(v.get());
    return out;
}

void VelmoraTableController::createPanels() {
    if (!table_) return;
    bool was = View::areAnimationsEnabled();
    View::setAnimationsEnabled(false);
    std::int32_t n = std::max(0, numberOfSectionsInTableView(*table_));
    double h = std::trunc(table_->rowHeight());
    // panels() returns a separate list, so taking views out of the table does not disturb this
    // loop.
    for (auto* p : panels()) p->removeFromSuperview();
    View* bg = table_->backgroundView();
    // Last section first, each just above the background, so the panels lie in section order.
    for (std::int32_t i = n - 1; i >= 0; --i) {
        auto panel = View::make<StretchedImageView>(panelBackgroundImage_);
        panel->setFrame(panelFrame(table_->rectForSection(i), h));
        // Stretches from a single column in the middle and the rows between the top and bottom
        // tenths, so the rounded corners keep their shape at any section size.
        panel->setContentStretch({0.5, 0.1, 0, 0.8});
        panel->setTag(tabletag::panl);
        if (bg && bg->superview() == table_.get()) table_->insertSubviewAbove(panel, bg);
        else table_->insertSubview(panel, 0);
    }
    updateHeight();
    // Restores the earlier setting instead of switching animations on, as the caller may have
    // turned them off itself.
    View::setAnimationsEnabled(was);
}

// Moves the existing panels to the current section rectangles without adding or removing any. The
// k-th panel belongs to section k; panels beyond the last section stay where they are, and a new
// section gets its panel only from createPanels.
void VelmoraTableController::adjustPanelsAnimated(bool animated) {
    if (!table_) return;
    double h = std::trunc(table_->rowHeight());
    std::int32_t n = table_->numberOfSections();
    auto move = [this, h, n] {
        std::int32_t k = 0;
        for (auto* p : panels()) {
            if (k < n) p->setFrame(panelFrame(table_->rectForSection(k), h));
            ++k;
        }
    };
    if (animated) View::animateWithDuration(kAdjustDuration, move);
    else View::performWithoutAnimation(move);
}

// ---- cells

void VelmoraTableController::customiseTitleCell(TableViewCell& cell) {
    cell.setSelectionStyle(TableViewCellSelectionStyle::None);
    cell.setBackgroundColor(Color::clear());
    Label* l = cell.textLabel();
    l->setFont(Font::boldSystemFontOfSize(Font::labelFontSize()));
    l->setTextColor(Color::white());
    l->setShadowColor(Color::black());
    l->setShadowOffset({0, 1});
    l->setBackgroundColor(Color::clear());
}

void VelmoraTableController::customiseContentCell(TableViewCell& cell) {
    cell.textLabel()->setFont(Font::boldSystemFontOfSize(Font::labelFontSize()));
    cell.setBackgroundColor(Color::clear());
    double w = cell.bounds().width();
    // The line is the cell's background view, so it lies behind the content. The flexible bottom
    // margin keeps it 1 point high at the top edge when the cell grows, and the tag lets
    // customTableViewCellForRowAtIndexPath find it again.
    auto line = View::make(Rect{12, 0, std::max(0.0, w - 24), 1});
    line->setBackgroundColor(Color::black());
    line->setAlpha(kLineAlpha);
    line->setAutoresizingMask(FlexibleWidth | FlexibleBottomMargin);
    line->setTag(tabletag::line);
    cell.setBackgroundView(line);
}

// The look is set once, when a cell is made; the title and its accessibility label are set on each
// use, because a reused cell still carries those of another section.
TableViewCellPtr VelmoraTableController::customTableViewCellForTitleInSection(TableView& table, std::int32_t section) {
    auto cell = table.dequeueReusableCellWithIdentifier("TitleCell");
    if (!cell) {
        cell = TableViewCell::make(TableViewCellStyle::Default, std::string("TitleCell"));
        customiseTitleCell(*cell);
    }
    std::string title = customTableViewTitleForSection(table, section);
    cell->textLabel()->setText(title);
    cell->setAccessibilityTraits(AccessibilityTraitStaticText);
    cell->setAccessibilityLabel(fnd::L("Section: ") + title);
    return cell;
}

// Subclasses override this to supply their own cell class. A null result is allowed: the caller
// then makes a VelmoraTableViewCell.
VelmoraTableController::CellClass VelmoraTableController::customContentCellClass() const {
    return [](TableViewCellStyle style, const std::string& id) -> TableViewCellPtr {
        return TableViewCell::make<VelmoraTableViewCell>(style, id);
    };
}

TableViewCellPtr VelmoraTableController::customTableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier("ContentCell");
    if (!cell) {
        // The style counts only for a cell made here; a reused one keeps the style it was made
        // with. Values outside 0 to 3 fall back to Default before the cast.
        auto style = cellStyle_ >= 0 && cellStyle_ <= 3 ? TableViewCellStyle(cellStyle_) : TableViewCellStyle::Default;
        cell = customContentCellClass()(style, "ContentCell");
        if (!cell) cell = TableViewCell::make<VelmoraTableViewCell>(style, std::string("ContentCell"));
        customiseContentCell(*cell);
    }
    cell->textLabel()->setTextColor(kContentTextColour);
    // The first content row hides its line, as it has no content row above to be divided from.
    // Both values are set each time because a cell may be reused at another row, and the tag check
    // spares a background put in by a subclass.
    if (View* line = cell->backgroundView(); line && line->tag() == tabletag::line)
        line->setAlpha(path.row == 0 ? 0 : kLineAlpha);
    // Comes last, so that a subclass can override the colour and line set above.
    customTableViewFillCell(table, *cell, path);
    return cell;
}

// ---- the table's calls

std::int32_t VelmoraTableController::tableViewNumberOfRowsInSection(TableView& table, std::int32_t section) {
    // The extra row is the title, so an empty section still shows one. A negative answer from a
    // subclass counts as 0.
    return std::max(0, customTableViewNumberOfRowsInSection(table, section)) + 1;
}

TableViewCellPtr VelmoraTableController::tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    if (path.row == 0) return customTableViewCellForTitleInSection(table, path.section);
    return customTableViewCellForRowAtIndexPath(table, {path.section, path.row - 1});
}

// A tap on the title row is dropped, so the template method never sees row -1. Table row 3 reaches
// it as content row 2.
void VelmoraTableController::tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) {
    if (path.row == 0) return;
    customTableViewDidSelectRowAtIndexPath(table, {path.section, path.row - 1});
}

// Takes a path as the template methods use it and adds the title row back: content row 0 is table
// row 1. cellForRowAtIndexPath below converts the same way.
void VelmoraTableController::deselectRowAtIndexPath(const IndexPath& contentPath, bool animated) {
    if (table_) table_->deselectRowAtIndexPath({contentPath.section, contentPath.row + 1}, animated);
}

TableViewCell* VelmoraTableController::cellForRowAtIndexPath(const IndexPath& contentPath) const {
    return table_ ? table_->cellForRowAtIndexPath({contentPath.section, contentPath.row + 1}) : nullptr;
}

// ---- VelmoraListTableController

VelmoraListTableController::VelmoraListTableController() = default;
VelmoraListTableController::~VelmoraListTableController() = default;

// The count is the same for each section, so a subclass that shows several sections must override
// this as well. Without a title list there are no rows.
std::int32_t VelmoraListTableController::customTableViewNumberOfRowsInSection(TableView&, std::int32_t) {
    return itemTitles_ ? std::int32_t(itemTitles_->size()) : 0;
}

std::string VelmoraListTableController::customTableViewTitleForSection(TableView&, std::int32_t) { return subtitle_; }

void VelmoraListTableController::customTableViewFillCell(TableView&, TableViewCell& cell, const IndexPath& path) {
    auto row = std::size_t(path.row);
    cell.textLabel()->setText(itemTitles_ && row < itemTitles_->size() ? (*itemTitles_)[row] : std::string());
    // The images and subtitles may be fewer than the titles: rows beyond them show none.
    if (itemImages_) cell.imageView()->setImage(row < itemImages_->size() ? (*itemImages_)[row] : nullptr);
    if (itemSubtitles_ && cell.detailTextLabel())
        cell.detailTextLabel()->setText(row < itemSubtitles_->size() ? (*itemSubtitles_)[row] : std::string());
    cell.setAccessoryType(row == selectedItem_ ? TableViewCellAccessoryType::Checkmark
                                               : TableViewCellAccessoryType::None);
    // Text, image and accessory may all have changed, and the cell's insets depend on their
    // frames, so the layout has to run again.
    cell.setNeedsLayout();
}

// The order matters: the selection is stored before the action runs, so the action can read the
// new row from the screen it is given, and the screen is popped last. The highlight is removed
// first, leaving the checkmark as the lasting sign.
void VelmoraListTableController::customTableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& path) {
    auto keep = weak_from_this().lock();  // popping may release the screen
    deselectRowAtIndexPath(path, true);
    setSelectedItem(std::uint32_t(path.row));
    if (target_ && actionFn_) actionFn_(this);
    if (shouldCloseOnSelect_)
        if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Chooses the style before the base class may create a cell. Subtitle style provides the second
// label that customTableViewFillCell writes to; a cell made earlier in another style may lack it,
// so that method checks.
TableViewCellPtr VelmoraListTableController::tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    setCellStyle(itemSubtitles_ ? std::int32_t(TableViewCellStyle::Subtitle) : std::int32_t(TableViewCellStyle::Default));
    return VelmoraTableController::tableViewCellForRowAtIndexPath(table, path);
}

void VelmoraListTableController::setSelectedItem(std::uint32_t item) {
    // Rows past the table's range have no cell (and must not wrap onto the title row).
    auto cellOf = [this](std::uint32_t row) -> TableViewCell* {
        // An item of 4294967295 would become row -1 and, with the title row added, table row 0;
        // 2147483647 would overflow on that addition.
        if (row >= std::uint32_t(std::numeric_limits<std::int32_t>::max())) return nullptr;
        return cellForRowAtIndexPath({0, std::int32_t(row)});
    };
    // The old mark goes before the new one is set, so choosing the same row again leaves it
    // checked. A row without a cell at this moment gets its mark from customTableViewFillCell,
    // which compares with selectedItem_. Setting the item here does not run the action.
    if (auto* old = cellOf(selectedItem_)) old->setAccessoryType(TableViewCellAccessoryType::None);
    selectedItem_ = item;
    if (auto* now = cellOf(item)) now->setAccessoryType(TableViewCellAccessoryType::Checkmark);
}

// The target is only tested for null and is neither owned nor called through: the function
// receives the screen itself. With a null target a selection runs no action, even if a function is
// set.
void VelmoraListTableController::setTarget(const void* target, std::string action, Action fn) {
    target_ = target;
    action_ = std::move(action);
    actionFn_ = std::move(fn);
}

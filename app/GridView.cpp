/*
 * Builds a scrolling grid whose sections and items are numbered purely by walking its subviews.
 * reloadData appends each section's views through reloadSection, then layoutSubviews walks them,
 * assigning index paths and frames and adding up the content height. Cell content comes from the
 * data source through loadContentForIndexPath, either at section load or once renderIfVisible
 * finds the cell in the visible band. Removal first makes views transparent, which is what layout
 * and the heading check go by, and the run loop detaches them later.
 */
#include "app/GridView.h"

#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace ui;

namespace {

constexpr double kFadeRemoval = 0.5;

/** Takes a faded view out of its superview half a second later, unless it went already. */
void removeLater(const ViewPtr& v) {
    // The weak pointer keeps the pending request from holding the view alive. The request is filed
    // under the view's address, which is how reloadData can cancel it.
    std::weak_ptr<View> weak = v;
    fnd::RunLoop::main().performSelector(v.get(), "removeFromSuperview", kFadeRemoval, [weak] {
        if (auto s = weak.lock()) s->removeFromSuperview();
    });
}

} // namespace

CollectionView::CollectionView(const Rect& frame) : ScrollView(frame) {
    setClipsToBounds(true);
    setShowsVerticalScrollIndicator(true);
    setShowsHorizontalScrollIndicator(false);
    // Cells hear a touch as the finger goes down, which their marking in editing mode relies on.
    setDelaysContentTouches(false);
    setDirectionalLockEnabled(true);
    headingLabelStyle_ = View::make<Label>(bounds());
    headingLabelStyle_->setTextColor(Color::white());
    headingLabelStyle_->setShadowColor(Color::black());
    headingLabelStyle_->setShadowOffset({0, 1});
    headingLabelStyle_->setBackgroundColor(Color::clear());
    headingLabelStyle_->setTextAlignment(TextAlignment::Left);
    // Neither this view nor the heading template is added as a subview here: a label among the
    // subviews would be laid out as a section heading.
    temporaryContentView_ = View::make(Rect{});
}

CollectionView::~CollectionView() {
    dataSource_ = nullptr;
    delegate_ = nullptr;
}

// Reserves one extra margin, then counts whole items with their margins. With 128-point items and
// 10-point margins, a width of 768 gives (768 - 10) / 138 = 5.49, so 5 columns; a width of 286
// gives exactly 2.
int CollectionView::columnsFor(double width, Size item, Size margins) {
    double per = item.width + margins.width;
    if (per <= 0) return 1;
    // One rule for the count and for a full row: n items and their margins within the width.
    int n = int(std::floor((width - margins.width) / per));
    return std::max(1, n);
}

// Any label that is not the header or footer and lacks the backdrop tag counts as a heading, so
// adding another label directly to the grid would start a new section in the layout.
bool CollectionView::isHeading(View* v) const {
    return v != headerView_.get() && v != footerView_.get() && dynamic_cast<Label*>(v) != nullptr &&
           v->tag() != kBackgroundTag;
}

void CollectionView::setEditing(bool editing) {
    if (editing == editing_) return;
    editing_ = editing;
    View::beginAnimations();
    for (const ViewPtr& v : std::vector<ViewPtr>(subviews()))
        if (CollectionViewCell* c = asCell(v.get())) c->setEditing(editing);
    View::commitAnimations();
}

void CollectionView::setHeaderView(ViewPtr v) {
    if (v == headerView_) return;
    if (headerView_) headerView_->removeFromSuperview();
    headerView_ = std::move(v);
    if (headerView_) addSubview(headerView_);
    // The header's height shifts every section below it, so the grid is laid out at once.
    layoutSubviews();
}

void CollectionView::setFooterView(ViewPtr v) {
    if (footerView_ && footerView_ != v) footerView_->removeFromSuperview();
    footerView_ = std::move(v);
    if (footerView_ && footerView_->superview() != this) addSubview(footerView_);
}

void CollectionView::reloadData() {
    for (const ViewPtr& v : std::vector<ViewPtr>(subviews())) {
        if (v == headerView_ || v == footerView_) continue;
        if (asCell(v.get()) || dynamic_cast<Label*>(v.get()) || v->tag() == kBackgroundTag) {
            // Drops a delayed removal left by removeItemsWithIndexPaths, since the view goes now.
            fnd::RunLoop::main().cancelPreviousPerformRequests(v.get());
            v->removeFromSuperview();
        }
    }
    if (dataSource_) {
        std::int32_t sections = dataSource_->numberOfSections();
        // Each call appends its views at the end, so sections must be loaded in ascending order
        // for layout to number them correctly.
        for (std::int32_t s = 0; s < sections; ++s) reloadSection(std::uint32_t(s));
    }
    layoutSubviews();
    flashScrollIndicators();
}

void CollectionView::applyInsets(std::optional<Rect>& insets) {
    insets = delegate_ ? delegate_->collectionViewCellInsets() : std::nullopt;
    if (insets) temporaryContentView_->setFrame(*insets);
}

// Appends one section's views without removing earlier ones or placing the new ones; reloadData
// does both around it. Without a data source or a delegate it adds nothing.
void CollectionView::reloadSection(std::uint32_t section) {
    if (!dataSource_ || !delegate_) return;
    std::optional<Rect> insets;
    applyInsets(insets);
    Point offset = insets ? insets->origin : Point{};
    double W = bounds().width();

    // The backdrop goes in directly before its heading: layout gives it the frame of the next
    // heading it meets, and removal looks for it one place before the heading.
    if (headingBackground_) {
        auto back = View::make<ImageView>(Rect{0, 0, W, kHeadingHeight});
        back->setImage(headingBackground_);
        back->setTag(kBackgroundTag);
        addSubview(back);
    }
    auto heading = View::make<Label>(Rect{0, 0, W, kHeadingHeight});
    const Label& style = *headingLabelStyle_;
    heading->setBackgroundColor(style.backgroundColor());
    heading->setAlpha(style.alpha());
    heading->setOpaque(style.isOpaque());
    heading->setTextColor(style.textColor());
    heading->setShadowColor(style.shadowColor());
    heading->setShadowOffset(style.shadowOffset());
    heading->setTextAlignment(style.textAlignment());
    heading->setFont(style.font());
    heading->setText(dataSource_->titleForHeaderInSection(std::int32_t(section)));
    addSubview(heading);

    std::int32_t count = dataSource_->numberOfItemsInSection(std::int32_t(section));
    for (std::int32_t i = 0; i < count; ++i) {
        IndexPath ip(std::int32_t(section), i);
        ViewPtr cellView = delegate_->collectionCellForIndexPath(ip);
        CollectionViewCell* cell = asCell(cellView.get());
        // A null view or one that does not adopt CollectionViewCell is left out, as layout could
        // neither number nor place it.
        if (!cell) continue;
        cell->setIndexPath(ip);
        cellView->setExclusiveTouch(true);
        // No value from rendered() means the content is built now; true or false leaves it to
        // renderIfVisible.
        if (!cell->rendered().has_value()) loadContentForIndexPath(ip, cellView.get(), insets.has_value(), offset);
        addSubview(cellView);
    }
}

void CollectionView::loadContentForIndexPath(const IndexPath& indexPath, View* cell, bool doInsets, Point offset) {
    if (!dataSource_ || !cell) return;
    if (!doInsets) {
        dataSource_->create(true, cell, cell, indexPath);
        return;
    }
    // The content is built in a view that has the insets' frame, then moved over. Adding the
    // insets' origin turns its coordinates into the cell's: with an origin of (8, 6), a subview at
    // (10, 20) lands at (18, 26).
    dataSource_->create(true, temporaryContentView_.get(), cell, indexPath);
    for (const ViewPtr& v : std::vector<ViewPtr>(temporaryContentView_->subviews())) {
        v->removeFromSuperview();
        v->setFrame(v->frame().offsetBy(offset.x, offset.y));
        cell->addSubview(v);
    }
}

void CollectionView::renderIfVisible(View* v, double bandTop, double bandBottom, const std::optional<Rect>& insets) {
    CollectionViewCell* cell = asCell(v);
    if (!cell) return;
    Rect f = v->frame();
    // Both tests are strict, so a cell that only touches the band is not loaded. For a band from 0
    // to 1000, a cell starting at 999 is built and one starting at 1000 waits.
    if (!(f.origin.y < bandBottom && f.origin.y + f.height() > bandTop)) return;
    std::optional<bool> r = cell->rendered();
    // Cells without a value got their content when the section was loaded, and true means it is
    // already there; building again would add a second set of subviews.
    if (!r.has_value() || *r) return;
    loadContentForIndexPath(cell->indexPath(), v, insets.has_value(), insets ? insets->origin : Point{});
    cell->setRendered();
}

void CollectionView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // While the user scrolls, positions stay as they are and only newly visible cells are filled.
    // A frame change sets resizing_, which forces the full layout even in mid-scroll.
    if ((isDragging() || isTracking() || isDecelerating()) && !resizing_) {
        checkForRequiredRendering();
        return;
    }
    resizing_ = false;
    const double W = bounds().width(), H = bounds().height();
    const double iW = itemSize_.width, iH = itemSize_.height, mW = itemMargins_.width, mH = itemMargins_.height;
    const int n = columnsFor(W, itemSize_, itemMargins_);
    // Centres a row counted with one margin per item. At width 768 with 5 columns of 138, x0 is
    // (768 - 690) / 2 = 39.
    const double x0 = (W - n * (iW + mW)) / 2;

    // Without a header, the 35 added before a heading puts the first one at y = 5; with a header
    // 100 high it sits at 135.
    double y = -30;
    if (headerView_) {
        y = headerView_->frame().height();
        headerView_->setCenter({W / 2, headerView_->center().y});
    }
    std::optional<Rect> insets;
    applyInsets(insets);
    const double bandTop = contentOffset().y, bandBottom = bandTop + H;

    double x = 0;
    int column = 0;
    std::int32_t section = -1, item = 0;
    View* pendingBackground = nullptr;
    for (const ViewPtr& v : std::vector<ViewPtr>(subviews())) {
        View* view = v.get();
        if (view == headerView_.get() || view == footerView_.get()) continue;
        // Views fading out take no space and no number, so the remaining items close up and are
        // renumbered while the old views are still attached.
        if (view->alpha() < 0.5) continue;
        if (view->tag() == kBackgroundTag) {
            pendingBackground = view;
            continue;
        }
        if (isHeading(view)) {
            // A partly filled row has not been added to y yet, while a full row was added when it
            // wrapped. With 5 columns, 7 cells need this step and 10 do not.
            if (column > 0) y += mH + iH;
            y += 35;
            Rect f = headingLabelStyle_->textAlignment() == TextAlignment::Center
                         ? Rect{0, y, W, kHeadingHeight}
                         : Rect{10, y, W - 2 * mW - 20, kHeadingHeight};
            view->setFrame(f);
            if (pendingBackground) pendingBackground->setFrame(f);
            y += mH + 54;
            x = 0;
            column = 0;
            pendingBackground = nullptr;
            ++section;
            item = 0;
            continue;
        }
        if (CollectionViewCell* cell = asCell(view)) {
            // Index path and frame must be set before renderIfVisible, which tests the frame and
            // asks the data source for content by the index path.
            cell->setIndexPath(IndexPath(section, item));
            view->setFrame({x0 + x, y, iW, iH});
            renderIfVisible(view, bandTop, bandBottom, insets);
            x += mW + iW;
            if (++column >= n) {
                x = 0;
                column = 0;
                y += mH + iH;
            }
            ++item;
        }
    }
    if (column > 0) y += mH + iH;
    if (footerView_) {
        Rect f = footerView_->frame();
        // The footer follows the content but never sits above minimumBeforeFooter_: content ending
        // at 400 with a minimum of 600 puts it at 600.
        f.origin.y = std::max(y, minimumBeforeFooter_);
        footerView_->setFrame(f);
        y = f.origin.y + f.height();
    }
    setContentSize({W, y});
}

void CollectionView::checkForRequiredRendering() {
    std::optional<Rect> insets;
    applyInsets(insets);
    const double bandTop = contentOffset().y, bandBottom = bandTop + bounds().height();
    for (const ViewPtr& v : std::vector<ViewPtr>(subviews())) renderIfVisible(v.get(), bandTop, bandBottom, insets);
}

// Works on one snapshot in two passes: cells are made transparent first, so that the heading pass
// can tell from alpha which sections still show something. A section that had no cells beforehand
// loses its heading too.
void CollectionView::removeItemsWithIndexPaths(const std::set<IndexPath>& indexPaths) {
    std::vector<ViewPtr> views(subviews());
    for (const ViewPtr& v : views) {
        CollectionViewCell* cell = asCell(v.get());
        if (cell && v->alpha() > 0 && indexPaths.count(cell->indexPath())) {
            v->setAlpha(0);
            removeLater(v);
        }
    }
    // A heading with no visible cell before the next heading (or the end) goes, with the
    // backdrop added just before it.
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (!isHeading(views[i].get()) || views[i]->alpha() <= 0) continue;
        bool hasCell = false;
        for (std::size_t j = i + 1; j < views.size() && !isHeading(views[j].get()); ++j)
            if (asCell(views[j].get()) && views[j]->alpha() > 0) hasCell = true;
        if (hasCell) continue;
        views[i]->setAlpha(0);
        removeLater(views[i]);
        if (i > 0 && views[i - 1]->tag() == kBackgroundTag) {
            views[i - 1]->setAlpha(0);
            removeLater(views[i - 1]);
        }
    }
    // Closes the gaps at once and may load cells that move into view, using their new index paths.
    layoutSubviews();
}

View* CollectionView::cellAtIndexPath(const IndexPath& indexPath) const {
    for (const ViewPtr& v : subviews())
        if (CollectionViewCell* c = asCell(v.get()); c && c->indexPath() == indexPath) return v.get();
    return nullptr;
}

void CollectionView::ensureCellIsVisible(View* cell) {
    if (cell) scrollRectToVisible(cell->frame(), true);
}

void CollectionView::setFrame(const Rect& frame) {
    // Set before the base call, so that any layout it causes already sees the flag.
    resizing_ = true;
    ScrollView::setFrame(frame);
}

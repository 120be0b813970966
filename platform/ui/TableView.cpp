/*
 * Shows a data source's rows in a scrolling view, with cells only for the rows that meet the
 * bounds. The counts, titles and heights are measured into sections with running row tops; the
 * geometry queries read those, and tile compares them with the bounds to retire, reuse and create
 * cells and section bands. Content is therefore measured before it is tiled, and a scroll reaches
 * tile through the layout pass. Row edits are gathered between beginUpdates and endUpdates and
 * applied as one change, in which surviving rows slide to their new places. The selection and an
 * open Delete button are held as index paths, so an update moves or clears them with their rows.
 */
#include "platform/ui/TableView.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/touch/Recognizers.h"

#include <algorithm>
#include <cmath>

namespace ui {

/** The leftward drag that shows a row's Delete button. It begins only for a mainly horizontal
    drag on a row that can be deleted (or, rightward, on the row whose button shows), so every
    other drag is left to the table's scrolling pan. */
class TableSwipeRecognizer final : public PanGestureRecognizer {
public:
    explicit TableSwipeRecognizer(TableView* table) : table_(table) {}
    // Set to null by the table's destructor, as the recogniser is shared and can outlive the
    // table.
    TableView* table_;
    // The row where the drag set out, fixed when the drag is about to begin; handleSwipe keeps to
    // it wherever the finger goes afterwards.
    std::optional<IndexPath> row;

    // Takes the translation off the current point to find where the finger went down: at x = 200
    // after moving by -30 the start was 230.
    std::optional<IndexPath> rowAtStart() const {
        if (!table_) return {};
        Point now = locationInView(table_);
        Point t = translationInView(table_);
        return table_->indexPathForRowAtPoint({now.x - t.x, now.y - t.y});
    }

protected:
    bool shouldBeginWithTranslation(Point t) override {
        // A tie counts as vertical and is left to scrolling.
        if (!table_ || std::fabs(t.x) <= std::fabs(t.y)) return false;
        row = rowAtStart();
        if (!row) return false;
        if (t.x > 0) return table_->swipedRow() == row;
        return !table_->isEditing() && table_->canSwipeToDelete(*row);
    }
};

namespace {

/** The grey band of a plain section header. */
class PlainHeaderView final : public View {
public:
    explicit PlainHeaderView(const std::string& title) {
        setBackgroundColor(Color(0.57, 0.62, 0.68, 0.92));
        label_ = View::make<Label>();
        label_->setBackgroundColor(Color::clear());
        label_->setFont(Font::boldSystemFontOfSize(Font::labelFontSize() + 1));
        label_->setTextColor(Color::white());
        label_->setShadowColor(Color::grey(0, 0.44));
        label_->setShadowOffset({0, 1});
        label_->setText(title);
        addSubview(label_);
    }
    Label* label() const { return label_.get(); }
    void layoutSubviews() override {
        Rect b = bounds();
        // Leaves 12 points on either side; a band narrower than 24 gets a label of zero width, not
        // a negative one.
        label_->setFrame({12, 0, std::max(0.0, b.width() - 24), b.height()});
    }

private:
    std::shared_ptr<Label> label_;
};

bool contains(const std::vector<IndexPath>& v, const IndexPath& p) {
    return std::find(v.begin(), v.end(), p) != v.end();
}

} // namespace

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    // Lets a table with few rows still be dragged and spring back.
    setAlwaysBounceVertical(true);
    setBackgroundColor(Color::white());
    // Only created here; installSwipe attaches it once a shared_ptr owns the table.
    swipeRecognizer_ = GestureRecognizer::make<TableSwipeRecognizer>(this);
    swipeRecognizer_->addTarget(this, "swipeToDelete:", [this](GestureRecognizer&) { handleSwipe(); });
}

TableView::~TableView() {
    if (auto* s = static_cast<TableSwipeRecognizer*>(swipeRecognizer_.get())) s->table_ = nullptr;
}

void TableView::installSwipe() {
    // Does its work once, on the first call with an owner. An earlier call leaves swipeInstalled_
    // unset, so the next move into a superview or window tries again.
    if (swipeInstalled_ || weak_from_this().expired()) return;
    swipeInstalled_ = true;
    // Makes sure the scrolling pan is listed before the swipe; it does nothing if the base class
    // has already done so.
    installRecognizers();
    addGestureRecognizer(*this, swipeRecognizer_);
}

void TableView::didMoveToSuperview() {
    ScrollView::didMoveToSuperview();
    installSwipe();
}

void TableView::didMoveToWindow() {
    ScrollView::didMoveToWindow();
    installSwipe();
}

// weak_from_this points at a base type, so it is locked to be cast. Without an owner the result is
// empty, and the closures that hold it do nothing.
std::weak_ptr<TableView> TableView::weakSelf() {
    return std::static_pointer_cast<TableView>(weak_from_this().lock());
}

void TableView::setDataSource(TableViewDataSource* s) {
    if (s == dataSource_) return;
    dataSource_ = s;
    if (!s) {
        // Nothing may call a source that has gone.
        retireAll();
        sections_.clear();
        contentHeight_ = 0;
    }
    // The new source is asked at the next layout, or sooner by a call that goes through
    // ensureLoaded.
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setTableDelegate(TableViewDelegate* d) {
    if (d == tableDelegate_) return;
    tableDelegate_ = d;
    // The same object also receives the scroll view's callbacks.
    setDelegate(d);
    // Heights, header views and editing styles come from the delegate, so a table already loaded
    // has to be read again.
    if (loaded_) {
        loaded_ = false;
        setNeedsLayout();
    }
}

void TableView::setRowHeight(double h) {
    if (h == rowHeight_) return;
    rowHeight_ = h;
    // Before the first load there is nothing to correct, as reloadData will measure with the new
    // height.
    if (loaded_) {
        measure();
        layoutGeometry();
        tile();
    }
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle s) {
    separatorStyle_ = s;
    // Only cells on screen need this; others get the current style from configure when tile brings
    // them in.
    for (auto& [p, c] : visible_) configure(*c, p);
}

void TableView::setSeparatorColor(Color c) {
    separatorColour_ = c;
    for (auto& [p, cell] : visible_) configure(*cell, p);
}

void TableView::setBackgroundView(ViewPtr v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    if (backgroundView_) {
        // At index 0 it lies beneath the cells and bands.
        insertSubview(backgroundView_, 0);
        backgroundView_->setFrame(bounds());
    }
}

void TableView::setTableHeaderView(ViewPtr v) {
    if (headerView_) headerView_->removeFromSuperview();
    headerView_ = std::move(v);
    if (headerView_) addSubview(headerView_);
    if (loaded_) {
        // The header's height is where the first section starts, so a change shifts the top of
        // each section below it.
        measure();
        layoutGeometry();
        tile();
    }
}

void TableView::setTableFooterView(ViewPtr v) {
    if (footerView_) footerView_->removeFromSuperview();
    footerView_ = std::move(v);
    if (footerView_) addSubview(footerView_);
    if (loaded_) {
        // The footer counts towards contentHeight_, which sets the scroll range.
        measure();
        layoutGeometry();
        tile();
    }
}

// ---- data

std::int32_t TableView::numberOfRowsInSection(std::int32_t section) const {
    if (section < 0 || section >= numberOfSections()) return 0;
    return sections_[std::size_t(section)].rows();
}

// Builds the new sections apart and moves them in at the end, so a callback that queries the table
// meanwhile gets the complete old layout and not half of the new one.
void TableView::measure() {
    std::vector<Section> out;
    std::int32_t n = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInTableView(*this)) : 0;
    out.resize(std::size_t(n));
    double y = headerView_ ? headerView_->frame().height() : 0;
    for (std::int32_t s = 0; s < n; ++s) {
        Section& sec = out[std::size_t(s)];
        sec.top = y;
        sec.headerTitle = dataSource_->tableViewTitleForHeaderInSection(*this, s);
        sec.footerTitle = dataSource_->tableViewTitleForFooterInSection(*this, s);
        auto hh = tableDelegate_ ? tableDelegate_->tableViewHeightForHeaderInSection(*this, s) : std::nullopt;
        auto fh = tableDelegate_ ? tableDelegate_->tableViewHeightForFooterInSection(*this, s) : std::nullopt;
        // A height from the delegate wins, even for an empty title; without one, a title earns the
        // plain height and no title gives none. Negative heights become zero.
        sec.headerHeight = std::max(0.0, hh.value_or(sec.headerTitle.empty() ? 0 : kPlainHeaderHeight));
        sec.footerHeight = std::max(0.0, fh.value_or(sec.footerTitle.empty() ? 0 : kPlainHeaderHeight));
        std::int32_t rows = std::max(0, dataSource_->tableViewNumberOfRowsInSection(*this, s));
        // One entry more than there are rows: entry i is the top of row i, counted from the first
        // row, and the last entry is the bottom of the last row. Heights of 44, 60 and 44 give 0,
        // 44, 104, 148.
        sec.rowTops.reserve(std::size_t(rows) + 1);
        double r = 0;
        sec.rowTops.push_back(0);
        for (std::int32_t i = 0; i < rows; ++i) {
            auto h = tableDelegate_ ? tableDelegate_->tableViewHeightForRowAtIndexPath(*this, {s, i}) : std::nullopt;
            double rh = h.value_or(rowHeight_);
            // The negated comparison also catches NaN. Bad heights fall back to rowHeight_,
            // because the binary searches over rowTops need them in ascending order.
            if (!(rh >= 0) || !std::isfinite(rh)) rh = rowHeight_;
            r += rh;
            sec.rowTops.push_back(r);
        }
        y += sec.height();
    }
    // Remembered so that layoutSubviews can notice a header or footer view that has changed its
    // own height.
    measuredHeader_ = headerView_ ? headerView_->frame().height() : 0;
    measuredFooter_ = footerView_ ? footerView_->frame().height() : 0;
    contentHeight_ = y + measuredFooter_;
    sections_ = std::move(out);
}

void TableView::layoutGeometry() {
    double w = bounds().width();
    Size want{w, contentHeight_};
    // Runs after measure, whose contentHeight_ it uses. Comparing first spares the indicators an
    // update on each layout pass.
    if (contentSize() != want) setContentSize(want);
    placeDecorations();
}

void TableView::placeDecorations() {
    Rect b = bounds();
    if (backgroundView_) {
        // The background takes the bounds, origin included, so it travels with the offset and
        // seems to stand still behind the rows.
        if (backgroundView_->frame() != b) backgroundView_->setFrame(b);
    }
    if (headerView_) {
        Rect f = headerView_->frame();
        // Header and footer keep their own height and take only the width from the table.
        Rect want{0, 0, b.width(), f.height()};
        if (f != want) headerView_->setFrame(want);
    }
    if (footerView_) {
        Rect f = footerView_->frame();
        // Its height is part of contentHeight_, so it ends exactly where the content does.
        Rect want{0, contentHeight_ - f.height(), b.width(), f.height()};
        if (f != want) footerView_->setFrame(want);
    }
}

void TableView::ensureLoaded() {
    if (!loaded_) reloadData();
}

void TableView::reloadData() {
    // The old cells reach the reuse store before new ones are asked for, so the source can dequeue
    // them during this same reload.
    retireAll();
    for (auto& [s, v] : headers_) v->removeFromSuperview();
    for (auto& [s, v] : footers_) v->removeFromSuperview();
    headers_.clear();
    footers_.clear();
    // Index paths of the old rows mean nothing for the new ones, so what is held by path is
    // dropped.
    selected_.reset();
    swiped_.reset();
    pending_ = {};
    // Set before the steps below: tile refuses to run without it, and a callback that ends in
    // ensureLoaded would otherwise start the reload again.
    loaded_ = true;
    measure();
    layoutGeometry();
    tile();
    setNeedsLayout();
}

// Reloading some sections reloads the whole table, so the selection is cleared too.
void TableView::reloadSections(const std::vector<std::int32_t>&, TableViewRowAnimation) { reloadData(); }

void TableView::beginUpdates() {
    // Batches nest; only the outermost one starts with an empty list.
    if (updateDepth_++ == 0) pending_ = {};
}

void TableView::endUpdates() {
    if (updateDepth_ == 0) {
        fnd::Log("TableView: endUpdates without beginUpdates");
        return;
    }
    if (--updateDepth_ > 0) return;
    // Taken out and reset before it is applied, so a callback during the update can open a batch
    // of its own.
    PendingUpdate u = std::move(pending_);
    pending_ = {};
    applyUpdate(std::move(u));
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    // Makes a lone call a batch of one that is applied at once; inside an open batch it only adds
    // to the list.
    beginUpdates();
    pending_.inserts.insert(pending_.inserts.end(), paths.begin(), paths.end());
    // One animation serves all insertions of a batch, and the last call sets it.
    pending_.insertAnimation = animation;
    endUpdates();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    beginUpdates();
    pending_.deletes.insert(pending_.deletes.end(), paths.begin(), paths.end());
    pending_.deleteAnimation = animation;
    endUpdates();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    beginUpdates();
    pending_.reloads.insert(pending_.reloads.end(), paths.begin(), paths.end());
    // A reload is carried out as a removal plus an arrival, so it lends its animation to both,
    // unless the batch already has real insertions or deletions with their own.
    pending_.insertAnimation = pending_.inserts.empty() ? animation : pending_.insertAnimation;
    pending_.deleteAnimation = pending_.deletes.empty() ? animation : pending_.deleteAnimation;
    endUpdates();
}

// Expects the source to report the new counts already. Deletions and reloads are numbered by the
// rows before the update, insertions by the rows after it. Counts that do not fit are logged and
// lead to a full reload without animation.
void TableView::applyUpdate(PendingUpdate u) {
    if (!loaded_) {
        reloadData();
        return;
    }
    std::vector<Section> old = sections_;
    std::map<IndexPath, Rect> oldRects;
    // The same sum as rectForRowAtIndexPath, but over the old sections, since measure is about to
    // replace the current ones.
    auto oldRect = [&](const IndexPath& p) -> std::optional<Rect> {
        if (p.section < 0 || std::size_t(p.section) >= old.size()) return {};
        const Section& s = old[std::size_t(p.section)];
        if (p.row < 0 || p.row >= s.rows()) return {};
        double top = s.top + s.headerHeight + s.rowTops[std::size_t(p.row)];
        return Rect{0, top, bounds().width(), s.rowTops[std::size_t(p.row) + 1] - s.rowTops[std::size_t(p.row)]};
    };
    measure();
    if (sections_.size() != old.size()) {
        fnd::Log("TableView: the number of sections changed in a row update (%d to %d); reloading",
                 int(old.size()), int(sections_.size()));
        reloadData();
        return;
    }

    // Old rows to new rows, section by section: deleted and reloaded rows leave, the survivors keep
    // their order in the places that no insertion takes.
    std::map<IndexPath, IndexPath> moved;
    std::vector<IndexPath> gone, fresh;  // old paths that leave, new paths that arrive
    for (std::size_t s = 0; s < old.size(); ++s) {
        std::int32_t sec = std::int32_t(s);
        std::int32_t oldN = old[s].rows(), newN = sections_[s].rows();
        // The sets drop duplicates, and the range tests drop paths that name no row. A row both
        // deleted and reloaded counts as deleted.
        std::set<std::int32_t> del, rel, ins;
        for (auto& p : u.deletes)
            if (p.section == sec && p.row >= 0 && p.row < oldN) del.insert(p.row);
        for (auto& p : u.reloads)
            if (p.section == sec && p.row >= 0 && p.row < oldN && !del.count(p.row)) rel.insert(p.row);
        for (auto& p : u.inserts)
            if (p.section == sec && p.row >= 0 && p.row < newN) ins.insert(p.row);
        // Survivors are old rows not deleted, free rows are new places not taken by an insertion,
        // and the two lists are paired in order. Five rows with row 1 deleted and one inserted at
        // 0 pair 0, 2, 3, 4 with 1, 2, 3, 4.
        std::vector<std::int32_t> survivors, freeRows;
        for (std::int32_t r = 0; r < oldN; ++r)
            if (!del.count(r)) survivors.push_back(r);
        for (std::int32_t r = 0; r < newN; ++r)
            if (!ins.count(r)) freeRows.push_back(r);
        // Equal lengths mean that the old count, less deletions plus insertions, is the new count.
        // Anything else cannot be paired.
        if (survivors.size() != freeRows.size()) {
            fnd::Log("TableView: section %d had %d rows, deleted %d and inserted %d, but now has %d; reloading",
                     sec, oldN, int(del.size()), int(ins.size()), newN);
            // Puts back the layout that the cells on screen belong to while reloadData retires
            // them; it then measures again.
            sections_ = old;
            reloadData();
            return;
        }
        for (std::size_t i = 0; i < survivors.size(); ++i) {
            IndexPath from{sec, survivors[i]}, to{sec, freeRows[i]};
            // A reloaded row takes part in the pairing to learn its new place, then its old cell
            // leaves and a new one arrives there.
            if (rel.count(survivors[i])) {
                gone.push_back(from);
                fresh.push_back(to);
            } else {
                moved[from] = to;
            }
        }
        for (auto r : del) gone.push_back({sec, r});
        for (auto r : ins) fresh.push_back({sec, r});
    }

    // The selection and an open Delete button follow their rows.
    auto follow = [&](std::optional<IndexPath>& p) {
        if (!p) return;
        auto it = moved.find(*p);
        // Rows deleted or reloaded are not in moved, so a selection or open button on them is
        // cleared.
        if (it != moved.end()) p = it->second;
        else p.reset();
    };
    std::optional<IndexPath> swipedBefore = swiped_;
    follow(selected_);
    follow(swiped_);
    // The delegate was told that editing began, so it hears the end even though the row went. It
    // gets the old path because there is no new one.
    if (swipedBefore && !swiped_ && tableDelegate_) tableDelegate_->tableViewDidEndEditingRowAtIndexPath(*this, *swipedBefore);

    bool animate = areAnimationsEnabled();
    std::map<IndexPath, TableViewCellPtr> survivors;
    std::map<TableViewCell*, Rect> startFrames;
    for (auto& [path, cell] : visible_) {
        auto it = moved.find(path);
        // Absent from moved means deleted or reloaded; in both cases the old cell leaves with the
        // deletion animation.
        if (it == moved.end()) {
            bool deleted = contains(u.deletes, path);
            animateOut(cell, deleted ? u.deleteAnimation : u.deleteAnimation);
            continue;
        }
        survivors[it->second] = cell;
        // Kept by cell and not by path, as the path may change with this update.
        startFrames[cell.get()] = cell->frame();
    }
    // Surviving cells are filed under their new paths before tile runs, so it keeps them and does
    // not ask the source for others.
    visible_ = std::move(survivors);
    // Titles, views and places of the bands may all differ now, so tile makes them afresh.
    for (auto& [p, v] : headers_) v->removeFromSuperview();
    for (auto& [p, v] : footers_) v->removeFromSuperview();
    headers_.clear();
    footers_.clear();
    layoutGeometry();
    // Comes before tile, so that the rows tiled are those around the final offset.
    clampOffset();

    // Cells shown now: survivors start where they were (or where their row was), arrivals come in.
    std::set<IndexPath> before;
    for (auto& [p, c] : visible_) before.insert(p);
    // Brings in missing cells and gives the final frames; the loop below puts the movers back to
    // where their animation starts.
    tile();
    std::vector<std::pair<TableViewCell*, Rect>> moves;
    for (auto& [path, cell] : visible_) {
        Rect target = cell->frame();
        if (std::find(fresh.begin(), fresh.end(), path) != fresh.end()) {
            if (!before.count(path)) animateIn(*cell, u.insertAnimation);
            continue;
        }
        std::optional<Rect> start;
        if (auto it = startFrames.find(cell.get()); it != startFrames.end()) start = it->second;
        else {
            // The cell is new but its row is not: the row was off screen before the update, so it
            // slides in from its old place.
            for (auto& [from, to] : moved)
                if (to == path) start = oldRect(from);
        }
        if (animate && start && *start != target) {
            // Put back without animation, so that only the move to the target, run for all rows
            // together below, is seen.
            View::performWithoutAnimation([&] { cell->setFrame(*start); });
            moves.emplace_back(cell.get(), target);
        }
    }
    if (!moves.empty()) {
        std::vector<std::pair<std::weak_ptr<View>, Rect>> targets;
        for (auto& [c, r] : moves) targets.emplace_back(c->weak_from_this(), r);
        View::animateWithDuration(kUpdateAnimationDuration, [targets] {
            for (auto& [w, r] : targets)
                if (auto v = w.lock()) v->setFrame(r);
        });
    }
    setNeedsLayout();
}

void TableView::animateOut(const TableViewCellPtr& cell, TableViewRowAnimation animation) {
    if (cell->isHighlighted()) cell->setHighlighted(false, false);
    if (animation == TableViewRowAnimation::None || !areAnimationsEnabled()) {
        retire(cell);
        return;
    }
    // The cell has left the list of visible ones but is still a subview while it animates. This
    // list lets a reload collect it before the animation ends.
    leaving_.push_back(cell);
    auto weak = weakSelf();
    std::weak_ptr<TableViewCell> wc = cell;
    Rect f = cell->frame();
    View::animateWithDuration(kUpdateAnimationDuration, [cell, animation, f] {
        switch (animation) {
        // Slides out by its full width: a cell 320 wide at x = 0 ends at -320.
        case TableViewRowAnimation::Left: cell->setFrame(f.offsetBy(-f.width(), 0)); break;
        case TableViewRowAnimation::Right: cell->setFrame(f.offsetBy(f.width(), 0)); break;
        default: cell->setAlpha(0); break;
        }
    }, [weak, wc](bool) {
        auto self = weak.lock();
        auto c = wc.lock();
        if (!self || !c) return;
        auto it = std::find(self->leaving_.begin(), self->leaving_.end(), c);
        if (it == self->leaving_.end()) return;  // a reload took it already
        self->leaving_.erase(it);
        // Only now can the cell be reused; retire also restores the opacity that a fade took away.
        self->retire(c);
    });
}

// The reverse of animateOut: the cell starts one width aside, or transparent, and ends at the
// frame tile gave it.
void TableView::animateIn(TableViewCell& cell, TableViewRowAnimation animation) {
    if (animation == TableViewRowAnimation::None || !areAnimationsEnabled()) return;
    Rect f = cell.frame();
    View::performWithoutAnimation([&] {
        switch (animation) {
        case TableViewRowAnimation::Left: cell.setFrame(f.offsetBy(-f.width(), 0)); break;
        case TableViewRowAnimation::Right: cell.setFrame(f.offsetBy(f.width(), 0)); break;
        default: cell.setAlpha(0); break;
        }
    });
    std::weak_ptr<View> wc = cell.weak_from_this();
    View::animateWithDuration(kUpdateAnimationDuration, [wc, f] {
        if (auto c = wc.lock()) {
            c->setFrame(f);
            c->setAlpha(1);
        }
    });
}

void TableView::clampOffset() {
    Point o = contentOffset();
    // Content of 1000 in a view of 400 without insets allows 600; content of 300 allows 0, never
    // less than the top rest position.
    double maxY = std::max(-contentInset().top, contentHeight_ + contentInset().bottom - bounds().height());
    // Only an offset beyond the end is corrected, as happens when rows go. A drag in progress is
    // left alone, because its release brings the content back.
    if (o.y > maxY && !isDragging()) setContentOffset({o.x, maxY});
}

// ---- cells

TableViewCellPtr TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = reuse_.find(identifier);
    if (it == reuse_.end() || it->second.empty()) return nullptr;
    // Hands out the cell retired last. A null answer above tells the source to create one.
    TableViewCellPtr c = std::move(it->second.back());
    it->second.pop_back();
    c->prepareForReuse();
    return c;
}

std::size_t TableView::reusableCellCount() const {
    std::size_t n = 0;
    for (auto& [id, v] : reuse_) n += v.size();
    return n;
}

void TableView::enqueue(const TableViewCellPtr& cell) {
    // A cell without an identifier could not be asked for again, so it is simply let go.
    if (!cell->reuseIdentifier().empty()) reuse_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::retire(const TableViewCellPtr& cell) {
    // Through the virtual removal, so a row can hold on to what it shows until the turn ends.
    cell->removeFromSuperview();
    if (cell->isHighlighted()) cell->setHighlighted(false, false);
    cell->hideDeleteConfirmation();
    // A cell that faded out would otherwise come back invisible when reused.
    View::performWithoutAnimation([&] { cell->setAlpha(1); });
    enqueue(cell);
}

void TableView::retireAll() {
    // The lists are emptied before the cells are retired, so code called on the way finds no cell
    // that is already leaving.
    auto cells = std::move(visible_);
    visible_.clear();
    for (auto& [p, c] : cells) retire(c);
    auto leaving = std::move(leaving_);
    leaving_.clear();
    for (auto& c : leaving) {
        // Ends the leaving animation early; its completion no longer finds the cell in leaving_
        // and does nothing, so the cell is not retired twice.
        c->layer().removeAllAnimations();
        retire(c);
    }
}

TableViewCellPtr TableView::makeCell(const IndexPath& path) {
    TableViewCellPtr cell = dataSource_ ? dataSource_->tableViewCellForRowAtIndexPath(*this, path) : nullptr;
    if (!cell) {
        fnd::Log("TableView: the data source gave no cell for row %d of section %d", path.row, path.section);
        // A row always gets some cell, if only a blank one, so tile need not handle null.
        cell = TableViewCell::make(TableViewCellStyle::Default, std::string{});
    }
    return cell;
}

// Sets everything that depends on the row or on the table's state, because a reused cell still
// carries what its previous row had.
void TableView::configure(TableViewCell& cell, const IndexPath& path) {
    bool canEdit = dataSource_ && dataSource_->tableViewCanEditRowAtIndexPath(*this, path);
    cell.setEditingStyle(editingStyleFor(path));
    cell.setShouldIndentWhileEditing(
        canEdit && (!tableDelegate_ || tableDelegate_->tableViewShouldIndentWhileEditingRowAtIndexPath(*this, path)));
    if (cell.isEditing() != editing_) cell.setEditing(editing_, false);
    bool sel = selected_ == path;
    if (cell.isSelected() != sel) cell.setSelected(sel, false);
    if (separatorStyle_ == TableViewCellSeparatorStyle::SingleLine) cell.setSeparator(separatorColour_);
    else cell.setSeparator(std::nullopt);
    // The cell stores these handlers and the table owns the cell, so a strong reference would keep
    // both alive for ever.
    auto weak = weakSelf();
    cell.onEditingControlTapped = [weak](TableViewCell& c) {
        if (auto t = weak.lock()) t->editingControlTapped(c);
    };
    cell.onAccessoryButtonTapped = [weak](TableViewCell& c) {
        if (auto t = weak.lock()) t->accessoryTapped(c);
    };
}

void TableView::tile() {
    // The source and delegate are called below and may trigger layout again; tiling_ turns away
    // such a nested pass while visible_ is being changed.
    if (!loaded_ || tiling_) return;
    tiling_ = true;
    Rect b = bounds();
    double top = b.minY(), bottom = b.maxY();
    std::set<IndexPath> want;
    std::set<std::int32_t> wantHeaders, wantFooters;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Section& sec = sections_[s];
        double secTop = sec.top, secBottom = sec.top + sec.height();
        if (secBottom <= top || secTop >= bottom) continue;
        if (sec.headerHeight > 0 && secTop + sec.headerHeight > top && secTop < bottom) wantHeaders.insert(std::int32_t(s));
        double footTop = secBottom - sec.footerHeight;
        if (sec.footerHeight > 0 && secBottom > top && footTop < bottom) wantFooters.insert(std::int32_t(s));
        double rowsTop = secTop + sec.headerHeight;
        // The first row whose bottom lies below the top edge, and on while tops lie above the bottom.
        auto first = std::upper_bound(sec.rowTops.begin() + 1, sec.rowTops.end(), top - rowsTop);
        for (auto it = first; it != sec.rowTops.end(); ++it) {
            double rowTop = rowsTop + *(it - 1);
            if (rowTop >= bottom) break;
            if (*it == *(it - 1)) continue;  // rows of no height get no cell
            want.insert({std::int32_t(s), std::int32_t(it - sec.rowTops.begin() - 1)});
        }
    }
    // Leave first, so that the rows coming in can reuse the cells going out.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (want.count(it->first)) {
            ++it;
            continue;
        }
        auto cell = it->second;
        it = visible_.erase(it);
        retire(cell);
    }
    for (auto& path : want) {
        Rect r = rectForRowAtIndexPath(path);
        auto it = visible_.find(path);
        if (it != visible_.end()) {
            // A cell whose position is animating is left alone, or a layout pass during an update
            // would cut its slide short.
            if (it->second->frame() != r && !it->second->layer().isAnimating(LayerProperty::Position))
                it->second->setFrame(r);
            continue;
        }
        auto cell = makeCell(path);
        // A dequeued cell may still sit in another view, so it is moved over; one already here
        // keeps its place in the view order.
        if (cell->superview() != this) {
            if (cell->superview()) cell->removeFromSuperview();
            addSubview(cell);
        }
        // A reused cell still has its old frame and would otherwise be seen gliding over from
        // there.
        View::performWithoutAnimation([&] { cell->setFrame(r); });
        configure(*cell, path);
        cell->layoutIfNeeded();
        // Recorded before the delegate is told, so that indexPathForCell already works inside its
        // callback.
        visible_[path] = cell;
        if (tableDelegate_) tableDelegate_->tableViewWillDisplayCell(*this, *cell, path);
    }
    // One routine for headers and footers: bands no longer wanted leave, missing ones are made,
    // and the rest are only moved.
    auto placeBands = [&](std::map<std::int32_t, ViewPtr>& have, const std::set<std::int32_t>& wanted, bool footer) {
        for (auto it = have.begin(); it != have.end();) {
            if (wanted.count(it->first)) { ++it; continue; }
            it->second->removeFromSuperview();
            it = have.erase(it);
        }
        for (auto s : wanted) {
            Rect r = footer ? rectForFooterInSection(s) : rectForHeaderInSection(s);
            auto it = have.find(s);
            if (it == have.end()) {
                ViewPtr v = makeHeaderView(s, footer);
                // Neither a view nor a title: nothing is stored, so the next pass asks again.
                if (!v) continue;
                addSubview(v);
                it = have.emplace(s, v).first;
            }
            if (it->second->frame() != r) it->second->setFrame(r);
        }
    };
    placeBands(headers_, wantHeaders, false);
    placeBands(footers_, wantFooters, true);
    tiling_ = false;
}

// The delegate's view comes first, then a plain band for a title. With neither the answer is null,
// and the section keeps its reserved height as blank space.
ViewPtr TableView::makeHeaderView(std::int32_t section, bool footer) {
    ViewPtr v;
    if (tableDelegate_)
        v = footer ? tableDelegate_->tableViewViewForFooterInSection(*this, section)
                   : tableDelegate_->tableViewViewForHeaderInSection(*this, section);
    if (v) return v;
    const Section& sec = sections_[std::size_t(section)];
    const std::string& title = footer ? sec.footerTitle : sec.headerTitle;
    if (title.empty()) return nullptr;
    return View::make<PlainHeaderView>(title);
}

// Null also for a row that exists but is off screen, so callers must test the result.
TableViewCell* TableView::cellForRowAtIndexPath(const IndexPath& path) const {
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second.get();
}

// A cell that is animating out after a deletion is no longer listed and has no path, so taps on it
// lead nowhere.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (auto& [p, c] : visible_)
        if (c.get() == cell) return p;
    return {};
}

// Only y counts; a point on a header, on a footer or outside the sections gives no row.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Section& sec = sections_[s];
        double rowsTop = sec.top + sec.headerHeight;
        double y = p.y - rowsTop;
        if (y < 0 || y >= sec.rowsHeight()) continue;
        // A point on a boundary belongs to the lower row: with tops 0, 44, 88 and y = 44 the
        // search finds 88, which is row 1.
        auto it = std::upper_bound(sec.rowTops.begin() + 1, sec.rowTops.end(), y);
        if (it == sec.rowTops.end()) continue;
        return IndexPath{std::int32_t(s), std::int32_t(it - sec.rowTops.begin() - 1)};
    }
    return {};
}

std::vector<TableViewCell*> TableView::visibleCells() const {
    std::vector<TableViewCell*> out;
    // The map is ordered by index path, so the cells come out from top to bottom.
    for (auto& [p, c] : visible_) out.push_back(c.get());
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto& [p, c] : visible_) out.push_back(p);
    return out;
}

// ---- geometry

Rect TableView::rectForSection(std::int32_t section) const {
    if (section < 0 || section >= numberOfSections()) return {};
    const Section& s = sections_[std::size_t(section)];
    return {0, s.top, bounds().width(), s.height()};
}

Rect TableView::rectForHeaderInSection(std::int32_t section) const {
    if (section < 0 || section >= numberOfSections()) return {};
    const Section& s = sections_[std::size_t(section)];
    return {0, s.top, bounds().width(), s.headerHeight};
}

Rect TableView::rectForFooterInSection(std::int32_t section) const {
    if (section < 0 || section >= numberOfSections()) return {};
    const Section& s = sections_[std::size_t(section)];
    // The footer is the last part of the section, so its top is measured back from the section's
    // end.
    return {0, s.top + s.height() - s.footerHeight, bounds().width(), s.footerHeight};
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& path) const {
    // A path that names no row gives an empty rectangle, and other methods use that as their test
    // for whether a row can be used.
    if (path.section < 0 || path.section >= numberOfSections()) return {};
    const Section& s = sections_[std::size_t(path.section)];
    if (path.row < 0 || path.row >= s.rows()) return {};
    double top = s.top + s.headerHeight + s.rowTops[std::size_t(path.row)];
    return {0, top, bounds().width(), s.rowTops[std::size_t(path.row) + 1] - s.rowTops[std::size_t(path.row)]};
}

void TableView::scrollToRowAtIndexPath(const IndexPath& path, TableViewScrollPosition position, bool animated) {
    ensureLoaded();
    Rect r = rectForRowAtIndexPath(path);
    // Only the empty rectangle at the origin means a missing row; a row of no height further down
    // can still be scrolled to.
    if (r.isEmpty() && r.origin == Point{}) {
        fnd::Log("TableView: no row %d in section %d to scroll to", path.row, path.section);
        return;
    }
    double h = bounds().height();
    double minY = -contentInset().top;
    double maxY = std::max(minY, contentHeight_ + contentInset().bottom - h);
    double y = contentOffset().y;
    switch (position) {
    case TableViewScrollPosition::None:
        // Moves the least distance, and not at all if the row already shows in full.
        if (r.minY() < y) y = r.minY();
        else if (r.maxY() > y + h) y = r.maxY() - h;
        break;
    case TableViewScrollPosition::Top: y = r.minY(); break;
    case TableViewScrollPosition::Middle: y = r.midY() - h / 2; break;
    case TableViewScrollPosition::Bottom: y = r.maxY() - h; break;
    }
    // Rows near the end cannot always reach the place asked for: a row at 900 in content of 1000
    // and a view of 400 would need offset 900 for Top, but gets 600.
    y = std::clamp(y, minY, maxY);
    if (y != contentOffset().y) setContentOffset({contentOffset().x, y}, animated);
}

// ---- layout

void TableView::setFrame(const Rect& f) {
    ScrollView::setFrame(f);
    if (loaded_) {
        // A new width reaches the rows through tile; their heights are not asked for again.
        layoutGeometry();
        tile();
    }
}

void TableView::setBounds(const Rect& b) {
    // Compared before the base call, which replaces the origin.
    bool moved = b.origin != bounds().origin;
    ScrollView::setBounds(b);
    // Dragging the content closes an open Delete button; movement from code or from deceleration
    // leaves it open.
    if (moved && swiped_ && isDragging()) endSwipeToDelete();
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    ensureLoaded();
    double hh = headerView_ ? headerView_->frame().height() : 0, fh = footerView_ ? footerView_->frame().height() : 0;
    // A header or footer view may have been resized from outside, which shifts the sections, so
    // their tops are measured again.
    if (hh != measuredHeader_ || fh != measuredFooter_) measure();
    // Row widths follow the table's width.
    layoutGeometry();
    tile();
}

// ---- selection

void TableView::selectRowAtIndexPath(const std::optional<IndexPath>& path, bool animated,
                                     TableViewScrollPosition position) {
    // Selecting from code changes the state and the cell but calls no will-select or did-select;
    // those are for userSelectRowAtIndexPath.
    ensureLoaded();
    if (selected_ && selected_ != path) {
        if (auto* c = cellForRowAtIndexPath(*selected_)) c->setSelected(false, animated);
        selected_.reset();
    }
    // An empty path just clears the selection.
    if (!path) return;
    if (rectForRowAtIndexPath(*path).isEmpty()) return;
    // The table remembers the selection, so a row off screen gets its selected look from configure
    // when it scrolls in.
    selected_ = path;
    if (auto* c = cellForRowAtIndexPath(*path)) c->setSelected(true, animated);
    if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(*path, position, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& path, bool animated) {
    if (auto* c = cellForRowAtIndexPath(path)) c->setSelected(false, animated);
    if (selected_ == path) selected_.reset();
}

// The path for taps. The delegate can refuse with an empty answer or name another row instead, and
// that row is checked as well.
void TableView::userSelectRowAtIndexPath(const IndexPath& path) {
    if (editing_ ? !allowsSelectionDuringEditing_ : !allowsSelection_) return;
    if (rectForRowAtIndexPath(path).isEmpty()) return;
    std::optional<IndexPath> to = tableDelegate_ ? tableDelegate_->tableViewWillSelectRowAtIndexPath(*this, path) : path;
    if (!to || rectForRowAtIndexPath(*to).isEmpty()) return;
    if (selected_ && selected_ != to) {
        IndexPath old = *selected_;
        // The old row is cleared and reported before the new one is set, so the delegate hears the
        // deselection first.
        deselectRowAtIndexPath(old, false);
        if (tableDelegate_) tableDelegate_->tableViewDidDeselectRowAtIndexPath(*this, old);
    }
    selected_ = to;
    if (auto* c = cellForRowAtIndexPath(*to)) c->setSelected(true, false);
    if (tableDelegate_) tableDelegate_->tableViewDidSelectRowAtIndexPath(*this, *to);
}

// ---- touches: a tap on a row selects it

void TableView::touchesBegan(const TouchSet& touches) {
    if (touches.empty()) return;
    const Touch& t = *touches.front();
    // One finger is followed at a time; -1 stands for none.
    if (touchId_ != -1) return;
    Point p = t.locationInView(this);
    if (swiped_) {
        // A touch anywhere but the Delete button closes it, and does nothing else.
        endSwipeToDelete();
        return;
    }
    touchRow_ = indexPathForRowAtPoint(p);
    if (!touchRow_) return;
    touchId_ = t.id;
    // Kept in window coordinates, because the table's own coordinates shift under the finger when
    // it scrolls.
    touchStart_ = t.windowLocation;
    bool selectable = editing_ ? allowsSelectionDuringEditing_ : allowsSelection_;
    auto* c = cellForRowAtIndexPath(*touchRow_);
    if (selectable && c && c->selectionStyle() != TableViewCellSelectionStyle::None) c->setHighlighted(true, false);
}

void TableView::touchesMoved(const TouchSet& touches) {
    for (auto* t : touches) {
        if (t->id != touchId_) continue;
        Point d = t->windowLocation - touchStart_;
        // Movement beyond the pan's own threshold is no longer a tap; cancelling takes off the
        // highlight and the touch selects nothing.
        if (std::hypot(d.x, d.y) > PanGestureRecognizer::kHysteresis) touchesCancelled(touches);
    }
}

void TableView::touchesEnded(const TouchSet& touches) {
    for (auto* t : touches) {
        if (t->id != touchId_) continue;
        // The touch is forgotten before the delegate is called through the selection, so a
        // callback finds none pending.
        touchId_ = -1;
        auto row = touchRow_;
        touchRow_.reset();
        if (!row) return;
        if (auto* c = cellForRowAtIndexPath(*row)) c->setHighlighted(false, false);
        userSelectRowAtIndexPath(*row);
    }
}

void TableView::touchesCancelled(const TouchSet& touches) {
    for (auto* t : touches) {
        if (t->id != touchId_) continue;
        touchId_ = -1;
        if (touchRow_)
            if (auto* c = cellForRowAtIndexPath(*touchRow_)) c->setHighlighted(false, true);
        touchRow_.reset();
    }
}

// ---- editing

TableViewCellEditingStyle TableView::editingStyleFor(const IndexPath& path) {
    // An answer from the delegate wins; without one, an editable row gets Delete and any other row
    // None.
    if (tableDelegate_)
        if (auto s = tableDelegate_->tableViewEditingStyleForRowAtIndexPath(*this, path)) return *s;
    bool canEdit = dataSource_ && dataSource_->tableViewCanEditRowAtIndexPath(*this, path);
    return canEdit ? TableViewCellEditingStyle::Delete : TableViewCellEditingStyle::None;
}

// The source must handle commits, the row must exist with some height and be editable, and its
// style must be Delete. A row with the Insert style therefore cannot be swiped.
bool TableView::canSwipeToDelete(const IndexPath& path) {
    if (!dataSource_ || !dataSource_->respondsToCommitEditingStyle()) return false;
    if (rectForRowAtIndexPath(path).isEmpty()) return false;
    if (!dataSource_->tableViewCanEditRowAtIndexPath(*this, path)) return false;
    return editingStyleFor(path) == TableViewCellEditingStyle::Delete;
}

void TableView::setEditing(bool editing, bool animated) {
    if (editing == editing_) return;
    // Done while editing_ is still false, because endSwipeToDelete reports the end of editing to
    // the delegate only outside editing mode.
    if (swiped_) endSwipeToDelete();
    editing_ = editing;
    // In editing mode the cells' own controls take the place of the swipe.
    swipeRecognizer_->setEnabled(!editing);
    for (auto& [p, c] : visible_) {
        c->setEditingStyle(editingStyleFor(p));
        c->setEditing(editing, animated);
    }
}

// Answers whether the button shows for this row, be it new or already open. The row must be on
// screen, since the button belongs to its cell.
bool TableView::beginSwipeToDelete(const IndexPath& path) {
    if (editing_ || !canSwipeToDelete(path)) return false;
    if (swiped_ == path) return true;
    // Closed before the delegate hears of the new row, so its begin and end calls come in matching
    // pairs.
    if (swiped_) endSwipeToDelete();
    auto* cell = cellForRowAtIndexPath(path);
    if (!cell) return false;
    if (tableDelegate_) tableDelegate_->tableViewWillBeginEditingRowAtIndexPath(*this, path);
    swiped_ = path;
    if (cell->isHighlighted()) cell->setHighlighted(false, false);
    std::string title = tableDelegate_ ? tableDelegate_->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*this, path)
                                       : std::string("Delete");
    // The cell holds this closure, so it refers to table and cell weakly and keeps neither alive.
    auto weak = weakSelf();
    std::weak_ptr<View> wc = cell->weak_from_this();
    cell->showDeleteConfirmation(title, [weak, wc] {
        auto self = weak.lock();
        auto c = std::static_pointer_cast<TableViewCell>(wc.lock());
        if (!self || !c) return;
        // Looked up at the moment of the tap, because a row update may have moved the cell since
        // the button appeared.
        auto p = self->indexPathForCell(c.get());
        if (!p) return;
        c->hideDeleteConfirmation();
        bool swipe = self->swiped_ == p;
        // Cleared before the commit, during which the source usually deletes the row. applyUpdate
        // would otherwise see an open button vanish and report the end of editing, which is
        // reported once below.
        self->swiped_.reset();
        if (self->dataSource_) self->dataSource_->tableViewCommitEditingStyle(*self, TableViewCellEditingStyle::Delete, *p);
        if (swipe && !self->editing_ && self->tableDelegate_) self->tableDelegate_->tableViewDidEndEditingRowAtIndexPath(*self, *p);
    });
    return true;
}

void TableView::endSwipeToDelete() {
    if (!swiped_) return;
    IndexPath p = *swiped_;
    // Cleared before the callbacks, so a nested call returns at once. The path was copied for use
    // after that.
    swiped_.reset();
    if (auto* c = cellForRowAtIndexPath(p)) c->hideDeleteConfirmation();
    if (!editing_ && tableDelegate_) tableDelegate_->tableViewDidEndEditingRowAtIndexPath(*this, p);
}

void TableView::handleSwipe() {
    auto* s = static_cast<TableSwipeRecognizer*>(swipeRecognizer_.get());
    GestureState st = s->state();
    // Acts while the finger is still moving, and not on release.
    if (st != GestureState::Began && st != GestureState::Changed) return;
    if (!s->row) return;
    Point t = s->translationInView(this);
    // Any movement to the right closes the row's button; opening needs at least kSwipeMinimum to
    // the left. The comparisons with swiped_ let further movement pass without effect.
    if (t.x > 0 && swiped_ == s->row) endSwipeToDelete();
    else if (t.x <= -kSwipeMinimum && swiped_ != s->row) beginSwipeToDelete(*s->row);
}

void TableView::editingControlTapped(TableViewCell& cell) {
    auto p = indexPathForCell(&cell);
    if (!p || !dataSource_) return;
    // An insertion is committed at the first tap, while a deletion first shows the button.
    if (cell.editingStyle() == TableViewCellEditingStyle::Insert) {
        dataSource_->tableViewCommitEditingStyle(*this, TableViewCellEditingStyle::Insert, *p);
        return;
    }
    // A second tap on the control takes the button away again.
    if (cell.showingDeleteConfirmation()) {
        cell.hideDeleteConfirmation();
        return;
    }
    std::string title = tableDelegate_ ? tableDelegate_->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*this, *p)
                                       : std::string("Delete");
    auto weak = weakSelf();
    std::weak_ptr<View> wc = cell.weak_from_this();
    // Works like the swipe's closure, but leaves swiped_ alone and sends no end-of-editing call,
    // since the table as a whole is in editing mode.
    cell.showDeleteConfirmation(title, [weak, wc] {
        auto self = weak.lock();
        auto c = std::static_pointer_cast<TableViewCell>(wc.lock());
        if (!self || !c) return;
        auto p = self->indexPathForCell(c.get());
        if (!p) return;
        c->hideDeleteConfirmation();
        if (self->dataSource_) self->dataSource_->tableViewCommitEditingStyle(*self, TableViewCellEditingStyle::Delete, *p);
    });
}

void TableView::accessoryTapped(TableViewCell& cell) {
    auto p = indexPathForCell(&cell);
    if (p && tableDelegate_) tableDelegate_->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, *p);
}

} // namespace ui

/*
 * Lays out table rows inside a scroll view and keeps cells just for the rows that meet the visible
 * bounds. Each change ends in layoutRows, which measures all rows again, retires cells that left
 * the bounds to the reuse queues, and asks the data source for cells of rows that came in. Because
 * the row count is read from the data source during that pass, the data source must be updated
 * before insertRow, deleteRow or reloadRow is called.
 */
#include "editor/EditorTableView.h"

#include <algorithm>

EditorTableCell::EditorTableCell(std::string reuseIdentifier, const ui::Rect& frame)
    : ui::View(frame), reuseIdentifier_(std::move(reuseIdentifier)) {
    content_ = ui::View::make(ui::Rect{0, 0, frame.width(), frame.height()});
    content_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    addSubview(content_);
}

void EditorTableCell::setEditing(bool editing, bool) { editing_ = editing; }

void EditorTableCell::setFrame(const ui::Rect& frame) {
    ui::View::setFrame(frame);
    content_->setFrame({0, 0, frame.width(), frame.height()});
}

EditorTableView::EditorTableView(const ui::Rect& frame) : ui::ScrollView(frame) {
    setAlwaysBounceVertical(true);
}

EditorTableView::~EditorTableView() = default;

void EditorTableView::setRowHeight(double h) {
    // Layout takes its heights from tableHeightForRow, so this value shows in the table just as
    // far as the data source uses it.
    rowHeight_ = h;
    layoutRows();
}

void EditorTableView::setEditing(bool editing, bool animated) {
    editing_ = editing;
    for (auto& [row, cell] : visible_) cell->setEditing(editing, animated);
}

EditorTableCell* EditorTableView::cellForRow(std::int32_t row) const {
    auto it = visible_.find(row);
    return it == visible_.end() ? nullptr : it->second.get();
}

std::vector<EditorTableCell*> EditorTableView::visibleCells() const {
    std::vector<EditorTableCell*> cells;
    for (const auto& [row, cell] : visible_) cells.push_back(cell.get());
    return cells;
}

std::int32_t EditorTableView::rowForCell(const EditorTableCell* cell) const {
    for (const auto& [row, c] : visible_)
        if (c.get() == cell) return row;
    return -1;
}

ui::Rect EditorTableView::rectForRow(std::int32_t row) const {
    if (row < 0 || row >= numberOfRows()) return {};
    // rowTops_ has one entry more than there are rows, so row + 1 is valid for the last row too:
    // with tops {0, 100, 180}, row 1 starts at 100 and is 80 high.
    return {0, rowTops_[std::size_t(row)], bounds().width(), rowTops_[std::size_t(row) + 1] - rowTops_[std::size_t(row)]};
}

EditorTableCellPtr EditorTableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = reuse_.find(identifier);
    // Null tells the data source to make a new cell.
    if (it == reuse_.end() || it->second.empty()) return nullptr;
    EditorTableCellPtr cell = it->second.back();
    it->second.pop_back();
    return cell;
}

void EditorTableView::retireCell(std::int32_t row) {
    auto it = visible_.find(row);
    if (it == visible_.end()) return;
    // This copy keeps the cell alive once the map entry, which may be its last owner, is erased.
    EditorTableCellPtr cell = it->second;
    visible_.erase(it);
    cell->removeFromSuperview();
    reuse_[cell->reuseIdentifier()].push_back(cell);
}

void EditorTableView::reloadData() {
    // The rows are collected first because retireCell erases from visible_, which would invalidate
    // the iterator of a loop over it.
    std::vector<std::int32_t> rows;
    for (const auto& [row, cell] : visible_) rows.push_back(row);
    for (std::int32_t r : rows) retireCell(r);
    layoutRows();
}

void EditorTableView::insertRow(std::int32_t row) {
    std::map<std::int32_t, EditorTableCellPtr> shifted;
    // Inserting at 2 moves the cells of rows 2 and 3 to 3 and 4; row 2 is left without a cell, so
    // layoutRows asks for one if it is visible.
    for (auto& [r, cell] : visible_) shifted[r >= row ? r + 1 : r] = cell;
    visible_ = std::move(shifted);
    layoutRows();
}

void EditorTableView::deleteRow(std::int32_t row) {
    // Retired before the shift, or the cell of the next row would land on the same key.
    retireCell(row);
    std::map<std::int32_t, EditorTableCellPtr> shifted;
    for (auto& [r, cell] : visible_) shifted[r > row ? r - 1 : r] = cell;
    visible_ = std::move(shifted);
    layoutRows();
}

void EditorTableView::reloadRow(std::int32_t row) {
    retireCell(row);
    layoutRows();
}

void EditorTableView::selectRow(std::int32_t row) {
    if (!dataSource_) return;
    // The data source may redirect the selection to another row or refuse it with a negative one.
    const std::int32_t chosen = dataSource_->tableWillSelectRow(*this, row);
    if (chosen >= 0) dataSource_->tableDidSelectRow(*this, chosen);
}

void EditorTableView::setBackgroundView(std::shared_ptr<ui::View> v) {
    if (background_) background_->removeFromSuperview();
    background_ = std::move(v);
    if (background_) {
        // Placed at the content offset, so the background stays put on the screen while the rows
        // scroll.
        background_->setFrame({contentOffset(), bounds().size});
        insertSubview(background_, 0);
    }
}

void EditorTableView::setTableFooterView(std::shared_ptr<ui::View> v) {
    if (footer_) footer_->removeFromSuperview();
    footer_ = std::move(v);
    if (footer_) addSubview(footer_);
    layoutRows();
}

void EditorTableView::setFrame(const ui::Rect& frame) {
    ui::ScrollView::setFrame(frame);
    layoutRows();
}

void EditorTableView::layoutSubviews() {
    ui::ScrollView::layoutSubviews();
    layoutRows();
}

void EditorTableView::measure() {
    // Heights of 100 and 80 give {0, 100, 180}; a table without rows, or without a data source,
    // still gets the single entry 0 that layoutRows reads with back().
    rowTops_.assign(1, 0.0);
    const std::int32_t n = dataSource_ ? std::max(0, dataSource_->tableNumberOfRows(*this)) : 0;
    for (std::int32_t r = 0; r < n; ++r) rowTops_.push_back(rowTops_.back() + dataSource_->tableHeightForRow(*this, r));
}

void EditorTableView::layoutRows() {
    // The calls below can lead back here, for instance through a frame change or the data source;
    // a nested pass would alter visible_ under the running one.
    if (laying_) return;
    laying_ = true;
    measure();
    const std::int32_t n = numberOfRows();
    const double footerHeight = footer_ ? footer_->frame().height() : 0;
    setContentSize({bounds().width(), rowTops_.back() + footerHeight});
    if (footer_) footer_->setFrame({0, rowTops_.back(), footer_->frame().width(), footerHeight});
    if (background_) background_->setFrame({contentOffset(), bounds().size});

    const double top = contentOffset().y, bottom = top + bounds().height();
    std::vector<std::int32_t> gone;
    // The test against n comes first because a row past the end has no entry in rowTops_. A row
    // that just touches an edge is out: at offset 100 with height 200 and rows of 100, rows 1 and
    // 2 stay while 0 and 3 go.
    for (const auto& [row, cell] : visible_)
        if (row >= n || rowTops_[std::size_t(row) + 1] <= top || rowTops_[std::size_t(row)] >= bottom) gone.push_back(row);
    for (std::int32_t r : gone) retireCell(r);

    for (std::int32_t r = 0; r < n && dataSource_; ++r) {
        const double y0 = rowTops_[std::size_t(r)], y1 = rowTops_[std::size_t(r) + 1];
        if (y1 <= top || y0 >= bottom) continue;
        const ui::Rect frame{0, y0, bounds().width(), y1 - y0};
        auto it = visible_.find(r);
        if (it != visible_.end()) {
            it->second->setFrame(frame);
            continue;
        }
        EditorTableCellPtr cell = dataSource_->tableCellForRow(*this, r);
        // A row without a cell stays blank and is asked for again on the next pass.
        if (!cell) continue;
        cell->setFrame(frame);
        // A reused cell may still carry the editing mode it had when it was retired.
        if (cell->isEditing() != editing_) cell->setEditing(editing_, false);
        // Cells sit above the background view and below anything else the owner added.
        insertSubview(cell, background_ ? 1 : 0);
        visible_[r] = cell;
    }
    laying_ = false;
}

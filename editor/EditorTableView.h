#pragma once
// The track table: one section of rows in a vertical scroll view. Only rows that intersect the
// visible bounds have cells; a cell scrolled out (or deleted) leaves through its virtual
// removeFromSuperview and waits in a queue per reuse identifier. Row changes lay the table out at
// once, so the visible cells always match the data source after a call returns. Main thread only.

#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class EditorTableView;

/** A row. `contentView` holds the row's parts; the mark shows a row chosen in editing mode. */
class EditorTableCell : public ui::View {
public:
    explicit EditorTableCell(std::string reuseIdentifier, const ui::Rect& frame = {});
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    ui::View* contentView() const { return content_.get(); }
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    bool marked() const { return marked_; }
    void setMarked(bool marked) { marked_ = marked; }
    void toggleMark() { marked_ = !marked_; }
    /** Whether the row can be marked in editing mode (track rows). */
    virtual bool isMarkable() const { return false; }
    void setFrame(const ui::Rect& frame) override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<ui::View> content_;
    bool editing_ = false;
    bool marked_ = false;
};

using EditorTableCellPtr = std::shared_ptr<EditorTableCell>;

class EditorTableDataSource {
public:
    virtual ~EditorTableDataSource() = default;
    virtual std::int32_t tableNumberOfRows(EditorTableView& table) = 0;
    virtual double tableHeightForRow(EditorTableView& table, std::int32_t row) = 0;
    virtual EditorTableCellPtr tableCellForRow(EditorTableView& table, std::int32_t row) = 0;
    /** The row to select, or -1 for none. */
    virtual std::int32_t tableWillSelectRow(EditorTableView&, std::int32_t) { return -1; }
    virtual void tableDidSelectRow(EditorTableView&, std::int32_t) {}
};

class EditorTableView : public ui::ScrollView {
public:
    explicit EditorTableView(const ui::Rect& frame = {});
    ~EditorTableView() override;

    /** Not owned; cleared by its owner before it goes. */
    void setDataSource(EditorTableDataSource* source) { dataSource_ = source; }
    EditorTableDataSource* dataSource() const { return dataSource_; }

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);

    std::int32_t numberOfRows() const { return std::int32_t(rowTops_.empty() ? 0 : rowTops_.size() - 1); }
    /** The visible cell of that row, or null. */
    EditorTableCell* cellForRow(std::int32_t row) const;
    std::vector<EditorTableCell*> visibleCells() const;
    /** The row of a visible cell, or -1. */
    std::int32_t rowForCell(const EditorTableCell* cell) const;
    ui::Rect rectForRow(std::int32_t row) const;
    EditorTableCellPtr dequeueReusableCellWithIdentifier(const std::string& identifier);

    void reloadData();
    void insertRow(std::int32_t row);
    void deleteRow(std::int32_t row);
    void reloadRow(std::int32_t row);
    /** Sends the row through the data source's selection calls. */
    void selectRow(std::int32_t row);

    ui::View* backgroundView() const { return background_.get(); }
    void setBackgroundView(std::shared_ptr<ui::View> v);
    ui::View* tableFooterView() const { return footer_.get(); }
    void setTableFooterView(std::shared_ptr<ui::View> v);
    void flashScrollIndicators() {}

    void setFrame(const ui::Rect& frame) override;
    /** Scrolling sets needs-layout, so visible rows follow the offset within the turn. */
    void layoutSubviews() override;
    /** Places the visible rows' cells; every change above calls it. */
    void layoutRows();

private:
    void measure();
    void retireCell(std::int32_t row);

    EditorTableDataSource* dataSource_ = nullptr;
    double rowHeight_ = 100;
    bool editing_ = false;
    bool laying_ = false;
    std::vector<double> rowTops_;                            // row tops, then the bottom of the last row
    std::map<std::int32_t, EditorTableCellPtr> visible_;     // by row
    std::map<std::string, std::vector<EditorTableCellPtr>> reuse_;
    std::shared_ptr<ui::View> background_, footer_;
};

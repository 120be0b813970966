#pragma once
// A vertical list of rows in sections, over a scroll view. Only rows that intersect the visible
// bounds have cells: a cell scrolled out leaves through its virtual removeFromSuperview and waits in
// a queue of its reuse identifier until the data source dequeues it again, so a table of any length
// keeps a screenful of cells. Row changes between beginUpdates and endUpdates are applied together
// when the data source already answers the new counts: deleted rows fade or slide out, inserted ones
// in, and the others move to their new places, all over 0.3 s on the run loop's clock.
// Editing mode gives each row the control of its editing style; a leftward drag on a row (finger or
// mouse) shows its Delete button when the data source can commit deletions. Main thread only.

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ui {

class TableView;
class Label;

enum class TableViewStyle { Plain, Grouped };
enum class TableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };
enum class TableViewCellSeparatorStyle { None, SingleLine };

/** What the table asks about its contents. Only the two row operations are required. */
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual std::int32_t numberOfSectionsInTableView(TableView&) { return 1; }
    virtual std::int32_t tableViewNumberOfRowsInSection(TableView& table, std::int32_t section) = 0;
    /** A cell for the row, dequeued or new; null is logged and shown as an empty cell. */
    virtual TableViewCellPtr tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) = 0;
    /** A plain header of the section shows this text; empty gives no header. */
    virtual std::string tableViewTitleForHeaderInSection(TableView&, std::int32_t) { return {}; }
    virtual std::string tableViewTitleForFooterInSection(TableView&, std::int32_t) { return {}; }
    virtual bool tableViewCanEditRowAtIndexPath(TableView&, const IndexPath&) { return true; }
    /** Whether the source commits edits; without it no row offers swipe-to-delete. */
    virtual bool respondsToCommitEditingStyle() const { return false; }
    virtual void tableViewCommitEditingStyle(TableView&, TableViewCellEditingStyle, const IndexPath&) {}
};

/** What the table tells and asks its delegate; every operation is optional. The delegate also
    hears the scroll view's calls. */
class TableViewDelegate : public ScrollViewDelegate {
public:
    /** The row's height, or the table's rowHeight when none. */
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath&) { return {}; }
    virtual std::optional<double> tableViewHeightForHeaderInSection(TableView&, std::int32_t) { return {}; }
    virtual std::optional<double> tableViewHeightForFooterInSection(TableView&, std::int32_t) { return {}; }
    virtual ViewPtr tableViewViewForHeaderInSection(TableView&, std::int32_t) { return nullptr; }
    virtual ViewPtr tableViewViewForFooterInSection(TableView&, std::int32_t) { return nullptr; }
    virtual void tableViewWillDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
    /** The row to select instead, or none to refuse; the default selects the row tapped. */
    virtual std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, const IndexPath& path) {
        return path;
    }
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void tableViewDidDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath&) {}
    /** The editing control of a row; the default is Delete for rows the source can edit. */
    virtual std::optional<TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(TableView&,
                                                                                          const IndexPath&) {
        return {};
    }
    virtual std::string tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(TableView&, const IndexPath&) {
        return "Delete";
    }
    virtual bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView&, const IndexPath&) { return true; }
    /** A swipe put the row into editing (its Delete button shows), and took it out again. */
    virtual void tableViewWillBeginEditingRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void tableViewDidEndEditingRowAtIndexPath(TableView&, const IndexPath&) {}
};

class TableView : public ScrollView {
public:
    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kPlainHeaderHeight = 22;
    static constexpr double kUpdateAnimationDuration = 0.3;
    static constexpr double kSwipeMinimum = 30;  // leftward points that show the Delete button

    explicit TableView(const Rect& frame = {}, TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;
    template <class T = TableView, class... A>
    static std::shared_ptr<T> make(A&&... args) {
        auto t = ScrollView::make<T>(std::forward<A>(args)...);
        t->installSwipe();
        return t;
    }
    /** Lists the swipe-to-delete drag among the view's recognisers; make() and moving into a
        superview do it. */
    void installSwipe();

    TableViewStyle style() const { return style_; }
    TableViewDataSource* dataSource() const { return dataSource_; }
    /** Not owned; the source clears itself before it goes. The next layout loads the rows. */
    void setDataSource(TableViewDataSource* s);
    TableViewDelegate* tableDelegate() const { return tableDelegate_; }
    /** Not owned. Also becomes the scroll view's delegate; the next layout loads the rows. */
    void setTableDelegate(TableViewDelegate* d);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle s);
    Color separatorColor() const { return separatorColour_; }
    void setSeparatorColor(Color c);

    /** Stays behind everything and covers the visible bounds. */
    View* backgroundView() const { return backgroundView_.get(); }
    void setBackgroundView(ViewPtr v);
    View* tableHeaderView() const { return headerView_.get(); }
    void setTableHeaderView(ViewPtr v);
    View* tableFooterView() const { return footerView_.get(); }
    /** A header or footer whose height changes later moves the rows at the next layout. */
    void setTableFooterView(ViewPtr v);

    // Data
    /** Forgets every cell and asks the data source again; the visible cells are made at once. */
    virtual void reloadData();
    /** Whether the rows were loaded since the data source was set (the first layout loads them). */
    bool isLoaded() const { return loaded_; }
    std::int32_t numberOfSections() const { return std::int32_t(sections_.size()); }
    std::int32_t numberOfRowsInSection(std::int32_t section) const;
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    /** Whole sections change by a reload of the table. */
    void reloadSections(const std::vector<std::int32_t>& sections, TableViewRowAnimation animation);

    // Cells
    TableViewCellPtr dequeueReusableCellWithIdentifier(const std::string& identifier);
    /** The cell of a visible row, or null (also for rows off screen). */
    TableViewCell* cellForRowAtIndexPath(const IndexPath& path) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
    /** In row order. */
    std::vector<TableViewCell*> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    /** How many cells wait in the reuse queues. */
    std::size_t reusableCellCount() const;

    // Geometry (content coordinates)
    Rect rectForSection(std::int32_t section) const;
    Rect rectForRowAtIndexPath(const IndexPath& path) const;
    Rect rectForHeaderInSection(std::int32_t section) const;
    Rect rectForFooterInSection(std::int32_t section) const;
    /** Scrolls the least needed (None) or to put the row at the top, middle or bottom. */
    void scrollToRowAtIndexPath(const IndexPath& path, TableViewScrollPosition position, bool animated);

    // Selection
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    /** On by default: rows that mark themselves in editing mode are chosen by taps. */
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool on) { allowsSelectionDuringEditing_ = on; }
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(const std::optional<IndexPath>& path, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& path, bool animated);
    /** A user's choice of a row: the delegate's will-select and did-select around the selection. */
    void userSelectRowAtIndexPath(const IndexPath& path);

    // Editing
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);
    /** The row whose Delete button a swipe shows, if any. */
    std::optional<IndexPath> swipedRow() const { return swiped_; }
    /** Shows the row's Delete button as a swipe does (when the row can be deleted). */
    bool beginSwipeToDelete(const IndexPath& path);
    /** Hides the swiped row's Delete button. */
    void endSwipeToDelete();
    /** The recogniser of the leftward drag. */
    PanGestureRecognizer* swipeToDeleteRecognizer() const { return swipeRecognizer_.get(); }

    void layoutSubviews() override;
    void didMoveToSuperview() override;
    void didMoveToWindow() override;
    void setFrame(const Rect& f) override;
    void setBounds(const Rect& b) override;
    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;

private:
    friend class TableSwipeRecognizer;
    struct Section {
        double headerHeight = 0, footerHeight = 0;
        std::vector<double> rowTops;  // row tops relative to the first row, then the end
        double top = 0;               // the section's top in content coordinates
        std::string headerTitle, footerTitle;
        std::int32_t rows() const { return std::int32_t(rowTops.empty() ? 0 : rowTops.size() - 1); }
        double rowsHeight() const { return rowTops.empty() ? 0 : rowTops.back(); }
        double height() const { return headerHeight + rowsHeight() + footerHeight; }
    };
    struct PendingUpdate {
        std::vector<IndexPath> inserts, deletes, reloads;
        TableViewRowAnimation insertAnimation = TableViewRowAnimation::Fade;
        TableViewRowAnimation deleteAnimation = TableViewRowAnimation::Fade;
    };

    void ensureLoaded();
    void measure();
    void layoutGeometry();
    void tile();
    TableViewCellPtr makeCell(const IndexPath& path);
    void configure(TableViewCell& cell, const IndexPath& path);
    void retire(const TableViewCellPtr& cell);
    void enqueue(const TableViewCellPtr& cell);
    void retireAll();
    void placeDecorations();
    ViewPtr makeHeaderView(std::int32_t section, bool footer);
    void applyUpdate(PendingUpdate u);
    void animateOut(const TableViewCellPtr& cell, TableViewRowAnimation animation);
    void animateIn(TableViewCell& cell, TableViewRowAnimation animation);
    void clampOffset();
    TableViewCellEditingStyle editingStyleFor(const IndexPath& path);
    bool canSwipeToDelete(const IndexPath& path);
    void editingControlTapped(TableViewCell& cell);
    void accessoryTapped(TableViewCell& cell);
    void handleSwipe();
    std::weak_ptr<TableView> weakSelf();

    TableViewStyle style_;
    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* tableDelegate_ = nullptr;
    double rowHeight_ = kDefaultRowHeight;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    Color separatorColour_ = Color::grey(0.88);
    ViewPtr backgroundView_, headerView_, footerView_;
    std::vector<Section> sections_;
    double contentHeight_ = 0;
    double measuredHeader_ = 0, measuredFooter_ = 0;  // the table header and footer heights measured
    bool loaded_ = false, tiling_ = false;
    std::map<IndexPath, TableViewCellPtr> visible_;
    std::map<std::int32_t, ViewPtr> headers_, footers_;
    std::vector<TableViewCellPtr> leaving_;
    std::map<std::string, std::vector<TableViewCellPtr>> reuse_;
    int updateDepth_ = 0;
    PendingUpdate pending_;
    bool allowsSelection_ = true, allowsSelectionDuringEditing_ = true;
    std::optional<IndexPath> selected_;
    bool editing_ = false;
    std::optional<IndexPath> swiped_;
    std::shared_ptr<PanGestureRecognizer> swipeRecognizer_;
    bool swipeInstalled_ = false;
    // The touch that may become a tap on a row.
    long touchId_ = -1;
    Point touchStart_;
    std::optional<IndexPath> touchRow_;
};

} // namespace ui

#pragma once
// A vertically scrolling grid with section headings (the tablet's project browser). It asks its
// data source for sections, titles and item counts and its delegate for one new cell per item,
// lays the cells out in rows centred in its width, and builds a cell's content the first time
// the cell is scrolled into view. Cells are never reused: a reload makes new ones. The layout
// walks the subviews in the order they were added (per section an optional heading backdrop,
// the heading label, then the cells), so the subview order is the grid's model. Main thread.

#include "platform/ui/Controls.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual std::int32_t numberOfSections() = 0;
    virtual std::string titleForHeaderInSection(std::int32_t section) = 0;
    virtual std::int32_t numberOfItemsInSection(std::int32_t section) = 0;
    /** Puts the item's content into `contentView`; the grid always passes create = true.
        `cell` is the item's cell (it takes the accessibility texts). */
    virtual void create(bool create, ui::View* contentView, ui::View* cell, const ui::IndexPath& indexPath) = 0;
};

/** What a grid cell answers; views adopting it are the grid's items. */
class CollectionViewCell {
public:
    virtual ~CollectionViewCell() = default;
    virtual ui::IndexPath indexPath() const = 0;
    virtual void setIndexPath(const ui::IndexPath& indexPath) = 0;
    virtual bool marked() const = 0;
    virtual void setMarked(bool marked) = 0;
    virtual bool editing() const = 0;
    virtual void setEditing(bool editing) = 0;
    /** A cell that answers gets its content lazily, when first visible; one that answers none
        gets it when its section is loaded. */
    virtual std::optional<bool> rendered() const { return std::nullopt; }
    virtual void setRendered() {}
};

class CollectionViewDelegate {
public:
    virtual ~CollectionViewDelegate() = default;
    /** A new cell view (adopting CollectionViewCell) for the item. */
    virtual std::shared_ptr<ui::View> collectionCellForIndexPath(const ui::IndexPath& indexPath) = 0;
    /** The rectangle inside each cell in which its content is laid out; none: the whole cell. */
    virtual std::optional<ui::Rect> collectionViewCellInsets() { return std::nullopt; }
};

class CollectionView : public ui::ScrollView {
public:
    /** Tag of the heading backdrops ('bakg'). */
    static constexpr std::int64_t kBackgroundTag = 0x62616b67;
    static constexpr double kHeadingHeight = 44;

    explicit CollectionView(const ui::Rect& frame = {});
    ~CollectionView() override;

    ui::Size itemSize() const { return itemSize_; }
    void setItemSize(ui::Size s) { itemSize_ = s; }
    ui::Size itemMargins() const { return itemMargins_; }
    void setItemMargins(ui::Size s) { itemMargins_ = s; }
    double minimumBeforeFooter() const { return minimumBeforeFooter_; }
    void setMinimumBeforeFooter(double y) { minimumBeforeFooter_ = y; }
    /** Neither is owned; each clears itself before it goes. */
    CollectionViewDelegate* collectionDelegate() const { return delegate_; }
    void setCollectionDelegate(CollectionViewDelegate* d) { delegate_ = d; }
    CollectionViewDataSource* dataSource() const { return dataSource_; }
    void setDataSource(CollectionViewDataSource* d) { dataSource_ = d; }
    bool editing() const { return editing_; }
    /** Pushes the state to every cell inside one view animation; leaving it unmarks them. */
    void setEditing(bool editing);
    /** The template whose look every section heading copies. */
    ui::Label& headingLabelStyle() const { return *headingLabelStyle_; }
    void setHeadingLabelStyle(std::shared_ptr<ui::Label> style) { headingLabelStyle_ = std::move(style); }
    ui::ImagePtr headingBackground() const { return headingBackground_; }
    void setHeadingBackground(ui::ImagePtr image) { headingBackground_ = std::move(image); }
    ui::View* headerView() const { return headerView_.get(); }
    void setHeaderView(ui::ViewPtr v);
    ui::View* footerView() const { return footerView_.get(); }
    void setFooterView(ui::ViewPtr v);
    ui::View& temporaryContentView() const { return *temporaryContentView_; }

    /** Drops every cell, heading and backdrop (the header and footer stay) and builds every
        section again, then lays out and flashes the indicators. */
    void reloadData();
    void reloadSection(std::uint32_t section);
    /** Builds a cell's content: in the cell itself, or within the insets, in the temporary
        content view whose subviews then move into the cell, shifted by `offset`. */
    void loadContentForIndexPath(const ui::IndexPath& indexPath, ui::View* cell, bool doInsets, ui::Point offset);
    void layoutSubviews() override;
    /** Loads the content of the not yet rendered cells in the visible band. */
    void checkForRequiredRendering();
    /** Fades out the cells of those index paths and every heading left without a visible cell
        (and its backdrop), takes them out 0.5 s later, and closes up. The data source must
        already answer for the new contents. Wrap it in a view animation to animate it. */
    void removeItemsWithIndexPaths(const std::set<ui::IndexPath>& indexPaths);
    /** The first cell whose index path is that, else null. */
    ui::View* cellAtIndexPath(const ui::IndexPath& indexPath) const;
    void ensureCellIsVisible(ui::View* cell);
    void setFrame(const ui::Rect& frame) override;

    /** Columns for a width: as many items with their margins as fit, at least one. */
    static int columnsFor(double width, ui::Size item, ui::Size margins);
    static CollectionViewCell* asCell(ui::View* v) { return dynamic_cast<CollectionViewCell*>(v); }

private:
    bool isHeading(ui::View* v) const;
    void applyInsets(std::optional<ui::Rect>& insets);
    void renderIfVisible(ui::View* v, double bandTop, double bandBottom, const std::optional<ui::Rect>& insets);

    ui::Size itemSize_{128, 128};
    ui::Size itemMargins_{10, 10};
    double minimumBeforeFooter_ = 10;
    CollectionViewDelegate* delegate_ = nullptr;
    CollectionViewDataSource* dataSource_ = nullptr;
    bool resizing_ = false;
    bool editing_ = false;
    std::shared_ptr<ui::Label> headingLabelStyle_;
    ui::ImagePtr headingBackground_;
    ui::ViewPtr temporaryContentView_;
    ui::ViewPtr headerView_, footerView_;
};

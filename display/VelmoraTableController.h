#pragma once
// Panel-style table screens: a dark gradient behind the table, and per section a bold white title
// row over a stretchable silver panel holding the section's content rows, each with a faint line
// above it (none above the first). Subclasses see only content rows: their index paths count the
// rows of a section from 0, without the title row that opens each section. The panels are subviews
// of the table, made anew at the first layout after each reload; in between, layouts only restore
// their stacking (cells above panels, panels above the gradient). Main thread only.

#include "platform/foundation/FourCC.h"
#include "platform/ui/TableView.h"
#include "platform/ui/controllers/ViewController.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tabletag {
inline constexpr std::int64_t panl = fnd::fourCC("panl");  // a section panel
inline constexpr std::int64_t BGND = fnd::fourCC("BGND");  // the table's background image view
inline constexpr std::int64_t line = fnd::fourCC("line");  // a content cell's separator line
} // namespace tabletag

class VelmoraTableController;

/** The screen's table: reloading marks the panels for recreation at the next layout. */
class VelmoraTableView : public ui::TableView {
public:
    using ui::TableView::TableView;
    bool needsRecreate() const { return needsRecreate_; }
    void reloadData() override;
    void layoutSubviews() override;

private:
    bool needsRecreate_ = false;
};

/** The default content cell: laid out 10 points in from the panel's edges. */
class VelmoraTableViewCell : public ui::TableViewCell {
public:
    using ui::TableViewCell::TableViewCell;
    void layoutSubviews() override;
    void setSelected(bool selected, bool animated) override;
};

/** An image view that stretches its image through its content-stretch rectangle: the parts outside
    it keep their size (shrinking together when the view is smaller), the part inside stretches. */
class StretchedImageView : public ui::ImageView {
public:
    using ui::ImageView::ImageView;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
};

class VelmoraTableController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr const char* kInterfaceName = "VelmoraTableController";
    /** The row height the interface gives the table. */
    static constexpr double kRowHeight = 40;
    using CellClass = std::function<ui::TableViewCellPtr(ui::TableViewCellStyle, const std::string& reuseIdentifier)>;

    /** From the interface "VelmoraTableController". */
    VelmoraTableController();
    /** From the given interface; it must give the view a VelmoraTableView (or any table view). */
    explicit VelmoraTableController(std::string interfaceName);
    ~VelmoraTableController() override;
    void commonInit();

    /** The table the interface made; null before the view is loaded. */
    ui::TableView* tableView() const { return table_.get(); }
    void setTableView(std::shared_ptr<ui::TableView> table);

    void viewDidLoad() override;
    void updateHeight();
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;
    void didReceiveMemoryWarning() override {}
    void viewDidUnload() override {}

    // Template operations over content rows.
    std::int32_t numberOfSectionsInTableView(ui::TableView& table) override;
    virtual std::int32_t customTableViewNumberOfRowsInSection(ui::TableView& table, std::int32_t section);
    virtual std::string customTableViewTitleForSection(ui::TableView& table, std::int32_t section);
    virtual void customTableViewFillCell(ui::TableView& table, ui::TableViewCell& cell, const ui::IndexPath& path);
    virtual void customTableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path);

    /** Makes the section panels anew from the section rectangles. */
    void createPanels();
    /** Moves the existing panels to the current section rectangles, over 0.5 s when animated. */
    void adjustPanelsAnimated(bool animated);
    virtual void customiseTitleCell(ui::TableViewCell& cell);
    virtual void customiseContentCell(ui::TableViewCell& cell);
    virtual ui::TableViewCellPtr customTableViewCellForTitleInSection(ui::TableView& table, std::int32_t section);
    /** Makes new content cells; the base makes VelmoraTableViewCell. */
    virtual CellClass customContentCellClass() const;
    virtual ui::TableViewCellPtr customTableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path);

    // The table's calls, over table rows (row 0 of each section is its title).
    std::int32_t tableViewNumberOfRowsInSection(ui::TableView& table, std::int32_t section) override;
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

    /** The table's operations for a content row (table row + 1). */
    void deselectRowAtIndexPath(const ui::IndexPath& contentPath, bool animated);
    ui::TableViewCell* cellForRowAtIndexPath(const ui::IndexPath& contentPath) const;

    float minimumPanelSize() const { return minimumPanelSize_.load(); }
    void setMinimumPanelSize(float s) { minimumPanelSize_.store(s); }
    ui::ImagePtr panelBackgroundImage() const { return panelBackgroundImage_; }
    std::int32_t cellStyle() const { return cellStyle_; }
    void setCellStyle(std::int32_t s) { cellStyle_ = s; }

    /** The panel frame of a section rectangle for row height h (whole points). */
    static ui::Rect panelFrame(const ui::Rect& section, double rowHeight);
    /** Registers the interface and the artwork the screens use; idempotent. */
    static void registerResources();

private:
    std::vector<ui::View*> panels() const;

    ui::ImagePtr panelBackgroundImage_;
    std::int32_t cellStyle_ = 0;
    std::atomic<float> minimumPanelSize_{320};
    std::shared_ptr<ui::TableView> table_;
};

/** A single-choice list of one section: a checkmark on the chosen row, an action to a target on a
    choice, and optionally closing the screen. */
class VelmoraListTableController : public VelmoraTableController {
public:
    using Titles = std::shared_ptr<const std::vector<std::string>>;
    using Images = std::shared_ptr<const std::vector<ui::ImagePtr>>;
    using Action = std::function<void(VelmoraListTableController*)>;

    VelmoraListTableController();
    ~VelmoraListTableController() override;

    std::int32_t numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    std::int32_t customTableViewNumberOfRowsInSection(ui::TableView& table, std::int32_t section) override;
    std::string customTableViewTitleForSection(ui::TableView& table, std::int32_t section) override;
    void customTableViewFillCell(ui::TableView& table, ui::TableViewCell& cell, const ui::IndexPath& path) override;
    void customTableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

    std::uint32_t selectedItem() const { return selectedItem_; }
    /** Moves the checkmark between the visible cells of the old and the new row. */
    void setSelectedItem(std::uint32_t item);
    /** The target is not owned; `fn` performs `action` on it with this list. */
    void setTarget(const void* target, std::string action, Action fn);
    const void* target() const { return target_; }
    const std::string& action() const { return action_; }

    Titles itemTitles() const { return itemTitles_; }
    void setItemTitles(Titles t) { itemTitles_ = std::move(t); }
    Titles itemSubtitles() const { return itemSubtitles_; }
    void setItemSubtitles(Titles t) { itemSubtitles_ = std::move(t); }
    Images itemImages() const { return itemImages_; }
    void setItemImages(Images i) { itemImages_ = std::move(i); }
    const std::string& subtitle() const { return subtitle_; }
    void setSubtitle(std::string s) { subtitle_ = std::move(s); }
    bool shouldCloseOnSelect() const { return shouldCloseOnSelect_; }
    void setShouldCloseOnSelect(bool on) { shouldCloseOnSelect_ = on; }

private:
    Titles itemTitles_;
    Titles itemSubtitles_;
    Images itemImages_;
    std::string subtitle_;
    std::uint32_t selectedItem_ = 0;
    bool shouldCloseOnSelect_ = false;
    std::string action_;
    const void* target_ = nullptr;
    Action actionFn_;
};

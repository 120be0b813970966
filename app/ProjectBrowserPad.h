/*
 * Declares a view controller that sits on both sides of its grid: the CollectionView asks it for
 * section counts, titles and cells, and tapped cells report back to it through browserItemTapped.
 * The same object also hears when its popover is dismissed, so grid, popover and toolbar changes
 * all meet in one place. It holds its views in smart pointers and the public accessors only lend
 * them out, so a caller gets null while a view does not exist.
 */
#pragma once
// The tablet's project browser: the projects as a grid of items, other screens in popovers (one
// at a time; tapping the bar item of the shown popover closes it), and the editor faded in.

#include "app/GridView.h"
#include "app/GridViewCell.h"
#include "app/ProjectBrowser.h"
#include "platform/ui/controllers/PopoverController.h"

class DocumentBrowser_Pad : public DocumentBrowser,
                            public CollectionViewDelegate,
                            public CollectionViewDataSource,
                            public BrowserCollectionItemOwner,
                            public ui::PopoverControllerDelegate {
public:
    static constexpr double kFadeDuration = 0.5;
    static constexpr std::int64_t kLegacyBackgroundTag = 1069;

    DocumentBrowser_Pad();
    ~DocumentBrowser_Pad() override;

    void viewDidLoad() override;
    // Turning is allowed in all orientations here, while the phone browser accepts landscape only.
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) const override { return true; }

    // CollectionViewDelegate
    std::shared_ptr<ui::View> collectionCellForIndexPath(const ui::IndexPath& indexPath) override;
    // Despite the name this is a rectangle, origin then size, and not four edge distances: offset
    // 20 and 16, then 280 wide and 106 high.
    std::optional<ui::Rect> collectionViewCellInsets() override { return ui::Rect{20, 16, 280, 106}; }
    // CollectionViewDataSource, over the project list
    std::int32_t numberOfSections() override;
    // Sections are signed here but unsigned in DocumentBrowserDataSource; -1 converted to unsigned
    // becomes 4294967295, which that class treats as out of range and answers with an empty title.
    std::string titleForHeaderInSection(std::int32_t section) override;
    std::int32_t numberOfItemsInSection(std::int32_t section) override;
    void create(bool create, ui::View* contentView, ui::View* cell, const ui::IndexPath& indexPath) override;

    void browserItemTapped(BrowserCollectionItemCell* cell) override;

    ui::ViewControllerPtr openDocument(const std::optional<std::string>& name) override;
    bool popoversActive() const;
    bool popoverShouldBeBlockedForTag(std::int64_t tag) override;
    void presentNavigationController(std::shared_ptr<ui::NavigationController> nav, ui::BarButtonItem* item) override;
    void cancelNavigationController() override;
    void popoverControllerDidDismissPopover(ui::PopoverController&) override;
    // Null until the grid has been created.
    ui::View* contentView() override { return itemCollection_.get(); }
    void causeContentToReload() override;
    // Being a set, the paths are unique and sorted.
    void removeItemsWithIndexPaths(const std::set<ui::IndexPath>& indexPaths) override;
    void showToolbar() override;
    void hideToolbar() override;

    CollectionView* itemCollection() const { return itemCollection_.get(); }
    ui::PopoverController* popover() const { return popover_.get(); }
    ui::View* lowerShadow() const { return lowerShadow_.get(); }
    ui::View* footerView() const { return footerView_.get(); }

    /** Artwork of the grid drawn in code under its resource names (once per process). */
    static void registerArtwork();

protected:
    ui::ViewPtr makeContentView(const ui::Rect& bounds) override;
    void presentPage(ui::ViewControllerPtr page) override;

private:
    // Members are destroyed after the destructor body has run, in reverse order, so the popover
    // goes before the grid and the body can still reach both.
    std::shared_ptr<CollectionView> itemCollection_;
    std::shared_ptr<ui::ImageView> lowerShadow_;
    std::shared_ptr<ui::Button> quickstartButton_, helpButton_, aboutButton_;
    std::shared_ptr<ui::Label> labelWithFontToFix_;
    ui::ViewPtr footerView_;
    ui::PopoverControllerPtr popover_;
    ui::ImagePtr itemBackground_, itemBackgroundMarked_, itemBackgroundHighlighted_;
};

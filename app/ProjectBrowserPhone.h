/*
 * Declares a view controller that is also the data source and delegate of its own table, so one
 * object answers the table's questions and receives its taps. The table, footer and buttons come
 * from makeContentView, are connected in viewDidLoad and are then changed by the toolbar, reload
 * and removal overrides.
 */
#pragma once
// The phone's project browser: the projects as table rows, other screens presented modally, the
// editor pushed with the usual slide. In selection mode a tap flips a row's mark; rows scrolled
// back into view show their mark again.

#include "app/ProjectBrowser.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

class DocumentBrowser_Phone : public DocumentBrowser, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    // Has to stay below 80, where createContentInView leaves its compact layout. That layout's
    // last line runs from 43 to 63, so 66 just holds it.
    static constexpr double kRowHeight = 66;

    DocumentBrowser_Phone();
    ~DocumentBrowser_Phone() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override {
        // Both landscape directions are allowed, portrait is not.
        return ui::isLandscape(o);
    }

    // Table data source, over the project list
    std::int32_t numberOfSectionsInTableView(ui::TableView&) override;
    std::int32_t tableViewNumberOfRowsInSection(ui::TableView&, std::int32_t section) override;
    ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView&, std::int32_t section) override;
    // Lets each row take part in editing mode, while the None style below keeps delete and insert
    // controls away; the check mark is used instead.
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return true; }

    // Table delegate
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
        // The same constant sets the table's general row height and the frame of new cells, so the
        // three agree.
        return kRowHeight;
    }
    std::optional<ui::TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(ui::TableView&,
                                                                                        const ui::IndexPath&) override {
        return ui::TableViewCellEditingStyle::None;
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

    ui::ViewControllerPtr openDocument(const std::optional<std::string>& name) override;
    void presentNavigationController(std::shared_ptr<ui::NavigationController> nav, ui::BarButtonItem* item) override;
    void cancelNavigationController() override;
    // Null until makeContentView has run.
    ui::View* contentView() override { return table_.get(); }
    void causeContentToReload() override;
    void removeItemsWithIndexPaths(const std::set<ui::IndexPath>& indexPaths) override;
    void postBrowserUpdate() override;
    void showToolbar() override;
    void hideToolbar() override;

    ui::TableView* table() const { return table_.get(); }
    // In the order Quick Start, Help, About; empty before makeContentView.
    const std::vector<std::shared_ptr<ui::Button>>& footerButtons() const { return footerButtons_; }

protected:
    ui::ViewPtr makeContentView(const ui::Rect& bounds) override;

private:
    // Changes the cell's look only; setMarked changes the selection itself.
    void showMark(ui::TableViewCell& cell, bool marked);
    // Shared with the view hierarchy, which is why the destructor disconnects it.
    std::shared_ptr<ui::TableView> table_;
    ui::ViewPtr footer_;
    std::vector<std::shared_ptr<ui::Button>> footerButtons_;
};

std::shared_ptr<DocumentBrowser> makePhoneDocumentBrowser();

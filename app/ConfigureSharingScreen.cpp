/*
 * Shows the sharing choices as a two-section table whose titles, headers, footers and selection
 * come from the model; the screen keeps no copy of them. A tap goes to the model first, and the
 * check marks of that section are then redrawn from its answer. The popover size is worked out as
 * the screen appears, and the delegate is told as it leaves.
 */
#include "app/ConfigureSharingScreen.h"

#include "platform/ui/TableViewCell.h"
#include "platform/ui/controllers/NavigationController.h"

#include <algorithm>

using namespace ui;

ConfigureSharingScreen::ConfigureSharingScreen(std::uint32_t documentCount, const fnd::Value& configuration,
                                               bool tweetAvailable)
    : model_(documentCount, configuration, tweetAvailable) {
    setTitle(model_.title());
}

// The table is shared and may outlive the screen, so the pointers to this object are cleared here.
// table_ is null when the view was never loaded.
ConfigureSharingScreen::~ConfigureSharingScreen() {
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
}

void ConfigureSharingScreen::loadView() {
    table_ = TableView::make(Rect{0, 0, kPopoverWidth, 460}, TableViewStyle::Grouped);
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    setView(table_);
}

void ConfigureSharingScreen::updateContentSize(bool parentToo) {
    // Layout runs before the height is read, or contentSize could still describe the table before
    // it was laid out. A content height of 220 then gives the minimum of 300, while 412 stays 412.
    view()->layoutIfNeeded();
    const Size size{kPopoverWidth, std::max(kMinimumPopoverHeight, table_->contentSize().height)};
    setContentSizeForViewInPopover(size);
    if (parentToo)
        if (ViewController* parent = parentViewController()) parent->setContentSizeForViewInPopover(size);
}

void ConfigureSharingScreen::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    updateContentSize(false);
}

void ConfigureSharingScreen::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    updateContentSize(true);
}

void ConfigureSharingScreen::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Sent at each departure, whether or not a row was tapped, so the delegate must accept an
    // unchanged configuration.
    if (delegate_) delegate_->sharingConfigurationChanged(*this);
}

std::int32_t ConfigureSharingScreen::tableViewNumberOfRowsInSection(TableView&, std::int32_t section) {
    return std::int32_t(model_.rowTitles(section).size());
}

TableViewCellPtr ConfigureSharingScreen::tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    TableViewCellPtr cell = table.dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = TableViewCell::make(TableViewCellStyle::Default, "Cell");
    const auto titles = model_.rowTitles(path.section);
    // A row past the model's titles gets an empty text instead of an out-of-range read.
    cell->textLabel()->setText(std::size_t(path.row) < titles.size() ? titles[std::size_t(path.row)] : "");
    cell->setAccessoryType(model_.selection(path.section) == std::uint32_t(path.row)
                               ? TableViewCellAccessoryType::Checkmark
                               : TableViewCellAccessoryType::None);
    return cell;
}

std::string ConfigureSharingScreen::tableViewTitleForHeaderInSection(TableView&, std::int32_t section) {
    return model_.headerForSection(section);
}

std::string ConfigureSharingScreen::tableViewTitleForFooterInSection(TableView&, std::int32_t section) {
    return model_.footerForSection(section);
}

void ConfigureSharingScreen::tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) {
    table.deselectRowAtIndexPath(path, true);
    const std::uint32_t chosen = model_.selectRow(path.section, std::uint32_t(path.row));
    const std::int32_t rows = tableViewNumberOfRowsInSection(table, path.section);
    // Marks follow the row the model returned, not the tapped one. A row without a cell is
    // skipped; it takes its mark from the model when tableViewCellForRowAtIndexPath fills it.
    for (std::int32_t r = 0; r < rows; ++r)
        if (TableViewCell* cell = table.cellForRowAtIndexPath(IndexPath{path.section, r}))
            cell->setAccessoryType(std::uint32_t(r) == chosen ? TableViewCellAccessoryType::Checkmark
                                                              : TableViewCellAccessoryType::None);
}

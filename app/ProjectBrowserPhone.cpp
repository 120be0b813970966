/*
 * Runs the project list as a table: the table asks this object for counts, titles and cells, which
 * it fetches from dataSource(), and a tap either opens the editor or flips a mark, depending on
 * whether the table is editing. The toolbar methods switch that editing state, and the marks
 * themselves live in selection(), so cells are only a picture of it. makeContentView has to run
 * before viewDidLoad, which uses the table and footer buttons without checking them.
 */
#include "app/ProjectBrowserPhone.h"

#include "app/ProjectBrowserEditor.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"

#include <vector>

using namespace ui;

std::shared_ptr<DocumentBrowser> makePhoneDocumentBrowser() { return std::make_shared<DocumentBrowser_Phone>(); }

DocumentBrowser_Phone::DocumentBrowser_Phone() = default;

// The table is shared and may outlive the browser, so its pointers back to this object are
// cleared. The check covers a browser whose content view was never made.
DocumentBrowser_Phone::~DocumentBrowser_Phone() {
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
}

ViewPtr DocumentBrowser_Phone::makeContentView(const Rect& bounds) {
    table_ = TableView::make<TableView>(bounds);
    table_->setRowHeight(kRowHeight);
    footer_ = View::make(Rect{0, 0, bounds.width(), 128});
    footer_->setAutoresizingMask(FlexibleWidth);
    const char* titles[] = {"Quick Start", "Help", "About"};
    // Centres the three buttons: two steps of 155 plus a width of 140 make 450, and half of that
    // is 225. With a width of 480 they start at 15, 170 and 325, and the last ends at 465.
    double x = bounds.width() / 2 - 225;
    for (int i = 0; i < 3; ++i) {
        auto b = View::make<Button>(Rect{x + i * 155, 20, 140, 37}, Button::Type::RoundedRect);
        b->setTitle(fnd::L(titles[i]));
        // Both side margins stretch, so the row stays centred when the footer changes width.
        b->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
        // The handler holds a plain pointer to the browser and does not keep it alive.
        b->addTarget(this, titles[i], ControlEventTouchUpInside, [this, i](Control*) {
            if (i == 0) showQuickstart();
            else if (i == 1) showHelp();
            else showAbout();
        });
        footer_->addSubview(b);
        footerButtons_.push_back(b);
    }
    return table_;
}

void DocumentBrowser_Phone::viewDidLoad() {
    DocumentBrowser::viewDidLoad();
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    // Rounded buttons lost their drawn border in iOS 7, so a 10% fill of the tint colour shows
    // where to tap.
    if (Device::current().systemMajorVersion() >= 7)
        for (const auto& b : footerButtons_) {
            Color t = b->tintColor();
            b->setBackgroundColor(Color(t.r(), t.g(), t.b(), 0.1));
        }
    table_->setTableFooterView(footer_);
}

void DocumentBrowser_Phone::viewWillAppear(bool animated) {
    DocumentBrowser::viewWillAppear(animated);
    // Coming back from the editor, the opened row is still selected; this fades its highlight.
    if (auto sel = table_->indexPathForSelectedRow()) table_->deselectRowAtIndexPath(*sel, true);
    clearSelection();
    // With the selection just emptied, check marks on screen are out of date. Rows without a cell
    // give null and need no visit, since they read selection() when their cell is made.
    if (table_->isEditing())
        for (std::int32_t s = 0; s < table_->numberOfSections(); ++s)
            for (std::int32_t r = 0; r < table_->numberOfRowsInSection(s); ++r)
                if (TableViewCell* c = table_->cellForRowAtIndexPath(IndexPath(s, r))) showMark(*c, false);
    updateToolbarButtons();
}

std::int32_t DocumentBrowser_Phone::numberOfSectionsInTableView(TableView&) {
    return std::int32_t(dataSource()->numberOfSections());
}

std::int32_t DocumentBrowser_Phone::tableViewNumberOfRowsInSection(TableView&, std::int32_t section) {
    return std::int32_t(dataSource()->numberOfItemsInSection(std::uint32_t(section)));
}

std::string DocumentBrowser_Phone::tableViewTitleForHeaderInSection(TableView&, std::int32_t section) {
    return fnd::L(dataSource()->titleForHeaderInSection(std::uint32_t(section)));
}

// Sets one of the two accessories in either case, so a reused cell cannot keep the mark of its
// former row.
void DocumentBrowser_Phone::showMark(TableViewCell& cell, bool marked) {
    cell.setAccessoryType(marked ? TableViewCellAccessoryType::Checkmark
                                 : TableViewCellAccessoryType::DisclosureIndicator);
}

TableViewCellPtr DocumentBrowser_Phone::tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    TableViewCellPtr cell = table.dequeueReusableCellWithIdentifier("Cell");
    // The flag tells createContentInView whether to build the labels or to find those already in a
    // reused cell.
    bool created = !cell;
    if (created) cell = View::make<TableViewCell>(TableViewCellStyle::Default, "Cell", Rect{0, 0, table.bounds().width(), kRowHeight});
    showMark(*cell, table.isEditing() && selection().count(path) > 0);
    dataSource()->createContentInView(created, *cell->contentView(), cell.get(), std::uint32_t(path.section),
                                      std::uint32_t(path.row));
    return cell;
}

// Outside editing a tap opens the project, and an empty name opens nothing. In editing it flips
// the mark: a path absent from selection() becomes marked, a present one unmarked.
void DocumentBrowser_Phone::tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) {
    if (!table.isEditing()) {
        std::string name = nameAt(path);
        if (!name.empty()) openDocument(name);
        return;
    }
    bool marked = selection().count(path) == 0;
    setMarked(path, marked);
    if (TableViewCell* cell = table.cellForRowAtIndexPath(path)) showMark(*cell, marked);
    updateToolbarButtons();
    // The check mark alone shows the choice, so the table's own highlight is removed at once.
    table.deselectRowAtIndexPath(path, false);
}

// The editor is returned even when there is no navigation controller to push it on, and a null
// from the factory is passed on as null.
ViewControllerPtr DocumentBrowser_Phone::openDocument(const std::optional<std::string>& name) {
    ViewControllerPtr editor = ProjectEditorFactory::shared().make(name, false);
    if (NavigationController* nav = navigationController(); editor && nav) nav->pushViewController(editor, true);
    return editor;
}

void DocumentBrowser_Phone::presentNavigationController(std::shared_ptr<NavigationController> nav, BarButtonItem*) {
    if (!nav) return;
    // The Cancel button goes on the first visible screen of nav and replaces its left item; an
    // empty nav gets none. The bar item argument is unused, as a modal screen needs no anchor.
    if (ViewController* top = nav->topViewController())
        top->navigationItem().setLeftBarButtonItem(BarButtonItem::withSystemItem(
            BarButtonSystemItem::Cancel, this, "cancelNavigationController",
            [this](BarButtonItem*) { cancelNavigationController(); }));
    if (NavigationController* mine = navigationController()) mine->presentViewController(nav, true);
    else presentViewController(nav, true);
}

// Picks the presenter by the same test as presentNavigationController, so the dismissal reaches
// the controller that presented.
void DocumentBrowser_Phone::cancelNavigationController() {
    if (NavigationController* mine = navigationController()) mine->dismissViewControllerAnimated(true);
    else dismissViewControllerAnimated(true);
}

void DocumentBrowser_Phone::causeContentToReload() {
    if (table_) table_->reloadData();
}

// Expects the projects to be gone from dataSource() already, as the table compares row counts when
// the update ends. Rows slide out only if the section count is unchanged. If Today loses its one
// project, three sections become two and later indexes shift, so the table reloads instead; only
// then can the footer height change as well.
void DocumentBrowser_Phone::removeItemsWithIndexPaths(const std::set<IndexPath>& indexPaths) {
    if (std::int32_t(dataSource()->numberOfSections()) == table_->numberOfSections()) {
        table_->beginUpdates();
        table_->deleteRowsAtIndexPaths(std::vector<IndexPath>(indexPaths.begin(), indexPaths.end()),
                                       TableViewRowAnimation::Left);
        table_->endUpdates();
        return;
    }
    table_->reloadData();
    View::animateWithDuration(View::defaultAnimationDuration(), [this] { postBrowserUpdate(); });
}

void DocumentBrowser_Phone::postBrowserUpdate() {
    DocumentBrowser::postBrowserUpdate();
    if (!footer_) return;
    Rect f = footer_->frame();
    // The buttons end at 57 (20 + 37), so they fit in both heights.
    f.size.height = dataSource()->numberOfSections() > 0 ? 75 : 128;
    footer_->setFrame(f);
    // A table takes its footer's height when the footer is assigned, so it is assigned again.
    // Before the view is loaded this is left to viewDidLoad.
    if (table_ && isViewLoaded()) table_->setTableFooterView(footer_);
}

void DocumentBrowser_Phone::showToolbar() {
    DocumentBrowser::showToolbar();
    table_->setEditing(true, true);
}

void DocumentBrowser_Phone::hideToolbar() {
    DocumentBrowser::hideToolbar();
    if (table_ && table_->isEditing()) {
        // Editing ends before the loop, so a cell made from now on comes without a mark, and only
        // the existing ones need resetting.
        table_->setEditing(false, true);
        for (std::int32_t s = 0; s < table_->numberOfSections(); ++s)
            for (std::int32_t r = 0; r < table_->numberOfRowsInSection(s); ++r)
                if (TableViewCell* c = table_->cellForRowAtIndexPath(IndexPath(s, r))) showMark(*c, false);
    }
}

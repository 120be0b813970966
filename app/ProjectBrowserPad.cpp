/*
 * Shows the projects as a grid and routes a tap either to the editor or, in editing mode, into the
 * marks kept by the base class. The grid asks this object for its cells, which are built here, and
 * for sections, titles and contents, which come from dataSource(). makeContentView has to run
 * before viewDidLoad, which dereferences the grid, footer and buttons made there. A popover and
 * the confirmation sheet are not meant to be open together: popoverShouldBeBlockedForTag closes
 * what is open before the next popover is presented. The toolbar overrides keep the grid's editing
 * mode and the shadow's position in step with toolbarShown().
 */
#include "app/ProjectBrowserPad.h"

#include "app/ProjectBrowserEditor.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Font.h"
#include "platform/ui/Gradient.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Path.h"
#include "platform/ui/Transition.h"

using namespace ui;

namespace {

ImagePtr roundedItem(Color fill, Color border) {
    ImageContext ic({80, 145}, false);
    auto& c = ic.context();
    c.setFillColor(fill);
    // The outline is inset by 2 on each side (80 - 4 = 76, 145 - 4 = 141), so the 1.5 wide stroke,
    // which reaches 0.75 beyond the path, is not cut off at the image edge.
    c.fillPath(Path::roundedRect({2, 2, 76, 141}, 10));
    c.setStrokeColor(border);
    c.setLineWidth(1.5);
    c.strokePath(Path::roundedRect({2, 2, 76, 141}, 10));
    return ic.image();
}

ImagePtr marker(bool on) {
    ImageContext ic({29, 29}, false);
    auto& c = ic.context();
    c.setFillColor(on ? Color(0.15, 0.45, 0.9) : Color::grey(1, 0.9));
    c.fillPath(Path::ellipse({2, 2, 25, 25}));
    c.setStrokeColor(on ? Color::white() : Color::grey(0.55));
    c.setLineWidth(2);
    c.strokePath(Path::ellipse({2, 2, 25, 25}));
    if (on) {
        Path tick;
        tick.moveTo({8, 15});
        tick.addLineTo({13, 20});
        tick.addLineTo({21, 9});
        // The tick is drawn in the white stroke colour already set for the ring; only the line
        // width changes.
        c.setLineWidth(3);
        c.strokePath(tick);
    }
    return ic.image();
}

ImagePtr verticalGradient(Size size, Color top, Color bottom) {
    ImageContext ic(size, false);
    auto g = Gradient::create({top, bottom});
    ic.context().drawLinearGradient(*g, {0, 0}, {0, size.height});
    return ic.image();
}

} // namespace

void DocumentBrowser_Pad::registerArtwork() {
    static bool done = false;
    // Later browsers find the names registered and leave them alone. The flag has no lock and
    // relies on browsers being made on the main thread.
    if (done) return;
    done = true;
    Image::registerNamed("iPad-Collection-Base.png", [] { return roundedItem(Color::grey(0.98), Color::grey(0.75)); });
    Image::registerNamed("iPad-Collection-Marked.png",
                         [] { return roundedItem(Color(0.85, 0.91, 1.0), Color(0.15, 0.45, 0.9)); });
    Image::registerNamed("iPad-Collection-Highlighted.png",
                         [] { return roundedItem(Color(0.2, 0.47, 0.88), Color(0.1, 0.3, 0.7)); });
    Image::registerNamed("iPad-Collection-Marker-On.png", [] { return marker(true); });
    Image::registerNamed("iPad-Collection-Marker-Off.png", [] { return marker(false); });
    Image::registerNamed("iPadTitleGradient.png",
                         [] { return verticalGradient({4, 44}, Color::grey(0.93), Color::grey(0.8)); });
    Image::registerNamed("iPadLowerShadow.png",
                         [] { return verticalGradient({4, 10}, Color::grey(0, 0), Color::grey(0, 0.25)); });
    Image::registerNamed("iPadFooterButton.png", [] { return roundedItem(Color::grey(0.96), Color::grey(0.6)); });
}

// The artwork is registered in the constructor because makeContentView and viewDidLoad look it up
// by name.
DocumentBrowser_Pad::DocumentBrowser_Pad() { registerArtwork(); }

DocumentBrowser_Pad::~DocumentBrowser_Pad() {
    if (itemCollection_) {
        // The grid and the popover refer back to this object and may still be held elsewhere, so
        // the links are cut before it goes away.
        itemCollection_->setDataSource(nullptr);
        itemCollection_->setCollectionDelegate(nullptr);
    }
    if (popover_) popover_->setDelegate(nullptr);
}

ViewPtr DocumentBrowser_Pad::makeContentView(const Rect& bounds) {
    itemCollection_ = ScrollView::make<CollectionView>(bounds);
    itemCollection_->setBackgroundColor(Color::grey(0.88));

    footerView_ = View::make(Rect{0, 0, bounds.width(), 128});
    footerView_->setAutoresizingMask(FlexibleWidth);
    auto button = [&](const std::string& title, double x, std::function<void()> action) {
        auto b = View::make<Button>(Rect{x, 30, 140, 37});
        b->setTitle(fnd::L(title));
        b->setTitleColor(Color::grey(0.25));
        b->setBackgroundImage(Image::imageNamed("iPadFooterButton.png"));
        // The handler takes a copy of action, because the parameter ends with this call while the
        // button lives on.
        b->addTarget(this, title, ControlEventTouchUpInside, [action](Control*) { action(); });
        footerView_->addSubview(b);
        return b;
    };
    // Three buttons of 140 with gaps of 20 take 460, so the row starts 230 left of the middle. In
    // a 768 wide view they start at 154, 314 and 474, and the last ends at 614, leaving 154 on
    // both sides. The flexible margins keep the row centred when the width changes.
    double mid = bounds.width() / 2;
    quickstartButton_ = button("Quick Start", mid - 230, [this] { showQuickstart(); });
    helpButton_ = button("Help", mid - 70, [this] { showHelp(); });
    aboutButton_ = button("About", mid + 90, [this] { showAbout(); });
    for (auto* b : {quickstartButton_.get(), helpButton_.get(), aboutButton_.get()})
        b->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    labelWithFontToFix_ = View::make<Label>(Rect{0, 80, bounds.width(), 36});
    labelWithFontToFix_->setText("Velmora");
    labelWithFontToFix_->setFont(Font::systemFontOfSize(24));
    labelWithFontToFix_->setTextAlignment(TextAlignment::Center);
    labelWithFontToFix_->setTextColor(Color::grey(0.45));
    labelWithFontToFix_->setBackgroundColor(Color::clear());
    labelWithFontToFix_->setAutoresizingMask(FlexibleWidth);
    footerView_->addSubview(labelWithFontToFix_);
    return itemCollection_;
}

void DocumentBrowser_Pad::viewDidLoad() {
    DocumentBrowser::viewDidLoad();
    View* root = view();
    // A search by tag can answer the root view itself, which must stay in place.
    if (View* old = root->viewWithTag(kLegacyBackgroundTag); old && old != root) old->removeFromSuperview();

    Rect b = root->bounds();
    lowerShadow_ = View::make<ImageView>(Image::imageNamed("iPadLowerShadow.png"));
    // The shadow is placed as if the toolbar were showing and then lowered by the toolbar's
    // height, because selection mode starts off. In a 704 high view it goes from y 650 to 694, the
    // last 10 points; showToolbar raises it to 650 again.
    lowerShadow_->setFrame({0, b.height() - kToolbarHeight - 10, b.width(), 10});
    lowerShadow_->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    lowerShadow_->setUserInteractionEnabled(false);
    root->insertSubviewBelow(lowerShadow_, toolbar());
    Rect s = lowerShadow_->frame();
    s.origin.y += kToolbarHeight;
    lowerShadow_->setFrame(s);

    auto stretch = [](const char* name) {
        // The rounded corner of the artwork ends at x 12, well inside the 37 points that keep
        // their width, so it holds its shape when 80 points are widened to the 320 of a cell. The
        // height needs no stretching: artwork and cells are both 145 high.
        ImagePtr i = Image::imageNamed(name);
        return i ? i->stretchableImage(37, 0) : nullptr;
    };
    itemBackground_ = stretch("iPad-Collection-Base.png");
    itemBackgroundMarked_ = stretch("iPad-Collection-Marked.png");
    itemBackgroundHighlighted_ = stretch("iPad-Collection-Highlighted.png");

    CollectionView& grid = *itemCollection_;
    grid.setItemSize({320, 145});
    grid.setHeadingBackground(Image::imageNamed("iPadTitleGradient.png"));
    Label& style = grid.headingLabelStyle();
    style.setFont(Font::systemFontOfSize(Font::labelFontSize()));
    style.setTextColor(Color::grey(0.33));
    style.setShadowColor(Color::grey(1, 0.5));
    style.setTextAlignment(TextAlignment::Center);
    grid.setDataSource(this);
    grid.setCollectionDelegate(this);
    grid.setFrame(root->bounds());
    grid.setIndicatorStyle(ScrollIndicatorStyle::Black);
    grid.setMinimumBeforeFooter(128);
    grid.setFooterView(footerView_);

    // makeContentView gave the three buttons the same image, so it is read back from one of them
    // and its stretchable form is shared.
    if (ImagePtr current = quickstartButton_->backgroundImageForState(ControlStateNormal)) {
        ImagePtr stretched = current->stretchableImage(10, 0);
        for (auto* btn : {quickstartButton_.get(), aboutButton_.get(), helpButton_.get()})
            btn->setBackgroundImage(stretched, ControlStateNormal);
    }
    // The point size comes from the font set in makeContentView, so a change of size is made
    // there.
    labelWithFontToFix_->setFont(Font::fontWithName("BradleyHandITCTT-Bold", labelWithFontToFix_->font().pointSize()));
}

// The index path is not used: this builds a blank cell with the shared artwork, and the project's
// content is added separately through create().
std::shared_ptr<View> DocumentBrowser_Pad::collectionCellForIndexPath(const IndexPath&) {
    Size item = itemCollection_->itemSize();
    auto cell = View::make<BrowserCollectionItemCell>(Rect{0, 0, item.width, item.height});
    cell->setBackgroundImage(itemBackground_);
    cell->setMarkedBackgroundImage(itemBackgroundMarked_);
    cell->setHighlightedBackgroundImage(itemBackgroundHighlighted_);
    cell->setMarkedImage(Image::imageNamed("iPad-Collection-Marker-On.png"));
    cell->setUnmarkedImage(Image::imageNamed("iPad-Collection-Marker-Off.png"));
    cell->setMarkerPosition({9, item.height / 2 - 2});
    cell->setOwner(this);
    return cell;
}

std::int32_t DocumentBrowser_Pad::numberOfSections() { return std::int32_t(dataSource()->numberOfSections()); }

std::string DocumentBrowser_Pad::titleForHeaderInSection(std::int32_t section) {
    return fnd::L(dataSource()->titleForHeaderInSection(std::uint32_t(section)));
}

std::int32_t DocumentBrowser_Pad::numberOfItemsInSection(std::int32_t section) {
    return std::int32_t(dataSource()->numberOfItemsInSection(std::uint32_t(section)));
}

void DocumentBrowser_Pad::create(bool create, View* contentView, View* cell, const IndexPath& ip) {
    // Negative positions have to stop here, since the casts below would turn -1 into 4294967295.
    if (!contentView || ip.section < 0 || ip.row < 0) return;
    dataSource()->createContentInView(create, *contentView, cell, std::uint32_t(ip.section), std::uint32_t(ip.row));
}

void DocumentBrowser_Pad::browserItemTapped(BrowserCollectionItemCell* cell) {
    IndexPath ip = cell->indexPath();
    std::string name = nameAt(ip);
    if (!itemCollection_->editing()) {
        // An empty name means that no project stands at this position. It is not passed on,
        // because openDocument would take it as a project called "" and not as a request for a new
        // one.
        if (!name.empty()) openDocument(name);
        return;
    }
    // The cell flips first and its new state is then recorded, so the picture and the selection
    // agree. The toolbar buttons come last, once the selection has changed.
    cell->setMarked(!cell->marked());
    setMarked(ip, cell->marked());
    updateToolbarButtons();
}

ViewControllerPtr DocumentBrowser_Pad::openDocument(const std::optional<std::string>& name) {
    ViewControllerPtr editor = ProjectEditorFactory::shared().make(name, true);
    NavigationController* nav = navigationController();
    // Without a navigation controller the editor is handed back but not shown.
    if (!editor || !nav) return editor;
    // The fade is attached to the navigation layer before the push, so that it covers the change
    // of screens. The push itself is not animated, otherwise two animations would run at once.
    Transition::fade(kFadeDuration, AnimationCurve::EaseInOut, "fromTop").addToLayer(nav->view()->layer());
    nav->pushViewController(editor, false);
    return editor;
}

bool DocumentBrowser_Pad::popoversActive() const {
    return (popover_ && popover_->isPopoverVisible()) || confirmationSheet_ != nullptr;
}

// Closes whatever is open and answers whether it had the same tag, which makes a second press on a
// button close its popover. With tag 5 open, asking for 5 closes it and answers true, so nothing
// new appears; asking for 7 closes it and answers false, so the new popover can follow.
bool DocumentBrowser_Pad::popoverShouldBeBlockedForTag(std::int64_t tag) {
    if (popover_) {
        std::int64_t shown = popover_->contentViewController() ? popover_->contentViewController()->view()->tag() : 0;
        // The tag is read before this move empties popover_. With the member empty and the
        // delegate cut, the dismissal cannot lead to a second release.
        PopoverControllerPtr p = std::move(popover_);
        p->setDelegate(nullptr);
        p->dismissPopoverAnimated(true);
        return shown == tag;
    }
    if (confirmationSheet_) {
        std::int64_t shown = confirmationSheet_->tag();
        // The local pointer keeps the sheet alive even if its dismissal already empties
        // confirmationSheet_. The cancel index closes it without choosing the confirming button.
        ActionSheetPtr sheet = confirmationSheet_;
        sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), true);
        releaseConfirmationSheet();
        return shown == tag;
    }
    return false;
}

void DocumentBrowser_Pad::presentNavigationController(std::shared_ptr<NavigationController> nav, BarButtonItem* item) {
    // The tag is read from the navigation controller's view, so it has to be set there before this
    // call. The check also clears popover_ for the new popover.
    if (!nav || popoverShouldBeBlockedForTag(nav->view()->tag())) return;
    popover_ = std::make_shared<PopoverController>(nav);
    popover_->setPopoverContentSize({480, 1024});
    popover_->setDelegate(this);
    if (item) popover_->presentPopoverFromBarButtonItem(*item, PopoverArrowDirectionUp | PopoverArrowDirectionDown, true);
    else popover_->presentPopoverFromRect(view()->bounds(), view(), PopoverArrowDirectionAny, true);
}

void DocumentBrowser_Pad::cancelNavigationController() {
    if (!popover_) return;
    // The member is emptied here, so popoverControllerDidDismissPopover has nothing left to do and
    // the delegate is cut.
    PopoverControllerPtr p = std::move(popover_);
    p->setDelegate(nullptr);
    p->dismissPopoverAnimated(true);
}

void DocumentBrowser_Pad::popoverControllerDidDismissPopover(PopoverController& p) {
    if (popover_.get() == &p) {
        // The popover is still in the middle of calling this method, and dropping the last pointer
        // now would destroy it under its own feet. The run loop keeps it until the end of the
        // turn, while popover_ is emptied at once so that popoversActive no longer counts it.
        fnd::RunLoop::main().releaseAtEndOfTurn(popover_);
        popover_.reset();
    }
}

void DocumentBrowser_Pad::presentPage(ViewControllerPtr page) {
    // A navigation controller of its own gives the page a title bar and lets it push further
    // screens.
    auto nav = std::make_shared<NavigationController>(std::move(page));
    nav->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    presentViewController(nav, true);
}

void DocumentBrowser_Pad::causeContentToReload() {
    // A reload may be requested before makeContentView has made the grid.
    if (itemCollection_) itemCollection_->reloadData();
}

void DocumentBrowser_Pad::removeItemsWithIndexPaths(const std::set<IndexPath>& indexPaths) {
    // Capturing by reference relies on the block running before animateWithDuration returns, while
    // indexPaths still exists.
    View::animateWithDuration(kFadeDuration, [&] { itemCollection_->removeItemsWithIndexPaths(indexPaths); });
}

void DocumentBrowser_Pad::showToolbar() {
    bool was = toolbarShown();
    DocumentBrowser::showToolbar();
    // The rest runs only when the toolbar has really gone from hidden to shown. A repeated call
    // would otherwise raise the shadow twice, in a 704 high view from 694 to 650 and then to 606.
    if (was || !toolbarShown()) return;
    itemCollection_->setEditing(true);
    View::animateWithDuration(View::defaultAnimationDuration(), [this] {
        Rect s = lowerShadow_->frame();
        s.origin.y -= kToolbarHeight;
        lowerShadow_->setFrame(s);
    });
}

void DocumentBrowser_Pad::hideToolbar() {
    bool was = toolbarShown();
    DocumentBrowser::hideToolbar();
    // Hiding a toolbar that was not shown must not move the shadow, which would go from 694 to 738
    // and leave a 704 high view.
    if (!was) return;
    itemCollection_->setEditing(false);
    View::animateWithDuration(View::defaultAnimationDuration(), [this] {
        Rect s = lowerShadow_->frame();
        s.origin.y += kToolbarHeight;
        lowerShadow_->setFrame(s);
    });
}

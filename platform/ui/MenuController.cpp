/*
 * Shows a row of command buttons near a target rectangle and sends the chosen action to the first
 * responder. A target view has to be set before showing. Changes to the items or target while the
 * menu is up lead to a rebuild, which creates the bar and the touch watcher when they are absent
 * and refills the bar with the items that the responder chain accepts at that moment. Hiding gives
 * up both views, so the next showing starts with new ones.
 */
#include "platform/ui/MenuController.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Path.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
/** Sees where each touch begins, lets it through, and closes the menu when it lands elsewhere. */
class TouchWatcher final : public View {
public:
    using View::View;
    // Both outcomes return null, so the watcher is never the view that receives the touch. The
    // point is converted to window coordinates because menuFrame() uses them. Hiding is posted to
    // the run loop since it removes this very view, which should not happen while hit testing is
    // still inside it.
    View* hitTest(Point p) override {
        if (!pointInside(p)) return nullptr;
        auto& m = MenuController::sharedMenuController();
        Point w = convertPointToView(p, nullptr);
        if (m.isMenuVisible() && !m.menuFrame().contains(w))
            fnd::RunLoop::main().post([] { MenuController::sharedMenuController().setMenuVisible(false, true); });
        return nullptr;
    }
};

class MenuBar final : public View {
public:
    using View::View;
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        ctx.setFillColor(Color::grey(0.1, 0.92));
        ctx.fillPath(Path::roundedRect(bounds(), 8));
    }
};
} // namespace

MenuController& MenuController::sharedMenuController() {
    static MenuController* m = new MenuController();  // lives as long as the program
    return *m;
}

const std::vector<MenuItem>& MenuController::standardItems() {
    // The titles are looked up once, on the first call, and keep that wording for the rest of the
    // run.
    static const std::vector<MenuItem> items{{fnd::L("Cut"), "cut:"},       {fnd::L("Copy"), "copy:"},
                                             {fnd::L("Paste"), "paste:"},   {fnd::L("Select"), "select:"},
                                             {fnd::L("Select All"), "selectAll:"}, {fnd::L("Delete"), "delete:"}};
    return items;
}

void MenuController::setMenuItems(std::vector<MenuItem> items) {
    items_ = std::move(items);
    if (visible_) update();
}

void MenuController::setTargetRect(const Rect& rect, View* inView) {
    targetRect_ = rect;
    // Held weakly, so the menu does not keep the view alive. A null view clears the target, and if
    // the menu is showing, rebuild() then hides it.
    target_ = inView ? inView->weak_from_this() : std::weak_ptr<View>();
    if (visible_) rebuild();
}

std::vector<MenuItem> MenuController::visibleItems() const {
    std::vector<MenuItem> out;
    Responder* first = Responder::firstResponder();
    // Without a first responder nobody can be asked, so no item shows and setMenuVisible(true)
    // does nothing.
    if (!first) return out;
    const void* sender = this;
    for (auto* list : {&standardItems(), &items_})
        for (auto& item : *list)
            if (first->canPerformAction(item.action, sender)) out.push_back(item);
    return out;
}

void MenuController::update() {
    if (!visible_) return;
    if (visibleItems().empty()) setMenuVisible(false);
    else rebuild();
}

Rect MenuController::menuFrame() const { return menu_ && visible_ ? menu_->frame() : Rect::null(); }

void MenuController::setMenuVisible(bool visible, bool animated) {
    if (!visible) {
        if (!visible_) return;
        // The flag is cleared and the views are moved out of the members before any fade starts. A
        // call that shows the menu during the fade therefore finds menu_ null and builds a new bar
        // instead of reusing the one about to be removed.
        visible_ = false;
        ViewPtr menu = std::move(menu_), watcher = std::move(watcher_);
        if (watcher) watcher->removeFromSuperview();
        if (!menu) return;
        if (animated) View::animateWithDuration(0.15, [menu] { menu->setAlpha(0); }, [menu](bool) { menu->removeFromSuperview(); });
        else menu->removeFromSuperview();
        return;
    }
    auto target = target_.lock();
    if (!target || !target->window() || visibleItems().empty()) return;
    visible_ = true;
    rebuild();
    // rebuild() can end up hiding the menu, which leaves menu_ null, hence the check. Alpha drops
    // to 0 outside any animation so that the fade in starts from invisible.
    if (animated && menu_) {
        View::performWithoutAnimation([&] { menu_->setAlpha(0); });
        View::animateWithDuration(0.15, [m = menu_] { m->setAlpha(1); });
    }
}

void MenuController::rebuild() {
    auto target = target_.lock();
    Window* win = target ? target->window() : nullptr;
    if (!win) {
        setMenuVisible(false);
        return;
    }
    shown_ = visibleItems();
    if (!menu_) {
        menu_ = View::make<MenuBar>(Rect{});
        watcher_ = View::make<TouchWatcher>(win->bounds());
        watcher_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        win->addSubview(watcher_);
        win->addSubview(menu_);
    }
    // Walks a copy of the list, because each removal changes the bar's own subviews.
    for (auto s : std::vector<ViewPtr>(menu_->subviews())) s->removeFromSuperview();
    Font font = Font::boldSystemFontOfSize(14);
    double x = 0;
    for (auto& item : shown_) {
        // Text width rounded up plus 24 of padding: a title 30.2 wide gives a button of 31 + 24 =
        // 55. x is the left edge of the next button and, after the loop, the width of the whole
        // row.
        double w = std::ceil(font.sizeOfString(item.title).width) + 24;
        auto b = View::make<Button>(Rect{x, 0, w, kHeight});
        b->setTitle(item.title);
        b->setFont(font);
        b->setTitleColor(Color::white());
        b->addTarget(this, item.action, ControlEventTouchUpInside,
                     [action = item.action](Control*) { MenuController::sharedMenuController().performItem(action); });
        menu_->addSubview(b);
        x += w;
    }
    Rect t = target->convertRectToView(targetRect_, nullptr);
    Rect wb = win->bounds();
    // With the target's top at 100 the row starts at 100 - 8 - 40 = 52. With the top at 30 it
    // would start at -18, so it goes below instead.
    double y = t.minY() - kGap - kHeight;
    if (y < 0) y = t.maxY() + kGap;  // no room above: below the target
    // Centres the row on the target but keeps 4 from the window's sides: a row of 200 in a window
    // of 320 may start between 4 and 116. The inner max keeps the upper limit from falling under 4
    // when the row is too wide, as std::clamp requires ordered limits.
    double mx = std::clamp(t.midX() - x / 2, 4.0, std::max(4.0, wb.width() - 4 - x));
    View::performWithoutAnimation([&] { menu_->setFrame({std::round(mx), std::round(std::min(y, wb.height() - kHeight)), x, kHeight}); });
    // The layer stretches its last bitmap to new bounds, so without a redraw a changed width would
    // distort the rounded corners.
    menu_->setNeedsDisplay();
}

bool MenuController::performItem(const std::string& action) {
    if (!visible_) return false;
    // Only an action on the menu as last built is sent on, but the menu closes either way.
    bool shownNow = std::any_of(shown_.begin(), shown_.end(), [&](auto& i) { return i.action == action; });
    setMenuVisible(false);
    Responder* first = Responder::firstResponder();
    if (!shownNow || !first) return false;
    return first->performAction(action, this);
}

} // namespace ui

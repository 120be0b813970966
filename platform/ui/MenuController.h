#pragma once
// The edit menu: a row of commands over a target rectangle. An item shows only while the
// first responder's chain answers canPerformAction YES for its action, and a tap sends the
// action to the first responder, which passes it along the chain to whoever performs it.
// The standard actions ("cut:", "copy:", "paste:", "select:", "selectAll:", "delete:") come
// first, then the custom items in their order. Main thread only.

#include "platform/ui/View.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

struct MenuItem {
    std::string title;
    std::string action;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

class MenuController {
public:
    static MenuController& sharedMenuController();
    static constexpr double kHeight = 40, kGap = 8;

    /** The standard actions with their titles. */
    static const std::vector<MenuItem>& standardItems();
    const std::vector<MenuItem>& menuItems() const { return items_; }
    void setMenuItems(std::vector<MenuItem> items);
    /** The rectangle (in the view's coordinates) the menu points at. */
    void setTargetRect(const Rect& rect, View* inView);
    bool isMenuVisible() const { return visible_; }
    /** Showing needs a target view in a window and at least one item to show. */
    void setMenuVisible(bool visible, bool animated = false);
    /** Asks the responder chain again which items show. */
    void update();
    /** The items that would show now. */
    std::vector<MenuItem> visibleItems() const;
    /** The menu's frame in window coordinates while shown. */
    Rect menuFrame() const;
    View* menuView() const { return menu_.get(); }
    /** Does what a tap on the item does: hides the menu and sends the action. */
    bool performItem(const std::string& action);

private:
    MenuController() = default;
    void rebuild();
    std::vector<MenuItem> items_;
    std::weak_ptr<View> target_;
    Rect targetRect_;
    bool visible_ = false;
    ViewPtr menu_, watcher_;
    std::vector<MenuItem> shown_;
};

} // namespace ui

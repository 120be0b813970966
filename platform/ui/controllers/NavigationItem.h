#pragma once

#include "platform/ui/View.h"
#include "platform/ui/controllers/BarButtonItem.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

/** What a screen shows on the navigation bar while it is on top: a title or title view, left and
    right items, and the back item the next screen offers to return to it. */
class NavigationItem {
public:
    explicit NavigationItem(std::string title = {}) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); changed(false); }
    const ViewPtr& titleView() const { return titleView_; }
    void setTitleView(ViewPtr v) { titleView_ = std::move(v); changed(false); }
    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string p) { prompt_ = std::move(p); changed(false); }

    const BarButtonItemPtr& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(BarButtonItemPtr item, bool animated = false) { left_ = std::move(item); changed(animated); }
    const BarButtonItemPtr& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(BarButtonItemPtr item, bool animated = false) { right_ = std::move(item); changed(animated); }
    /** The item shown on the next screen's bar to come back here; null gives one titled with
        this item's title ("Back" when it has none). */
    const BarButtonItemPtr& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(BarButtonItemPtr item) { back_ = std::move(item); changed(false); }
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool h, bool animated = false) { hidesBack_ = h; changed(animated); }

    /** Internal: the bar showing the item hears of every change (with whether it animates). */
    void setChangeHandler(std::function<void(bool animated)> fn) { changed_ = std::move(fn); }

private:
    void changed(bool animated) {
        if (changed_) changed_(animated);
    }
    std::string title_, prompt_;
    ViewPtr titleView_;
    BarButtonItemPtr left_, right_, back_;
    bool hidesBack_ = false;
    std::function<void(bool)> changed_;
};

} // namespace ui

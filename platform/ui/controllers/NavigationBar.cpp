/*
 * Shows the last of a list of navigation items as up to three subviews: left, title and right.
 * setItems() stores the list, listens for changes of the top item alone and calls rebuild(), which
 * makes the views anew and has layoutSubviews() place them. A tap on the back button just calls
 * the stored back action; the bar doesn't alter its list itself, but waits for the owner to call
 * setItems() again.
 */
#include "platform/ui/controllers/NavigationBar.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/Device.h"

#include <cmath>

namespace ui {

// A frame without a height gets the standard 44 and keeps its origin and width.
NavigationBar::NavigationBar(const Rect& frame)
    : View(frame.size.height > 0 ? frame : Rect{frame.origin, {frame.size.width, kHeight}}) {
    setContentMode(ContentMode::Redraw);
}

// The items are shared and may outlive the bar, while their handler holds a plain pointer to it,
// so it has to be cleared here.
NavigationBar::~NavigationBar() {
    for (auto& i : items_) i->setChangeHandler(nullptr);
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool animated) {
    // Clears the old handlers before the new one is set, since an item can be in both lists. An
    // item now covered by another would otherwise still rebuild the bar.
    for (auto& i : items_) i->setChangeHandler(nullptr);
    items_ = std::move(items);
    if (auto* top = topItem()) {
        std::weak_ptr<View> self = weak_from_this();
        top->setChangeHandler([this, self](bool anim) {
            if (!self.expired()) rebuild(anim);
        });
    }
    rebuild(animated);
}

// Empty when nothing is shown or when the top item supplies a title view that isn't a Label.
std::string NavigationBar::titleText() const {
    if (auto* l = dynamic_cast<Label*>(title_.get())) return l->text();
    return {};
}

void NavigationBar::rebuild(bool animated) {
    // Keeps the previous views until the new ones are known, so one that is used again, such as a
    // custom title view, need not be removed.
    std::vector<ViewPtr> old{left_, title_, right_};
    left_.reset();
    title_.reset();
    right_.reset();
    showingBack_ = false;
    NavigationItem* top = topItem();
    bool v7 = Device::current().systemMajorVersion() >= 7;
    // Dark text and tinted buttons apply just to the default style from system version 7 on; the
    // other combinations use white.
    Color textColor = v7 && style_ == BarStyle::Default ? Color::black() : Color::white();
    Color buttonColor = v7 && style_ == BarStyle::Default ? tintColor() : Color::white();
    // Custom views keep their own colours, even when they are Buttons.
    auto styleButton = [&](const BarButtonItemPtr& item, const ViewPtr& v) {
        if (auto* b = dynamic_cast<Button*>(v.get()); b && !item->customView()) b->setTitleColor(buttonColor);
    };
    if (top) {
        if (top->leftBarButtonItem()) {
            left_ = top->leftBarButtonItem()->makeView();
            styleButton(top->leftBarButtonItem(), left_);
        } else if (NavigationItem* back = backItem(); back && !top->hidesBackButton()) {
            // The text is the title of the lower item's back button item if it has one, else the
            // lower item's own title; if the chosen one is empty, the localized "Back" is used.
            std::string t = back->backBarButtonItem() ? back->backBarButtonItem()->title() : back->title();
            if (t.empty()) t = fnd::L("Back");
            auto b = View::make<Button>(Rect{0, 0, 30, 30});
            b->setTitle(v7 ? "‹ " + t : t);
            b->setFont(Font::boldSystemFontOfSize(12));
            b->setTitleColor(buttonColor);
            // A text 40 wide gives 56; one 20 wide would give 36 and is raised to 50.
            b->setFrame({0, 0, std::max(50.0, std::ceil(b->sizeThatFits({}).width) + 16), 30});
            std::weak_ptr<View> self = weak_from_this();
            b->addTarget(this, "back", ControlEventTouchUpInside, [this, self](Control*) {
                if (!self.expired() && back_) back_();
            });
            left_ = b;
            showingBack_ = true;
        }
        if (top->rightBarButtonItem()) {
            right_ = top->rightBarButtonItem()->makeView();
            styleButton(top->rightBarButtonItem(), right_);
        }
        if (top->titleView()) {
            title_ = top->titleView();
        } else {
            auto l = View::make<Label>(Rect{0, 0, 10, 30});
            l->setText(top->title());
            l->setFont(Font::boldSystemFontOfSize(v7 ? 17 : 20));
            l->setTextColor(textColor);
            l->setTextAlignment(TextAlignment::Center);
            l->setBackgroundColor(Color::clear());
            if (!v7) {
                l->setShadowColor(Color::black().withAlpha(0.5));
                l->setShadowOffset({0, -1});
            }
            title_ = l;
        }
    }
    // A custom view may have been moved to another parent in the meantime, so a view is removed
    // only if it still belongs to this bar.
    for (auto& v : old)
        if (v && v != left_ && v != title_ && v != right_ && v->superview() == this) v->removeFromSuperview();
    for (auto& v : {left_, title_, right_})
        if (v) addSubview(v);
    layoutSubviews();
    // The new views are already in their final places; the animation is a plain fade-in, with no
    // sliding.
    if (animated) {
        for (auto& v : {left_, title_, right_})
            if (v) v->setAlpha(0);
        View::animateWithDuration(0.2, [this] {
            for (auto& v : {left_, title_, right_})
                if (v) v->setAlpha(1);
        });
    }
}

void NavigationBar::layoutSubviews() {
    // With W at 320, a left view 60 wide and a right one 50 wide, the title may use 70 to 260. A
    // title of 100 is centred at x 110; one of 200 is cut to 190, and its centred x of 65 moves to
    // 70.
    double W = bounds().width(), H = bounds().height();
    double leftEdge = 5, rightEdge = W - 5;
    if (left_) {
        Rect f = left_->frame();
        left_->setFrame({5, std::round((H - f.height()) / 2), f.width(), f.height()});
        leftEdge = 5 + f.width() + 5;
    }
    if (right_) {
        Rect f = right_->frame();
        right_->setFrame({W - 5 - f.width(), std::round((H - f.height()) / 2), f.width(), f.height()});
        rightEdge = W - 5 - f.width() - 5;
    }
    if (title_) {
        Rect f = title_->frame();
        double w = f.width(), h = f.height();
        // A label is measured again at each pass, because its frame may still hold a width cut
        // down by an earlier layout. Other title views start from their current frame.
        if (dynamic_cast<Label*>(title_.get())) {
            w = std::ceil(title_->sizeThatFits({0, 0}).width);
            h = std::min(H, 30.0);
        }
        w = std::min(w, std::max(0.0, rightEdge - leftEdge));
        // Centred on the bar when it fits there, else in the space between the side views.
        double x = std::round((W - w) / 2);
        if (x < leftEdge) x = leftEdge;
        if (x + w > rightEdge) x = std::max(leftEdge, rightEdge - w);
        title_->setFrame({x, std::round((H - h) / 2), w, h});
    }
}

void NavigationBar::drawRect(GraphicsContext& ctx, const Rect&) {
    Toolbar::drawBarBackground(ctx, bounds(), style_, tint_, translucent_);
}

} // namespace ui

/*
 * Describes one entry of a bar and turns it into a view on request. The factories fill a fresh
 * item directly, while most setters store a value and then call the change handler, so that
 * whoever installed it can ask makeView() for a new view. The item keeps just a weak pointer to
 * the view it made, and a tap on a button comes back through sendAction(), which runs the stored
 * function.
 */
#include "platform/ui/controllers/BarButtonItem.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"

#include <cmath>

namespace ui {

// The title is looked up once, here, and stored like any other title. Done gets the Done style,
// which makeView() draws in bold; the other system items become Bordered.
BarButtonItemPtr BarButtonItem::withSystemItem(BarButtonSystemItem item, const void* target, std::string selector, Action fn) {
    auto b = std::make_shared<BarButtonItem>();
    b->system_ = item;
    b->title_ = systemTitle(item);
    b->style_ = item == BarButtonSystemItem::Done ? BarButtonItemStyle::Done : BarButtonItemStyle::Bordered;
    b->setTarget(target, std::move(selector), std::move(fn));
    return b;
}

BarButtonItemPtr BarButtonItem::withTitle(std::string title, BarButtonItemStyle style, const void* target,
                                          std::string selector, Action fn) {
    auto b = std::make_shared<BarButtonItem>();
    b->title_ = std::move(title);
    b->style_ = style;
    b->setTarget(target, std::move(selector), std::move(fn));
    return b;
}

BarButtonItemPtr BarButtonItem::withImage(ImagePtr image, BarButtonItemStyle style, const void* target,
                                          std::string selector, Action fn) {
    auto b = std::make_shared<BarButtonItem>();
    b->image_ = std::move(image);
    b->style_ = style;
    b->setTarget(target, std::move(selector), std::move(fn));
    return b;
}

BarButtonItemPtr BarButtonItem::withCustomView(ViewPtr view) {
    auto b = std::make_shared<BarButtonItem>();
    b->custom_ = std::move(view);
    return b;
}

// The width is what makeView() gives the empty view. An item from flexibleSpace() keeps width 0
// unless one is set.
BarButtonItemPtr BarButtonItem::fixedSpace(double width) {
    auto b = withSystemItem(BarButtonSystemItem::FixedSpace);
    b->width_ = width;
    return b;
}

// Words go through the localization lookup, symbols are returned as they are, and the two space
// items give an empty string.
std::string BarButtonItem::systemTitle(BarButtonSystemItem item) {
    switch (item) {
    case BarButtonSystemItem::Done: return fnd::L("Done");
    case BarButtonSystemItem::Cancel: return fnd::L("Cancel");
    case BarButtonSystemItem::Edit: return fnd::L("Edit");
    case BarButtonSystemItem::Save: return fnd::L("Save");
    case BarButtonSystemItem::Add: return "+";
    case BarButtonSystemItem::Compose: return "✎";
    case BarButtonSystemItem::Reply: return "↩";
    case BarButtonSystemItem::Action: return "⇪";
    case BarButtonSystemItem::Organize: return "▤";
    case BarButtonSystemItem::Bookmarks: return "☰";
    case BarButtonSystemItem::Search: return "⌕";
    case BarButtonSystemItem::Refresh: return "⟳";
    case BarButtonSystemItem::Stop: return "✕";
    case BarButtonSystemItem::Camera: return "◉";
    case BarButtonSystemItem::Trash: return "🗑";
    case BarButtonSystemItem::Play: return "▶";
    case BarButtonSystemItem::Pause: return "❚❚";
    case BarButtonSystemItem::Rewind: return "◀◀";
    case BarButtonSystemItem::FastForward: return "▶▶";
    case BarButtonSystemItem::Undo: return "↶";
    case BarButtonSystemItem::Redo: return "↷";
    case BarButtonSystemItem::FlexibleSpace:
    case BarButtonSystemItem::FixedSpace: return "";
    }
    return "";
}

// An item with a title, image or custom view has no system_ value, so that is tested before it is
// dereferenced.
bool BarButtonItem::isSpace() const {
    return system_ && (*system_ == BarButtonSystemItem::FlexibleSpace || *system_ == BarButtonSystemItem::FixedSpace);
}

// Each of these setters stores first and notifies second, because the handler may rebuild the view
// at once and must read the new value.
void BarButtonItem::setTitle(std::string t) { title_ = std::move(t); changed(); }
void BarButtonItem::setImage(ImagePtr i) { image_ = std::move(i); changed(); }
void BarButtonItem::setStyle(BarButtonItemStyle s) { style_ = s; changed(); }
void BarButtonItem::setWidth(double w) { width_ = w; changed(); }
void BarButtonItem::setCustomView(ViewPtr v) { custom_ = std::move(v); changed(); }
void BarButtonItem::setAccessibilityLabel(std::string s) { axLabel_ = std::move(s); changed(); }
void BarButtonItem::setAccessibilityHint(std::string s) { axHint_ = std::move(s); changed(); }

// Updates the existing view in place instead of asking for a new one. A view that is gone or isn't
// a Control is skipped; sendAction() checks enabled_ for itself.
void BarButtonItem::setEnabled(bool e) {
    enabled_ = e;
    if (auto v = view_.lock())
        if (auto* c = dynamic_cast<Control*>(v.get())) c->setEnabled(e);
}

// Only fn is ever called; target and selector are kept for the getters. No change notice is
// needed, since the button's handler goes through sendAction() and so picks up a new function by
// itself.
void BarButtonItem::setTarget(const void* target, std::string selector, Action fn) {
    target_ = target;
    selector_ = std::move(selector);
    fn_ = std::move(fn);
}

bool BarButtonItem::sendAction() {
    if (!enabled_ || !fn_) return false;
    auto keep = weak_from_this().lock();  // the action may drop the last owner of the item
    // Runs a copy, because the action may call setTarget() and replace fn_ while it is still
    // executing.
    Action fn = fn_;
    fn(this);
    return true;
}

void BarButtonItem::changed() {
    if (changed_) changed_();
}

// A custom view comes first, then a space, then a button. The custom view is the same object at
// each call, whereas spaces and buttons are made anew.
ViewPtr BarButtonItem::makeView() {
    ViewPtr v;
    if (custom_) {
        v = custom_;
    } else if (isSpace()) {
        v = View::make(Rect{0, 0, width_, 30});
        v->setUserInteractionEnabled(false);
    } else {
        auto b = View::make<Button>(Rect{0, 0, 30, 30});
        b->setTitle(title_);
        if (image_) b->setImage(image_);
        b->setFont(style_ == BarButtonItemStyle::Done ? Font::boldSystemFontOfSize(15) : Font::systemFontOfSize(15));
        b->setShowsTouchWhenHighlighted(style_ == BarButtonItemStyle::Plain);
        b->setTag(tag_);
        // An empty label is passed as no value rather than as an empty string, keeping "not set"
        // distinct from "set to nothing".
        b->setAccessibilityLabel(axLabel_.empty() ? std::optional<std::string>() : std::optional<std::string>(axLabel_));
        if (!axHint_.empty()) b->setAccessibilityHint(axHint_);
        if (style_ != BarButtonItemStyle::Plain && Device::current().systemMajorVersion() < 7) {
            b->layer().setCornerRadius(5);
            b->layer().setBorderWidth(1);
            b->layer().setBorderColor(Color::black().withAlpha(0.35));
        }
        // A width above 0 is used as it is, even below 30. Otherwise a text 41.2 wide becomes 42 +
        // 16 = 58, or 42 + 8 = 50 when Plain, and anything smaller than 30 is raised to 30.
        Size s = b->sizeThatFits({0, 0});
        double w = width_ > 0 ? width_ : std::max(30.0, std::ceil(s.width) + (style_ == BarButtonItemStyle::Plain ? 8 : 16));
        b->setFrame({0, 0, w, 30});
        b->setEnabled(enabled_);
        // The button may outlive the item; a tap then does nothing. This also needs the item to be
        // owned by a shared_ptr, or the weak pointer is empty from the start.
        std::weak_ptr<BarButtonItem> self = weak_from_this();
        b->addTarget(this, "sendAction", ControlEventTouchUpInside, [self](Control*) {
            if (auto item = self.lock()) item->sendAction();
        });
        v = b;
    }
    // Held weakly, so that for a button or space view() turns null once the bar has let go of it.
    view_ = v;
    return v;
}

} // namespace ui

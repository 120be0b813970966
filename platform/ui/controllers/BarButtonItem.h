#pragma once
// Items of navigation bars and toolbars: a title, an image, one of the system items or a custom
// view, with a target and action. The bar that shows an item makes its view.

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

class BarButtonItem;
using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

enum class BarButtonSystemItem {
    Done, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action, Organize, Bookmarks,
    Search, Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward, Undo, Redo
};
enum class BarButtonItemStyle { Plain, Bordered, Done };

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
public:
    using Action = std::function<void(BarButtonItem* sender)>;

    static BarButtonItemPtr withSystemItem(BarButtonSystemItem item, const void* target = nullptr,
                                           std::string selector = {}, Action fn = nullptr);
    static BarButtonItemPtr withTitle(std::string title, BarButtonItemStyle style, const void* target = nullptr,
                                      std::string selector = {}, Action fn = nullptr);
    static BarButtonItemPtr withImage(ImagePtr image, BarButtonItemStyle style, const void* target = nullptr,
                                      std::string selector = {}, Action fn = nullptr);
    static BarButtonItemPtr withCustomView(ViewPtr view);
    static BarButtonItemPtr flexibleSpace() { return withSystemItem(BarButtonSystemItem::FlexibleSpace); }
    static BarButtonItemPtr fixedSpace(double width);
    BarButtonItem() = default;

    /** The text a system item shows, or "" for the symbol and space items. */
    static std::string systemTitle(BarButtonSystemItem item);

    std::optional<BarButtonSystemItem> systemItem() const { return system_; }
    bool isSpace() const;
    const std::string& title() const { return title_; }
    void setTitle(std::string t);
    ImagePtr image() const { return image_; }
    void setImage(ImagePtr i);
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle s);
    double width() const { return width_; }
    void setWidth(double w);
    const ViewPtr& customView() const { return custom_; }
    void setCustomView(ViewPtr v);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t t) { tag_ = t; }
    Color tintColor() const { return tint_; }
    void setTintColor(Color c) { tint_ = c; }
    const std::string& accessibilityLabel() const { return axLabel_; }
    void setAccessibilityLabel(std::string s);
    const std::string& accessibilityHint() const { return axHint_; }
    void setAccessibilityHint(std::string s);

    const void* target() const { return target_; }
    const std::string& action() const { return selector_; }
    void setTarget(const void* target, std::string selector, Action fn);
    /** Sends the action to the target, as a tap does; answers whether there was one. Disabled items
        send nothing. */
    bool sendAction();

    /** The view showing the item on a bar, or null while it is on none. */
    View* view() const { return view_.lock().get(); }
    ViewPtr viewPtr() const { return view_.lock(); }

    /** Internal: the bar's view of the item, made anew when the item changes. */
    ViewPtr makeView();
    void setChangeHandler(std::function<void()> fn) { changed_ = std::move(fn); }

private:
    void changed();
    std::optional<BarButtonSystemItem> system_;
    std::string title_;
    ImagePtr image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    double width_ = 0;
    ViewPtr custom_;
    bool enabled_ = true;
    std::int64_t tag_ = 0;
    Color tint_ = Color::clear();
    std::string axLabel_, axHint_;
    const void* target_ = nullptr;
    std::string selector_;
    Action fn_;
    std::weak_ptr<View> view_;
    std::function<void()> changed_;
};

} // namespace ui

#pragma once

#include "platform/ui/Controls.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/Toolbar.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

/** The bar above a navigation stack. It shows the top item: its left item (or a back button to
    the item below, unless hidden), its title view or title in the middle and its right item. */
class NavigationBar : public View {
public:
    static constexpr double kHeight = 44;
    explicit NavigationBar(const Rect& frame = {});
    ~NavigationBar() override;

    const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool animated = false);
    NavigationItem* topItem() const { return items_.empty() ? nullptr : items_.back().get(); }
    NavigationItem* backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2].get(); }

    BarStyle barStyle() const { return style_; }
    void setBarStyle(BarStyle s) { style_ = s; setNeedsDisplay(); }
    std::optional<Color> barTintColor() const { return tint_; }
    void setBarTintColor(std::optional<Color> c) { tint_ = c; setNeedsDisplay(); }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; setNeedsDisplay(); }

    /** Called when the back button is tapped (the navigation controller pops). */
    void setBackAction(std::function<void()> fn) { back_ = std::move(fn); }
    /** The views now shown: the left one (a back button or the left item), title and right one. */
    View* leftView() const { return left_.get(); }
    View* titleView() const { return title_.get(); }
    View* rightView() const { return right_.get(); }
    Button* backButton() const { return dynamic_cast<Button*>(left_.get()) && showingBack_ ? static_cast<Button*>(left_.get()) : nullptr; }
    /** The text of the title label, when the top item shows its title. */
    std::string titleText() const;

    Size sizeThatFits(Size s) const override { return {s.width > 0 ? s.width : bounds().width(), kHeight}; }
    void layoutSubviews() override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

private:
    void rebuild(bool animated);
    std::vector<std::shared_ptr<NavigationItem>> items_;
    ViewPtr left_, title_, right_;
    bool showingBack_ = false;
    BarStyle style_ = BarStyle::Default;
    std::optional<Color> tint_;
    bool translucent_ = false;
    std::function<void()> back_;
};

} // namespace ui

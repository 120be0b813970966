#pragma once

#include "platform/ui/View.h"
#include "platform/ui/controllers/BarButtonItem.h"

#include <optional>
#include <vector>

namespace ui {

enum class BarStyle { Default = 0, Black = 1, BlackTranslucent = 2 };

/** A 44-point bar of items laid out left to right: flexible spaces share what is left, fixed
    spaces take their width, custom views keep theirs. */
class Toolbar : public View {
public:
    static constexpr double kHeight = 44;
    /** Space at both ends and between two items. */
    static constexpr double kMargin = 6, kSpacing = 8;
    explicit Toolbar(const Rect& frame = {});

    const std::vector<BarButtonItemPtr>& items() const { return items_; }
    void setItems(std::vector<BarButtonItemPtr> items, bool animated = false);
    BarStyle barStyle() const { return style_; }
    void setBarStyle(BarStyle s) { style_ = s; setNeedsDisplay(); }
    std::optional<Color> barTintColor() const { return tint_; }
    void setBarTintColor(std::optional<Color> c) { tint_ = c; setNeedsDisplay(); }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; setNeedsDisplay(); }

    Size sizeThatFits(Size s) const override { return {s.width > 0 ? s.width : bounds().width(), kHeight}; }
    void layoutSubviews() override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

    /** Draws a bar's background in the style of the system version (shared with the navigation bar). */
    static void drawBarBackground(GraphicsContext& ctx, const Rect& bounds, BarStyle style, std::optional<Color> tint,
                                  bool translucent);

private:
    void rebuild();
    std::vector<BarButtonItemPtr> items_;
    std::vector<ViewPtr> itemViews_;
    BarStyle style_ = BarStyle::Default;
    std::optional<Color> tint_;
    bool translucent_ = false;
};

} // namespace ui

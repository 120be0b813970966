/*
 * Lays out bar button items in a row and paints the bar behind them. Setting the items, or a
 * change in one of them, rebuilds the item views and asks for layout, which shares the spare width
 * among the flexible spaces. The background painter takes its whole look as arguments and follows
 * the system version: flat from 7 on, a gradient before.
 */
#include "platform/ui/controllers/Toolbar.h"

#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Gradient.h"

namespace ui {

// A frame without height gets the standard bar height.
Toolbar::Toolbar(const Rect& frame) : View(frame.size.height > 0 ? frame : Rect{frame.origin, {frame.size.width, kHeight}}) {
    setContentMode(ContentMode::Redraw);
}

void Toolbar::setItems(std::vector<BarButtonItemPtr> items, bool animated) {
    // Items that leave the bar must stop calling back into it.
    for (auto& i : items_) i->setChangeHandler(nullptr);
    items_ = std::move(items);
    for (auto& i : items_) {
        // The weak pointer guards the raw one, as an item can outlive the bar. The bar must
        // already be owned by a shared pointer here, or item changes are ignored.
        std::weak_ptr<View> self = weak_from_this();
        i->setChangeHandler([this, self] {
            if (!self.expired()) rebuild();
        });
    }
    if (animated) {
        // Old views vanish at once; just the new ones fade in.
        View::performWithoutAnimation([&] { rebuild(); });
        for (auto& v : itemViews_) v->setAlpha(0);
        View::animateWithDuration(0.2, [this] { for (auto& v : itemViews_) v->setAlpha(1); });
    } else {
        rebuild();
    }
}

// Keeps one view per item in the same order, spaces included, because layout reads both lists by
// the same index.
void Toolbar::rebuild() {
    for (auto& v : itemViews_) v->removeFromSuperview();
    itemViews_.clear();
    bool dark = style_ != BarStyle::Default || Device::current().systemMajorVersion() < 7;
    for (auto& item : items_) {
        ViewPtr v = item->makeView();
        // Buttons made for items are coloured to suit the bar; a custom view keeps its own
        // colours.
        if (auto* b = dynamic_cast<Button*>(v.get()); b && !item->customView())
            b->setTitleColor(dark ? Color::white() : tintColor());
        itemViews_.push_back(v);
        addSubview(v);
    }
    setNeedsLayout();
}

void Toolbar::layoutSubviews() {
    double W = bounds().width(), H = bounds().height();
    // Sums the width that cannot stretch: margins, the gaps between neighbours, fixed spaces and
    // the views themselves.
    double fixed = 2 * kMargin + (itemViews_.empty() ? 0 : kSpacing * double(itemViews_.size() - 1));
    int flexible = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        if (item->systemItem() == BarButtonSystemItem::FlexibleSpace) ++flexible;
        else if (item->systemItem() == BarButtonSystemItem::FixedSpace) fixed += item->width();
        else fixed += itemViews_[i]->frame().width();
    }
    // With a width of 320 and 200 of it fixed, two flexible spaces get 60 each. When nothing is
    // left they get 0, and the row may run past the right edge.
    double share = flexible ? std::max(0.0, W - fixed) / flexible : 0;
    double x = kMargin;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        auto& v = itemViews_[i];
        double w = item->systemItem() == BarButtonSystemItem::FlexibleSpace ? share
                   : item->systemItem() == BarButtonSystemItem::FixedSpace  ? item->width()
                                                                            : v->frame().width();
        // Views keep their own height and are centred: a height of 30 in a bar of 44 gives y 7.
        double h = v->frame().height();
        v->setFrame({std::round(x), std::round((H - h) / 2), w, h});
        x += w + kSpacing;
    }
}

void Toolbar::drawBarBackground(GraphicsContext& ctx, const Rect& b, BarStyle style, std::optional<Color> tint, bool translucent) {
    double alpha = translucent || style == BarStyle::BlackTranslucent ? 0.85 : 1.0;
    if (Device::current().systemMajorVersion() >= 7) {
        Color fill = tint ? *tint : style == BarStyle::Default ? Color::grey(0.97) : Color::grey(0.1);
        // The tint's own alpha is kept and multiplied: 0.5 on a translucent bar becomes 0.425. The
        // gradient below replaces it instead.
        ctx.setFillColor(fill.withAlpha(alpha * fill.a()));
        ctx.fillRect(b);
        ctx.setFillColor(style == BarStyle::Default ? Color::grey(0.7) : Color::black());
        ctx.fillRect({b.minX(), b.maxY() - 0.5, b.width(), 0.5});
        return;
    }
    Color top, bottom;
    if (tint) {
        // The top is the tint lightened by 0.25 per channel and capped at 1, so 0.2 becomes 0.45
        // and 0.9 becomes 1.
        top = Color(std::min(1.0, tint->r() + 0.25), std::min(1.0, tint->g() + 0.25), std::min(1.0, tint->b() + 0.25), alpha);
        bottom = tint->withAlpha(alpha);
    } else if (style == BarStyle::Default) {
        top = Color(0.69, 0.74, 0.80, alpha);
        bottom = Color(0.43, 0.52, 0.63, alpha);
    } else {
        top = Color::grey(0.25, alpha);
        bottom = Color::grey(0.05, alpha);
    }
    auto g = Gradient::create({top, bottom});
    ctx.drawLinearGradient(*g, {0, b.minY()}, {0, b.maxY()});
    ctx.setFillColor(Color::black().withAlpha(0.5));
    ctx.fillRect({b.minX(), b.maxY() - 1, b.width(), 1});
}

void Toolbar::drawRect(GraphicsContext& ctx, const Rect&) { drawBarBackground(ctx, bounds(), style_, tint_, translucent_); }

} // namespace ui

#pragma once

#include "platform/ui/View.h"

/** A view filled with a rounded rectangle of its bounds: clear background, not opaque.
    A new fill colour redraws; a new radius shows at the next redraw. */
class RoundRectView : public ui::View {
public:
    explicit RoundRectView(const ui::Rect& frame = {});

    ui::Color fillColour() const { return fillColour_; }
    void setFillColour(ui::Color c);
    float borderRadius() const { return borderRadius_; }
    void setBorderRadius(float r) { borderRadius_ = r; }

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

private:
    ui::Color fillColour_ = ui::Color::black();
    float borderRadius_ = 0;
};

/*
 * Fills one rounded rectangle, taken from the current bounds and radius at each draw, over a clear
 * and non-opaque view, so what lies behind shows at the corners.
 */
#include "display/RoundRectView.h"

#include "display/Drawing.h"

RoundRectView::RoundRectView(const ui::Rect& frame) : View(frame) {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    setNeedsDisplay();
}

void RoundRectView::setFillColour(ui::Color c) {
    fillColour_ = c;
    setNeedsDisplay();
}

void RoundRectView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    // Always redrawn whole, so the path is the bounds'.
    ctx.setFillColor(fillColour_);
    ctx.fillPath(CreateRoundRectPath(bounds(), borderRadius_));
}

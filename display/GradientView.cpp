/*
 * Paints a stored gradient between two end points.
 */
#include "display/GradientView.h"

// The default line runs down the left edge, using the height of this first frame.
GradientView::GradientView(const ui::Rect& frame) : View(frame), bottomRight_(0, frame.size.height) {}

void GradientView::setGradient(const Gradient* gradient) {
    // Null keeps the current gradient.
    if (!gradient) return;
    gradient_ = std::make_unique<Gradient>(*gradient);
    setNeedsDisplay();
}

void GradientView::drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) {
    if (!gradient_) {
        View::drawRect(ctx, rect);
        return;
    }
    ctx.saveGState();
    gradient_->drawLinear(ctx, topLeft_, bottomRight_, false);
    ctx.restoreGState();
}

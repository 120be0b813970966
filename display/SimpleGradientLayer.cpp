/*
 * Paints the stored gradient between two points, asks for a redraw when it is replaced and draws
 * nothing without one.
 */
#include "display/SimpleGradientLayer.h"

SimpleGradientLayer::SimpleGradientLayer() : b_(0, bounds().height()) {}

void SimpleGradientLayer::setBackgroundGradient(ui::GradientPtr g) {
    gradient_ = std::move(g);
    setNeedsDisplay();
}

void SimpleGradientLayer::drawInContext(ui::GraphicsContext& ctx) {
    if (gradient_) ctx.drawLinearGradient(*gradient_, a_, b_, {true, true});
}

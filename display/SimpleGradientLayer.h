#pragma once
// A layer painted with one linear gradient from `a` to `b`, extended past both ends: the
// background of waveform views and of the time bar. `b` defaults to the bottom of the layer as
// it was at creation, so users set it after sizing the layer. Main thread only.

#include "platform/ui/Gradient.h"
#include "platform/ui/Layer.h"

class SimpleGradientLayer : public ui::Layer {
public:
    static std::shared_ptr<SimpleGradientLayer> layer() { return std::make_shared<SimpleGradientLayer>(); }
    SimpleGradientLayer();

    const ui::GradientPtr& gradient() const { return gradient_; }
    void setBackgroundGradient(ui::GradientPtr g);
    ui::Point a() const { return a_; }
    void setA(ui::Point p) { a_ = p; setNeedsDisplay(); }
    ui::Point b() const { return b_; }
    void setB(ui::Point p) { b_ = p; setNeedsDisplay(); }

    void drawInContext(ui::GraphicsContext& ctx) override;

private:
    ui::GradientPtr gradient_;
    ui::Point a_, b_;
};

#pragma once

#include "display/Drawing.h"
#include "platform/ui/View.h"

#include <memory>

/** A view filled with a linear gradient from `topLeft` to `bottomRight` (not extended). Moving
    the end points shows at the next redraw; without a gradient it draws nothing. */
class GradientView : public ui::View {
public:
    explicit GradientView(const ui::Rect& frame = {});

    /** Keeps its own copy, which shares the argument's gradient. */
    void setGradient(const Gradient* gradient);
    const Gradient* gradient() const { return gradient_.get(); }
    ui::Point topLeft() const { return topLeft_; }
    void setTopLeft(ui::Point p) { topLeft_ = p; }
    ui::Point bottomRight() const { return bottomRight_; }
    void setBottomRight(ui::Point p) { bottomRight_ = p; }

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

private:
    std::unique_ptr<Gradient> gradient_;
    ui::Point topLeft_;
    ui::Point bottomRight_;
};

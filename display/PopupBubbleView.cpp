/*
 * Builds the bubble from one outline function, so the fill, the rim and the layer's shadow share
 * the same shape. A factory makes the view fully transparent, adds it to the container and starts
 * the fade in. After that, sizeToFit settles the width and setArrowTarget turns a point in the
 * target's coordinates into a frame. The target is held weakly, and the positioning methods cope
 * with its absence. dismiss starts the fade out and schedules the removal.
 */
#include "display/PopupBubbleView.h"

#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace ui;

namespace {
constexpr const char* kRemoveSelector = "removeFromSuperview";
}

std::shared_ptr<PopupBubbleView> PopupBubbleView::popupBubbleWithTarget(const std::shared_ptr<View>& target,
                                                                        View* container) {
    auto bubble = View::make<PopupBubbleView>(target);
    bubble->attach(container);
    return bubble;
}

std::shared_ptr<PopupBubbleView> PopupBubbleView::popupBubbleWithTarget(const std::shared_ptr<View>& target) {
    return popupBubbleWithTarget(target, target ? target->superview() : nullptr);
}

// The base gets its starting size first, because the shadow path and the label are both made from
// bounds(). Alpha stays 0 until attach runs the fade.
PopupBubbleView::PopupBubbleView(const std::shared_ptr<View>& target) : View(Rect{0, 0, 128, kHeight}) {
    setBackgroundColor(Color::clear());
    layer().setShadowPath(newBubblePath());
    layer().setShadowColor(Color::black());
    layer().setShadowOpacity(0.5);
    layer().setShadowOffset({0, 2});
    layer().setShadowRadius(3);

    textLabel_ = View::make<Label>(bounds());
    textLabel_->setBackgroundColor(Color::clear());
    textLabel_->setTextColor(Color::white());
    textLabel_->setTextAlignment(TextAlignment::Center);
    textLabel_->setShadowColor(Color::grey(0, 0.5));
    textLabel_->setShadowOffset({0, -1});
    addSubview(textLabel_);

    // A thin light rim over a light upper part, a sharp step at 40% down to black.
    gradient_ = Gradient::create({Color::grey(1.0, 0.95), Color::grey(0.65, 0.95), Color::grey(0.4, 0.95),
                                  Color::grey(0.25, 0.95), Color::grey(0.0, 0.95)},
                                 {0, 0.01, 0.39, 0.4, 1}, Color::Space::Grey);
    target_ = target;
    setAlpha(0);
    setNeedsDisplay();
}

PopupBubbleView::~PopupBubbleView() { fnd::RunLoop::main().cancelPreviousPerformRequests(this); }

// Kept out of the constructor because shared_from_this needs a shared_ptr that already owns the
// bubble. Without a container the fade still runs, but the caller's pointer is then what keeps the
// bubble alive.
void PopupBubbleView::attach(View* container) {
    if (container) container->addSubview(shared_from_this());
    View::animateWithDuration(View::defaultAnimationDuration(), [this] { setAlpha(1); });
}

Path PopupBubbleView::newBubblePath(double w) {
    // The cap lets two corners fit side by side: a width of 10 gives a radius of 5.
    const double r = std::min(8.0, w / 2);
    const double pi = std::numbers::pi;
    const double b = kBodyHeight;
    Path p;
    // The outline runs from the top middle down the left side, round the arrow and up the right
    // side. The straight edges come from each arc joining itself to the current point. For a width
    // of 128 the arrow leaves the body at x = 56, has its tip at (64, 31) and rejoins at x = 72.
    p.moveTo({w / 2, 0});
    p.addArc({r, r}, r, -pi / 2, pi, true);
    p.addArc({r, b - r}, r, pi, pi / 2, true);
    p.addLineTo({w / 2 - kArrowHalfWidth, b});
    p.addLineTo({w / 2, kHeight});
    p.addLineTo({w / 2 + kArrowHalfWidth, b});
    p.addArc({w - r, b - r}, r, pi / 2, 0, true);
    p.addArc({w - r, r}, r, 0, -pi / 2, true);
    p.closeSubpath();
    return p;
}

void PopupBubbleView::drawRect(GraphicsContext& ctx, const Rect& rect) {
    const Path path = newBubblePath();
    // Set again here because the width may have changed through setFrame, which does not touch the
    // shadow.
    layer().setShadowPath(path);

    // A faint light line just inside the top edge: the outline moved down a point, inside itself.
    ctx.saveGState();
    ctx.clipToPath(path);
    Path lowered = path;
    lowered.transform(AffineTransform::translation(0, 1));
    ctx.setStrokeColor(Color::grey(1, 0.5));
    ctx.strokePath(lowered);
    ctx.restoreGState();

    ctx.saveGState();
    // With the clip on the outline itself, just the inner half of the black stroke shows.
    ctx.clipToPath(path);
    ctx.drawLinearGradient(*gradient_, {0, rect.minY()}, {0, rect.maxY()}, {true, true});
    ctx.setStrokeColor(Color::black());
    ctx.strokePath(path);
    ctx.restoreGState();
}

void PopupBubbleView::dismiss() {
    if (dismissing_) return;
    dismissing_ = true;
    View::animateWithDuration(View::defaultAnimationDuration(), [this] { setAlpha(0); });
    // The scheduled block holds the bubble, so it outlives a container or caller that lets go
    // during the fade.
    auto self = shared_from_this();
    fnd::RunLoop::main().performSelector(this, kRemoveSelector, kRemoveDelay, [self] { self->removeFromSuperview(); });
}

// Changing the text does not resize, so this belongs after setText. The label is measured first,
// since its width decides the bubble's. With x = 100, a width of 128 and a label 41 wide, the new
// width is 57 and x becomes 100 + 64 - 28 = 136.
void PopupBubbleView::sizeToFit() {
    textLabel_->sizeToFit();
    const Rect f = frame();
    const double w = textLabel_->frame().width() + 16;
    // Keep the centre, both halves taken as whole points.
    const double x = f.origin.x + std::trunc(f.width() / 2) - std::trunc(w / 2);
    // Whole points without growing the height, so the arrow tip stays the bottom edge.
    setFrame({std::floor(x), std::floor(f.origin.y), std::ceil(w), f.height()});
    const Rect lf = textLabel_->frame();
    const double nw = bounds().width();
    // Centred on y = 9.5, a little above the middle of the 23-point body. It needs the new bounds,
    // so it follows setFrame.
    textLabel_->setFrame(Rect{nw / 2 - lf.width() / 2, 9.5 - lf.height() / 2, lf.width(), lf.height()}.integral());
    layer().setShadowPath(newBubblePath());
    setNeedsDisplay();
}

// The tip is the middle of the frame's bottom edge, and the frame is in superview coordinates,
// hence the conversion from there.
Point PopupBubbleView::arrowTarget() const {
    auto t = target_.lock();
    if (!t) return {0, 0};
    const Rect f = frame();
    return t->convertPointFromView({f.midX(), f.maxY()}, superview());
}

// The inverse of arrowTarget. It uses the current size, so a later setFrame with another height or
// centre moves the tip off the point. Without a target the bubble stays where it is.
void PopupBubbleView::setArrowTarget(Point p) {
    auto t = target_.lock();
    if (!t) return;
    const Point q = t->convertPointToView(p, superview());
    const Rect f = frame();
    setFrame({q.x - f.width() / 2, q.y - f.height(), f.width(), f.height()});
}

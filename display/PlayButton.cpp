/*
 * A round play button that draws its own face, progress ring and glyph, and tells a tap from a
 * hold. touchesBegan sends the press action and schedules timeout; if timeout fires first it sends
 * the hold action and sets held_, which makes touchesEnded withhold the tap action. Setters that
 * change the drawing ask for a redraw, and drawRect then reads the stored state, using a flat
 * style from system version 7 on and a shaded one before. The delayed call refers to the button by
 * raw pointer, so the end of a touch and the destructor both cancel it.
 */
#include "display/PlayButton.h"

#include "display/ImageUtilities.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"

#include <cmath>
#include <numbers>

using namespace ui;

namespace {

constexpr const char* kTimeoutSelector = "timeout";

/** The play triangles, drawn once and kept under their resource names. */
void registerGlyphs() {
    static bool done = false;
    if (done) return;
    done = true;
    auto triangle = [](Size size, Color colour) {
        ImageContext ic(size, false, Screen::scale());
        auto& ctx = ic.context();
        ctx.setFillColor(colour);
        ctx.beginPath();
        // Starts one point in from the left: the 14 by 16 glyph has its corners at (1, 0), (14, 8)
        // and (1, 16).
        ctx.moveTo({1, 0});
        ctx.addLineTo({size.width, size.height / 2});
        ctx.addLineTo({1, size.height});
        ctx.closePath();
        ctx.fillPath();
        return ic.image();
    };
    // Each factory copies the drawing lambda, so it does not depend on this function's locals.
    Image::registerNamed("PlayGlyph7.png", [triangle] { return triangle({14, 16}, Color::black()); });
    Image::registerNamed("PlayGlyph.png", [triangle] { return triangle({13, 15}, Color::white()); });
}

} // namespace

MagicPlayButton::MagicPlayButton(const Rect& frame) : View(frame) { commonInit(); }

// Without this, a pending hold call could run on a destroyed button.
MagicPlayButton::~MagicPlayButton() { fnd::RunLoop::main().cancelPreviousPerformRequests(this); }

void MagicPlayButton::commonInit() {
    if (Device::current().isPad()) {
        defaultGradient_ = std::make_unique<::Gradient>(Colour(0.651f, 0.675f, 0.698f, 1), Colour(0.304f, 0.323f, 0.345f, 1));
        // Each channel is three quarters of the default gradient's, for instance 0.651 × 0.75 =
        // 0.48825.
        highlightedGradient_ =
            std::make_unique<::Gradient>(Colour(0.48825f, 0.50625f, 0.5235f, 1), Colour(0.228f, 0.24225f, 0.25875f, 1));
    } else {
        // A hard change of colour at the middle: two stops at 0.5.
        const std::vector<double> at{0, 0.5, 0.5, 1};
        defaultGradient_ = std::make_unique<::Gradient>(ui::Gradient::create(
            {Color(0.522, 0.616, 0.733), Color(0.349, 0.475, 0.627), Color(0.271, 0.4, 0.576), Color(0.282, 0.416, 0.588)},
            at));
        highlightedGradient_ = std::make_unique<::Gradient>(ui::Gradient::create(
            {Color(0.471, 0.573, 0.706), Color(0.278, 0.416, 0.588), Color(0.188, 0.333, 0.529), Color(0.204, 0.349, 0.541)},
            at));
    }
    registerGlyphs();
    setGlyph(Image::imageNamed(Device::current().systemMajorVersion() >= 7 ? "PlayGlyph7.png" : "PlayGlyph.png"));
    activity_ = View::make<ActivityIndicatorView>(ActivityIndicatorView::Style::White);
    activity_->setHidesWhenStopped(true);
    addSubview(activity_);
    setOpaque(false);
    setBackgroundColor(Color::clear());
    // Redraws on a size change, where scaling the old picture would distort the circle.
    setContentMode(ContentMode::Redraw);
    // Called directly so that the indicator is in place before any layout pass.
    layoutSubviews();
}

void MagicPlayButton::layoutSubviews() {
    if (!activity_) return;
    Size a = activity_->bounds().size;
    Size s = bounds().size;
    // Slightly left of and above the centre: a 20-point indicator in a 44-point button lands at
    // (11.5, 10).
    activity_->setFrame({(s.width - a.width) / 2 - 0.5, (s.height - a.height) / 2 - 2, a.width, a.height});
}

void MagicPlayButton::setNeedsDisplay() {
    ++redraws_;
    View::setNeedsDisplay();
}

void MagicPlayButton::setProgress(float p) {
    // The comparison is with the last accepted value, so small steps add up: moving by 0.00004 at
    // a time, the third step reaches 0.00012 and redraws. A NaN fails the test and is ignored.
    if (std::fabs(p - progress_) > 0.0001f) {
        progress_ = p;
        setNeedsDisplay();
    }
}

void MagicPlayButton::setBusy(bool b) {
    busy_ = b;
    if (b) activity_->startAnimating();
    else activity_->stopAnimating();
    setNeedsDisplay();
}

void MagicPlayButton::setHighlighted(bool h) {
    if (h == highlighted_) return;
    highlighted_ = h;
    setNeedsDisplay();
}

void MagicPlayButton::setEnabled(bool e) {
    // Changes only the alpha. A hold already scheduled is not cancelled here, but timeout checks
    // enabled_ again before it acts.
    enabled_ = e;
    setAlpha(e ? 1.0 : 0.5);
}

void MagicPlayButton::setGlyph(ImagePtr image) {
    // The tint is worked into the image now, so a later change of tint colour needs the glyph to
    // be set again.
    if (image && Device::current().systemMajorVersion() >= 7) image = tintToColour(image, tintColor());
    glyph_ = std::move(image);
}

std::string MagicPlayButton::defaultAccessibilityLabel() const { return fnd::L("Play"); }

std::string MagicPlayButton::accessibilityHint() const {
    // Zero progress reads as stopped whatever playing_ says. Otherwise the percentage is rounded:
    // 0.256 while paused gives "Paused, 26%".
    if (progress_ == 0) return fnd::L("Stopped.");
    return fnd::format(fnd::L("%@, %2.f%%"), fnd::L(playing_ ? "Playing" : "Paused"), double(progress_) * 100.0);
}

void MagicPlayButton::touchesBegan(const TouchSet&) {
    if (enabled_ && !busy_) {
        setHighlighted(true);
        if (target_ && pressAction_) pressAction_(this);
        // Filed under this object and selector name, which is how the end of the touch finds and
        // cancels it. The common modes let it fire while a touch is being tracked.
        fnd::RunLoop::main().performSelector(this, kTimeoutSelector, holdThreshold_, [this] { timeout(); },
                                             fnd::RunLoopMode::Common);
    }
    held_ = false;
}

void MagicPlayButton::timeout() {
    // held_ is set only when a hold action was really sent, so without one a long press still ends
    // as a tap.
    if (target_ && enabled_ && holdAction_) {
        holdAction_(this);
        held_ = true;
    }
}

void MagicPlayButton::touchesEnded(const TouchSet&) {
    fnd::RunLoop::main().cancelPreviousPerformRequests(this, kTimeoutSelector);
    setHighlighted(false);
    // Only enabled_ and held_ decide here, not busy_, so a tap on a busy button sends this action
    // without a press action before it.
    if (target_ && enabled_ && tapReleaseAction_ && !held_) tapReleaseAction_(this);
}

// Ends the touch as touchesEnded does, but sends no action.
void MagicPlayButton::touchesCancelled(const TouchSet&) {
    setHighlighted(false);
    fnd::RunLoop::main().cancelPreviousPerformRequests(this, kTimeoutSelector);
}

// The largest circle that fits with a one-point margin, or a smaller one of the given radius
// centred in that space. The height gives up two more points, which leaves room for the highlight
// below the face. For 44 by 44 and radius 15, s = 42 and D = 30, so the face starts at 1 + (40 -
// 30) / 2 = 6 on both axes.
Rect MagicPlayButton::olderFaceRect(const Rect& r, float drawRadius) {
    double s = std::min(r.size.width, r.size.height - 2);
    double D = std::min(s - 2, 2.0 * drawRadius);
    if (D < s - 2) return {r.origin.x + 1 + (s - 2 - D) / 2, r.origin.y + 1 + (s - 2 - D) / 2, D, D};
    return {r.origin.x + 1, r.origin.y + 1, D, D};
}

void MagicPlayButton::drawRect(GraphicsContext& ctx, const Rect& rect) {
    if (Device::current().systemMajorVersion() >= 7) {
        drawRect7(ctx, rect);
        return;
    }
    const double pi = std::numbers::pi;
    const Rect r = bounds();
    const Rect face = olderFaceRect(r, drawRadius_);
    const double D = face.size.width;
    // Bounds of only a few points leave no diameter, and there is nothing to draw.
    if (!(D > 0)) return;
    const Point c = face.center();

    ctx.saveGState();
    ctx.setFillColor(Color::grey(1, 0.5));
    // Drawn first and one point lower, so the face covers all but a light rim at the bottom.
    ctx.fillEllipseInRect(face.offsetBy(0, 1));
    ctx.restoreGState();

    ctx.saveGState();
    Path circle = Path::ellipse(face);
    ctx.clipToPath(circle);
    (highlighted_ ? *highlightedGradient_ : *defaultGradient_)
        .drawLinear(ctx, {c.x, face.minY()}, {c.x, face.maxY()}, false);
    // The clip must be lifted before the outline is drawn, or the outer half of its stroke would
    // be cut off.
    ctx.restoreGState();
    ctx.setLineWidth(1);
    ctx.setStrokeColor(Color::grey(0, 0.5));
    ctx.strokeEllipseInRect(face);

    // Keeps the 3-point ring inside the outline: for D = 40 the radius is 17.5 and the stroke
    // covers 16 to 19, while the outline begins at 19.5.
    const double ring = D / 2 - 2.5;
    ctx.setLineWidth(3);
    if (busy_) {
        ctx.setStrokeColor(Color::grey(0, 0.15));
        ctx.beginPath();
        ctx.addArc(c, ring, 0, 2 * pi, false);
        ctx.strokePath();
    }
    if (progress_ > 0) {
        ctx.setStrokeColor(busy_ ? Color::grey(1, 0.5) : Color(0.5, 0.8, 1.0));
        ctx.beginPath();
        // Starts at the top and runs clockwise; a progress of 0.25 ends at angle 0, the right-hand
        // side.
        ctx.addArc(c, ring, -pi / 2, -pi / 2 + 2 * pi * progress_, false);
        ctx.strokePath();
    }

    if (glyph_) {
        Size g = glyph_->size();
        Point at{c.x - g.width / 2, c.y - g.height / 2 - 2};
        // A white glyph in Difference mode inverts the face beneath it. The normal pass, 1.5
        // points lower, covers most of that and leaves an edge along the top. A busy button skips
        // this pass and shows the glyph at half strength.
        if (!busy_) glyph_->drawInRect(ctx, {at, g}, BlendMode::Difference, 1.0);
        glyph_->drawInRect(ctx, {at.x, at.y + 1.5, g.width, g.height}, BlendMode::Normal, busy_ ? 0.5 : 1.0);
    }
    (void)rect;
}

void MagicPlayButton::drawRect7(GraphicsContext& ctx, const Rect& rect) {
    const double pi = std::numbers::pi;
    const Rect r = bounds();
    const Point c{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    // Taken from the width alone: 44 points give a radius of 17.6, so the ring spans 80% of the
    // width.
    const double R = 0.4 * r.size.width;
    ctx.setLineWidth(1.5);
    if (busy_) {
        ctx.setStrokeColor(Color::grey(0, 0.15));
        ctx.beginPath();
        ctx.addArc(c, R, 0, 2 * pi, false);
        ctx.strokePath();
    }
    if (progress_ > 0) {
        // While busy, progress is drawn in grey over the faint full ring, and the tint colour
        // returns when the work ends.
        ctx.setStrokeColor(busy_ ? Color::grey(0, 0.5) : tintColor());
        ctx.beginPath();
        ctx.addArc(c, R, -pi / 2, -pi / 2 + 2 * pi * progress_, false);
        ctx.strokePath();
    }
    if (glyph_) {
        Size g = glyph_->size();
        glyph_->drawInRect(ctx, {c.x - g.width / 2, c.y - g.height / 2 - 0.5, g.width, g.height});
    }
    (void)rect;
}

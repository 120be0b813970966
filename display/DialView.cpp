/*
 * Draws and drives a rotary knob from one stored position between 0 and 1. Dragging, setValue and
 * the screen-reader steps change that position, and updateAngle then redraws the notch and lamps
 * from it. The public value is worked out from the position and the minimum and maximum on demand.
 * Drags and steps also send the action, while a plain setValue does not. The subclass at the end
 * adds its own lamp look and locks a scroll view during a touch.
 */
#include "display/DialView.h"

#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/accessibility/Accessibility.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace ui;

namespace {

// Names the delayed speech request, so a new drag step can cancel just that one.
constexpr const char* kAnnounceSelector = "announce";
// Half of the 270 degree sweep: the angle runs from +135 degrees at position 0 to -135 at position
// 1, with 0 straight up.
constexpr double kSweep = 3 * std::numbers::pi / 4;

// Paints a full disc in the rim colour, then one inset by half a point in the fill colour. The
// ring left over is one pixel wide at the scale of 2 used here.
ImagePtr dot(double side, Color fill, Color rim) {
    ImageContext ic({side, side}, false, 2);
    auto& ctx = ic.context();
    ctx.setFillColor(rim);
    ctx.fillEllipseInRect({0, 0, side, side});
    ctx.setFillColor(fill);
    ctx.fillEllipseInRect({0.5, 0.5, side - 1, side - 1});
    return ic.image();
}

Point mid(const Rect& b) { return {b.midX(), b.midY()}; }

} // namespace

// The flag makes later calls return at once, so each dial can call this while it is built. It has
// no lock and relies on main-thread use.
void DialView::registerArtwork() {
    static bool done = false;
    if (done) return;
    done = true;
    Image::registerNamed("button-notch.png", [] { return dot(5, Color::grey(0.12), Color::grey(0.0, 0.6)); });
    Image::registerNamed("Meter-Dot.png", [] { return dot(5, Color::grey(0.3), Color::grey(0.1)); });
    Image::registerNamed("Meter-Dot-Lit.png", [] { return dot(5, Color(1.0, 0.62, 0.1), Color(0.6, 0.3, 0.0)); });
    Image::registerNamed("dial-dot-unlit.png", [] { return dot(4, Color::grey(0.32), Color::grey(0.12)); });
    Image::registerNamed("dial-dot-lit.png", [] { return dot(4, Color(0.35, 0.85, 1.0), Color(0.1, 0.4, 0.6)); });
}

DialView::DialView(const Rect& frame) : DialView(frame, Appearance{}) {}

DialView::DialView(const Rect& frame, Appearance appearance) : ImageView(frame), appearance_(std::move(appearance)) {
    commonInit();
}

// Requests are filed under this address, so none may stay pending once the dial is gone.
DialView::~DialView() { fnd::RunLoop::main().cancelPreviousPerformRequests(this); }

// Positive angles lie to the left, because the sine is subtracted. Position 0 gives 135 degrees,
// so x is 0.71 radius left of the centre and y 0.71 radius below it; position 0.5 gives 0 degrees,
// straight above.
Point DialView::pointAt(Point centre, double radius, double position) {
    const double theta = kSweep * (1 - position) - kSweep * position;
    return {centre.x - radius * std::sin(theta), centre.y - radius * std::cos(theta)};
}

void DialView::commonInit() {
    registerArtwork();
    setUserInteractionEnabled(true);
    setMultipleTouchEnabled(false);
    notch_ = View::make<ImageView>(Image::imageNamed("button-notch.png"));
    addSubview(notch_);

    // A negative lamp count counts as none.
    const int n = std::max(0, appearance_.lampCount);
    const Point c = mid(bounds()) + Point{appearance_.centreOffset.x, appearance_.centreOffset.y};
    auto unlit = Image::imageNamed(appearance_.unlitDotName);
    auto lit = Image::imageNamed(appearance_.litDotName);
    for (int k = 0; k < n; ++k) {
        // A single lamp sits at the start of the sweep.
        const double at = n > 1 ? double(k) / double(n - 1) : 0.0;
        // The first and last lamps sit on the ends of the sweep, so 16 lamps make 15 gaps of 18
        // degrees.
        const Point p = pointAt(c, appearance_.lampRadius, at);
        auto off = View::make<ImageView>(unlit);
        off->setCenter(p);
        off->setAlpha(0.75);
        addSubview(off);
        // The lit lamp lies exactly over the unlit one, so changing its alpha alone fades between
        // the two.
        auto on = View::make<ImageView>(lit);
        on->setCenter(p);
        addSubview(on);
        unlitLamps_.push_back(off);
        dialLamps_.push_back(on);
    }
    // Comes last because it needs the notch and the finished lamp list.
    updateAngle();
}

void DialView::updateAngle() {
    const double theta = kSweep * (1 - value_) - kSweep * value_;
    double dx = -notchRadius_ * std::sin(theta), dy = -notchRadius_ * std::cos(theta);
    if (Screen::scale() < 2) {
        // Whole points plus a half keep the notch crisp on a screen of one pixel per point.
        dx = std::trunc(dx) + 0.5;
        // Truncation goes towards zero: at position 0 with radius 16, dx -11.31 becomes -10.5 and
        // dy 11.31 becomes 10.5.
        dy = std::trunc(dy) - 0.5;
    }
    notch_->setCenter(mid(bounds()) + Point{dx, dy});

    // The whole part counts the fully lit lamps and the fraction dims the next one. At position
    // 0.6 with 16 lamps v is about 9.6, so lamps 0 to 8 are full, lamp 9 has alpha 0.6 and the
    // rest are dark. At position 1 all are full.
    const double v = double(value_) * double(dialLamps_.size());
    const double u = std::trunc(v);
    for (std::size_t k = 0; k < dialLamps_.size(); ++k) {
        const double kk = double(k);
        dialLamps_[k]->setAlpha(kk < u ? 1.0 : kk == u ? v - u : 0.0);
    }
}

float DialView::value() const { return minValue_ * (1 - value_) + maxValue_ * value_; }

// Turns a public value into a position: 1.5 in a range of 0 to 2 gives 0.75. Equal limits give
// position 0 instead of a division by zero. Set the limits first, since changing them later keeps
// the position and so shifts the value.
void DialView::setValue(float v) {
    const float range = maxValue_ - minValue_;
    float p = range != 0 ? (v - minValue_) / range : 0.0f;
    // NaN is caught first because clamp would let it through.
    p = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
    value_ = p;
    updateAngle();
}

ImagePtr DialView::glyph() const { return glyphView_ ? glyphView_->image() : nullptr; }

// The glyph view is made on first use, so it is added after the lamps. A null image keeps the view
// but shrinks it to nothing.
void DialView::setGlyph(ImagePtr image) {
    if (!glyphView_) {
        glyphView_ = View::make<ImageView>(Rect{});
        addSubview(glyphView_);
    }
    glyphView_->setImage(image);
    glyphView_->setBounds({{0, 0}, image ? image->size() : Size{}});
    glyphView_->setCenter(mid(bounds()));
}

void DialView::setNotchRadius(float r) {
    notchRadius_ = r;
    updateAngle();
}

void DialView::ensureNoTooltip() {
    if (!tooltip_) return;
    tooltip_->dismiss();
    tooltip_.reset();
}

// A formatter overrides both formats. Spoken text falls back to the bubble's format when it has
// none of its own. The number is scaled first, so value 0.5 with scale 100 is formatted as 50.
std::string DialView::formatTooltip(bool spoken) const {
    if (tooltipFormatter_) return tooltipFormatter_->formatDialView(*this, spoken);
    const std::string& fmt = spoken && accessibleTooltipFormat_ ? *accessibleTooltipFormat_ : tooltipFormat_;
    return fnd::format(fmt, double(value() * tooltipScale_));
}

void DialView::setTarget(std::weak_ptr<const void> target, std::function<void(DialView*)> action) {
    target_ = std::move(target);
    action_ = std::move(action);
}

void DialView::addNotchAt(float position) { notches_.push_back(position); }

void DialView::announce() { Accessibility::announce(formatTooltip(true)); }

void DialView::sendAction() {
    if (!action_) return;
    // The lock keeps the target alive during the call. An expired or empty target silences the
    // action.
    if (auto keep = target_.lock()) action_(this);
}

void DialView::touchesBegan(const TouchSet& touches) {
    if (touches.empty()) return;
    const Point p = touches.front()->locationInView(this);
    touchDownAt_ = {float(p.x), float(p.y)};
    // Later moves are measured from this starting position, not from the previous move, so
    // rounding and snapping do not add up.
    touchedValue_ = value_;
    if ((!tooltipFormat_.empty() || tooltipFormatter_) && !tooltip_) {
        // Needs the dial to be owned by a shared_ptr.
        auto self = std::static_pointer_cast<View>(shared_from_this());
        tooltip_ = PopupBubbleView::popupBubbleWithTarget(self, superview());
        // Sized once, for the text with room to spare, so it need not grow while the value changes.
        tooltip_->setText(formatTooltip(false) + "MM");
        tooltip_->setArrowTarget({bounds().width() / 2, bounds().height() / 6});
        tooltip_->sizeToFit();
        tooltip_->setText(formatTooltip(false));
    }
}

// At the default ratio of 0.005 a drag of 100 points shifts the position by 0.5. A drag past
// either end must come back by the same distance before the knob moves again.
void DialView::touchesMoved(const TouchSet& touches) {
    if (touches.empty()) return;
    const Point at = touches.front()->locationInView(this);
    float p = touchedValue_;
    if (mode_ & 1) p += speedRatio_ * (float(at.x) - touchDownAt_.x);
    // Subtracted because y grows downwards. With both mode bits set the axes add up: 40 points
    // right and 20 up give 0.2 + 0.1 = 0.3.
    if (mode_ & 2) p -= speedRatio_ * (float(at.y) - touchDownAt_.y);
    p = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
    // Detents are positions, not public values. With one at 0.5, 0.48 snaps to it. The finger can
    // still leave it, since the next move starts again from the unsnapped drag distance.
    for (float detent : notches_) {
        if (std::fabs(detent - p) < float(kDetentCapture)) {
            p = detent;
            break;
        }
    }
    // Stored before the bubble text and the action, as both read the new value.
    value_ = p;
    if (tooltip_) tooltip_->setText(formatTooltip(false));
    updateAngle();
    sendAction();
    if (Accessibility::isVoiceOverRunning()) {
        auto& loop = fnd::RunLoop::main();
        // Each move restarts the delay, so the value is spoken once the finger has rested rather
        // than at every step.
        loop.cancelPreviousPerformRequests(this, kAnnounceSelector);
        // Held weakly so that a waiting announcement does not keep the dial alive.
        std::weak_ptr<View> weak = weak_from_this();
        loop.performSelector(this, kAnnounceSelector, kAnnounceDelay, [weak] {
            if (auto self = weak.lock()) static_cast<DialView*>(self.get())->announce();
        });
    }
}

void DialView::touchesEnded(const TouchSet&) { ensureNoTooltip(); }

void DialView::touchesCancelled(const TouchSet&) { ensureNoTooltip(); }

AccessibilityTraits DialView::defaultAccessibilityTraits() const {
    return ImageView::defaultAccessibilityTraits() | AccessibilityTraitAdjustable | AccessibilityTraitUpdatesFrequently;
}

// The step is in public value units, whereas a drag works on the position. The action is sent even
// if the value was already at its limit.
void DialView::stepBy(float delta) {
    setValue(value() + delta);
    sendAction();
}

void DialView::accessibilityIncrement() { stepBy(10 * speedRatio_); }

void DialView::accessibilityDecrement() { stepBy(-10 * speedRatio_); }

// ---- VelmoraDialView

namespace {
// A free function, since the look must be ready before the base constructor builds the ring. The
// lamp radius keeps its default of 30.
DialView::Appearance trackGainAppearance() {
    DialView::Appearance a;
    a.unlitDotName = "dial-dot-unlit.png";
    a.litDotName = "dial-dot-lit.png";
    a.lampCount = 24;
    a.centreOffset = {0, 1};
    return a;
}
} // namespace

VelmoraDialView::VelmoraDialView(const Rect& frame) : DialView(frame, trackGainAppearance()) {}

// Does nothing when no scroller was set or it no longer exists.
void VelmoraDialView::setScrolling(bool on) {
    if (auto s = scroller_.lock()) s->setScrollEnabled(on);
}

void VelmoraDialView::touchesBegan(const TouchSet& touches) {
    setScrolling(false);
    DialView::touchesBegan(touches);
}

void VelmoraDialView::touchesEnded(const TouchSet& touches) {
    DialView::touchesEnded(touches);
    setScrolling(true);
}

// A cancelled touch must unlock scrolling as well, or the scroll view would stay locked.
void VelmoraDialView::touchesCancelled(const TouchSet& touches) {
    DialView::touchesCancelled(touches);
    setScrolling(true);
}

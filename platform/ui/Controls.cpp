/*
 * Draws the basic controls and turns touches into control events. Control follows the first touch
 * of a set: it calls the tracking hooks, updates the highlight, then sends events to the
 * registered actions. Switch and Slider change their value inside those hooks, so value-changed
 * reaches the actions ahead of the touch event sent for the same touch. Setting a value from code
 * sends no event.
 */
#include "platform/ui/Controls.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {

// ---- Label

Label::Label(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::white());
    setUserInteractionEnabled(false);
    setNeedsDisplay();
}

Size Label::sizeThatFits(Size s) const {
    // A single line ignores the offered width; several lines wrap to it, and a width of zero or
    // less counts as practically unlimited.
    if (lines_ == 1) return font_.sizeOfString(text_);
    return font_.sizeOfString(text_, s.width > 0 ? s.width : 1e6);
}

void Label::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    // One line cannot wrap, so WordWrap becomes Clip. With several lines the reverse holds: Clip
    // and TailTruncation become WordWrap, and other modes pass unchanged.
    LineBreakMode mode = lines_ == 1 && lineBreak_ == LineBreakMode::WordWrap ? LineBreakMode::Clip : lineBreak_;
    if (lines_ != 1 && (mode == LineBreakMode::TailTruncation || mode == LineBreakMode::Clip)) mode = LineBreakMode::WordWrap;
    Size text = lines_ == 1 ? font_.sizeOfString(text_) : font_.sizeOfString(text_, b.width());
    // Vertically centred, as labels are.
    double h = std::min(text.height, b.height());
    // Text taller than the label starts at its top edge. The floor keeps the offset whole: height
    // 31 with text 16 gives 7, not 7.5.
    Rect r{b.minX(), b.minY() + std::floor((b.height() - h) / 2), b.width(), h};
    if (shadowColor_) ctx.setShadow(shadowOffset_, 0, *shadowColor_);
    ctx.drawTextInRect(text_, r, font_, highlighted_ ? highlightedColor_ : textColor_, alignment_, mode);
}

// ---- ImageView

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

// The base class is initialised before image_, so the size is read before the pointer is moved
// away. A null image gives an empty frame.
ImageView::ImageView(ImagePtr image) : View(Rect({0, 0}, image ? image->size() : Size{})), image_(std::move(image)) {
    setUserInteractionEnabled(false);
    setNeedsDisplay();
}

void ImageView::drawRect(GraphicsContext& ctx, const Rect& rect) {
    if (!image_) {
        View::drawRect(ctx, rect);
        return;
    }
    Rect b = bounds();
    Size s = image_->size();
    Rect dst = b;
    switch (contentMode()) {
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        // Fit takes the smaller ratio and fill the larger. A 200 × 100 image in a 100 × 100 view
        // gets k = 0.5 for fit, drawn 100 × 50 at y = 25, and k = 1 for fill, which overhangs 50
        // on the left and right.
        double k = contentMode() == ContentMode::ScaleAspectFit ? std::min(b.width() / s.width, b.height() / s.height)
                                                                 : std::max(b.width() / s.width, b.height() / s.height);
        dst = {b.midX() - s.width * k / 2, b.midY() - s.height * k / 2, s.width * k, s.height * k};
        break;
    }
    case ContentMode::Center: dst = {b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height}; break;
    case ContentMode::TopLeft: dst = {b.origin, s}; break;
    // Other modes keep dst at the full bounds, so the image is stretched to them.
    default: break;
    }
    image_->drawInRect(ctx, dst);
}

// ---- Control

Control::Control(const Rect& frame) : View(frame) {}

void Control::addTarget(const void* target, const std::string& selector, unsigned events, Action fn) {
    for (auto& e : actions_)
        if (e.target == target && e.selector == selector) {
            // The same target and selector keep one entry: the new events join the old ones, and
            // the new function serves them all.
            e.events |= events;
            e.fn = std::move(fn);
            return;
        }
    actions_.push_back({target, selector, events, std::move(fn)});
}

void Control::removeTarget(const void* target, const std::string& selector, unsigned events) {
    for (auto it = actions_.begin(); it != actions_.end();) {
        // A null target matches every target and an empty selector every selector. An entry goes
        // only when its last event is cleared; until then it keeps serving the remaining ones.
        if ((!target || it->target == target) && (selector.empty() || it->selector == selector)) {
            it->events &= ~events;
            if (it->events == 0) { it = actions_.erase(it); continue; }
        }
        ++it;
    }
}

void Control::sendActionsForControlEvents(unsigned events) {
    // Because the loop runs on the copy, an action removed by an earlier one is still called this
    // time, and one added waits for the next send. An entry matching several of the events is
    // called once.
    auto copy = actions_;  // an action may change the list
    for (auto& e : copy)
        if ((e.events & events) && e.fn) e.fn(this);
}

void Control::setEnabled(bool e) {
    enabled_ = e;
    // This overwrites any separate user-interaction setting, in both directions.
    setUserInteractionEnabled(e);
}
void Control::setHighlighted(bool h) { highlighted_ = h; }
void Control::setSelected(bool s) { selected_ = s; setNeedsDisplay(); }

// Flags combine, so a disabled, selected control reports both bits; Button::pick resolves such
// combinations.
unsigned Control::state() const {
    unsigned s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

bool Control::beginTracking(const Touch&) { return true; }
bool Control::continueTracking(const Touch&) { return true; }
void Control::endTracking(const Touch&) {}
void Control::cancelTracking() {}

void Control::touchesBegan(const TouchSet& touches) {
    if (touches.empty() || !enabled_) return;
    const Touch& t = *touches.front();
    inside_ = true;
    // If beginTracking answers false, the later tracking hooks are skipped, but highlighting and
    // touch events go on as usual.
    tracking_ = beginTracking(t);
    setHighlighted(true);
    sendActionsForControlEvents(ControlEventTouchDown | (t.tapCount > 1 ? unsigned(ControlEventTouchDownRepeat) : 0u));
}

void Control::touchesMoved(const TouchSet& touches) {
    if (touches.empty()) return;
    const Touch& t = *touches.front();
    // The old value is kept to detect a crossing. Leaving the control sends DragOutside and
    // DragExit together in one call, so an action registered for both runs once.
    bool was = inside_;
    inside_ = isInside(t.locationInView(this));
    setHighlighted(inside_);
    // Once continueTracking answers false, tracking stops for this touch and endTracking is not
    // called.
    if (tracking_) tracking_ = continueTracking(t);
    unsigned ev = inside_ ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
    if (was != inside_) ev |= inside_ ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
    sendActionsForControlEvents(ev);
}

void Control::touchesEnded(const TouchSet& touches) {
    if (touches.empty()) return;
    const Touch& t = *touches.front();
    // Tested afresh at the lift point, since the touch may have moved after the last touchesMoved.
    // The result chooses between the inside and outside events below.
    inside_ = isInside(t.locationInView(this));
    if (tracking_) endTracking(t);
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(inside_ ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

void Control::touchesCancelled(const TouchSet&) {
    // A cancelled touch calls cancelTracking in place of endTracking, so a Switch does not flip
    // and no touch-up event is sent.
    if (tracking_) cancelTracking();
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchCancel);
}

// ---- Button

Button::Button(const Rect& frame, Type type) : Control(frame), type_(type) { setNeedsDisplay(); }

// Looks for the exact combination first, then for its single flags in the order highlighted,
// disabled, selected, then for the normal entry, and last the fallback. For highlighted plus
// selected, with entries only for selected and normal, it answers the selected one.
template <class M, class V>
V Button::pick(const M& m, unsigned state, V fallback) {
    if (auto it = m.find(state); it != m.end()) return it->second;
    for (unsigned s : {ControlStateHighlighted, ControlStateDisabled, ControlStateSelected})
        if (state & s)
            if (auto it = m.find(s); it != m.end()) return it->second;
    if (auto it = m.find(ControlStateNormal); it != m.end()) return it->second;
    return fallback;
}

std::string Button::titleForState(unsigned s) const { return pick(titles_, s, std::string()); }
Color Button::titleColorForState(unsigned s) const {
    // The fallback applies only when neither the state nor normal has a colour.
    return pick(colors_, s, type_ == Type::RoundedRect ? tintColor() : Color::white());
}
ImagePtr Button::imageForState(unsigned s) const { return pick(images_, s, ImagePtr()); }
ImagePtr Button::backgroundImageForState(unsigned s) const { return pick(backgrounds_, s, ImagePtr()); }

// Measures the normal state, so the size does not change with highlighting. Image and title sit
// side by side: a 60 × 18 title and a 16 × 16 image in a RoundedRect button give 96 × 26.
Size Button::sizeThatFits(Size) const {
    Size t = font_.sizeOfString(titleForState(ControlStateNormal));
    ImagePtr img = imageForState(ControlStateNormal);
    Size i = img ? img->size() : Size{};
    return {t.width + i.width + (type_ == Type::RoundedRect ? 20 : 0), std::max(t.height, i.height) + 8};
}

void Button::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    unsigned s = state();
    // The saved state confines the dimming of a disabled button to this drawing; it covers
    // background, image and title alike.
    ctx.saveGState();
    if (!isEnabled()) ctx.setAlpha(0.5);
    // A background image replaces the rounded face and its outline.
    if (ImagePtr bg = backgroundImageForState(s)) bg->drawInRect(ctx, b);
    else if (type_ == Type::RoundedRect) {
        ctx.setFillColor(isHighlighted() ? Color::grey(0.85) : Color::white());
        ctx.fillPath(Path::roundedRect(b.insetBy(0.5, 0.5), 8));
        ctx.setStrokeColor(Color::grey(0.6));
        ctx.strokePath(Path::roundedRect(b.insetBy(0.5, 0.5), 8));
    }
    std::string title = titleForState(s);
    ImagePtr img = imageForState(s);
    Size ts = title.empty() ? Size{} : font_.sizeOfString(title);
    Size is = img ? img->size() : Size{};
    // Image and title are centred as one group, image first. In a width of 100, a 16 wide image
    // and a 60 wide title start at 12 and 28.
    double x = b.midX() - (ts.width + is.width) / 2;
    if (img) img->drawInRect(ctx, {x, b.midY() - is.height / 2, is.width, is.height});
    if (!title.empty()) ctx.drawText(title, {x + is.width, b.midY() - ts.height / 2}, font_, titleColorForState(s));
    // Drawn last, so the half-transparent circle lies over the image and title.
    if (glow_ && isHighlighted()) {
        ctx.setFillColor(Color::grey(1, 0.5));
        ctx.fillEllipseInRect({b.midX() - 20, b.midY() - 20, 40, 40});
    }
    ctx.restoreGState();
}

// ---- Switch

Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, {51, 31})) { setNeedsDisplay(); }

// The second argument is ignored. No event is sent here; endTracking sends value-changed after a
// user's tap.
void Switch::setOn(bool on, bool) {
    on_ = on;
    setNeedsDisplay();
}

void Switch::endTracking(const Touch& t) {
    // Lifting the finger outside leaves the value as it was.
    if (isInside(t.locationInView(this)) ) {
        setOn(!on_);
        sendActionsForControlEvents(ControlEventValueChanged);
    }
}

void Switch::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds().insetBy(1, 1);
    ctx.setFillColor(on_ ? onTint_ : Color::grey(0.9));
    ctx.fillPath(Path::roundedRect(b, b.height() / 2));
    // The knob leaves a gap of 1 inside the track. At 51 × 31 the track is 49 × 29 and the knob 27
    // wide, at x = 2 when off and x = 22 when on.
    double d = b.height() - 2;
    // Set after the track is filled, so only the knob casts a shadow.
    ctx.setShadow({0, 1}, 2, Color::grey(0, 0.3));
    ctx.setFillColor(Color::white());
    ctx.fillEllipseInRect({on_ ? b.maxX() - d - 1 : b.minX() + 1, b.minY() + 1, d, d});
}

// ---- Slider

Slider::Slider(const Rect& frame) : Control(frame) {
    thumb_ = View::make<ImageView>(Rect{0, 0, 23, 23});
    // Touches on the thumb must reach the slider, which does the tracking itself.
    thumb_->setUserInteractionEnabled(false);
    addSubview(thumb_);
    setNeedsLayout();
    setNeedsDisplay();
}

void Slider::setThumbImage(ImagePtr img) {
    thumb_->setImage(img);
    // A null image keeps the last thumb size, and drawRect then paints a plain circle of that
    // size.
    if (img) thumb_->setBounds({{0, 0}, img->size()});
    setNeedsLayout();
}

void Slider::setValue(double v, bool) {
    // Ordering the limits first matters: std::clamp is undefined when its lower bound exceeds the
    // upper, which can happen if the two limits are reversed.
    double nv = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
    if (nv == value_) return;
    value_ = nv;
    setNeedsLayout();
    setNeedsDisplay();
}

Rect Slider::trackRectForBounds(const Rect& b) const { return {b.minX() + 2, b.midY() - 1, b.width() - 4, 2}; }

// Adding back the track's inset of 2 on each side lets the thumb travel the full bounds less its
// own width. With width 200, thumb 23 and range 0…1, v = 0.5 gives x = 88.5, so the thumb's centre
// is at 100. An empty range puts it at the left end.
Rect Slider::thumbRectForBounds(const Rect& b, const Rect& track, double v) const {
    Size t = thumb_->bounds().size;
    double f = max_ > min_ ? (v - min_) / (max_ - min_) : 0;
    double x = track.minX() - 2 + f * (track.width() + 4 - t.width);
    return {x, b.midY() - t.height / 2, t.width, t.height};
}

void Slider::layoutSubviews() {
    Rect b = bounds();
    thumb_->setFrame(thumbRectForBounds(b, trackRectForBounds(b), value_));
}

// The inverse of thumbRectForBounds, taking the point as the thumb's centre: in the same example
// p.x = 100 gives (100 - 11.5) / 177 = 0.5. The two must change together, or the thumb drifts from
// the finger. Points past the ends give the limits, and a slider no wider than its thumb gives
// min_.
double Slider::valueAt(Point p) const {
    Rect track = trackRectForBounds(bounds());
    double tw = thumb_->bounds().width();
    double usable = track.width() + 4 - tw;
    double f = usable > 0 ? (p.x - (track.minX() - 2) - tw / 2) / usable : 0;
    return min_ + std::clamp(f, 0.0, 1.0) * (max_ - min_);
}

bool Slider::beginTracking(const Touch& t) {
    setValue(valueAt(t.locationInView(this)));
    // Sent even when the clamped value did not change.
    if (continuous_) sendActionsForControlEvents(ControlEventValueChanged);
    return true;
}

bool Slider::continueTracking(const Touch& t) {
    setValue(valueAt(t.locationInView(this)));
    if (continuous_) sendActionsForControlEvents(ControlEventValueChanged);
    return true;
}

void Slider::endTracking(const Touch&) {
    // The value already follows the touch; a subclass may have restored another during tracking.
    sendActionsForControlEvents(ControlEventValueChanged);
}

void Slider::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    Rect track = trackRectForBounds(b);
    Rect thumb = thumbRectForBounds(b, track, value_);
    // The two track parts meet under the thumb's centre, so the seam is covered by the thumb.
    double split = thumb.midX();
    Rect left{track.minX(), track.minY(), split - track.minX(), track.height()};
    Rect right{split, track.minY(), track.maxX() - split, track.height()};
    if (minTrack_) minTrack_->drawInRect(ctx, left); else { ctx.setFillColor(tintColor()); ctx.fillPath(Path::roundedRect(left, 1)); }
    if (maxTrack_) maxTrack_->drawInRect(ctx, right); else { ctx.setFillColor(Color::grey(0.72)); ctx.fillPath(Path::roundedRect(right, 1)); }
    if (!thumb_->image()) {
        ctx.setShadow({0, 1}, 2, Color::grey(0, 0.35));
        ctx.setFillColor(Color::white());
        ctx.fillEllipseInRect(thumb.insetBy(1, 1));
    }
}

// ---- ProgressView

ProgressView::ProgressView(Style style) : View(Rect(0, 0, 150, style == Style::Bar ? 3 : 2)), style_(style) {
    setNeedsDisplay();
}

void ProgressView::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    ctx.setFillColor(style_ == Style::Bar ? Color::clear() : Color::grey(0.72));
    // The Bar style draws no track, only the filled part.
    if (style_ != Style::Bar) ctx.fillRect(b);
    ctx.setFillColor(tint_);
    ctx.fillRect({b.minX(), b.minY(), b.width() * progress_, b.height()});
}

// ---- ActivityIndicatorView

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(Rect(0, 0, style == Style::WhiteLarge ? 37 : 20, style == Style::WhiteLarge ? 37 : 20)), style_(style) {
    // Stays hidden until startAnimating.
    setHidden(true);
    setUserInteractionEnabled(false);
    setNeedsDisplay();
}

// The timer's callback holds a plain this pointer, so the timer must be invalidated before the
// view goes.
ActivityIndicatorView::~ActivityIndicatorView() { stopAnimating(); }

void ActivityIndicatorView::startAnimating() {
    // A second start would replace timer_ and leave the first timer running with nothing to stop
    // it.
    if (animating_) return;
    animating_ = true;
    setHidden(false);
    auto timer = fnd::Timer::timerWithTimeInterval(1.0 / 12, this, "spin", true, [this] {
        step_ = (step_ + 1) % 12;
        setNeedsDisplay();
    });
    fnd::RunLoop::main().addTimer(timer, fnd::RunLoopMode::Common);
    timer_ = timer;
}

void ActivityIndicatorView::stopAnimating() {
    // timer_ is empty before the first start and after a stop, so repeated calls are harmless.
    if (timer_) std::static_pointer_cast<fnd::Timer>(timer_)->invalidate();
    timer_.reset();
    animating_ = false;
    if (hides_) setHidden(true);
}

void ActivityIndicatorView::drawRect(GraphicsContext& ctx, const Rect&) {
    Rect b = bounds();
    Color c = style_ == Style::Gray ? Color::grey(0.5) : Color::white();
    double r = std::min(b.width(), b.height()) / 2;
    ctx.setLineCap(LineCap::Round);
    ctx.setLineWidth(r * 0.22);
    for (int i = 0; i < 12; ++i) {
        double a = (i - step_) * std::numbers::pi / 6 - std::numbers::pi / 2;
        // Adding 12 keeps the remainder from going negative, since i - step_ can be as low as -11.
        int age = (i - step_ + 12) % 12;
        // Dividing by 13 rather than 12 spreads the fade so the faintest spoke still shows: age 0
        // gives 1, age 11 about 0.15.
        ctx.setStrokeColor(c.withAlpha(1.0 - age / 13.0));
        ctx.strokeLine({b.midX() + std::cos(a) * r * 0.45, b.midY() + std::sin(a) * r * 0.45},
                       {b.midX() + std::cos(a) * r * 0.9, b.midY() + std::sin(a) * r * 0.9});
    }
}

// Sends the event directly, with no tracking hooks and no highlight; a disabled control answers
// false and sends nothing.
bool Control::accessibilityActivate() {
    if (!isEnabled()) return false;
    sendActionsForControlEvents(ControlEventTouchUpInside);
    return true;
}

// The position within the range as a rounded percentage: value 1 in -1…3 gives "50%". An empty or
// reversed range gives "0%".
std::string Slider::defaultAccessibilityValue() const {
    double span = max_ - min_;
    double f = span > 0 ? (value_ - min_) / span : 0;
    return std::to_string(int(std::lround(f * 100))) + "%";
}

} // namespace ui

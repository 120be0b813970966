/*
 * Turns pans, wheel steps, animated offsets and pinches into changes of the bounds origin, which
 * all end in setBounds, where the indicators are refreshed and the delegate is told. A drag writes
 * offsets straight from handlePan; its release hands a velocity to startDeceleration, and a 60 Hz
 * timer then advances the offset in tick until both axes rest. The same timer drives animated
 * offsets and is dropped when neither is running. The flags dragging_, decelerating_ and
 * animating_ are shared by these paths: they hold back the fading of the indicators, and the first
 * two also decide the run loop's mode. A new drag or wheel run first stops the animation and
 * deceleration in progress.
 */
#include "platform/ui/ScrollView.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/touch/Recognizers.h"

#include <cmath>

namespace ui {

namespace {
constexpr double kStopVelocity = 10;      // points per second below which scrolling stops
constexpr double kSpring = 10;            // critically damped spring back from an edge, per second
constexpr double kIndicatorThickness = 3, kIndicatorInset = 2, kIndicatorMinLength = 7;
// Scroll views now dragging or decelerating. They share one main run loop, so its mode may go back
// to Default only when the last of them stops.
int gTrackingScrollViews = 0;

// Gives the next offset on one axis for a drag that asks for to. Without bouncing the result is
// clamped, and std::max keeps the clamp's bounds in order. Otherwise only the travel beyond the
// edge is halved: with lo 0, going from 10 to -20 gives -10, and going on from -10 to -20 gives
// -15.
double rubberBand(double from, double to, double lo, double hi, bool bounces) {
    if (!bounces) return std::clamp(to, lo, std::max(lo, hi));
    // Past an edge the content follows at half the finger's speed.
    if (to < lo) return from >= lo ? lo + (to - lo) * 0.5 : from + (to - from) * 0.5;
    if (to > hi) return from <= hi ? hi + (to - hi) * 0.5 : from + (to - from) * 0.5;
    return to;
}
} // namespace

// Reports the number of fingers to the scroll view, so a touch that is not yet a pan already
// counts as tracking and halts moving content. The recogniser is shared and can outlive its view,
// so the view's destructor sets sv_ to null and the overrides test it.
class ScrollViewPan final : public PanGestureRecognizer {
public:
    explicit ScrollViewPan(ScrollView* sv) : sv_(sv) {}
    ScrollView* sv_;

    void touchesBegan(const TouchSet& set) override {
        PanGestureRecognizer::touchesBegan(set);
        if (sv_) sv_->panTouchesChanged(touches().size());
    }
    void touchesEnded(const TouchSet& set) override {
        PanGestureRecognizer::touchesEnded(set);
        // The fingers just lifted are taken off the count; std::min keeps the unsigned subtraction
        // from wrapping round.
        if (sv_) sv_->panTouchesChanged(touches().size() - std::min(touches().size(), set.size()));
    }
    void touchesCancelled(const TouchSet& set) override {
        PanGestureRecognizer::touchesCancelled(set);
        if (sv_) sv_->panTouchesChanged(0);
    }
    void reset() override {
        PanGestureRecognizer::reset();
        if (sv_ && touches().empty()) sv_->panTouchesChanged(0);
    }

protected:
    // A pan that cannot scroll along the drag's main axis fails, so an enclosing one takes the drag.
    bool shouldBeginWithTranslation(Point t) override {
        if (!sv_) return false;
        // A tie counts as horizontal, the same choice handlePan makes for the directional lock.
        return std::fabs(t.x) >= std::fabs(t.y) ? sv_->canScrollHorizontally() : sv_->canScrollVertically();
    }
};

class ScrollViewPinch final : public PinchGestureRecognizer {
public:
    explicit ScrollViewPinch(ScrollView* sv) : sv_(sv) {}
    ScrollView* sv_;
};

// Builds the recognisers and indicator layers but does not attach the recognisers: no shared_ptr
// owns the view yet, so installRecognizers has to do that later.
ScrollView::ScrollView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    pan_ = GestureRecognizer::make<ScrollViewPan>(this);
    pan_->setDelaysTouchesBegan(true);
    pan_->setTouchesBeganDelay(kContentTouchDelay);
    pan_->addTarget(this, "handlePan:", [this](GestureRecognizer&) { handlePan(); });
    pinch_ = GestureRecognizer::make<ScrollViewPinch>(this);
    // Both zoom limits start at 1, so the pinch stays off until one of their setters opens a
    // range.
    pinch_->setEnabled(false);
    pinch_->addTarget(this, "handlePinch:", [this](GestureRecognizer&) { handlePinch(); });
    // Goes through pointers so that the new layers land in the members and not in copies. They
    // start transparent; setBounds and flashScrollIndicators raise the opacity.
    for (LayerPtr* l : {&indicatorH_, &indicatorV_}) {
        *l = Layer::layer();
        (*l)->setOpacity(0);
        (*l)->setZPosition(1000);
        (*l)->setCornerRadius(kIndicatorThickness / 2);
        layer().addSublayer(*l);
    }
    setIndicatorStyle(ScrollIndicatorStyle::Default);
}

// Cuts the ties through which the timer, delayed calls and recognisers could still reach this
// view.
ScrollView::~ScrollView() {
    if (ticker_) ticker_->invalidate();
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    static_cast<ScrollViewPan*>(pan_.get())->sv_ = nullptr;
    static_cast<ScrollViewPinch*>(pinch_.get())->sv_ = nullptr;
    pan_->removeTarget(this);
    pinch_->removeTarget(this);
    // A view destroyed in mid-scroll must take itself out of the shared count, or the main run
    // loop would stay in Tracking mode.
    if (countedTracking_) {
        --gTrackingScrollViews;
        if (gTrackingScrollViews == 0) fnd::RunLoop::main().setCurrentMode(fnd::RunLoopMode::Default);
    }
}

// Can be called repeatedly. While no shared_ptr owns the view it returns without setting
// installed_, so a later move into a superview or window tries again.
void ScrollView::installRecognizers() {
    if (installed_ || weak_from_this().expired()) return;
    installed_ = true;
    addGestureRecognizer(*this, pan_);
    addGestureRecognizer(*this, pinch_);
}

void ScrollView::didMoveToSuperview() { installRecognizers(); }
void ScrollView::didMoveToWindow() { installRecognizers(); }

// ---- geometry

void ScrollView::setContentSize(Size s) {
    // The offset stays as it is even if the content becomes shorter than that; only the indicators
    // are recomputed.
    contentSize_ = s;
    updateIndicators();
}

// Insets extend the range below zero: with a top inset of 20 the content rests at y = -20.
Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const {
    Point lo = minimumContentOffset();
    Size b = bounds().size;
    // Content smaller than the view would put the upper limit below the lower one; std::max makes
    // them equal instead, which the clamps elsewhere rely on. Content 1000 high with a bottom
    // inset of 10 in a view 400 high gives 610.
    return {std::max(lo.x, contentSize_.width + contentInset_.right - b.width),
            std::max(lo.y, contentSize_.height + contentInset_.bottom - b.height)};
}

bool ScrollView::canScrollHorizontally() const {
    return scrollEnabled_ && (alwaysBounceH_ || maximumContentOffset().x > minimumContentOffset().x);
}

bool ScrollView::canScrollVertically() const {
    return scrollEnabled_ && (alwaysBounceV_ || maximumContentOffset().y > minimumContentOffset().y);
}

void ScrollView::setBounds(const Rect& b) {
    Point old = bounds().origin;
    View::setBounds(b);
    updateIndicators();
    // A pure resize ends here. The origin is read back after the base call, so the comparison uses
    // what the view really took.
    if (bounds().origin == old) return;
    if (dragging_ || decelerating_ || animating_) {
        // The content is moving again, so a fade left pending by earlier scrolling is dropped.
        fnd::RunLoop::main().cancelPreviousPerformRequests(this, "hideScrollIndicators");
        Transaction::begin();
        // Without this the indicators would fade in through the layer's implicit animation.
        Transaction::setDisableActions(true);
        if (showsH_) indicatorH_->setOpacity(1);
        if (showsV_) indicatorV_->setOpacity(1);
        Transaction::commit();
    }
    if (delegate_) delegate_->scrollViewDidScroll(*this);
}

void ScrollView::setFrame(const Rect& f) {
    View::setFrame(f);
    updateIndicators();
}

void ScrollView::layoutSubviews() { updateIndicators(); }

void ScrollView::didAddSubview(View*) {
    // The indicators stay above the content.
    for (auto& l : {indicatorH_, indicatorV_}) {
        l->removeFromSuperlayer();
        layer().addSublayer(l);
    }
}

// Goes through the virtual setBounds, so a subclass sees each step of a drag, animation or
// deceleration.
void ScrollView::applyOffset(Point p) { setBounds({p, bounds().size}); }

// An animated change only records its ends and start time; tick does the moving. A second call
// during an animation sets out from the offset reached so far.
void ScrollView::setContentOffset(Point p, bool animated) {
    if (!animated) {
        // Both are stopped before the move, so the did-scroll callback finds neither of them
        // running.
        stopAnimation(false);
        stopDeceleration(false);
        applyOffset(p);
        return;
    }
    stopDeceleration(false);
    if (p == contentOffset()) return;
    animating_ = true;
    animFrom_ = contentOffset();
    animTo_ = p;
    animStart_ = fnd::RunLoop::main().now();
    ensureTicking();
}

void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
    Rect b = bounds();
    Point o = b.origin;
    // A span that starts before the visible part, or is longer than it, is aligned at its start;
    // one that ends beyond it is aligned at its end. In a view of 100 at offset 0, the span 150 to
    // 180 gives 80.
    auto fit = [](double pos, double len, double lo, double hi) {
        if (hi - lo > len || lo < pos) return lo;
        if (hi > pos + len) return hi - len;
        return pos;
    };
    o.x = fit(o.x, b.width(), r.minX(), r.maxX());
    o.y = fit(o.y, b.height(), r.minY(), r.maxY());
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    // setContentOffset does not clamp, so a rectangle near or past the content's end is limited
    // here.
    o = {std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)};
    if (o != b.origin) setContentOffset(o, animated);
}

// ---- settings

void ScrollView::setScrollEnabled(bool on) {
    scrollEnabled_ = on;
    pan_->setEnabled(on);
}

void ScrollView::setDelaysContentTouches(bool on) {
    delaysContentTouches_ = on;
    pan_->setDelaysTouchesBegan(on);
}

void ScrollView::setCanCancelContentTouches(bool on) {
    canCancelContentTouches_ = on;
    pan_->setCancelsTouchesInView(on);
}

void ScrollView::setShowsHorizontalScrollIndicator(bool on) {
    showsH_ = on;
    if (!on) indicatorH_->setOpacity(0);
}

void ScrollView::setShowsVerticalScrollIndicator(bool on) {
    showsV_ = on;
    if (!on) indicatorV_->setOpacity(0);
}

void ScrollView::setIndicatorStyle(ScrollIndicatorStyle s) {
    indicatorStyle_ = s;
    Color c = s == ScrollIndicatorStyle::White ? Color(1, 1, 1, 0.5)
              : s == ScrollIndicatorStyle::Black ? Color(0, 0, 0, 0.5)
                                                 : Color(0, 0, 0, 0.35);
    indicatorH_->setBackgroundColor(c);
    indicatorV_->setBackgroundColor(c);
}

void ScrollView::flashScrollIndicators() {
    // Placed first, so that the indicators do not appear where an earlier layout left them.
    updateIndicators();
    Transaction::begin();
    Transaction::setDisableActions(true);
    if (showsH_ && canScrollHorizontally()) indicatorH_->setOpacity(1);
    if (showsV_ && canScrollVertically()) indicatorV_->setOpacity(1);
    Transaction::commit();
    hideIndicatorsLater();
}

// Must run after each change of offset, size or inset. The indicators live in the scrolled
// coordinate space, so the bounds origin is added to their frames to hold them still on screen.
void ScrollView::updateIndicators() {
    if (!indicatorH_) return;
    Rect b = bounds();
    Size c = contentSize_;
    Transaction::begin();
    Transaction::setDisableActions(true);
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    // Gives position and length along the track. The length is the visible share of the content,
    // and f spreads the remaining room over the offset range. A view of 400 over content of 1000
    // has a track of 396 and a length of 158.4; at offset 300 of 600 it sits at 118.8.
    auto place = [&](double view, double content, double offset, double min, double max, double room) {
        // The inner std::max avoids a division by zero for empty content.
        double len = std::max(kIndicatorMinLength, room * std::min(1.0, view / std::max(content, 1.0)));
        double f = max > min ? std::clamp((offset - min) / (max - min), 0.0, 1.0) : 0;
        return std::pair{f * (room - len), len};
    };
    bool both = showsH_ && showsV_ && c.width > b.width() && c.height > b.height();
    // When both show, each track gives up 5 points at its end so that the two do not cross in the
    // corner.
    double spare = both ? kIndicatorThickness + kIndicatorInset : 0;
    auto [vy, vl] = place(b.height(), c.height, b.origin.y, lo.y, hi.y, b.height() - 2 * kIndicatorInset - spare);
    indicatorV_->setFrame({b.origin.x + b.width() - kIndicatorInset - kIndicatorThickness,
                           b.origin.y + kIndicatorInset + vy, kIndicatorThickness, vl});
    indicatorV_->setHidden(!showsV_ || c.height <= b.height());
    auto [hx, hl] = place(b.width(), c.width, b.origin.x, lo.x, hi.x, b.width() - 2 * kIndicatorInset - spare);
    indicatorH_->setFrame({b.origin.x + kIndicatorInset + hx,
                           b.origin.y + b.height() - kIndicatorInset - kIndicatorThickness, hl, kIndicatorThickness});
    indicatorH_->setHidden(!showsH_ || c.width <= b.width());
    Transaction::commit();
}

void ScrollView::hideIndicatorsLater() {
    auto& loop = fnd::RunLoop::main();
    // Each call restarts the quarter-second wait, so the fade counts from the latest stop.
    loop.cancelPreviousPerformRequests(this, "hideScrollIndicators");
    std::weak_ptr<View> self = weak_from_this();
    loop.performSelector(this, "hideScrollIndicators", 0.25, [self, this] {
        if (self.expired() || dragging_ || decelerating_ || animating_) return;
        indicatorH_->setOpacity(0);  // fades with the layer's implicit animation
        indicatorV_->setOpacity(0);
    }, fnd::RunLoopMode::Common);
}

// ---- run-loop mode and the frame tick

void ScrollView::updateTrackingMode() {
    // Call this after changing dragging_ or decelerating_. countedTracking_ remembers whether this
    // view is in the shared count, so repeated calls cannot add or remove it twice.
    bool want = dragging_ || decelerating_;
    if (want == countedTracking_) return;
    countedTracking_ = want;
    gTrackingScrollViews += want ? 1 : -1;
    fnd::RunLoop::main().setCurrentMode(gTrackingScrollViews > 0 ? fnd::RunLoopMode::Tracking
                                                                 : fnd::RunLoopMode::Default);
}

void ScrollView::ensureTicking() {
    // The time base is reset even when the timer already runs, so the next step does not include
    // time from before this movement.
    lastTick_ = fnd::RunLoop::main().now();
    if (ticker_ && ticker_->isValid()) return;
    std::weak_ptr<View> self = weak_from_this();
    ticker_ = fnd::Timer::timerWithTimeInterval(1.0 / 60, this, "scrollTick", true, [self, this] {
        // Holds the view for the length of the tick, since a delegate callback inside it may drop
        // the last other reference.
        if (auto keep = self.lock()) tick();
    });
    // This view itself puts the loop into Tracking mode while it decelerates, so the timer must
    // not be tied to Default.
    fnd::RunLoop::main().addTimer(ticker_, fnd::RunLoopMode::Common);
}

void ScrollView::tick() {
    double now = fnd::RunLoop::main().now();
    // After a stall at most a tenth of a second is made up in one frame, so a fling does not leap.
    // The animation below ignores dt and works from its start time.
    double dt = std::clamp(now - lastTick_, 0.0, 0.1);
    lastTick_ = now;
    if (animating_) {
        double f = std::min(1.0, (now - animStart_) / kAnimationDuration);
        double e = evaluateCurve(AnimationCurve::EaseOut, f);
        applyOffset({animFrom_.x + (animTo_.x - animFrom_.x) * e, animFrom_.y + (animTo_.y - animFrom_.y) * e});
        if (f >= 1) {
            // Cleared before the callback, which may start another animation; the check at the end
            // of tick then keeps the timer.
            animating_ = false;
            if (delegate_) delegate_->scrollViewDidEndScrollingAnimation(*this);
        }
    }
    if (decelerating_) {
        Point o = contentOffset();
        Point lo = minimumContentOffset(), hi = maximumContentOffset();
        // Turns the rate per millisecond into an exponent per second: for 0.998 it is about
        // -2.002, which leaves some 13.5 % of the speed after one second. The setter caps the rate
        // below 1, so k is never zero in the division below.
        double k = 1000 * std::log(decelerationRate_);
        auto step = [&](Axis& a, double& x, double min, double max) {
            if (a.phase == 1) {
                double decay = std::exp(k * dt);
                // The exact integral of the decaying speed, so the distance does not depend on the
                // frame rate. A fling at 1000 points per second heads for about 499 points in all.
                x += a.velocity * (decay - 1) / k;
                a.velocity *= decay;
                if (x < min || x > max) {
                    // The axis keeps its speed and enters the spring below in this same frame, so
                    // it overshoots the edge smoothly before coming back.
                    if (bounces_) a.phase = 2;
                    else {
                        x = std::clamp(x, min, max);
                        a = {};
                    }
                } else if (std::fabs(a.velocity) < kStopVelocity) a = {};
            }
            if (a.phase == 2) {
                double target = std::clamp(x, min, max);
                // Steps of at most a millisecond keep the spring nearly independent of the frame
                // length; the last one covers the remainder.
                for (double t = 0; t < dt; t += 0.001) {
                    double h = std::min(0.001, dt - t);
                    // Stiffness is kSpring squared and damping twice kSpring, the critical case
                    // that returns without swinging. At rest 20 points outside, the pull is 2000
                    // points per second squared towards the edge.
                    double acc = -kSpring * kSpring * (x - target) - 2 * kSpring * a.velocity;
                    a.velocity += acc * h;
                    x += a.velocity * h;
                }
                if (std::fabs(x - target) < 0.5 && std::fabs(a.velocity) < kStopVelocity) {
                    x = target;
                    a = {};
                }
            }
        };
        // Both axes advance before the offset is applied, so the delegate hears one did-scroll per
        // frame.
        step(axisX_, o.x, lo.x, hi.x);
        step(axisY_, o.y, lo.y, hi.y);
        applyOffset(o);
        // If the did-scroll callback has already stopped the deceleration, this call returns
        // without a second notice.
        if (axisX_.phase == 0 && axisY_.phase == 0) stopDeceleration(true);
    }
    if (!animating_ && !decelerating_ && ticker_) {
        ticker_->invalidate();
        ticker_.reset();
    }
}

// ---- dragging and deceleration

void ScrollView::panTouchesChanged(std::size_t touches) {
    // Only the first finger down acts; further fingers change nothing. During a drag the flag is
    // left for handlePan to settle.
    if (touches > 0 && !tracking_) {
        tracking_ = true;
        // A finger on moving content stops it there.
        stopAnimation(false);
        if (decelerating_) stopDeceleration(true);
    } else if (touches == 0 && !dragging_) {
        tracking_ = false;
    }
}

// Works with the difference between successive translations and the current offset, so an offset
// set from code in mid-drag is kept.
void ScrollView::handlePan() {
    PanGestureRecognizer& p = *pan_;
    switch (p.state()) {
    case GestureState::Began: {
        stopAnimation(false);
        if (decelerating_) stopDeceleration(true);
        if (wheelDragging_) endWheelDrag();
        // The distance already covered when the pan is recognised becomes the base, so the content
        // does not jump by it.
        lastTranslation_ = p.translationInView(this);
        lockAxis_ = 0;
        if (directionalLock_) lockAxis_ = std::fabs(lastTranslation_.x) >= std::fabs(lastTranslation_.y) ? 1 : 2;
        dragging_ = tracking_ = true;
        updateTrackingMode();
        if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
        return;
    }
    case GestureState::Changed: {
        Point t = p.translationInView(this);
        Point d = t - lastTranslation_;
        lastTranslation_ = t;
        // A blocked axis discards its movement for good, because lastTranslation_ has already
        // advanced.
        if (!canScrollHorizontally() || lockAxis_ == 2) d.x = 0;
        if (!canScrollVertically() || lockAxis_ == 1) d.y = 0;
        Point o = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
        // The offset runs against the finger: dragging up by 10 raises y by 10.
        applyOffset({rubberBand(o.x, o.x - d.x, lo.x, hi.x, bounces_), rubberBand(o.y, o.y - d.y, lo.y, hi.y, bounces_)});
        return;
    }
    case GestureState::Ended:
    case GestureState::Cancelled: {
        if (!dragging_) return;
        Point v{};
        // A cancelled pan keeps zero speed, so the content may spring back from outside but is not
        // flung.
        if (p.state() == GestureState::Ended) {
            Point pv = p.velocityInView(this);
            v = {-pv.x, -pv.y};
        }
        if (!canScrollHorizontally() || lockAxis_ == 2) v.x = 0;
        if (!canScrollVertically() || lockAxis_ == 1) v.y = 0;
        dragging_ = false;
        // Fingers still down after a normal end keep tracking_ as it was; a cancel clears it.
        tracking_ = p.numberOfTouches() > 0 && p.state() == GestureState::Ended ? tracking_ : false;
        Point o = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
        // Content beyond an edge has to return even from a standstill, so it counts as
        // decelerating.
        bool outside = o.x < lo.x || o.x > hi.x || o.y < lo.y || o.y > hi.y;
        bool decelerate = outside || std::hypot(v.x, v.y) >= kStopVelocity;
        if (delegate_) delegate_->scrollViewDidEndDragging(*this, decelerate);
        // startDeceleration updates the mode itself once decelerating_ is set, so the loop stays
        // in Tracking between drag and deceleration.
        if (decelerate) startDeceleration(v);
        else {
            updateTrackingMode();
            hideIndicatorsLater();
        }
        return;
    }
    default: return;
    }
}

void ScrollView::startDeceleration(Point v) {
    Point o = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
    auto init = [&](Axis& a, double x, double velocity, double min, double max) {
        a.velocity = velocity;
        // Outside the range the axis springs back, or stops if bouncing is off; inside it runs
        // free only when fast enough. With speeds of 5 and 300 just the second axis moves.
        a.phase = (x < min || x > max) ? (bounces_ ? 2 : 0) : (std::fabs(velocity) >= kStopVelocity ? 1 : 0);
    };
    init(axisX_, o.x, v.x, lo.x, hi.x);
    init(axisY_, o.y, v.y, lo.y, hi.y);
    decelerating_ = true;
    updateTrackingMode();
    if (delegate_) delegate_->scrollViewWillBeginDecelerating(*this);
    // Also reached when neither axis is fast enough alone: speeds of 8 and 8 combine to 11.3, so a
    // deceleration was announced, and it ends here at once.
    if (axisX_.phase == 0 && axisY_.phase == 0) {
        // Out of range without bouncing: settle at once.
        applyOffset({std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)});
        stopDeceleration(true);
        return;
    }
    ensureTicking();
}

void ScrollView::stopDeceleration(bool notify) {
    if (!decelerating_) return;
    // Cleared first, so a nested call returns early and the delegate is not told twice.
    decelerating_ = false;
    axisX_ = axisY_ = {};
    updateTrackingMode();
    hideIndicatorsLater();
    if (notify && delegate_) delegate_->scrollViewDidEndDecelerating(*this);
}

void ScrollView::stopAnimation(bool notify) {
    if (!animating_) return;
    animating_ = false;
    if (notify && delegate_) delegate_->scrollViewDidEndScrollingAnimation(*this);
}

// ---- the wheel

bool ScrollView::wheelScroll(Point delta) {
    bool h = delta.x != 0 && canScrollHorizontally(), v = delta.y != 0 && canScrollVertically();
    if (!h && !v) return false;
    // The first step of a run opens a drag as a finger would; later ones only move the offset and
    // postpone the end.
    if (!wheelDragging_) {
        stopAnimation(false);
        if (decelerating_) stopDeceleration(true);
        wheelDragging_ = dragging_ = tracking_ = true;
        updateTrackingMode();
        if (delegate_) delegate_->scrollViewWillBeginDragging(*this);
    }
    Point o = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
    // Clamped and not rubber-banded, so a wheel step halts at the edge.
    if (h) o.x = std::clamp(o.x + delta.x, lo.x, hi.x);
    if (v) o.y = std::clamp(o.y + delta.y, lo.y, hi.y);
    applyOffset(o);
    auto& loop = fnd::RunLoop::main();
    loop.cancelPreviousPerformRequests(this, "wheelDragEnded");
    std::weak_ptr<View> self = weak_from_this();
    loop.performSelector(this, "wheelDragEnded", kWheelEndDelay, [self, this] {
        if (!self.expired()) endWheelDrag();
    }, fnd::RunLoopMode::Common);
    return true;
}

// Run by the timeout, or earlier by handlePan when a finger takes over. The pending request is
// dropped so that it cannot end a later wheel run.
void ScrollView::endWheelDrag() {
    if (!wheelDragging_) return;
    fnd::RunLoop::main().cancelPreviousPerformRequests(this, "wheelDragEnded");
    wheelDragging_ = dragging_ = tracking_ = false;
    if (delegate_) delegate_->scrollViewDidEndDragging(*this, false);
    updateTrackingMode();
    hideIndicatorsLater();
}

// ---- zooming

void ScrollView::setMinimumZoomScale(double s) {
    // Zero and negative limits are ignored, since content positions are later divided by the
    // scale.
    minZoom_ = s > 0 ? s : minZoom_;
    pinch_->setEnabled(maxZoom_ > minZoom_);
}

void ScrollView::setMaximumZoomScale(double s) {
    maxZoom_ = s > 0 ? s : maxZoom_;
    pinch_->setEnabled(maxZoom_ > minZoom_);
}

// Zooms so that anchorContent, in unscaled content points, lands at anchorInBounds within the
// visible area: anchor 100 at scale 2 and position 50 gives offset 150. If the delegate names no
// view, nothing changes, zoomScale_ included.
void ScrollView::applyZoom(double scale, Point anchorContent, Point anchorInBounds) {
    View* zv = delegate_ ? delegate_->viewForZoomingInScrollView(*this) : nullptr;
    if (!zv) return;
    zoomScale_ = scale;
    Size base = zv->bounds().size;
    zv->setTransform(AffineTransform::scale(scale, scale));
    // The transform scales about the centre, so a centre at half the scaled size puts the top left
    // corner at the content origin.
    zv->setCenter({base.width * scale / 2, base.height * scale / 2});
    contentSize_ = {base.width * scale, base.height * scale};
    // Told before the offset moves, so the delegate still reads the old contentOffset here.
    if (delegate_) delegate_->scrollViewDidZoom(*this);
    applyOffset({anchorContent.x * scale - anchorInBounds.x, anchorContent.y * scale - anchorInBounds.y});
}

void ScrollView::setZoomScale(double s, bool animated) {
    (void)animated;  // zoom changes from code take effect at once
    s = std::clamp(s, minZoom_, std::max(minZoom_, maxZoom_));
    Rect b = bounds();
    Point mid{b.width() / 2, b.height() / 2};
    // The visible middle is converted to unscaled points with the old scale, before applyZoom
    // replaces it.
    applyZoom(s, {(b.origin.x + mid.x) / zoomScale_, (b.origin.y + mid.y) / zoomScale_}, mid);
    Point o = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
    applyOffset({std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)});
}

void ScrollView::zoomToRect(const Rect& r, bool animated) {
    (void)animated;
    Rect b = bounds();
    if (r.width() <= 0 || r.height() <= 0) return;
    // The smaller ratio lets the whole rectangle fit: 100 by 200 in a 400 by 400 view gives 2, not
    // 4.
    double s = std::clamp(std::min(b.width() / r.width(), b.height() / r.height()), minZoom_, std::max(minZoom_, maxZoom_));
    applyZoom(s, {r.midX(), r.midY()}, {b.width() / 2, b.height() / 2});
    Point o = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
    applyOffset({std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)});
}

void ScrollView::handlePinch() {
    PinchGestureRecognizer& p = *pinch_;
    View* zv = delegate_ ? delegate_->viewForZoomingInScrollView(*this) : nullptr;
    Point c = p.locationInView(this);
    // The location includes the scroll offset; without it this is the place on screen that the
    // anchor must stay under.
    Point inBounds = c - bounds().origin;
    switch (p.state()) {
    case GestureState::Began:
        if (!zv) {
            // Nothing to zoom: let go of the gesture.
            p.setEnabled(false);
            p.setEnabled(true);
            return;
        }
        zooming_ = true;
        stopDeceleration(false);
        // Divides out what the pinch already reports, so the first change starts from the current
        // zoom: at zoom 2 with 1.1 reported, 1.818 times 1.1 is 2 again.
        pinchStartScale_ = zoomScale_ / p.scale();
        pinchAnchor_ = {c.x / zoomScale_, c.y / zoomScale_};
        pinchTouches_ = p.numberOfTouches();
        if (delegate_) delegate_->scrollViewWillBeginZooming(*this, zv);
        return;
    case GestureState::Changed: {
        if (!zooming_) return;
        // A finger added or lifted shifts the pinch's centre; a new anchor there keeps the content
        // from jumping.
        if (p.numberOfTouches() != pinchTouches_) {
            pinchTouches_ = p.numberOfTouches();
            pinchAnchor_ = {c.x / zoomScale_, c.y / zoomScale_};
        }
        double s = std::clamp(pinchStartScale_ * p.scale(), minZoom_, maxZoom_);
        applyZoom(s, pinchAnchor_, inBounds);
        return;
    }
    case GestureState::Ended:
    case GestureState::Cancelled: {
        if (!zooming_) return;
        zooming_ = false;
        Point o = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
        // Following the anchor may have left the offset past an edge; it is brought back at once,
        // before the delegate hears of the end.
        applyOffset({std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)});
        if (delegate_) delegate_->scrollViewDidEndZooming(*this, zv, zoomScale_);
        return;
    }
    default: return;
    }
}

} // namespace ui

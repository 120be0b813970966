/*
 * Decides when touches amount to a tap, long press, pan, pinch or swipe. The touch methods measure
 * in window points and report through setState, where the base class arbitrates with other
 * recognisers. On touch-down touches() already holds the new touches, and on a lift it still holds
 * the ended ones, so comparing its size with that of the set tells a first or last finger from one
 * in between. Timers fail a slow tap or swipe and begin a long press. Each reset calls the base
 * and clears the measurements for the next gesture.
 */
#include "platform/ui/touch/Recognizers.h"

#include "platform/ui/View.h"

#include <cmath>

namespace ui {

namespace {
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

/** A window-space vector in `v`'s coordinate space (rotation and scale only). */
Point vectorInView(Point w, const View* v) {
    if (!v) return w;
    // Converting both the origin and the tip and then subtracting cancels the view's position and
    // scroll offset. In an unrotated view at (100, 50), w = (10, 0) gives a = (-100, -50) and b =
    // (-90, -50), so the result is (10, 0).
    Point a = v->convertPointFromView({0, 0}, nullptr), b = v->convertPointFromView(w, nullptr);
    return b - a;
}

// Inverse of vectorInView; setTranslation uses it to turn a view-space translation into a window
// offset.
Point vectorFromView(Point p, const View* v) {
    if (!v) return p;
    Point a = v->convertPointToView({0, 0}, nullptr), b = v->convertPointToView(p, nullptr);
    return b - a;
}

bool contains(const TouchSet& s, const Touch* t) { return std::find(s.begin(), s.end(), t) != s.end(); }
} // namespace

// ---- tap

bool TapGestureRecognizer::canBePreventedByGestureRecognizer(const GestureRecognizer& other) const {
    // A double tap can prevent a single tap, but a single tap cannot stop a double tap that is
    // still counting.
    if (auto* t = dynamic_cast<const TapGestureRecognizer*>(&other)) return t->taps_ >= taps_;
    return true;
}

void TapGestureRecognizer::touchesBegan(const TouchSet& set) {
    bool newTap = touches().size() == set.size();
    if (newTap) {
        Point here = locationInView(nullptr);
        // Later taps are measured from the first one, so small shifts between taps cannot add up.
        if (tapsDone_ == 0) firstLocation_ = here;
        else if (distance(here, firstLocation_) > kNextTapDistance) return setState(GestureState::Failed);
        // Left running, the timer from the previous lift would fail the gesture while this tap is
        // still down.
        cancelScheduled("nextTap");
        setAwaitingInput(false);
        maxTouches_ = 0;
        schedule("held", kMaximumHold, [this] { setState(GestureState::Failed); });
    }
    for (Touch* t : set) downPoints_[t] = t->windowLocation;
    maxTouches_ = std::max(maxTouches_, touches().size());
    if (maxTouches_ > std::size_t(fingers_)) setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchSet& set) {
    for (Touch* t : set) {
        auto it = downPoints_.find(t);
        if (it != downPoints_.end() && distance(t->windowLocation, it->second) > kAllowableMovement)
            return setState(GestureState::Failed);
    }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& set) {
    // The lift point is checked like a move, since a touch may jump and lift in one change. The
    // state test below catches a failure from it.
    touchesMoved(set);
    if (state() != GestureState::Possible) return;
    for (Touch* t : set) downPoints_.erase(t);
    if (touches().size() > set.size()) return;  // fingers of this tap are still down
    cancelScheduled("held");
    // The peak count is compared because fingers may land and lift at different moments. A
    // two-finger tap made with one finger peaks at 1 and fails here.
    if (maxTouches_ != std::size_t(fingers_)) return setState(GestureState::Failed);
    // With taps_ = 2 the first lift gives 1 and goes on to wait; the second gives 2 and
    // recognises.
    if (++tapsDone_ >= taps_) return setState(GestureState::Recognized);
    // No touch is down between taps, so this flag keeps the recogniser in play until the next tap
    // or the timeout.
    setAwaitingInput(true);
    schedule("nextTap", kNextTapDelay, [this] { setState(GestureState::Failed); });
}

void TapGestureRecognizer::reset() {
    GestureRecognizer::reset();
    // firstLocation_ can stay as it is: a zero count makes the next touch-down overwrite it.
    tapsDone_ = 0;
    maxTouches_ = 0;
    downPoints_.clear();
}

// ---- long press

void LongPressGestureRecognizer::touchesBegan(const TouchSet& set) {
    for (Touch* t : set) downPoints_[t] = t->windowLocation;
    // Fingers that land after the press has begun neither fail it nor restart its timer.
    if (state() != GestureState::Possible) return;
    if (touches().size() > std::size_t(fingers_)) return setState(GestureState::Failed);
    if (touches().size() == std::size_t(fingers_))
        schedule("press", duration_, [this] {
            if (state() == GestureState::Possible && touches().size() == std::size_t(fingers_))
                setState(GestureState::Began);
        });
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& set) {
    // Once the press has begun, movement_ no longer applies and any movement reports Changed.
    if (isActive()) return setState(GestureState::Changed);
    for (Touch* t : set) {
        auto it = downPoints_.find(t);
        if (it != downPoints_.end() && distance(t->windowLocation, it->second) > movement_)
            return setState(GestureState::Failed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet& set) {
    for (Touch* t : set) downPoints_.erase(t);
    if (state() == GestureState::Possible) return setState(GestureState::Failed);
    // Lifting one of three fingers from an active two-finger press leaves 2 and it goes on;
    // lifting another leaves 1 and ends it.
    if (isActive() && touches().size() - set.size() < std::size_t(fingers_)) setState(GestureState::Ended);
}

void LongPressGestureRecognizer::reset() {
    GestureRecognizer::reset();
    downPoints_.clear();
}

// ---- pan

Point PanGestureRecognizer::centroidOf(const TouchSet& ts, const TouchSet& excluding) const {
    Point c;
    int n = 0;
    for (Touch* t : ts)
        if (!contains(excluding, t)) {
            c = c + t->windowLocation;
            ++n;
        }
    return n ? Point{c.x / n, c.y / n} : c;
}

void PanGestureRecognizer::addSample() {
    double t = now();
    samples_.push_back({t, locationInView(nullptr)});
    while (samples_.size() > 2 && samples_.front().first < t - 0.1) samples_.pop_front();
}

Point PanGestureRecognizer::translationInView(const View* v) const {
    return vectorInView(locationInView(nullptr) - origin_, v);
}

void PanGestureRecognizer::setTranslation(Point t, const View* v) {
    // Places the origin so that translationInView reads t back: with the centroid at (200, 300)
    // and a window offset of (20, 0), the origin becomes (180, 300).
    origin_ = locationInView(nullptr) - vectorFromView(t, v);
    // The velocity restarts as well: with a single sample left it is zero until a later one
    // arrives.
    samples_.clear();
    addSample();
}

Point PanGestureRecognizer::velocityInView(const View* v) const {
    // Samples at 0.00 s (x = 0), 0.05 s (x = 10) and 0.10 s (x = 30), read at 0.10 s, give 30 /
    // 0.10 = 300 points per second. The 1e-9 keeps a sample on the edge of the window from being
    // lost to rounding.
    double t = now();
    // The oldest sample of the last 0.1 s; of samples taken at one instant, the newest.
    const std::pair<double, Point>* first = nullptr;
    for (auto& s : samples_)
        if (s.first >= t - 0.1 - 1e-9 && (!first || s.first == first->first)) first = &s;
        else if (first) break;
    if (!first || samples_.empty()) return {};
    auto& last = samples_.back();
    double dt = last.first - first->first;
    // After a rest of more than 0.1 s the sample added on lifting is alone in the window, so dt is
    // 0 and the velocity is zero.
    if (dt <= 0) return {};
    Point d = last.second - first->second;
    return vectorInView({d.x / dt, d.y / dt}, v);
}

void PanGestureRecognizer::touchesBegan(const TouchSet& set) {
    // Touches beyond the maximum are not the pan's.
    for (Touch* t : set)
        if (touches().size() > max_) ignoreTouch(t);
    if (touches().size() == set.size()) {
        origin_ = locationInView(nullptr);
        samples_.clear();
    } else {
        // Another finger: the translation carries on from where it was.
        origin_ = origin_ + (centroidOf(touches(), {}) - centroidOf(touches(), set));
    }
    addSample();
}

void PanGestureRecognizer::touchesMoved(const TouchSet&) {
    addSample();
    Point t = locationInView(nullptr) - origin_;
    if (state() == GestureState::Possible) {
        // Too few fingers or too little movement leaves the pan Possible: (6, 7) is about 9.2
        // points and waits, (6, 8) is 10 and goes on. The origin stays put, so the first
        // translation reported includes these points.
        if (touches().size() < min_ || std::hypot(t.x, t.y) < kHysteresis) return;
        if (!shouldBeginWithTranslation(t)) return setState(GestureState::Failed);
        return setState(GestureState::Began);
    }
    if (isActive()) setState(GestureState::Changed);
}

void PanGestureRecognizer::touchesEnded(const TouchSet& set) {
    if (touches().size() > set.size()) {
        // Moves the origin by the centroid's jump so that the translation holds. With fingers at x
        // = 100 and 200, lifting the second moves the centroid from 150 to 100, and the origin
        // shifts by -50 too.
        origin_ = origin_ + (centroidOf(touches(), set) - centroidOf(touches(), {}));
        return;
    }
    // Sampled before Ended is sent, so targets that read the velocity there see the lift point.
    addSample();
    if (isActive()) setState(GestureState::Ended);
    else setState(GestureState::Failed);
}

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    samples_.clear();
}

// ---- pinch

double PinchGestureRecognizer::spanOf(const TouchSet& ts) {
    // Twice the mean distance from the centroid, which for two touches is their distance apart: x
    // = 0 and 100 give a mean of 50 and a span of 100. Zero stands for no span, and callers test
    // for it.
    if (ts.size() < 2) return 0;
    Point c;
    for (Touch* t : ts) c = c + t->windowLocation;
    c = {c.x / double(ts.size()), c.y / double(ts.size())};
    double sum = 0;
    for (Touch* t : ts) sum += distance(t->windowLocation, c);
    return 2 * sum / double(ts.size());
}

TouchSet PinchGestureRecognizer::remaining(const TouchSet& excluding) const {
    TouchSet out;
    for (Touch* t : touches())
        if (!contains(excluding, t)) out.push_back(t);
    return out;
}

void PinchGestureRecognizer::setScale(double s) {
    double span = spanOf(touches());
    scale_ = s;
    // Solves for the base that makes the current span read as s: a span of 200 with s = 2 gives a
    // base of 100.
    if (span > 0 && s > 0) baseSpan_ = span / s;
    // Older samples hold scales on the previous base and would show up as a false velocity.
    samples_.clear();
}

void PinchGestureRecognizer::addSample() {
    double t = now();
    samples_.push_back({t, scale_});
    while (samples_.size() > 2 && samples_.front().first < t - 0.1) samples_.pop_front();
}

double PinchGestureRecognizer::velocity() const {
    if (samples_.size() < 2) return 0;
    double t = now();
    const std::pair<double, double>* first = nullptr;
    for (auto& s : samples_)
        if (s.first >= t - 0.1 - 1e-9 && (!first || s.first == first->first)) first = &s;
        else if (first) break;
    if (!first) return 0;
    double dt = samples_.back().first - first->first;
    return dt > 0 ? (samples_.back().second - first->second) / dt : 0;
}

void PinchGestureRecognizer::touchesBegan(const TouchSet&) {
    double span = spanOf(touches());
    if (state() == GestureState::Possible) {
        if (touches().size() >= 2) initialSpan_ = baseSpan_ = span;
        return;
    }
    // A finger joined: the scale carries on from its value.
    if (span > 0) baseSpan_ = span / scale_;
    setState(GestureState::Changed);
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&) {
    double span = spanOf(touches());
    if (state() == GestureState::Possible) {
        // initialSpan_ serves this threshold alone, so setScale can move baseSpan_ without
        // affecting when the pinch begins. From 100, a span of 108 begins with scale 1.08.
        if (touches().size() < 2 || initialSpan_ <= 0 || std::fabs(span - initialSpan_) < kHysteresis) return;
        scale_ = span / baseSpan_;
        addSample();
        return setState(GestureState::Began);
    }
    if (!isActive()) return;
    // With one finger left the span is 0 and the scale keeps its last value.
    if (span > 0 && baseSpan_ > 0) scale_ = span / baseSpan_;
    addSample();
    setState(GestureState::Changed);
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& set) {
    TouchSet rest = remaining(set);
    if (rest.empty()) {
        if (isActive()) setState(GestureState::Ended);
        else setState(GestureState::Failed);
        return;
    }
    if (state() == GestureState::Possible) {
        // Down to one finger this stores 0, which keeps touchesMoved from beginning until another
        // finger lands and sets a new span.
        initialSpan_ = baseSpan_ = spanOf(rest);
        return;
    }
    double span = spanOf(rest);
    // At scale 1.5, a remaining span of 90 gives a base of 60, and 90 / 60 is still 1.5.
    if (span > 0) baseSpan_ = span / scale_;
    if (isActive()) setState(GestureState::Changed);
}

void PinchGestureRecognizer::reset() {
    GestureRecognizer::reset();
    initialSpan_ = baseSpan_ = 0;
    scale_ = 1;
    samples_.clear();
}

// ---- swipe

void SwipeGestureRecognizer::touchesBegan(const TouchSet& set) {
    if (state() != GestureState::Possible) return;
    if (!started_ && touches().size() == set.size()) {
        started_ = true;
        start_ = locationInView(nullptr);
        // The time limit runs from the first touch-down; fingers that join later do not extend it.
        schedule("swipe", kMaximumDuration, [this] { setState(GestureState::Failed); });
    }
    if (touches().size() > std::size_t(fingers_)) setState(GestureState::Failed);
}

void SwipeGestureRecognizer::touchesMoved(const TouchSet&) {
    if (state() != GestureState::Possible) return;
    Point d = locationInView(nullptr) - start_;
    bool plausible = false;
    const std::pair<unsigned, Point> dirs[] = {{SwipeRight, {1, 0}}, {SwipeLeft, {-1, 0}}, {SwipeUp, {0, -1}},
                                               {SwipeDown, {0, 1}}};
    for (auto& [bit, axis] : dirs) {
        if (!(direction_ & bit)) continue;
        double along = d.x * axis.x + d.y * axis.y;
        double cross = std::fabs(d.x * axis.y - d.y * axis.x);
        // Sideways drift may be half the forward distance, with at least 5 points allowed so that
        // early jitter does not fail the swipe. For a right swipe (4, 4) passes, since 4 is under
        // 5, while (20, 15) does not, since 15 is over 10.
        if (cross > std::max(along, kMinimumDistance / 5) / 2) continue;
        plausible = true;
        if (along >= kMinimumDistance && touches().size() == std::size_t(fingers_))
            return setState(GestureState::Recognized);
    }
    // direction_ is a bit mask, so the swipe lives on while one of its enabled directions still
    // fits.
    if (!plausible) setState(GestureState::Failed);
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet&) {
    if (state() == GestureState::Possible) setState(GestureState::Failed);
}

void SwipeGestureRecognizer::reset() {
    GestureRecognizer::reset();
    started_ = false;
}

} // namespace ui

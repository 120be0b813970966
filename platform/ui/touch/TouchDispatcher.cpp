/*
 * Tracks the touches that are down in a window and carries each change to gesture recognisers and
 * hit views. A new touch is hit-tested, bound to the recognisers of the hit view and its
 * ancestors, and then delivered. Recognisers get a change before the views do, so a recognition
 * can cancel the view's touches before the change arrives there. A table shared by all dispatchers
 * maps a touch's address to its bindings, and an ended touch is unbound before it is freed. Wheel
 * input either scrolls a view or becomes two made-up touches that take the same path.
 */
#include "platform/ui/touch/TouchDispatcher.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

namespace ui {

// State of one touch that is down. It lives on the heap and stays at one address until finish,
// because recognisers, the binding table and the delay timer hold plain pointers to it or to its
// touch.
struct TouchDispatcher::Tracked {
    Touch touch;
    // Tells whether touch.view, a raw pointer, may still be used.
    std::weak_ptr<View> view;
    bool begunInView = false;    // the hit view had touchesBegan
    bool viewCancelled = false;  // nothing more goes to the hit view
    // Set when the longest allowed hold has passed; from then on isDelayed answers false even if a
    // delaying recogniser is still Possible.
    bool delayExpired = false;
};

namespace {
struct Binding {
    TouchDispatcher* owner = nullptr;
    // The Tracked that contains the key touch; cancelTouchesInViews casts it back.
    void* tracked = nullptr;
    std::vector<GestureRecognizerPtr> recognizers;
};
std::map<const Touch*, Binding>& bindings() {
    static std::map<const Touch*, Binding> m;
    return m;
}

// Recognized has the same value as Ended, so discrete recognisers are covered too.
bool isTerminal(GestureState s) {
    return s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed;
}

// A recogniser can let go of a touch through ignoreTouch while the binding still lists it, so
// delivery checks both.
bool tracks(const GestureRecognizer& r, const Touch* t) {
    const auto& ts = r.touches();
    return std::find(ts.begin(), ts.end(), t) != ts.end();
}

struct WindowEntry {
    std::weak_ptr<View> window;
    // Whether the window was owned by a shared_ptr when the entry was made. If not, the weak
    // pointer is expired from the start and says nothing about the window's life, so forWindow
    // leaves the entry in place.
    bool shared = false;
    std::unique_ptr<TouchDispatcher> dispatcher;
};
std::map<const Window*, WindowEntry>& windows() {
    static std::map<const Window*, WindowEntry> m;
    return m;
}
} // namespace

TouchDispatcher& TouchDispatcher::forWindow(Window& window) {
    auto& m = windows();
    for (auto it = m.begin(); it != m.end();) {
        // Entries of dead windows go before the lookup; otherwise a new window at a reused address
        // would get the old dispatcher.
        if (it->second.shared && it->second.window.expired()) it = m.erase(it);
        else ++it;
    }
    auto it = m.find(&window);
    if (it != m.end()) return *it->second.dispatcher;
    WindowEntry e;
    e.window = window.weak_from_this();
    e.shared = !e.window.expired();
    e.dispatcher = std::make_unique<TouchDispatcher>(window);
    return *m.emplace(&window, std::move(e)).first->second.dispatcher;
}

TouchDispatcher::TouchDispatcher(Window& window) : window_(&window), windowRef_(window.weak_from_this()) {}

TouchDispatcher::~TouchDispatcher() {
    // The wheel timer captures this, so it is dropped first. Cancelling the touches then makes
    // recognisers detach from Touch objects that are about to be freed.
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    cancelAllTouches();
}

const Touch* TouchDispatcher::touch(long id) const {
    auto it = touches_.find(id);
    return it == touches_.end() ? nullptr : &it->second->touch;
}

const std::vector<GestureRecognizerPtr>& TouchDispatcher::recognizersBoundTo(const Touch* t) {
    static const std::vector<GestureRecognizerPtr> none;
    auto it = bindings().find(t);
    return it == bindings().end() ? none : it->second.recognizers;
}

void TouchDispatcher::sendTouch(TouchPhase phase, Point location, long id) { sendTouches({{id, phase, location}}); }

void TouchDispatcher::cancelAllTouches() {
    // Copied into a list first, because sendTouches erases from touches_ as it finishes them.
    std::vector<TouchChange> all;
    for (auto& [id, t] : touches_) all.push_back({id, TouchPhase::Cancelled, t->touch.windowLocation});
    if (!all.empty()) sendTouches(all);
}

void TouchDispatcher::sendTouches(const std::vector<TouchChange>& changes) {
    // Callbacks may release the last other reference to the window; this one holds a shared window
    // until the batch is done.
    auto keepWindow = windowRef_.lock();
    double now = fnd::RunLoop::main().now();
    std::vector<Tracked*> began, moved, ended, cancelled;
    for (const TouchChange& c : changes) {
        if (c.phase == TouchPhase::Began) {
            if (touches_.count(c.id)) sendTouch(TouchPhase::Cancelled, c.location, c.id);
            View* hit = window_->hitTest(c.location);
            // Taps count up while they come within 0.35 s and 44 points of the last one.
            bool near = std::hypot(c.location.x - lastTapPoint_.x, c.location.y - lastTapPoint_.y) <= 44;
            // With a lift at 1.00 s, a nearby touch-down at 1.30 s counts as 2, while one at 1.40
            // s starts again at 1. A negative lastTapTime_ also starts at 1.
            tapCount_ = (lastTapTime_ >= 0 && now - lastTapTime_ <= 0.35 && near) ? tapCount_ + 1 : 1;
            if (!hit) continue;
            // An exclusive-touch view takes no touch while another view tracks one, and the reverse.
            bool blocked = false;
            for (auto& [id, o] : touches_) {
                // An expired view leaves touch.view dangling, so it is neither compared nor asked.
                View* ov = o->view.expired() ? nullptr : o->touch.view;
                if (ov && ov != hit && (ov->isExclusiveTouch() || hit->isExclusiveTouch())) blocked = true;
            }
            if (blocked) continue;
            auto t = std::make_unique<Tracked>();
            t->touch.phase = TouchPhase::Began;
            t->touch.view = hit;
            t->touch.window = window_;
            t->touch.windowLocation = t->touch.previousWindowLocation = c.location;
            t->touch.timestamp = now;
            t->touch.id = c.id;
            t->touch.tapCount = tapCount_;
            t->view = hit->weak_from_this();
            began.push_back(t.get());
            touches_[c.id] = std::move(t);
            continue;
        }
        auto it = touches_.find(c.id);
        // Ids that hit no view or were blocked at touch-down are not in the map, so their later
        // changes end here.
        if (it == touches_.end()) continue;
        Tracked* t = it->second.get();
        // Once a touch has ended or been cancelled in this batch, further changes to it are
        // dropped.
        if (std::find(ended.begin(), ended.end(), t) != ended.end() ||
            std::find(cancelled.begin(), cancelled.end(), t) != cancelled.end())
            continue;
        t->touch.previousWindowLocation = t->touch.windowLocation;
        t->touch.windowLocation = c.location;
        t->touch.phase = c.phase;
        t->touch.timestamp = now;
        if (t->view.expired()) t->touch.view = nullptr;
        switch (c.phase) {
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            if (std::find(moved.begin(), moved.end(), t) == moved.end()) moved.push_back(t);
            break;
        case TouchPhase::Ended:
            lastTapTime_ = now;
            lastTapPoint_ = c.location;
            // A touch that moved and then ended in one batch is delivered once, as Ended at its
            // final location.
            std::erase(moved, t);
            ended.push_back(t);
            break;
        case TouchPhase::Cancelled:
            std::erase(moved, t);
            cancelled.push_back(t);
            break;
        case TouchPhase::Began: break;
        }
    }
    // Delivery starts after all locations are updated, so a pinch sees both fingers' new positions
    // at once rather than one at a time.
    if (!began.empty()) this->began(began);
    if (!moved.empty()) {
        deliverToRecognizers(moved, TouchPhase::Moved);
        deliverToViews(moved, TouchPhase::Moved);
    }
    if (!ended.empty()) {
        deliverToRecognizers(ended, TouchPhase::Ended);
        deliverToViews(ended, TouchPhase::Ended);
        // Comes last because recognisers and views still read the touches while handling the end.
        finish(ended);
    }
    if (!cancelled.empty()) {
        deliverToRecognizers(cancelled, TouchPhase::Cancelled);
        deliverToViews(cancelled, TouchPhase::Cancelled);
        finish(cancelled);
    }
}

void TouchDispatcher::began(std::vector<Tracked*>& batch) {
    for (Tracked* t : batch) {
        std::vector<GestureRecognizerPtr> list;
        for (View* v = t->touch.view; v; v = v->superview()) {
            auto rs = gestureRecognizers(*v);
            // Puts more taps first within one view; the stable sort keeps the order added for
            // ties. Views are walked upwards, so deeper recognisers stay ahead whatever their
            // priority.
            std::stable_sort(rs.begin(), rs.end(),
                             [](auto& a, auto& b) { return a->bindingPriority() > b->bindingPriority(); });
            for (auto& r : rs) {
                // A recogniser that has finished but not yet been reset takes no new touch.
                if (!r->isEnabled() || isTerminal(r->state())) continue;
                if (r->delegate() && !r->delegate()->gestureRecognizerShouldReceiveTouch(*r, t->touch)) continue;
                list.push_back(r);
            }
        }
        double delay = std::numeric_limits<double>::infinity();
        bool delays = false;
        for (auto& r : list) {
            // Attached before delivery, since the recognisers' touchesBegan expects touches() to
            // include the new ones.
            r->attachTouch(&t->touch);
            // A touch joining a gesture that already cancels touches never reaches the view.
            if (r->isActive() && r->cancelsTouchesInView()) t->viewCancelled = true;
            if (r->delaysTouchesBegan() && r->state() == GestureState::Possible) {
                delays = true;
                // The shortest delay wins: infinity and 0.15 give 0.15. If all are infinite no
                // timer is set, and the touch is held until the delaying recognisers leave
                // Possible.
                delay = std::min(delay, r->touchesBeganDelay());
            }
        }
        bindings()[&t->touch] = Binding{this, t, std::move(list)};
        if (delays && std::isfinite(delay)) {
            // Keyed by t, so that finish can cancel the timer before the pointer it captures is
            // freed.
            fnd::RunLoop::main().performSelector(t, "delayedTouchesBegan", delay, [this, t] {
                t->delayExpired = true;
                flushDelayed(*t);
            }, fnd::RunLoopMode::Common);
        }
    }
    // Delivered after the whole batch is bound, so two fingers landing together reach a recogniser
    // as one set.
    deliverToRecognizers(batch, TouchPhase::Began);
    deliverToViews(batch, TouchPhase::Began);
}

void TouchDispatcher::deliverToRecognizers(const std::vector<Tracked*>& batch, TouchPhase phase) {
    // Each recogniser appears once however many of its touches changed. The list holds shared
    // pointers, so a callback that removes a recogniser does not destroy it during the loop.
    std::vector<GestureRecognizerPtr> order;
    for (Tracked* t : batch)
        for (auto& r : recognizersBoundTo(&t->touch))
            if (std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);
    for (auto& r : order) {
        // Checked again for each recogniser, because one called earlier in this loop may have made
        // it fail.
        if (!r->isEnabled() || isTerminal(r->state())) continue;
        TouchSet set;
        for (Tracked* t : batch)
            if (tracks(*r, &t->touch)) set.push_back(&t->touch);
        if (set.empty()) continue;
        r->noteTouchLocations();
        switch (phase) {
        case TouchPhase::Began: r->touchesBegan(set); break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary: r->touchesMoved(set); break;
        case TouchPhase::Ended: r->touchesEnded(set); break;
        case TouchPhase::Cancelled: r->touchesCancelled(set); break;
        }
    }
}

// Worked out afresh on each call, so a touch is released as soon as its last delaying recogniser
// has failed, been disabled or let go of it.
bool TouchDispatcher::isDelayed(const Tracked& t) const {
    if (t.delayExpired) return false;
    for (auto& r : recognizersBoundTo(&t.touch))
        if (r->delaysTouchesBegan() && r->state() == GestureState::Possible && r->isEnabled() && tracks(*r, &t.touch))
            return true;
    return false;
}

void TouchDispatcher::flushDelayed(Tracked& t) {
    if (t.begunInView || t.viewCancelled || isDelayed(t)) return;
    auto view = t.view.lock();
    if (!view) return;
    // A view that does not take several touches sees only its first one.
    for (auto& [id, o] : touches_)
        if (o.get() != &t && o->begunInView && !o->viewCancelled && o->touch.view == view.get() &&
            !view->isMultipleTouchEnabled()) {
            // Permanent for this touch: it stays hidden from the view even if the first finger
            // lifts.
            t.viewCancelled = true;
            return;
        }
    // Set before the call, so a nested flush from within the view's handler does not send
    // touchesBegan twice.
    t.begunInView = true;
    view->touchesBegan({&t.touch});
}

void TouchDispatcher::deliverToViews(const std::vector<Tracked*>& batch, TouchPhase phase) {
    if (phase == TouchPhase::Began) {
        std::vector<std::pair<std::shared_ptr<View>, TouchSet>> groups;
        for (Tracked* t : batch) {
            if (t->viewCancelled || isDelayed(*t)) continue;
            auto view = t->view.lock();
            if (!view) continue;
            bool taken = false;
            for (auto& [id, o] : touches_)
                if (o.get() != t && o->begunInView && !o->viewCancelled && o->touch.view == view.get()) taken = true;
            auto g = std::find_if(groups.begin(), groups.end(), [&](auto& p) { return p.first == view; });
            // A single-touch view accepts a touch only if it has none from before and none from
            // this batch.
            if (!view->isMultipleTouchEnabled() && (taken || g != groups.end())) {
                t->viewCancelled = true;
                continue;
            }
            t->begunInView = true;
            if (g == groups.end()) groups.push_back({view, {&t->touch}});
            else g->second.push_back(&t->touch);
        }
        for (auto& [view, set] : groups) view->touchesBegan(set);
        return;
    }
    // Touches whose delay ended (their delaying recogniser failed) reach the view first.
    if (phase != TouchPhase::Cancelled)
        for (Tracked* t : batch) flushDelayed(*t);
    std::vector<std::pair<std::shared_ptr<View>, TouchSet>> groups;
    for (Tracked* t : batch) {
        // A touch the view never saw begin gets no move, end or cancel either.
        if (!t->begunInView || t->viewCancelled) continue;
        auto view = t->view.lock();
        if (!view) continue;
        auto g = std::find_if(groups.begin(), groups.end(), [&](auto& p) { return p.first == view; });
        if (g == groups.end()) groups.push_back({view, {&t->touch}});
        else g->second.push_back(&t->touch);
        // Marks the touch as done with the view, so a recognition set off by the handler does not
        // cancel it after its end.
        if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) t->viewCancelled = true;
    }
    for (auto& [view, set] : groups) {
        switch (phase) {
        case TouchPhase::Moved:
        case TouchPhase::Stationary: view->touchesMoved(set); break;
        case TouchPhase::Ended: view->touchesEnded(set); break;
        case TouchPhase::Cancelled: view->touchesCancelled(set); break;
        case TouchPhase::Began: break;
        }
    }
}

void TouchDispatcher::cancelTouchesInViews(const TouchSet& touches) {
    std::vector<std::pair<std::shared_ptr<View>, TouchSet>> groups;
    for (Touch* touch : touches) {
        auto it = bindings().find(touch);
        if (it == bindings().end()) continue;
        auto* t = static_cast<Tracked*>(it->second.tracked);
        if (t->viewCancelled) continue;
        // Set even when the view has not seen the touch yet, so a held-back touchesBegan is not
        // delivered later.
        t->viewCancelled = true;
        if (!t->begunInView) continue;
        auto view = t->view.lock();
        if (!view) continue;
        touch->phase = TouchPhase::Cancelled;
        auto g = std::find_if(groups.begin(), groups.end(), [&](auto& p) { return p.first == view; });
        if (g == groups.end()) groups.push_back({view, {touch}});
        else g->second.push_back(touch);
    }
    // Views are called after all flags are set, so a nested cancel from a handler finds these
    // touches already done.
    for (auto& [view, set] : groups) view->touchesCancelled(set);
}

void TouchDispatcher::finish(const std::vector<Tracked*>& batch) {
    for (Tracked* t : batch) {
        fnd::RunLoop::main().cancelPreviousPerformRequests(t);
        auto it = bindings().find(&t->touch);
        if (it != bindings().end()) {
            // The list is taken out and the binding erased before detaching, so code run by
            // detachTouch no longer finds this touch bound. The local list keeps the recognisers
            // alive meanwhile.
            auto list = std::move(it->second.recognizers);
            bindings().erase(it);
            for (auto& r : list) r->detachTouch(&t->touch);
        }
        touches_.erase(t->touch.id);
    }
}

// ---- the wheel

void TouchDispatcher::wheel(Point location, double dx, double dy, bool pinch) {
    if (pinch) return wheelPinch(location, dy != 0 ? dy : dx);
    Point delta{-dx * kWheelPointsPerNotch, -dy * kWheelPointsPerNotch};
    for (View* v = window_->hitTest(location); v; v = v->superview()) {
        auto* sv = dynamic_cast<ScrollView*>(v);
        // The innermost scroll view gets the first chance; if it returns false, the next one up
        // the hierarchy is tried.
        if (sv && sv->wheelScroll(delta)) return;
    }
}

void TouchDispatcher::wheelPinch(Point location, double notches) {
    auto& loop = fnd::RunLoop::main();
    // A zero span means no wheel pinch is running. The centre is fixed at the first event, so
    // moving the pointer does not shift the pinch.
    if (wheelSpan_ == 0) {
        wheelSpan_ = 100;
        wheelCentre_ = location;
        sendTouches({{kWheelPinchFirstId, TouchPhase::Began, {location.x - 50, location.y}},
                     {kWheelPinchFirstId - 1, TouchPhase::Began, {location.x + 50, location.y}}});
    }
    // One notch takes the span from 100 to 110, past the pinch recogniser's 8-point threshold, so
    // it begins at scale 1.1. The lower bound of 2 keeps a running pinch from reaching the zero
    // that means none.
    wheelSpan_ = std::clamp(wheelSpan_ * std::pow(1.1, notches), 2.0, 100000.0);
    double h = wheelSpan_ / 2;
    sendTouches({{kWheelPinchFirstId, TouchPhase::Moved, {wheelCentre_.x - h, wheelCentre_.y}},
                 {kWheelPinchFirstId - 1, TouchPhase::Moved, {wheelCentre_.x + h, wheelCentre_.y}}});
    // Each wheel event restarts the 0.2 s timer, so the touches lift once the wheel has been still
    // that long.
    loop.cancelPreviousPerformRequests(this, "wheelPinchEnded");
    loop.performSelector(this, "wheelPinchEnded", 0.2, [this] { endWheelPinch(); }, fnd::RunLoopMode::Common);
}

void TouchDispatcher::endWheelPinch() {
    if (wheelSpan_ == 0) return;
    double h = wheelSpan_ / 2;
    // Cleared before sending, so a nested call returns at once. The touches lift where they last
    // moved to, which leaves the scale unchanged.
    wheelSpan_ = 0;
    sendTouches({{kWheelPinchFirstId, TouchPhase::Ended, {wheelCentre_.x - h, wheelCentre_.y}},
                 {kWheelPinchFirstId - 1, TouchPhase::Ended, {wheelCentre_.x + h, wheelCentre_.y}}});
}

} // namespace ui

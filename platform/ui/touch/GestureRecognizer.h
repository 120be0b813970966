#pragma once

// Gesture recognisers: state machines fed with the touches bound to them at touch-down.
// Arbitration follows these rules:
//  - a touch binds at touch-down to the enabled recognisers of the hit view and its ancestors
//    that their delegates accept, deepest first (taps needing more taps first on one view), and
//    never re-binds;
//  - when a recogniser begins or recognises, every other Possible recogniser sharing one of its
//    touches fails, unless either delegate allows simultaneous recognition or
//    canPrevent/canBePrevented says no; nothing begins while a non-simultaneous recogniser on its
//    touches is active;
//  - a recogniser that requires another to fail waits until that one fails (then goes on) or
//    recognises (then fails itself);
//  - recognition cancels the touches in the hit view (touchesCancelled, then nothing more);
//  - disabling an active recogniser cancels it; terminal recognisers reset to Possible at the end
//    of the turn once their touches have ended.
// Main thread only.

#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class View;
class GestureRecognizer;
using GestureRecognizerPtr = std::shared_ptr<GestureRecognizer>;

/** Discrete recognisers go Possible → Recognized or Failed; continuous ones Possible → Began →
    Changed* → Ended or Cancelled, or Possible → Failed. */
enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed, Recognized = Ended };

const char* toString(GestureState s);

/** Every operation is optional; the defaults are what "not implemented" means. */
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    /** Asked when the recogniser is about to leave Possible; NO makes it fail. */
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
    /** Asked at touch-down, before the touch binds (`touch.view` is the hit view). */
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
    /** YES from either recogniser's delegate lets the two recognise together. */
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWith(GestureRecognizer&, GestureRecognizer&) {
        return false;
    }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    /** Recognisers are shared-owned (their timers hold weak references): make them with make<T>. */
    template <class T, class... A>
    static std::shared_ptr<T> make(A&&... args) {
        return std::make_shared<T>(std::forward<A>(args)...);
    }

    GestureRecognizer() = default;
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    // Targets: each is called on every state but Possible and Failed.
    void addTarget(const void* target, std::string selector, Action fn);
    /** Removes the target's actions (all of them with an empty selector; every target's with null). */
    void removeTarget(const void* target, std::string_view selector = {});
    std::size_t targetCount() const { return targets_.size(); }

    GestureState state() const { return state_; }
    bool isActive() const { return state_ == GestureState::Began || state_ == GestureState::Changed; }
    bool isEnabled() const { return enabled_; }
    /** Disabling cancels an active gesture (Failed when still Possible) and lets go of its touches. */
    void setEnabled(bool on);
    /** The view the recogniser is attached to, or null. */
    View* view() const;

    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool on) { cancelsTouchesInView_ = on; }
    /** Holds touchesBegan back from the hit view while this recogniser is Possible, for at most
        touchesBeganDelay seconds (forever by default). */
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool on) { delaysTouchesBegan_ = on; }
    double touchesBeganDelay() const { return touchesBeganDelay_; }
    void setTouchesBeganDelay(double s) { touchesBeganDelay_ = s; }

    GestureRecognizerDelegate* delegate() const { return delegate_; }
    /** Not owned; the delegate clears itself before it goes. */
    void setDelegate(GestureRecognizerDelegate* d) { delegate_ = d; }

    /** This recogniser waits for `other` to fail before it leaves Possible. */
    void requireGestureRecognizerToFail(const GestureRecognizerPtr& other);
    virtual bool canPreventGestureRecognizer(const GestureRecognizer&) const { return true; }
    virtual bool canBePreventedByGestureRecognizer(const GestureRecognizer&) const { return true; }
    /** Taps on one view are ordered by this, more first; other kinds answer 1. */
    virtual int bindingPriority() const { return 1; }

    /** The centroid of the recogniser's touches (where they ended, once they have). */
    Point locationInView(const View* v) const;
    std::size_t numberOfTouches() const { return touches_.size(); }
    Point locationOfTouch(std::size_t index, const View* v) const;
    const TouchSet& touches() const { return touches_; }
    /** Stops receiving `touch` (it stays with the hit view and the other recognisers). */
    void ignoreTouch(Touch* touch);

    // Input, called by the dispatcher after it added new touches to touches() and before it
    // removes ended ones. Subclasses override these and call their base class.
    virtual void touchesBegan(const TouchSet& touches);
    virtual void touchesMoved(const TouchSet& touches);
    virtual void touchesEnded(const TouchSet& touches);
    /** The base cancels an active gesture and fails a possible one. */
    virtual void touchesCancelled(const TouchSet& touches);
    /** Back to Possible with no pending timers; called at the end of the turn after a terminal state. */
    virtual void reset();

    /** Moves the state machine, applying the arbitration rules above. Subclasses call it. */
    void setState(GestureState s);

    // For the dispatcher and tests.
    /** Whether the recogniser takes part in arbitration while Possible: it holds touches, waits for
        more input (a multi-tap between taps) or waits for a failure requirement. */
    bool isInPlay() const;
    bool isWaitingForFailure() const { return pending_.has_value(); }
    void attachTouch(Touch* t);
    void detachTouch(Touch* t);
    void noteTouchLocations();
    void setView(View* v);

protected:
    void setAwaitingInput(bool on) { awaiting_ = on; }
    /** Runs `fn` after `delay` seconds in the common modes (so it fires while scrolling); one per
        name, cancelled by reset. */
    void schedule(const char* name, double delay, std::function<void()> fn);
    void cancelScheduled(const char* name);
    double now() const;

private:
    friend struct GestureArbiter;
    struct Target {
        const void* target;
        std::string selector;
        Action fn;
    };
    void requestLeavePossible(GestureState s);
    void leavePossibleNow(GestureState s);
    void transition(GestureState s);
    void fail();
    void sendActions();
    void dropTouches();

    std::vector<Target> targets_;
    GestureState state_ = GestureState::Possible;
    bool enabled_ = true;
    View* view_ = nullptr;
    std::weak_ptr<View> viewRef_;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    double touchesBeganDelay_ = std::numeric_limits<double>::infinity();
    GestureRecognizerDelegate* delegate_ = nullptr;
    std::vector<std::weak_ptr<GestureRecognizer>> failureRequirements_;
    TouchSet touches_;
    Point lastCentroid_;
    std::optional<GestureState> pending_;
    bool pendingEnd_ = false;
    bool awaiting_ = false;
};

// A view's recognisers. Views own them; a recogniser belongs to at most one view.
void addGestureRecognizer(View& view, const GestureRecognizerPtr& g);
/** Detaching an active recogniser cancels it. */
void removeGestureRecognizer(View& view, const GestureRecognizer* g);
/** In the order added. */
std::vector<GestureRecognizerPtr> gestureRecognizers(const View& view);

} // namespace ui

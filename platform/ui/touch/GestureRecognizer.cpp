/*
 * Carries gesture recognisers through their states and settles which one wins when several follow
 * the same touch. A state reported through setState first meets the failure requirements: the
 * recogniser either waits in GestureArbiter or goes on to leavePossibleNow, which asks the
 * delegate, weighs the rivals and runs the targets. Failures and endings lead back to the arbiter,
 * which tries the waiting ones again and resets finished ones from a run loop observer. A registry
 * keyed by view address owns the recognisers attached to views.
 */
#include "platform/ui/touch/GestureRecognizer.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/touch/TouchDispatcher.h"

#include <algorithm>
#include <map>

namespace ui {

const char* toString(GestureState s) {
    switch (s) {
    case GestureState::Possible: return "Possible";
    case GestureState::Began: return "Began";
    case GestureState::Changed: return "Changed";
    case GestureState::Ended: return "Ended";
    case GestureState::Cancelled: return "Cancelled";
    case GestureState::Failed: return "Failed";
    }
    // Reached only by a number cast to the enumeration that matches none of its names.
    return "?";
}

namespace {
bool isTerminal(GestureState s) {
    return s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed;
}
} // namespace

/** The cross-recogniser bookkeeping: recognisers waiting on failure requirements, and those to
    reset at the end of the turn. */
struct GestureArbiter {
    // Weak references, so waiting for a verdict or a reset does not keep a recogniser alive.
    std::vector<std::weak_ptr<GestureRecognizer>> pending, needsReset;
    bool resolving = false, again = false, observerInstalled = false;

    static GestureArbiter& get() {
        static GestureArbiter a;
        return a;
    }

    void installObserver() {
        if (observerInstalled) return;
        observerInstalled = true;
        fnd::RunLoop::main().addTurnObserver(fnd::TurnStage::UndoGroupClose, [] { get().resetFinished(); });
    }

    void scheduleReset(GestureRecognizer& g) {
        installObserver();
        needsReset.push_back(g.weak_from_this());
    }

    void resetFinished() {
        // The list is moved out because the loop puts entries back. A recogniser that still holds
        // touches waits for a later turn, so the same fingers cannot start it afresh. One listed
        // twice is reset once, as the second entry finds it Possible.
        auto list = std::move(needsReset);
        needsReset.clear();
        for (auto& w : list) {
            auto g = w.lock();
            if (!g || g->state_ == GestureState::Possible) continue;
            if (g->touches_.empty()) g->reset();
            else needsReset.push_back(w);
        }
    }

    /** What a failure requirement says: 1 go on, 0 wait, -1 fail. */
    static int requirementVerdict(const GestureRecognizer& g) {
        // For a single tap that requires a double tap to fail: while the double tap is Possible
        // and in play the answer is 0, once it has failed 1, and once it has recognised -1. An
        // idle requirement, with no touch and nothing awaited, does not hold anyone up. The first
        // requirement that says wait or fail decides.
        for (auto& w : g.failureRequirements_) {
            auto f = w.lock();
            if (!f || f.get() == &g) continue;
            switch (f->state_) {
            case GestureState::Failed: continue;
            case GestureState::Possible:
                if (f->isInPlay()) return 0;
                continue;
            default: return -1;  // it recognised (or began)
            }
        }
        return 1;
    }

    // Acting on a verdict calls fail or leavePossibleNow, and both come back here. The nested call
    // only sets again, and the outer loop makes another pass, so verdicts that depend on one
    // another settle without recursion.
    void resolvePending() {
        if (resolving) {
            again = true;
            return;
        }
        resolving = true;
        do {
            again = false;
            // A copy, since targets run during the pass may add to pending.
            auto list = pending;
            for (auto& w : list) {
                auto g = w.lock();
                if (!g || !g->pending_) continue;
                int v = requirementVerdict(*g);
                if (v == 0) continue;
                GestureState s = *g->pending_;
                bool end = g->pendingEnd_;
                // Cleared before acting, because setState looks at pending_ and a target may call
                // it from within the next steps.
                g->pending_.reset();
                g->pendingEnd_ = false;
                if (v < 0) g->fail();
                else {
                    g->leavePossibleNow(s);
                    // The gesture ended while its start was waiting, so the end follows the start
                    // at once. If the delegate or a rival refused the start, the recogniser is no
                    // longer active and no end is sent.
                    if (end && g->isActive()) g->transition(GestureState::Ended);
                }
            }
            std::erase_if(pending, [](auto& w) {
                auto g = w.lock();
                return !g || !g->pending_;
            });
        } while (again);
        resolving = false;
    }

    // One delegate's consent is enough; each is asked with its own recogniser first.
    static bool together(GestureRecognizer& a, GestureRecognizer& b) {
        if (a.delegate_ && a.delegate_->gestureRecognizerShouldRecognizeSimultaneouslyWith(a, b)) return true;
        return b.delegate_ && b.delegate_->gestureRecognizerShouldRecognizeSimultaneouslyWith(b, a);
    }

    /** Recognisers sharing a live touch with g, each once. */
    static std::vector<GestureRecognizerPtr> sharing(const GestureRecognizer& g) {
        // A bound recogniser counts as a rival only while the touch is in its own touches_, so one
        // that has ignored the touch is left out. The shared pointers keep the rivals alive while
        // delegates and targets run.
        std::vector<GestureRecognizerPtr> out;
        for (Touch* t : g.touches_)
            for (auto& r : TouchDispatcher::recognizersBoundTo(t))
                if (r.get() != &g && std::find(out.begin(), out.end(), r) == out.end() &&
                    std::find(r->touches_.begin(), r->touches_.end(), t) != r->touches_.end())
                    out.push_back(r);
        return out;
    }
};

// ---- the view registry

namespace {
// The entry owns its recognisers but not the view. The weak reference tells whether the view that
// was registered at this address still lives.
struct ViewEntry {
    std::weak_ptr<View> view;
    std::vector<GestureRecognizerPtr> recognizers;
};
std::map<const View*, ViewEntry>& registry() {
    static std::map<const View*, ViewEntry> m;
    return m;
}
// The registry is not told when a view dies, so dead entries, and the recognisers they own, are
// swept out whenever one is added.
void purgeRegistry() {
    std::erase_if(registry(), [](auto& kv) { return kv.second.view.expired(); });
}
ViewEntry* entryFor(const View& v) {
    auto it = registry().find(&v);
    if (it == registry().end()) return nullptr;
    // A dead view's entry found at a reused address belongs to nobody.
    if (it->second.view.expired()) {
        registry().erase(it);
        return nullptr;
    }
    return &it->second;
}
} // namespace

void addGestureRecognizer(View& view, const GestureRecognizerPtr& g) {
    if (!g) return;
    purgeRegistry();
    // A recogniser belongs to one view at a time. Moving it removes it from the old view first,
    // which also cancels a gesture under way; adding it to the same view again changes nothing.
    if (View* old = g->view()) {
        if (old == &view) return;
        removeGestureRecognizer(*old, g.get());
    }
    auto self = view.weak_from_this();
    if (self.expired()) return;  // only shared-owned views take recognisers
    // The sweep above removed any dead entry at this address, so this is either the view's own
    // entry or a new one.
    auto& e = registry()[&view];
    e.view = self;
    e.recognizers.push_back(g);
    g->setView(&view);
}

void removeGestureRecognizer(View& view, const GestureRecognizer* g) {
    ViewEntry* e = entryFor(view);
    if (!e || !g) return;
    auto it = std::find_if(e->recognizers.begin(), e->recognizers.end(), [g](auto& p) { return p.get() == g; });
    if (it == e->recognizers.end()) return;
    // The registry may hold the last reference, and setEnabled needs a shared owner for
    // shared_from_this. Erasing the entry below leaves e dangling, so only this pointer is used
    // from there on.
    GestureRecognizerPtr keep = *it;
    e->recognizers.erase(it);
    if (e->recognizers.empty()) registry().erase(&view);
    // Detached mid-gesture: the gesture is cancelled, as when disabled.
    bool wasEnabled = keep->isEnabled();
    keep->setEnabled(false);
    keep->setEnabled(wasEnabled);
    // Cleared last, so that targets told of the cancellation can still ask for the view.
    keep->setView(nullptr);
}

std::vector<GestureRecognizerPtr> gestureRecognizers(const View& view) {
    ViewEntry* e = entryFor(view);
    // The caller gets a copy and may add or remove recognisers while walking it.
    return e ? e->recognizers : std::vector<GestureRecognizerPtr>{};
}

// ---- the recogniser

GestureRecognizer::~GestureRecognizer() { fnd::RunLoop::main().cancelPreviousPerformRequests(this); }

void GestureRecognizer::addTarget(const void* target, std::string selector, Action fn) {
    // The target and selector are keys for removeTarget; sendActions calls the function alone.
    // Whatever the function uses must outlive this entry.
    targets_.push_back({target, std::move(selector), std::move(fn)});
}

void GestureRecognizer::removeTarget(const void* target, std::string_view selector) {
    std::erase_if(targets_, [&](const Target& t) {
        // A null target or an empty selector matches everything, so passing both removes all
        // entries.
        return (!target || t.target == target) && (selector.empty() || t.selector == selector);
    });
}

// The plain pointer may outlive the view, so the weak reference decides whether it can be handed
// out.
View* GestureRecognizer::view() const { return viewRef_.expired() ? nullptr : view_; }

void GestureRecognizer::setView(View* v) {
    view_ = v;
    viewRef_ = v ? v->weak_from_this() : std::weak_ptr<View>();
}

void GestureRecognizer::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on) return;
    // The flag is already off here, so leavePossibleNow refuses a late start. An active gesture is
    // cancelled and its targets hear of it; one not yet begun fails silently. Touches are dropped
    // afterwards, so targets can still read their locations.
    auto keep = shared_from_this();
    if (isActive()) transition(GestureState::Cancelled);
    else if (state_ == GestureState::Possible && (isInPlay() || !touches_.empty())) fail();
    dropTouches();
}

void GestureRecognizer::dropTouches() {
    touches_.clear();
    awaiting_ = false;
    GestureArbiter::get().scheduleReset(*this);
}

void GestureRecognizer::requireGestureRecognizerToFail(const GestureRecognizerPtr& other) {
    if (other && other.get() != this) failureRequirements_.push_back(other);
}

// With awaiting_ or a stored start, a recogniser with no finger down still holds up those that
// require it to fail.
bool GestureRecognizer::isInPlay() const { return !touches_.empty() || awaiting_ || pending_.has_value(); }

Point GestureRecognizer::locationInView(const View* v) const {
    // Touches at (10, 20) and (30, 60) give (20, 40). Once all are gone the last noted centre is
    // used, so a target told of the end after the fingers lift still gets a place. A null view
    // leaves the point in window coordinates.
    Point c = lastCentroid_;
    if (!touches_.empty()) {
        c = {};
        for (Touch* t : touches_) c = c + t->windowLocation;
        c = {c.x / double(touches_.size()), c.y / double(touches_.size())};
    }
    return v ? v->convertPointFromView(c, nullptr) : c;
}

Point GestureRecognizer::locationOfTouch(std::size_t i, const View* v) const {
    if (i >= touches_.size()) return {};
    return touches_[i]->locationInView(v);
}

void GestureRecognizer::noteTouchLocations() {
    if (touches_.empty()) return;
    lastCentroid_ = locationInView(nullptr);
}

void GestureRecognizer::attachTouch(Touch* t) {
    if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) touches_.push_back(t);
    noteTouchLocations();
}

void GestureRecognizer::detachTouch(Touch* t) {
    // Noted before the touch is removed, since with the last finger gone there would be nothing
    // left to measure.
    noteTouchLocations();
    std::erase(touches_, t);
}

void GestureRecognizer::ignoreTouch(Touch* t) { detachTouch(t); }

void GestureRecognizer::touchesBegan(const TouchSet&) {}
void GestureRecognizer::touchesMoved(const TouchSet&) {}
void GestureRecognizer::touchesEnded(const TouchSet&) {}
void GestureRecognizer::touchesCancelled(const TouchSet&) {
    if (isActive()) setState(GestureState::Cancelled);
    else if (state_ == GestureState::Possible) setState(GestureState::Failed);
}

void GestureRecognizer::reset() {
    // A delayed call left from the old gesture must not fire into the next one.
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    state_ = GestureState::Possible;
    pending_.reset();
    pendingEnd_ = false;
    awaiting_ = false;
}

double GestureRecognizer::now() const { return fnd::RunLoop::main().now(); }

void GestureRecognizer::schedule(const char* name, double delay, std::function<void()> fn) {
    auto& loop = fnd::RunLoop::main();
    // A new call replaces an earlier one of the same name, while other names keep their timers.
    loop.cancelPreviousPerformRequests(this, name);
    std::weak_ptr<GestureRecognizer> self = weak_from_this();
    loop.performSelector(this, name, delay, [self, fn = std::move(fn)] {
        if (self.lock()) fn();
    }, fnd::RunLoopMode::Common);
}

void GestureRecognizer::cancelScheduled(const char* name) { fnd::RunLoop::main().cancelPreviousPerformRequests(this, name); }

// Reports that do not fit the current state are ignored, so subclasses may send them freely.
// Possible is not accepted, as only reset goes back there. Ended is taken straight from Possible
// too, for gestures without a Began.
void GestureRecognizer::setState(GestureState s) {
    auto keep = shared_from_this();
    switch (s) {
    case GestureState::Possible: return;
    case GestureState::Began:
        if (state_ == GestureState::Possible && !pending_) requestLeavePossible(s);
        return;
    case GestureState::Changed:
        if (isActive()) transition(s);
        return;
    case GestureState::Ended:
        if (isActive()) transition(s);
        else if (state_ == GestureState::Possible) {
            // The end of a start that still waits is remembered and sent after it. If an Ended is
            // what waits, the flag stays false and it is sent once.
            if (pending_) pendingEnd_ = *pending_ == GestureState::Began;
            else requestLeavePossible(s);
        }
        return;
    case GestureState::Cancelled:
        if (isActive()) transition(s);
        else if (state_ == GestureState::Possible) fail();
        return;
    case GestureState::Failed:
        if (state_ == GestureState::Possible) fail();
        return;
    }
}

// A waiting recogniser stays Possible, and its stored state counts as in play, so those requiring
// it to fail wait as well.
void GestureRecognizer::requestLeavePossible(GestureState s) {
    int v = GestureArbiter::requirementVerdict(*this);
    if (v < 0) return fail();
    if (v == 0) {
        pending_ = s;
        GestureArbiter::get().pending.push_back(weak_from_this());
        return;
    }
    leavePossibleNow(s);
}

void GestureRecognizer::leavePossibleNow(GestureState s) {
    if (!enabled_ || state_ != GestureState::Possible) return;
    if (delegate_ && !delegate_->gestureRecognizerShouldBegin(*this)) return fail();
    // Rivals already active are asked first and may stop this one. Prevention needs the consent of
    // both sides, and recognising together overrides it.
    auto others = GestureArbiter::sharing(*this);
    for (auto& r : others)
        if (r->isActive() && !GestureArbiter::together(*this, *r) && r->canPreventGestureRecognizer(*this) &&
            canBePreventedByGestureRecognizer(*r))
            return fail();
    // Set before the rivals fail, because each failure resolves the waiting ones, and those
    // requiring this recogniser to fail must already see that it has recognised.
    state_ = s;
    for (auto& r : others)
        if (r->state_ == GestureState::Possible && !GestureArbiter::together(*this, *r) &&
            canPreventGestureRecognizer(*r) && r->canBePreventedByGestureRecognizer(*this))
            r->fail();
    if (cancelsTouchesInView_ && !touches_.empty()) TouchDispatcher::cancelTouchesInViews(touches_);
    sendActions();
    // A gesture that goes straight to Ended does not pass through transition, so its reset is
    // scheduled here.
    if (isTerminal(state_)) GestureArbiter::get().scheduleReset(*this);
    GestureArbiter::get().resolvePending();
}

void GestureRecognizer::transition(GestureState s) {
    state_ = s;
    sendActions();
    // Changed needs no new pass, as it means the same as Began to those waiting for this one to
    // fail.
    if (isTerminal(state_)) {
        GestureArbiter::get().scheduleReset(*this);
        GestureArbiter::get().resolvePending();
    }
}

// Targets are not called for a failure. The touches stay attached, which holds back the reset
// until they are gone.
void GestureRecognizer::fail() {
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    state_ = GestureState::Failed;
    pending_.reset();
    pendingEnd_ = false;
    awaiting_ = false;
    GestureArbiter::get().scheduleReset(*this);
    GestureArbiter::get().resolvePending();
}

void GestureRecognizer::sendActions() {
    auto keep = shared_from_this();
    // A target may add or remove targets, or drop the last outside reference to this recogniser,
    // so the loop walks a copy and keep holds the object.
    auto list = targets_;
    for (auto& t : list) {
        if (t.fn) t.fn(*this);
    }
}

} // namespace ui

/*
 * Runs layer animations from the main run loop and delivers their completions at the end of a
 * turn. The end-of-turn stage sets a one-shot timer, its tick advances the registered layers, and
 * the next end of turn sets the timer again while layers remain. Groups count their animations and
 * queue a completion once sealed with none pending. Transactions are a stack of settings whose
 * bottom frame is reset each turn. The state lives in unlocked function-local statics, so it
 * belongs to the main thread.
 */
#include "platform/ui/Animation.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/Layer.h"

#include <cmath>
#include <vector>

namespace ui {

double evaluateCurve(AnimationCurve c, double t) {
    t = std::clamp(t, 0.0, 1.0);
    double x1, y1, x2, y2;
    switch (c) {
    case AnimationCurve::Linear: return t;
    case AnimationCurve::EaseIn: x1 = 0.42; y1 = 0; x2 = 1; y2 = 1; break;
    case AnimationCurve::EaseOut: x1 = 0; y1 = 0; x2 = 0.58; y2 = 1; break;
    default: x1 = 0.42; y1 = 0; x2 = 0.58; y2 = 1; break;
    }
    // Solve x(s) = t for the Bézier parameter s, then answer y(s).
    auto bez = [](double a, double b, double s) { return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s; };
    double lo = 0, hi = 1, s = t;
    // Bisection works because x(s) never falls while both control x values lie in 0…1; 40 halvings
    // narrow s to about 1e-12. EaseInOut is symmetric, so t = 0.5 gives s = 0.5 and progress 0.5.
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (bez(x1, x2, s) < t) lo = s; else hi = s;
    }
    return bez(y1, y2, s);
}

void AnimationGroup::release(bool finished) {
    // One unfinished animation makes the result false for good. A count reaching zero before
    // seal() does not fire, since more animations may still join; seal() then does it.
    finished_ = finished_ && finished;
    if (--pending_ <= 0 && sealed_ && !fired_) {
        fired_ = true;
        auto fn = std::move(completion_);
        bool f = finished_;
        if (fn) Animator::enqueueCompletion([fn, f] { fn(f); });
    }
}

void AnimationGroup::seal() {
    sealed_ = true;
    if (pending_ <= 0 && !fired_) {
        fired_ = true;
        auto fn = std::move(completion_);
        bool f = finished_;
        if (fn) Animator::enqueueCompletion([fn, f] { fn(f); });
    }
}

// ---- Transaction

namespace {
struct TxFrame {
    bool disable = false;
    double duration = 0.25;
    std::shared_ptr<AnimationGroup> group;
    std::function<void()> completion;
};
std::vector<TxFrame>& txStack() {
    static std::vector<TxFrame> s{TxFrame{}};
    return s;
}
} // namespace

void Transaction::begin() {
    // A nested frame inherits the settings but gets its own group, so its completion waits only
    // for animations that join that group.
    TxFrame f;
    f.disable = txStack().back().disable;
    f.duration = txStack().back().duration;
    f.group = std::make_shared<AnimationGroup>(nullptr);
    txStack().push_back(std::move(f));
}

void Transaction::commit() {
    // The bottom frame stays, because the accessors read back() without checking for an empty
    // stack.
    if (txStack().size() <= 1) return;
    TxFrame f = std::move(txStack().back());
    txStack().pop_back();
    if (f.group) {
        if (f.completion) {
            auto fn = std::move(f.completion);
            f.group->setCompletion([fn](bool) { fn(); });
        }
        // Sealing comes last: with nothing pending it takes the completion at once, and one set
        // afterwards would not run.
        f.group->seal();
    }
}

bool Transaction::disableActions() { return txStack().back().disable; }
void Transaction::setDisableActions(bool off) { txStack().back().disable = off; }
double Transaction::animationDuration() { return txStack().back().duration; }
void Transaction::setAnimationDuration(double d) { txStack().back().duration = d; }
void Transaction::setCompletionBlock(std::function<void()> fn) { txStack().back().completion = std::move(fn); }
std::shared_ptr<AnimationGroup> Transaction::currentGroup() { return txStack().size() > 1 ? txStack().back().group : nullptr; }

// ---- Animator

namespace {
struct AnimatorState {
    bool immediate = false;
    bool installed = false;
    bool needsRepaint = false;
    std::vector<std::weak_ptr<Layer>> animating;
    std::vector<std::function<void()>> completions;
    std::shared_ptr<fnd::Timer> tickTimer;
};
AnimatorState& st() {
    static AnimatorState s;
    return s;
}

void resetImplicitTransaction() {
    // The implicit transaction of a turn ends with the turn.
    auto& s = txStack();
    // Frames still open from an unmatched begin() go too.
    s.resize(1);
    s[0] = TxFrame{};
}
} // namespace

void Animator::setCompletesImmediately(bool on) { st().immediate = on; }
bool Animator::completesImmediately() { return st().immediate; }
double Animator::now() { return fnd::RunLoop::main().now(); }

std::size_t Animator::animatingLayerCount() {
    // The list may hold expired or idle layers until the next tick, so they are filtered out here.
    std::size_t n = 0;
    for (auto& w : st().animating)
        if (auto l = w.lock(); l && l->animationCount() > 0) ++n;
    return n;
}

void Animator::enqueueCompletion(std::function<void()> fn) { st().completions.push_back(std::move(fn)); }
void Animator::markNeedsRepaint() { st().needsRepaint = true; }
bool Animator::takeNeedsRepaint() {
    bool r = st().needsRepaint;
    st().needsRepaint = false;
    return r;
}

namespace detail {
void registerAnimatingLayer(const std::shared_ptr<Layer>& l);
void scheduleAnimationTick();
void runDisplayStage();
void runLayoutStage();
} // namespace detail
namespace {
void scheduleTick();
}

void detail::registerAnimatingLayer(const std::shared_ptr<Layer>& l) {
    for (auto& w : st().animating)
        if (w.lock() == l) return;
    st().animating.push_back(l);
    Animator::installTurnObservers();
}

void detail::scheduleAnimationTick() { scheduleTick(); }

namespace {
void scheduleTick() {
    auto& s = st();
    if (s.animating.empty()) return;
    // A frame every 1/60 s, landing exactly on the earliest end when that comes sooner.
    double now = Animator::now(), due = now + 1.0 / 60;
    // An end already past is raised to now. With now = 10 and an end at 10.005, due is 10.005
    // rather than 10.0167.
    for (auto& w : s.animating)
        if (auto l = w.lock()) due = std::min(due, std::max(now, l->nextAnimationEnd()));
    if (s.tickTimer && s.tickTimer->isValid()) {
        // One pending timer serves all layers and is only ever moved earlier here.
        if (s.tickTimer->fireDate() > due) s.tickTimer->setFireDate(due);
        return;
    }
    auto timer = fnd::Timer::timerWithTimeInterval(due - now, &s, "animationTick", false, [] {
        // Cleared first, so that scheduling during the tick makes a new timer instead of reusing
        // this one.
        st().tickTimer.reset();
        Animator::tick();
    });
    s.tickTimer = timer;
    fnd::RunLoop::main().addTimer(timer, fnd::RunLoopMode::Common);
}
} // namespace

void Animator::tick() {
    auto& s = st();
    double t = now();
    std::vector<std::weak_ptr<Layer>> still;
    auto list = s.animating;  // advancing may start new animations
    for (auto& w : list) {
        auto l = w.lock();
        if (!l) continue;
        if (l->advanceAnimations(t)) still.push_back(w);
    }
    // Keep layers registered during the pass.
    for (auto& w : s.animating) {
        auto l = w.lock();
        if (!l || l->animationCount() == 0) continue;
        // Skips layers the first loop kept, so none is listed twice.
        bool found = false;
        for (auto& x : still) found = found || x.lock() == l;
        if (!found) still.push_back(w);
    }
    s.animating = std::move(still);
    if (!s.animating.empty()) markNeedsRepaint();
}

void Animator::installTurnObservers() {
    auto& s = st();
    if (s.installed) return;
    s.installed = true;
    auto& loop = fnd::RunLoop::main();
    loop.addTurnObserver(fnd::TurnStage::Layout, [] { detail::runLayoutStage(); });
    loop.addTurnObserver(fnd::TurnStage::DisplayCommit, [] {
        detail::runDisplayStage();
        auto& s = st();
        // Completions may start animations and add completions of their own: run until quiet.
        for (int round = 0; round < 16 && !s.completions.empty(); ++round) {
            // Taking the batch out first lets a completion queue another without disturbing this
            // loop. After 16 rounds the rest stay queued for a later turn, so a chain that keeps
            // requeueing itself cannot hang this one.
            auto batch = std::move(s.completions);
            s.completions.clear();
            for (auto& fn : batch) fn();
        }
        // Runs after the completions, so settings they change end with this turn too.
        resetImplicitTransaction();
        if (!s.animating.empty()) {
            markNeedsRepaint();
            scheduleTick();
        }
    });
}

} // namespace ui

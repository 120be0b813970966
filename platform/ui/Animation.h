#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace ui {

class Layer;

/** The layer properties that animate. */
enum class LayerProperty { Position, Bounds, Opacity, Transform, BackgroundColor, CornerRadius, ContentsRect,
                           ShadowOpacity, BorderWidth, Count };

/** A property value as up to six numbers, so one interpolation serves every property. */
struct AnimValue {
    std::array<double, 6> v{};
    int n = 0;
    static AnimValue of(double a) { AnimValue x; x.v[0] = a; x.n = 1; return x; }
    static AnimValue of(Point p) { AnimValue x; x.v = {p.x, p.y}; x.n = 2; return x; }
    static AnimValue of(const Rect& r) { AnimValue x; x.v = {r.origin.x, r.origin.y, r.size.width, r.size.height}; x.n = 4; return x; }
    static AnimValue of(const Color& c) { AnimValue x; x.v = {c.r(), c.g(), c.b(), c.a()}; x.n = 4; return x; }
    static AnimValue of(const AffineTransform& t) { AnimValue x; x.v = {t.a, t.b, t.c, t.d, t.tx, t.ty}; x.n = 6; return x; }
    double number() const { return v[0]; }
    Point point() const { return {v[0], v[1]}; }
    Rect rect() const { return {v[0], v[1], v[2], v[3]}; }
    Color color() const { return Color(v[0], v[1], v[2], v[3]); }
    AffineTransform transform() const { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }
    AnimValue lerp(const AnimValue& to, double f) const {
        AnimValue r = *this;
        for (int i = 0; i < n; ++i) r.v[size_t(i)] = v[size_t(i)] + (to.v[size_t(i)] - v[size_t(i)]) * f;
        return r;
    }
    friend bool operator==(const AnimValue&, const AnimValue&) = default;
};

enum class AnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };
/** The curve's progress at t in 0…1 (the usual cubic Bézier timings). */
double evaluateCurve(AnimationCurve c, double t);

/** Waits for every animation given to it, then calls its completion once with whether all of
    them ran to the end. Completions run in the display stage at the end of a turn. */
class AnimationGroup {
public:
    explicit AnimationGroup(std::function<void(bool)> completion) : completion_(std::move(completion)) {}
    void retain() { ++pending_; }
    void setCompletion(std::function<void(bool)> fn) { completion_ = std::move(fn); }
    void release(bool finished);
    /** Nothing more will join: fire now (at the end of the turn) if nothing is pending. */
    void seal();

private:
    std::function<void(bool)> completion_;
    int pending_ = 0;
    bool finished_ = true, sealed_ = false, fired_ = false;
};

/** An explicit animation of one property from one value to another. Without `from` it starts at
    the presentation value; without `to` it ends at the model value. */
struct BasicAnimation {
    LayerProperty property = LayerProperty::Opacity;
    std::optional<AnimValue> from, to;
    double duration = 0.25;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    std::function<void(bool finished)> completion;
};

/** How a property change should animate, as decided by a layer's delegate or the transaction. */
struct ActionParams {
    double duration = 0.25;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    bool beginFromCurrentState = true;
    std::shared_ptr<AnimationGroup> group;
};

/** Implicit-animation settings of the current turn, nestable with begin/commit. */
class Transaction {
public:
    static void begin();
    static void commit();
    static bool disableActions();
    static void setDisableActions(bool off);
    static double animationDuration();
    static void setAnimationDuration(double d);
    /** Runs when every animation added since begin has finished (at commit when there is none). */
    static void setCompletionBlock(std::function<void()> fn);
    /** The group animations of the open transaction join, or null. */
    static std::shared_ptr<AnimationGroup> currentGroup();
};

/** Drives running animations from the main run loop: a common-mode tick at 60 Hz, and exactly at
    each animation's end, only while something animates. Main thread only. */
class Animator {
public:
    /** Tests: every animation ends at once (completions still run at the end of the turn). */
    static void setCompletesImmediately(bool on);
    static bool completesImmediately();
    /** Layers with running animations. */
    static std::size_t animatingLayerCount();
    /** Runs due ends and completions now (the tick does this). */
    static void tick();
    /** Queues a completion for the display stage of this turn. */
    static void enqueueCompletion(std::function<void()> fn);
    /** Installs the end-of-turn stages (layout, display, completions) on the main run loop; called
        by the first layer or view made. */
    static void installTurnObservers();
    /** Called whenever something on screen changed; hosts repaint at the end of the turn. */
    static void markNeedsRepaint();
    static bool takeNeedsRepaint();
    static double now();
};

} // namespace ui

/*
 * Keeps a tree of layers, animates their properties and paints the tree through Qt. A setter
 * stores the final value at once; willChange then decides whether an animation runs from the old
 * value, and presentationValue works out what shows in between. Drawing has two steps:
 * setNeedsDisplay queues a layer whose displayIfNeeded fills a backing image, and compositeLayer
 * later walks the tree and paints backgrounds, images, sublayers and borders from presentation
 * values. Parents own their sublayers through shared pointers, while superlayer_ is a plain back
 * pointer that must be cleared whenever the link ends.
 */
#include "platform/ui/Layer.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/QtBridge.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace detail {
void registerAnimatingLayer(const std::shared_ptr<Layer>& l);
void scheduleAnimationTick();
void runDisplayStage();
} // namespace detail

namespace {
// Holds weak references, so a queued layer can still be destroyed; runDisplayStage skips those
// that no longer lock.
std::vector<std::weak_ptr<Layer>>& pendingDisplay() {
    static std::vector<std::weak_ptr<Layer>> v;
    return v;
}
} // namespace

void detail::runDisplayStage() {
    // Layers drawn now may ask for more (a tile drawing another); those wait for the next turn.
    auto batch = std::move(pendingDisplay());
    // A moved-from vector has an unspecified content, so it is emptied explicitly before drawing
    // starts to queue new entries.
    pendingDisplay().clear();
    for (auto& w : batch)
        if (auto l = w.lock()) l->displayIfNeeded();
}

// The creation turn is remembered because willChange starts no implicit animation during it.
Layer::Layer() : contentsScale_(Screen::scale()), createdTurn_(fnd::RunLoop::main().turnCount()) {
    Animator::installTurnObservers();
}

Layer::~Layer() {
    // Sublayers may outlive this layer through other shared pointers, so their back pointers must
    // not keep pointing here.
    for (auto& s : sublayers_) s->superlayer_ = nullptr;
    for (auto& r : animations_) {
        if (r.completion) {
            // The callback is moved into the queued closure, which therefore does not depend on
            // this layer still existing.
            auto fn = std::move(r.completion);
            Animator::enqueueCompletion([fn] { fn(false); });
        }
        if (r.group) r.group->release(false);
    }
}

void Layer::changed() { Animator::markNeedsRepaint(); }

// ---- model values and animation

AnimValue Layer::modelValue(LayerProperty p) const {
    switch (p) {
    case LayerProperty::Position: return AnimValue::of(position_);
    case LayerProperty::Bounds: return AnimValue::of(bounds_);
    case LayerProperty::Opacity: return AnimValue::of(opacity_);
    case LayerProperty::Transform: return AnimValue::of(transform_);
    case LayerProperty::BackgroundColor: return AnimValue::of(background_);
    case LayerProperty::CornerRadius: return AnimValue::of(cornerRadius_);
    case LayerProperty::ContentsRect: return AnimValue::of(contentsRect_);
    case LayerProperty::ShadowOpacity: return AnimValue::of(shadowOpacity_);
    case LayerProperty::BorderWidth: return AnimValue::of(borderWidth_);
    case LayerProperty::Count: break;
    }
    return {};
}

// Blends from the start value to the target by the curve's result at the elapsed fraction: begin
// 10, duration 0.5 and now 10.2 give 0.4. The fraction is not clamped here, so it is negative
// during a delay. When several animations share the property, the one added last wins.
AnimValue Layer::presentationValue(LayerProperty p) const {
    const Running* r = nullptr;
    for (const auto& a : animations_)
        if (a.property == p) r = &a;
    if (!r) return modelValue(p);
    double now = Animator::now();
    double f = r->duration > 0 ? (now - r->begin) / r->duration : 1.0;
    // With toModel the target is read afresh at each call, so it follows later changes of the
    // stored property.
    AnimValue to = r->toModel ? modelValue(p) : r->to;
    return r->from.lerp(to, evaluateCurve(r->curve, f));
}

bool Layer::isAnimating(LayerProperty p) const {
    for (const auto& a : animations_)
        if (a.property == p) return true;
    return false;
}

// Infinity when nothing runs, so a caller can take the minimum over several layers without a
// special case.
double Layer::nextAnimationEnd() const {
    double t = INFINITY;
    for (const auto& a : animations_) t = std::min(t, a.begin + a.duration);
    return t;
}

// Reports the end of an animation once: completion and group are cleared as they are used, so a
// second call does nothing. The completion goes to the Animator's queue instead of being called
// here, as callers may be in the middle of walking animations_.
void Layer::finish(Running& r, bool finished) {
    if (r.completion) {
        auto fn = std::move(r.completion);
        r.completion = nullptr;
        Animator::enqueueCompletion([fn, finished] { fn(finished); });
    }
    if (r.group) {
        auto g = std::move(r.group);
        r.group = nullptr;
        g->release(finished);
    }
}

void Layer::addRunning(Running r) {
    // A new animation of a property supersedes the running one, which reports not finished.
    for (auto it = animations_.begin(); it != animations_.end();) {
        // Without a key, an animation replaces the unkeyed one of the same property; with a key,
        // it replaces the one of that key, whatever its property. A keyed and an unkeyed animation
        // of one property can therefore run together.
        bool same = r.key.empty() ? it->property == r.property && it->key.empty() : it->key == r.key;
        if (same) {
            finish(*it, false);
            it = animations_.erase(it);
        } else {
            ++it;
        }
    }
    if (r.group) r.group->retain();
    animations_.push_back(std::move(r));
    // The lock fails for a layer not held by a shared pointer; its animation is stored but gets no
    // ticks from here.
    if (auto self = weak_from_this().lock()) {
        detail::registerAnimatingLayer(self);
        detail::scheduleAnimationTick();
    }
    changed();
}

// Runs after the setter has stored the new value, which is why the old one is passed in. Disabled
// actions come first, then the delegate's answer, then the implicit animation; an empty result
// means the value jumps.
void Layer::willChange(LayerProperty p, const AnimValue& oldValue) {
    std::optional<ActionParams> act;
    if (Transaction::disableActions()) {
        act.reset();
    } else if (delegate_) {
        act = delegate_->actionForLayer(*this, p);
    } else if (superlayer_ && fnd::RunLoop::main().turnCount() != createdTurn_) {
        // Implicit animation needs a superlayer and a later run loop turn than the creation one,
        // so setting up a new layer shows its values directly.
        ActionParams a;
        a.duration = Transaction::animationDuration();
        a.group = Transaction::currentGroup();
        act = a;
    }
    if (!act) {
        // A jump ends a running animation of the property, which did not finish.
        for (auto it = animations_.begin(); it != animations_.end();) {
            // Animations with a key are left running, since they were added explicitly and end by
            // their own time or by removal.
            if (it->property == p && it->key.empty()) { finish(*it, false); it = animations_.erase(it); }
            else ++it;
        }
        return;
    }
    // Nothing needs to run here, because the property already holds its final value.
    if (Animator::completesImmediately() || (act->duration <= 0 && act->delay <= 0)) return;
    Running r;
    r.property = p;
    r.from = oldValue;  // the presentation value before the change, so a new animation starts where the old one was
    r.toModel = true;
    r.begin = Animator::now() + act->delay;
    r.duration = act->duration;
    r.curve = act->curve;
    r.group = act->group;
    addRunning(std::move(r));
}

// Animates what is shown without touching the stored property. With opacity 1 and a target of 0,
// the layer fades out and shows 1 again once the animation is removed at its end. A missing start
// means the value on screen now, and a missing target means the stored value.
void Layer::addAnimation(const BasicAnimation& a, const std::string& key) {
    if (Animator::completesImmediately()) {
        if (a.completion) {
            auto fn = a.completion;
            // The completion is still reported, as finished, so callers waiting for it carry on
            // when animations are skipped.
            Animator::enqueueCompletion([fn] { fn(true); });
        }
        return;
    }
    Running r;
    r.property = a.property;
    r.key = key;
    r.from = a.from ? *a.from : presentationValue(a.property);
    r.toModel = !a.to;
    if (a.to) r.to = *a.to;
    r.begin = Animator::now() + a.delay;
    r.duration = a.duration;
    r.curve = a.curve;
    r.completion = a.completion;
    addRunning(std::move(r));
}

// An empty key matches the unkeyed animations, which include the implicit ones started by setters.
void Layer::removeAnimation(const std::string& key) {
    for (auto it = animations_.begin(); it != animations_.end();) {
        if (it->key == key) { finish(*it, false); it = animations_.erase(it); }
        else ++it;
    }
    changed();
}

void Layer::removeAllAnimations() {
    // The list is taken out first, so the layer already counts as not animating while the ends are
    // reported.
    auto all = std::move(animations_);
    animations_.clear();
    for (auto& r : all) finish(r, false);
    changed();
}

// Ends the animations whose time is up and answers whether some are left, that is, whether more
// ticks are needed. The small tolerance lets a tick that lands on the end time count despite
// rounding.
bool Layer::advanceAnimations(double now) {
    for (auto it = animations_.begin(); it != animations_.end();) {
        if (now >= it->begin + it->duration - 1e-9) {
            // Moved out before the erase, so finish works on a record that is no longer in the
            // list.
            Running r = std::move(*it);
            it = animations_.erase(it);
            finish(r, true);
        } else {
            ++it;
        }
    }
    changed();
    return !animations_.empty();
}

// ---- setters

#define VELMORA_SET(prop, field, value)                                                                    \
    do {                                                                                                  \
        if (field == value) return;                                                                       \
        AnimValue old = isAnimating(prop) ? presentationValue(prop) : modelValue(prop);                   \
        field = value;                                                                                    \
        willChange(prop, old);                                                                            \
        changed();                                                                                        \
    } while (0)

// In VELMORA_SET an equal value returns from the whole setter, so it starts no animation and
// leaves a running one alone. The old value must be read before the field is assigned; while the
// property animates it is the value on screen, so a new animation starts there without a jump.
void Layer::setBounds(const Rect& r) {
    bool resized = r.size != bounds_.size;
    VELMORA_SET(LayerProperty::Bounds, bounds_, r);
    (void)resized;
}
void Layer::setPosition(Point p) { VELMORA_SET(LayerProperty::Position, position_, p); }
// Not animated. The position stays as it is, so changing the anchor of a sized layer shifts its
// frame.
void Layer::setAnchorPoint(Point p) { anchor_ = p; changed(); }
void Layer::setAffineTransform(const AffineTransform& t) { VELMORA_SET(LayerProperty::Transform, transform_, t); }
void Layer::setOpacity(double o) {
    // Clamped before the comparison, so setting 1.5 on a layer at 1 counts as no change.
    o = std::clamp(o, 0.0, 1.0);
    VELMORA_SET(LayerProperty::Opacity, opacity_, o);
}
void Layer::setHidden(bool h) { hidden_ = h; changed(); }
void Layer::setBackgroundColor(Color c) { VELMORA_SET(LayerProperty::BackgroundColor, background_, c); }
void Layer::setCornerRadius(double r) { VELMORA_SET(LayerProperty::CornerRadius, cornerRadius_, r); }
void Layer::setMasksToBounds(bool m) { masks_ = m; changed(); }
void Layer::setBorderWidth(double w) { VELMORA_SET(LayerProperty::BorderWidth, borderWidth_, w); }
void Layer::setBorderColor(Color c) { borderColor_ = c; changed(); }
void Layer::setShadowOpacity(double o) { VELMORA_SET(LayerProperty::ShadowOpacity, shadowOpacity_, o); }
void Layer::setContents(ImagePtr image) { contents_ = std::move(image); changed(); }
void Layer::setContentsRect(const Rect& r) { VELMORA_SET(LayerProperty::ContentsRect, contentsRect_, r); }

#undef VELMORA_SET

Rect Layer::frame() const {
    Rect local{bounds_.origin, bounds_.size};
    return transformToSuperlayer().apply(local);
}

// Stores the rectangle as a bounds size and a position, keeping the bounds origin. With an anchor
// of (0.5, 0.5), the frame (10, 20, 100, 40) gives the position (60, 40). The transform is not
// taken into account, so frame() gives the same rectangle back only while that is the identity.
void Layer::setFrame(const Rect& r) {
    Rect f = r.standardized();
    Rect b = bounds_;
    b.size = f.size;
    setBounds(b);
    setPosition({f.minX() + anchor_.x * f.width(), f.minY() + anchor_.y * f.height()});
}

// Moves the anchor point to the origin, applies the transform there and then moves it to the
// position, so rotation and scaling happen around the anchor. It uses stored values; toSuper does
// the same sum with presentation values, so the two must stay in step.
AffineTransform Layer::transformToSuperlayer() const {
    double ax = bounds_.origin.x + anchor_.x * bounds_.size.width;
    double ay = bounds_.origin.y + anchor_.y * bounds_.size.height;
    return AffineTransform::translation(-ax, -ay).concat(transform_).concat(AffineTransform::translation(position_.x, position_.y));
}

AffineTransform Layer::transformToRoot() const {
    AffineTransform t;
    // Stops before the topmost layer, whose own position and transform are left out. The result is
    // in that layer's bounds coordinates, and is the identity when called on it.
    for (const Layer* l = this; l && l->superlayer_; l = l->superlayer_) t = t.concat(l->transformToSuperlayer());
    return t;
}

// Goes through the root's coordinates, so both layers must belong to the same tree. A null target
// means the root's coordinates themselves.
Point Layer::convertPointToLayer(Point p, const Layer* other) const {
    Point root = transformToRoot().apply(p);
    return other ? other->transformToRoot().inverted().apply(root) : root;
}
Point Layer::convertPointFromLayer(Point p, const Layer* other) const {
    return other ? other->convertPointToLayer(p, this) : transformToRoot().inverted().apply(p);
}
Rect Layer::convertRectToLayer(const Rect& r, const Layer* other) const {
    // Both steps are joined into one transform, so the rectangle is mapped once.
    AffineTransform t = transformToRoot();
    if (other) t = t.concat(other->transformToRoot().inverted());
    return t.apply(r);
}

// ---- tree

void Layer::addSublayer(const LayerPtr& l) { insertSublayer(l, sublayers_.size()); }

void Layer::insertSublayer(const LayerPtr& l, std::size_t index) {
    if (!l || l.get() == this) return;
    // The argument may refer to an element of the very vector erased from below, so a copy keeps
    // the layer alive.
    LayerPtr keep = l;
    if (keep->superlayer_) {
        Layer* old = keep->superlayer_;
        auto it = std::find(old->sublayers_.begin(), old->sublayers_.end(), keep);
        // Taking the layer out of an earlier place in the same parent shifts the rest down by one.
        // Moving A to index 3 in A, B, C uses index 2 after the erase and gives B, C, A.
        if (old == this && it != old->sublayers_.end() && std::size_t(it - old->sublayers_.begin()) < index) --index;
        if (it != old->sublayers_.end()) old->sublayers_.erase(it);
    }
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + std::ptrdiff_t(index), keep);
    keep->superlayer_ = this;
    changed();
}

// An unknown sibling puts the layer at the back; insertSublayerAbove puts it at the front in that
// case.
void Layer::insertSublayerBelow(const LayerPtr& l, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const LayerPtr& s) { return s.get() == sibling; });
    insertSublayer(l, it == sublayers_.end() ? 0 : std::size_t(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(const LayerPtr& l, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const LayerPtr& s) { return s.get() == sibling; });
    insertSublayer(l, it == sublayers_.end() ? sublayers_.size() : std::size_t(it - sublayers_.begin()) + 1);
}

void Layer::replaceSublayer(const Layer* old, const LayerPtr& with) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const LayerPtr& s) { return s.get() == old; });
    if (it == sublayers_.end()) return;
    std::size_t index = std::size_t(it - sublayers_.begin());
    (*it)->removeFromSuperlayer();
    // The old layer is gone by now, so its index is the gap it left. A null replacement leaves
    // just the removal.
    insertSublayer(with, index);
}

void Layer::removeFromSuperlayer() {
    Layer* sup = superlayer_;
    if (!sup) return;
    // The parent may hold the last reference, and superlayer_ is still written after the erase.
    auto keep = shared_from_this();
    auto it = std::find(sup->sublayers_.begin(), sup->sublayers_.end(), keep);
    if (it != sup->sublayers_.end()) sup->sublayers_.erase(it);
    superlayer_ = nullptr;
    sup->changed();
}

// ---- display

void Layer::setNeedsDisplay() {
    if (needsDisplay_) return;
    needsDisplay_ = true;
    // The flag above keeps a layer from being queued twice. One not held by a shared pointer is
    // not queued, but drawTree still draws it when it is composited.
    if (auto self = weak_from_this().lock()) pendingDisplay().push_back(self);
    changed();
}

void Layer::displayIfNeeded() {
    if (!needsDisplay_) return;
    // Cleared before drawing, so a request made while drawing is queued again instead of being
    // lost.
    needsDisplay_ = false;
    ++displayCount_;
    changed();
    Size s = bounds_.size;
    if (s.width <= 0 || s.height <= 0) {
        backing_.reset();
        return;
    }
    ImageContext ic(s, opaque_, contentsScale_);
    // Drawing code works in bounds coordinates: with a bounds origin of (0, 100), content at y 100
    // lands on the top row of the backing image.
    ic.context().translateCTM(-bounds_.origin.x, -bounds_.origin.y);
    // Assumed true because an override such as TextLayer's does not set it. The base method sets
    // it to false when no delegate draws, and the backing is then dropped so that contents can
    // show.
    drew_ = true;
    drawInContext(ic.context());
    backing_ = drew_ ? ic.image() : nullptr;
}

void Layer::drawInContext(GraphicsContext& ctx) { drew_ = delegate_ ? delegate_->drawLayer(*this, ctx) : false; }

void TextLayer::drawInContext(GraphicsContext& ctx) {
    ctx.drawTextInRect(string_, bounds(), font_, foreground_, alignment_, LineBreakMode::WordWrap);
}

// ---- compositing

namespace qt {

namespace {
// One snapshot of the animated values of a layer, so a single painting pass uses the same numbers
// throughout.
struct Pres {
    Rect bounds;
    Point position;
    double opacity;
    AffineTransform transform;
    Color background;
    double radius;
    Rect contentsRect;
    double shadowOpacity;
    double borderWidth;
};

Pres presentation(const Layer& l) {
    // A layer without animations takes its stored values directly and skips nine searches of the
    // animation list.
    if (l.animationCount() == 0)
        return {l.bounds(), l.position(), l.opacity(), l.affineTransform(), l.backgroundColor(), l.cornerRadius(),
                l.contentsRect(), l.shadowOpacity(), l.borderWidth()};
    return {l.presentationValue(LayerProperty::Bounds).rect(), l.presentationValue(LayerProperty::Position).point(),
            l.presentationValue(LayerProperty::Opacity).number(), l.presentationValue(LayerProperty::Transform).transform(),
            l.presentationValue(LayerProperty::BackgroundColor).color(), l.presentationValue(LayerProperty::CornerRadius).number(),
            l.presentationValue(LayerProperty::ContentsRect).rect(), l.presentationValue(LayerProperty::ShadowOpacity).number(),
            l.presentationValue(LayerProperty::BorderWidth).number()};
}

QTransform toSuper(const Layer& l, const Pres& p) {
    double ax = p.bounds.origin.x + l.anchorPoint().x * p.bounds.size.width;
    double ay = p.bounds.origin.y + l.anchorPoint().y * p.bounds.size.height;
    AffineTransform t = AffineTransform::translation(-ax, -ay).concat(p.transform).concat(
        AffineTransform::translation(p.position.x, p.position.y));
    return toQ(t);
}

QPainterPath boundsPath(const Rect& b, double radius) {
    QPainterPath path;
    if (radius > 0) path = toQPath(Path::roundedRect(b, radius));
    else path.addRect(toQ(b));
    return path;
}

void drawTree(QPainter& p, Layer& l, const QTransform& m, double opacity, bool withShadow);

// Paints the layer and its sublayers at full opacity into an image, then draws that image once
// with the opacity. Fading overlapping sublayers one by one would let the lower ones show through
// the upper ones.
void drawGroup(QPainter& p, Layer& l, const QTransform& m, double opacity, const Pres& pr, bool withShadow) {
    QRect device(0, 0, p.device()->width(), p.device()->height());
    QRect area = device;
    if (p.hasClipping()) area &= p.clipBoundingRect().toAlignedRect();
    if (l.masksToBounds() && !withShadow) area &= m.mapRect(toQ(pr.bounds)).toAlignedRect();
    if (area.isEmpty()) return;
    QImage off = newImage(area.width(), area.height(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter op(&off);
        op.setRenderHints(p.renderHints());
        // Shifts the tree so that the area's corner falls on pixel (0, 0); drawImage below puts it
        // back at the same corner.
        drawTree(op, l, m * QTransform::fromTranslate(-area.x(), -area.y()), 1.0, withShadow);
    }
    p.save();
    // The image already holds device pixels, so the painter's transform must not be applied to
    // them again.
    p.resetTransform();
    p.setOpacity(opacity);
    p.drawImage(area.topLeft(), off);
    p.restore();
}

// Makes a silhouette from the shadow path or from the drawn tree, colours it, blurs it and draws
// it shifted. The layer itself is painted on top afterwards.
void drawShadow(QPainter& p, Layer& l, const QTransform& m, double opacity, const Pres& pr) {
    QRect device(0, 0, p.device()->width(), p.device()->height());
    QImage sh = newImage(device.width(), device.height(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter sp(&sh);
        sp.setRenderHint(QPainter::Antialiasing);
        if (l.shadowPath()) {
            sp.setTransform(m);
            sp.fillPath(toQPath(*l.shadowPath()), Qt::black);
        } else {
            // Passing false leaves out this layer's own shadow, which would otherwise call
            // drawShadow again without end.
            drawTree(sp, l, m, 1.0, false);
        }
        sp.resetTransform();
        // SourceIn keeps the alpha of the silhouette and replaces its colours with the shadow
        // colour.
        sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        sp.fillRect(sh.rect(), toQColor(l.shadowColor()));
    }
    // The scale factor of the transform turns points into pixels: a scale of 2 has determinant 4,
    // so s is 2 and a radius of 3 blurs over 6. The offset is scaled but not rotated with the
    // layer.
    double s = std::sqrt(std::fabs(m.determinant()));
    blur(sh, l.shadowRadius() * s);
    p.save();
    p.resetTransform();
    p.setOpacity(opacity * std::clamp(pr.shadowOpacity, 0.0, 1.0));
    p.drawImage(QPointF(l.shadowOffset().width * s, l.shadowOffset().height * s), sh);
    p.restore();
}

void drawTree(QPainter& p, Layer& l, const QTransform& m, double opacity, bool withShadow) {
    // A view's layer is drawn the first time it is shown, as views are.
    if (l.delegate() && l.displayCount() == 0) l.setNeedsDisplay();
    l.displayIfNeeded();
    Pres pr = presentation(l);
    bool hasShadow = withShadow && pr.shadowOpacity > 0 && !l.shadowColor().isClear();
    // Comes before the clip is set, since the shadow lies outside the bounds and masksToBounds
    // would cut it off.
    if (hasShadow) drawShadow(p, l, m, opacity, pr);
    p.save();
    p.setTransform(m);
    p.setOpacity(opacity);
    QPainterPath shape = boundsPath(pr.bounds, pr.radius);
    if (!pr.background.isClear()) p.fillPath(shape, toQColor(pr.background));
    if (l.masksToBounds()) {
        // Intersecting keeps the clips of the masking ancestors in force, and the sublayers drawn
        // before restore inherit the result.
        if (pr.radius > 0) p.setClipPath(shape, Qt::IntersectClip);
        else p.setClipRect(toQ(pr.bounds), Qt::IntersectClip);
    }
    // What the layer drew itself takes precedence over an image set as contents.
    ImagePtr img = l.backingImage() ? l.backingImage() : l.contents();
    if (img) {
        const QImage& q = qimage(*img);
        Rect cr = pr.contentsRect;
        // contentsRect is in fractions of the image: (0.5, 0, 0.5, 1) of a 200 by 100 image picks
        // the right half, (100, 0, 100, 100), which is stretched to the bounds.
        QRectF src(cr.minX() * q.width(), cr.minY() * q.height(), cr.width() * q.width(), cr.height() * q.height());
        if (src.width() > 0 && src.height() > 0) p.drawImage(toQ(pr.bounds), q, src);
    }
    const auto& subs = l.sublayers();
    if (!subs.empty()) {
        std::vector<Layer*> order;
        order.reserve(subs.size());
        for (auto& s : subs) order.push_back(s.get());
        // The sort is stable, so layers of equal zPosition keep their sublayer order, later ones
        // on top.
        std::stable_sort(order.begin(), order.end(), [](Layer* a, Layer* b) { return a->zPosition() < b->zPosition(); });
        for (Layer* s : order) {
            if (s->isHidden()) continue;
            Pres sp = presentation(*s);
            if (sp.opacity <= 0) continue;
            // Qt applies the left factor first: from the sublayer to this layer, then on to the
            // device.
            QTransform sm = toSuper(*s, sp) * m;
            double so = opacity * sp.opacity;
            // A layer without sublayers takes the opacity directly, and at nearly full opacity the
            // extra image is not worth making.
            if (sp.opacity < 0.999 && !s->sublayers().empty()) drawGroup(p, *s, sm, so, sp, true);
            else drawTree(p, *s, sm, so, true);
        }
    }
    if (pr.borderWidth > 0) {
        p.setClipping(false);
        QPen pen(toQColor(l.borderColor()));
        pen.setWidthF(pr.borderWidth);
        // A stroke is centred on its path, so the path moves in by half the width to keep the
        // border inside the bounds. A width of 2 and a radius of 8 give an inset of 1 and a radius
        // of 7.
        Rect inner = pr.bounds.insetBy(pr.borderWidth / 2, pr.borderWidth / 2);
        if (!inner.isNull()) p.strokePath(boundsPath(inner, std::max(0.0, pr.radius - pr.borderWidth / 2)), pen);
    }
    p.restore();
}
} // namespace

void compositeLayer(QPainter& p, Layer& root, const QTransform& base, bool asRoot) {
    Pres pr = presentation(root);
    if (root.isHidden() || pr.opacity <= 0) return;
    // As root, the layer's own position, anchor and transform are ignored and its bounds origin
    // lands at the origin of base; otherwise it is placed as a sublayer would be.
    QTransform m = asRoot ? QTransform::fromTranslate(-pr.bounds.origin.x, -pr.bounds.origin.y) * base
                          : toSuper(root, pr) * base;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (pr.opacity < 0.999 && !root.sublayers().empty()) drawGroup(p, root, m, pr.opacity, pr, true);
    else drawTree(p, root, m, pr.opacity, true);
}

} // namespace qt

ImagePtr renderLayerToImage(Layer& root, double scale) {
    qt::ensureApplication();
    // Draws what is still queued first, so the picture includes display requests made in this
    // turn.
    detail::runDisplayStage();
    Rect b = root.bounds();
    // Rounds up so that a partly covered pixel is kept: 20.25 points at scale 2 give 41 pixels.
    // The tolerance keeps a rounding error just above a whole number from adding a pixel, and an
    // empty layer still gives a 1 by 1 image.
    int w = std::max(1, int(std::ceil(b.width() * scale - 1e-9))), h = std::max(1, int(std::ceil(b.height() * scale - 1e-9)));
    QImage img = qt::newImage(w, h, QImage::Format_ARGB32_Premultiplied);
    {
        // The inner scope ends the painter before the image it paints on is moved away.
        QPainter p(&img);
        qt::compositeLayer(p, root, QTransform::fromScale(scale, scale), true);
    }
    return qt::wrap(std::move(img), scale);
}

} // namespace ui

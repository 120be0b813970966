/*
 * Keeps a tree of views in step with a tree of layers, and turns changes of size, order and window
 * into layout requests and hook calls. Geometry lives in the layers; a resize marks the view and
 * adjusts its subviews at once, while layoutSubviews waits in a shared queue until the layout
 * stage or a direct layoutIfNeeded. Animation blocks push a context on a shared stack, and each
 * layer asks its view, as delegate, for the top context when a property changes. Subviews are
 * owned through shared pointers, while links to the superview are raw and have to be cleared on
 * removal and destruction.
 */
#include "platform/ui/View.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace ui {

namespace detail {
void runLayoutStage();
}

namespace {
// Weak entries let a view die while it is queued; runLayoutStage drops those that no longer lock.
std::vector<std::weak_ptr<View>>& pendingLayout() {
    static std::vector<std::weak_ptr<View>> v;
    return v;
}

// Settings of one open animation block. The group is shared by the actions handed out while the
// block is on top of the stack, which is how one completion can cover them together.
struct AnimContext {
    double duration = 0.2;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    bool fromCurrent = true;
    std::shared_ptr<AnimationGroup> group;
    std::string id;
    std::function<void(const std::string&, bool)> didStop;
    bool isBeginCommit = false;
};
std::vector<AnimContext>& animStack() {
    static std::vector<AnimContext> s;
    return s;
}
bool gAnimationsEnabled = true;

int depthOf(const View* v) {
    int d = 0;
    for (; v; v = v->superview()) ++d;
    return d;
}
} // namespace

// Layout may queue more views, so the queue is drained in rounds. After eight rounds the rest
// stays queued for the next call, which keeps two views that keep invalidating each other from
// looping forever.
void detail::runLayoutStage() {
    // Parents first, so a parent's layout can size the children before they lay out.
    for (int round = 0; round < 8 && !pendingLayout().empty(); ++round) {
        // Strong pointers keep the batch alive while layout code removes views. The queue is
        // emptied before any layout runs, so new requests land in the next round.
        std::vector<std::shared_ptr<View>> batch;
        for (auto& w : pendingLayout())
            if (auto v = w.lock()) batch.push_back(std::move(v));
        pendingLayout().clear();
        std::stable_sort(batch.begin(), batch.end(), [](auto& a, auto& b) { return depthOf(a.get()) < depthOf(b.get()); });
        for (auto& v : batch) v->layoutIfNeeded();
    }
}

// The frame goes straight to the layer with actions off, so a view created inside an animation
// block appears in place rather than animating to its first frame.
View::View(const Rect& frame, LayerPtr layer) : layer_(layer ? std::move(layer) : Layer::layer()) {
    layer_->setDelegate(this);
    Transaction::begin();
    Transaction::setDisableActions(true);
    layer_->setFrame(frame);
    Transaction::commit();
}

// Others may still hold the subviews or the layer, so their raw pointers back to this view are
// cleared.
View::~View() {
    for (auto& s : subviews_) s->superview_ = nullptr;
    layer_->setDelegate(nullptr);
}

// ---- geometry

void View::setFrame(const Rect& f) {
    Size old = bounds().size;
    layer_->setFrame(f);
    // Bounds sizes are compared, not frames, so merely moving the view costs no layout.
    if (old != bounds().size) boundsSizeChanged(old);
}

void View::setBounds(const Rect& b) {
    Size old = bounds().size;
    // A new origin with the same size is scrolling: it asks for layout but leaves the subviews'
    // frames alone.
    bool moved = b.origin != bounds().origin;
    layer_->setBounds(b);
    if (old != bounds().size) boundsSizeChanged(old);
    else if (moved) setNeedsLayout();
}

void View::setTransform(const AffineTransform& t) { layer_->setAffineTransform(t); }

void View::boundsSizeChanged(Size old) {
    setNeedsLayout();
    if (autoresizesSubviews_) autoresizeSubviews(old);
    if (contentMode_ == ContentMode::Redraw) setNeedsDisplay();
}

// Each axis splits its change among near margin, size and far margin. With the width going from
// 100 to 160 and a subview at x 10, 60 wide, with flexible width and right margin, the flexible
// sum is 60 + 30 = 90; the width gains 60 * 60 / 90 = 40 and the margin 20, giving x 10, width
// 100.
void View::autoresizeSubviews(Size old) {
    Size now = bounds().size;
    double dw = now.width - old.width, dh = now.height - old.height;
    for (auto& s : subviews_) {
        unsigned m = s->autoresizingMask();
        if (m == 0) continue;
        Rect f = s->frame();
        // The change is shared by the flexible parts in proportion to their sizes.
        auto share = [](double delta, double a, bool fa, double b, bool fb, double c, bool fc, double out[3]) {
            double sum = (fa ? a : 0) + (fb ? b : 0) + (fc ? c : 0);
            int n = int(fa) + int(fb) + int(fc);
            out[0] = out[1] = out[2] = 0;
            if (n == 0) return;
            // With no positive sum there are no proportions to divide by, so the flexible parts
            // get equal shares: a change of 90 over two parts gives 45 each.
            if (sum > 0) {
                out[0] = fa ? delta * a / sum : 0;
                out[1] = fb ? delta * b / sum : 0;
                out[2] = fc ? delta * c / sum : 0;
            } else {
                out[0] = fa ? delta / n : 0;
                out[1] = fb ? delta / n : 0;
                out[2] = fc ? delta / n : 0;
            }
        };
        double x[3], y[3];
        share(dw, f.minX(), m & FlexibleLeftMargin, f.width(), m & FlexibleWidth, old.width - f.maxX(),
              m & FlexibleRightMargin, x);
        share(dh, f.minY(), m & FlexibleTopMargin, f.height(), m & FlexibleHeight, old.height - f.maxY(),
              m & FlexibleBottomMargin, y);
        // Going through setFrame lets a resized subview pass the change on to its own subviews.
        s->setFrame({f.minX() + x[0], f.minY() + y[0], f.width() + x[1], f.height() + y[1]});
    }
}

Color View::tintColor() const {
    // The nearest view with its own tint wins, starting with this one, so a tint set on a parent
    // reaches descendants without being stored in them.
    for (const View* v = this; v; v = v->superview_)
        if (v->tint_) return *v->tint_;
    return Color(0.0, 0.478, 1.0);
}

View* View::viewWithTag(std::int64_t tag) {
    // Tags start at 0, so looking for 0 finds the first view whose tag was never set, often the
    // receiver itself.
    if (tag_ == tag) return this;
    for (auto& s : subviews_)
        if (View* v = s->viewWithTag(tag)) return v;
    return nullptr;
}

// ---- tree

Window* View::window() const {
    const View* v = this;
    while (v->superview_) v = v->superview_;
    // Null when the topmost view is not a Window, that is, while the tree is detached.
    return const_cast<Window*>(dynamic_cast<const Window*>(v));
}

// Expects v to be in subviews_ at index already, since its neighbours there serve as the anchors
// for its layer.
void View::attachLayer(const ViewPtr& v, std::size_t index) {
    // Subview layers keep the subview order; other sublayers stay where they are.
    if (index + 1 < subviews_.size()) layer_->insertSublayerBelow(v->layer_, subviews_[index + 1]->layer_.get());
    else if (index > 0) layer_->insertSublayerAbove(v->layer_, subviews_[index - 1]->layer_.get());
    else layer_->addSublayer(v->layer_);
}

void View::insertSubview(const ViewPtr& v, std::size_t index) {
    // Refusing an ancestor of this view keeps the tree free of cycles, which would make the walks
    // up the superview links endless.
    if (!v || v.get() == this || isDescendantOfView(v.get())) return;
    // The argument may refer to an element of the very vector erased from below, so a separate
    // owner is needed.
    ViewPtr keep = v;
    Window* oldWindow = keep->window();
    if (keep->superview_ == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), keep);
        std::size_t at = std::size_t(it - subviews_.begin());
        subviews_.erase(it);
        // The index counts positions before the removal. Moving A of A, B, C to index 3 leaves B,
        // C and index 2, giving B, C, A.
        if (at < index) --index;
    } else {
        keep->willMoveToSuperview(this);
        if (keep->superview_) {
            View* old = keep->superview_;
            old->willRemoveSubview(keep.get());
            old->subviews_.erase(std::find(old->subviews_.begin(), old->subviews_.end(), keep));
        }
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + std::ptrdiff_t(index), keep);
    bool moved = keep->superview_ != this;
    keep->superview_ = this;
    // A request made in the view's constructor could not be queued; this repeats it now that the
    // view has an owner.
    if (keep->needsLayout_) keep->setNeedsLayout();
    attachLayer(keep, index);
    if (moved) {
        // These hooks run only for a real change of superview, and after both the list and the
        // layers are updated, so they see the finished tree.
        keep->didMoveToSuperview();
        didAddSubview(keep.get());
        if (oldWindow != keep->window()) keep->notifyWindowChange();
    }
}

void View::addSubview(const ViewPtr& v) {
    if (v && v->superview_ == this) bringSubviewToFront(v.get());
    else insertSubview(v, subviews_.size());
}

void View::insertSubviewAbove(const ViewPtr& v, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    // An unknown sibling puts the view on top here, and at the back in insertSubviewBelow.
    insertSubview(v, it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const ViewPtr& v, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    insertSubview(v, it == subviews_.end() ? 0 : std::size_t(it - subviews_.begin()));
}

void View::bringSubviewToFront(const View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
    if (it == subviews_.end()) return;
    ViewPtr keep = *it;
    // The size still counts the view itself; insertSubview lowers the index after taking it out.
    insertSubview(keep, subviews_.size());
}

void View::sendSubviewToBack(const View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
    if (it == subviews_.end()) return;
    ViewPtr keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    // Below every other sublayer, as the first subview of a bare layer would be.
    layer_->insertSublayer(keep->layer_, 0);
}

void View::exchangeSubviews(std::size_t i, std::size_t j) {
    if (i >= subviews_.size() || j >= subviews_.size() || i == j) return;
    std::swap(subviews_[i], subviews_[j]);
    for (std::size_t k = 0; k < subviews_.size(); ++k) attachLayer(subviews_[k], k);
}

void View::removeFromSuperview() {
    View* sup = superview_;
    if (!sup) return;
    // The superview's list may hold the last owner, so this keeps the view alive until its hooks
    // have run.
    auto keep = shared_from_this();
    // Read before unlinking, because window() climbs the superview links.
    Window* oldWindow = window();
    if (isFirstResponder()) resignFirstResponder();
    willMoveToSuperview(nullptr);
    sup->willRemoveSubview(this);
    auto it = std::find(sup->subviews_.begin(), sup->subviews_.end(), keep);
    if (it != sup->subviews_.end()) sup->subviews_.erase(it);
    superview_ = nullptr;
    layer_->removeFromSuperlayer();
    didMoveToSuperview();
    if (oldWindow) notifyWindowChange();
}

void View::notifyWindowChange() {
    didMoveToWindow();
    // A copy is walked because the hooks may add or remove subviews.
    auto subs = subviews_;
    for (auto& s : subs) s->notifyWindowChange();
}

// A view counts as its own descendant; null gives false.
bool View::isDescendantOfView(const View* v) const {
    for (const View* p = this; p; p = p->superview_)
        if (p == v) return true;
    return false;
}

// ---- layout and drawing

void View::setNeedsLayout() {
    needsLayout_ = true;
    // One queue entry per view is enough, however often layout is requested.
    if (layoutQueued_) return;
    // A view asking from its constructor has no owner yet; it is queued at its next request.
    if (auto self = weak_from_this().lock()) {
        layoutQueued_ = true;
        pendingLayout().push_back(self);
    }
}

void View::layoutIfNeeded() {
    layoutQueued_ = false;
    if (needsLayout_) {
        // Cleared before the call, so a request made during layoutSubviews is kept for a later
        // pass instead of being lost.
        needsLayout_ = false;
        layoutSubviews();
    }
    auto subs = subviews_;
    for (auto& s : subs) s->layoutIfNeeded();
}

void View::sizeToFit() {
    Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame({f.origin, s});
}

void View::setNeedsDisplay() { layer_->setNeedsDisplay(); }

void View::drawRect(GraphicsContext&, const Rect&) { drewContent_ = false; }

bool View::drawLayer(Layer&, GraphicsContext& ctx) {
    // Assumes that something will be drawn; the base drawRect takes that back. An override that
    // calls the base therefore reports no contents.
    drewContent_ = true;
    drawRect(ctx, bounds());
    return drewContent_;
}

std::optional<ActionParams> View::actionForLayer(Layer&, LayerProperty) {
    // No value means the block mechanism has nothing to add to this change. Otherwise the
    // innermost block alone decides, and its settings are copied as they stand, so they must be
    // set before the properties they should affect.
    if (!gAnimationsEnabled || animStack().empty()) return std::nullopt;
    const AnimContext& c = animStack().back();
    ActionParams a;
    a.duration = c.duration;
    a.delay = c.delay;
    a.curve = c.curve;
    a.beginFromCurrentState = c.fromCurrent;
    a.group = c.group;
    return a;
}

ImagePtr View::renderToImage(double scale) {
    // Queued layout runs first so the image is not out of date; the second call also reaches views
    // under this one that need layout but were never queued.
    detail::runLayoutStage();
    layoutIfNeeded();
    return renderLayerToImage(*layer_, scale);
}

// ---- coordinates

Point View::convertPointToView(Point p, const View* v) const {
    const Layer* other = v ? &v->layer() : nullptr;
    if (!v) {
        // Window coordinates: those of the root view.
        const View* root = this;
        while (root->superview_) root = root->superview_;
        other = &root->layer();
    }
    return layer_->convertPointToLayer(p, other);
}

Point View::convertPointFromView(Point p, const View* v) const {
    if (!v) {
        const View* root = this;
        while (root->superview_) root = root->superview_;
        v = root;
    }
    // The reverse conversion is the forward one asked of the other view.
    return v->convertPointToView(p, this);
}

Rect View::convertRectToView(const Rect& r, const View* v) const {
    const View* target = v;
    if (!target) {
        target = this;
        while (target->superview_) target = target->superview_;
    }
    return layer_->convertRectToLayer(r, &target->layer());
}

Rect View::convertRectFromView(const Rect& r, const View* v) const {
    if (!v) {
        const View* root = this;
        while (root->superview_) root = root->superview_;
        v = root;
    }
    return v->convertRectToView(r, this);
}

// ---- hit testing and responders

View* View::hitTest(Point p) {
    if (isHidden() || !interaction_ || alpha() < 0.01) return nullptr;
    // Tested before the subviews, so a part of a subview lying outside this view's bounds gets no
    // touches, even where it is drawn.
    if (!pointInside(p)) return nullptr;
    // Later subviews lie in front, so the walk goes backwards and the frontmost hit wins.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View* s = it->get();
        Point q = convertPointToView(p, s);
        if (View* hit = s->hitTest(q)) return hit;
    }
    return this;
}

Responder* View::nextResponder() const {
    if (viewDelegate_) return viewDelegate_;
    return superview_;
}

// ---- animation blocks

void View::animateWithDuration(double duration, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
    animateWithDuration(duration, 0, AnimationOptionBeginFromCurrentState, animations, std::move(completion));
}

// Layer changes made by the function pick up this context while it is on the stack. A
// beginAnimations inside the function must be committed there too, because the pop removes
// whatever is on top.
void View::animateWithDuration(double duration, double delay, unsigned options, const std::function<void()>& animations,
                               std::function<void(bool)> completion) {
    AnimContext c;
    c.duration = duration;
    c.delay = delay;
    // The curve sits in bits 16 and 17: EaseOut is 2 << 16, and shift and mask give back 2. The
    // order of AnimationCurve has to match these option values.
    c.curve = AnimationCurve((options >> 16) & 3);
    c.fromCurrent = true;
    c.group = std::make_shared<AnimationGroup>(std::move(completion));
    animStack().push_back(c);
    if (animations) animations();
    animStack().pop_back();
    c.group->seal();
}

void View::beginAnimations(const std::string& id) {
    AnimContext c;
    c.id = id;
    c.isBeginCommit = true;
    c.group = std::make_shared<AnimationGroup>(nullptr);
    animStack().push_back(std::move(c));
}

namespace {
// Finds the innermost begin/commit block, passing over contexts of animateWithDuration. The
// pointer goes into the vector, so it must not be kept across a push or pop.
AnimContext* openBlock() {
    for (auto it = animStack().rbegin(); it != animStack().rend(); ++it)
        if (it->isBeginCommit) return &*it;
    return nullptr;
}
} // namespace

void View::setAnimationDuration(double d) { if (auto* c = openBlock()) c->duration = d; }
void View::setAnimationDelay(double d) { if (auto* c = openBlock()) c->delay = d; }
void View::setAnimationCurve(AnimationCurve cv) { if (auto* c = openBlock()) c->curve = cv; }
void View::setAnimationBeginsFromCurrentState(bool on) { if (auto* c = openBlock()) c->fromCurrent = on; }
void View::setAnimationDidStop(std::function<void(const std::string&, bool)> fn) {
    if (auto* c = openBlock()) c->didStop = std::move(fn);
}

void View::commitAnimations() {
    // Ignored without a matching begin on top, so a stray commit cannot close an
    // animateWithDuration block.
    if (animStack().empty() || !animStack().back().isBeginCommit) return;
    AnimContext c = std::move(animStack().back());
    animStack().pop_back();
    if (c.didStop) {
        auto fn = c.didStop;
        auto id = c.id;
        c.group->setCompletion([fn, id](bool finished) { fn(id, finished); });
    }
    c.group->seal();
}

void View::setAnimationsEnabled(bool on) { gAnimationsEnabled = on; }
bool View::areAnimationsEnabled() { return gAnimationsEnabled; }

void View::performWithoutAnimation(const std::function<void()>& fn) {
    // Restoring the earlier value, rather than true, keeps animations off when calls are nested.
    bool was = gAnimationsEnabled;
    gAnimationsEnabled = false;
    if (fn) fn();
    gAnimationsEnabled = was;
}

// ---- accessibility

AccessibilityInfo& View::ax() {
    // Created by the first setter; the getters test ax_ themselves, so reading allocates nothing.
    if (!ax_) ax_ = std::make_unique<AccessibilityInfo>();
    return *ax_;
}

bool View::isAccessibilityElement() const {
    // Setting false differs from setting nothing: only an unset value falls back to the class's
    // default.
    return ax_ && ax_->isElement ? *ax_->isElement : defaultIsAccessibilityElement();
}
void View::setIsAccessibilityElement(bool on) { ax().isElement = on; }
std::string View::accessibilityLabel() const { return ax_ && ax_->label ? *ax_->label : defaultAccessibilityLabel(); }
void View::setAccessibilityLabel(std::optional<std::string> s) { ax().label = std::move(s); }
std::string View::accessibilityHint() const { return ax_ && ax_->hint ? *ax_->hint : std::string(); }
void View::setAccessibilityHint(std::optional<std::string> s) { ax().hint = std::move(s); }
std::string View::accessibilityValue() const { return ax_ && ax_->value ? *ax_->value : defaultAccessibilityValue(); }
void View::setAccessibilityValue(std::optional<std::string> s) { ax().value = std::move(s); }
AccessibilityTraits View::accessibilityTraits() const {
    return ax_ && ax_->traits ? *ax_->traits : defaultAccessibilityTraits();
}
void View::setAccessibilityTraits(AccessibilityTraits t) { ax().traits = t; }
std::string View::accessibilityIdentifier() const { return ax_ && ax_->identifier ? *ax_->identifier : std::string(); }
void View::setAccessibilityIdentifier(std::optional<std::string> s) { ax().identifier = std::move(s); }
Rect View::accessibilityFrame() const {
    // A frame set by hand stays fixed when the view moves; otherwise it is worked out afresh on
    // each call.
    if (ax_ && ax_->frame) return *ax_->frame;
    return convertRectToView(bounds(), nullptr);
}
void View::setAccessibilityFrame(std::optional<Rect> r) { ax().frame = r; }
bool View::accessibilityElementsHidden() const { return ax_ && ax_->elementsHidden; }
void View::setAccessibilityElementsHidden(bool h) { ax().elementsHidden = h; }
bool View::accessibilityViewIsModal() const { return ax_ && ax_->viewIsModal; }
void View::setAccessibilityViewIsModal(bool m) { ax().viewIsModal = m; }

} // namespace ui

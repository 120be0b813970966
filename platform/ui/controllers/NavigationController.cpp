/*
 * Manages a stack of screens below a navigation bar and above a toolbar. Pushes, pops and whole
 * replacements all go through transitionTo(), which swaps the stack, updates the bar, records a
 * Transition and, if animated, slides the two views. finishTransition() completes it, either when
 * the slide ends or early when another change begins. While transition_ is set, the appearance
 * calls begun for the two screens still have to be ended, and layoutContent() leaves the top view
 * alone.
 */
#include "platform/ui/controllers/NavigationController.h"

#include "platform/ui/Device.h"
#include "platform/ui/controllers/NavigationItem.h"

#include <algorithm>

namespace ui {

// The shared pointers keep the leaving screens alive until their closing calls are made, even if
// the caller ignores what a pop returns.
struct NavigationController::Transition {
    ViewControllerPtr from, to;
    std::vector<ViewControllerPtr> removed;
    bool animated = false, visible = false;
};

NavigationController::NavigationController(ViewControllerPtr root) {
    // The root goes straight onto the stack without delegate or appearance calls; layoutContent()
    // adds its view once this controller's own view is loaded.
    if (root) {
        root->setParentViewController(this);
        stack_.push_back(std::move(root));
    }
}

// Controllers may outlive this one, so their parent pointer is cleared, unless another parent has
// taken them over. Those leaving in an unfinished transition are no longer on the stack and need
// their own loop.
NavigationController::~NavigationController() {
    for (auto& c : stack_)
        if (c->parentViewController() == this) c->setParentViewController(nullptr);
    if (transition_)
        for (auto& c : transition_->removed)
            if (c->parentViewController() == this) c->setParentViewController(nullptr);
}

void NavigationController::loadView() {
    auto v = View::make(Screen::bounds());
    v->setClipsToBounds(true);
    content_ = View::make(Rect{});
    content_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    v->addSubview(content_);
    v->addSubview(std::static_pointer_cast<View>(std::shared_ptr<NavigationBar>(bar_ ? bar_ : (bar_ = View::make<NavigationBar>()))));
    bar_->setAutoresizingMask(FlexibleWidth);
    std::shared_ptr<Toolbar> tb = toolbar_ ? toolbar_ : (toolbar_ = View::make<Toolbar>());
    tb->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    v->addSubview(tb);
    // The view must be set before layoutContent(), which returns early while none is loaded.
    // syncBar() then brings in the items of screens stacked before the bar existed.
    setView(v);
    bar_->setBackAction([this] { popViewControllerAnimated(true); });
    layoutContent();
    syncBar(false);
}

NavigationBar& NavigationController::navigationBar() {
    // Called for its effect: loading the view runs loadView(), which creates the bar that is
    // returned. toolbar() relies on the same.
    view();
    return *bar_;
}

Toolbar& NavigationController::toolbar() {
    view();
    return *toolbar_;
}

// In the coordinates of content_, hence the zero origin; layoutContent() has already taken the
// bars off its size.
Rect NavigationController::contentFrame() const {
    Rect b = content_ ? content_->bounds() : Rect{};
    return {0, 0, b.width(), b.height()};
}

// In a view of 320 by 480 with the navigation bar shown and the toolbar hidden, the content starts
// at y 44 and is 436 high. A view too low for the bars gives height 0 rather than a negative one.
void NavigationController::layoutContent() {
    if (!isViewLoaded()) return;
    Rect b = view()->bounds();
    double top = barHidden_ ? 0 : NavigationBar::kHeight;
    double bottom = toolbarHidden_ ? 0 : Toolbar::kHeight;
    View::performWithoutAnimation([&] {
        bar_->setFrame({0, barHidden_ ? -NavigationBar::kHeight : 0, b.width(), NavigationBar::kHeight});
        bar_->setHidden(barHidden_);
        toolbar_->setFrame({0, b.height() - (toolbarHidden_ ? 0 : Toolbar::kHeight), b.width(), Toolbar::kHeight});
        toolbar_->setHidden(toolbarHidden_);
        content_->setFrame({0, top, b.width(), std::max(0.0, b.height() - top - bottom)});
        // During a transition the slide sets the frames of both views, and placing the top one
        // here would make it jump. finishTransition() applies the final frame instead.
        if (!transition_)
            if (ViewController* t = topViewController()) {
                View* tv = t->view();
                tv->setFrame(contentFrame());
                tv->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
                if (tv->superview() != content_.get()) content_->addSubview(t->viewPtr());
            }
    });
}

void NavigationController::setNavigationBarHidden(bool h, bool) {
    barHidden_ = h;
    layoutContent();
}

void NavigationController::setToolbarHidden(bool h, bool) {
    toolbarHidden_ = h;
    layoutContent();
}

ViewController* NavigationController::visibleViewController() const {
    if (presentedViewController()) {
        ViewController* p = presentedViewController();
        while (p->presentedViewController()) p = p->presentedViewController();
        return p;
    }
    return topViewController();
}

// Empty while a transition runs, as transitionTo() and finishTransition() then make the appearance
// calls of both screens themselves.
std::vector<ViewController*> NavigationController::appearanceChildren() const {
    if (transition_) return {};
    if (auto* t = topViewController()) return {t};
    return {};
}

bool NavigationController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const {
    if (auto* t = topViewController()) return t->shouldAutorotateToInterfaceOrientation(o);
    return ViewController::shouldAutorotateToInterfaceOrientation(o);
}

void NavigationController::syncBar(bool animated) {
    // Before the view is loaded there is no bar to update; loadView() makes up for it.
    if (!bar_) return;
    std::vector<std::shared_ptr<NavigationItem>> items;
    for (auto& c : stack_) items.push_back(c->navigationItemPtr());
    bar_->setItems(std::move(items), animated);
}

void NavigationController::pushViewController(ViewControllerPtr vc, bool animated) {
    if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    // Works on a copy, because transitionTo() compares the new stack with the old one to find the
    // screens that leave.
    auto next = stack_;
    next.push_back(std::move(vc));
    transitionTo(std::move(next), animated, true);
}

// The last remaining screen can't be popped, so a stack of one gives null.
ViewControllerPtr NavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2) return nullptr;
    ViewControllerPtr top = stack_.back();
    auto next = stack_;
    next.pop_back();
    transitionTo(std::move(next), animated, false);
    return top;
}

// For a stack A, B, C, D, popping to B returns C and D in that order. The result is empty if vc
// isn't on the stack or is already on top.
std::vector<ViewControllerPtr> NavigationController::popToViewController(ViewController* vc, bool animated) {
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](auto& c) { return c.get() == vc; });
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
    transitionTo(std::vector<ViewControllerPtr>(stack_.begin(), it + 1), animated, false);
    return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated) {
    // Chooses the direction of the slide: a new top screen that wasn't on the stack comes in like
    // a push, one that was already there like a pop.
    bool forward = controllers.empty() || std::find(stack_.begin(), stack_.end(), controllers.back()) == stack_.end();
    transitionTo(std::move(controllers), animated, forward);
}

void NavigationController::transitionTo(std::vector<ViewControllerPtr> next, bool animated, bool forward) {
    // Completes a running transition first, so that its screens get their end calls before the
    // stack changes again.
    finishTransition();
    ViewControllerPtr from = stack_.empty() ? nullptr : stack_.back();
    std::vector<ViewControllerPtr> removed;
    for (auto& c : stack_)
        if (std::find(next.begin(), next.end(), c) == next.end()) removed.push_back(c);
    // The stack changes first: a leaving screen hears will-disappear when it is no longer on it.
    stack_ = std::move(next);
    for (auto& c : stack_) c->setParentViewController(this);
    ViewControllerPtr to = stack_.empty() ? nullptr : stack_.back();
    syncBar(animated);
    // With the same screen still on top there is nothing to slide and no one to notify; screens
    // taken from below it just lose their parent.
    if (from == to) {
        for (auto& c : removed)
            if (c->parentViewController() == this) c->setParentViewController(nullptr);
        return;
    }
    bool visible = isAppearing();
    bool loaded = isViewLoaded();
    // A slide needs two loaded, visible ends. The first screen of an empty stack, for example,
    // appears at once, and the delegate is told animated is false.
    animated = animated && visible && loaded && from && to;
    auto t = std::make_unique<Transition>();
    t->from = from;
    t->to = to;
    t->removed = std::move(removed);
    t->animated = animated;
    t->visible = visible;
    transition_ = std::move(t);
    if (delegate_ && to) delegate_->navigationControllerWillShowViewController(*this, *to, animated);
    if (visible) {
        if (from) from->beginAppearance(false, animated);
        if (to) to->beginAppearance(true, animated);
    }
    // Without a loaded view there is nothing to place yet; loadView() will lay out the top screen
    // later. The transition still ends properly, so the delegate hears did-show.
    if (!loaded) {
        finishTransition();
        return;
    }
    Rect f = contentFrame();
    double w = f.width();
    if (to) {
        View* tv = to->view();
        tv->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        // For a width of 320, a push starts the new view at x 320 and sends the old one to -320; a
        // pop mirrors this. Animation is off so that the starting position takes effect at once.
        View::performWithoutAnimation([&] { tv->setFrame(animated ? f.offsetBy(forward ? w : -w, 0) : f); });
        content_->addSubview(to->viewPtr());
    }
    if (!animated) {
        finishTransition();
        return;
    }
    View* fv = from->view();
    View* tv = to->view();
    // Identifies this slide. finishTransition() raises the number as well, so if slide 5 is cut
    // short, its late completion no longer matches and can't end the transition that followed.
    std::uint64_t gen = ++generation_;
    std::weak_ptr<ViewController> self = weak_from_this();
    View::animateWithDuration(kPushDuration, 0, AnimationOptionNone,
                              [=] {
                                  tv->setFrame(f);
                                  fv->setFrame(f.offsetBy(forward ? -w : w, 0));
                              },
                              [this, self, gen](bool) {
                                  if (!self.expired() && generation_ == gen) finishTransition();
                              });
}

void NavigationController::finishTransition() {
    if (!transition_) return;
    // Moved out before the calls below, so code they run sees no transition in progress: a nested
    // finishTransition() returns at once, and a new push can begin from the delegate.
    auto t = std::move(transition_);
    ++generation_;
    if (t->from && t->from != t->to && t->from->isViewLoaded()) t->from->view()->removeFromSuperview();
    // Sets the final frame outright, since the slide may have been cut short or a bar shown or
    // hidden while it ran.
    if (t->to && t->to->isViewLoaded()) View::performWithoutAnimation([&] { t->to->view()->setFrame(contentFrame()); });
    if (t->visible) {
        if (t->from) t->from->endAppearance();
        if (t->to) t->to->endAppearance();
    }
    // The parent is cleared after endAppearance(), so a leaving screen can still reach this
    // controller during that call. One that has since been given another parent is left alone.
    for (auto& c : t->removed)
        if (c->parentViewController() == this) c->setParentViewController(nullptr);
    if (delegate_ && t->to) delegate_->navigationControllerDidShowViewController(*this, *t->to, t->animated);
}

} // namespace ui

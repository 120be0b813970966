/*
 * Loads a screen's view on first use, sends it the appearance calls and lets it be a window's root
 * or cover another screen. Changes on screen take two halves: beginAppearance, then the change to
 * the view tree, then endAppearance. For modal screens the second half is stored as a step in a
 * map keyed by the presenter. It runs when the slide ends, or earlier if another presentation or
 * dismissal reaches that presenter first. Calls thus stay paired and in order even when
 * transitions overlap.
 */
#include "platform/ui/controllers/ViewController.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/Interface.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/PopoverController.h"

#include <map>

namespace ui {

namespace {
// Each presentation or dismissal still animating, by presenter: finishing it early keeps the
// calls in order when the next one starts before it ended.
std::map<const ViewController*, std::function<void()>>& pendingSteps() {
    // Keys are plain addresses, and a step holds its presenter by plain pointer too, so the
    // destructor must erase its own entry. The presented screen is held by shared pointer and
    // lives at least until its step has run.
    static std::map<const ViewController*, std::function<void()>> m;
    return m;
}
// Off the tablet a sheet counts as full screen, so its presenter gets the disappearance calls
// there as well.
bool isFullScreen(ModalPresentationStyle s) { return s == ModalPresentationStyle::FullScreen || !Device::current().isPad(); }
} // namespace

ViewController::ViewController(std::string interfaceName) : interfaceName_(std::move(interfaceName)) {}

ViewController::~ViewController() {
    // The view is shared and may outlive its controller. It is cut loose only if it still reports
    // here, since another controller may have taken it over.
    if (view_ && view_->viewDelegate() == this) view_->setViewDelegate(nullptr);
    if (presented_ && presented_->presenting_ == this) presented_->presenting_ = nullptr;
    pendingSteps().erase(this);
}

View* ViewController::view() { return viewPtr().get(); }

ViewPtr ViewController::viewPtr() {
    // While loadView runs, loading_ makes a nested call return the view as it stands, perhaps
    // null, instead of loading again. The flag is cleared before viewDidLoad, where view() already
    // gives the finished view.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        if (!view_) setView(View::make(Screen::bounds()));
        loading_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(ViewPtr v) {
    if (view_ && view_->viewDelegate() == this) view_->setViewDelegate(nullptr);
    view_ = std::move(v);
    if (view_) view_->setViewDelegate(this);
}

void ViewController::loadView() {
    if (interfaceName_.empty()) return;
    auto top = Interface::load(interfaceName_, std::any(static_cast<ViewController*>(this)));
    if (!view_ && !top.empty()) setView(top.front());
}

// A call for the direction already taken returns at once, without visiting the children. Turning
// round midway is allowed: from Appearing straight to Disappearing, in which case viewDidAppear is
// not sent. The parent hears before its children.
void ViewController::beginAppearance(bool appearing, bool animated) {
    if (appearing) {
        if (appearState_ == Appear::Appearing || appearState_ == Appear::Shown) return;
        viewPtr();  // a screen is loaded before it hears that it will appear
        appearState_ = Appear::Appearing;
        appearAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearState_ == Appear::Hidden || appearState_ == Appear::Disappearing) return;
        appearState_ = Appear::Disappearing;
        appearAnimated_ = animated;
        viewWillDisappear(animated);
    }
    for (ViewController* c : appearanceChildren()) c->beginAppearance(appearing, animated);
}

// Completes whichever half is open, with the animated flag that beginAppearance stored. In Hidden
// or Shown there is nothing to complete, so an unmatched call does nothing.
void ViewController::endAppearance() {
    if (appearState_ == Appear::Appearing) {
        appearState_ = Appear::Shown;
        viewDidAppear(appearAnimated_);
    } else if (appearState_ == Appear::Disappearing) {
        appearState_ = Appear::Hidden;
        viewDidDisappear(appearAnimated_);
    } else {
        return;
    }
    for (ViewController* c : appearanceChildren()) c->endAppearance();
}

bool ViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const {
    return Device::current().isPad() || isLandscape(o);
}

// A refusal here stops the turn for the children and the presented screen too, while a child's
// refusal stops only its own branch. The new orientation is set between the will and did calls,
// and this controller's did call comes after those of its children.
void ViewController::rotateTo(InterfaceOrientation o, double duration) {
    if (o == orientation_ || !shouldAutorotateToInterfaceOrientation(o)) return;
    InterfaceOrientation from = orientation_;
    willRotateToInterfaceOrientation(o, duration);
    orientation_ = o;
    orientationChanged(o, duration);
    for (auto& c : childViewControllers()) c->rotateTo(o, duration);
    if (presented_) presented_->rotateTo(o, duration);
    didRotateFromInterfaceOrientation(from);
}

void ViewController::setTitle(std::string t) {
    title_ = std::move(t);
    // An item not made yet needs nothing here, because navigationItemPtr gives it the current
    // title when it makes it.
    if (navItem_) navItem_->setTitle(title_);
}

NavigationItem& ViewController::navigationItem() { return *navigationItemPtr(); }

std::shared_ptr<NavigationItem> ViewController::navigationItemPtr() {
    if (!navItem_) navItem_ = std::make_shared<NavigationItem>(title_);
    return navItem_;
}

NavigationController* ViewController::navigationController() const {
    for (const ViewController* c = this; c; c = c->parent_)
        if (auto* n = dynamic_cast<const NavigationController*>(c)) return const_cast<NavigationController*>(n);
    return nullptr;
}

PopoverController* ViewController::popoverController() const {
    for (const ViewController* c = this; c; c = c->parent_)
        if (c->popover_) return c->popover_;
    return nullptr;
}

void ViewController::setContentSizeForViewInPopover(Size s) {
    popoverSize_ = s;
    // The size is stored in each case, but the popover is told only when this controller is its
    // direct content.
    if (popover_ && popover_->contentViewController() == this) popover_->contentControllerSizeChanged();
}

Responder* ViewController::nextResponder() const {
    if (view_ && view_->superview()) return view_->superview();
    if (parent_) return parent_;
    return presenting_;
}

// ---- windows

namespace {
std::map<const Window*, ViewControllerPtr>& roots() {
    // The shared pointer in this map keeps a root controller alive until setRootViewController
    // replaces it or takes it away.
    static std::map<const Window*, ViewControllerPtr> m;
    return m;
}
} // namespace

void ViewController::setRootViewController(Window& window, ViewControllerPtr vc) {
    auto it = roots().find(&window);
    if (it != roots().end()) {
        // Erasing the entry drops the map's reference, so this copy keeps the old controller alive
        // through its last appearance call. With the entry gone first, rootViewController gives
        // null while the old screen is leaving.
        ViewControllerPtr old = it->second;
        roots().erase(it);
        old->beginAppearance(false, false);
        window.setRootView(nullptr);
        old->endAppearance();
    }
    if (!vc) return;
    // Registered before the appearance calls, so that rootViewController already finds the new
    // controller inside viewWillAppear.
    roots()[&window] = vc;
    vc->beginAppearance(true, false);
    window.setRootView(vc->viewPtr());
    vc->endAppearance();
}

ViewController* ViewController::rootViewController(const Window& window) {
    auto it = roots().find(&window);
    return it == roots().end() ? nullptr : it->second.get();
}

// ---- modal presentation

ViewController* ViewController::rootAncestor() {
    ViewController* c = this;
    while (c->parent_) c = c->parent_;
    return c;
}

// In a 1024 by 768 window a page sheet gets x = (1024 - 768) / 2 = 128 and the full height, and a
// form sheet starts at x = 242, y = 74. A smaller window cuts the sheet to its own size, and floor
// keeps the origin on whole points.
Rect ViewController::presentedFrame(ModalPresentationStyle style, Size w) {
    if (!Device::current().isPad() || style == ModalPresentationStyle::FullScreen) return {0, 0, w.width, w.height};
    if (style == ModalPresentationStyle::PageSheet) {
        double width = std::min(768.0, w.width);
        return {std::floor((w.width - width) / 2), 0, width, w.height};
    }
    double width = std::min(540.0, w.width), height = std::min(620.0, w.height);
    return {std::floor((w.width - width) / 2), std::floor((w.height - height) / 2), width, height};
}


void ViewController::finishPresentationStep() {
    auto it = pendingSteps().find(this);
    if (it == pendingSteps().end()) return;
    // The step is taken out of the map before it runs, because its completion may present or
    // dismiss again and store a new step under the same key.
    auto fn = std::move(it->second);
    pendingSteps().erase(it);
    fn();
}

void ViewController::presentViewController(ViewControllerPtr vc, bool animated, std::function<void()> completion) {
    if (!vc || vc.get() == this) return;
    ViewController* host = rootAncestor();
    // A dismissal still sliding leaves presented_ set until its step runs. Finishing steps on the
    // way up the chain clears such screens, so the new one lands on the topmost screen that really
    // stays.
    host->finishPresentationStep();
    while (host->presented_) {
        host = host->presented_.get();
        host->finishPresentationStep();
    }
    if (vc->presenting_) {
        fnd::Log("A screen that is already presented cannot be presented again");
        return;
    }
    host->presented_ = vc;
    vc->presenting_ = host;
    bool full = isFullScreen(vc->modalStyle_);
    Window* win = host->isViewLoaded() ? host->view()->window() : nullptr;
    // Without a window the presenter's superview serves as container. With neither, the screen is
    // still recorded as presented and gets its appearance calls, but its view is not inserted and
    // nothing slides.
    View* container = win ? static_cast<View*>(win) : (host->isViewLoaded() ? host->view()->superview() : nullptr);
    View* v = vc->view();
    Rect target;
    if (container) {
        Size ws = container->bounds().size;
        target = presentedFrame(vc->modalStyle_, ws);
        // Added before the screen's view, the dimming view lies between the presenter and the
        // sheet.
        if (!full) {
            vc->dimming_ = View::make(Rect{0, 0, ws.width, ws.height});
            vc->dimming_->setBackgroundColor(Color::black().withAlpha(0.4));
            vc->dimming_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
            container->addSubview(vc->dimming_);
        }
        // The slide starts one container height lower: a form sheet bound for y = 74 in a
        // 768-point-high container starts at y = 842, below the bottom edge.
        View::performWithoutAnimation([&] { v->setFrame(animated ? target.offsetBy(0, ws.height) : target); });
        v->setAutoresizingMask(full ? (FlexibleWidth | FlexibleHeight)
                                    : (FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin | FlexibleBottomMargin));
        container->addSubview(vc->viewPtr());
    } else {
        fnd::Log("Presenting a screen whose presenter is not in a window");
    }
    // A presenter under a sheet stays visible and so gets no disappearance calls. Under a full
    // screen it hears before the new screen does, and the step keeps the same order.
    if (full) host->beginAppearance(false, animated);
    vc->beginAppearance(true, animated);
    // The number ties a slide to its step. If slide 4 is finished early and a dismissal stores
    // step 5, the late end of slide 4 sees the difference and leaves step 5 alone.
    std::uint64_t gen = ++host->presentationGeneration_;
    pendingSteps()[host] = [host, vc, full, completion = std::move(completion)] {
        if (full) host->endAppearance();
        vc->endAppearance();
        if (completion) completion();
    };
    if (!animated || !container) {
        host->finishPresentationStep();
        return;
    }
    // The slide's end (or the next step, when it comes first) finishes the step.
    View::animateWithDuration(kModalDuration, [v, target] { v->setFrame(target); }, [host, gen](bool) {
        // The map is searched by address before host is used: a destroyed presenter has erased its
        // entry, so the generation is read only from a live one.
        auto it = pendingSteps().find(host);
        if (it != pendingSteps().end() && host->presentationGeneration_ == gen) host->finishPresentationStep();
    });
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    // A step still running is finished first, so presented_ below tells what is really there. With
    // nothing presented the call passes to the presenter, and without a presenter the completion
    // does not run.
    finishPresentationStep();
    if (!presented_) {
        if (presenting_) presenting_->dismissViewControllerAnimated(animated, std::move(completion));
        return;
    }
    ViewControllerPtr vc = presented_;
    vc->finishPresentationStep();
    // Screens stacked on top of vc go first, without animation. If the one directly above was full
    // screen, vc is brought back to Shown by this, so that its own disappearance calls below take
    // effect.
    if (vc->presented_) vc->dismissViewControllerAnimated(false);
    bool full = isFullScreen(vc->modalStyle_);
    vc->beginAppearance(false, animated);
    if (full) beginAppearance(true, animated);
    std::uint64_t gen = ++presentationGeneration_;
    pendingSteps()[this] = [this, vc, full, completion = std::move(completion)] {
        if (vc->isViewLoaded()) vc->view()->removeFromSuperview();
        if (vc->dimming_) vc->dimming_->removeFromSuperview();
        vc->dimming_.reset();
        if (presented_ == vc) presented_.reset();
        // Cleared before the did calls, so the screen can be presented again from inside them.
        vc->presenting_ = nullptr;
        vc->endAppearance();
        if (full) endAppearance();
        if (completion) completion();
    };
    View* v = vc->isViewLoaded() ? vc->view() : nullptr;
    // A view that was not loaded or is in no view tree has nothing to slide, so the step runs at
    // once.
    if (!animated || !v || !v->superview()) {
        finishPresentationStep();
        return;
    }
    Rect f = v->frame();
    // The distance from the sheet's top to the container's bottom: with a height of 768 and a top
    // at 74 it is 694, which puts the top exactly on the bottom edge.
    double drop = v->superview()->bounds().height() - f.minY();
    View::animateWithDuration(kModalDuration, [v, f, drop] { v->setFrame(f.offsetBy(0, drop)); }, [this, gen](bool) {
        // A step still pending means this controller is alive (its destructor drops it).
        if (pendingSteps().count(this) && presentationGeneration_ == gen) finishPresentationStep();
    });
}

} // namespace ui

#pragma once

#include "platform/ui/controllers/NavigationBar.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <vector>

namespace ui {

class NavigationController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewController(NavigationController&, ViewController&, bool animated) {
        (void)animated;
    }
    virtual void navigationControllerDidShowViewController(NavigationController&, ViewController&, bool animated) {
        (void)animated;
    }
};

/** A stack of screens under a navigation bar (and an optional toolbar). Push and pop change the
    stack at once, before the screens hear will-disappear and will-appear, so a screen that is
    leaving can ask whether it is still on the stack; the did- calls follow when the slide ends.
    A screen presented over the stack is not on it. The back swipe is off. Main thread only. */
class NavigationController : public ViewController {
public:
    static constexpr double kPushDuration = 0.35;
    explicit NavigationController(ViewControllerPtr root = nullptr);
    ~NavigationController() override;

    const std::vector<ViewControllerPtr>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<ViewControllerPtr> controllers, bool animated = false);
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    /** The screen on top, or what it presents. */
    ViewController* visibleViewController() const;

    void pushViewController(ViewControllerPtr vc, bool animated);
    ViewControllerPtr popViewControllerAnimated(bool animated);
    std::vector<ViewControllerPtr> popToViewController(ViewController* vc, bool animated);
    std::vector<ViewControllerPtr> popToRootViewControllerAnimated(bool animated);

    NavigationBar& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool h, bool animated = false);
    Toolbar& toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool h, bool animated = false);
    /** The back swipe of later systems; kept off (the editor disables it anyway). */
    bool isInteractivePopEnabled() const { return false; }
    void setInteractivePopEnabled(bool) {}

    NavigationControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }
    /** Whether a push or pop is still sliding. */
    bool isTransitioning() const { return transition_ != nullptr; }

    std::vector<ViewControllerPtr> childViewControllers() const override { return stack_; }
    void loadView() override;
    bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const override;

protected:
    std::vector<ViewController*> appearanceChildren() const override;

private:
    struct Transition;
    void transitionTo(std::vector<ViewControllerPtr> newStack, bool animated, bool forward);
    void finishTransition();
    void layoutContent();
    Rect contentFrame() const;
    void syncBar(bool animated);

    std::vector<ViewControllerPtr> stack_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    ViewPtr content_;
    bool barHidden_ = false, toolbarHidden_ = true;
    NavigationControllerDelegate* delegate_ = nullptr;
    std::unique_ptr<Transition> transition_;
    std::uint64_t generation_ = 0;
};

} // namespace ui

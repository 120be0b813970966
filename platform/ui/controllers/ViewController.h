#pragma once
// Screens: a view controller owns one view tree and hears when it appears and disappears.
// Containers (navigation controllers, popovers, modal presentation) own their children as
// shared pointers; a child knows its parent by a plain pointer, cleared when it leaves.
// Main thread only.

#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class NavigationController;
class NavigationItem;
class PopoverController;
class ViewController;
class Window;
using ViewControllerPtr = std::shared_ptr<ViewController>;

enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };
inline bool isLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

/** How a presented screen covers its presenter. On the phone every style is full screen; on the
    tablet a page sheet is a 768-point-wide column and a form sheet a centred 540 × 620 panel,
    both over a dimmed presenter that stays on screen (and so does not disappear). */
enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet };

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
public:
    /** With an interface name, `loadView` builds that interface with this controller as owner;
        its builder sets the view with `setView` (or the first top-level view becomes it). */
    explicit ViewController(std::string interfaceName = {});
    ~ViewController() override;
    template <class T, class... A>
    static std::shared_ptr<T> make(A&&... args) {
        return std::make_shared<T>(std::forward<A>(args)...);
    }

    // The view
    /** The view, loaded on first use (loadView, then viewDidLoad). */
    View* view();
    ViewPtr viewPtr();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(ViewPtr v);
    const std::string& interfaceName() const { return interfaceName_; }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}

    // Appearance, called by the containers in this order: will, then did after any animation.
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    /** Whether the view is on screen between did-appear and will-disappear... (will-appear counts). */
    bool isAppearing() const { return appearState_ == Appear::Appearing || appearState_ == Appear::Shown; }
    /** Sends the appearance calls to this controller and the children it shows; containers use it. */
    void beginAppearance(bool appearing, bool animated);
    void endAppearance();

    // Rotation and memory
    /** The base turns to every orientation on a tablet and to the landscape ones on a phone. */
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const;
    virtual void willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) { (void)o; (void)duration; }
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation from) { (void)from; }
    InterfaceOrientation interfaceOrientation() const { return orientation_; }
    /** Turns this controller, its children and what it presents, when each agrees. */
    void rotateTo(InterfaceOrientation o, double duration = 0.3);
    /** The base keeps its view (nothing to drop); subclasses release caches. */
    virtual void didReceiveMemoryWarning() {}

    // Identity
    const std::string& title() const { return title_; }
    virtual void setTitle(std::string t);
    /** Made on first use; its title follows the controller's title while it has none of its own. */
    NavigationItem& navigationItem();
    std::shared_ptr<NavigationItem> navigationItemPtr();

    // Family
    ViewController* parentViewController() const { return parent_; }
    void setParentViewController(ViewController* p) { parent_ = p; }
    /** The nearest navigation controller above (or being) this one. */
    NavigationController* navigationController() const;
    virtual std::vector<ViewControllerPtr> childViewControllers() const { return {}; }
    /** The screen this one presented, and the one that presented it. */
    ViewController* presentedViewController() const { return presented_.get(); }
    ViewController* presentingViewController() const { return presenting_; }
    /** The popover showing this controller (or an ancestor), or null. */
    PopoverController* popoverController() const;
    void setHostingPopover(PopoverController* p) { popover_ = p; }

    // Modal presentation
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { modalStyle_ = s; }
    /** Presents over this screen's window: the root of this screen's family presents, on top of
        anything it already presents. The completion runs when the presentation has appeared. */
    void presentViewController(ViewControllerPtr vc, bool animated, std::function<void()> completion = nullptr);
    void presentModalViewController(ViewControllerPtr vc, bool animated) { presentViewController(std::move(vc), animated); }
    /** Sent to the presenter it dismisses what it presents; sent to a presented screen that
        presents nothing, its presenter dismisses it. */
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
    void dismissModalViewControllerAnimated(bool animated) { dismissViewControllerAnimated(animated); }
    /** The frame a presented screen takes in a window of the given size. */
    static Rect presentedFrame(ModalPresentationStyle style, Size window);
    /** Length of the slide of a modal presentation. */
    static constexpr double kModalDuration = 0.3;

    // Windows
    /** Makes the controller's view the window's root view and shows it (the window keeps the
        controller); null takes the current one away. */
    static void setRootViewController(Window& window, ViewControllerPtr vc);
    static ViewController* rootViewController(const Window& window);

    // Popovers
    Size contentSizeForViewInPopover() const { return popoverSize_; }
    /** Stores the size; a popover showing this controller takes it. */
    virtual void setContentSizeForViewInPopover(Size s);

    // Responder
    Responder* nextResponder() const override;
    bool canBecomeFirstResponder() const override { return false; }

protected:
    enum class Appear { Hidden, Appearing, Shown, Disappearing };
    /** Children to pass the appearance calls to (the top of a navigation stack). */
    virtual std::vector<ViewController*> appearanceChildren() const { return {}; }
    virtual void orientationChanged(InterfaceOrientation, double) {}

private:
    void finishPresentationStep();
    ViewController* rootAncestor();

    std::string interfaceName_;
    ViewPtr view_;
    bool loading_ = false;
    std::string title_;
    std::shared_ptr<NavigationItem> navItem_;
    ViewController* parent_ = nullptr;
    ViewControllerPtr presented_;
    ViewController* presenting_ = nullptr;
    ViewPtr dimming_;
    PopoverController* popover_ = nullptr;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    Size popoverSize_{320, 1100};
    InterfaceOrientation orientation_ = InterfaceOrientation::LandscapeRight;
    Appear appearState_ = Appear::Hidden;
    bool appearAnimated_ = false;
    std::uint64_t presentationGeneration_ = 0;
};

} // namespace ui

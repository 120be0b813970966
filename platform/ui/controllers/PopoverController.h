#pragma once

#include "platform/ui/View.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <vector>

namespace ui {

class PopoverController;

enum PopoverArrowDirection : unsigned {
    PopoverArrowDirectionUp = 1, PopoverArrowDirectionDown = 2, PopoverArrowDirectionLeft = 4,
    PopoverArrowDirectionRight = 8, PopoverArrowDirectionAny = 15, PopoverArrowDirectionUnknown = 0
};

class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    /** Asked before a tap outside closes the popover. */
    virtual bool popoverControllerShouldDismissPopover(PopoverController&) { return true; }
    /** Told after the user closed the popover (a tap outside or Escape), never after
        dismissPopoverAnimated. */
    virtual void popoverControllerDidDismissPopover(PopoverController&) {}
};

/** A screen floating over the window beside an anchor, with an arrow pointing at it. A tap
    outside closes it, except on the passthrough views, which receive their touches. While it is
    shown the window keeps it alive. Main thread only. */
class PopoverController : public std::enable_shared_from_this<PopoverController> {
public:
    static constexpr double kArrowHeight = 13, kBorder = 6, kScreenMargin = 10, kFadeDuration = 0.2;
    explicit PopoverController(ViewControllerPtr content);
    virtual ~PopoverController();

    ViewController* contentViewController() const { return content_.get(); }
    const ViewControllerPtr& contentViewControllerPtr() const { return content_; }
    void setContentViewController(ViewControllerPtr vc, bool animated = false);

    /** The size of the content; until set, the content screen's popover size. */
    virtual Size popoverContentSize() const;
    virtual void setPopoverContentSize(Size s, bool animated = false);

    PopoverControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(PopoverControllerDelegate* d) { delegate_ = d; }
    std::vector<ViewPtr> passthroughViews() const;
    void setPassthroughViews(const std::vector<ViewPtr>& views);

    /** Shows the popover pointing at a rectangle of a view that is in a window. */
    void presentPopoverFromRect(const Rect& rect, View* inView, unsigned arrowDirections, bool animated);
    /** Shows it pointing at an item on a bar; the item's bar passes its touches through. */
    void presentPopoverFromBarButtonItem(BarButtonItem& item, unsigned arrowDirections, bool animated);
    /** Closes it from code: no delegate call. */
    void dismissPopoverAnimated(bool animated);
    /** Closes it as a tap outside does: asks and tells the delegate. */
    void dismissByUser();

    bool isPopoverVisible() const { return visible_; }
    PopoverArrowDirection popoverArrowDirection() const { return arrow_; }
    /** The content's rectangle in window coordinates while shown. */
    Rect contentFrameInWindow() const { return contentFrame_; }
    /** The view holding the frame, the arrow and the content (null while hidden). */
    View* popoverView() const { return frameView_.get(); }

    /** Internal: the content screen changed its popover size. */
    void contentControllerSizeChanged();

private:
    void place(bool animated);
    ViewControllerPtr content_;
    std::optional<Size> size_;
    PopoverControllerDelegate* delegate_ = nullptr;
    std::vector<std::weak_ptr<View>> passthrough_;
    std::weak_ptr<View> anchorView_;
    std::weak_ptr<BarButtonItem> anchorItem_;
    Rect anchorRect_;
    unsigned allowed_ = PopoverArrowDirectionAny;
    bool visible_ = false;
    PopoverArrowDirection arrow_ = PopoverArrowDirectionUnknown;
    Rect contentFrame_;
    ViewPtr catcher_, frameView_;
    std::uint64_t generation_ = 0;
};

using PopoverControllerPtr = std::shared_ptr<PopoverController>;

} // namespace ui

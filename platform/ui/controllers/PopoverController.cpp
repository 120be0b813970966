/*
 * Shows a screen in a framed bubble beside an anchor rectangle until code or the user closes it.
 * Presenting puts two views on the window, a touch catcher and above it the frame that holds the
 * content, and place() works out side, size and arrow from the anchor. A tap on the catcher, or
 * Escape through the overlay list, leads to dismissByUser(), which asks the delegate and then uses
 * the same dismissPopoverAnimated() as closing from code. The generation counter lets a fade-in
 * that ends late see that its showing is over.
 */
#include "platform/ui/controllers/PopoverController.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Path.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Overlay.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace ui {

namespace {
// Holds a strong reference to a popover from presenting to dismissal, so it survives a caller that
// drops its own pointer.
std::set<std::shared_ptr<PopoverController>>& shown() {
    static std::set<std::shared_ptr<PopoverController>> s;
    return s;
}

/** Covers the window under a popover: a touch on it closes the popover, while touches on the
    passthrough views go past it to them. */
class DismissCatcher final : public View {
public:
    DismissCatcher(const Rect& f, std::weak_ptr<PopoverController> owner, std::function<std::vector<ViewPtr>()> through)
        : View(f), owner_(std::move(owner)), through_(std::move(through)) {}
    // Answers null over a passthrough view so that the search goes on to the views beneath. The
    // points are compared through window coordinates because those views sit elsewhere in the
    // tree, and the list is fetched anew on each test, so changes made while the popover is shown
    // count at once.
    View* hitTest(Point p) override {
        if (!pointInside(p) || isHidden()) return nullptr;
        Point w = convertPointToView(p, nullptr);
        for (auto& v : through_()) {
            if (!v->window()) continue;
            if (v->pointInside(v->convertPointFromView(w, nullptr))) return nullptr;
        }
        return this;
    }
    void touchesBegan(const TouchSet&) override {
        if (auto o = owner_.lock()) o->dismissByUser();
    }
    void touchesMoved(const TouchSet&) override {}
    void touchesEnded(const TouchSet&) override {}
    void touchesCancelled(const TouchSet&) override {}

private:
    std::weak_ptr<PopoverController> owner_;
    std::function<std::vector<ViewPtr>()> through_;
};

/** The dark frame with its arrow; the content sits inside it. */
class PopoverFrameView final : public View {
public:
    using View::View;
    PopoverArrowDirection arrow = PopoverArrowDirectionUp;
    double arrowOffset = 0;  // along the arrow's edge, from the frame's origin
    // The rounded box without the arrow, in this view's own coordinates.
    Rect body;
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        ctx.setFillColor(Color::grey(0.12, 0.96));
        ctx.fillPath(Path::roundedRect(body, 8));
        Path a;
        // The arrow is a triangle whose tip stands h out from the body and whose base is 2h long:
        // 13 high and 26 wide.
        double h = PopoverController::kArrowHeight;
        switch (arrow) {
        case PopoverArrowDirectionUp:
            a.moveTo({arrowOffset - h, body.minY()}); a.addLineTo({arrowOffset, body.minY() - h}); a.addLineTo({arrowOffset + h, body.minY()});
            break;
        case PopoverArrowDirectionDown:
            a.moveTo({arrowOffset - h, body.maxY()}); a.addLineTo({arrowOffset, body.maxY() + h}); a.addLineTo({arrowOffset + h, body.maxY()});
            break;
        case PopoverArrowDirectionLeft:
            a.moveTo({body.minX(), arrowOffset - h}); a.addLineTo({body.minX() - h, arrowOffset}); a.addLineTo({body.minX(), arrowOffset + h});
            break;
        default:
            a.moveTo({body.maxX(), arrowOffset - h}); a.addLineTo({body.maxX() + h, arrowOffset}); a.addLineTo({body.maxX(), arrowOffset + h});
            break;
        }
        a.closeSubpath();
        ctx.fillPath(a);
    }
};
} // namespace

PopoverController::PopoverController(ViewControllerPtr content) : content_(std::move(content)) {}

PopoverController::~PopoverController() {
    overlay::remove(this);
    // The content may have been given to another popover since, so the link is cleared only if it
    // still points here.
    if (content_ && content_->popoverController() == this) content_->setHostingPopover(nullptr);
    if (catcher_) catcher_->removeFromSuperview();
    if (frameView_) frameView_->removeFromSuperview();
}

void PopoverController::setContentViewController(ViewControllerPtr vc, bool animated) {
    if (vc == content_) return;
    ViewControllerPtr old = content_;
    content_ = std::move(vc);
    // A hidden popover just swaps the pointer; presenting later sets the host and makes the
    // appearance calls.
    if (!visible_) return;
    if (old) {
        old->beginAppearance(false, false);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        old->setHostingPopover(nullptr);
        old->endAppearance();
    }
    if (content_) {
        content_->setHostingPopover(this);
        // The begin and end calls bracket the insertion and layout, so by endAppearance() the new
        // screen is in the frame with its final size.
        content_->beginAppearance(true, false);
        frameView_->addSubview(content_->viewPtr());
        place(animated);
        content_->endAppearance();
    }
}

// An explicitly set size wins over the content's own wish.
Size PopoverController::popoverContentSize() const {
    if (size_) return *size_;
    return content_ ? content_->contentSizeForViewInPopover() : Size{320, 1100};
}

void PopoverController::setPopoverContentSize(Size s, bool animated) {
    size_ = s;
    if (visible_) place(animated);
}

// The content's size is stored as if set by a caller, so it replaces any size set earlier. A
// visible popover slides to the new size.
void PopoverController::contentControllerSizeChanged() {
    if (content_) setPopoverContentSize(content_->contentSizeForViewInPopover(), visible_);
}

std::vector<ViewPtr> PopoverController::passthroughViews() const {
    std::vector<ViewPtr> out;
    // Views are held weakly, so those that have since been destroyed are skipped.
    for (auto& w : passthrough_)
        if (auto v = w.lock()) out.push_back(v);
    return out;
}

void PopoverController::setPassthroughViews(const std::vector<ViewPtr>& views) {
    passthrough_.clear();
    for (auto& v : views) passthrough_.push_back(v);
}

void PopoverController::presentPopoverFromBarButtonItem(BarButtonItem& item, unsigned arrows, bool animated) {
    View* v = item.view();
    if (!v || !v->window()) {
        fnd::Log("A popover cannot be shown from an item that is on no bar");
        return;
    }
    anchorItem_ = item.weak_from_this();
    if (View* bar = v->superview()) {
        // Like the system's, a popover from a bar lets the bar's other items be tapped.
        auto through = passthroughViews();
        // The bar is looked up first so that presenting from it again does not add it twice.
        if (std::find_if(through.begin(), through.end(), [&](auto& p) { return p.get() == bar; }) == through.end())
            passthrough_.push_back(bar->weak_from_this());
    }
    presentPopoverFromRect(v->bounds(), v, arrows, animated);
}

// Presenting a popover that is already visible moves it to the new anchor, without new views or
// appearance calls. The object must be owned by a shared pointer, since shared_from_this() is
// used.
void PopoverController::presentPopoverFromRect(const Rect& rect, View* inView, unsigned arrows, bool animated) {
    Window* win = inView ? inView->window() : nullptr;
    if (!win || !content_) {
        fnd::Log("A popover needs a view in a window to point at");
        return;
    }
    anchorView_ = inView->weak_from_this();
    anchorRect_ = rect;
    // No direction at all (0) is taken as any direction.
    allowed_ = arrows ? arrows : PopoverArrowDirectionAny;
    bool wasVisible = visible_;
    if (!wasVisible) {
        visible_ = true;
        shown().insert(shared_from_this());
        // The callbacks hold the popover weakly: it owns the catcher, so a strong pointer there
        // would form a cycle.
        std::weak_ptr<PopoverController> self = weak_from_this();
        catcher_ = View::make<DismissCatcher>(win->bounds(), self, [self] {
            auto s = self.lock();
            return s ? s->passthroughViews() : std::vector<ViewPtr>{};
        });
        catcher_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        win->addSubview(catcher_);
        frameView_ = View::make<PopoverFrameView>(Rect{});
        frameView_->setContentMode(ContentMode::Redraw);
        // Added after the catcher so that it lies above it and touches inside the popover do not
        // close it.
        win->addSubview(frameView_);
        content_->setHostingPopover(this);
        overlay::add(this, [self] {
            if (auto s = self.lock()) s->dismissByUser();
        });
    }
    // On a first showing this sets just the frame, as the content's view is not inside yet; the
    // second place() below sizes the content too.
    place(wasVisible && animated);
    if (wasVisible) return;
    content_->beginAppearance(true, animated);
    frameView_->addSubview(content_->viewPtr());
    place(false);
    if (!animated) {
        content_->endAppearance();
        return;
    }
    // A dismissal during the fade raises the counter, so this completion then finds another number
    // and does not end an appearance that has already been reversed.
    std::uint64_t gen = ++generation_;
    std::weak_ptr<PopoverController> self = weak_from_this();
    View::performWithoutAnimation([&] { frameView_->setAlpha(0); });
    View::animateWithDuration(kFadeDuration, [fv = frameView_] { fv->setAlpha(1); }, [self, gen](bool) {
        auto s = self.lock();
        if (s && s->generation_ == gen && s->visible_) s->content_->endAppearance();
    });
}

// Picks a side, fits the content there, then derives the frame and arrow. It does nothing once the
// anchor view is gone or out of its window.
void PopoverController::place(bool animated) {
    auto anchor = anchorView_.lock();
    if (!visible_ || !frameView_ || !anchor) return;
    Window* win = anchor->window();
    if (!win) return;
    Rect a = anchor->convertRectToView(anchorRect_, nullptr);
    Rect wb = win->bounds();
    Size want = popoverContentSize();
    double m = kScreenMargin, h = kArrowHeight, border = kBorder;
    // The cap leaves room for margins and borders and keeps the clamp below in order: in a window
    // 1024 wide the most is 992, where both of its bounds are 16.
    double w = std::min(want.width, wb.width() - 2 * m - 2 * border);
    // Room for content on each side, in the order of the array below. An arrow pointing up means
    // the popover lies under the anchor. In a window 768 high with an anchor from y 100 to 144,
    // there is 768 - 144 - 10 - 13 - 12 = 589 below and 65 above.
    double space[4] = {wb.height() - a.maxY() - m - h - 2 * border, a.minY() - m - h - 2 * border,
                       wb.width() - a.maxX() - m - h - 2 * border, a.minX() - m - h - 2 * border};
    const PopoverArrowDirection order[4] = {PopoverArrowDirectionUp, PopoverArrowDirectionDown, PopoverArrowDirectionLeft,
                                            PopoverArrowDirectionRight};
    int pick = -1;
    for (int i = 0; i < 4 && pick < 0; ++i) {
        if (!(allowed_ & order[i])) continue;
        double need = i < 2 ? want.height : want.width;
        if (space[i] >= need) pick = i;
    }
    // When the content fits on no allowed side, the roomiest one is taken and the content shrinks:
    // a height of 1100 becomes 589 in the example above.
    if (pick < 0) {
        for (int i = 0; i < 4; ++i)
            if ((allowed_ & order[i]) && (pick < 0 || space[i] > space[pick])) pick = i;
    }
    arrow_ = order[pick];
    double cw = w, ch = want.height;
    Rect c;
    if (pick < 2) {
        ch = std::max(0.0, std::min(ch, space[pick]));
        // Centred on the anchor, then pushed back inside the window: with a width of 320, a window
        // 1024 wide and an anchor centred at 1000, x goes from 840 to 688.
        double x = std::clamp(a.midX() - cw / 2, m + border, wb.width() - m - border - cw);
        double y = pick == 0 ? a.maxY() + h + border : a.minY() - h - border - ch;
        c = {x, y, cw, ch};
    } else {
        cw = std::max(0.0, std::min(want.width, space[pick]));
        ch = std::min(want.height, wb.height() - 2 * m - 2 * border);
        double y = std::clamp(a.midY() - ch / 2, m + border, wb.height() - m - border - ch);
        double x = pick == 2 ? a.maxX() + h + border : a.minX() - h - border - cw;
        c = {x, y, cw, ch};
    }
    c = {std::round(c.minX()), std::round(c.minY()), std::round(c.width()), std::round(c.height())};
    contentFrame_ = c;
    // The body is the content plus its border; the outer frame then grows by the arrow's height on
    // the arrow's side. Content at (688, 163) sized 320 by 480 gives a body at (682, 157) sized
    // 332 by 492, and with an up arrow an outer frame starting at y 144, right at the anchor's
    // edge.
    Rect outer = c.insetBy(-border, -border);
    Rect body = outer;
    switch (arrow_) {
    case PopoverArrowDirectionUp: outer = {outer.minX(), outer.minY() - h, outer.width(), outer.height() + h}; break;
    case PopoverArrowDirectionDown: outer = {outer.minX(), outer.minY(), outer.width(), outer.height() + h}; break;
    case PopoverArrowDirectionLeft: outer = {outer.minX() - h, outer.minY(), outer.width() + h, outer.height()}; break;
    default: outer = {outer.minX(), outer.minY(), outer.width() + h, outer.height()}; break;
    }
    auto* fv = static_cast<PopoverFrameView*>(frameView_.get());
    fv->arrow = arrow_;
    fv->body = body.offsetBy(-outer.minX(), -outer.minY());
    // The tip aims at the anchor's middle but is clamped away from the rounded corners. In the
    // example 1000 is limited to 988, which is 306 from the frame's left edge.
    fv->arrowOffset = pick < 2 ? std::clamp(a.midX(), body.minX() + 2 * h, body.maxX() - 2 * h) - outer.minX()
                               : std::clamp(a.midY(), body.minY() + 2 * h, body.maxY() - 2 * h) - outer.minY();
    Rect inner = c.offsetBy(-outer.minX(), -outer.minY());
    auto apply = [&] {
        fv->setFrame(outer);
        if (content_ && content_->isViewLoaded() && content_->view()->superview() == fv) content_->view()->setFrame(inner);
    };
    if (animated) View::animateWithDuration(0.2, apply);
    else View::performWithoutAnimation(apply);
    // The arrow may have moved while the frame kept its size, so a redraw is asked for explicitly.
    fv->setNeedsDisplay();
}

void PopoverController::dismissByUser() {
    if (!visible_) return;
    auto keep = shared_from_this();
    if (delegate_ && !delegate_->popoverControllerShouldDismissPopover(*this)) {
        std::weak_ptr<PopoverController> self = weak_from_this();
        // Escape removes the overlay entry before calling here, so after a refusal it must be
        // registered again or the next Escape would miss this popover.
        overlay::add(this, [self] {
            if (auto s = self.lock()) s->dismissByUser();
        });
        return;
    }
    dismissPopoverAnimated(true);
    if (delegate_) delegate_->popoverControllerDidDismissPopover(*this);
}

void PopoverController::dismissPopoverAnimated(bool animated) {
    if (!visible_) return;
    // Cleared first, so a nested dismissal from the calls below returns at once.
    visible_ = false;
    overlay::remove(this);
    // Taken before the erase, which may drop the last other reference. The finish step also
    // captures it, keeping the object alive until the fade ends.
    auto keep = shared_from_this();
    shown().erase(keep);
    ++generation_;
    ViewControllerPtr content = content_;
    if (content) content->beginAppearance(false, animated);
    // The catcher goes at once, not after the fade, so touches beside the popover reach the window
    // again.
    if (catcher_) catcher_->removeFromSuperview();
    catcher_.reset();
    // Moving the frame out lets the popover be presented again during the fade with a new frame,
    // while the finish step removes the old one.
    ViewPtr fv = std::move(frameView_);
    auto finish = [content, fv, this, keep] {
        if (fv) fv->removeFromSuperview();
        if (content) {
            // The content may already sit in a newer frame or belong to another popover, so the
            // view and the host link are undone only if they are still this showing's.
            if (content->isViewLoaded() && content->view()->superview() == fv.get()) content->view()->removeFromSuperview();
            if (content->popoverController() == this && !visible_) content->setHostingPopover(nullptr);
            content->endAppearance();
        }
    };
    if (!animated || !fv) {
        finish();
        return;
    }
    View::animateWithDuration(kFadeDuration, [fv] { fv->setAlpha(0); }, [finish](bool) { finish(); });
}


} // namespace ui

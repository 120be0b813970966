/*
 * Runs a sheet of buttons through one cycle of showing and closing. The three show methods reduce
 * their arguments to a rectangle, a view and perhaps a bar item, and hand them to present, which
 * builds the buttons and puts the sheet in a popover or over a dimmed window. Taps, an outside
 * close and direct calls all end in dismissWithClickedButtonIndex, whose finish step undoes what
 * present set up. Two flags guard the cycle: visible_ holds from present until finish, and
 * dismissing_ covers the closing stretch, so repeated requests fall through. A file-wide list owns
 * each sheet while it is shown.
 */
#include "platform/ui/alerts/ActionSheet.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/Path.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Overlay.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// Holds a strong reference to each sheet from present until finish, so a caller may drop its own
// pointer while the sheet is up.
std::vector<std::shared_ptr<ActionSheet>>& onScreen() {
    static std::vector<std::shared_ptr<ActionSheet>> v;
    return v;
}
} // namespace

std::shared_ptr<ActionSheet> ActionSheet::make(std::string title, ActionSheetDelegate* delegate, std::string cancel,
                                               std::string destructive, std::vector<std::string> others) {
    return std::make_shared<ActionSheet>(std::move(title), delegate, std::move(cancel), std::move(destructive), std::move(others));
}

ActionSheet::ActionSheet(std::string title, ActionSheetDelegate* delegate, std::string cancel, std::string destructive,
                         std::vector<std::string> others)
    : title_(std::move(title)), delegate_(delegate) {
    // The order of these pushes fixes the indices. With a destructive title, two others and a
    // cancel title they are 0, 1 and 2, and 3; an empty title adds no button and leaves its index
    // at −1.
    if (!destructive.empty()) {
        destructive_ = 0;
        buttons_.push_back(std::move(destructive));
    }
    for (auto& o : others) buttons_.push_back(std::move(o));
    if (!cancel.empty()) {
        cancel_ = int(buttons_.size());
        buttons_.push_back(std::move(cancel));
    }
    setAccessibilityViewIsModal(true);
}

// The overlay entry, the delayed calls and the popover's delegate are all tied to this raw
// pointer, so they are withdrawn before the memory goes.
ActionSheet::~ActionSheet() {
    overlay::remove(this);
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    if (popover_) popover_->setDelegate(nullptr);
}

int ActionSheet::addButtonWithTitle(std::string title) {
    if (cancel_ >= 0) {
        // The new button takes the cancel button's slot and pushes it up by one: with cancel at 3,
        // this answers 3 and cancel becomes 4.
        buttons_.insert(buttons_.begin() + cancel_, std::move(title));
        return cancel_++;
    }
    buttons_.push_back(std::move(title));
    return int(buttons_.size()) - 1;
}

std::string ActionSheet::buttonTitleAtIndex(int i) const {
    return i >= 0 && i < int(buttons_.size()) ? buttons_[std::size_t(i)] : std::string();
}

int ActionSheet::firstOtherButtonIndex() const {
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (i != cancel_ && i != destructive_) return i;
    return -1;
}

// Searches by stored index, since a position in buttonViews_ differs from the button's index once
// a cancel button has been left out.
Button* ActionSheet::buttonAtIndex(int index) const {
    for (auto& [i, b] : buttonViews_)
        if (i == index) return b.get();
    return nullptr;
}

void ActionSheet::showFromBarButtonItem(BarButtonItem& item, bool animated) {
    View* v = item.view();
    if (!v) {
        fnd::Log("An action sheet cannot be shown from an item that is on no bar");
        return;
    }
    present(Device::current().isPad(), v->bounds(), v, &item, animated);
}

void ActionSheet::showFromRect(const Rect& rect, View* inView, bool animated) {
    present(Device::current().isPad(), rect, inView, nullptr, animated);
}

void ActionSheet::showInView(View* view) {
    // A one-point rectangle at the view's centre gives a popover something to point at; the phone
    // layout ignores it. With no view, present falls back to the key window.
    Rect r = view ? Rect{view->bounds().midX(), view->bounds().midY(), 1, 1} : Rect{};
    present(Device::current().isPad(), r, view, nullptr, true);
}

// Starts from nothing at each presentation, so titles added since the last one appear. Buttons
// added while the sheet is up wait for the next showing.
void ActionSheet::buildButtons(bool withCancel) {
    for (auto& [i, b] : buttonViews_) b->removeFromSuperview();
    buttonViews_.clear();
    if (titleLabel_) titleLabel_->removeFromSuperview();
    titleLabel_.reset();
    bool modern = Device::current().systemMajorVersion() >= 7;
    if (!title_.empty()) {
        titleLabel_ = View::make<Label>();
        titleLabel_->setText(title_);
        titleLabel_->setFont(Font::systemFontOfSize(13));
        titleLabel_->setTextColor(modern ? Color::grey(0.45) : Color::white());
        titleLabel_->setTextAlignment(TextAlignment::Center);
        titleLabel_->setNumberOfLines(0);
        titleLabel_->setLineBreakMode(LineBreakMode::WordWrap);
        titleLabel_->setBackgroundColor(Color::clear());
        addSubview(titleLabel_);
    }
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    for (int i = 0; i < int(buttons_.size()); ++i) {
        if (i == cancel_ && !withCancel) continue;
        auto b = View::make<Button>();
        b->setTitle(buttons_[std::size_t(i)]);
        b->setFont(i == cancel_ ? Font::boldSystemFontOfSize(19) : Font::systemFontOfSize(19));
        Color c = i == destructive_ ? Color(1.0, 0.23, 0.19) : modern ? Color(0.0, 0.478, 1.0) : Color::white();
        b->setTitleColor(c);
        // The sheet owns the button and the button keeps this closure, so a strong reference here
        // would form a cycle and the sheet would never be freed.
        std::weak_ptr<ActionSheet> weak = self;
        b->addTarget(this, "tapped", ControlEventTouchUpInside, [weak, i](Control*) {
            if (auto s = weak.lock()) s->tapped(i);
        });
        buttonViews_.push_back({i, b});
        addSubview(b);
    }
}

void ActionSheet::layoutSubviews() {
    double w = bounds().width(), y = 0;
    if (titleLabel_) {
        // The label is inset 12 points on each side, hence w - 24, and gets 16 points of extra
        // height. present measures by the same formula, so the two must change together.
        double h = std::ceil(titleLabel_->font().sizeOfString(title_, w - 24).height) + 16;
        titleLabel_->setFrame({12, 0, w - 24, h});
        y = h;
    }
    for (auto& [i, b] : buttonViews_) {
        if (i == cancel_) y += 8;  // the cancel button stands apart
        b->setFrame({0, y, w, kButtonHeight});
        y += kButtonHeight;
    }
}

void ActionSheet::drawRect(GraphicsContext& ctx, const Rect&) {
    bool modern = Device::current().systemMajorVersion() >= 7;
    ctx.setFillColor(inPopover_ ? (modern ? Color::grey(0.97) : Color::clear())
                                : (modern ? Color::grey(0.97, 0.98) : Color(0.1, 0.1, 0.12, 0.92)));
    ctx.fillRect(bounds());
}

void ActionSheet::present(bool inPopover, const Rect& rect, View* inView, BarButtonItem* item, bool animated) {
    // visible_ stays set until finish has run, so showing a sheet that is still closing does
    // nothing.
    if (visible_) return;
    Window* win = inView ? inView->window() : Window::keyWindow();
    if (!win) {
        fnd::Log("An action sheet needs a view in a window: \"%@\"", title_);
        return;
    }
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    visible_ = true;
    dismissing_ = false;
    inPopover_ = inPopover;
    onScreen().push_back(self);
    // Told before the buttons are built, so a button the delegate adds in this call is still
    // shown.
    if (delegate_) delegate_->willPresentActionSheet(*this);
    buildButtons(!inPopover);
    double titleH = titleLabel_ ? std::ceil(titleLabel_->font().sizeOfString(title_, kPopoverWidth - 24).height) + 16 : 0;
    double gap = !inPopover && cancel_ >= 0 ? 8 : 0;
    // Counts the views built, not the titles. Three titles including cancel, without a heading,
    // give 8 + 3 × 44 = 140 on the phone and 2 × 44 = 88 in a popover.
    double height = titleH + gap + kButtonHeight * double(buttonViews_.size());
    std::weak_ptr<ActionSheet> weak = self;
    if (inPopover) {
        auto vc = std::make_shared<ViewController>();
        vc->setView(self);
        View::performWithoutAnimation([&] { setFrame({0, 0, kPopoverWidth, height}); });
        vc->setContentSizeForViewInPopover({kPopoverWidth, height});
        popover_ = std::make_shared<PopoverController>(vc);
        popover_->setDelegate(this);
        if (item) popover_->presentPopoverFromBarButtonItem(*item, PopoverArrowDirectionAny, animated);
        else popover_->presentPopoverFromRect(rect, inView, PopoverArrowDirectionAny, animated);
        layoutSubviews();
    } else {
        Rect wb = win->bounds();
        dimming_ = View::make(wb);
        dimming_->setBackgroundColor(Color::black().withAlpha(0.4));
        dimming_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        win->addSubview(dimming_);
        Rect target{0, wb.height() - height, wb.width(), height};
        // An animated sheet starts one height below its place: in a window 480 high, a sheet of
        // 140 starts at 480 and slides to 340.
        View::performWithoutAnimation([&] { setFrame(animated ? target.offsetBy(0, height) : target); });
        setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
        win->addSubview(self);
        layoutSubviews();
        if (animated) View::animateWithDuration(kSlideDuration, [this, target] { setFrame(target); });
        // Closing by this route passes the cancel index to the dismiss calls but reports no click,
        // unlike a tap outside the popover.
        overlay::add(this, [weak] {
            if (auto s = weak.lock()) s->dismissWithClickedButtonIndex(s->cancelButtonIndex(), true);
        });
    }
    // Runs after the opening animation, or at once without one. A sheet that has begun to close by
    // then gets no didPresent.
    auto presented = [weak] {
        auto s = weak.lock();
        if (s && s->visible_ && !s->dismissing_ && s->delegate_) s->delegate_->didPresentActionSheet(*s);
    };
    if (animated)
        fnd::RunLoop::main().performSelector(this, "didPresent", inPopover ? PopoverController::kFadeDuration : kSlideDuration,
                                             presented);
    else presented();
}

void ActionSheet::tapped(int index) {
    if (!visible_ || dismissing_) return;
    // Keeps the sheet alive while the delegate runs. If the delegate dismisses the sheet itself,
    // the call below returns at its guard and the delegate's index stands.
    auto keep = shared_from_this();
    if (delegate_) delegate_->actionSheetClickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
}

void ActionSheet::popoverControllerDidDismissPopover(PopoverController&) {
    // A tap outside a tablet sheet answers its cancel index.
    if (!visible_ || dismissing_) return;
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    // Without a cancel button no click is reported, but the sheet still closes, with index −1.
    if (delegate_ && cancel_ >= 0) delegate_->actionSheetClickedButtonAtIndex(*this, cancel_);
    dismissWithClickedButtonIndex(cancel_, true);
}

void ActionSheet::dismissWithClickedButtonIndex(int index, bool animated) {
    if (!visible_ || dismissing_) return;
    // Set before the delegate is called, so a dismiss made from within willDismiss returns at
    // once.
    dismissing_ = true;
    overlay::remove(this);
    auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
    if (delegate_) delegate_->actionSheetWillDismissWithButtonIndex(*this, index);
    // Holds the sheet strongly, because erasing it from the list may drop the last other
    // reference. The flags and the list are reset before didDismiss, so the delegate can show the
    // same sheet again from that call.
    auto finish = [self, index] {
        self->removeFromSuperview();
        if (self->dimming_) self->dimming_->removeFromSuperview();
        self->dimming_.reset();
        if (self->popover_) {
            self->popover_->setDelegate(nullptr);
            if (auto* vc = self->popover_->contentViewController()) vc->setView(nullptr);
        }
        self->popover_.reset();
        self->visible_ = false;
        self->dismissing_ = false;
        auto& v = onScreen();
        v.erase(std::remove(v.begin(), v.end(), self), v.end());
        if (self->delegate_) self->delegate_->actionSheetDidDismissWithButtonIndex(*self, index);
    };
    if (popover_) {
        // Read before the popover is told to close. If it was already gone there is no fade to
        // wait for, and finish runs directly.
        bool open = popover_->isPopoverVisible();
        popover_->dismissPopoverAnimated(animated);
        if (!animated || !open) {
            finish();
            return;
        }
        // The popover fades out; the sheet reports when it has gone.
        fnd::RunLoop::main().performSelector(this, "didDismiss", PopoverController::kFadeDuration, finish);
        return;
    }
    // A sheet that has been taken out of its superview has nothing to slide, so it finishes at
    // once.
    if (!animated || !superview()) {
        finish();
        return;
    }
    Rect f = frame();
    View::animateWithDuration(kSlideDuration, [this, f] {
        setFrame(f.offsetBy(0, f.height()));
        // The sheet slides down by its own height while the dimming fades. finish then runs
        // whatever the completion flag says, so the cleanup does not depend on the animation
        // ending normally.
        if (dimming_) dimming_->setAlpha(0);
    }, [finish](bool) { finish(); });
}

} // namespace ui

/*
 * Takes an alert from stored titles to views in the key window and back again. show() puts the
 * alert on a shared list that keeps it alive, builds a dimming view, labels and buttons, and fades
 * it in. A button tap and the overlay callback both end in dismissWithClickedButtonIndex, whose
 * finish step removes the views and leaves the list, after which the same object can be shown
 * again. visible_ covers the whole time from show() to the end of the fade-out, and dismissing_
 * marks its closing part, so repeated calls are dropped.
 */
#include "platform/ui/alerts/AlertView.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/Path.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Overlay.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// The list holds shared pointers, so a caller may let go of an alert right after show(). Alerts
// are appended, which gives the oldest-first order that visibleAlerts() passes on.
std::vector<std::shared_ptr<AlertView>>& onScreen() {
    static std::vector<std::shared_ptr<AlertView>> v;
    return v;
}
bool modern() { return Device::current().systemMajorVersion() >= 7; }
} // namespace

std::shared_ptr<AlertView> AlertView::make(std::string title, std::string message, AlertViewDelegate* delegate,
                                           std::string cancel, std::vector<std::string> others) {
    return std::make_shared<AlertView>(std::move(title), std::move(message), delegate, std::move(cancel), std::move(others));
}

// The height of 100 is a placeholder that layoutSubviews replaces. An empty cancel title makes no
// button and leaves cancel_ at -1: "No" with {"A", "B"} gives indexes 0, 1 and 2, while {"A", "B"}
// alone gives A index 0.
AlertView::AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancel,
                     std::vector<std::string> others)
    : View(Rect{0, 0, kWidth, 100}), title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    if (!cancel.empty()) {
        buttons_.push_back(std::move(cancel));
        cancel_ = 0;
    }
    for (auto& o : others) buttons_.push_back(std::move(o));
    setAccessibilityViewIsModal(true);
}

AlertView::~AlertView() { overlay::remove(this); }

// Stores the title and returns its index, so the third title gets 2. The Button itself is created
// in show(), from the titles stored by then.
int AlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    setNeedsLayout();
    return int(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int i) const {
    return i >= 0 && i < int(buttons_.size()) ? buttons_[std::size_t(i)] : std::string();
}

// With cancel_ at 0 and three titles this gives 1, with no cancel button 0, and with nothing but a
// cancel button -1.
int AlertView::firstOtherButtonIndex() const {
    for (int i = 0; i < int(buttons_.size()); ++i)
        if (i != cancel_) return i;
    return -1;
}

// Button views exist from show() until the dismissal finishes; outside that time the answer is
// null even for an index that has a title.
Button* AlertView::buttonAtIndex(int i) const {
    return i >= 0 && i < int(buttonViews_.size()) ? buttonViews_[std::size_t(i)].get() : nullptr;
}

// The pointers are borrowed: the list gives up its ownership when an alert finishes closing, so
// don't keep them beyond that.
std::vector<AlertView*> AlertView::visibleAlerts() {
    std::vector<AlertView*> out;
    for (auto& a : onScreen()) out.push_back(a.get());
    return out;
}

void AlertView::show() {
    // An alert that is still fading out counts as visible too, so showing it again has to wait for
    // the did-dismiss call.
    if (visible_) return;
    Window* win = Window::keyWindow();
    if (!win) {
        fnd::Log("An alert needs a key window: \"%@\"", title_);
        return;
    }
    // shared_from_this() needs the alert to be owned by a shared_ptr already, which is why make()
    // is the way to create one.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    visible_ = true;
    dismissing_ = false;
    onScreen().push_back(self);
    if (delegate_) delegate_->willPresentAlertView(*this);
    // The dimming view goes into the window before the alert does, so it lies beneath it.
    dimming_ = View::make(win->bounds());
    dimming_->setBackgroundColor(Color::black().withAlpha(0.4));
    dimming_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    win->addSubview(dimming_);
    // Labels and buttons are made now, so the layout below knows every button.
    titleLabel_ = View::make<Label>();
    messageLabel_ = View::make<Label>();
    for (auto* l : {titleLabel_.get(), messageLabel_.get()}) {
        l->setTextAlignment(TextAlignment::Center);
        l->setNumberOfLines(0);
        l->setLineBreakMode(LineBreakMode::WordWrap);
        l->setBackgroundColor(Color::clear());
        l->setTextColor(modern() ? Color::black() : Color::white());
    }
    addSubview(titleLabel_);
    addSubview(messageLabel_);
    titleLabel_->setText(title_);
    titleLabel_->setFont(Font::boldSystemFontOfSize(17));
    messageLabel_->setText(message_);
    messageLabel_->setFont(Font::systemFontOfSize(15));
    for (int i = 0; i < int(buttons_.size()); ++i) {
        auto b = View::make<Button>();
        b->setTitle(buttons_[std::size_t(i)]);
        b->setFont(i == cancel_ ? Font::boldSystemFontOfSize(17) : Font::systemFontOfSize(17));
        b->setTitleColor(modern() ? Color(0.0, 0.478, 1.0) : Color::white());
        // The alert owns its buttons, so a strong pointer in the handler would form a cycle and
        // the alert would never be freed. The index is captured by value, giving each button its
        // own.
        std::weak_ptr<AlertView> weak = self;
        b->addTarget(this, "tapped", ControlEventTouchUpInside, [weak, i](Control*) {
            if (auto a = weak.lock()) a->tapped(i);
        });
        buttonViews_.push_back(b);
        addSubview(b);
    }
    layoutSubviews();
    win->addSubview(self);
    std::weak_ptr<AlertView> weak = self;
    // Closing through the overlay reports the cancel index, which is -1 for an alert without a
    // cancel button, so delegates must accept that value.
    overlay::add(this, [weak] {
        if (auto a = weak.lock()) a->dismissWithClickedButtonIndex(a->cancelButtonIndex(), true);
    });
    View::performWithoutAnimation([&] { setAlpha(0); });
    // The alert may be closed during the fade-in. The flags are checked when the fade ends, so
    // that did-present isn't sent for an alert that is already leaving.
    View::animateWithDuration(kFadeDuration, [this] { setAlpha(1); }, [weak](bool) {
        auto a = weak.lock();
        if (a && a->visible_ && !a->dismissing_ && a->delegate_) a->delegate_->didPresentAlertView(*a);
    });
}

void AlertView::layoutSubviews() {
    // The labels exist only between show() and the end of the dismissal; a layout pass outside
    // that time has nothing to place.
    if (!titleLabel_) return;
    double inner = kWidth - 24, y = 16;
    for (auto* l : {titleLabel_.get(), messageLabel_.get()}) {
        // An empty text takes neither height nor gap. A title 20 high with no message moves y from
        // 16 to 44, and the extra 8 below puts the buttons at 52.
        if (l->text().empty()) {
            l->setFrame({12, y, inner, 0});
            continue;
        }
        double h = std::ceil(l->font().sizeOfString(l->text(), inner).height);
        l->setFrame({12, y, inner, h});
        y += h + 8;
    }
    y += 8;
    std::size_t n = buttonViews_.size();
    // With cancel_ at 1, left is 1 and the other button is 1 - 1 = 0. Without a cancel button the
    // two keep the order in which they were added.
    if (n == 2) {
        // Two buttons side by side, the cancel button on the left.
        int left = cancel_ >= 0 ? cancel_ : 0;
        buttonViews_[std::size_t(left)]->setFrame({0, y, kWidth / 2, 44});
        buttonViews_[std::size_t(1 - left)]->setFrame({kWidth / 2, y, kWidth / 2, 44});
        y += 44;
    } else {
        // Stacked, the cancel button last.
        for (std::size_t i = 0; i < n; ++i) {
            // Three buttons with cancel_ at 0 are placed as 1, 2, 0. A single button takes this
            // branch as well and fills the width.
            if (int(i) == cancel_) continue;
            buttonViews_[i]->setFrame({0, y, kWidth, 44});
            y += 44;
        }
        if (cancel_ >= 0 && std::size_t(cancel_) < n) {
            buttonViews_[std::size_t(cancel_)]->setFrame({0, y, kWidth, 44});
            y += 44;
        }
    }
    Rect f{0, 0, kWidth, y};
    // Centring needs a superview; without one the origin stays at 0, 0. In a view 320 wide, x is
    // (320 - 280) / 2 = 20.
    if (auto* sup = superview()) {
        Rect b = sup->bounds();
        f.origin = {std::round((b.width() - kWidth) / 2), std::round((b.height() - y) / 2)};
    }
    View::performWithoutAnimation([&] { setFrame(f); });
    setNeedsDisplay();
}

void AlertView::drawRect(GraphicsContext& ctx, const Rect&) {
    ctx.setFillColor(modern() ? Color::grey(0.97, 0.98) : Color(0.05, 0.12, 0.32, 0.9));
    ctx.fillPath(Path::roundedRect(bounds(), 8));
}

void AlertView::tapped(int index) {
    if (!visible_ || dismissing_) return;
    // The delegate may dismiss the alert from the clicked call, and that can drop the list's
    // reference. The local pointer keeps the object alive for the dismiss call below, which then
    // returns at its guard.
    auto keep = shared_from_this();
    if (delegate_) delegate_->alertViewClickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
}

void AlertView::dismissWithClickedButtonIndex(int index, bool animated) {
    if (!visible_ || dismissing_) return;
    // Set before the delegate is told, so a dismiss call made from inside will-dismiss returns at
    // the guard above.
    dismissing_ = true;
    overlay::remove(this);
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (delegate_) delegate_->alertViewWillDismissWithButtonIndex(*this, index);
    // The closure owns the alert, so it outlives its removal from the list and can still be handed
    // to did-dismiss.
    auto finish = [self, index] {
        self->removeFromSuperview();
        if (self->dimming_) self->dimming_->removeFromSuperview();
        self->dimming_.reset();
        for (auto& b : self->buttonViews_) b->removeFromSuperview();
        self->buttonViews_.clear();
        if (self->titleLabel_) self->titleLabel_->removeFromSuperview();
        if (self->messageLabel_) self->messageLabel_->removeFromSuperview();
        self->titleLabel_.reset();
        self->messageLabel_.reset();
        // The flags and the list are reset before did-dismiss is sent, so the delegate finds the
        // alert closed and may show it again from there.
        self->visible_ = false;
        self->dismissing_ = false;
        auto& v = onScreen();
        v.erase(std::remove(v.begin(), v.end(), self), v.end());
        if (self->delegate_) self->delegate_->alertViewDidDismissWithButtonIndex(*self, index);
    };
    if (!animated) {
        finish();
        return;
    }
    View::animateWithDuration(kFadeDuration, [this] { setAlpha(0); if (dimming_) dimming_->setAlpha(0); },
                              [finish](bool) { finish(); });
}

} // namespace ui

#pragma once
// A modal message with buttons. The cancel button (when named) is index 0, the others follow in
// the order added. Will- and did-dismiss reach the delegate however the alert closes: a tap,
// Escape or dismissWithClickedButtonIndex. The newest alert shows on top. Main thread only.

#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView&, int index) { (void)index; }
    virtual void willPresentAlertView(AlertView&) {}
    virtual void didPresentAlertView(AlertView&) {}
    virtual void alertViewWillDismissWithButtonIndex(AlertView&, int index) { (void)index; }
    virtual void alertViewDidDismissWithButtonIndex(AlertView&, int index) { (void)index; }
};

class AlertView : public View {
public:
    static constexpr double kWidth = 280, kFadeDuration = 0.2;
    static std::shared_ptr<AlertView> make(std::string title, std::string message, AlertViewDelegate* delegate,
                                           std::string cancelButtonTitle = {},
                                           std::vector<std::string> otherButtonTitles = {});
    AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancelButtonTitle,
              std::vector<std::string> otherButtonTitles);
    ~AlertView() override;

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); setNeedsLayout(); }
    const std::string& message() const { return message_; }
    void setMessage(std::string m) { message_ = std::move(m); setNeedsLayout(); }
    AlertViewDelegate* delegate() const { return delegate_; }
    void setDelegate(AlertViewDelegate* d) { delegate_ = d; }
    /** Anything the owner keeps with the alert (a track, a path...). */
    const std::any& userObject() const { return userObject_; }
    void setUserObject(std::any o) { userObject_ = std::move(o); }

    int addButtonWithTitle(std::string title);
    std::string buttonTitleAtIndex(int index) const;
    int numberOfButtons() const { return int(buttons_.size()); }
    int cancelButtonIndex() const { return cancel_; }
    void setCancelButtonIndex(int i) { cancel_ = i; }
    int firstOtherButtonIndex() const;
    /** The button of an index, laid out on the alert (for tests and screen readers). */
    Button* buttonAtIndex(int index) const;

    bool isVisible() const { return visible_; }
    /** Shows the alert in the key window, above everything (and above older alerts). */
    void show();
    /** Closes it as if the button were tapped, without the clicked call. */
    void dismissWithClickedButtonIndex(int index, bool animated);
    /** The alerts on screen, oldest first. */
    static std::vector<AlertView*> visibleAlerts();

    void layoutSubviews() override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

private:
    void tapped(int index);
    std::string title_, message_;
    AlertViewDelegate* delegate_;
    std::any userObject_;
    std::vector<std::string> buttons_;
    int cancel_ = -1;
    bool visible_ = false, dismissing_ = false;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    std::vector<std::shared_ptr<Button>> buttonViews_;
    ViewPtr dimming_;
};

using AlertViewPtr = std::shared_ptr<AlertView>;

} // namespace ui

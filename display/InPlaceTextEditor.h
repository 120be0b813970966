#pragma once
// Renaming in place: a text field opens over the label or button that shows a name, holding its
// text, while the rest of the screen dims behind a black backdrop. A line above the keyboard can
// show a message (why a name is not accepted). Tapping the backdrop cancels; the caller confirms
// with confirmAndDismiss, which writes the text back into the target. Posting
// kInPlaceEditorDismissNotification closes every open editor without touching its target.
// Every change the user makes passes the field's should-change-characters, paste and input
// methods included, so a delegate's character filter cannot be bypassed. Main thread only.

#include "platform/ui/Controls.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Font;
class Toolbar;
class ViewController;
} // namespace ui

inline constexpr const char* kInPlaceEditorDismissNotification = "com.brantolux.inplaceeditor.dismiss";

/** A view that shows a title but is neither a label nor a button can offer it through this. */
class TitledView {
public:
    virtual ~TitledView() = default;
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
};

/** The dimming backdrop: every touch on it sends its action with the backdrop. */
class TappyView : public ui::View {
public:
    /** The target is held weakly; the action is sent only while it lives. */
    static std::shared_ptr<TappyView> tappyTarget(std::weak_ptr<const void> target,
                                                  std::function<void(TappyView*)> selector);
    TappyView() : ui::View(ui::Rect{}) {}
    void touchesBegan(const ui::TouchSet& touches) override;

private:
    std::weak_ptr<const void> target_;
    std::function<void(TappyView*)> selector_;
};

class InPlaceTextEditor : public ui::TextField {
public:
    static constexpr double kMinimumWidth = 200;
    static constexpr double kBarHeight = 33;
    static constexpr double kRemoveDelay = 0.5;

    /** The target's frame widened to 200 points about its centre, and with a font at least as high
        as "Ij" + 4, about its vertical centre. */
    static ui::Rect frameFromTarget(const ui::View& target, const std::optional<ui::Font>& font);
    /** An editor for the target, not yet placed. */
    static std::shared_ptr<InPlaceTextEditor> initWithTarget(const std::shared_ptr<ui::View>& target);
    /** An editor placed over the target, with the backdrop over the controller's view's superview;
        the view tree keeps it. The caller adds its actions and delegate, then calls becomeFirstResponder. */
    static std::shared_ptr<InPlaceTextEditor> editorWithTarget(const std::shared_ptr<ui::View>& target,
                                                               ui::ViewController& controller);

    /** Use the class operations; a directly made editor has no backdrop action. */
    explicit InPlaceTextEditor(const std::shared_ptr<ui::View>& target);
    ~InPlaceTextEditor() override;

    /** Fades out and back over the target; both views leave 0.5 s later. A second call does nothing. */
    void dismiss();
    bool isDismissed() const { return dismissed_; }
    void prescrollComplete();
    const std::string& message() const;
    /** An empty text hides the bar above the keyboard, any other shows it; it fades only when its
        alpha must change. */
    void setMessage(const std::string& text);
    bool becomeFirstResponder() override;

    /** The target's text: a label's or a field's text, a button's normal title, a TitledView's title. */
    std::string getTargetText() const;
    void setTargetText(const std::string& text);
    void backgroundTapped(TappyView* backdrop);
    void confirmAndDismiss();

    std::shared_ptr<ui::View> target() const { return target_.lock(); }
    TappyView* shader() const { return shader_.get(); }
    ui::Label* messageView() const { return messageView_.get(); }
    ui::Toolbar* messageBar() const;
    ui::Rect preferredFrame() const { return preferredFrame_; }
    ui::Rect onScreenFrame() const { return onScreenFrame_; }

private:
    // The target is weak: a label or button may go with its screen while the editor is open.
    std::weak_ptr<ui::View> target_;
    std::shared_ptr<TappyView> shader_;
    std::shared_ptr<ui::Label> messageView_;
    ui::Rect preferredFrame_;
    ui::Rect onScreenFrame_;
    bool dismissed_ = false;
};

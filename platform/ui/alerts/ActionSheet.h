#pragma once
// A choice among commands. The destructive button (when named) is index 0, the others follow in
// the order added and the cancel button (when named) comes last; without one the cancel index is
// −1. On the tablet the sheet shows in a popover without its cancel button, and a tap outside
// closes it with the cancel index; on the phone it slides up from the bottom. Will- and
// did-dismiss reach the delegate however it closes. Main thread only.

#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/PopoverController.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

class ActionSheet;

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet&, int index) { (void)index; }
    virtual void willPresentActionSheet(ActionSheet&) {}
    virtual void didPresentActionSheet(ActionSheet&) {}
    virtual void actionSheetWillDismissWithButtonIndex(ActionSheet&, int index) { (void)index; }
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet&, int index) { (void)index; }
};

class ActionSheet : public View, private PopoverControllerDelegate {
public:
    static constexpr double kSlideDuration = 0.3, kButtonHeight = 44, kPopoverWidth = 272;
    static std::shared_ptr<ActionSheet> make(std::string title, ActionSheetDelegate* delegate,
                                             std::string cancelButtonTitle = {}, std::string destructiveButtonTitle = {},
                                             std::vector<std::string> otherButtonTitles = {});
    ActionSheet(std::string title, ActionSheetDelegate* delegate, std::string cancelButtonTitle,
                std::string destructiveButtonTitle, std::vector<std::string> otherButtonTitles);
    ~ActionSheet() override;

    const std::string& title() const { return title_; }
    ActionSheetDelegate* delegate() const { return delegate_; }
    void setDelegate(ActionSheetDelegate* d) { delegate_ = d; }

    /** Adds a button before the cancel button; answers its index. */
    int addButtonWithTitle(std::string title);
    std::string buttonTitleAtIndex(int index) const;
    int numberOfButtons() const { return int(buttons_.size()); }
    int cancelButtonIndex() const { return cancel_; }
    int destructiveButtonIndex() const { return destructive_; }
    int firstOtherButtonIndex() const;
    /** The button of an index while shown, or null (the tablet shows no cancel button). */
    Button* buttonAtIndex(int index) const;

    void showFromBarButtonItem(BarButtonItem& item, bool animated);
    void showFromRect(const Rect& rect, View* inView, bool animated);
    void showInView(View* view);
    void dismissWithClickedButtonIndex(int index, bool animated);
    bool isVisible() const { return visible_; }
    /** The popover of a tablet sheet while shown. */
    PopoverController* popover() const { return popover_.get(); }

    void layoutSubviews() override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

private:
    void present(bool inPopover, const Rect& rect, View* inView, BarButtonItem* item, bool animated);
    void buildButtons(bool withCancel);
    void tapped(int index);
    void popoverControllerDidDismissPopover(PopoverController&) override;

    std::string title_;
    ActionSheetDelegate* delegate_;
    std::vector<std::string> buttons_;
    int cancel_ = -1, destructive_ = -1;
    bool visible_ = false, dismissing_ = false, inPopover_ = false;
    std::shared_ptr<Label> titleLabel_;
    std::vector<std::pair<int, std::shared_ptr<Button>>> buttonViews_;
    ViewPtr dimming_;
    PopoverControllerPtr popover_;
};

using ActionSheetPtr = std::shared_ptr<ActionSheet>;

} // namespace ui

#pragma once
// The small tooltip that shows a value while a finger drags something: a dark, glossy, rounded
// bubble with one line of white text and an arrow at the middle of its bottom edge. It floats in
// a container, its arrow tip kept on a point given in a target view's coordinates, fades in when
// made and out when dismissed. Main thread only.

#include "platform/ui/Controls.h"
#include "platform/ui/Gradient.h"
#include "platform/ui/Path.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>

class PopupBubbleView : public ui::View {
public:
    static constexpr double kBodyHeight = 23;
    static constexpr double kHeight = 31;
    static constexpr double kArrowHalfWidth = 8;
    static constexpr double kRemoveDelay = 0.5;

    /** A bubble added to `container`, fading in; the container keeps it, the caller need not.
        The caller sets the arrow target and the text right afterwards. */
    static std::shared_ptr<PopupBubbleView> popupBubbleWithTarget(const std::shared_ptr<ui::View>& target,
                                                                  ui::View* container);
    /** The same with the target's superview as container. */
    static std::shared_ptr<PopupBubbleView> popupBubbleWithTarget(const std::shared_ptr<ui::View>& target);

    /** Made by the class operations; not yet in a container. */
    explicit PopupBubbleView(const std::shared_ptr<ui::View>& target);
    ~PopupBubbleView() override;

    /** The outline of a bubble `width` wide: a 23-point body with corners of min(8, width / 2) and
        an arrow 16 wide and 8 deep whose tip is the middle of the bottom edge. */
    static ui::Path newBubblePath(double width);
    ui::Path newBubblePath() const { return newBubblePath(bounds().width()); }

    /** Fades out and leaves its superview 0.5 s after the fade began. A second call does nothing. */
    void dismiss();
    bool isDismissing() const { return dismissing_; }

    std::string text() const { return textLabel_->text(); }
    /** Does not resize the bubble. */
    void setText(const std::string& text) { textLabel_->setText(text); }
    /** Fits the width to the text (+16), keeping the horizontal centre and the height. */
    void sizeToFit() override;

    /** The arrow tip in the target's coordinates; (0, 0) without a target. */
    ui::Point arrowTarget() const;
    /** Moves the bubble, keeping its size, so its arrow tip lies on the point (target coordinates). */
    void setArrowTarget(ui::Point p);

    ui::Label* textLabel() const { return textLabel_.get(); }
    std::shared_ptr<ui::View> target() const { return target_.lock(); }
    void setTarget(const std::shared_ptr<ui::View>& t) { target_ = t; }
    const ui::GradientPtr& gradient() const { return gradient_; }

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

private:
    void attach(ui::View* container);

    std::shared_ptr<ui::Label> textLabel_;
    std::weak_ptr<ui::View> target_;
    ui::GradientPtr gradient_;
    bool dismissing_ = false;
};

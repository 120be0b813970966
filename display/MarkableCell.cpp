/*
 * Drives a table row's mark circle, background and Selected trait from one flag. setMarked changes
 * the flag and reflectMarkedStatus paints it, which also happens when editing begins. setEditing
 * makes the circle on first use and afterwards only hides it, while layoutSubviews is what brings
 * it to x 0. The image names have their own lock; the flag and the views have none.
 */
#include "display/MarkableCell.h"

#include "display/VelmoraTableController.h"
#include "platform/ui/Controls.h"

using namespace ui;

MarkableCell::MarkableCell(TableViewCellStyle style, std::string reuseIdentifier, const Rect& frame)
    : TableViewCell(style, std::move(reuseIdentifier), frame) {
    VelmoraTableController::registerResources();  // the mark artwork
}

MarkableCell::~MarkableCell() = default;

void MarkableCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    if (!markView_) return;
    Rect f = markView_->frame();
    // Only x changes here; y, width and height stay as setEditing first took them from the content
    // view.
    markView_->setFrame({isEditing() ? 0 : kHiddenMarkX, f.minY(), f.width(), f.height()});
}

void MarkableCell::reflectMarkedStatus() {
    // Before the first editing there is no circle, so a mark set then shows only in the background
    // and the trait.
    if (markView_) markView_->setImage(Image::imageNamed(marked_ ? markedImageName() : unmarkedImageName()));
    setBackgroundColor(marked_ ? kMarkedBackground : Color::white());
    AccessibilityTraits t = accessibilityTraits();
    setAccessibilityTraits(marked_ ? (t | AccessibilityTraitSelected) : (t & ~AccessibilityTraitSelected));
}

void MarkableCell::setEditing(bool editing, bool animated) {
    if (editing) {
        Rect c = contentView()->frame();
        if (!markView_) {
            markView_ = View::make<ImageView>(Rect{kHiddenMarkX, c.minY(), kMarkWidth, c.height()});
            markView_->setContentMode(ContentMode::Center);
            markView_->setAlpha(0);
            addSubview(markView_);
        } else {
            Rect f = markView_->frame();
            markView_->setFrame({kHiddenMarkX, f.minY(), f.width(), f.height()});
        }
        markView_->setImage(Image::imageNamed(unmarkedImageName()));
        auto mark = markView_;
        if (animated) View::animateWithDuration(kFadeIn, [mark] { mark->setAlpha(1); });
        else View::performWithoutAnimation([&] { mark->setAlpha(1); });
        setSelectionStyle(TableViewCellSelectionStyle::None);
        // Repaints from the flag, since a row marked before editing would otherwise keep the
        // unmarked image just set.
        reflectMarkedStatus();
    } else {
        // Unmarking belongs in this block so that the background changes in the same animation as
        // the fade.
        auto leave = [this] {
            setMarked(false);
            if (markView_) {
                markView_->setAlpha(0);
                // From x 0 the circle slides to -10 as it fades; the next layout outside editing
                // parks it at -35.
                markView_->setFrame(markView_->frame().offsetBy(-10, 0));
            }
        };
        if (animated) {
            View::beginAnimations();
            leave();
            View::commitAnimations();
        } else {
            leave();
        }
        setSelectionStyle(TableViewCellSelectionStyle::Blue);
    }
    TableViewCell::setEditing(editing, animated);
}

void MarkableCell::setMarked(bool marked) {
    if (marked == marked_) return;
    marked_ = marked;
    reflectMarkedStatus();
}

std::string MarkableCell::unmarkedImageName() const {
    std::lock_guard g(nameLock_);
    return unmarkedImageName_;
}

// Does not repaint: the new name shows at the next reflectMarkedStatus.
void MarkableCell::setUnmarkedImageName(std::string name) {
    std::lock_guard g(nameLock_);
    unmarkedImageName_ = std::move(name);
}

std::string MarkableCell::markedImageName() const {
    std::lock_guard g(nameLock_);
    return markedImageName_;
}

void MarkableCell::setMarkedImageName(std::string name) {
    std::lock_guard g(nameLock_);
    markedImageName_ = std::move(name);
}

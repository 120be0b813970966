/*
 * Shows one grid item's state by switching the alpha of stacked background images and turns
 * touches into taps for the owner. Outside editing, the touch methods drive setHighlighted, and
 * the highlight left at the end decides whether a tap is reported; in editing, only touchesBegan
 * acts. The cell does not mark itself: setMarked is called from outside, or by setEditing when
 * editing ends.
 */
#include "app/GridViewCell.h"

#include "platform/foundation/Localization.h"

#include <vector>

using namespace ui;

BrowserCollectionItemCell::BrowserCollectionItemCell(const Rect& frame) : View(frame) {
    backgroundView_ = View::make<ImageView>(bounds());
    backgroundView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    addSubview(backgroundView_);
    // The default is 20 points in from the bottom right corner of the initial frame, so (108, 108)
    // for a 128-point square. Later resizing does not move it.
    markerPosition_ = {bounds().width() - 20, bounds().height() - 20};
}

// The overlay starts transparent and goes directly above the normal background, so it stays
// beneath the item's content.
std::shared_ptr<ImageView> BrowserCollectionItemCell::makeBackground(const ImagePtr& image) {
    auto v = View::make<ImageView>(bounds());
    v->setImage(image);
    v->setAlpha(0);
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    insertSubviewAbove(v, backgroundView_.get());
    return v;
}

void BrowserCollectionItemCell::setMarked(bool marked) {
    marked_ = marked;
    // The overlay is made on first use, so a cell that is never marked carries no extra view.
    if (marked && !markedBackgroundView_) markedBackgroundView_ = makeBackground(markedBackgroundImage_);
    backgroundView_->setAlpha(marked ? 0 : 1);
    if (markedBackgroundView_) markedBackgroundView_->setAlpha(marked ? 1 : 0);
    if (markerView_) markerView_->setImage(marked ? markedImage_ : unmarkedImage_);
}

void BrowserCollectionItemCell::setEditing(bool editing) {
    editing_ = editing;
    if (editing && !markerView_) {
        // The marker appears where it belongs, fading in with the caller's animation.
        bool enabled = View::areAnimationsEnabled();
        View::setAnimationsEnabled(false);
        markerView_ = View::make<ImageView>(unmarkedImage_);
        Size s = unmarkedImage_ ? unmarkedImage_->size() : Size{};
        markerView_->setFrame({0, 0, s.width, s.height});
        markerView_->setCenter(markerPosition_);
        markerView_->setAlpha(0);
        addSubview(markerView_);
        // Restores the former setting instead of turning animations on, as the caller may have
        // them off.
        View::setAnimationsEnabled(enabled);
    }
    // Runs outside the block above, so a new marker goes from alpha 0 to 1 within the caller's
    // animation.
    if (markerView_) markerView_->setAlpha(editing ? 1 : 0);
    if (!editing) setMarked(false);
}

void BrowserCollectionItemCell::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    if (highlighted && !highlightedBackgroundView_)
        highlightedBackgroundView_ = makeBackground(highlightedBackgroundImage_);
    if (highlightedBackgroundView_) highlightedBackgroundView_->setAlpha(highlighted ? 1 : 0);
    backgroundView_->setAlpha(highlighted ? 0 : 1);
    applyHighlighting(highlighted, this);
}

void BrowserCollectionItemCell::applyHighlighting(bool highlighted, View* parent) {
    for (const ViewPtr& v : std::vector<ViewPtr>(parent->subviews())) {
        if (auto* l = dynamic_cast<Label*>(v.get())) l->setHighlighted(highlighted);
        else if (auto* c = dynamic_cast<Control*>(v.get())) c->setHighlighted(highlighted);
        applyHighlighting(highlighted, v.get());
    }
}

// Until the overlay exists the image is just kept for makeBackground; after that the view is
// updated too.
void BrowserCollectionItemCell::setMarkedBackgroundImage(ImagePtr image) {
    markedBackgroundImage_ = std::move(image);
    if (markedBackgroundView_) markedBackgroundView_->setImage(markedBackgroundImage_);
}

void BrowserCollectionItemCell::setHighlightedBackgroundImage(ImagePtr image) {
    highlightedBackgroundImage_ = std::move(image);
    if (highlightedBackgroundView_) highlightedBackgroundView_->setImage(highlightedBackgroundImage_);
}

void BrowserCollectionItemCell::tapped() {
    if (owner_) owner_->browserItemTapped(this);
}

// An editing tap is reported here, and the other touch methods return early in that mode, so it is
// not reported again when the finger lifts.
void BrowserCollectionItemCell::touchesBegan(const TouchSet&) {
    if (!editing_) setHighlighted(true);
    else tapped();
}

void BrowserCollectionItemCell::touchesMoved(const TouchSet& touches) {
    if (editing_ || touches.empty()) return;
    Point p = touches.front()->locationInView(this);
    // The right and bottom edges count as outside: in a cell 128 wide, x = 127 is inside and x =
    // 128 is not.
    bool inside = p.x >= 0 && p.y >= 0 && p.x < bounds().width() && p.y < bounds().height();
    // Acts only on a crossing of the edge, since each change walks the whole subview tree.
    if (inside != highlighted_) setHighlighted(inside);
}

void BrowserCollectionItemCell::touchesEnded(const TouchSet&) {
    if (editing_) return;
    // Read before the highlight is cleared: it tells whether the finger was last inside. The owner
    // then hears the tap with the cell back in its normal look.
    bool was = highlighted_;
    setHighlighted(false);
    if (was) tapped();
}

void BrowserCollectionItemCell::touchesCancelled(const TouchSet&) {
    if (!editing_) setHighlighted(false);
}

std::string BrowserCollectionItemCell::accessibilityLabel() const {
    std::string label = View::accessibilityLabel();
    // The leading space is part of the localization key.
    if (marked_) label += fnd::L(" (Selected)");
    return label;
}

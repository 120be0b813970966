#pragma once
// The project item of the grid: a background image that switches between the normal,
// highlighted and marked images, a selection marker while editing, and touch handling that
// reports taps to its owner. In editing mode the tap is reported as the finger goes down, so a
// mark flips even when the finger then scrolls the grid. Main thread.

#include "app/GridView.h"

class BrowserCollectionItemCell;

/** Told of taps on an item; not owned by the cell. */
class BrowserCollectionItemOwner {
public:
    virtual ~BrowserCollectionItemOwner() = default;
    virtual void browserItemTapped(BrowserCollectionItemCell* cell) = 0;
};

class BrowserCollectionItemCell : public ui::View, public CollectionViewCell {
public:
    explicit BrowserCollectionItemCell(const ui::Rect& frame = {});

    // CollectionViewCell
    ui::IndexPath indexPath() const override { return indexPath_; }
    void setIndexPath(const ui::IndexPath& ip) override { indexPath_ = ip; }
    bool marked() const override { return marked_; }
    void setMarked(bool marked) override;
    bool editing() const override { return editing_; }
    void setEditing(bool editing) override;
    std::optional<bool> rendered() const override { return hasBeenRendered_; }
    void setRendered() override { hasBeenRendered_ = true; }

    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    /** Passes the state to every descendant that takes one (labels and controls), depth first. */
    static void applyHighlighting(bool highlighted, ui::View* parent);

    BrowserCollectionItemOwner* owner() const { return owner_; }
    void setOwner(BrowserCollectionItemOwner* owner) { owner_ = owner; }
    ui::ImagePtr backgroundImage() const { return backgroundView_->image(); }
    void setBackgroundImage(ui::ImagePtr image) { backgroundView_->setImage(std::move(image)); }
    ui::ImagePtr markedBackgroundImage() const { return markedBackgroundImage_; }
    void setMarkedBackgroundImage(ui::ImagePtr image);
    ui::ImagePtr highlightedBackgroundImage() const { return highlightedBackgroundImage_; }
    void setHighlightedBackgroundImage(ui::ImagePtr image);
    ui::ImagePtr markedImage() const { return markedImage_; }
    void setMarkedImage(ui::ImagePtr image) { markedImage_ = std::move(image); }
    ui::ImagePtr unmarkedImage() const { return unmarkedImage_; }
    void setUnmarkedImage(ui::ImagePtr image) { unmarkedImage_ = std::move(image); }
    ui::Point markerPosition() const { return markerPosition_; }
    void setMarkerPosition(ui::Point p) { markerPosition_ = p; }

    ui::ImageView* backgroundView() const { return backgroundView_.get(); }
    ui::ImageView* markedBackgroundView() const { return markedBackgroundView_.get(); }
    ui::ImageView* highlightedBackgroundView() const { return highlightedBackgroundView_.get(); }
    ui::ImageView* markerView() const { return markerView_.get(); }

    void touchesBegan(const ui::TouchSet& touches) override;
    void touchesMoved(const ui::TouchSet& touches) override;
    void touchesEnded(const ui::TouchSet& touches) override;
    void touchesCancelled(const ui::TouchSet& touches) override;

    /** The project name the data source set, followed by " (Selected)" when marked. */
    std::string accessibilityLabel() const override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }

private:
    std::shared_ptr<ui::ImageView> makeBackground(const ui::ImagePtr& image);
    void tapped();

    bool marked_ = false, editing_ = false, highlighted_ = false;
    BrowserCollectionItemOwner* owner_ = nullptr;
    ui::IndexPath indexPath_;
    ui::ImagePtr markedBackgroundImage_, highlightedBackgroundImage_, markedImage_, unmarkedImage_;
    std::shared_ptr<ui::ImageView> backgroundView_, markedBackgroundView_, highlightedBackgroundView_, markerView_;
    ui::Point markerPosition_;
    bool hasBeenRendered_ = false;
};

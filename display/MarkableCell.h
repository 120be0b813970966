#pragma once
// A table row that can be marked in editing mode, for lists in which several rows are chosen at
// once. Entering editing brings in a mark circle at the left; a marked row shows the marked circle
// and a pale blue background, and carries the Selected trait. Leaving editing unmarks the row.
// Main thread only.

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <mutex>
#include <string>

class MarkableCell : public ui::TableViewCell {
public:
    static constexpr double kHiddenMarkX = -35;
    static constexpr double kMarkWidth = 44;
    static constexpr double kFadeIn = 0.5;
    static constexpr ui::Color kMarkedBackground{0.889, 0.927, 0.977, 1.0};

    MarkableCell(ui::TableViewCellStyle style, std::string reuseIdentifier, const ui::Rect& frame = {0, 0, 320, 44});
    ~MarkableCell() override;

    void layoutSubviews() override;
    void reflectMarkedStatus();
    void setEditing(bool editing, bool animated) override;

    bool marked() const { return marked_; }
    /** A different value is stored and shown; the same value changes nothing. */
    void setMarked(bool marked);
    std::string unmarkedImageName() const;
    void setUnmarkedImageName(std::string name);
    std::string markedImageName() const;
    void setMarkedImageName(std::string name);
    /** The mark circle, made the first time the cell enters editing. */
    ui::ImageView* markView() const { return markView_.get(); }

private:
    bool marked_ = false;
    std::shared_ptr<ui::ImageView> markView_;
    mutable std::mutex nameLock_;
    std::string unmarkedImageName_ = "Unmarked List Item Circle.png";
    std::string markedImageName_ = "Marked List Item Circle.png";
};

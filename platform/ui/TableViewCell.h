#pragma once
// A table row: a content view holding the standard text labels and image view, an accessory at the
// right, a background and a selected background behind the content, and in editing mode an editing
// control at the left. layoutSubviews places every standard subview from the cell's bounds alone,
// on every pass, so that a subclass may move them after the base layout without its changes piling
// up from one pass to the next. Main thread only.

#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ui {

enum class TableViewCellStyle : std::int32_t { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class TableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class TableViewCellSelectionStyle { None, Blue, Gray };
enum class TableViewCellEditingStyle { None, Delete, Insert };

class TableViewCell;
using TableViewCellPtr = std::shared_ptr<TableViewCell>;

class TableViewCell : public View {
public:
    static constexpr double kMargin = 10;            // text and image inset from the content's edges
    static constexpr double kEditingIndent = 38;     // content shift while editing
    static constexpr double kAccessoryMargin = 5;    // accessory inset from the cell's right edge
    static constexpr double kAccessorySize = 20;     // standard accessories are square
    static constexpr double kDeleteButtonWidth = 72;

    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier, const Rect& frame = {0, 0, 320, 44});
    ~TableViewCell() override;
    template <class T = TableViewCell, class... A>
    static std::shared_ptr<T> make(A&&... args) {
        return std::make_shared<T>(std::forward<A>(args)...);
    }

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    /** Called when the table hands the cell out again; the base clears selection and highlight. */
    virtual void prepareForReuse();

    // Standard subviews
    View* contentView() const { return content_.get(); }
    Label* textLabel() const { return text_.get(); }
    /** Null in the default style. */
    Label* detailTextLabel() const { return detail_.get(); }
    ImageView* imageView() const { return image_.get(); }

    // Accessory
    TableViewCellAccessoryType accessoryType() const { return accessory_; }
    void setAccessoryType(TableViewCellAccessoryType t);
    View* accessoryView() const { return accessoryView_.get(); }
    /** A custom accessory, shown instead of the standard one. */
    void setAccessoryView(ViewPtr v);
    TableViewCellAccessoryType editingAccessoryType() const { return editingAccessory_; }
    void setEditingAccessoryType(TableViewCellAccessoryType t);
    /** The view showing the accessory now (custom or standard), or null. */
    View* currentAccessoryView() const { return shownAccessory_.get(); }
    /** Called when a detail-disclosure button is tapped; the table sets it. */
    std::function<void(TableViewCell&)> onAccessoryButtonTapped;

    // Backgrounds
    View* backgroundView() const { return background_.get(); }
    void setBackgroundView(ViewPtr v);
    /** Made for the selection style when none was set. */
    View* selectedBackgroundView() const;
    void setSelectedBackgroundView(ViewPtr v);

    // State
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle s) { selectionStyle_ = s; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    /** The style of the editing control, set by the table from its delegate. */
    TableViewCellEditingStyle editingStyle() const { return editingStyle_; }
    void setEditingStyle(TableViewCellEditingStyle s);
    bool shouldIndentWhileEditing() const { return indentWhileEditing_; }
    void setShouldIndentWhileEditing(bool on) { indentWhileEditing_ = on; setNeedsLayout(); }
    /** The editing control (minus or plus circle) while editing with a style, else null. */
    Control* editingControl() const { return editControl_.get(); }
    /** A tap on the editing control; the table sets it. */
    std::function<void(TableViewCell&)> onEditingControlTapped;

    /** The red confirmation button of a delete, shown by a swipe or the minus control. */
    bool showingDeleteConfirmation() const { return deleteButton_ != nullptr; }
    void showDeleteConfirmation(const std::string& title, std::function<void()> onConfirm);
    void hideDeleteConfirmation();
    Button* deleteConfirmationButton() const { return deleteButton_.get(); }

    /** A 1-point line at the bottom, drawn when the table shows separators. */
    void setSeparator(std::optional<Color> colour);

    void layoutSubviews() override;
    void setFrame(const Rect& frame) override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    std::string defaultAccessibilityLabel() const override;
    AccessibilityTraits defaultAccessibilityTraits() const override;

private:
    void updateAccessory();
    void updateEditingControl(bool animated);
    void showSelection(bool on, bool animated);
    void setLabelsHighlighted(bool on);

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> content_;
    std::shared_ptr<Label> text_, detail_;
    std::shared_ptr<ImageView> image_;
    TableViewCellAccessoryType accessory_ = TableViewCellAccessoryType::None;
    TableViewCellAccessoryType editingAccessory_ = TableViewCellAccessoryType::None;
    ViewPtr accessoryView_, shownAccessory_;
    ViewPtr background_;
    mutable ViewPtr selectedBackground_;
    bool customSelectedBackground_ = false;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Blue;
    bool selected_ = false, highlighted_ = false, editing_ = false, indentWhileEditing_ = true;
    TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::None;
    std::shared_ptr<Control> editControl_;
    std::shared_ptr<Button> deleteButton_;
    std::shared_ptr<View> separator_;
};

} // namespace ui

/*
 * Builds a table row's cell: its labels, image, accessory, backgrounds, separator, editing control
 * and Delete button, and places them all. Setters record state, add or remove subviews to match it
 * and ask for a layout; layoutSubviews then works out the frames from the bounds and from which
 * optional views are present. Selection and highlight share one background view, shown while
 * either flag is set. Taps on the accessory button, the editing control and the Delete button
 * leave the cell through callbacks, so the cell itself changes no rows.
 */
#include "platform/ui/TableViewCell.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Gradient.h"

#include <cmath>

namespace ui {

namespace {

constexpr Color kCheckmarkColour(0.196, 0.31, 0.522);
constexpr Color kValue1DetailColour(0.22, 0.329, 0.529);
// Times the fade-out of the selection background as well as the changes of editing mode.
constexpr double kEditAnimation = 0.3;

/** The vertical gradient behind a selected row. */
class SelectionBackground final : public View {
public:
    SelectionBackground(Color top, Color bottom) : gradient_(Gradient::create({top, bottom})) {
        setUserInteractionEnabled(false);
        setNeedsDisplay();
    }
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        Rect b = bounds();
        ctx.drawLinearGradient(*gradient_, {0, b.minY()}, {0, b.maxY()});
    }

private:
    std::shared_ptr<const Gradient> gradient_;
};

/** The chevron and the checkmark, drawn in code. */
class StandardAccessory final : public View {
public:
    // The square size given here is what layoutSubviews reads back from the bounds to place the
    // view; nothing later resizes it.
    explicit StandardAccessory(TableViewCellAccessoryType t)
        : View({0, 0, TableViewCell::kAccessorySize, TableViewCell::kAccessorySize}), type_(t) {
        setUserInteractionEnabled(false);
        setNeedsDisplay();
    }
    // Lets updateAccessory keep the view on screen when the wanted type is unchanged.
    TableViewCellAccessoryType type() const { return type_; }
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        Rect b = bounds();
        ctx.setLineCap(LineCap::Round);
        ctx.setLineJoin(LineJoin::Round);
        ctx.beginPath();
        if (type_ == TableViewCellAccessoryType::Checkmark) {
            ctx.setStrokeColor(kCheckmarkColour);
            ctx.setLineWidth(2.5);
            ctx.moveTo({b.minX() + 3, b.midY()});
            ctx.addLineTo({b.minX() + 8, b.maxY() - 4});
            ctx.addLineTo({b.maxX() - 3, b.minY() + 4});
        } else {
            // Each type but Checkmark draws the chevron here. DetailDisclosureButton does not
            // arrive, because updateAccessory gives it a button of its own.
            ctx.setStrokeColor(Color::grey(0.5));
            ctx.setLineWidth(2.5);
            ctx.moveTo({b.midX() - 3, b.minY() + 5});
            ctx.addLineTo({b.midX() + 3, b.midY()});
            ctx.addLineTo({b.midX() - 3, b.maxY() - 5});
        }
        ctx.strokePath();
    }

protected:
    bool defaultIsAccessibilityElement() const override { return false; }

private:
    TableViewCellAccessoryType type_;
};

/** The blue round button with a chevron. */
class DetailDisclosureButton final : public Button {
public:
    DetailDisclosureButton() : Button({0, 0, 29, 31}) { setNeedsDisplay(); }
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        Rect b = bounds();
        // The circle takes the shorter side less 4 points and is centred: for the 29 by 31 button
        // d is 25 and the circle sits at (2, 3). The chevron then runs from (12.5, 10) through
        // (17.5, 15.5) to (12.5, 21).
        double d = std::min(b.width(), b.height()) - 4;
        Rect c{b.midX() - d / 2, b.midY() - d / 2, d, d};
        ctx.setFillColor(isHighlighted() ? Color(0.1, 0.3, 0.7) : Color(0.17, 0.45, 0.9));
        ctx.fillEllipseInRect(c);
        ctx.setStrokeColor(Color::white());
        ctx.setLineWidth(2.5);
        ctx.setLineCap(LineCap::Round);
        ctx.beginPath();
        ctx.moveTo({c.midX() - 2, c.minY() + 7});
        ctx.addLineTo({c.midX() + 3, c.midY()});
        ctx.addLineTo({c.midX() - 2, c.maxY() - 7});
        ctx.strokePath();
    }

protected:
    std::string defaultAccessibilityLabel() const override { return "More Info"; }
};

/** The red minus or green plus circle of editing mode. */
class EditingControl final : public Control {
public:
    // The height of 44 is provisional, since updateEditingControl and layoutSubviews fit the
    // control to the row. The style is fixed for the control's life, so a change of style needs a
    // new control.
    explicit EditingControl(TableViewCellEditingStyle s) : Control({0, 0, TableViewCell::kEditingIndent, 44}), style_(s) {
        setNeedsDisplay();
    }
    void drawRect(GraphicsContext& ctx, const Rect&) override {
        Rect b = bounds();
        Rect c{b.midX() - 11, b.midY() - 11, 22, 22};
        bool del = style_ == TableViewCellEditingStyle::Delete;
        ctx.setFillColor(del ? Color(0.9, 0.15, 0.15) : Color(0.2, 0.7, 0.25));
        ctx.fillEllipseInRect(c);
        ctx.setFillColor(Color::white());
        // A 12 by 3 bar centred in the 22 point circle, 5 points from either side. The insert
        // style adds the same bar upright to make a plus.
        ctx.fillRect({c.minX() + 5, c.midY() - 1.5, 12, 3});
        if (!del) ctx.fillRect({c.midX() - 1.5, c.minY() + 5, 3, 12});
    }

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    std::string defaultAccessibilityLabel() const override {
        return style_ == TableViewCellEditingStyle::Delete ? "Delete" : "Insert";
    }
    AccessibilityTraits defaultAccessibilityTraits() const override { return AccessibilityTraitButton; }

private:
    TableViewCellEditingStyle style_;
};

// The clear background lets the selection gradient show through the text, and the white
// highlighted colour is what setLabelsHighlighted switches to over that gradient.
std::shared_ptr<Label> makeCellLabel(const Font& font, Color colour) {
    auto l = View::make<Label>();
    l->setBackgroundColor(Color::clear());
    l->setFont(font);
    l->setTextColor(colour);
    l->setHighlightedTextColor(Color::white());
    return l;
}

// Rounded up to whole points, so a label's frame is not shorter than its line of text.
double lineHeightOf(const Label& l) { return std::ceil(l.font().lineHeight()); }

} // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier, const Rect& frame)
    : View(frame), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(Color::white());
    content_ = View::make(Rect{0, 0, frame.width(), frame.height()});
    content_->setBackgroundColor(Color::clear());
    // Autoresizing is off here and on the cell because layoutSubviews sets the frames itself; both
    // at work would move the subviews twice.
    content_->setAutoresizesSubviews(false);
    setAutoresizesSubviews(false);
    addSubview(content_);

    image_ = View::make<ImageView>();
    content_->addSubview(image_);
    text_ = makeCellLabel(Font::boldSystemFontOfSize(Font::labelFontSize()), Color::black());
    content_->addSubview(text_);
    // Default leaves detail_ null, while the other three styles create it. Code shared by all
    // styles must test detail_ first; the layout branches of those three use it unchecked, so a
    // new style must keep to this.
    switch (style_) {
    case TableViewCellStyle::Default:
        break;
    case TableViewCellStyle::Value1:
        detail_ = makeCellLabel(Font::systemFontOfSize(Font::labelFontSize()), kValue1DetailColour);
        detail_->setTextAlignment(TextAlignment::Right);
        break;
    case TableViewCellStyle::Value2:
        text_->setFont(Font::boldSystemFontOfSize(Font::smallSystemFontSize()));
        text_->setTextColor(kValue1DetailColour);
        text_->setTextAlignment(TextAlignment::Right);
        detail_ = makeCellLabel(Font::boldSystemFontOfSize(Font::systemFontSize() + 1), Color::black());
        break;
    case TableViewCellStyle::Subtitle:
        detail_ = makeCellLabel(Font::systemFontOfSize(Font::systemFontSize()), Color::grey(0.5));
        break;
    }
    if (detail_) content_->addSubview(detail_);
    setNeedsLayout();
}

TableViewCell::~TableViewCell() = default;

// Clears only the passing state: the Delete button, highlight and selection, all without
// animation. Text, image, accessories and editing state stay as the last row left them, so whoever
// reuses the cell must set them again. If both flags are set, clearing the highlight leaves the
// background up for the selection, and clearing the selection then removes it.
void TableViewCell::prepareForReuse() {
    hideDeleteConfirmation();
    if (highlighted_) setHighlighted(false, false);
    if (selected_) setSelected(false, false);
}

// ---- accessory

void TableViewCell::setAccessoryType(TableViewCellAccessoryType t) {
    if (t == accessory_) return;
    accessory_ = t;
    updateAccessory();
}

// Null goes back to the standard accessory of the current type.
void TableViewCell::setAccessoryView(ViewPtr v) {
    accessoryView_ = std::move(v);
    updateAccessory();
}

void TableViewCell::setEditingAccessoryType(TableViewCellAccessoryType t) {
    editingAccessory_ = t;
    updateAccessory();
}

// Settles which accessory shows. A custom view wins in both modes; otherwise the type comes from
// editingAccessory_ while editing and from accessory_ when not, and None shows nothing. Reads
// editing_, so setEditing must change that flag before it calls this.
void TableViewCell::updateAccessory() {
    ViewPtr want = accessoryView_;
    TableViewCellAccessoryType type = editing_ ? editingAccessory_ : accessory_;
    if (!want && type != TableViewCellAccessoryType::None) {
        // Keep the current standard view when it already shows that type.
        if (auto* sa = dynamic_cast<StandardAccessory*>(shownAccessory_.get()); sa && sa->type() == type) {
            want = shownAccessory_;
        } else if (type == TableViewCellAccessoryType::DetailDisclosureButton &&
                   dynamic_cast<DetailDisclosureButton*>(shownAccessory_.get())) {
            want = shownAccessory_;
        } else if (type == TableViewCellAccessoryType::DetailDisclosureButton) {
            auto b = View::make<DetailDisclosureButton>();
            // The action holds a plain this and not a shared pointer, so the cell and the button
            // it owns do not keep each other alive.
            b->addTarget(this, "accessoryButtonTapped:", ControlEventTouchUpInside, [this](Control*) {
                if (onAccessoryButtonTapped) onAccessoryButtonTapped(*this);
            });
            want = b;
        } else {
            want = View::make<StandardAccessory>(type);
        }
    }
    // Also true when both are null. Keeping the same view avoids taking it out and adding it
    // again, which would drop a press in progress on the button.
    if (want == shownAccessory_) {
        setNeedsLayout();
        return;
    }
    if (shownAccessory_) shownAccessory_->removeFromSuperview();
    shownAccessory_ = want;
    if (shownAccessory_) addSubview(shownAccessory_);
    setNeedsLayout();
}

// ---- backgrounds

void TableViewCell::setBackgroundView(ViewPtr v) {
    if (background_) background_->removeFromSuperview();
    background_ = std::move(v);
    if (background_) {
        // Index 0 puts the view behind the content and behind a selection background already
        // shown.
        insertSubview(background_, 0);
        background_->setFrame(bounds());
    }
    setNeedsLayout();
}

View* TableViewCell::selectedBackgroundView() const {
    // Made on first use, so a cell that is never selected or asked for it has no gradient view.
    // Gray gets the grey gradient and every other selection style the blue one.
    if (!selectedBackground_) {
        if (selectionStyle_ == TableViewCellSelectionStyle::Gray)
            selectedBackground_ = View::make<SelectionBackground>(Color::grey(0.85), Color::grey(0.65));
        else
            selectedBackground_ = View::make<SelectionBackground>(Color(0.02, 0.55, 0.96), Color(0.004, 0.37, 0.9));
    }
    return selectedBackground_.get();
}

void TableViewCell::setSelectedBackgroundView(ViewPtr v) {
    // A background on screen is exchanged at once and without a fade; one not on screen is only
    // stored for the next selection.
    bool shown = selectedBackground_ && selectedBackground_->superview() == this;
    if (shown) selectedBackground_->removeFromSuperview();
    selectedBackground_ = std::move(v);
    customSelectedBackground_ = selectedBackground_ != nullptr;
    if (shown && selectedBackground_) showSelection(true, false);
}

// ---- state

void TableViewCell::setLabelsHighlighted(bool on) {
    text_->setHighlighted(on);
    if (detail_) detail_->setHighlighted(on);
}

// Puts the shared background in or takes it out, and turns the labels white or back with it. It
// does not look at the flags when called: setSelected and setHighlighted decide whether a change
// should reach it.
void TableViewCell::showSelection(bool on, bool animated) {
    if (on) {
        // With style None the labels keep their colours too, as white text would be lost on the
        // cell's white background.
        if (selectionStyle_ == TableViewCellSelectionStyle::None) return;
        // A standard background that is off screen is dropped, so that the next line makes one for
        // the present style. A custom one is kept, and so is one still attached, perhaps in the
        // middle of its fade.
        if (!customSelectedBackground_ && selectedBackground_ &&
            dynamic_cast<SelectionBackground*>(selectedBackground_.get()) && selectedBackground_->superview() != this)
            selectedBackground_.reset();  // the style may have changed since it was made
        selectedBackgroundView();
        auto sb = selectedBackground_;
        if (sb->superview() != this) {
            // The order from the back is background view, selection, content; the selection would
            // otherwise cover the text or be hidden by the background.
            if (background_ && background_->superview() == this) insertSubviewAbove(sb, background_.get());
            else insertSubviewBelow(sb, content_.get());
        }
        // A fade-out may still be running on this view. Its animations are removed and the alpha
        // set back to 1, or the new selection would go on fading away.
        sb->layer().removeAllAnimations();
        sb->setFrame(bounds());
        sb->setAlpha(1);
        setLabelsHighlighted(true);
        return;
    }
    setLabelsHighlighted(false);
    auto sb = selectedBackground_;
    if (!sb || sb->superview() != this) return;
    if (animated && areAnimationsEnabled()) {
        std::weak_ptr<View> weakSelf = weak_from_this();
        // The cell may be selected or highlighted again during the 0.3 s, and the completion then
        // leaves the background alone. Otherwise it removes the view and restores its alpha for
        // the next use. The block holds the view strongly but the cell weakly, so a fade does not
        // prolong the cell's life.
        animateWithDuration(kEditAnimation, [sb] { sb->setAlpha(0); }, [weakSelf, sb](bool) {
            auto self = std::static_pointer_cast<TableViewCell>(weakSelf.lock());
            if (!self || self->selected_ || self->highlighted_) return;
            if (sb->superview() == self.get()) sb->removeFromSuperview();
            sb->setAlpha(1);
        });
    } else {
        sb->removeFromSuperview();
    }
}

void TableViewCell::setSelected(bool selected, bool animated) {
    if (selected == selected_) return;
    selected_ = selected;
    // While the cell is highlighted the background is already up, so only the flag changes. In a
    // tap the highlight shows the background, selection adds its flag, and the end of the
    // highlight finds selected_ true and leaves the background in place without a flicker.
    if (!highlighted_) showSelection(selected, animated);
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    if (!selected_) showSelection(highlighted, animated);
}

// The flag changes first because updateAccessory and updateEditingControl both read it. Leaving
// editing mode also takes down the Delete button.
void TableViewCell::setEditing(bool editing, bool animated) {
    if (editing == editing_) return;
    editing_ = editing;
    if (!editing) hideDeleteConfirmation();
    updateAccessory();
    updateEditingControl(animated);
    setNeedsLayout();
    if (animated && areAnimationsEnabled() && superview()) {
        std::weak_ptr<View> weakSelf = weak_from_this();
        // Running the pending layout inside the animation block makes the new frames, such as the
        // indented content, glide into place. A cell without a superview skips this and is laid
        // out later without animation.
        animateWithDuration(kEditAnimation, [weakSelf] {
            if (auto self = weakSelf.lock()) self->layoutIfNeeded();
        });
    }
}

// Outside editing mode this only records the style; the control is made when editing starts.
void TableViewCell::setEditingStyle(TableViewCellEditingStyle s) {
    if (s == editingStyle_) return;
    editingStyle_ = s;
    updateEditingControl(false);
    setNeedsLayout();
}

void TableViewCell::updateEditingControl(bool animated) {
    bool want = editing_ && editingStyle_ != TableViewCellEditingStyle::None;
    if (!want) {
        if (editControl_) {
            // The member is cleared at once so that layout and later calls treat the control as
            // gone, while the local copy keeps the view alive until its fade ends.
            auto c = editControl_;
            editControl_.reset();
            if (animated && areAnimationsEnabled())
                animateWithDuration(kEditAnimation, [c] { c->setAlpha(0); }, [c](bool) { c->removeFromSuperview(); });
            else
                c->removeFromSuperview();
        }
        return;
    }
    // The old control is always replaced, even for an unchanged style, because a control cannot
    // change its style.
    if (editControl_) editControl_->removeFromSuperview();
    editControl_ = View::make<EditingControl>(editingStyle_);
    editControl_->addTarget(this, "editingControlTapped:", ControlEventTouchUpInside, [this](Control*) {
        if (onEditingControlTapped) onEditingControlTapped(*this);
    });
    // Placed now so that the fade-in starts at the right spot; the next layout sets the height
    // again, less the separator.
    editControl_->setFrame({0, 0, kEditingIndent, bounds().height()});
    addSubview(editControl_);
    if (animated && areAnimationsEnabled()) {
        editControl_->setAlpha(0);
        auto c = editControl_;
        animateWithDuration(kEditAnimation, [c] { c->setAlpha(1); });
    }
}

// Replaces any Delete button already shown and lays the cell out before returning, so the button
// is in place at once. A tap runs onConfirm, which may be empty, and leaves the button up until
// hideDeleteConfirmation is called.
void TableViewCell::showDeleteConfirmation(const std::string& title, std::function<void()> onConfirm) {
    hideDeleteConfirmation();
    deleteButton_ = View::make<Button>(Rect{0, 0, kDeleteButtonWidth, 30});
    deleteButton_->setTitle(title.empty() ? "Delete" : title);
    deleteButton_->setTitleColor(Color::white());
    deleteButton_->setBackgroundColor(Color(0.86, 0.12, 0.12));
    deleteButton_->layer().setCornerRadius(5);
    deleteButton_->addTarget(this, "deleteConfirmed:", ControlEventTouchUpInside,
                             [fn = std::move(onConfirm)](Control*) {
                                 if (fn) fn();
                             });
    addSubview(deleteButton_);
    setNeedsLayout();
    layoutIfNeeded();
}

void TableViewCell::hideDeleteConfirmation() {
    if (!deleteButton_) return;
    // The button may be the one sending the action that hides it: it lives to the end of the turn.
    deleteButton_->removeFromSuperview();
    fnd::RunLoop::main().releaseAtEndOfTurn(std::move(deleteButton_));
    // Layout and the check at the top take a null deleteButton_ to mean that no button shows, so
    // the member must be empty from here on, though the view lives on until the turn ends.
    deleteButton_.reset();
    setNeedsLayout();
}

// No colour removes the line. A new layout is needed only when the line comes or goes, since its
// presence takes one point from the content height; a change of colour keeps the view.
void TableViewCell::setSeparator(std::optional<Color> colour) {
    if (!colour) {
        if (separator_) separator_->removeFromSuperview();
        separator_.reset();
        setNeedsLayout();
        return;
    }
    if (!separator_) {
        separator_ = View::make();
        separator_->setUserInteractionEnabled(false);
        addSubview(separator_);
        setNeedsLayout();
    }
    separator_->setBackgroundColor(*colour);
}

void TableViewCell::setFrame(const Rect& frame) {
    View::setFrame(frame);
}

// ---- layout

void TableViewCell::layoutSubviews() {
    // Everything below is derived from the bounds alone: a subclass that moves a standard subview
    // after this pass finds it back in its standard place at the next one.
    Rect b = bounds();
    double w = b.width(), h = b.height();
    double sep = separator_ ? 1 : 0;
    // The height left above the separator: a 44 point row with a line gives 43, and without one
    // 44. Everything centred below uses this height.
    double ch = std::max(0.0, h - sep);
    // The indent needs both flags. With indentWhileEditing_ off the editing control still shows,
    // but the content starts at 0 beneath it.
    double indent = editing_ && indentWhileEditing_ ? kEditingIndent : 0;

    if (background_) background_->setFrame({0, 0, w, h});
    if (selectedBackground_ && selectedBackground_->superview() == this) selectedBackground_->setFrame({0, 0, w, h});
    if (separator_) {
        separator_->setFrame({0, h - 1, w, 1});
        // Subviews added or inserted since the last pass could otherwise cover the line.
        bringSubviewToFront(separator_.get());
    }
    if (editControl_) editControl_->setFrame({0, 0, kEditingIndent, ch});

    // The right limit of the content, moved left by whichever of the Delete button and the
    // accessory is showing.
    double right = w;
    if (deleteButton_) {
        Size s = deleteButton_->bounds().size;
        // Centred in whole points: a 30 point button in a height of 43 gets y = floor(6.5) = 6.
        // The size is read from the bounds, so the size given at creation is kept.
        deleteButton_->setFrame({w - kAccessoryMargin - s.width, std::floor((ch - s.height) / 2), s.width, s.height});
        right = deleteButton_->frame().minX() - kAccessoryMargin;
        bringSubviewToFront(deleteButton_.get());
    }
    if (shownAccessory_) {
        // The Delete button takes the accessory's place. The accessory is hidden and not removed,
        // so it comes back at the layout after the button goes.
        shownAccessory_->setHidden(deleteButton_ != nullptr);
        if (!deleteButton_) {
            Size s = shownAccessory_->bounds().size;
            shownAccessory_->setFrame({w - kAccessoryMargin - s.width, std::floor((ch - s.height) / 2), s.width, s.height});
            right = shownAccessory_->frame().minX() - kAccessoryMargin;
        }
    }
    content_->setFrame({indent, 0, std::max(0.0, right - indent), ch});

    double cw = content_->bounds().width();
    double x = kMargin;
    if (auto img = image_->image()) {
        Size s = img->size();
        // Only images that are too tall are scaled, keeping their proportions: 100 by 86 in a
        // height of 43 becomes 50 by 43. Smaller ones keep their size, and the width is not
        // limited.
        if (s.height > ch && s.height > 0) s = {s.width * ch / s.height, ch};
        image_->setFrame({kMargin, std::floor((ch - s.height) / 2), s.width, s.height});
        x = image_->frame().maxX() + kMargin;
    } else {
        image_->setFrame({0, 0, 0, 0});
    }
    // The width for text between the image, or the left margin without one, and the right margin;
    // a narrow cell gives 0 and not a negative width.
    double avail = std::max(0.0, cw - x - kMargin);
    double th = lineHeightOf(*text_);
    switch (style_) {
    case TableViewCellStyle::Default:
        text_->setFrame({x, std::floor((ch - th) / 2), avail, th});
        break;
    case TableViewCellStyle::Subtitle: {
        double dh = lineHeightOf(*detail_);
        bool hasDetail = !detail_->text().empty();
        // An empty detail takes no height, so the title is centred alone. With ch 43, th 22 and dh
        // 18 the title goes to y = 1 and the detail to 23; without detail text the title goes to
        // 10.
        double top = std::floor((ch - th - (hasDetail ? dh : 0)) / 2);
        text_->setFrame({x, top, avail, th});
        detail_->setFrame({x, top + th, avail, hasDetail ? dh : 0});
        break;
    }
    case TableViewCellStyle::Value1: {
        double dh = lineHeightOf(*detail_);
        // The title gets its full width first and the detail what remains: with 200 available and
        // a title of 150, the detail has at most 50 less kMargin. It is cut to 0 when nothing
        // remains, and its right edge stays at x + avail.
        double tw = std::min(std::ceil(text_->font().sizeOfString(text_->text()).width), avail);
        double dw = std::max(0.0, std::min(std::ceil(detail_->font().sizeOfString(detail_->text()).width),
                                           avail - tw - kMargin));
        text_->setFrame({x, std::floor((ch - th) / 2), tw, th});
        detail_->setFrame({x + avail - dw, std::floor((ch - dh) / 2), dw, dh});
        break;
    }
    case TableViewCellStyle::Value2: {
        // The title column has a fixed width, so details line up from row to row whatever the
        // titles say. With 200 available the title gets 67 and the detail 127, starting 73 after
        // x; with 60 they get 60 and 0.
        constexpr double column = 67, gap = 6;
        double dh = lineHeightOf(*detail_);
        text_->setFrame({x, std::floor((ch - th) / 2), std::min(column, avail), th});
        detail_->setFrame({x + column + gap, std::floor((ch - dh) / 2), std::max(0.0, avail - column - gap), dh});
        break;
    }
    }
}

// ---- accessibility

std::string TableViewCell::defaultAccessibilityLabel() const {
    std::string s = text_->text();
    // Joins the parts as "Title, Detail"; the comma is left out when the title is empty.
    if (detail_ && !detail_->text().empty()) s += (s.empty() ? "" : ", ") + detail_->text();
    return s;
}

AccessibilityTraits TableViewCell::defaultAccessibilityTraits() const {
    // Follows the selection only, so a highlight during a touch does not report the cell as
    // selected.
    return selected_ ? AccessibilityTraitSelected : AccessibilityTraitNone;
}

} // namespace ui

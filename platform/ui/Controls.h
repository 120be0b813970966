/*
 * Most setters here follow one pattern: store the value, then call setNeedsDisplay, so that a
 * later drawRect paints from the stored fields. The accessibility defaults read the same fields
 * when asked, which keeps spoken and drawn content in step. Control adds touch handling: the touch
 * handlers come in from View, subclasses refine the tracking hooks, and results go out to the
 * registered actions. Switch and Slider hook into tracking, while Button adds looks looked up by
 * the state mask. Label, ImageView, ProgressView and ActivityIndicatorView derive straight from
 * View and have no actions.
 */
#pragma once
// Labels, image views and the controls: target-action by events, per-state looks, overridable
// tracking. Main thread only.

#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <string>

namespace ui {

/** Text with a font, colour, alignment, optional shadow and tail truncation. */
class Label : public View {
public:
    explicit Label(const Rect& frame = {});
    const std::string& text() const { return text_; }
    // Takes the string by value and moves it in, so a caller can hand over a temporary without a
    // copy. There is no equality check: setting the same text again still asks for a redraw.
    void setText(std::string t) { text_ = std::move(t); setNeedsDisplay(); }
    const Font& font() const { return font_; }
    void setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color c) { textColor_ = c; setNeedsDisplay(); }
    Color highlightedTextColor() const { return highlightedColor_; }
    void setHighlightedTextColor(Color c) { highlightedColor_ = c; setNeedsDisplay(); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { highlighted_ = h; setNeedsDisplay(); }
    // An empty optional means that no shadow colour is set, which is also the initial state; the
    // offset is stored separately and survives clearing the colour.
    std::optional<Color> shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> c) { shadowColor_ = c; setNeedsDisplay(); }
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s) { shadowOffset_ = s; setNeedsDisplay(); }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; setNeedsDisplay(); }
    LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(LineBreakMode m) { lineBreak_ = m; setNeedsDisplay(); }
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int n) { lines_ = n; setNeedsDisplay(); }

    Size sizeThatFits(Size s) const override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    // Follows the text unless it is overridden, so changing the text also changes what a screen
    // reader is given.
    std::string defaultAccessibilityLabel() const override { return text_; }
    AccessibilityTraits defaultAccessibilityTraits() const override { return AccessibilityTraitStaticText; }

private:
    std::string text_;
    Font font_ = Font::systemFontOfSize(Font::labelFontSize());
    Color textColor_ = Color::black(), highlightedColor_ = Color::white();
    bool highlighted_ = false;
    std::optional<Color> shadowColor_;
    // Vertical coordinates grow downwards, so -1 puts the shadow one point above the text.
    Size shadowOffset_{0, -1};
    TextAlignment alignment_ = TextAlignment::Left;
    LineBreakMode lineBreak_ = LineBreakMode::TailTruncation;
    int lines_ = 1;
};

/** Shows an image by its content mode; stretchable images keep their caps. */
class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = {});
    explicit ImageView(ImagePtr image);
    ImagePtr image() const { return image_; }
    void setImage(ImagePtr img) { image_ = std::move(img); setNeedsDisplay(); }
    // Ignores the offered size: the answer is the image's own size, or 0 by 0 without an image.
    Size sizeThatFits(Size) const override { return image_ ? image_->size() : Size{}; }
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

private:
    ImagePtr image_;
};

// Values are bits that can be combined: disabled and selected together make 2 | 4 = 6. Normal is
// the absence of bits, so it can't be tested with a bitwise and.
enum ControlState : unsigned { ControlStateNormal = 0, ControlStateHighlighted = 1, ControlStateDisabled = 2,
                               ControlStateSelected = 4 };
// One bit per event, so one registration can cover several: touch-up-inside with value-changed is
// 64 | 4096 = 4160. The unsigned base type is needed for ControlEventAllEvents, which sets all 32
// bits.
enum ControlEvents : unsigned {
    ControlEventTouchDown = 1 << 0, ControlEventTouchDownRepeat = 1 << 1, ControlEventTouchDragInside = 1 << 2,
    ControlEventTouchDragOutside = 1 << 3, ControlEventTouchDragEnter = 1 << 4, ControlEventTouchDragExit = 1 << 5,
    ControlEventTouchUpInside = 1 << 6, ControlEventTouchUpOutside = 1 << 7, ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12, ControlEventEditingDidBegin = 1 << 16, ControlEventEditingChanged = 1 << 17,
    ControlEventEditingDidEnd = 1 << 18, ControlEventEditingDidEndOnExit = 1 << 19, ControlEventAllEvents = 0xFFFFFFFF,
};

/** A view that tracks one touch and sends actions for its events. "Inside" is the bounds grown by
    70 points. begin/continue/end/cancelTracking are the overridable hooks; a subclass may also
    override the raw touch handlers and call the base. */
class Control : public View {
public:
    using Action = std::function<void(Control* sender)>;
    explicit Control(const Rect& frame = {});

    /** Adds an action, known by target and selector for removal. */
    void addTarget(const void* target, const std::string& selector, unsigned events, Action fn);
    // Target and selector must be the same pair that was given to addTarget, since a std::function
    // can't be compared and so can't identify an entry.
    void removeTarget(const void* target, const std::string& selector, unsigned events);
    void sendActionsForControlEvents(unsigned events);
    // Counts registrations, not events: one entry whose mask holds three events counts once.
    std::size_t actionCount() const { return actions_.size(); }

    bool isEnabled() const { return enabled_; }
    // The three state setters are virtual so that a subclass can react to a change; Button uses
    // this to repaint. An override has to call the base, because the flags are private to Control.
    virtual void setEnabled(bool e);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s);
    unsigned state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return inside_; }

    virtual bool beginTracking(const Touch& t);
    virtual bool continueTracking(const Touch& t);
    virtual void endTracking(const Touch& t);
    virtual void cancelTracking();

    /** A screen reader's double tap: the touch-up-inside actions. */
    bool accessibilityActivate() override;

    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;

protected:
    // A negative inset grows the rectangle on all four sides. For bounds of {0, 0, 100, 40} a
    // touch counts as inside for x from -70 up to but not including 170, and y from -70 up to but
    // not including 110.
    bool isInside(Point p) const { return bounds().insetBy(-70, -70).contains(p); }

private:
    // The target is an untyped pointer used as an identity; storing it does not keep the object
    // alive. Whatever fn captures must therefore stay valid until the entry is removed or the
    // control is gone.
    struct Entry {
        const void* target;
        std::string selector;
        unsigned events;
        Action fn;
    };
    std::vector<Entry> actions_;
    // Private without setters for tracking_ and inside_: subclasses can read these two through
    // isTracking and isTouchInside but can't change them.
    bool enabled_ = true, highlighted_ = false, selected_ = false, tracking_ = false, inside_ = false;
};

/** A button with a title, title colour, image and background image per state. */
class Button : public Control {
public:
    enum class Type { Custom, RoundedRect };
    explicit Button(const Rect& frame = {}, Type type = Type::Custom);
    // Each state mask has its own slot: highlighted with selected is key 5, separate from keys 1
    // and 4. Setting a state again replaces its title, and an empty string still occupies the
    // slot.
    void setTitle(const std::string& t, unsigned state = ControlStateNormal) { titles_[state] = t; setNeedsDisplay(); }
    std::string titleForState(unsigned state) const;
    // Looked up on each call from the state at that moment, so no cached title has to be refreshed
    // when the state changes.
    std::string currentTitle() const { return titleForState(state()); }
    void setTitleColor(Color c, unsigned state = ControlStateNormal) { colors_[state] = c; setNeedsDisplay(); }
    Color titleColorForState(unsigned state) const;
    void setImage(ImagePtr img, unsigned state = ControlStateNormal) { images_[state] = std::move(img); setNeedsDisplay(); }
    ImagePtr imageForState(unsigned state) const;
    // A null image is stored as an entry like any other, so the key then exists in the map with a
    // null value.
    void setBackgroundImage(ImagePtr img, unsigned state = ControlStateNormal) { backgrounds_[state] = std::move(img); setNeedsDisplay(); }
    ImagePtr backgroundImageForState(unsigned state) const;
    const Font& font() const { return font_; }
    void setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
    bool showsTouchWhenHighlighted() const { return glow_; }
    // Only stores the flag; the repaint comes from setHighlighted when the highlight next changes.
    void setShowsTouchWhenHighlighted(bool g) { glow_ = g; }
    // The base call records the flag, and the repaint is needed because title, colour and images
    // are chosen by state.
    void setHighlighted(bool h) override { Control::setHighlighted(h); setNeedsDisplay(); }
    void setEnabled(bool e) override { Control::setEnabled(e); setNeedsDisplay(); }
    Size sizeThatFits(Size) const override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    std::string defaultAccessibilityLabel() const override { return currentTitle(); }
    AccessibilityTraits defaultAccessibilityTraits() const override {
        // The not-enabled bit is worked out at each query, so it can't lag behind setEnabled.
        return AccessibilityTraitButton | (isEnabled() ? 0 : AccessibilityTraitNotEnabled);
    }

private:
    // Templated on the map and the value type so that one lookup can serve strings, colours and
    // images alike; the caller supplies the fallback.
    template <class M, class V>
    static V pick(const M& m, unsigned state, V fallback);
    Type type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> colors_;
    std::map<unsigned, ImagePtr> images_, backgrounds_;
    Font font_ = Font::boldSystemFontOfSize(15);
    bool glow_ = false;
};

/** An on/off switch; a tap flips it and sends ValueChanged. */
class Switch : public Control {
public:
    explicit Switch(const Rect& frame = {});
    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    Color onTintColor() const { return onTint_; }
    void setOnTintColor(Color c) { onTint_ = c; setNeedsDisplay(); }
    // The only tracking hook that Switch overrides; beginning, continuing and cancelling a touch
    // stay with Control.
    void endTracking(const Touch& t) override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    // The state is given as text, "1" for on and "0" for off, separate from the label.
    std::string defaultAccessibilityValue() const override { return on_ ? "1" : "0"; }
    AccessibilityTraits defaultAccessibilityTraits() const override { return AccessibilityTraitButton; }

private:
    bool on_ = false;
    Color onTint_ = Color(0.3, 0.85, 0.39);
};

/** A horizontal slider. The thumb is an ImageView subview. Values follow the touch while
    tracking (ValueChanged when continuous); ending a touch never overwrites a value that a
    subclass set while tracking. */
class Slider : public Control {
public:
    explicit Slider(const Rect& frame = {});
    double value() const { return value_; }
    // Virtual, and also the path taken by the limit setters and the screen-reader steps, so an
    // override sees those changes as well as direct calls.
    virtual void setValue(double v, bool animated = false);
    double minimumValue() const { return min_; }
    // The new limit is stored before the current value is set again, so setValue, including a
    // subclass's override, already sees the new range. Swapping the two would apply the value
    // against the old limit.
    void setMinimumValue(double v) { min_ = v; setValue(value_); }
    double maximumValue() const { return max_; }
    void setMaximumValue(double v) { max_ = v; setValue(value_); }
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c) { continuous_ = c; }
    void setThumbImage(ImagePtr img);
    void setMinimumTrackImage(ImagePtr img) { minTrack_ = std::move(img); setNeedsDisplay(); }
    void setMaximumTrackImage(ImagePtr img) { maxTrack_ = std::move(img); setNeedsDisplay(); }
    // A borrowed pointer: the slider owns the thumb through thumb_, so callers must not delete it
    // or keep it beyond the slider's life.
    ImageView* thumbView() const { return thumb_.get(); }
    // Track and thumb geometry are separate virtual steps, with the track rectangle passed into
    // the thumb calculation. A subclass can change one without the other.
    virtual Rect trackRectForBounds(const Rect& b) const;
    virtual Rect thumbRectForBounds(const Rect& b, const Rect& track, double value) const;
    /** Screen-reader steps: a tenth of the range. */
    void accessibilityIncrement() override { setValue(value_ + (max_ - min_) / 10); sendActionsForControlEvents(ControlEventValueChanged); }
    // With a range of 0 to 1 and a value of 0.5 this asks for 0.4. The event is sent explicitly
    // after setValue, so listeners read the new value, and it goes out whatever isContinuous says.
    void accessibilityDecrement() override { setValue(value_ - (max_ - min_) / 10); sendActionsForControlEvents(ControlEventValueChanged); }

    bool beginTracking(const Touch& t) override;
    bool continueTracking(const Touch& t) override;
    void endTracking(const Touch& t) override;
    void layoutSubviews() override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    /** The position as a percentage of the range. */
    std::string defaultAccessibilityValue() const override;
    AccessibilityTraits defaultAccessibilityTraits() const override { return AccessibilityTraitAdjustable; }

private:
    double valueAt(Point p) const;
    // The default range is 0 to 1, which makes a screen-reader step 0.1 until a limit is changed.
    double value_ = 0, min_ = 0, max_ = 1;
    bool continuous_ = true;
    std::shared_ptr<ImageView> thumb_;
    ImagePtr minTrack_, maxTrack_;
};

/** A bar showing progress from 0 to 1. */
class ProgressView : public View {
public:
    enum class Style { Default, Bar };
    explicit ProgressView(Style style = Style::Default);
    double progress() const { return progress_; }
    // Out-of-range input is pulled to the nearer end: 1.3 is stored as 1 and -0.2 as 0, so drawing
    // can use the value directly as a fraction of the width.
    void setProgress(double p) { progress_ = std::clamp(p, 0.0, 1.0); setNeedsDisplay(); }
    Style style() const { return style_; }
    Color progressTintColor() const { return tint_; }
    void setProgressTintColor(Color c) { tint_ = c; setNeedsDisplay(); }
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

private:
    // Chosen at construction; there is no setter, so a different style needs a new view.
    Style style_;
    double progress_ = 0;
    Color tint_ = Color(0.0, 0.478, 1.0);
};

/** A spinning indicator; hidden while stopped (by default). Spins by a 12-step rotation timer
    on the common modes while it animates. */
class ActivityIndicatorView : public View {
public:
    enum class Style { WhiteLarge, White, Gray };
    explicit ActivityIndicatorView(Style style = Style::White);
    ~ActivityIndicatorView() override;
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hides_; }
    // Applies the choice at once. Passing true hides the view only if it is stopped; passing false
    // shows it even while stopped.
    void setHidesWhenStopped(bool h) { hides_ = h; setHidden(h && !animating_); }
    int step() const { return step_; }
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;

private:
    Style style_;
    bool animating_ = false, hides_ = true;
    int step_ = 0;
    // Holding the timer as shared_ptr<void> keeps its concrete type out of this header. The
    // deleter is fixed when the pointer is created, so releasing it still destroys the real type.
    std::shared_ptr<void> timer_;
};

} // namespace ui

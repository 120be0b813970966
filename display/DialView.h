#pragma once
// A rotary knob: an image of a knob whose notch turns through 270 degrees, a ring of lamps lit in
// proportion to the value, an optional glyph at the centre, detents, a value bubble while it is
// dragged, and screen-reader support as an adjustable element. The knob is not turned by
// circling: a drag to the right or upwards raises the value, to the left or downwards lowers it,
// always relative to where the finger went down, so the knob never jumps. Main thread only.

#include "display/PopupBubbleView.h"
#include "platform/ui/Controls.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VelmoraTrack;
namespace ui {
class ScrollView;
}

struct Vector2D {
    float x = 0, y = 0;
    friend bool operator==(const Vector2D&, const Vector2D&) = default;
};

class DialView;

/** Makes every text of a dial when set: the bubble's and, with `accessible`, the spoken one. */
class DialViewTooltipFormatting {
public:
    virtual ~DialViewTooltipFormatting() = default;
    virtual std::string formatDialView(const DialView& dial, bool accessible) = 0;
};

class DialView : public ui::ImageView {
public:
    /** What a kind of dial looks like: its lamp images, how many lamps, their distance from the
        centre and the offset of the lamp ring's centre. Subclasses pass their own to the
        constructor, since the ring is built while the dial is made. */
    struct Appearance {
        std::string unlitDotName = "Meter-Dot.png";
        std::string litDotName = "Meter-Dot-Lit.png";
        int lampCount = 16;
        float lampRadius = 30;
        Vector2D centreOffset{0, 0};
    };
    static constexpr double kDetentCapture = 0.03;
    static constexpr double kAnnounceDelay = 0.5;

    explicit DialView(const ui::Rect& frame = {});
    ~DialView() override;

    const std::string& unlitDotName() const { return appearance_.unlitDotName; }
    const std::string& litDotName() const { return appearance_.litDotName; }
    int lampCount() const { return appearance_.lampCount; }
    float lampRadius() const { return appearance_.lampRadius; }
    Vector2D centreOffset() const { return appearance_.centreOffset; }

    /** Places the notch and lights the lamps for the current position. */
    void updateAngle();
    /** The public value: minValue … maxValue. */
    float value() const;
    void setValue(float v);
    /** The knob's position, 0 … 1. */
    float position() const { return value_; }

    ui::ImagePtr glyph() const;
    void setGlyph(ui::ImagePtr image);
    ui::ImageView* glyphView() const { return glyphView_.get(); }
    float notchRadius() const { return notchRadius_; }
    void setNotchRadius(float r);

    void ensureNoTooltip();
    std::string formatTooltip(bool spoken) const;

    /** The change action, sent with the dial after every drag step and screen-reader step while
        the target lives. The target is held weakly. */
    void setTarget(std::weak_ptr<const void> target, std::function<void(DialView*)> action);
    /** A detent: positions closer than 0.03 snap onto it; the first one added wins. */
    void addNotchAt(float position);
    const std::vector<float>& notches() const { return notches_; }
    /** Speaks the value. */
    void announce();

    int mode() const { return mode_; }
    /** Bit 0: horizontal drags turn the knob; bit 1: vertical drags. */
    void setMode(int m) { mode_ = m; }
    float minValue() const { return minValue_; }
    void setMinValue(float v) { minValue_ = v; }
    float maxValue() const { return maxValue_; }
    void setMaxValue(float v) { maxValue_ = v; }
    const std::string& tooltipFormat() const { return tooltipFormat_; }
    void setTooltipFormat(std::string f) { tooltipFormat_ = std::move(f); }
    const std::optional<std::string>& accessibleTooltipFormat() const { return accessibleTooltipFormat_; }
    void setAccessibleTooltipFormat(std::optional<std::string> f) { accessibleTooltipFormat_ = std::move(f); }
    float tooltipScale() const { return tooltipScale_; }
    void setTooltipScale(float s) { tooltipScale_ = s; }
    /** Not owned: its owner clears it before it goes. */
    DialViewTooltipFormatting* tooltipFormatter() const { return tooltipFormatter_; }
    void setTooltipFormatter(DialViewTooltipFormatting* f) { tooltipFormatter_ = f; }
    float speedRatio() const { return speedRatio_; }
    void setSpeedRatio(float r) { speedRatio_ = r; }

    ui::ImageView* notch() const { return notch_.get(); }
    const std::vector<std::shared_ptr<ui::ImageView>>& dialLamps() const { return dialLamps_; }
    const std::vector<std::shared_ptr<ui::ImageView>>& unlitLamps() const { return unlitLamps_; }
    PopupBubbleView* tooltip() const { return tooltip_.get(); }
    /** Where a point at `radius` from the centre lies for a position (0 bottom left, 0.5 top, 1 bottom right). */
    static ui::Point pointAt(ui::Point centre, double radius, double position);

    void touchesBegan(const ui::TouchSet& touches) override;
    void touchesMoved(const ui::TouchSet& touches) override;
    void touchesEnded(const ui::TouchSet& touches) override;
    void touchesCancelled(const ui::TouchSet& touches) override;

    void accessibilityIncrement() override;
    void accessibilityDecrement() override;

    /** Registers the lamp and notch artwork under their names. Called by the constructors. */
    static void registerArtwork();

protected:
    DialView(const ui::Rect& frame, Appearance appearance);
    bool defaultIsAccessibilityElement() const override { return true; }
    /** The spoken text of the value. */
    std::string defaultAccessibilityValue() const override { return formatTooltip(true); }
    ui::AccessibilityTraits defaultAccessibilityTraits() const override;

private:
    void commonInit();
    void sendAction();
    void stepBy(float delta);

    Appearance appearance_;
    std::shared_ptr<ui::ImageView> notch_;
    std::shared_ptr<ui::ImageView> glyphView_;
    std::vector<std::shared_ptr<ui::ImageView>> dialLamps_;
    std::vector<std::shared_ptr<ui::ImageView>> unlitLamps_;
    float value_ = 0;
    float touchedValue_ = 0;
    Vector2D touchDownAt_;
    int mode_ = 3;
    std::weak_ptr<const void> target_;
    std::function<void(DialView*)> action_;
    std::vector<float> notches_;
    float minValue_ = 0, maxValue_ = 1;
    std::string tooltipFormat_;
    std::optional<std::string> accessibleTooltipFormat_;
    float tooltipScale_ = 1;
    std::shared_ptr<PopupBubbleView> tooltip_;
    DialViewTooltipFormatting* tooltipFormatter_ = nullptr;
    float speedRatio_ = 0.005f;
    float notchRadius_ = 16;
};

/** The track-gain knob of a track row: 24 lamps of its own, and it stops the enclosing table from
    scrolling exactly while a finger is on it. */
class VelmoraDialView : public DialView {
public:
    explicit VelmoraDialView(const ui::Rect& frame = {});

    std::shared_ptr<ui::ScrollView> scroller() const { return scroller_.lock(); }
    void setScroller(const std::shared_ptr<ui::ScrollView>& s) { scroller_ = s; }
    std::shared_ptr<VelmoraTrack> track() const { return track_.lock(); }
    void setTrack(const std::shared_ptr<VelmoraTrack>& t) { track_ = t; }

    void touchesBegan(const ui::TouchSet& touches) override;
    void touchesEnded(const ui::TouchSet& touches) override;
    void touchesCancelled(const ui::TouchSet& touches) override;

private:
    void setScrolling(bool on);
    std::weak_ptr<ui::ScrollView> scroller_;
    std::weak_ptr<VelmoraTrack> track_;
};

#pragma once
// The round play control of the editor and of the filter preview: a glyph, a progress ring and a
// spinner, drawn in the flat style of system 7 and later or in the older raised style. It tells
// three touch events apart and sends each to its own action: the press (finger down), the
// tap-release (finger up, unless the hold fired) and the hold (finger kept down for
// holdThreshold seconds). Main thread only.

#include "display/Drawing.h"
#include "platform/ui/Controls.h"

#include <functional>
#include <memory>
#include <optional>

class MagicPlayButton : public ui::View {
public:
    using Action = std::function<void(MagicPlayButton* sender)>;

    explicit MagicPlayButton(const ui::Rect& frame = {});
    ~MagicPlayButton() override;

    float progress() const { return progress_; }
    /** Redraws only when the value moves by more than 0.0001. */
    void setProgress(float p);
    bool busy() const { return busy_; }
    void setBusy(bool b);
    bool playing() const { return playing_; }
    /** Only changes the spoken hint. */
    void setPlaying(bool p) { playing_ = p; }
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    bool enabled() const { return enabled_; }
    void setEnabled(bool e);
    ui::ImagePtr glyph() const { return glyph_; }
    /** On system 7 and later the image is first tinted with the view's tint colour. */
    void setGlyph(ui::ImagePtr image);

    /** Not owned: the owner clears it before it goes. Actions are sent only while it is set. */
    const void* target() const { return target_; }
    void setTarget(const void* t) { target_ = t; }
    void setPressAction(Action a) { pressAction_ = std::move(a); }
    void setTapReleaseAction(Action a) { tapReleaseAction_ = std::move(a); }
    void setHoldAction(Action a) { holdAction_ = std::move(a); }
    bool hasPressAction() const { return bool(pressAction_); }
    float holdThreshold() const { return holdThreshold_; }
    void setHoldThreshold(float s) { holdThreshold_ = s; }
    float drawRadius() const { return drawRadius_; }
    void setDrawRadius(float r) { drawRadius_ = r; }
    bool held() const { return held_; }

    ui::ActivityIndicatorView* activity() const { return activity_.get(); }
    const Gradient& defaultGradient() const { return *defaultGradient_; }
    const Gradient& highlightedGradient() const { return *highlightedGradient_; }
    /** Times setNeedsDisplay was asked for (tests of the redraw thresholds). */
    std::uint64_t redrawRequests() const { return redraws_; }

    /** The face of the older style inside rectangle r: (origin, diameter). */
    static ui::Rect olderFaceRect(const ui::Rect& r, float drawRadius);

    std::string accessibilityHint() const override;

    void touchesBegan(const ui::TouchSet& touches) override;
    void touchesMoved(const ui::TouchSet&) override {}
    void touchesEnded(const ui::TouchSet& touches) override;
    void touchesCancelled(const ui::TouchSet& touches) override;
    /** The hold timer's action. */
    void timeout();

    void setNeedsDisplay() override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    void drawRect7(ui::GraphicsContext& ctx, const ui::Rect& rect);
    void layoutSubviews() override;

protected:
    bool defaultIsAccessibilityElement() const override { return true; }
    std::string defaultAccessibilityLabel() const override;
    ui::AccessibilityTraits defaultAccessibilityTraits() const override { return ui::AccessibilityTraitButton; }

private:
    void commonInit();

    std::unique_ptr<Gradient> defaultGradient_, highlightedGradient_;
    ui::ImagePtr glyph_;
    std::shared_ptr<ui::ActivityIndicatorView> activity_;
    float progress_ = 0;
    bool busy_ = false, playing_ = false, highlighted_ = false, enabled_ = true;
    const void* target_ = nullptr;
    Action pressAction_, tapReleaseAction_, holdAction_;
    float holdThreshold_ = 1.0f;
    bool held_ = false;
    float drawRadius_ = 16.5f;
    std::uint64_t redraws_ = 0;
};

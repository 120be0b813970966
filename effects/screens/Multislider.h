#pragma once
// The control with which every parameter screen edits one filter parameter: a caption over a
// fine-scrubbing slider, owning one MultisliderValue. An automatable slider also offers the modes
// constant, varying, oscillating and drawn curve (a mode button opens a picker, a value button
// picks which number the slider edits, and a read-only curve preview opens the curve editor).
// It reads its value from the screen's options under its key and writes it back there, as a
// number or as the value's dictionary form. Main thread only.

#include "display/VelmoraTableController.h"
#include "display/ZoomSlider.h"
#include "effects/framework/MultisliderValue.h"
#include "effects/screens/Fingerpaint.h"

#include <memory>
#include <optional>
#include <string>

class Multislider;

class MultisliderDelegate {
public:
    virtual ~MultisliderDelegate() = default;
    /** The user changed the value, by the slider or by the curve editor. */
    virtual void multisliderChanged(Multislider& slider) = 0;
    /** Text for a value in a format other than 0 to 6. */
    virtual std::optional<std::string> multisliderFormatValue(Multislider& slider, float value) {
        (void)slider; (void)value;
        return std::nullopt;
    }
    /** Shows the mode picker or the curve editor. */
    virtual void multisliderPresentSubcontroller(Multislider& slider, ui::ViewControllerPtr screen) {
        (void)slider; (void)screen;
    }
};

class Multislider : public StretchedImageView, public ZoomSliderDetailSource, public FingerpaintControllerDelegate {
public:
    static constexpr double kHeight = 72, kMargin = 19;

    explicit Multislider(const ui::Rect& frame = {});
    ~Multislider() override;
    /** A new slider placed in the container 19 points below its lowest subview and added to it. */
    static std::shared_ptr<Multislider> sliderInContainer(ui::View& container);

    void updateValuesInto(fnd::Value& options) const;
    void updateValuesFrom(const fnd::Value& options);
    std::string formatValue(float x);
    void updateLabel();
    void updateSlider();
    void updateFingerpaint();

    const std::string& keyName() const { return keyName_; }
    void setKeyName(std::string k) { keyName_ = std::move(k); }
    const std::string& localisedPropertyName() const { return localisedPropertyName_; }
    void setLocalisedPropertyName(const std::string& name);
    const std::string& localisedSimpleTitle() const { return localisedSimpleTitle_; }
    void setLocalisedSimpleTitle(std::string t) { localisedSimpleTitle_ = std::move(t); updateLabel(); }
    bool supportsMultipleValues() const { return supportsMultipleValues_; }
    void setSupportsMultipleValues(bool on);
    std::int32_t format() const { return format_; }
    void setFormat(std::int32_t f) { format_ = f; updateLabel(); }
    std::int32_t target() const { return target_; }
    MultisliderDelegate* delegate() const { return delegate_; }
    /** Not owned; the delegate clears itself before it goes. */
    void setDelegate(MultisliderDelegate* d) { delegate_ = d; updateLabel(); }
    float minimumValue() const { return minimumValue_; }
    void setMinimumValue(float v);
    float maximumValue() const { return maximumValue_; }
    void setMaximumValue(float v);
    ui::ImagePtr minimumValueImage() const { return minimumValueImage_; }
    void setMinimumValueImage(ui::ImagePtr i) { minimumValueImage_ = std::move(i); }
    ui::ImagePtr maximumValueImage() const { return maximumValueImage_; }
    void setMaximumValueImage(ui::ImagePtr i) { maximumValueImage_ = std::move(i); }
    float minimumOscCount() const { return minimumOscCount_; }
    void setMinimumOscCount(float v) { minimumOscCount_ = v; }
    float maximumOscCount() const { return maximumOscCount_; }
    void setMaximumOscCount(float v) { maximumOscCount_ = v; }
    bool nonLinearOscs() const { return nonLinearOscs_; }
    void setNonLinearOscs(bool on) { nonLinearOscs_ = on; }
    bool integer() const { return integer_; }
    void setInteger(bool on) { integer_ = on; }

    /** value1 of the value. */
    float value() const { return value_.value1(); }
    /** Sets the targeted number (the count is never set this way) and shows it. */
    void setValue(float v);
    const MultisliderValue& multisliderValue() const { return value_; }

    // User actions
    void sliderChanged();
    void modeButtonClicked();
    void modeOptionChanged(std::int32_t mode);
    void valueButtonClicked();
    void fingerpaintTapped();

    fnd::Value parameterSpaceToNormalSpace(const std::vector<FingerpaintKeyframe>& list) const;
    fnd::Value normalSpaceToParameterSpace(const fnd::Value& pairs) const;
    void ensureFingerpaintPreview();

    static std::string buttonImageForMode(std::int32_t mode);
    static std::string buttonTitleForMode(std::int32_t mode);
    static std::string buttonImageForTarget(std::int32_t target);
    static std::string buttonTitleForTarget(std::int32_t target, std::int32_t mode);

    ZoomSlider* slider() const { return slider_.get(); }
    ui::Label* label() const { return label_.get(); }
    ui::Button* modeButton() const { return modeButton_.get(); }
    ui::Button* valueButton() const { return valueButton_.get(); }
    FingerpaintOverlayView* fingerpaintPreview() const { return fingerpaintPreview_.get(); }

    // ZoomSliderDetailSource
    std::string zoomSliderDetail(ZoomSlider& slider) override;
    // FingerpaintControllerDelegate
    std::string fingerpaintFormatTooltipForValue(FingerpaintOverlayView& overlay, float v) override;
    void fingerpaintUpdated(FingerpaintOverlayView& overlay) override;

    /** Registers the slider's artwork; idempotent. */
    static void registerResources();

private:
    void removeButtons();

    std::string keyName_, localisedPropertyName_, localisedSimpleTitle_;
    bool supportsMultipleValues_ = false;
    std::shared_ptr<ZoomSlider> slider_;
    std::shared_ptr<ui::Label> label_;
    MultisliderValue value_;
    std::int32_t format_ = 0;
    std::int32_t target_ = 0;
    MultisliderDelegate* delegate_ = nullptr;
    std::shared_ptr<ui::Button> modeButton_, valueButton_;
    ui::ImagePtr minimumValueImage_, maximumValueImage_;
    float minimumValue_ = 0, maximumValue_ = 1;
    float minimumOscCount_ = 0.0001f, maximumOscCount_ = 1000;
    bool nonLinearOscs_ = false, integer_ = false;
    std::shared_ptr<FingerpaintOverlayView> fingerpaintPreview_;
    std::weak_ptr<FingerpaintController> editor_;  // reports back to this slider while open
};

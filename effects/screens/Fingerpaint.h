#pragma once
// Drawn parameter curves. FingerpaintOverlayView keeps a curve as sparse control points, at most
// one per column, renders it with a uniform Catmull-Rom spline into one value per column, lets a
// finger draw a new course or push the curve up and down, and after every change drops the points
// the curve does not need. FingerpaintController is the editor screen: the overlay over a
// read-only waveform of the audio being processed, the parameter's name and a reset button.
// Curves leave as [time, value] pairs, both 0..1. Main thread only.

#include "platform/foundation/Value.h"
#include "platform/ui/Controls.h"
#include "platform/ui/controllers/ViewController.h"

#include <array>
#include <memory>
#include <string>

class FingerpaintOverlayView;
class PopupBubbleView;
class WaveView2;
class WaveSequenceAccess;

class FingerpaintOverlayViewDelegate {
public:
    virtual ~FingerpaintOverlayViewDelegate() = default;
    /** Text for the value bubble; `value` is 0..1. */
    virtual std::string fingerpaintFormatTooltipForValue(FingerpaintOverlayView& overlay, float value) = 0;
    /** A touch ended (or the curve was reset); the control points may have changed. */
    virtual void fingerpaintUpdated(FingerpaintOverlayView& overlay) = 0;
};

/** The editor screen hands its delegate to its overlay, which reports to it directly. */
class FingerpaintControllerDelegate : public FingerpaintOverlayViewDelegate {};

class FingerpaintOverlayView : public ui::View {
public:
    static constexpr int kColumns = 1024;
    /** A finger this close to the curve (strictly less) pushes it instead of drawing. */
    static constexpr double kPushDistance = 10;
    /** A push pins the curve this many columns away on either side. */
    static constexpr int kPushSpan = 22;
    /** The largest change of the whole rendered curve that dropping one point may make. */
    static constexpr float kSimplifyTolerance = 0.4f;

    explicit FingerpaintOverlayView(const ui::Rect& frame = {});
    ~FingerpaintOverlayView() override;

    ui::Color colour() const { return colour_; }
    void setColour(ui::Color c) { colour_ = c; setNeedsDisplay(); }
    FingerpaintOverlayViewDelegate* delegate() const { return delegate_; }
    /** Not owned; the delegate clears itself before it goes. */
    void setDelegate(FingerpaintOverlayViewDelegate* d) { delegate_ = d; }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool r) { readOnly_ = r; }

    /** The control points as [time, value] pairs in column order. */
    fnd::Value values() const;
    /** Replaces every control point by the pairs (a later pair wins a column), renders, redraws.
        Pairs that are not two finite numbers are skipped; times and values are clamped to 0..1. */
    void setValues(const fnd::Value& pairs);

    /** Columns in use: the width in whole points, 1 to 1024. */
    int columnCount() const;
    const std::array<float, kColumns>& peaks() const { return peaks_; }
    const std::array<float, kColumns>& controlPoints() const { return controlPoints_; }
    bool pushing() const { return pushing_; }
    PopupBubbleView* tooltip() const { return tooltip_.get(); }

    void renderControlPointsInto(std::array<float, kColumns>& out) const;
    void renderControlPoints() { renderControlPointsInto(peaks_); }
    static float totalErrorBetween(const std::array<float, kColumns>& a, const std::array<float, kColumns>& b);
    void simplifyControlPoints();

    double yForValue(float v) const;
    float valueForY(double y) const;

    void ensureNoTooltip();
    void showTooltipValue(float value, double x);

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
    void touchesBegan(const ui::TouchSet& touches) override;
    void touchesMoved(const ui::TouchSet& touches) override;
    void touchesEnded(const ui::TouchSet& touches) override;
    void touchesCancelled(const ui::TouchSet& touches) override;

protected:
    /** A new width keeps the curve by time. */
    void boundsSizeChanged(ui::Size oldSize) override;

private:
    void commonInit();
    int columnAt(double x) const;

    ui::Color colour_{0.2, 0.8, 1.0, 0.5};
    std::shared_ptr<PopupBubbleView> tooltip_;
    FingerpaintOverlayViewDelegate* delegate_ = nullptr;
    bool readOnly_ = false;
    std::array<float, kColumns> peaks_{};
    std::array<float, kColumns> controlPoints_{};
    float dragOriginV_ = 0;
    ui::Point dragDownAt_;
    float dragLastX_ = 0;
    bool pushing_ = false;
    bool tracking_ = false;
    int columns_ = 1;
};

class FingerpaintController : public ui::ViewController {
public:
    static constexpr const char* kInterfaceName = "FingerpaintController";
    FingerpaintController();
    ~FingerpaintController() override;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) const override { return true; }
    void viewDidUnload() override;

    std::string propertyName();
    void setPropertyName(const std::string& name);
    /** Loads the view and makes the delegate its overlay's. Not owned. */
    void setDelegate(FingerpaintControllerDelegate* delegate);
    void setSequence(std::shared_ptr<const WaveSequenceAccess> sequence);
    std::shared_ptr<const WaveSequenceAccess> sequence();
    /** Keeps a copy to reset to and hands the values to the overlay. */
    void setValues(const fnd::Value& values);
    fnd::Value values();
    /** Brings back the values the editor was given, and tells the delegate so that they apply. */
    void reset();
    const void* userObject() const { return userObject_; }
    void setUserObject(const void* o) { userObject_ = o; }

    // Outlets, connected by the interface.
    std::shared_ptr<WaveView2> waveView;
    std::shared_ptr<FingerpaintOverlayView> fingerpaint;
    std::shared_ptr<ui::Label> propertyLabel;
    std::shared_ptr<ui::Button> resetButton;

    /** Registers the "FingerpaintController" interface; idempotent. */
    static void registerResources();

private:
    fnd::Value originals_;
    const void* userObject_ = nullptr;
};

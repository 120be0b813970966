#pragma once
// The level meter of the editor: the view's own image is the unlit meter; a lit overlay, cut (not
// squeezed) to the lit width, grows in steps with the level; a clip lamp lights above full scale
// and fades out over 10 s. While active it polls its monitor every 25 ms on the main run loop in
// the common modes, so it keeps moving while a touch is tracked; switched off, it lets the reading
// decay and then stops its timer. Main thread only.

#include "platform/foundation/Timer.h"
#include "platform/ui/Controls.h"

#include <cstdint>
#include <functional>
#include <memory>

class PeakMeter : public ui::ImageView {
public:
    static constexpr double kPollInterval = 0.025;
    static constexpr double kClipFadeSeconds = 10;

    /** A meter showing `image` unlit, sized to it. */
    explicit PeakMeter(ui::ImagePtr image);
    /** A meter of a given frame with no image yet (as an interface file makes it). */
    explicit PeakMeter(const ui::Rect& frame);
    ~PeakMeter() override;

    float value() const { return value_; }
    /** Shows a level (1.0 is full scale); above 1 the lamp lights over the lit part. */
    void setValue(float x);
    float firstX() const { return firstX_; }
    void setFirstX(float x) { firstX_ = x; }
    float stepX() const { return stepX_; }
    /** Also makes the lamp a square of side stepX − 1 over the last step. */
    void setStepX(float x);
    std::uint32_t steps() const { return steps_; }
    /** 0 gives a continuous bar. */
    void setSteps(std::uint32_t n) { steps_ = n; }
    float decayFactor() const { return decayFactor_; }
    void setDecayFactor(float f) { decayFactor_ = f; }
    bool active() const { return active_; }
    void setActive(bool on);

    /** The level source. The target is held weakly: a target that has gone reads as none, so the
        meter decays instead of calling into a destroyed object. `monitorValue` is called only while
        the target is alive and the meter is active. */
    void setMonitorTarget(std::weak_ptr<const void> target) { monitorTarget_ = std::move(target); }
    std::shared_ptr<const void> monitorTarget() const { return monitorTarget_.lock(); }
    void setMonitorValue(std::function<float()> fn) { monitorValue_ = std::move(fn); }
    const std::function<float()>& monitorValue() const { return monitorValue_; }
    /** Target and getter in one: the getter is called on the target while it lives. */
    template <class T, class Getter>
    void setMonitor(const std::shared_ptr<T>& target, Getter getter) {
        T* raw = target.get();
        setMonitorTarget(target);
        setMonitorValue([raw, getter] { return float((raw->*getter)()); });
    }

    ui::ImagePtr overlayImage() const;
    void setOverlayImage(ui::ImagePtr image);
    ui::ImagePtr clippingImage() const;
    /** Null makes the lamp plain red again. */
    void setClippingImage(ui::ImagePtr image);

    /** One poll: called by the timer every 25 ms. */
    void tick();

    ui::Layer& overlay() const { return *overlay_; }
    ui::Layer& clipIndicator() const { return *clipIndicator_; }
    /** Whether the poll timer runs. */
    bool isPolling() const { return timer_ != nullptr; }

    /** Registers the meter artwork ("peak meter base", "peak meter overlay", "peak meter overlay 2",
        each 40 × 4 points: ten steps of 4). Called by the constructors. */
    static void registerArtwork();

private:
    void commonInit();
    void stopTimer();
    void darkenLamp();

    std::shared_ptr<fnd::Timer> timer_;
    ui::LayerPtr overlay_;
    ui::LayerPtr clipIndicator_;
    float value_ = 0;
    float firstX_ = 0;
    std::uint32_t steps_ = 10;
    float stepX_ = 0;
    float decayFactor_ = 0;
    bool active_ = false;
    std::weak_ptr<const void> monitorTarget_;
    std::function<float()> monitorValue_;
};

/*
 * Draws a level as a lit layer over the view's own image and, above full scale, a clip lamp on top
 * of that. setActive starts a repeating timer whose tick reads the monitor, or shrinks the last
 * value when there is none to read, and hands the result to setValue, which does all the geometry.
 * The lamp's fade is started by tick, not by setValue. Once the meter is inactive and the value
 * has sunk to 0.1 or less, tick clears the display and stops its own timer.
 */
#include "display/PeakMeter.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace ui;

namespace {

constexpr const char* kFadeKey = "clipFade";

/** Ten 4-point steps, each 3 points lit and 1 point of gap, at two pixels per point. */
ImagePtr meterImage(const std::function<Image::Pixel(int step)>& colourOfStep) {
    // The bitmap is 80 by 8 pixels and a step is 8 pixels wide. Pixel x = 15 falls in step 15 / 8
    // = 1, and 15 % 8 = 7 is at least 6, so it belongs to the gap and stays transparent.
    constexpr int kScale = 2, kW = 40 * kScale, kH = 4 * kScale;
    std::vector<Image::Pixel> px(std::size_t(kW * kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int step = x / (4 * kScale);
            bool gap = x % (4 * kScale) >= 3 * kScale;
            px[std::size_t(y * kW + x)] = gap ? Image::Pixel{0, 0, 0, 0} : colourOfStep(step);
        }
    return Image::fromPixels(kW, kH, px, kScale);
}

} // namespace

void PeakMeter::registerArtwork() {
    static bool done = false;
    if (done) return;
    done = true;
    Image::registerNamed("peak meter base", [] { return meterImage([](int) { return Image::Pixel{56, 60, 64, 255}; }); });
    Image::registerNamed("peak meter overlay", [] {
        return meterImage([](int step) {
            if (step < 7) return Image::Pixel{64, 214, 72, 255};
            if (step < 9) return Image::Pixel{238, 206, 40, 255};
            return Image::Pixel{240, 120, 32, 255};
        });
    });
    Image::registerNamed("peak meter overlay 2", [] { return meterImage([](int) { return Image::Pixel{232, 36, 28, 255}; }); });
}

PeakMeter::PeakMeter(ImagePtr image) : ImageView(std::move(image)) { commonInit(); }

PeakMeter::PeakMeter(const Rect& frame) : ImageView(frame) { commonInit(); }

PeakMeter::~PeakMeter() { stopTimer(); }

// Both constructors end here, after the base class has its bounds. A 40-point meter gets a stepX
// of 4 and a lamp over x 36 to 40; the overlay starts with no width, so nothing is lit.
void PeakMeter::commonInit() {
    registerArtwork();
    const Rect b = bounds();
    overlay_ = Layer::layer();
    overlay_->setFrame({0, 0, 0, b.height()});
    overlay_->setContentsRect({0, 0, 0, 1});
    layer().addSublayer(overlay_);
    value_ = 0;
    decayFactor_ = 0;
    firstX_ = 0;
    steps_ = 10;
    stepX_ = float(b.width() / 10);
    active_ = false;
    clipIndicator_ = Layer::layer();
    clipIndicator_->setFrame({b.width() - stepX_, 0, stepX_, b.height()});
    clipIndicator_->setOpacity(0);
    clipIndicator_->setBackgroundColor(Color::red());
    layer().addSublayer(clipIndicator_);
}

ImagePtr PeakMeter::overlayImage() const { return overlay_->contents(); }

void PeakMeter::setOverlayImage(ImagePtr image) { overlay_->setContents(std::move(image)); }

ImagePtr PeakMeter::clippingImage() const { return clipIndicator_->contents(); }

void PeakMeter::setClippingImage(ImagePtr image) {
    // The image is tested before the next line moves it away; swapping the two lines would leave a
    // null pointer to test.
    clipIndicator_->setBackgroundColor(image ? Color::clear() : Color::red());
    clipIndicator_->setContents(std::move(image));
}

void PeakMeter::setStepX(float x) {
    stepX_ = x;
    const double w = bounds().width();
    // An inset square in the last step: for x = 4 on a 40-point meter it starts at 36.5 and has
    // side 3. The max keeps the side from going negative when x is below 1.
    clipIndicator_->setFrame({w - x + 0.5, 0.5, std::max(0.0, double(x) - 1), std::max(0.0, double(x) - 1)});
}

void PeakMeter::setValue(float x) {
    if (x == value_) return;
    // Kept unclamped, so a reading above 1 decays from its real height; only the drawing is
    // limited to 0 to 1.
    value_ = x;
    const double w = bounds().width();
    // Single precision, as the level is: 0.1 × 10 steps is exactly one step.
    const float f = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    double lit, fraction;
    if (steps_ > 0) {
        const float n = std::ceil(f * float(steps_));
        // firstX is the width lit at step one. With firstX 4, stepX 4 and 10 steps, a level of 0.5
        // gives n = 5 and 4 + 4 × 4 = 20 points, half of a 40-point meter.
        lit = n < 1 ? 0.0 : double(firstX_) + (n - 1) * double(stepX_);
        fraction = w > 0 ? lit / w : 0.0;
    } else {
        lit = double(f) * w;
        fraction = f;
    }
    Rect of = overlay_->frame();
    overlay_->setFrame({of.origin.x, of.origin.y, lit, of.height()});
    // The artwork is cropped to the same share of its width as the frame has of the meter, which
    // keeps it from being squeezed.
    overlay_->setContentsRect({0, 0, fraction, 1});

    if (x > 1) {
        clipIndicator_->setOpacity(1);
        clipIndicator_->setFrame(overlay_->frame());
        clipIndicator_->setContentsRect({0, 0, fraction, 1});
    } else {
        // Back over the last step. Signed: with fewer than two steps (or a continuous bar) the
        // last step is the final stepX of the meter.
        double s = steps_ >= 2 ? double(firstX_) + (double(steps_) - 2) * double(stepX_) : w - double(stepX_);
        s = std::clamp(s, 0.0, std::max(0.0, w));
        Rect lf = clipIndicator_->frame();
        clipIndicator_->setFrame({s, lf.origin.y, w - s, lf.height()});
        const double u = w > 0 ? s / w : 0.0;
        clipIndicator_->setContentsRect({u, 0, 1 - u, 1});
    }
}

void PeakMeter::tick() {
    float v = value_ * (1 - decayFactor_);
    if (active_ && monitorValue_) {
        // The lock must be held during the call: the getter made by setMonitor uses a raw pointer
        // to the target.
        if (auto target = monitorTarget_.lock()) v = monitorValue_();
    }
    Transaction::begin();
    // Without this, layer changes would start implicit animations and the bar would trail behind
    // the 25 ms polls.
    Transaction::setDisableActions(true);
    setValue(v);
    Transaction::commit();
    // Each poll above full scale restarts the fade, so the lamp stays bright during clipping and
    // dims only after the last such reading. The layer's own opacity is set to 0 first, so the
    // lamp is dark once the animation ends.
    if (v > 1) {
        clipIndicator_->removeAnimation(kFadeKey);
        Transaction::begin();
        Transaction::setDisableActions(true);
        clipIndicator_->setOpacity(0);
        Transaction::commit();
        BasicAnimation fade;
        fade.property = LayerProperty::Opacity;
        fade.from = AnimValue::of(1.0);
        fade.duration = kClipFadeSeconds;
        fade.curve = AnimationCurve::Linear;
        clipIndicator_->addAnimation(fade, kFadeKey);
    }
    // With a decay factor of 0.1, a level of 1 falls to 0.1 or less after 22 polls, about 0.55 s.
    // The negated comparison also ends the polling for a NaN value.
    if (!active_ && !(value_ > 0.1f)) {
        Transaction::begin();
        Transaction::setDisableActions(true);
        setValue(0);
        Transaction::commit();
        darkenLamp();
        stopTimer();
    }
}

void PeakMeter::setActive(bool on) {
    if (on == active_) return;
    active_ = on;
    if (on) {
        // A timer may still be running out an earlier decay; without this, two would poll at once.
        stopTimer();
        // The meter must be owned by a shared_ptr, otherwise this pointer is empty and the timer's
        // calls do nothing.
        std::weak_ptr<View> weak = weak_from_this();
        timer_ = fnd::Timer::timerWithTimeInterval(kPollInterval, this, "tick", true, [weak] {
            if (auto self = weak.lock()) static_cast<PeakMeter*>(self.get())->tick();
        });
        // A zero factor would never bring the value down, so polling ends at once and the last
        // reading stays on show.
        fnd::RunLoop::main().addTimer(timer_, fnd::RunLoopMode::Common);
    } else if (decayFactor_ == 0) {
        darkenLamp();
        stopTimer();
    }
}

void PeakMeter::darkenLamp() {
    // A running animation hides the layer's own opacity, so it has to go before the 0 can be seen.
    clipIndicator_->removeAnimation(kFadeKey);
    Transaction::begin();
    Transaction::setDisableActions(true);
    clipIndicator_->setOpacity(0);
    Transaction::commit();
}

void PeakMeter::stopTimer() {
    if (!timer_) return;
    // The run loop keeps a reference of its own, so dropping ours without invalidating would leave
    // the timer firing.
    timer_->invalidate();
    timer_.reset();
}

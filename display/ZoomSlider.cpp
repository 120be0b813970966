/*
 * Gives a slider finer control when the finger is dragged away from its track, and shows a loupe
 * behind the thumb meanwhile. touchesMoved turns the vertical distance into a scale of 1, 2, 4 or
 * 8; above 1 it works out the value itself, from an anchor taken when the scale last changed.
 * setZoomScale then builds or resizes the loupe, and cancelLoupe removes it when the scale returns
 * to 1 or the touch ends. The anchor must be renewed before setZoomScale stores the new scale,
 * since comparing the two reveals the change. With VoiceOver running, moves also schedule a
 * delayed announcement.
 */
#include "display/ZoomSlider.h"

#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/accessibility/Accessibility.h"

#include <algorithm>
#include <cmath>

using namespace ui;

namespace {

constexpr const char* kAnnounceSelector = "announce";
constexpr const char* kLoupeName = "zoom slider loupe.png";

const char* indicatorText(int scale) {
    switch (scale) {
    case 2: return "½";
    case 4: return "¼";
    case 8: return "⅛";
    default: return "";
    }
}

std::string speedName(int scale) {
    switch (scale) {
    case 8: return fnd::L("One-eighth speed");
    case 4: return fnd::L("Quarter speed");
    case 2: return fnd::L("Half speed");
    default: return fnd::L("Full speed");
    }
}

Point whole(Point p) { return {std::round(p.x), std::round(p.y)}; }

} // namespace

void ZoomSlider::registerArtwork() {
    static bool done = false;
    if (done) return;
    done = true;
    Image::registerNamed(kLoupeName, [] {
        ImageContext ic({64, 64}, false, 2);
        auto& ctx = ic.context();
        ctx.setFillColor(Color::grey(1, 0.85));
        ctx.fillEllipseInRect({0, 0, 64, 64});
        ctx.setFillColor(Color(0.16, 0.2, 0.26, 0.85));
        ctx.fillEllipseInRect({2, 2, 60, 60});
        return ic.image();
    });
}

ZoomSlider::ZoomSlider(const Rect& frame) : Slider(frame) {
    // Must come before the lookup, which finds the loupe image by the name registered here.
    registerArtwork();
    loupeImage_ = Image::imageNamed(kLoupeName);
}

ZoomSlider::~ZoomSlider() { fnd::RunLoop::main().cancelPreviousPerformRequests(this); }

int ZoomSlider::zoomForOffset(double offset) {
    // The fraction is cut off before the steps are compared: 19.9 becomes 19 and keeps scale 1,
    // while 20 gives 2, 45 gives 4 and 60 gives 8. NaN counts as 0.
    const double d = std::isnan(offset) ? 0.0 : std::trunc(offset);
    if (d >= -19 && d <= 19) return 1;
    if (d >= 20 && d <= 39) return 2;
    if (d >= 40 && d <= 59) return 4;
    return 8;
}

double ZoomSlider::loupeSide(int scale) {
    switch (scale) {
    case 2: return 66;
    case 4: return 110;
    case 8: return 154;
    default: return 22;
    }
}

ImageView* ZoomSlider::findImageViewWithImage(const ImagePtr& image) const {
    for (const auto& v : subviews())
        if (auto* iv = dynamic_cast<ImageView*>(v.get()); iv && iv->image() == image) return iv;
    return nullptr;
}

void ZoomSlider::makeLoupe() {
    // The thumb is an image view of this slider; find it by its image where it has one.
    ImageView* thumb = thumbView();
    if (thumb && thumb->image())
        if (ImageView* found = findImageViewWithImage(thumb->image())) thumb = found;
    lastThumb_ = thumb;
    layoutIfNeeded();
    const Point c = thumb ? thumb->center() : Point{bounds().midX(), bounds().midY()};

    loupeView_ = View::make<ImageView>(loupeImage_);
    loupeView_->setFrame({c.x - 1, c.y - 11, 22, 22});
    loupeView_->setAlpha(0);
    if (thumb) insertSubviewBelow(loupeView_, thumb);
    else addSubview(loupeView_);

    zoomIndicator_ = View::make<Label>(Rect{0, 0, 32, 32});
    zoomIndicator_->setCenter({11, 11});
    zoomIndicator_->setBackgroundColor(Color::clear());
    zoomIndicator_->setTextColor(Color::white());
    zoomIndicator_->setFont(Font::boldSystemFontOfSize(16));
    zoomIndicator_->setShadowColor(Color::black());
    zoomIndicator_->setShadowOffset({0, 1});
    zoomIndicator_->setTextAlignment(TextAlignment::Center);
    zoomIndicator_->setAlpha(0);
    loupeView_->addSubview(zoomIndicator_);

    detailLabel_ = View::make<Label>(Rect{0, 0, 128, 32});
    detailLabel_->setBackgroundColor(Color::clear());
    detailLabel_->setTextColor(Color::white());
    detailLabel_->setFont(Font::boldSystemFontOfSize(12));
    detailLabel_->setShadowColor(Color::black());
    detailLabel_->setShadowOffset({0, 1});
    detailLabel_->setTextAlignment(TextAlignment::Center);
    detailLabel_->setCenter(zoomIndicator_->center());
    // Wide enough for a large value once, so the label never grows while the value changes.
    detailLabel_->setText("12345.67xx  ");
    detailLabel_->sizeToFit();
    detailLabel_->setText("");
    detailLabel_->setAlpha(0);
    detailLabel_->layer().setBackgroundColor(Color::grey(0, 0.5));
    detailLabel_->layer().setCornerRadius(8);
    loupeView_->addSubview(detailLabel_);
}

void ZoomSlider::setZoomScale(int scale) {
    if (scale == zoomScale_) return;
    zoomScale_ = scale;
    if (scale > 1 && !loupeView_) makeLoupe();
    if (!loupeView_) return;
    auto loupe = loupeView_;
    auto indicator = zoomIndicator_;
    auto detail = detailLabel_;
    View::animateWithDuration(kLoupeAnimation, [&] {
        loupe->setAlpha(1);
        const Point c = loupe->center();
        // The loupe grows about its centre: at scale 4 the side is 110, so a centre of (100, 20)
        // gives an origin of (45, -35). The indicator then sits at (28, 55), a quarter of the way
        // across.
        const double side = loupeSide(scale);
        loupe->setFrame({c.x - side / 2, c.y - side / 2, side, side});
        indicator->setText(indicatorText(scale));
        indicator->setCenter(whole({side / 4, side / 2}));
        const Rect d = detail->frame();
        detail->setFrame({std::round(side / 2 + 13), std::round(side / 2 - d.height() / 2), d.width(), d.height()});
    });
    const bool withDetail = detailSource_ != nullptr;
    // Delayed by the length of the first animation, so the texts appear once the loupe has its
    // size.
    View::animateWithDuration(kLoupeAnimation, kLoupeAnimation, AnimationOptionNone, [&] {
        indicator->setAlpha(1);
        if (withDetail) detail->setAlpha(1);
    }, nullptr);
}

void ZoomSlider::cancelLoupe() {
    if (!loupeView_) return;
    auto loupe = loupeView_;
    View::animateWithDuration(kCancelAnimation, [&] {
        // Needs loupeView_ still set, or the loupe would not shrink; the members are therefore
        // cleared last. setZoomScale also raises the alpha to 1, so the fade to 0 has to follow
        // it.
        setZoomScale(1);
        loupe->setAlpha(0);
    });
    // The closure holds its own reference, so the old loupe can finish fading although the members
    // are already empty.
    fnd::RunLoop::main().performSelector(this, "removeLoupe", kRemoveDelay, [loupe] { loupe->removeFromSuperview(); });
    loupeView_.reset();
    zoomIndicator_.reset();
    detailLabel_.reset();
    lastThumb_ = nullptr;
}

void ZoomSlider::centreLoupeOnThumb() {
    if (!loupeView_ || !lastThumb_) return;
    layoutIfNeeded();
    loupeView_->setCenter(whole(lastThumb_->center()));
}

void ZoomSlider::touchesMoved(const TouchSet& touches) {
    if (touches.empty() || !isTracking()) {
        Slider::touchesMoved(touches);
        return;
    }
    const Point at = touches.front()->locationInView(this);
    const int zoom = zoomForOffset(at.y - bounds().height() / 2);
    if (zoom != zoomScale_) {
        lastAnchorPoint_ = at;
        lastAnchorValue_ = float(value());
    }
    if (zoom == 1) {
        Slider::touchesMoved(touches);
        cancelLoupe();
    } else {
        const double track = trackRectForBounds(bounds()).width();
        if (track > 0) {
            const double range = maximumValue() - minimumValue();
            // Measured from the anchor, not the previous move, so rounding does not add up. With a
            // range of 100, a track of 200 and scale 4, 40 points to the right add 100 / 200 / 4 ×
            // 40 = 5.
            setValue(double(lastAnchorValue_) + range / track / zoom * (at.x - lastAnchorPoint_.x));
        }
        // The label exists only once setZoomScale has built the loupe, so the first move of a fine
        // drag skips this.
        if (detailLabel_) {
            if (detailSource_) {
                detailLabel_->setText(detailSource_->zoomSliderDetail(*this));
                detailLabel_->setAlpha(1);
            } else {
                detailLabel_->setAlpha(0);
            }
        }
        sendActionsForControlEvents(ControlEventValueChanged);
        setZoomScale(zoom);
        centreLoupeOnThumb();
    }
    if (Accessibility::isVoiceOverRunning()) {
        auto& loop = fnd::RunLoop::main();
        // Each move replaces the waiting announcement, so speech comes only after the finger has
        // rested for the delay.
        loop.cancelPreviousPerformRequests(this, kAnnounceSelector);
        std::weak_ptr<View> weak = weak_from_this();
        loop.performSelector(this, kAnnounceSelector, kAnnounceDelay, [weak] {
            if (auto self = weak.lock()) static_cast<ZoomSlider*>(self.get())->announce();
        });
    }
}

void ZoomSlider::touchesEnded(const TouchSet& touches) {
    // Read before the base class handles the lift, so that the value can be put back. The scale is
    // tested before cancelLoupe resets it to 1.
    const double v = value();
    Slider::touchesEnded(touches);
    if (zoomScale_ > 1) {
        // The lift never moves a finely set value.
        setValue(v);
        sendActionsForControlEvents(ControlEventValueChanged);
    }
    cancelLoupe();
}

void ZoomSlider::touchesCancelled(const TouchSet& touches) {
    Slider::touchesCancelled(touches);
    cancelLoupe();
}

void ZoomSlider::announce() {
    const std::string detail = detailSource_ ? detailSource_->zoomSliderDetail(*this) : std::string();
    const float v = float(value());
    std::string text;
    if (zoomScale_ != lastAnnounceZoom_) {
        lastAnnounceZoom_ = zoomScale_;
        const std::string name = speedName(zoomScale_);
        // The speed is spoken only when it differs from the last announcement, and the detail
        // joins it only if the value changed too: "Quarter speed, 1.25", or just "Quarter speed".
        text = v == lastAnnounceValue_ || detail.empty() ? name : fnd::format("%@, %@", name, detail);
    } else {
        text = detail;
    }
    lastAnnounceValue_ = v;
    if (!text.empty()) Accessibility::announce(text);
}

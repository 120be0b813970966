#pragma once
// The slider inside every multislider. It behaves as the platform's slider until the finger, while
// dragging the thumb, leaves a band around the track's centre line: below it the thumb moves at a
// half, a quarter or an eighth of the finger's horizontal speed (above it, always an eighth), so a
// value can be set finely on a short track. Each change of speed re-anchors at the finger and the
// current value, so the value never jumps. While it fine-scrubs, a round loupe grows behind the
// thumb showing the speed as a fraction, with the value as text beside it, and screen-reader users
// hear the speed and the value once the finger rests. Main thread only.

#include "platform/ui/Controls.h"

#include <cfloat>
#include <memory>
#include <string>

class ZoomSlider;

/** Gives the text shown and spoken for the slider's current value. */
class ZoomSliderDetailSource {
public:
    virtual ~ZoomSliderDetailSource() = default;
    virtual std::string zoomSliderDetail(ZoomSlider& slider) = 0;
};

class ZoomSlider : public ui::Slider {
public:
    static constexpr double kLoupeAnimation = 0.25;
    static constexpr double kCancelAnimation = 0.5;
    static constexpr double kRemoveDelay = 0.5;
    static constexpr double kAnnounceDelay = 0.25;

    explicit ZoomSlider(const ui::Rect& frame = {});
    ~ZoomSlider() override;

    /** The speed divisor for a finger `offset` points below the centre line (negative: above). */
    static int zoomForOffset(double offset);
    /** The loupe's side for a speed (1, 2, 4, 8). */
    static double loupeSide(int zoomScale);

    /** The first subview that is an image view showing exactly this image, or null. */
    ui::ImageView* findImageViewWithImage(const ui::ImagePtr& image) const;
    int zoomScale() const { return zoomScale_; }
    void setZoomScale(int scale);
    void cancelLoupe();
    void announce();

    /** Not owned: its owner clears it before it goes. */
    ZoomSliderDetailSource* detailSource() const { return detailSource_; }
    void setDetailSource(ZoomSliderDetailSource* s) { detailSource_ = s; }

    ui::ImageView* loupeView() const { return loupeView_.get(); }
    ui::Label* detailLabel() const { return detailLabel_.get(); }
    ui::Label* zoomIndicator() const { return zoomIndicator_.get(); }

    void touchesMoved(const ui::TouchSet& touches) override;
    void touchesEnded(const ui::TouchSet& touches) override;
    void touchesCancelled(const ui::TouchSet& touches) override;

    /** Registers "zoom slider loupe.png". Called by the constructor. */
    static void registerArtwork();

private:
    void makeLoupe();
    void centreLoupeOnThumb();

    std::shared_ptr<ui::ImageView> loupeView_;
    ui::ImagePtr loupeImage_;
    std::shared_ptr<ui::Label> detailLabel_;
    std::shared_ptr<ui::Label> zoomIndicator_;
    int zoomScale_ = 1;
    ui::ImageView* lastThumb_ = nullptr;  // a subview of this slider
    ui::Point lastAnchorPoint_;
    float lastAnchorValue_ = 0;
    ZoomSliderDetailSource* detailSource_ = nullptr;
    int lastAnnounceZoom_ = 1;
    float lastAnnounceValue_ = FLT_MAX;
};

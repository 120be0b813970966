#pragma once

// A view whose bounds origin is the scroll offset. A pan drags the content (rubber-banding past the
// edges when it bounces), a release with speed decelerates it (0.998 per ms) and bounces back from
// the edges, and an optional pinch zooms the view the delegate names. The delegate hears, in order:
// will-begin-dragging, did-scroll per move, did-end-dragging (with will-decelerate), then
// will-begin-decelerating, did-scroll per frame and did-end-decelerating. Did-scroll fires
// synchronously on every change of the offset, code's included, and the change lays the view out
// in the same turn. Offsets set from code are not clamped; a non-animated offset stops deceleration
// without did-end-decelerating. While any scroll view drags or decelerates the main run loop is in
// Tracking mode. Main thread only.

#include "platform/ui/View.h"

#include <algorithm>
#include <memory>

namespace fnd {
class Timer;
}

namespace ui {

class ScrollView;
class PanGestureRecognizer;
class PinchGestureRecognizer;

/** Every operation is optional. */
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) { (void)willDecelerate; }
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    virtual View* viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(ScrollView&, View*) {}
    virtual void scrollViewDidZoom(ScrollView&) {}
    virtual void scrollViewDidEndZooming(ScrollView&, View*, double scale) { (void)scale; }
};

enum class ScrollIndicatorStyle { Default, Black, White };

class ScrollView : public View {
public:
    static constexpr double kDecelerationRateNormal = 0.998;  // velocity kept per millisecond
    static constexpr double kContentTouchDelay = 0.15;
    static constexpr double kAnimationDuration = 0.3;
    static constexpr double kWheelEndDelay = 0.2;

    explicit ScrollView(const Rect& frame = {});
    ~ScrollView() override;
    /** Lists the pan and pinch among the view's recognisers. make() does it, and so does moving
        into a superview, for scroll views made with View::make. */
    void installRecognizers();
    template <class T = ScrollView, class... A>
    static std::shared_ptr<T> make(A&&... args) {
        auto v = std::make_shared<T>(std::forward<A>(args)...);
        v->installRecognizers();
        return v;
    }

    ScrollViewDelegate* delegate() const { return delegate_; }
    /** Not owned; the delegate clears itself before it goes. */
    void setDelegate(ScrollViewDelegate* d) { delegate_ = d; }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& e) { contentInset_ = e; }
    Point contentOffset() const { return bounds().origin; }
    /** Unclamped. Not animated, it also stops deceleration and a running scroll animation. */
    void setContentOffset(Point p, bool animated = false);
    /** Scrolls the least distance that makes the rectangle (content coordinates) visible. */
    void scrollRectToVisible(const Rect& r, bool animated);

    bool isScrollEnabled() const { return scrollEnabled_; }
    /** Turning scrolling off disables the pan, which ends a drag in progress. */
    void setScrollEnabled(bool on);
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysBounceH_; }
    void setAlwaysBounceHorizontal(bool on) { alwaysBounceH_ = on; }
    bool alwaysBounceVertical() const { return alwaysBounceV_; }
    void setAlwaysBounceVertical(bool on) { alwaysBounceV_ = on; }
    bool isDirectionalLockEnabled() const { return directionalLock_; }
    void setDirectionalLockEnabled(bool on) { directionalLock_ = on; }
    bool delaysContentTouches() const { return delaysContentTouches_; }
    void setDelaysContentTouches(bool on);
    bool canCancelContentTouches() const { return canCancelContentTouches_; }
    void setCanCancelContentTouches(bool on);
    double decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(double r) { decelerationRate_ = std::clamp(r, 0.5, 0.9999); }

    bool showsHorizontalScrollIndicator() const { return showsH_; }
    void setShowsHorizontalScrollIndicator(bool on);
    bool showsVerticalScrollIndicator() const { return showsV_; }
    void setShowsVerticalScrollIndicator(bool on);
    ScrollIndicatorStyle indicatorStyle() const { return indicatorStyle_; }
    void setIndicatorStyle(ScrollIndicatorStyle s);
    /** Shows the indicators briefly. */
    void flashScrollIndicators();
    /** The indicator layers (horizontal, vertical), kept above the content. */
    Layer& horizontalIndicator() const { return *indicatorH_; }
    Layer& verticalIndicator() const { return *indicatorV_; }

    /** A finger is on the content (it may not have moved yet). */
    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    bool isZooming() const { return zooming_; }

    /** The pan that scrolls; listed among the view's recognisers and disableable. */
    PanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }
    /** The pinch that zooms; enabled only while the zoom range is not a single scale. */
    PinchGestureRecognizer* pinchGestureRecognizer() const { return pinch_.get(); }

    double minimumZoomScale() const { return minZoom_; }
    void setMinimumZoomScale(double s);
    double maximumZoomScale() const { return maxZoom_; }
    void setMaximumZoomScale(double s);
    double zoomScale() const { return zoomScale_; }
    /** Clamped to the zoom range, about the middle of the visible area. */
    void setZoomScale(double s, bool animated = false);
    void zoomToRect(const Rect& r, bool animated);
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool on) { bouncesZoom_ = on; }

    /** One wheel step: a drag by `delta` (offset points) that ends 0.2 s after the last step.
        Answers whether this view could scroll that way. */
    bool wheelScroll(Point delta);
    /** Whether a drag along this axis would move the content. */
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    /** The offsets a drag settles within. */
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;

    void setBounds(const Rect& b) override;
    void setFrame(const Rect& f) override;
    void layoutSubviews() override;
    void didAddSubview(View* v) override;
    void didMoveToSuperview() override;
    void didMoveToWindow() override;

private:
    friend class ScrollViewPan;
    friend class ScrollViewPinch;
    void handlePan();
    void handlePinch();
    void panTouchesChanged(std::size_t touches);
    /** Moves the offset without stopping anything. */
    void applyOffset(Point p);
    void startDeceleration(Point velocity);
    void stopDeceleration(bool notify);
    void stopAnimation(bool notify);
    void tick();
    void ensureTicking();
    void updateTrackingMode();
    void updateIndicators();
    void hideIndicatorsLater();
    void applyZoom(double scale, Point anchorContent, Point anchorInBounds);
    void endWheelDrag();

    ScrollViewDelegate* delegate_ = nullptr;
    Size contentSize_;
    EdgeInsets contentInset_;
    bool scrollEnabled_ = true, bounces_ = true, alwaysBounceH_ = false, alwaysBounceV_ = false;
    bool directionalLock_ = false, delaysContentTouches_ = true, canCancelContentTouches_ = true;
    double decelerationRate_ = kDecelerationRateNormal;
    bool showsH_ = true, showsV_ = true;
    ScrollIndicatorStyle indicatorStyle_ = ScrollIndicatorStyle::Default;
    LayerPtr indicatorH_, indicatorV_;
    bool tracking_ = false, dragging_ = false, decelerating_ = false, zooming_ = false;
    bool wheelDragging_ = false, countedTracking_ = false;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<PinchGestureRecognizer> pinch_;
    Point lastTranslation_;
    int lockAxis_ = 0;  // 0 free, 1 horizontal only, 2 vertical only
    // Deceleration per axis: 0 stopped, 1 free, 2 springing back to an edge.
    struct Axis {
        int phase = 0;
        double velocity = 0;
    } axisX_, axisY_;
    // The scroll animation of setContentOffset(p, true).
    bool animating_ = false;
    Point animFrom_, animTo_;
    double animStart_ = 0;
    std::shared_ptr<fnd::Timer> ticker_;
    double lastTick_ = 0;
    double minZoom_ = 1, maxZoom_ = 1, zoomScale_ = 1;
    bool bouncesZoom_ = true;
    double pinchStartScale_ = 1;
    Point pinchAnchor_;
    std::size_t pinchTouches_ = 0;
    bool installed_ = false;
};

} // namespace ui

// WaveView2's touch behaviour: taps, the long-press selection drag, the pinch zoom, double taps,
// zero snapping, the overlay's callbacks and the drag of a floating copy.
#include "display/WaveView2.h"

#include "platform/dsp/vDSP.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>

using namespace ui;

namespace {

// Restores the value the flag had before, not false, so a scope nested in another leaves the flag
// set for the outer one.
struct FlagScope {
    bool& flag;
    bool old;
    explicit FlagScope(bool& f) : flag(f), old(f) { flag = true; }
    ~FlagScope() { flag = old; }
};

std::int64_t truncFrames(double v) {
    if (std::isnan(v)) return 0;
    return std::int64_t(std::trunc(std::clamp(v, -9.0e18, 9.0e18)));
}

/** The first zero crossing of `frames` samples `stride` floats apart, as a frame, or -1. */
std::int64_t firstCrossing(const float* data, int stride, std::uint32_t frames) {
    // Asks for one crossing; found stays 0 when there is none. The index counts floats, so with a
    // stride of 2 an index of 14 is frame 7.
    vDSP_Length at = 0, found = 0;
    vDSP_nzcros(data, stride, 1, &at, &found, frames);
    return found ? std::int64_t(at) / stride : -1;
}

} // namespace

void WaveView2::makeRecognizers() {
    tap_ = GestureRecognizer::make<TapGestureRecognizer>();
    tap_->addTarget(this, "tapped:", [this](GestureRecognizer& g) { tapped(g); });
    addGestureRecognizer(*this, tap_);

    hold_ = GestureRecognizer::make<LongPressGestureRecognizer>();
    hold_->addTarget(this, "held:", [this](GestureRecognizer& g) { held(g); });
    hold_->setDelegate(this);
    addGestureRecognizer(*this, hold_);

    pinch_ = GestureRecognizer::make<PinchGestureRecognizer>();
    pinch_->addTarget(this, "specialPinch:", [this](GestureRecognizer& g) { specialPinch(g); });
    pinch_->setDelegate(this);
    addGestureRecognizer(*this, pinch_);

    relocationGesture_ = GestureRecognizer::make<PanGestureRecognizer>();
    relocationGesture_->addTarget(this, "specialPan:", [this](GestureRecognizer& g) { specialPan(g); });
    relocationGesture_->setEnabled(false);
    addGestureRecognizer(*this, relocationGesture_);
}

// Touches on the scroll view or inside it suit each recogniser that asks. Elsewhere only the pinch
// gets them, so a hold there starts no selection.
bool WaveView2::gestureRecognizerShouldReceiveTouch(GestureRecognizer& g, const Touch& t) {
    const View* sv = scrollView_.get();
    if (t.view && (t.view == sv || t.view->isDescendantOfView(sv))) return true;
    return &g == pinch_.get();
}

bool WaveView2::gestureRecognizerShouldRecognizeSimultaneouslyWith(GestureRecognizer& a, GestureRecognizer& b) {
    auto isPinch = [](GestureRecognizer& g) { return dynamic_cast<PinchGestureRecognizer*>(&g) != nullptr; };
    auto isPan = [](GestureRecognizer& g) { return dynamic_cast<PanGestureRecognizer*>(&g) != nullptr; };
    return (isPinch(a) && isPan(b)) || (isPan(a) && isPinch(b));
}

void WaveView2::tapped(GestureRecognizer& g) {
    if (!(allowedInteractions_ & WaveInteractionSelect)) return;
    const Point p = g.locationInView(this);
    // A tap places a new, empty selection only when neither this view nor a sibling has one.
    // Otherwise it clears what is there and places nothing.
    if (!selectionOverlay_ && !siblingHasSelection_) {
        std::int64_t index = xToIndex(p.x);
        if (snapToZeroes_) index = applyZeroSnapping(index);
        setSelectionFrom(index, 0);
        if (delegate_) delegate_->waveViewSelectionTappedAt(this, p);
    } else if (!selectionOverlay_) {
        // The first tap after a selection elsewhere in the group only clears that one.
        notifySelectionChange();
        deselect();
    } else {
        if (siblingHasSelection_) notifySelectionChange();
        deselect();
    }
}

void WaveView2::held(GestureRecognizer& g) {
    if (!(allowedInteractions_ & WaveInteractionSelect)) return;
    const Point p = g.locationInView(this);
    switch (g.state()) {
    case GestureState::Began:
        if (selectionOverlay_) return;
        setSelectionFrom(xToIndex(p.x), 0);
        if (selectionOverlay_) selectionOverlay_->notifyDragAlreadyInProgressFrom(p);
        break;
    case GestureState::Changed:
    case GestureState::Cancelled:
        if (selectionOverlay_) selectionOverlay_->handleDrag(g);
        break;
    case GestureState::Ended:
        // A range still empty at the end means the hold selected nothing, so it counts as a tap.
        // The overlay is tested again below because the delegate may have cleared the selection.
        if (selectionOverlay_ && selectionOverlay_->startIndex() == selectionOverlay_->stopIndex() && delegate_)
            delegate_->waveViewSelectionTappedAt(this, p);
        if (selectionOverlay_) selectionOverlay_->handleDrag(g);
        break;
    default: break;
    }
}

void WaveView2::doubleTap(GestureRecognizer&) {
    setSelectionFrom(viewStartIndex_, viewStopIndex_ - viewStartIndex_);
    if (delegate_) delegate_->waveViewInteractions(this, false);
}

void WaveView2::specialPinch(GestureRecognizer& g) {
    auto& pinch = static_cast<PinchGestureRecognizer&>(g);
    const double w = bounds().width();
    switch (g.state()) {
    case GestureState::Began: {
        pinching_ = true;
        // Ends a scroll in progress.
        for (auto& r : gestureRecognizers(*scrollView_))
            if (dynamic_cast<PanGestureRecognizer*>(r.get())) {
                r->setEnabled(false);
                r->setEnabled(true);
            }
        pinchStartFpp_ = framesPerPixel_;
        pinchCentreX_ = pinch.locationInView(this).x;
        // The anchor is the frame under the fingers, which the zoom keeps there. At 100 frames per
        // pixel, starting at 20,000 with the fingers at x 160, it is 160 × 100 + 20,000 = 36,000.
        pinchAnchor_ = pinchCentreX_ * framesPerPixel_ + double(viewStartIndex_);
        pinchTouches_ = pinch.numberOfTouches();
        pinchStartFrom_ = viewStartIndex_;
        pinchStartTo_ = viewStopIndex_;
        pinchStartContent_ = scrollView_->contentSize();
        pinchStartOffset_ = scrollView_->contentOffset();
        if (delegate_) delegate_->waveViewZoomState(this, true);
        break;
    }
    case GestureState::Changed: {
        const double cx = pinch.locationInView(this).x;
        if (pinch.numberOfTouches() != pinchTouches_) {
            // The anchor follows the fingers that remain.
            pinchTouches_ = pinch.numberOfTouches();
            // A lifted or added finger shifts the centre at once; a new anchor at the current
            // scale prevents a jump. At 50 frames per pixel from frame 28,000, x 100 gives 33,000,
            // and 33,000 / 50 - 100 is again offset 560.
            pinchAnchor_ = cx * framesPerPixel_ + double(viewStartIndex_);
        }
        pinchCentreX_ = cx;
        if (!(w > 0) || !(pinch.scale() > 0)) break;
        {
            FlagScope internal(internalViewChange_);
            // The scale counts from the start of the pinch, so it divides the starting value.
            // Scale 2 turns 100 frames per pixel into 50; anchor 36,000 at x 160 then gives offset
            // 720 - 160 = 560, which is frame 28,000.
            framesPerPixel_ = pinchStartFpp_ / pinch.scale();
            scrollView_->setContentSize({double(targetSize_) / framesPerPixel_, bounds().height()});
            scrollView_->setContentOffset({pinchAnchor_ / framesPerPixel_ - cx, 0});
        }
        auto [start, stop] = rangeFromScrollView();
        setViewFromI(start, stop, WaveViewUpdatePinching);
        break;
    }
    case GestureState::Ended: {
        pinching_ = false;
        if (w > 0) {
            // The limits apply only once the fingers lift. The upper one, the whole document
            // across the width, comes last and wins: 160 frames in 320 points end at 0.5, not 1.
            // An empty document gives 0 and skips the rest.
            double fpp = std::max(framesPerPixel_, 1.0);
            fpp = std::min(fpp, double(targetSize_) / w);
            if (fpp > 0) {
                framesPerPixel_ = fpp;
                const double span = w * fpp;
                // The anchor keeps its place: anchor 36,000 at x 160 of 320 and 50 frames per
                // pixel give a span of 16,000 and a start of 28,000. In a 40,000-frame document
                // that overruns the end, so the start becomes 24,000 and the offset 480.
                double start = pinchAnchor_ - span * (pinchCentreX_ / w);
                if (start + span >= double(targetSize_)) start = double(targetSize_) - span;
                const double offset = std::max(start / fpp, 0.0);
                {
                    FlagScope internal(internalViewChange_);
                    scrollView_->setContentSize({double(targetSize_) / fpp, bounds().height()});
                    scrollView_->setContentOffset({offset, 0});
                }
                auto [s, e] = rangeFromScrollView();
                setViewFromI(s, e, WaveViewUpdateZoomEnded);
            }
        }
        if (delegate_) delegate_->waveViewZoomState(this, false);
        break;
    }
    case GestureState::Cancelled: {
        // Back to the range from before the pinch, so the scroll view and the range agree again.
        framesPerPixel_ = pinchStartFpp_;
        pinching_ = false;
        {
            FlagScope internal(internalViewChange_);
            scrollView_->setContentSize(pinchStartContent_);
            scrollView_->setContentOffset(pinchStartOffset_);
        }
        setViewFromI(pinchStartFrom_, pinchStartTo_, WaveViewUpdateZoomEnded);
        if (delegate_) delegate_->waveViewZoomState(this, false);
        break;
    }
    default: break;
    }
}

void WaveView2::zoomTo(std::int64_t start, std::int64_t stop) {
    const double w = bounds().width();
    // An empty range would give zero frames per pixel and a division by zero below, so
    // double-tapping an empty selection does nothing.
    if (stop <= start || !(w > 0)) return;
    framesPerPixel_ = double(stop - start) / w;
    scrollView_->setContentSize({double(targetSize_) / framesPerPixel_, bounds().height()});
    scrollView_->setContentOffset({double(start) / framesPerPixel_, 0});
    auto [s, e] = rangeFromScrollView();
    setViewFromI(s, e, WaveViewUpdateZoomEnded);
}

std::vector<GestureRecognizerPtr> WaveView2::removeDoubleTapFrom(View& view) {
    std::vector<GestureRecognizerPtr> kept;
    for (auto& g : gestureRecognizers(view)) {
        auto* tap = dynamic_cast<TapGestureRecognizer*>(g.get());
        if (tap && tap->numberOfTapsRequired() >= 2) removeGestureRecognizer(view, g.get());
        else kept.push_back(g);
    }
    return kept;
}

void WaveView2::setDoubleTapToSelect(bool b) {
    // Without this return, a second call with true would add another recogniser and lose track of
    // the first.
    if (b == doubleTapToSelect_) return;
    doubleTapToSelect_ = b;
    if (b) {
        doubleTap_ = GestureRecognizer::make<TapGestureRecognizer>();
        doubleTap_->setNumberOfTapsRequired(2);
        doubleTap_->addTarget(this, "doubleTap:", [this](GestureRecognizer& g) { doubleTap(g); });
        addGestureRecognizer(*this, doubleTap_);
    } else {
        removeDoubleTapFrom(*this);
        doubleTap_.reset();
    }
}

void WaveView2::setDoubleTapToZoom(bool b) {
    doubleTapToZoom_ = b;
    if (selectionOverlay_) selectionOverlay_->setRegisterDoubleTaps(b);
}

std::int64_t WaveView2::applyZeroSnapping(std::int64_t index) const {
    if (!wave_) return index;
    // Searches eight pixels' worth of frames, at most 44,100: 800 frames at 100 frames per pixel.
    // Below an eighth of a frame per pixel this truncates to 0 and the index is kept.
    const std::int64_t n = std::min<std::int64_t>(truncFrames(8 * framesPerPixel_), 44100);
    if (n <= 0) return index;
    // Below 2 frames per pixel the search begins half its length earlier: index 1,000 at 1 frame
    // per pixel looks from 996. Otherwise it looks only forward.
    std::int64_t from = framesPerPixel_ < 2 ? index - n / 2 : index;
    from = std::max<std::int64_t>(from, 0);
    if (from >= std::int64_t(wave_->sampleCount())) return index;
    std::uint32_t count = std::uint32_t(n);
    WaveWindowArray windows = wave_->retrieveWindowsAt(std::uint32_t(from), &count);
    if (!windows || windows.empty() || !windows[0].data) return index;
    std::int64_t passed = 0;
    // The frames of windows already searched are added up in passed. From 5,000, a first window of
    // 300 frames without a crossing and a hit at 20 in the second give 5,320. A window without
    // data ends the search.
    for (const WaveWindow& w : windows) {
        if (!w.data) break;
        std::int64_t at = -1;
        if (w.layout == WaveWindowLayoutStereo) {
            // Left and right samples alternate, so the right channel starts one float later. The
            // earlier crossing wins: 12 and 7 give 7.
            const std::int64_t left = firstCrossing(w.data, 2, w.frames);
            const std::int64_t right = firstCrossing(w.data + 1, 2, w.frames);
            at = left < 0 ? right : right < 0 ? left : std::min(left, right);
        } else {
            at = firstCrossing(w.data, w.layout == WaveWindowLayoutStereoChannel ? 2 : 1, w.frames);
        }
        if (at >= 0) return from + passed + at;
        passed += w.frames;
    }
    return index;
}

void WaveView2::rangeOverlayGrabbed(WaveRangeView2*, WaveRangeGrab grab) {
    if (!delegate_) return;
    delegate_->waveViewInteractions(this, grab != WaveRangeGrabNone);
    delegate_->waveViewSelectionGrabUpdate(this, grab);
}

void WaveView2::rangeOverlayTappedAt(WaveRangeView2* overlay, Point p) {
    const Point q = overlay ? overlay->convertPointToView(p, this) : p;
    if (delegate_) delegate_->waveViewSelectionTappedAt(this, q);
}

void WaveView2::rangeOverlayDoubleTappedAt(WaveRangeView2* overlay, Point) {
    if (overlay) zoomTo(overlay->startIndex(), overlay->stopIndex());
}

// ---------------------------------------------------------------------------------------------
// The floating copy

void WaveView2::specialPan(GestureRecognizer& g) {
    auto& pan = static_cast<PanGestureRecognizer&>(g);
    const Point t = pan.translationInView(superview());
    if (g.state() == GestureState::Began) resetDragging(t);
    forwardMovement(t);
    // forwardMovement has just updated lift_. A pull down of 10 points leaves 0.375 and dismisses
    // the copy; one of 8 leaves exactly 0.5 and keeps it.
    if ((g.state() == GestureState::Ended || g.state() == GestureState::Cancelled) && lift_ < 0.5f)
        dismissIfFloating();
}

void WaveView2::resetDragging(Point t) {
    relocationOrigin_ = frame().origin;
    relocationDragOrigin_ = t;
    relocationLastMove_ = fnd::RunLoop::main().now();
    relocationAxisLock_ = 0;
}

void WaveView2::forwardMovement(Point t) {
    if (relocationAxisLock_ == -1) {
        relocationAxisLock_ = 0;
        if (delegate_) delegate_->waveViewRelocated(this);
    }
    // The time is set by resetDragging, not by each movement. After half a second, a drag at most
    // 4 points down is re-based where it stands and may choose its axis again.
    if (fnd::RunLoop::main().now() - relocationLastMove_ > 0.5 && t.y - relocationDragOrigin_.y <= 4)
        resetDragging(t);
    double dx = t.x - relocationDragOrigin_.x;
    double dy = t.y - relocationDragOrigin_.y;
    // Lock 1 is vertical, 2 horizontal, and it drops the other axis from the next call on. With dx
    // 3 and dy 5, 5 exceeds 3: vertical. With dx 10 and dy 2, 2 does not exceed 4 but 10 exceeds
    // 2: horizontal.
    if (relocationAxisLock_ == 2) dy = 0;
    else if (relocationAxisLock_ == 1) dx = 0;
    else if (dy > std::min(std::fabs(dx), 4.0)) relocationAxisLock_ = 1;
    else if (std::fabs(dx) > std::min(dy, 4.0)) relocationAxisLock_ = 2;
    // Only a downward pull of up to 16 points counts: lift_ falls from 1 to 0 while the copy sinks
    // from 16 points above the parent's top edge to level with it.
    const double d = std::clamp(dy, 0.0, 16.0);
    lift_ = float(1 - d / 16);
    if (parentWaveView_ && superview()) {
        const Rect R = parentWaveView_->convertRectToView(parentWaveView_->bounds(), superview());
        double x = relocationOrigin_.x + dx;
        if (parentWaveView_->xToIndex(x - R.origin.x) < 0) x = R.origin.x + parentWaveView_->indexToX(0);
        const double y = R.origin.y + d - 16;
        Rect f = frame();
        setFrame({x, y, f.size.width, f.size.height});
    }
    if (delegate_) delegate_->waveViewRelocated(this);
}

void WaveView2::dismissIfFloating() {
    if (!(allowedInteractions_ & WaveInteractionFloating) || !parentWaveView_) return;
    if (auto* overlay = parentWaveView_->selectionView()) overlay->dismissFloater();
}

void WaveView2::reflectParent() {
    WaveView2* parent = parentWaveView_;
    if (!parent || !parent->selectionView() || !superview()) return;
    const auto* overlay = parent->selectionView();
    const double x = parent->indexToX(overlay->startIndex());
    const Point at = parent->convertPointToView({x, 0}, superview());
    Rect f = frame();
    // Only the horizontal place and the width follow the parent's selection; the vertical place
    // and the height stay as they are.
    f.origin.x = at.x;
    f.size.width = parent->spanToWidth(overlay->stopIndex() - overlay->startIndex());
    setFrame(f);
}

void WaveView2::relocationEnded() {
    if (relocationEndedSent_ || !(allowedInteractions_ & WaveInteractionFloating)) return;
    // Marked before the call, so a delegate that leads back here gets no second notice.
    relocationEndedSent_ = true;
    if (delegate_) delegate_->waveViewRelocationEnded(this);
}

#pragma once
// The selection of a waveform view made visible and graspable: a tinted, outlined box over the
// selected frames with a shadow strip outside each edge. Its edges are dragged to change the
// selection, its middle to move it along or, pulled upward, to lift the selected audio out as a
// floating waveform view (the start of a move, which WaveView2 carries out). A cursor is a box 0 points wide with
// narrow strips. The overlay reports its grab state to its owner. Main thread only.

#include "display/Drawing.h"
#include "platform/ui/Controls.h"
#include "platform/ui/touch/GestureRecognizer.h"

#include <cstdint>
#include <memory>

class WaveView2;

enum WaveRangeGrab : std::uint32_t {
    WaveRangeGrabNone = 0,
    WaveRangeGrabCursor = 1,
    WaveRangeGrabStart = 2,
    WaveRangeGrabEnd = 4,
    WaveRangeGrabMove = 6,
    WaveRangeGrabFloating = 8,
};

class WaveRangeView2 : public ui::View {
public:
    static constexpr double kEdgeZone = 44;
    static constexpr double kLiftHeight = 16;
    static constexpr double kDismissDuration = 0.3;
    static constexpr double kFloaterRemovalDelay = 0.4;

    /** Makes the overlay and adds it, with its strips, to the owner. */
    static std::shared_ptr<WaveRangeView2> initWithOwner(WaveView2* owner, std::int64_t startIndex,
                                                         std::int64_t stopIndex);
    WaveRangeView2(WaveView2* owner, std::int64_t startIndex, std::int64_t stopIndex);
    ~WaveRangeView2() override;

    WaveView2* owner() const { return owner_; }
    std::int64_t startIndex() const { return startIndex_; }
    void setStartIndex(std::int64_t s);
    std::int64_t stopIndex() const { return stopIndex_; }
    void setStopIndex(std::int64_t s);
    /** Both at once, reframed once. */
    void setRange(std::int64_t start, std::int64_t stop);

    static ui::Rect calculateFrameForOwner(const WaveView2& owner, std::int64_t start, std::int64_t stop);
    void reframe();
    void realignGrabbers();

    WaveRangeGrab grabbed() const { return grabbed_; }
    void setGrabFlags(WaveRangeGrab g);
    /** A long press on the owner made this cursor and goes on as a drag of it. */
    void notifyDragAlreadyInProgressFrom(ui::Point p);
    void handleDrag(ui::GestureRecognizer& g);
    void handleDragBegin(ui::GestureRecognizer& g);
    void handleDragMove(ui::GestureRecognizer& g);
    void handleDragEnd(ui::GestureRecognizer& g);
    void handleTapGesture(ui::GestureRecognizer& g);
    void handleDoubleTapGesture(ui::GestureRecognizer& g);
    void handlePanGesture(ui::GestureRecognizer& g);
    void handleHoldGesture(ui::GestureRecognizer& g);

    bool registerDoubleTaps() const { return registerDoubleTaps_; }
    void setRegisterDoubleTaps(bool on);
    bool registerLifts() const { return registerLifts_; }
    void setRegisterLifts(bool on) { registerLifts_ = on; }
    std::int64_t gutter() const { return gutter_; }
    void setGutter(std::int64_t g) { gutter_ = g; }
    ui::Color selectionTint() const { return tint_; }
    void setSelectionTint(ui::Color c) { tint_ = c; setNeedsDisplay(); }
    ui::Color selectionOutline() const { return outline_; }
    void setSelectionOutline(ui::Color c) { outline_ = c; setNeedsDisplay(); }

    /** Fades the overlay, its strips and any floater out over 0.3 s; they then leave their
        superviews. A floater is let go first, which ends its relocation. The owner is
        forgotten at once. */
    void dismiss();
    /** Lowers the floater onto the overlay, fades it out and lets it go 0.4 s later. */
    void dismissFloater();
    /** Ends the floater's relocation, removes it and lets it go; nothing without one. */
    void releaseFloater();
    /** The owner is going: forget it (no callbacks reach it after this). */
    void detachOwner() { owner_ = nullptr; }

    WaveView2* floater() const { return floater_.get(); }
    float lift() const { return lift_; }
    int grabAxis() const { return grabAxis_; }
    ui::ImageView* leftGrab() const { return leftGrab_.get(); }
    ui::ImageView* rightGrab() const { return rightGrab_.get(); }
    ui::ImageView* handle() const { return handle_.get(); }
    ui::Layer* cutout() const { return cutout_.get(); }
    ui::GestureRecognizer* tapRecognizer() const { return tap_.get(); }

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

private:
    void makeFloater();

    WaveView2* owner_ = nullptr;
    std::int64_t startIndex_ = 0, stopIndex_ = 0;
    Gradient sheen_, shadow_;
    WaveRangeGrab grabbed_ = WaveRangeGrabNone;
    ui::Point grabAt_;
    std::int64_t grabStart_ = 0, grabStop_ = 0;
    int grabAxis_ = 0;
    bool registerDoubleTaps_ = false, registerLifts_ = false;
    ui::Color tint_, outline_;
    std::shared_ptr<ui::ImageView> leftGrab_, rightGrab_, handle_;
    ui::ImagePtr leftHandleImage_, rightHandleImage_;
    std::int64_t gutter_ = 0;
    ui::LayerPtr cutout_;
    std::shared_ptr<WaveView2> floater_;
    float lift_ = 0;
    std::shared_ptr<ui::GestureRecognizer> tap_, pan_, hold_, doubleTap_;
};

#pragma once
// The waveform view: shows one immutable sequence between a start and a stop frame across its
// width, scrolls and zooms over the whole document, holds at most one selection (a WaveRangeView2)
// and reports what the user does to its delegate. It draws no audio itself: it lays out 1024-column
// tiles, which its own worker thread gathers from the sequence it shows, so it may be given a new
// sequence while older tiles are still being gathered.
//
// The scroll view inside serves only as an input device: its content width is the document length
// over framesPerPixel and its offset the visible start over framesPerPixel. Changes the view makes
// itself are bracketed by internalViewChange so that the scroll callbacks they fire are ignored.
// Frame arithmetic is 64-bit and coordinates are doubles, so a 7,200 s document in a narrow row
// works. Main thread only, except tile gathering on the worker.

#include "core/model/DocumentOwner.h"
#include "core/storage/WaveSequenceAccess.h"
#include "core/tasks/BackgroundWorker.h"
#include "display/ReusePool.h"
#include "display/WaveRangeView2.h"
#include "display/WaveTileLayer.h"
#include "platform/foundation/Range.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/touch/Recognizers.h"

#include <cstdint>
#include <memory>
#include <optional>

class SimpleGradientLayer;
class WaveView2;

enum WaveViewInteraction : std::uint32_t {
    WaveInteractionScroll = 1,
    WaveInteractionSelect = 2,
    WaveInteractionLift = 4,
    WaveInteractionFloating = 8,
    WaveInteractionRelocate = 16,
};

/** Why the visible range changed. */
enum WaveViewUpdate : std::uint32_t {
    WaveViewUpdateRefresh = 0,
    WaveViewUpdateScrolling = 1,
    WaveViewUpdateScrollEnded = 2,
    WaveViewUpdatePinching = 3,
    WaveViewUpdateZoomEnded = 4,
    WaveViewUpdateResized = 5,
};

/** "No selection": the location of an empty range. */
inline constexpr std::uint32_t kWaveNotFound = 2147483647u;
inline constexpr const char* kWaveViewSelectionNotification = "com.brantolux.waveview.selection";

/** Every operation is optional; the defaults are what "not implemented" means. */
class WaveView2Delegate {
public:
    virtual ~WaveView2Delegate() = default;
    /** YES when a grab of the selection begins; NO when it ends or a double tap selected the view. */
    virtual void waveViewInteractions(WaveView2*, bool) {}
    virtual void waveViewSelectedFrom(WaveView2*, std::int64_t start, std::int64_t stop) { (void)start; (void)stop; }
    virtual void waveViewDeselected(WaveView2*) {}
    virtual void waveViewSelectionTappedAt(WaveView2*, ui::Point) {}
    /** The visible range changed through the user. */
    virtual void waveViewViewingFrom(WaveView2*, std::int64_t start, std::int64_t stop, WaveViewUpdate update) {
        (void)start; (void)stop; (void)update;
    }
    virtual void waveViewSelectionGrabUpdate(WaveView2*, WaveRangeGrab) {}
    /** A floating copy moved; first at its first movement. */
    virtual void waveViewRelocated(WaveView2*) {}
    /** A floating copy is being let go. */
    virtual void waveViewRelocationEnded(WaveView2*) {}
    /** The document length with its gutter, when the sequence offers none. */
    virtual std::optional<std::uint32_t> waveViewDocumentLength(WaveView2*) { return std::nullopt; }
    virtual void waveViewZoomState(WaveView2*, bool) {}
};

class WaveView2 : public ui::View,
                  public ReusePoolDelegate,
                  public WaveTileLayerDelegate,
                  public BackgroundWorkerDelegate,
                  public ui::ScrollViewDelegate,
                  public ui::GestureRecognizerDelegate,
                  public TrackWaveView {
public:
    static constexpr int kPoolThreshold = 3;
    static constexpr double kTileFade = 0.5;
    static constexpr double kOldTileRemoval = 0.6;
    static constexpr double kPendingRenderLimit = 3.0;

    /** Views are made with make(): the constructor needs shared ownership to finish. */
    static std::shared_ptr<WaveView2> make(const ui::Rect& frame);
    explicit WaveView2(const ui::Rect& frame);
    ~WaveView2() override;

    // Sequence and length
    std::shared_ptr<const WaveSequenceAccess> wave() const { return wave_; }
    void setWave(std::shared_ptr<const WaveSequenceAccess> wave);
    void setWave(std::shared_ptr<const OrvelWaveSequence> sequence) override;
    std::int64_t sampleCount() const;
    /** Re-reads the length and gathers the tiles anew: how clients show edited audio. */
    void setNeedsDisplay() override;
    /** Forgets the sequence and takes the finished tiles out (before a reused row shows another track). */
    void reset();
    void updateWaveLength();
    void reflectSizeChanged();
    void updateGutter();
    std::int64_t targetSize() const { return targetSize_; }
    std::int64_t gutterlessSize() const { return gutterlessSize_; }

    // Visible range
    std::int64_t startIndex() const { return viewStartIndex_; }
    std::int64_t stopIndex() const { return viewStopIndex_; }
    double framesPerPixel() const { return framesPerPixel_; }
    /** Sets the range without telling the delegate. */
    void setViewFrom(std::int64_t start, std::int64_t stop, WaveViewUpdate update);
    void setViewFromI(std::int64_t start, std::int64_t stop, WaveViewUpdate update);
    void copyViewParametersFrom(WaveView2& other, WaveViewUpdate update);
    bool scrollingBlocked() const { return scrollingBlocked_; }
    void setScrollingBlocked(bool b);
    void setFrame(const ui::Rect& frame) override;
    void didReceiveMemoryWarning() { layerPool_.flush(); }

    // Coordinates
    std::int64_t xToIndex(double x) const;
    double indexToX(std::int64_t i) const;
    std::int64_t widthToSpan(double width) const;
    double spanToWidth(std::int64_t span) const;

    // Selection
    fnd::Range selection() const override;
    void setSelection(fnd::Range selection) override;
    /** Signed form of setSelection: a start and a length (length ≥ 0). */
    void setSelectionFrom(std::int64_t start, std::int64_t length);
    WaveRangeView2* selectionView() const { return selectionOverlay_.get(); }
    void notifySelectionChange();
    void deselect();
    bool siblingHasSelection() const { return siblingHasSelection_; }

    // Properties
    WaveView2Delegate* delegate() const { return delegate_; }
    /** Not owned; the delegate clears itself before it goes. */
    void setDelegate(WaveView2Delegate* d) { delegate_ = d; }
    const void* userObject() const { return userObject_; }
    void setUserObject(const void* o) { userObject_ = o; }
    bool pinching() const { return pinching_; }
    std::uint32_t allowedInteractions() const { return allowedInteractions_; }
    void setAllowedInteractions(std::uint32_t bits);
    std::uint32_t groupCode() const { return groupCode_; }
    void setGroupCode(std::uint32_t c) { groupCode_ = c; }
    bool autoTrackRange() const { return autoTrackRange_; }
    void setAutoTrackRange(bool b) { autoTrackRange_ = b; }
    bool autoDeselect() const { return autoDeselect_; }
    void setAutoDeselect(bool b) { autoDeselect_ = b; }
    bool doubleTapToSelect() const { return doubleTapToSelect_; }
    void setDoubleTapToSelect(bool b);
    bool doubleTapToZoom() const { return doubleTapToZoom_; }
    void setDoubleTapToZoom(bool b);
    bool snapToZeroes() const { return snapToZeroes_; }
    void setSnapToZeroes(bool b) { snapToZeroes_ = b; }
    const ui::GradientPtr& backgroundGradient() const { return backgroundGradient_; }
    void setBackgroundGradient(ui::GradientPtr g);
    ui::Color waveColour() const { return waveColour_; }
    void setWaveColour(ui::Color c) { waveColour_ = c; }
    ui::Color gutterColour() const;
    void setGutterColour(ui::Color c);
    std::optional<ui::Color> selectionTint() const { return selectionTint_; }
    void setSelectionTint(std::optional<ui::Color> c) { selectionTint_ = c; }
    std::optional<ui::Color> selectionOutline() const { return selectionOutline_; }
    void setSelectionOutline(std::optional<ui::Color> c) { selectionOutline_ = c; }
    WaveView2* parentWaveView() const { return parentWaveView_; }
    void setParentWaveView(WaveView2* p) { parentWaveView_ = p; }
    float lift() const { return lift_; }

    // Gestures (WaveView2Gestures.cpp)
    void tapped(ui::GestureRecognizer& g);
    void held(ui::GestureRecognizer& g);
    void doubleTap(ui::GestureRecognizer& g);
    void specialPinch(ui::GestureRecognizer& g);
    void specialPan(ui::GestureRecognizer& g);
    /** The view's recognisers without the two-tap ones, which are removed from `view`. */
    static std::vector<ui::GestureRecognizerPtr> removeDoubleTapFrom(ui::View& view);
    std::int64_t applyZeroSnapping(std::int64_t index) const;
    void zoomTo(std::int64_t start, std::int64_t stop);
    void rangeOverlayGrabbed(WaveRangeView2* overlay, WaveRangeGrab grab);
    void rangeOverlayTappedAt(WaveRangeView2* overlay, ui::Point p);
    void rangeOverlayDoubleTappedAt(WaveRangeView2* overlay, ui::Point p);
    void dismissIfFloating();
    void resetDragging(ui::Point t);
    void forwardMovement(ui::Point t);
    void reflectParent();
    /** A floating copy is let go: tells the delegate once. Called before the last release. */
    void relocationEnded();
    int relocationAxisLock() const { return relocationAxisLock_; }

    ui::TapGestureRecognizer* tapRecognizer() const { return tap_.get(); }
    ui::LongPressGestureRecognizer* holdRecognizer() const { return hold_.get(); }
    ui::PinchGestureRecognizer* pinchRecognizer() const { return pinch_.get(); }
    ui::PanGestureRecognizer* relocationRecognizer() const { return relocationGesture_.get(); }
    ui::ScrollView* scrollView() const { return scrollView_.get(); }
    ui::Layer* gutterOverlay() const { return gutterOverlay_.get(); }
    ReusePool& layerPool() { return layerPool_; }
    BackgroundWorker* worker() const { return worker_.get(); }
    /** The tiles in the layer tree, in layer order. */
    std::vector<std::shared_ptr<WaveTileLayer>> tiles() const;

    // Tile set
    ui::LayerPtr reusePoolNeedsItem(ReusePool* pool) override;
    void placeLayerAt(double x, double width, std::int64_t start, std::int64_t stop);
    void backgroundRefresh();
    void performBackgroundRefresh();
    void backgroundWorkerTask(BackgroundWorker* worker, const std::shared_ptr<BackgroundWorkerTask>& task,
                              bool finished) override;
    void waveTileRegenerated(WaveTileLayer* tile) override;
    void waveTilefinishedRendering(WaveTileLayer* tile) override;
    void removeOldLayers();
    void oldLayerRemoved(WaveTileLayer* tile);

    // Scroll view and recogniser delegates
    void scrollViewDidScroll(ui::ScrollView& sv) override;
    void scrollViewDidEndDragging(ui::ScrollView& sv, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& sv) override;
    bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& g, const ui::Touch& t) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWith(ui::GestureRecognizer& a,
                                                            ui::GestureRecognizer& b) override;

private:
    void commonInit();
    void makeRecognizers();
    void notificationSelection(const void* sender);
    void moveTiles(WaveViewUpdate update);
    /** Frames per tile for the current range. */
    std::int64_t framesPerTile() const;
    /** The range the scroll view shows now. */
    std::pair<std::int64_t, std::int64_t> rangeFromScrollView() const;
    void takeTileOut(WaveTileLayer* tile);
    void dismissOverlaySilently();

    ReusePool layerPool_;
    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<BackgroundWorker> worker_;
    std::shared_ptr<WaveRangeView2> selectionOverlay_;
    ui::LayerPtr gutterOverlay_;
    std::shared_ptr<SimpleGradientLayer> gradientLayer_;
    WaveView2Delegate* delegate_ = nullptr;
    bool internalViewChange_ = false;
    bool refreshNeeded_ = false;
    bool siblingHasSelection_ = false;
    std::shared_ptr<const WaveSequenceAccess> wave_;
    std::int64_t viewStartIndex_ = 0, viewStopIndex_ = 0;
    std::int64_t targetSize_ = 0, gutterlessSize_ = 0;
    std::uint32_t allowedInteractions_ = 0;
    std::uint32_t groupCode_ = 0;
    bool autoDeselect_ = false, autoTrackRange_ = false, pinching_ = false;
    bool snapToZeroes_ = true, doubleTapToSelect_ = false, doubleTapToZoom_ = false;
    ui::GradientPtr backgroundGradient_;
    ui::Color waveColour_ = ui::Color::black();
    std::optional<ui::Color> selectionTint_, selectionOutline_;
    bool scrollingBlocked_ = false;
    WaveView2* parentWaveView_ = nullptr;
    std::shared_ptr<ui::TapGestureRecognizer> tap_, doubleTap_;
    std::shared_ptr<ui::LongPressGestureRecognizer> hold_;
    std::shared_ptr<ui::PinchGestureRecognizer> pinch_;
    std::shared_ptr<ui::PanGestureRecognizer> relocationGesture_;
    ui::Point relocationOrigin_, relocationDragOrigin_;
    double relocationLastMove_ = 0;
    int relocationAxisLock_ = -1;
    float lift_ = 0;
    bool relocationEndedSent_ = false;
    const void* userObject_ = nullptr;
    double framesPerPixel_ = 0;
    // The pinch, remembered from its start.
    double pinchStartFpp_ = 0, pinchCentreX_ = 0;
    double pinchAnchor_ = 0;
    std::size_t pinchTouches_ = 0;
    std::int64_t pinchStartFrom_ = 0, pinchStartTo_ = 0;
    ui::Size pinchStartContent_;
    ui::Point pinchStartOffset_;
    // Every tile this view made, so none can reach the view once it has gone.
    std::vector<std::weak_ptr<WaveTileLayer>> madeTiles_;
    // Tiles placed before the latest refresh or reset are discarded when they come back, even
    // when they finished just before the cancel reached them.
    std::uint64_t generation_ = 0;
};

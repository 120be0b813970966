/*
 * Shows a waveform as a row of tile layers that move with a scroll view and are gathered on a
 * worker. The visible range and the frames per pixel are the shared state: scroll events or the
 * owner set them, and tiles, gutter and selection overlay are laid out from them. A refresh raises
 * the generation, queues three tiles and, as each comes back, places it, has it drawn and fades it
 * in, after which the outdated tiles go back to the pool. Selections are announced by
 * notification, so that sibling views can drop theirs. A range that is not empty has to be set
 * before tiles appear.
 */
#include "display/WaveView2.h"

#include "core/storage/OrvelWaveSequence.h"
#include "display/Drawing.h"
#include "display/SimpleGradientLayer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using namespace ui;

namespace {

constexpr const char* kGradientLayerName = "Gradient Layer";

/** Views alive now, so a notification's object can be known to be a waveform view. */
std::set<const WaveView2*>& liveViews() {
    // Built on first use and not locked, so views have to be made, destroyed and notified on one
    // thread.
    static std::set<const WaveView2*> views;
    return views;
}

/** Float to frames: toward zero, saturating, NaN as 0. */
std::int64_t toFrames(double v) {
    // Tested first because clamp lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(v)) return 0;
    // Just under 2^63, about 9.22e18, so the cast below cannot overflow. Within the limits only
    // the fraction goes: 2.7 gives 2 and -2.7 gives -2.
    constexpr double lim = 9.0e18;
    return std::int64_t(std::trunc(std::clamp(v, -lim, lim)));
}

/** Runs fn with implicit layer animations off. */
template <class F>
void withoutActions(F&& fn) {
    Transaction::begin();
    Transaction::setDisableActions(true);
    fn();
    Transaction::commit();
}

/** Sets a flag for the duration of a scope, restoring its earlier value. */
struct FlagScope {
    bool& flag;
    bool old;
    // Keeping the earlier value lets scopes nest: when an inner one ends, the flag stays set for
    // the outer one.
    explicit FlagScope(bool& f) : flag(f), old(f) { flag = true; }
    ~FlagScope() { flag = old; }
};

} // namespace

// Use this rather than the constructor: commonInit makes no recognisers, so they are added here,
// once a shared_ptr owns the view.
std::shared_ptr<WaveView2> WaveView2::make(const Rect& frame) {
    auto v = std::make_shared<WaveView2>(frame);
    v->makeRecognizers();
    return v;
}

WaveView2::WaveView2(const Rect& frame) : View(frame) { commonInit(); }

void WaveView2::commonInit() {
    liveViews().insert(this);
    worker_ = BackgroundWorker::create();
    worker_->setDelegate(this);
    // Zero means no scale yet; updateWaveLength then picks one that fits the whole length into the
    // width.
    framesPerPixel_ = 0;
    snapToZeroes_ = true;
    setClipsToBounds(true);

    scrollView_ = ScrollView::make(Rect{{0, 0}, bounds().size});
    scrollView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    scrollView_->setDelegate(this);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setDirectionalLockEnabled(true);
    scrollView_->setDelaysContentTouches(false);
    // Touches stay off until setAllowedInteractions is given the scroll bit.
    scrollView_->setUserInteractionEnabled(false);
    scrollView_->setBackgroundColor(Color::clear());
    addSubview(scrollView_);

    layerPool_.setDelegate(this);
    layerPool_.setWantedThreshold(kPoolThreshold);

    setBackgroundColor(Color::lightGray());
    setBackgroundGradient(CreateFlatGradient(Color::lightGray()));
    setOpaque(true);
    waveColour_ = Color::black();

    gutterOverlay_ = Layer::layer();
    gutterOverlay_->setBackgroundColor(Color::grey(0, 0.2));
    // Starts with no width at the right edge; updateGutter widens it leftwards.
    gutterOverlay_->setFrame({bounds().width(), 0, 0, bounds().height()});
    // Subviews' layers follow the scroll view's, so the gutter, and the tiles below it, go
    // beneath the scroll view to stay under the selection overlay and its strips.
    layer().insertSublayerBelow(gutterOverlay_, &scrollView_->layer());

    viewStartIndex_ = viewStopIndex_ = 0;
    // The null object means posts from any sender arrive, so notificationSelection does the
    // filtering. The handler holds a bare this, which is why the destructor has to remove the
    // observer.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, kWaveViewSelectionNotification, nullptr,
        [this](const fnd::Notification& n) { notificationSelection(n.object); });
    relocationAxisLock_ = -1;
    lift_ = 0;
    setExclusiveTouch(true);
    pinching_ = false;
}

WaveView2::~WaveView2() {
    // Delayed calls capture this without owning it, so they have to be cancelled before anything
    // is torn down.
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    liveViews().erase(this);
    if (relocationGesture_) {
        relocationGesture_->removeTarget(nullptr);
        relocationGesture_.reset();
    }
    // A touch still bound to these recognisers must not reach this view once it has gone.
    for (GestureRecognizer* g : std::initializer_list<GestureRecognizer*>{tap_.get(), doubleTap_.get(), hold_.get(), pinch_.get()})
        if (g) {
            g->setDelegate(nullptr);
            g->removeTarget(nullptr);
        }
    // Cleared before the shutdown, so a task that ends during it has no view to report to.
    worker_->setDelegate(nullptr);
    worker_->shutdown();
    delegate_ = nullptr;
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // Silently: a view that goes tells nobody.
    if (selectionOverlay_) {
        selectionOverlay_->detachOwner();
        selectionOverlay_.reset();
    }
    // A tile can outlive the view if someone else still holds it. The list holds weak pointers, so
    // it keeps no tile alive itself, but it can still reach the survivors to clear their pointer
    // to this view.
    for (auto& weak : madeTiles_)
        if (auto t = weak.lock()) t->setDelegate2(nullptr);
    scrollView_->setDelegate(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Sequence and length

void WaveView2::setWave(std::shared_ptr<const WaveSequenceAccess> wave) {
    // The length is updated before the refresh, so new tiles are placed from a range that fits the
    // new sequence. A null sequence leaves size, range and tiles as they are; reset() is the call
    // that takes tiles out.
    wave_ = std::move(wave);
    updateWaveLength();
    backgroundRefresh();
}

void WaveView2::setWave(std::shared_ptr<const OrvelWaveSequence> sequence) {
    // The conversion selects the other overload; passing the pointer as it is would call this one
    // again without end.
    setWave(std::shared_ptr<const WaveSequenceAccess>(std::move(sequence)));
}

std::int64_t WaveView2::sampleCount() const { return wave_ ? std::int64_t(wave_->sampleCount()) : 0; }

void WaveView2::setNeedsDisplay() {
    View::setNeedsDisplay();
    updateWaveLength();
    backgroundRefresh();
}

void WaveView2::reset() {
    wave_.reset();
    // A gather that finishes in spite of the cancel carries the older number, and
    // backgroundWorkerTask discards it.
    ++generation_;
    worker_->cancelAllTasks();
    for (auto& t : tiles())
        if (t->isRegularLayer()) takeTileOut(t.get());
}

// Works out two lengths: gutterlessSize_ counts the samples, targetSize_ adds the empty gutter
// after them. With 80,000 samples and a length of 100,000, the last 20,000 frames are gutter. The
// sequence's own length wins over the delegate's, and neither can make the target smaller than the
// sample count.
void WaveView2::updateWaveLength() {
    if (!wave_) return;
    const std::int64_t oldTarget = targetSize_;
    const std::int64_t count = sampleCount();
    gutterlessSize_ = targetSize_ = count;
    if (auto withGutter = wave_->frameCountIncludingGutter()) {
        targetSize_ = std::max<std::int64_t>(*withGutter, count);
        updateGutter();
    } else if (delegate_) {
        if (auto length = delegate_->waveViewDocumentLength(this)) {
            targetSize_ = std::max<std::int64_t>(*length, count);
            updateGutter();
        }
    }
    const double w = bounds().width();
    // Without a scale, fit everything: 100,000 frames in 500 pixels gives 200 frames per pixel.
    if (framesPerPixel_ <= 0 && w > 0) framesPerPixel_ = double(targetSize_) / w;
    if (targetSize_ == oldTarget) return;
    // The range still fits, so just the content size changes. On a new view both ends are 0, and
    // setViewFromI then leaves the range empty.
    if (targetSize_ >= viewStopIndex_) {
        reflectSizeChanged();
        return;
    }
    // The document got shorter than the visible range: show its end.
    const std::int64_t by = viewStopIndex_ - targetSize_;
    // Shifts the range back by the excess: 600 to 1000 with a new length of 900 becomes 500 to
    // 900. If the start is held at 0, the range gets shorter instead.
    viewStopIndex_ = targetSize_;
    viewStartIndex_ = std::max<std::int64_t>(0, viewStartIndex_ - by);
    if (framesPerPixel_ > 0) scrollView_->setContentOffset({double(viewStartIndex_) / framesPerPixel_, 0}, true);
    // The smaller content size follows half a second later, which gives the animated scroll time
    // to run inside the old content.
    fnd::RunLoop::main().performSelector(this, "reflectSizeChanged", 0.5, [this] { reflectSizeChanged(); });
}

void WaveView2::reflectSizeChanged() {
    // A new content size can make the scroll view report a scroll. The flag keeps that from
    // replacing the range, and keeps the delegate from being told.
    FlagScope internal(internalViewChange_);
    if (framesPerPixel_ > 0)
        scrollView_->setContentSize({double(targetSize_) / framesPerPixel_, bounds().height()});
    setViewFromI(viewStartIndex_, viewStopIndex_, WaveViewUpdateResized);
}

void WaveView2::updateGutter() {
    if (selectionOverlay_) selectionOverlay_->setGutter(gutterlessSize_);
    const double W = bounds().width(), H = bounds().height();
    // The gutter is the visible part past the last sample. For a view of 0 to 1000 in 500 pixels
    // with 800 samples, 200 frames give 100 pixels, from x 400. A stop before the last sample
    // gives a negative width, which becomes 0. The inner max keeps the clamp's limits in order.
    const double w = std::clamp(spanToWidth(viewStopIndex_ - gutterlessSize_), 0.0, std::max(0.0, W));
    withoutActions([&] { gutterOverlay_->setFrame({W - w, 0, w, H}); });
}

// ---------------------------------------------------------------------------------------------
// Visible range

void WaveView2::setViewFrom(std::int64_t start, std::int64_t stop, WaveViewUpdate update) {
    // For changes made by code: the scroll view is moved to match the range, and the flag stops
    // its callbacks from setting the range a second time and the delegate from hearing of it.
    FlagScope internal(internalViewChange_);
    const double w = bounds().width();
    if (w > 0) {
        // Has to be set before setViewFromI, because moveTiles places the tiles by this scale.
        framesPerPixel_ = double(stop - start) / w;
        if (framesPerPixel_ > 0) {
            scrollView_->setContentSize({double(targetSize_) / framesPerPixel_, bounds().height()});
            scrollView_->setContentOffset({double(start) / framesPerPixel_, 0});
        }
    }
    setViewFromI(start, stop, update);
}

void WaveView2::setViewFromI(std::int64_t start, std::int64_t stop, WaveViewUpdate update) {
    // An empty range is refused, as the conversions between frames and pixels divide by its
    // length.
    if (scrollingBlocked_ || stop == start) return;
    viewStartIndex_ = start;
    viewStopIndex_ = stop;
    withoutActions([&] { moveTiles(update); });
    // Other updates just move or stretch the tiles at hand, which is cheap enough for each scroll
    // step; these two gather new envelopes.
    if (update == WaveViewUpdateRefresh || update == WaveViewUpdateZoomEnded) backgroundRefresh();
    if (selectionOverlay_) selectionOverlay_->reframe();
    updateGutter();
    if (!internalViewChange_ && delegate_) delegate_->waveViewViewingFrom(this, start, stop, update);
}

std::pair<std::int64_t, std::int64_t> WaveView2::rangeFromScrollView() const {
    const std::int64_t start = toFrames(scrollView_->contentOffset().x * framesPerPixel_);
    // Taken from the truncated start so that the span stays steady while scrolling. At 3.5 frames
    // per pixel, 101 pixels wide and offset 10.5, the range is 36 to 389, or 353 frames; the raw
    // offset would have given a stop of 390.
    const std::int64_t stop = toFrames(double(start) + scrollView_->bounds().width() * framesPerPixel_);
    return {start, stop};
}

void WaveView2::scrollViewDidScroll(ScrollView&) {
    if (internalViewChange_) return;
    auto [start, stop] = rangeFromScrollView();
    setViewFromI(start, stop, WaveViewUpdateScrolling);
}

void WaveView2::scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {
    if (internalViewChange_) return;
    auto [start, stop] = rangeFromScrollView();
    // A drag that goes on decelerating is reported as still scrolling;
    // scrollViewDidEndDecelerating then reports the end, so it is not announced twice.
    setViewFromI(start, stop, willDecelerate ? WaveViewUpdateScrolling : WaveViewUpdateScrollEnded);
}

void WaveView2::scrollViewDidEndDecelerating(ScrollView&) {
    if (internalViewChange_) return;
    auto [start, stop] = rangeFromScrollView();
    setViewFromI(start, stop, WaveViewUpdateScrollEnded);
}

// Runs under the internal flag, so this view's delegate is not told, and two views that follow
// each other do not pass the change back and forth.
void WaveView2::copyViewParametersFrom(WaveView2& other, WaveViewUpdate update) {
    FlagScope internal(internalViewChange_);
    scrollView_->setContentOffset(scrollView_->contentOffset(), false);  // stops deceleration
    scrollView_->setContentSize(other.scrollView_->contentSize());
    scrollView_->setContentOffset(other.scrollView_->contentOffset(), false);
    framesPerPixel_ = other.framesPerPixel_;
    setViewFromI(other.viewStartIndex_, other.viewStopIndex_, update);
}

void WaveView2::setScrollingBlocked(bool b) {
    scrollingBlocked_ = b;
    if (!b && framesPerPixel_ > 0) {
        FlagScope internal(internalViewChange_);
        // The scroll view may have moved while setViewFromI was refusing changes, so it is put
        // back to the range still held.
        scrollView_->setContentOffset({double(viewStartIndex_) / framesPerPixel_, 0});
    }
}

void WaveView2::setFrame(const Rect& frame) {
    View::setFrame(frame);
    const Rect b = bounds();
    if (gradientLayer_) {
        withoutActions([&] { gradientLayer_->setFrame({0, 0, b.width(), b.height()}); });
        gradientLayer_->setB({0, b.height()});
    }
    scrollView_->setFrame({0, 0, b.width(), b.height()});
    // The range is kept and the scale changes: 1000 frames go from 2 per pixel at 500 pixels to 4
    // at 250. Tiles are stretched to suit, not gathered again.
    if (b.width() > 0) framesPerPixel_ = double(viewStopIndex_ - viewStartIndex_) / b.width();
    if (wave_) reflectSizeChanged();
    withoutActions([&] {
        for (auto& l : layer().sublayers()) {
            if (l.get() == gradientLayer_.get() || l.get() == &scrollView_->layer()) continue;
            if (dynamic_cast<WaveTileLayer*>(l.get()) || l == gutterOverlay_) {
                Rect f = l->frame();
                f.size.height = b.height();
                l->setFrame(f);
            }
        }
    });
    // Pooled tiles still have the old height, and placeLayerAt takes the height from the tile, so
    // they must not be used again.
    layerPool_.flush();
}

// ---------------------------------------------------------------------------------------------
// Coordinates

std::int64_t WaveView2::xToIndex(double x) const {
    const double w = bounds().width();
    if (!(w > 0)) return viewStartIndex_;
    const double f = x / w;
    // Interpolates between the two ends and does not limit x to the view. For 1000 to 3000 in 500
    // pixels, x 125 gives 3000 * 0.25 + 1000 * 0.75 = 1500.
    return toFrames(double(viewStopIndex_) * f + double(viewStartIndex_) * (1 - f));
}

double WaveView2::indexToX(std::int64_t i) const {
    if (viewStopIndex_ == viewStartIndex_) {
        fnd::Log("ARG!");
        return double(i);
    }
    // The reverse of xToIndex, cut to whole pixels: in a view of 1000 to 3000 over 500 pixels,
    // frame 1500 gives 125.
    return std::trunc(double(i - viewStartIndex_) * bounds().width() / double(viewStopIndex_ - viewStartIndex_));
}

std::int64_t WaveView2::widthToSpan(double width) const {
    const double w = bounds().width();
    if (!(w > 0)) return 0;
    return toFrames(double(viewStopIndex_ - viewStartIndex_) / w * width);
}

double WaveView2::spanToWidth(std::int64_t span) const {
    // An empty range has no scale, so the span itself comes back; updateGutter limits the result
    // to the view's width.
    if (viewStopIndex_ == viewStartIndex_) return double(span);
    return std::trunc(double(span) * bounds().width() / double(viewStopIndex_ - viewStartIndex_));
}

// ---------------------------------------------------------------------------------------------
// Selection

fnd::Range WaveView2::selection() const {
    if (!selectionOverlay_) return {kWaveNotFound, 0};
    // The part before frame 0 is cut off, not shifted: an overlay from -100 to 400 gives location
    // 0 and length 400.
    const std::int64_t location = std::min<std::int64_t>(std::max<std::int64_t>(selectionOverlay_->startIndex(), 0),
                                                         std::numeric_limits<std::uint32_t>::max());
    // A stop before the location is an empty selection, never a huge one.
    const std::int64_t length = std::clamp<std::int64_t>(selectionOverlay_->stopIndex() - location, 0,
                                                         std::numeric_limits<std::uint32_t>::max() - location);
    return {std::uint32_t(location), std::uint32_t(length)};
}

void WaveView2::setSelection(fnd::Range selection) {
    if (selection.location == kWaveNotFound) setSelectionFrom(kWaveNotFound, 0);
    else setSelectionFrom(selection.location, selection.length);
}

// The overlay's existence is the selection: kWaveNotFound removes it, and any other start makes or
// moves it. A negative length counts as 0. The change is announced even when nothing differs,
// which is why deselect checks for an overlay first.
void WaveView2::setSelectionFrom(std::int64_t start, std::int64_t length) {
    length = std::max<std::int64_t>(0, length);
    if (start != std::int64_t(kWaveNotFound)) {
        if (selectionOverlay_) {
            selectionOverlay_->setRange(start, start + length);
        } else {
            selectionOverlay_ = WaveRangeView2::initWithOwner(this, start, start + length);
            selectionOverlay_->setRegisterDoubleTaps(doubleTapToZoom_);
            selectionOverlay_->setRegisterLifts((allowedInteractions_ & WaveInteractionLift) != 0);
            if (selectionTint_) selectionOverlay_->setSelectionTint(*selectionTint_);
            if (selectionOutline_) selectionOverlay_->setSelectionOutline(*selectionOutline_);
            selectionOverlay_->setGutter(gutterlessSize_);
        }
    } else if (selectionOverlay_) {
        // The member is emptied first, so whatever dismiss calls back sees no selection, while the
        // local pointer keeps the overlay alive until it returns.
        auto overlay = std::move(selectionOverlay_);
        overlay->dismiss();
    }
    notifySelectionChange();
}

void WaveView2::notifySelectionChange() {
    fnd::NotificationCenter::defaultCenter().postNotificationName(kWaveViewSelectionNotification, this);
    if (!delegate_) return;
    if (selectionOverlay_)
        delegate_->waveViewSelectedFrom(this, selectionOverlay_->startIndex(), selectionOverlay_->stopIndex());
    else
        delegate_->waveViewDeselected(this);
}

void WaveView2::deselect() {
    if (selectionOverlay_) setSelectionFrom(kWaveNotFound, 0);
    siblingHasSelection_ = false;
}

// Posts no notification: if it did, the view that has just made a selection would receive it and
// drop that selection in turn.
void WaveView2::dismissOverlaySilently() {
    if (!selectionOverlay_) return;
    auto overlay = std::move(selectionOverlay_);
    overlay->dismiss();
}

void WaveView2::notificationSelection(const void* sender) {
    if (!autoDeselect_ || sender == this) return;
    // The sender is an untyped pointer, so it is looked up by address before anything is read
    // through it.
    if (!liveViews().count(static_cast<const WaveView2*>(sender))) return;
    const auto* other = static_cast<const WaveView2*>(sender);
    // Code 0 belongs to every group: views with codes 1 and 2 ignore each other, but 0 and 2 do
    // not.
    if (groupCode_ != 0 && other->groupCode_ != 0 && groupCode_ != other->groupCode_) return;
    siblingHasSelection_ = other->selectionOverlay_ != nullptr;
    dismissOverlaySilently();
}

// ---------------------------------------------------------------------------------------------
// Appearance and interactions

void WaveView2::setBackgroundGradient(GradientPtr g) {
    backgroundGradient_ = std::move(g);
    const auto& subs = layer().sublayers();
    if (!subs.empty() && subs[0]->name() == kGradientLayerName) subs[0]->removeFromSuperlayer();
    gradientLayer_.reset();
    if (!backgroundGradient_) {
        setOpaque(false);
        setBackgroundColor(Color::clear());
        return;
    }
    setOpaque(true);
    gradientLayer_ = SimpleGradientLayer::layer();
    withoutActions([&] { gradientLayer_->setFrame({0, 0, bounds().width(), bounds().height()}); });
    gradientLayer_->setB({0, bounds().height()});
    gradientLayer_->setName(kGradientLayerName);
    gradientLayer_->setBackgroundGradient(backgroundGradient_);
    // Index 0 keeps the gradient behind the tiles, and is where the next call looks for it by
    // name.
    layer().insertSublayer(gradientLayer_, 0);
    gradientLayer_->setNeedsDisplay();
}

Color WaveView2::gutterColour() const { return gutterOverlay_->backgroundColor(); }

void WaveView2::setGutterColour(Color c) { gutterOverlay_->setBackgroundColor(c); }

void WaveView2::setAllowedInteractions(std::uint32_t bits) {
    allowedInteractions_ = bits;
    scrollView_->setUserInteractionEnabled((bits & WaveInteractionScroll) != 0);
    if (relocationGesture_) relocationGesture_->setEnabled((bits & WaveInteractionRelocate) != 0);
    relocationOrigin_ = frame().origin;
    relocationDragOrigin_ = {0, 0};
    relocationLastMove_ = fnd::RunLoop::main().now();
    relocationAxisLock_ = -1;
}

// ---------------------------------------------------------------------------------------------
// Tile set

std::vector<std::shared_ptr<WaveTileLayer>> WaveView2::tiles() const {
    // Read from the layer tree, so a new tile still queued in the worker, or one resting in the
    // pool, is not listed. The copy holds the tiles, so callers can remove layers while looping.
    std::vector<std::shared_ptr<WaveTileLayer>> out;
    for (auto& l : layer().sublayers())
        if (auto t = std::dynamic_pointer_cast<WaveTileLayer>(l)) out.push_back(std::move(t));
    return out;
}

std::int64_t WaveView2::framesPerTile() const {
    const double w = bounds().width();
    if (!(w > 0)) return 0;
    // Keeps one column to one pixel at the current scale: 1000 frames in 500 pixels give 2048
    // frames per tile.
    return toFrames(double(viewStopIndex_ - viewStartIndex_) * WaveTileLayer::kColumns / w);
}

LayerPtr WaveView2::reusePoolNeedsItem(ReusePool*) {
    auto tile = WaveTileLayer::make();
    withoutActions([&] { tile->setBounds({0, 0, double(WaveTileLayer::kColumns), bounds().height()}); });
    tile->setDelegate2(this);
    tile->setName(kTileFreshlyMade);
    tile->setDrawColour(waveColour_);
    tile->setBackgroundGradient(backgroundGradient_);
    // Expired entries are dropped whenever a tile is made, so the list does not grow with tiles
    // long gone.
    madeTiles_.erase(std::remove_if(madeTiles_.begin(), madeTiles_.end(), [](auto& w) { return w.expired(); }),
                     madeTiles_.end());
    madeTiles_.push_back(tile);
    return tile;
}

void WaveView2::placeLayerAt(double x, double width, std::int64_t start, std::int64_t stop) {
    auto tile = std::dynamic_pointer_cast<WaveTileLayer>(layerPool_.take());
    if (!tile) return;
    tile->setStart(start);
    tile->setStop(stop);
    tile->setName(kTilePendingGather);
    const double h = tile->bounds().height();
    withoutActions([&] {
        // Invisible until drawn; waveTilefinishedRendering fades it in. The tile joins the layer
        // tree only after its gather.
        tile->setOpacity(0);
        tile->setFrame({x, 0, width, h});
    });
    tile->setWave(wave_);
    tile->setGatherHeight(h);
    tile->setGeneration(generation_);
    worker_->addTask(tile);
}

void WaveView2::backgroundRefresh() {
    // Requests made close together collapse into one: the first delayed call to do the work clears
    // the flag, and later ones return.
    refreshNeeded_ = true;
    fnd::RunLoop::main().performSelector(this, "performBackgroundRefresh", 0.00001,
                                         [this] { performBackgroundRefresh(); });
}

void WaveView2::performBackgroundRefresh() {
    if (!wave_ || !refreshNeeded_ || !(bounds().width() > 0)) return;
    refreshNeeded_ = false;
    // Raised before the tiles are placed, so that they carry the new number and pass the check in
    // backgroundWorkerTask.
    ++generation_;
    worker_->cancelAllTasks();
    for (auto& t : tiles())
        // A gathered tile of an older refresh must not fade in over the new ones either.
        if (t->isRegularLayer() || t->isInState(kTilePendingRender)) t->markOutOfDate();
    const std::int64_t n = framesPerTile();
    if (n <= 0) return;
    const std::int64_t s = viewStartIndex_;
    const double W = WaveTileLayer::kColumns;
    withoutActions([&] {
        // One tile from the visible start, then a neighbour on each side for scrolling. With a
        // start of 10,000 and 2048 frames per tile, they cover 10,000 to 12,048, 7,952 to 10,000
        // and 12,048 to 14,096.
        placeLayerAt(0, W, s, s + n);
        placeLayerAt(-W, W, s - n, s);
        placeLayerAt(W, W, s + n, s + 2 * n);
    });
}

void WaveView2::backgroundWorkerTask(BackgroundWorker*, const std::shared_ptr<BackgroundWorkerTask>& task,
                                     bool finished) {
    auto tile = std::dynamic_pointer_cast<WaveTileLayer>(task);
    if (!tile) return;
    if (finished && tile->generation() == generation_) {
        tile->setName(kTilePendingRender);
        tile->setPendingSince(fnd::RunLoop::main().now());
        waveTileRegenerated(tile.get());
    } else {
        tile->setName(kTileRemovingOutOfDate);
        if (tile->superlayer()) tile->removeFromSuperlayer();
        // Lets go of the sequence, so a pooled tile does not keep it in memory.
        tile->setWave(nullptr);
        layerPool_.putIfWanted(tile);
    }
}

// Computes the frame again from the tile's range, since the view may have scrolled or zoomed
// during the gather. At 0.5 pixels per frame, a tile starting 2000 frames after the view's start
// goes to x 1000. It goes below the gutter layer so that the shading stays on top.
void WaveView2::waveTileRegenerated(WaveTileLayer* tile) {
    if (viewStopIndex_ == viewStartIndex_) return;
    const double scale = bounds().width() / double(viewStopIndex_ - viewStartIndex_);
    withoutActions([&] {
        Rect f = tile->frame();
        f.origin.x = scale * double(tile->start() - viewStartIndex_);
        f.size.width = scale * double(tile->stop() - tile->start());
        tile->setFrame(f);
        if (tile->superlayer() != &layer())
            layer().insertSublayerBelow(tile->shared_from_this(), gutterOverlay_.get());
    });
    tile->setNeedsDisplay();
}

void WaveView2::waveTilefinishedRendering(WaveTileLayer* tile) {
    // The call is posted, so the tile may have been outdated or removed since it was drawn; it
    // must not be shown again then.
    if (!tile->isRegularLayer() && !tile->isInState(kTilePendingRender)) return;
    tile->setName(kTileNormal);
    Transaction::begin();
    Transaction::setAnimationDuration(kTileFade);
    // A tile from the pool may still be hidden by oldLayerRemoved, and placeLayerAt resets just
    // the opacity.
    tile->setHidden(false);
    tile->setOpacity(1);
    Transaction::commit();
    removeOldLayers();
}

void WaveView2::removeOldLayers() {
    const auto list = tiles();
    const double now = fnd::RunLoop::main().now();
    for (auto& t : list) {
        if (!t->isInState(kTilePendingRender)) continue;
        // The old picture stays until every new tile has drawn, or has had 3 s to.
        if (now - t->pendingSince() < kPendingRenderLimit) return;
        t->markOutOfDate();
    }
    if (list.size() < 3) return;
    for (auto& t : list) {
        if (!t->isOutOfDate()) continue;
        // Renamed at once, so that another call during the delay does not schedule the same tile
        // again.
        t->setName(kTileRemovingOutOfDate);
        fnd::RunLoop::main().performSelector(this, "oldLayerRemoved:", kOldTileRemoval,
                                             [this, t] { oldLayerRemoved(t.get()); });
    }
}

void WaveView2::oldLayerRemoved(WaveTileLayer* tile) {
    // The layer tree may hold the last reference, so this one keeps the tile alive past its
    // removal and until the pool has been offered it.
    auto keep = std::static_pointer_cast<WaveTileLayer>(tile->shared_from_this());
    withoutActions([&] {
        tile->setOpacity(0);
        tile->setHidden(true);
        tile->removeFromSuperlayer();
    });
    tile->setWave(nullptr);
    layerPool_.putIfWanted(keep);
}

void WaveView2::takeTileOut(WaveTileLayer* tile) {
    tile->markOutOfDate();
    tile->setName(kTileRemovingOutOfDate);
    oldLayerRemoved(tile);
}

// Lays out each tile from its frame range at the current scale, so a zoom stretches the old
// envelopes until new ones are ready. While scrolling, it also swaps regular tiles that are far
// off screen for new ones at the other end of the row.
void WaveView2::moveTiles(WaveViewUpdate update) {
    const double fpp = framesPerPixel_;
    if (!(fpp > 0)) return;
    const std::int64_t n = framesPerTile();
    struct Recycled {
        std::int64_t start;
        int direction;
    };
    std::vector<Recycled> recycled;
    for (auto& t : tiles()) {
        Rect f = t->frame();
        f.origin.x = double(t->start() - viewStartIndex_) / fpp;
        f.size.width = double(t->stop() - t->start()) / fpp;
        t->setFrame(f);
        if (update != WaveViewUpdateScrolling) continue;
        int direction = 0;
        if (f.origin.x + f.size.width < -512) direction = 1;
        else if (f.origin.x > 1536) direction = -1;
        // Tiles in other states are left to the path already handling them, so they are not put in
        // the pool twice.
        if (direction == 0 || !t->isRegularLayer()) continue;
        t->setName(kTileRemovingOffScreen);
        recycled.push_back({t->start(), direction});
        oldLayerRemoved(t.get());
    }
    // One new tile for every tile recycled, so a fast fling leaves no blank strip.
    for (auto& r : recycled) {
        // Three tiles stand side by side, so moving three lengths lands just past the far end:
        // with 2048 frames per tile, one starting at 7,952 is replaced by one at 14,096, where the
        // tile from 12,048 ends.
        const std::int64_t start = r.start + r.direction * 3 * n;
        // This position is provisional; waveTileRegenerated sets it again once the envelope is
        // ready.
        placeLayerAt(std::trunc(double(start - viewStartIndex_) / fpp), WaveTileLayer::kColumns, start, start + n);
    }
}

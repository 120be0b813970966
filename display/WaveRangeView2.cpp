/*
 * Shows a waveform's selection as a box over the owner's view and turns touches on it into
 * selection changes or a lifted copy of the audio. Pan and long press both run through handleDrag:
 * the begin step chooses a grab, the move step acts on grabbed_ and the end step clears it. Moves
 * hand the new range to the owner, while reframe derives the box, strips and handle from the
 * stored indices. floater_, lift_ and cutout_ carry a lift from one move to the next.
 */
#include "display/WaveRangeView2.h"

#include "core/storage/OrvelWaveSequence.h"
#include "display/WaveView2.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/touch/Recognizers.h"

#include <algorithm>
#include <cmath>

using namespace ui;

namespace {

// Layer properties animate when set; with actions disabled the change shows at once, as a layer
// that follows a finger needs.
template <class F>
void withoutActions(F&& fn) {
    Transaction::begin();
    Transaction::setDisableActions(true);
    fn();
    Transaction::commit();
}

/** The strips and handles, drawn once and kept under their resource names. */
void registerArtwork() {
    static bool done = false;
    if (done) return;
    done = true;
    // Shadow strips: 12 × 3, darkest against the selection's edge.
    auto strip = [](bool left) {
        ImageContext ic({12, 3}, false, Screen::scale());
        auto g = ui::Gradient::create({Color::grey(0, 0), Color::grey(0, 0.3)});
        // The gradient runs from clear at a to dark at b. The left strip has b at x = 12, where it
        // touches the selection; swapping the points mirrors it.
        Point a{0, 1}, b{12, 1};
        if (!left) std::swap(a, b);
        ic.context().drawLinearGradient(*g, a, b);
        return ic.image();
    };
    // Edge handles: 14 × 9, a tab at the top and the bottom joined by a 2-point bar (row 4 stretches).
    auto handle = [](bool left) {
        ImageContext ic({14, 9}, false, Screen::scale());
        auto& ctx = ic.context();
        ctx.setFillColor(Color::white());
        ctx.fillRect({6, 0, 2, 9});
        ctx.setFillColor(Color(0.091, 0.465, 0.755));
        // The bar stays at x 6 to 8 in both pictures while the tabs reach outward: 0 to 8 on the
        // left, 6 to 14 on the right. realignGrabbers relies on the bar being centred.
        const double x = left ? 0 : 6;
        ctx.fillPath(Path::roundedRect({x, 0, 8, 4}, 2));
        ctx.fillPath(Path::roundedRect({x, 5, 8, 4}, 2));
        return ic.image();
    };
    Image::registerNamed("LeftShadow.png", [strip] { return strip(true); });
    Image::registerNamed("RightShadow.png", [strip] { return strip(false); });
    Image::registerNamed("LeftHandle.png", [handle] { return handle(true); });
    Image::registerNamed("RightHandle.png", [handle] { return handle(false); });
}

ImagePtr stretched(const char* name, int left, int top) {
    ImagePtr img = Image::imageNamed(name);
    return img ? img->stretchableImage(left, top) : nullptr;
}

} // namespace

std::shared_ptr<WaveRangeView2> WaveRangeView2::initWithOwner(WaveView2* owner, std::int64_t startIndex,
                                                              std::int64_t stopIndex) {
    auto v = View::make<WaveRangeView2>(owner, startIndex, stopIndex);
    if (owner) {
        // The overlay must be in the owner before the strips can go below it. They are its
        // siblings, so they have to be removed separately when it goes.
        owner->addSubview(v);
        owner->insertSubviewBelow(v->leftGrab_, v.get());
        owner->insertSubviewBelow(v->rightGrab_, v.get());
    }
    v->realignGrabbers();
    auto* self = v.get();
    auto tap = GestureRecognizer::make<TapGestureRecognizer>();
    // The handlers hold a plain pointer, since a shared one would make a cycle through the
    // recognisers the overlay keeps. The destructor removes the targets to match.
    tap->addTarget(self, "handleTapGesture:", [self](GestureRecognizer& g) { self->handleTapGesture(g); });
    auto pan = GestureRecognizer::make<PanGestureRecognizer>();
    pan->addTarget(self, "handlePanGesture:", [self](GestureRecognizer& g) { self->handlePanGesture(g); });
    auto hold = GestureRecognizer::make<LongPressGestureRecognizer>();
    hold->addTarget(self, "handleHoldGesture:", [self](GestureRecognizer& g) { self->handleHoldGesture(g); });
    v->tap_ = tap;
    v->pan_ = pan;
    v->hold_ = hold;
    addGestureRecognizer(*v, tap);
    addGestureRecognizer(*v, pan);
    addGestureRecognizer(*v, hold);
    return v;
}

WaveRangeView2::WaveRangeView2(WaveView2* owner, std::int64_t startIndex, std::int64_t stopIndex)
    : View(owner ? calculateFrameForOwner(*owner, startIndex, stopIndex) : Rect{}),
      owner_(owner),
      startIndex_(startIndex),
      stopIndex_(stopIndex),
      sheen_(Colour(1, 0), Colour(1, 0.25f)),
      shadow_(Colour(0, 0.25f), Colour(0, 0)) {
    registerArtwork();
    setOpaque(false);
    setBackgroundColor(Color::clear());
    setUserInteractionEnabled(true);
    setMultipleTouchEnabled(false);
    setContentMode(ContentMode::Redraw);
    const double H = owner ? owner->bounds().height() : 0;
    leftGrab_ = View::make<ImageView>(stretched("LeftShadow.png", 0, 1));
    rightGrab_ = View::make<ImageView>(stretched("RightShadow.png", 0, 1));
    for (auto& s : {leftGrab_, rightGrab_}) {
        s->setUserInteractionEnabled(false);
        s->setFrame({0, 0, 12, H});
    }
    leftHandleImage_ = stretched("LeftHandle.png", 0, 4);
    rightHandleImage_ = stretched("RightHandle.png", 0, 4);
    handle_ = View::make<ImageView>(leftHandleImage_);
    // The handle takes no touches itself and stays transparent until setGrabFlags fades it in for
    // a grabbed edge.
    handle_->setUserInteractionEnabled(false);
    handle_->setAlpha(0);
    handle_->setFrame({0, 0, leftHandleImage_ ? leftHandleImage_->size().width : 0, bounds().height()});
    handle_->setAutoresizingMask(FlexibleTopMargin | FlexibleBottomMargin);
    addSubview(handle_);
    tint_ = Color(0.091, 0.465, 0.755, 0.25);
    outline_ = Color::grey(1, 0.25);
    cutout_ = Layer::layer();
    withoutActions([&] {
        cutout_->setOpacity(0);
        cutout_->setBackgroundColor(Color::darkGray());
        cutout_->setFrame(bounds());
    });
    layer().addSublayer(cutout_);
    setNeedsDisplay();
}

WaveRangeView2::~WaveRangeView2() {
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    // A touch still bound to these recognisers must not reach this overlay once it has gone.
    for (auto* g : {tap_.get(), pan_.get(), hold_.get(), doubleTap_.get()})
        if (g) g->removeTarget(nullptr);
    // Silent: a floater still here goes without ending a relocation (releaseFloater does that).
    // Whatever still holds the floater (an animation) must not reach the parent or its delegate.
    if (floater_) {
        floater_->removeFromSuperview();
        floater_->setDelegate(nullptr);
        floater_->setParentWaveView(nullptr);
    }
    if (leftGrab_) leftGrab_->removeFromSuperview();
    if (rightGrab_) rightGrab_->removeFromSuperview();
}

Rect WaveRangeView2::calculateFrameForOwner(const WaveView2& owner, std::int64_t start, std::int64_t stop) {
    const double H = owner.bounds().height(), W = owner.bounds().width();
    double x = owner.indexToX(start);
    double width = owner.indexToX(stop) - x;
    // This test must precede the trimming, which would give a range wholly outside a negative
    // width. Such a range becomes an empty box at x = 0.
    if (x + width < 0 || x > W) return {0, 0, 0, H};
    // Keeps the visible part: x = -30 with width 100 becomes x = 0 with width 70, and in a view
    // 320 wide x = 300 with width 50 keeps 20.
    if (x < 0) {
        width = x + width;
        x = 0;
    }
    if (x + width > W) width = W - x;
    return {x, 0, width, H};
}

void WaveRangeView2::setStartIndex(std::int64_t s) {
    startIndex_ = s;
    reframe();
}

void WaveRangeView2::setStopIndex(std::int64_t s) {
    stopIndex_ = s;
    reframe();
}

void WaveRangeView2::setRange(std::int64_t start, std::int64_t stop) {
    startIndex_ = start;
    stopIndex_ = stop;
    reframe();
}

// Without an owner there is no scale from frames to points, so the box stays put. The frame is set
// before realignGrabbers, which reads bounds() to place the end handle.
void WaveRangeView2::reframe() {
    if (!owner_) return;
    setFrame(calculateFrameForOwner(*owner_, startIndex_, stopIndex_));
    withoutActions([&] { cutout_->setFrame(bounds()); });
    realignGrabbers();
}

void WaveRangeView2::realignGrabbers() {
    if (!owner_) return;
    const double H = owner_->bounds().height();
    // The strips use the owner's coordinates and the unclipped indices, so an edge scrolled out of
    // sight takes its strip along. A selection starting at x = 100 has its left strip at 88 to
    // 100, a cursor at 98 to 100.
    const double sw = startIndex_ == stopIndex_ ? 2 : 12;
    leftGrab_->setFrame({owner_->indexToX(startIndex_) - sw, 0, sw, H});
    rightGrab_->setFrame({owner_->indexToX(stopIndex_), 0, sw, H});
    Rect h = handle_->frame();
    const double hw = handle_->image() ? handle_->image()->size().width : h.size.width;
    h.size.width = hw;
    // The handle uses overlay coordinates. A 14-point picture starts at W - 6 for the end and at
    // -8 for the start, which puts its bar just outside the edge: W to W + 2, or -2 to 0. The
    // flexible margin on the far side keeps it with its edge when the box is resized.
    if (grabbed_ == WaveRangeGrabEnd) {
        h.origin.x = bounds().width() + 1 - hw / 2;
        handle_->setAutoresizingMask(FlexibleLeftMargin | FlexibleTopMargin | FlexibleBottomMargin);
    } else {
        h.origin.x = -(hw / 2 + 1);
        handle_->setAutoresizingMask(FlexibleRightMargin | FlexibleTopMargin | FlexibleBottomMargin);
    }
    handle_->setFrame(h);
}

void WaveRangeView2::setGrabFlags(WaveRangeGrab g) {
    if (g == WaveRangeGrabStart) handle_->setImage(leftHandleImage_);
    else if (g == WaveRangeGrabEnd) handle_->setImage(rightHandleImage_);
    const double alpha = (g == WaveRangeGrabStart || g == WaveRangeGrabEnd) ? 1 : 0;
    auto handle = handle_;
    View::animateWithDuration(0.3, [handle, alpha] { handle->setAlpha(alpha); });
    // Must be set before realignGrabbers, which picks the handle's side from it.
    grabbed_ = g;
    if (g != WaveRangeGrabNone) {
        realignGrabbers();
    } else if (owner_) {
        // Back inside the audio, in signed arithmetic: a range dragged wholly off the left
        // becomes a cursor at 0, never the whole track.
        const std::int64_t n = owner_->sampleCount();
        // The start is clamped first because it is the lower bound for the stop. With 1000 frames,
        // -300 to -100 becomes 0 to 0, and 900 to 1200 becomes 900 to 1000.
        startIndex_ = std::clamp<std::int64_t>(startIndex_, 0, n);
        stopIndex_ = std::clamp<std::int64_t>(stopIndex_, startIndex_, n);
        reframe();
    }
    if (owner_) owner_->rangeOverlayGrabbed(this, g);
}

// Bypasses setGrabFlags, so no handle appears and the owner gets no call. handleDragMove makes it
// an edge grab once the finger leaves the box sideways.
void WaveRangeView2::notifyDragAlreadyInProgressFrom(Point) { grabbed_ = WaveRangeGrabCursor; }

void WaveRangeView2::handleDrag(GestureRecognizer& g) {
    switch (g.state()) {
    case GestureState::Began: handleDragBegin(g); break;
    case GestureState::Changed: handleDragMove(g); break;
    case GestureState::Ended:
    case GestureState::Cancelled: handleDragEnd(g); break;
    default: break;
    }
}

void WaveRangeView2::handlePanGesture(GestureRecognizer& g) {
    // The pan is not followed while the owner is pinching, so a zoom does not also move the
    // selection.
    if (owner_ && !owner_->pinching()) handleDrag(g);
}

void WaveRangeView2::handleHoldGesture(GestureRecognizer& g) { handleDrag(g); }

void WaveRangeView2::handleTapGesture(GestureRecognizer& g) {
    if (owner_) owner_->rangeOverlayTappedAt(this, g.locationInView(this));
}

void WaveRangeView2::handleDoubleTapGesture(GestureRecognizer& g) {
    if (owner_) owner_->rangeOverlayDoubleTappedAt(this, g.locationInView(this));
}

void WaveRangeView2::setRegisterDoubleTaps(bool on) {
    if (on == registerDoubleTaps_) return;
    registerDoubleTaps_ = on;
    if (on) {
        auto dt = GestureRecognizer::make<TapGestureRecognizer>();
        dt->setNumberOfTapsRequired(2);
        dt->addTarget(this, "handleDoubleTapGesture:", [this](GestureRecognizer& g) { handleDoubleTapGesture(g); });
        doubleTap_ = dt;
        addGestureRecognizer(*this, dt);
    } else {
        WaveView2::removeDoubleTapFrom(*this);
        doubleTap_.reset();
    }
}

void WaveRangeView2::handleDragBegin(GestureRecognizer& g) {
    const double x = g.locationInView(this).x;
    const double W = bounds().width();
    // At 88 points or more there are three zones: in a box 200 wide, x = 30 grabs the start, 170
    // the end and 100 the middle. A narrower box is split in half and can be resized but not moved
    // or lifted.
    if (W >= 2 * kEdgeZone) {
        if (x < kEdgeZone) {
            setGrabFlags(WaveRangeGrabStart);
        } else if (x > W - kEdgeZone) {
            setGrabFlags(WaveRangeGrabEnd);
        } else {
            // Kept in the owner's coordinates because the overlay itself shifts under the finger.
            // Moves are worked out from the indices saved here, so rounding does not add up.
            grabAt_ = owner_ ? g.locationInView(owner_) : Point{};
            grabStart_ = startIndex_;
            grabStop_ = stopIndex_;
            // Axis 0 is undecided, 1 slides and 2 lifts. Starting at 1 rules out a lift for the
            // whole drag.
            grabAxis_ = registerLifts_ ? 0 : 1;
            setGrabFlags(WaveRangeGrabMove);
        }
    } else {
        setGrabFlags(x < W / 2 ? WaveRangeGrabStart : WaveRangeGrabEnd);
    }
}

void WaveRangeView2::handleDragMove(GestureRecognizer& g) {
    if (!owner_) return;
    WaveView2& owner = *owner_;
    const Point inOwner = g.locationInView(&owner);
    switch (grabbed_) {
    case WaveRangeGrabCursor: {
        const double x = g.locationInView(this).x;
        if (x < 0) setGrabFlags(WaveRangeGrabStart);
        else if (x > bounds().width()) setGrabFlags(WaveRangeGrabEnd);
        // Runs the same touch again so that the newly grabbed edge moves at once; the grab is no
        // longer the cursor, so this goes one level deep.
        if (grabbed_ != WaveRangeGrabCursor) handleDragMove(g);
        break;
    }
    case WaveRangeGrabStart: {
        std::int64_t start = owner.xToIndex(inOwner.x);
        if (owner.snapToZeroes()) start = owner.applyZeroSnapping(start);
        std::int64_t stop = stopIndex_;
        // Pulling the start past the stop swaps their roles: with the stop at 500 and the finger
        // at 620, the range is 500 to 620 and the drag goes on with the end.
        if (start > stop) {
            std::swap(start, stop);
            setGrabFlags(WaveRangeGrabEnd);
        }
        if (owner.spanToWidth(stop - start) < 4) start = stop;
        owner.setSelectionFrom(start, stop - start);
        break;
    }
    case WaveRangeGrabEnd: {
        std::int64_t stop = owner.xToIndex(inOwner.x);
        if (owner.snapToZeroes()) stop = owner.applyZeroSnapping(stop);
        std::int64_t start = startIndex_;
        if (stop < start) {
            std::swap(start, stop);
            setGrabFlags(WaveRangeGrabStart);
        }
        if (owner.spanToWidth(stop - start) < 4) stop = start;
        const double W = owner.bounds().width();
        // The end catches on the view's edge within 6 points, or else on gutter_ within 4. In a
        // view 320 wide, an end at x = 315 lands on 320.
        if (owner.indexToX(stop) >= W - 6) stop = owner.xToIndex(W);
        else if (std::llabs(stop - gutter_) <= owner.widthToSpan(4)) stop = gutter_;
        owner.setSelectionFrom(start, stop - start);
        break;
    }
    case WaveRangeGrabMove: {
        double dx = inOwner.x - grabAt_.x;
        double dy = grabAt_.y - inOwner.y;
        if (grabAxis_ == 0) {
            // Passing 4 points decides the axis, upward before sideways: 6 up and 10 across is a
            // lift. Until then the larger direction counts and the other is held at 0.
            if (dy > 4) grabAxis_ = 2;
            else if (std::fabs(dx) > 4) grabAxis_ = 1;
            else if (dy > std::fabs(dx)) dx = 0;
            else dy = 0;
        }
        // A lift holds the selection still and becomes undecided again when the finger drops below
        // its starting point; a slide lasts until the drag ends.
        if (grabAxis_ == 2) {
            dx = 0;
            if (dy < 0) grabAxis_ = 0;
        } else if (grabAxis_ == 1) {
            dy = 0;
        }
        const std::int64_t frames = owner.widthToSpan(dx);
        owner.setSelectionFrom(grabStart_ + frames, grabStop_ - grabStart_);
        // Opacity is full after 8 points, but lift_ needs 16: at dy = 8, v is 1 and lift_ is 0.5.
        // Less than 0.8 points counts as no lift and makes no floater.
        double v = std::min(dy / 8, 1.0);
        if (v < 0.1) v = 0;
        if (v > 0 && !floater_) makeFloater();
        withoutActions([&] { cutout_->setOpacity(v); });
        if (floater_) {
            lift_ = float(std::min(dy / kLiftHeight, 1.0));
            floater_->setAlpha(v);
            Rect f = floater_->frame();
            f.origin.y = convertRectToView(bounds(), floater_->superview()).origin.y - std::min(dy, kLiftHeight);
            floater_->setFrame(f);
        } else {
            lift_ = 0;
        }
        if (lift_ >= 1) {
            setGrabFlags(WaveRangeGrabFloating);
            // From here movement is measured from where the floater came loose, so it does not
            // jump when the grab changes.
            grabAt_ = inOwner;
        }
        break;
    }
    case WaveRangeGrabFloating:
        if (floater_) {
            // Passes the whole distance from grabAt_, not the step since the last move. The lift
            // read back is what handleDragEnd judges.
            floater_->forwardMovement(inOwner - grabAt_);
            lift_ = floater_->lift();
        }
        break;
    default: break;
    }
}

// When no floater can be made, handleDragMove keeps lift_ at 0, so the drag does not turn into a
// floating one.
void WaveRangeView2::makeFloater() {
    WaveView2* owner = owner_;
    if (!owner || !owner->superview() || !owner->wave()) return;
    // sliceFrom takes unsigned numbers, so a negative start is raised to 0 before the count is
    // taken: -100 to 400 gives 400 frames from 0.
    const std::int64_t start = std::max<std::int64_t>(0, startIndex_);
    const std::int64_t count = stopIndex_ - start;
    if (count <= 0) return;
    auto slice = owner->wave()->sliceFrom(std::uint32_t(start), std::uint32_t(count));
    if (!slice) return;
    auto fl = WaveView2::make(convertRectToView(bounds(), owner->superview()));
    fl->setBackgroundGradient(owner->backgroundGradient());
    fl->setWaveColour(owner->waveColour());
    fl->setWave(std::shared_ptr<const WaveSequenceAccess>(slice));
    fl->setUserObject(nullptr);
    fl->setAllowedInteractions(WaveInteractionFloating | WaveInteractionRelocate);
    fl->setParentWaveView(owner);
    fl->setDelegate(owner->delegate());
    fl->setViewFrom(0, count, WaveViewUpdateRefresh);
    owner->superview()->insertSubviewAbove(fl, owner);
    floater_ = fl;
}

void WaveRangeView2::handleDragEnd(GestureRecognizer&) {
    if (floater_) {
        auto fl = floater_;
        auto cut = cutout_;
        const double overlayY = convertRectToView(bounds(), fl->superview()).origin.y;
        // Half the lift decides, 8 points for a plain pull: from there the floater settles 16
        // points above the overlay and stays; below that it sinks back and fades.
        const bool stays = lift_ >= 0.5f;
        View::animateWithDuration(kDismissDuration, [fl, cut, overlayY, stays] {
            fl->setAlpha(stays ? 1 : 0);
            Rect f = fl->frame();
            f.origin.y = stays ? overlayY - kLiftHeight : overlayY;
            fl->setFrame(f);
            Transaction::begin();
            Transaction::setAnimationDuration(kDismissDuration);
            cut->setOpacity(stays ? 1 : 0);
            Transaction::commit();
        });
        if (!stays) {
            // The shared pointer keeps the overlay alive until the delayed call, which at 0.4 s
            // comes after the 0.3 s fade.
            auto self = std::static_pointer_cast<WaveRangeView2>(shared_from_this());
            fnd::RunLoop::main().performSelector(this, "releaseFloater", kFloaterRemovalDelay,
                                                 [self] { self->releaseFloater(); });
        }
    }
    setGrabFlags(WaveRangeGrabNone);
}

void WaveRangeView2::dismissFloater() {
    if (!floater_) return;
    auto fl = floater_;
    auto cut = cutout_;
    const double overlayY = convertRectToView(bounds(), fl->superview()).origin.y;
    View::animateWithDuration(kDismissDuration, [fl, cut, overlayY] {
        fl->setAlpha(0);
        Rect f = fl->frame();
        f.origin.y = overlayY;
        fl->setFrame(f);
        Transaction::begin();
        Transaction::setAnimationDuration(kDismissDuration);
        cut->setOpacity(0);
        Transaction::commit();
    });
    auto self = std::static_pointer_cast<WaveRangeView2>(shared_from_this());
    fnd::RunLoop::main().performSelector(this, "releaseFloater", kFloaterRemovalDelay,
                                         [self] { self->releaseFloater(); });
}

void WaveRangeView2::releaseFloater() {
    if (!floater_) return;
    // The member is emptied before relocationEnded runs, so a repeated or nested call finds
    // nothing and the relocation is ended once.
    auto fl = std::move(floater_);
    lift_ = 0;
    fl->relocationEnded();
    fl->removeFromSuperview();
}

void WaveRangeView2::dismiss() {
    auto self = std::static_pointer_cast<WaveRangeView2>(shared_from_this());
    auto left = leftGrab_, right = rightGrab_;
    auto fl = floater_;
    View::animateWithDuration(
        kDismissDuration,
        [self, left, right, fl] {
            self->setAlpha(0);
            left->setAlpha(0);
            right->setAlpha(0);
            if (fl) fl->setAlpha(0);
        },
        [self, left, right](bool) {
            // Cleans up whether or not the fade ran to its end, as the flag is ignored.
            self->releaseFloater();
            self->removeFromSuperview();
            left->removeFromSuperview();
            right->removeFromSuperview();
        });
    // Cleared at once, so that taps and drags during the fade no longer reach the owner.
    owner_ = nullptr;
}

void WaveRangeView2::drawRect(GraphicsContext& ctx, const Rect&) {
    const Rect r = bounds();
    // The tint fills the square box before the clip is set; the gradients after it stay inside the
    // rounded outline, the sheen in the top half and the shadow in the bottom half.
    ctx.setFillColor(tint_);
    ctx.fillRect(r);
    Path path = CreateRoundRectPath(r, 3);
    ctx.setStrokeColor(outline_);
    ctx.setLineWidth(1);
    ctx.strokePath(path);
    ctx.clipToPath(path);
    const double h = r.height();
    sheen_.drawLinear(ctx, {0, 0}, {0, h / 2}, false);
    shadow_.drawLinear(ctx, {0, h / 2}, {0, h}, false);
}

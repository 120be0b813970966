/*
 * Connects a track row's waveform view to the editor and keeps scrolling under control while rows
 * leave or are swiped. A private adapter wraps a WaveView2, passing the editor's calls down to it
 * and its delegate events up, and the standard factory makes this adapter along with the peak
 * meters. A row has no track of its own: it finds it through the waveform view's user object. One
 * flag shared by all rows tells them to leave the table without the usual scroll blocking during
 * tear-down.
 */
#include "editor/WaveCell.h"

#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWaveSequence.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Gradient.h"
#include "platform/ui/Image.h"

#include "editor/DocumentController.h"
#include "editor/EditorDisplayPorts.h"
#include "display/WaveRangeView2.h"
#include "display/WaveView2.h"

#include <cmath>

namespace {

// A plain flag with no lock, shared by every row of every editor, so it must be set back once the
// release is over or later rows will also leave without scroll blocking.
bool gTearingDown = false;

/** A row's waveform view over the display's WaveView2; it passes the view's events (and its
    floating copies', which share its delegate) on to the editor. */
class DisplayWaveView final : public EditorWaveView, public WaveView2Delegate {
public:
    // No delegate is set here, so the editor hears nothing until setEventTarget is called.
    explicit DisplayWaveView(const ui::Rect& frame) : view_(WaveView2::make(frame)) {
        view_->setBackgroundGradient(ui::Gradient::create({ui::Color::grey(0.85), ui::Color::grey(0.6)}));
        view_->setWaveColour(ui::Color::darkGray());
        view_->setAllowedInteractions(WaveInteractionScroll | WaveInteractionSelect | WaveInteractionLift);
        view_->setAutoDeselect(true);
        view_->setAutoTrackRange(false);
        view_->setGroupCode(1);
        view_->setSelectionOutline(ui::Color::black());
    }
    std::shared_ptr<ui::View> view() const override { return view_; }
    void setWave(std::shared_ptr<const OrvelWaveSequence> sequence) override { view_->setWave(std::move(sequence)); }
    fnd::Range selection() const override { return view_->selection(); }
    void setSelection(fnd::Range selection) override { view_->setSelection(selection); }
    std::shared_ptr<const WaveSequenceAccess> wave() const override { return view_->wave(); }
    const void* userObject() const override { return view_->userObject(); }
    void setUserObject(const void* object) override { view_->setUserObject(object); }
    void reset() override { view_->reset(); }
    // The port carries the kind of update as a plain integer, so its header need not know the
    // display's type. It is cast back here, and waveViewViewingFrom casts the other way.
    void setViewFrom(std::int64_t start, std::int64_t stop, std::uint32_t update) override {
        view_->setViewFrom(start, stop, WaveViewUpdate(update));
    }
    void setNeedsDisplay() override { view_->setNeedsDisplay(); }
    void didReceiveMemoryWarning() override { view_->didReceiveMemoryWarning(); }
    void setDoubleTapToSelect(bool on) override { view_->setDoubleTapToSelect(on); }
    void setDoubleTapToZoom(bool on) override { view_->setDoubleTapToZoom(on); }
    void setSnapToZeroes(bool on) override { view_->setSnapToZeroes(on); }
    void setScrollingBlocked(bool blocked) override { view_->setScrollingBlocked(blocked); }
    double indexToX(std::int64_t index) const override { return view_->indexToX(index); }
    std::int64_t widthToSpan(double width) const override { return view_->widthToSpan(width); }
    bool showsSelection() const override { return view_->selectionView() != nullptr; }
    std::int64_t applyZeroSnapping(std::int64_t frame) const override { return view_->applyZeroSnapping(frame); }
    void setAlpha(double alpha) override { view_->setAlpha(alpha); }
    WaveView2* waveView2() const { return view_.get(); }

    // The plain pointer makes the calls and the weak one tells whether it may still be used, so
    // the two must change together. An editor not yet owned by a shared_ptr yields an empty weak
    // pointer and its events would be dropped, so this must not be called from the editor's
    // constructor.
    void setEventTarget(DocumentController* editor) override {
        editor_ = editor;
        editorAlive_ = editor ? editor->weak_from_this() : std::weak_ptr<ui::ViewController>();
        view_->setDelegate(editor ? this : nullptr);
    }
    ~DisplayWaveView() override {
        // The delegate is cleared only if it is still this object, so that one set by somebody
        // else stays in place.
        if (view_->delegate() == this) view_->setDelegate(nullptr);
        // A floating copy shares this delegate and may outlive the row.
        if (auto* overlay = view_->selectionView())
            if (auto* floating = overlay->floater(); floating && floating->delegate() == this) floating->setDelegate(nullptr);
    }

    // WaveView2Delegate
    void waveViewInteractions(WaveView2*, bool began) override {
        // The editor gets this adapter as the sender, not the WaveView2, so it can compare it with
        // the view its rows hold. The other events do the same.
        if (auto* e = editor()) e->waveViewInteractions(this, began);
    }
    void waveViewSelectedFrom(WaveView2*, std::int64_t, std::int64_t) override {
        if (auto* e = editor()) e->waveViewSelectedFrom(this);
    }
    void waveViewDeselected(WaveView2*) override {
        if (auto* e = editor()) e->waveViewDeselected(this);
    }
    void waveViewSelectionTappedAt(WaveView2*, ui::Point) override {
        if (auto* e = editor()) e->waveViewSelectionTappedAt(this);
    }
    void waveViewViewingFrom(WaveView2*, std::int64_t start, std::int64_t stop, WaveViewUpdate update) override {
        if (auto* e = editor()) e->waveViewViewingFrom(this, start, stop, std::uint32_t(update));
    }
    void waveViewSelectionGrabUpdate(WaveView2*, WaveRangeGrab grab) override {
        if (auto* e = editor()) e->waveViewSelectionGrabUpdate(this, std::uint32_t(grab));
    }
    void waveViewRelocated(WaveView2* floating) override {
        // Floating copies report through the same delegate, so the parent is checked to make sure
        // that the copy was lifted from this view before its position is turned into a frame of
        // this view.
        if (auto* e = editor(); e && floating && floating->parentWaveView() == view_.get())
            e->waveViewRelocated(this, dropFrame(*floating));
    }
    void waveViewRelocationEnded(WaveView2* floating) override {
        if (!floating || floating->parentWaveView() != view_.get()) return;
        // Detached first, and even when the editor has gone, so that a copy whose move is over
        // sends nothing more here. The drop position is still readable, since only the delegate
        // changes.
        floating->setDelegate(nullptr);
        if (auto* e = editor()) e->waveViewRelocationEnded(this, dropFrame(*floating));
    }
    std::optional<std::uint32_t> waveViewDocumentLength(WaveView2*) override {
        if (auto* e = editor()) return e->waveViewDocumentLength(this);
        return std::nullopt;
    }

private:
    // Once the weak pointer has expired this gives null, so the plain pointer is never followed
    // after the editor's release.
    DocumentController* editor() const { return editorAlive_.expired() ? nullptr : editor_; }
    /** The frame under the floating copy's left edge. */
    std::int64_t dropFrame(const WaveView2& floating) const {
        // Both origins must be measured in the same superview. With the copy at x = 130 and the
        // view at x = 50, the frame is the one shown 80 points into the view.
        return view_->xToIndex(floating.frame().origin.x - view_->frame().origin.x);
    }

    std::shared_ptr<WaveView2> view_;
    DocumentController* editor_ = nullptr;
    std::weak_ptr<ui::ViewController> editorAlive_;
};

} // namespace

EditorRowFactory EditorRowFactory::standard() {
    EditorRowFactory f;
    f.makeWaveView = [](const ui::Rect& frame) -> std::shared_ptr<EditorWaveView> {
        return std::make_shared<DisplayWaveView>(frame);
    };
    f.makeMeter = [](const ui::Rect& frame) {
        EditorMeterView mv;
        auto meter = std::make_shared<PeakMeter>(frame);
        if (auto base = ui::Image::imageNamed("peak meter base")) meter->setImage(base);
        meter->setOverlayImage(ui::Image::imageNamed("peak meter overlay"));
        meter->setClippingImage(ui::Image::imageNamed("peak meter overlay 2"));
        meter->setFirstX(4.0f);
        meter->setStepX(4.0f);
        meter->setDecayFactor(0.75f);
        // The same PeakMeter is handed out twice, once as the view to lay out and once behind the
        // port that the editor talks to.
        mv.view = meter;
        mv.meter = std::make_shared<PeakMeterPort>(meter);
        return mv;
    };
    return f;
}

WaveCell::WaveCell(std::string reuseIdentifier, const ui::Rect& frame)
    : MarkableCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier), frame) {}

WaveCell::~WaveCell() = default;

VelmoraTrack* WaveCell::track() const {
    // A row without a waveform view gives null, as trackOf accepts a null view.
    return trackOf(waveView_.get());
}

void WaveCell::setEditing(bool editing, bool animated) {
    MarkableCell::setEditing(editing, animated);
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    const double alpha = editing ? 0.4 : 1.0;
    auto apply = [&] {
        ui::View* content = contentView();
        for (std::int64_t tag : {rowtag::gear, rowtag::dial})
            if (ui::View* v = content->viewWithTag(tag)) {
                v->setAlpha(alpha);
                v->setUserInteractionEnabled(!editing);
            }
        if (ui::View* badge = content->viewWithTag(rowtag::timg)) {
            const VelmoraTrack* t = track();
            // A track with no gain shows a fainter badge: 0.25 normally and 0.4 * 0.25 = 0.1 while
            // editing. A row without a track gets the plain alpha.
            badge->setAlpha(t && t->gain() <= 0 ? alpha * 0.25 : alpha);
            badge->setUserInteractionEnabled(!editing);
        }
        // The waveform is only dimmed; unlike the controls above, its touches are not switched off
        // here.
        if (waveView_) waveView_->setAlpha(alpha);
    };
    if (animated)
        ui::View::animateWithDuration(0.5, apply);
    else
        apply();
}

void WaveCell::removeFromSuperview() {
    if (gTearingDown || !waveView_) {
        MarkableCell::removeFromSuperview();
        return;
    }
    // Leaving the superview may release the row itself, so after that call only this local
    // reference is used and no member is touched.
    std::shared_ptr<EditorWaveView> keep = waveView_;
    fnd::RunLoop::main().releaseAtEndOfTurn(keep);
    keep->setScrollingBlocked(true);
    MarkableCell::removeFromSuperview();
    keep->setScrollingBlocked(false);
}

MySwipeGestureRecognizer::~MySwipeGestureRecognizer() {
    // The pending request captures `this`, so it must be cancelled before the object goes.
    // Scrolling is then turned back on here, because the timer that would have done it no longer
    // runs.
    fnd::cancelPreviousPerformRequests(this);
    if (auto s = std::static_pointer_cast<ui::ScrollView>(scrollerRet_.lock())) s->setScrollEnabled(true);
}

void MySwipeGestureRecognizer::touchesBegan(const ui::TouchSet& touches) {
    if (scroller_) {
        // Remembered weakly, since the table may go before the timer fires. The static casts back
        // to ScrollView are valid because this is the only place that sets the pointer, and always
        // from a ScrollView.
        scrollerRet_ = scroller_->weak_from_this();
        // A new touch restarts the second: touches at 0 s and 0.6 s give scrolling back at 1.6 s,
        // not at 1 s.
        fnd::cancelPreviousPerformRequests(this, "timerCancelled:");
        fnd::performSelector(this, "timerCancelled:", 1.0, [this] { timerCancelled(); });
        scroller_->setScrollEnabled(false);
    }
    ui::SwipeGestureRecognizer::touchesBegan(touches);
}

void MySwipeGestureRecognizer::timerCancelled() {
    if (auto s = std::static_pointer_cast<ui::ScrollView>(scrollerRet_.lock())) s->setScrollEnabled(true);
    // Forgotten once scrolling is back on, so that the destructor does not turn it on again later,
    // when someone else may have switched it off.
    scrollerRet_.reset();
}

bool WaveCell::tearingDown() { return gTearingDown; }
void WaveCell::setTearingDown(bool on) { gTearingDown = on; }

// The unit is chosen before rounding. Below 10 a value keeps one decimal, and from 10 on the
// fraction is cut off: 9.97 gives "10.0 seconds", 59.9 gives "59 seconds", 90 gives "1.5 minutes"
// and 5400 gives "1.5 hours".
std::string DurationDescription(double seconds) {
    if (seconds < 10) return fnd::format("%.1f seconds", seconds);
    if (seconds < 60) return fnd::format("%d seconds", int(seconds));
    const float m = float(seconds / 60);
    if (m < 10) return fnd::format("%.1f minutes", double(m));
    if (m < 60) return fnd::format("%d minutes", int(m));
    const float h = m / 60;
    if (h < 10) return fnd::format("%.1f hours", double(h));
    return fnd::format("%d hours", int(h));
}

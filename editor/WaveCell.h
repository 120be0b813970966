#pragma once
// The track row and the small classes of the editor's screens.
//
// A row's waveform view and meters are reached through EditorWaveView and EditorMeter, made by
// replaceable factories: by default the display's waveform view and peak meter, while a test may
// count what the editor asks of them. Main thread only.

#include "core/model/DocumentOwner.h"
#include "core/storage/WaveSequenceAccess.h"
#include "editor/EditorPorts.h"
#include "display/MarkableCell.h"
#include "platform/foundation/FourCC.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/controllers/Toolbar.h"
#include "platform/ui/touch/Recognizers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DocumentController;
class VelmoraTrack;

/** Tags of a track row's parts and of the add-track row. */
namespace rowtag {
inline constexpr std::int64_t grad = fnd::fourCC("grad"), labl = fnd::fourCC("labl"), gear = fnd::fourCC("gear"),
                              type = fnd::fourCC("type"), timg = fnd::fourCC("timg"), mute = fnd::fourCC("mute"),
                              wave = fnd::fourCC("wave"), gutr = fnd::fourCC("gutr"), peak = fnd::fourCC("peak"),
                              pekL = fnd::fourCC("pekL"), pekR = fnd::fourCC("pekR"), dial = fnd::fourCC("dial"),
                              wijt = fnd::fourCC("wijt"), indi = fnd::fourCC("indi");
inline constexpr std::int64_t importShadow = 1012, backdrop = 1010, topView = 1011;
} // namespace rowtag

/** What the editor asks of a row's waveform view. */
class EditorWaveView : public TrackWaveView {
public:
    virtual std::shared_ptr<ui::View> view() const = 0;
    virtual std::shared_ptr<const WaveSequenceAccess> wave() const = 0;
    virtual const void* userObject() const = 0;
    virtual void setUserObject(const void* object) = 0;
    /** Forgets the sequence and its tiles. */
    virtual void reset() = 0;
    virtual void setViewFrom(std::int64_t start, std::int64_t stop, std::uint32_t update) = 0;
    /** Re-reads the length and gathers the tiles anew. */
    virtual void setNeedsDisplay() = 0;
    virtual void didReceiveMemoryWarning() = 0;
    virtual void setDoubleTapToSelect(bool on) = 0;
    virtual void setDoubleTapToZoom(bool on) = 0;
    virtual void setSnapToZeroes(bool on) = 0;
    virtual void setScrollingBlocked(bool blocked) = 0;
    virtual double indexToX(std::int64_t index) const = 0;
    /** Frames spanned by that many points at the current zoom. */
    virtual std::int64_t widthToSpan(double width) const = 0;
    /** Whether the view shows a selection overlay (a range or an insertion point). */
    virtual bool showsSelection() const = 0;
    /** The zero crossing of the shown sequence that a selection edge at the frame snaps to. */
    virtual std::int64_t applyZeroSnapping(std::int64_t frame) const = 0;
    virtual void setAlpha(double alpha) = 0;
    /** The editor that hears the view's touches, selections, scrolling and moves; null detaches.
        The view forwards only while the editor lives. */
    virtual void setEventTarget(DocumentController* editor) { (void)editor; }
};

/** The track a row's view shows (its user object), or null. */
inline VelmoraTrack* trackOf(const EditorWaveView* view) {
    return view ? static_cast<VelmoraTrack*>(const_cast<void*>(view->userObject())) : nullptr;
}

/** A row's meter: a view that is also an EditorMeter. */
struct EditorMeterView {
    std::shared_ptr<ui::View> view;
    std::shared_ptr<EditorMeter> meter;
};

/** Makes the views of rows; replaceable for tests. */
struct EditorRowFactory {
    std::function<std::shared_ptr<EditorWaveView>(const ui::Rect& frame)> makeWaveView;
    std::function<EditorMeterView(const ui::Rect& frame)> makeMeter;
    /** The display's waveform view and peak meter. */
    static EditorRowFactory standard();
};

class WaveCell : public MarkableCell {
public:
    explicit WaveCell(std::string reuseIdentifier, const ui::Rect& frame = {0, 0, 320, 44});
    ~WaveCell() override;

    std::shared_ptr<EditorWaveView> waveView() const { return waveView_; }
    void setWaveView(std::shared_ptr<EditorWaveView> v) { waveView_ = std::move(v); }
    /** Left and right meters of the 'peak' container. */
    EditorMeter* meterLeft() const { return meterL_.get(); }
    EditorMeter* meterRight() const { return meterR_.get(); }
    void setMeters(std::shared_ptr<EditorMeter> left, std::shared_ptr<EditorMeter> right) {
        meterL_ = std::move(left);
        meterR_ = std::move(right);
    }
    /** The track the row shows (its waveform view's user object). */
    VelmoraTrack* track() const;

    void setEditing(bool editing, bool animated) override;
    /** Outside tear-down the waveform view lives until the end of the turn with scrolling blocked
        while the row leaves, so a drag on it ends cleanly. */
    void removeFromSuperview() override;

    /** Set while an editor is released: rows then leave without the scroll blocking. */
    static bool tearingDown();
    static void setTearingDown(bool on);

private:
    std::shared_ptr<EditorWaveView> waveView_;
    std::shared_ptr<EditorMeter> meterL_, meterR_;
};

/** The swipe on a row's type badge: while it may be recognised the table does not scroll, for
    a second from touch-down. */
class MySwipeGestureRecognizer : public ui::SwipeGestureRecognizer {
public:
    ~MySwipeGestureRecognizer() override;
    ui::ScrollView* scroller() const { return scroller_; }
    /** Not owned. */
    void setScroller(ui::ScrollView* s) { scroller_ = s; }
    const std::shared_ptr<VelmoraTrack>& track() const { return track_; }
    void setTrack(std::shared_ptr<VelmoraTrack> t) { track_ = std::move(t); }
    void touchesBegan(const ui::TouchSet& touches) override;
    void timerCancelled();

private:
    ui::ScrollView* scroller_ = nullptr;
    std::shared_ptr<VelmoraTrack> track_;
    std::weak_ptr<ui::View> scrollerRet_;
};

/** The editor's root view: it can become first responder, so the edit menu and the undo keys
    reach the editor. Interface builders use it as the editor's view. */
class CanRespondView : public ui::View {
public:
    using ui::View::View;
    bool canBecomeFirstResponder() const override { return true; }
};

/** The sliding warning banner's toolbar, named by the warning it shows. */
class MyTaggedToolbar : public ui::Toolbar {
public:
    using ui::Toolbar::Toolbar;
    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }

private:
    std::string key_;
};

/** Seconds as the long-import questions say them. */
std::string DurationDescription(double seconds);

// The editor's selection handling, edit commands, clipboard and the moving of a lifted selection.
// Every change of a track's audio goes through the track's undoable replace operations; this file
// only names the undo step. Main thread only.

#include "editor/DocumentController.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "core/engine/Tamburet.h"
#include "core/model/Document.h"
#include "core/model/NotifyingUndoManager.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "display/PopupBubbleView.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MenuController.h"

#include <algorithm>
#include <cmath>
#include <limits>

/** The state of one move of a lifted selection: what the row showed when it began, the lifted
    slice and the rest of the row joined up. */
struct SelectionRelocationData {
    using Seq = std::shared_ptr<const OrvelWaveSequence>;
    // Splits the row once at the start of the move. With 100 frames and a selection of 20 at 30,
    // the moved slice has 20 frames, the head 30 and the tail 50, and the remainder joins them to
    // 80. waveViewRelocated builds each intermediate result from these parts.
    SelectionRelocationData(Seq sequence, std::uint32_t location, std::uint32_t length, EditorWaveView* floating)
        : wholeSequence(std::move(sequence)), range{location, length}, floatingView(floating) {
        const std::uint32_t total = wholeSequence->sampleCount();
        // Start and length are limited to the sequence before slicing. The start comes first
        // because the room left for the length depends on it, and the subtraction then cannot wrap
        // below zero.
        location = std::min(location, total);
        length = std::min(length, total - location);
        movedSlice = wholeSequence->sliceFrom(location, length);
        Seq head = location > 0 ? wholeSequence->sliceFrom(0, location) : nullptr;
        const std::uint32_t tailLength = total - location - length;
        Seq tail = tailLength > 0 ? wholeSequence->sliceFrom(location + length, tailLength) : nullptr;
        // The remainder stays null when the selection covers the whole row, so its users have to
        // test it.
        if (head && tail)
            remainder = head->sequenceByAppendingSequence(*tail);
        else
            remainder = head ? head : tail;
    }
    Seq wholeSequence;
    Seq movedSlice;
    Seq remainder;
    // Where the selection was when the move began; waveViewRelocationEnded puts it back before the
    // undoable change and takes the moved length from it.
    fnd::Range range;
    EditorWaveView* floatingView = nullptr; // not owned
};

namespace {

// These are globals, so all editors share one clipboard. While no store is installed through
// setClipboardStore, gOwnClipboard serves in its place.
std::function<DocumentController::ClipSequence()> gClipboardGet;
std::function<void(DocumentController::ClipSequence)> gClipboardSet;
DocumentController::ClipSequence gOwnClipboard;

constexpr std::uint32_t kGrabStart = 2, kGrabEnd = 4, kGrabMove = 6, kGrabFloating = 8;

/** The view's sequence as the storage's own type (rows show stored sequences). */
std::shared_ptr<const OrvelWaveSequence> storedOf(const std::shared_ptr<const WaveSequenceAccess>& s) {
    return std::dynamic_pointer_cast<const OrvelWaveSequence>(s);
}

/** A frame position from a view: negative positions are the start, huge ones saturate. */
std::uint32_t clampFrame(std::int64_t frame) {
    // The upper bound is the largest signed 32-bit value although the result is unsigned, so a
    // position can later be cast to int32 without turning negative.
    return std::uint32_t(std::clamp<std::int64_t>(frame, 0, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Clipboard

void DocumentController::setClipboardStore(std::function<ClipSequence()> get, std::function<void(ClipSequence)> set) {
    gClipboardGet = std::move(get);
    gClipboardSet = std::move(set);
}

DocumentController::ClipSequence DocumentController::getClipboard() {
    return gClipboardGet ? gClipboardGet() : gOwnClipboard;
}

void DocumentController::setClipboard(ClipSequence sequence) {
    // Noted before the sequence is moved away, since the pointer is empty afterwards and the paste
    // button would then be disabled.
    const bool present = sequence != nullptr;
    if (gClipboardSet)
        gClipboardSet(std::move(sequence));
    else
        gOwnClipboard = std::move(sequence);
    if (clipboardButton_) clipboardButton_->setEnabled(present);
}

// ---------------------------------------------------------------------------------------------
// Selection events

void DocumentController::waveViewSelectedFrom(EditorWaveView* view) {
    if (!view) return;
    if (liveScrubbing_ && !selectionPending_) {
        if (!audioActive_) {
            readyAudio();
            aud::AudioSession::sharedInstance().setActive(true);
            Tamburet::sharedInstance()->play();
        }
        if (scrubber_) scrubber_->setSequence(view->wave());
    }
    selectionPending_ = 1;
    if (lastGrab_ != 0) updateBubbleForWaveView(view, lastGrab_);
    const std::uint32_t i = document_->indexOfTrack(trackOf(view));
    selectedTrackIndex_ = i == fnd::NSNotFound ? -1 : std::int32_t(i);
}

void DocumentController::waveViewInteractions(EditorWaveView* view, bool began) {
    // The table must not scroll while a finger is dragging inside a row.
    if (table_) table_->setScrollEnabled(!began);
    if (!began && selectionPending_) {
        // Cleared before the range is processed, so one gesture is reflected once and the next one
        // starts fresh.
        selectionPending_ = 0;
        reflectWaveViewSelectionRange(view);
    }
}

// Forgets the preview and its range, stops playback and reports an empty selection. A
// previewRange_ at NSNotFound is what reflectWaveViewSelectionRange later takes as no earlier
// selection.
void DocumentController::waveViewDeselected(EditorWaveView* view) {
    ui::MenuController::sharedMenuController().setMenuVisible(false, true);
    previewSlice_.reset();
    cookedPreviewSlice_.reset();
    previewRange_ = {fnd::NSNotFound, 0};
    updateUIForPlayState(audioActive_);
    stop();
    selectedTrackIndex_ = -1;
    if (access_ && view) access_->waveViewSelection(view, fnd::NSNotFound, 0);
}

// A tap means three things. While the table is in editing mode it selects the row, with a screen
// reader it makes the row the target and shows the toolbar, and otherwise it opens the edit menu.
void DocumentController::waveViewSelectionTappedAt(EditorWaveView* view) {
    if (!view) return;
    if (table_ && table_->isEditing()) {
        // Notifications are paused around the clearing so that the accessibility panel does not
        // treat it as a change made by the user.
        if (access_) access_->setNotificationPause(true);
        view->setSelection({fnd::NSNotFound, 0});
        if (access_) access_->setNotificationPause(false);
        const std::uint32_t i = document_->indexOfTrack(trackOf(view));
        if (i != fnd::NSNotFound) tableViewDidSelectRowAtIndexPath(*table_, {0, std::int32_t(i)});
    } else if (screenReaderRunning()) {
        view->setSelection({fnd::NSNotFound, 0});
        if (access_) access_->showToolbar();
        targetWaveView_ = view;
        if (scrubber_) scrubber_->setSequence(view->wave());
    } else {
        popupActionMenuForWaveView(view);
    }
}

void DocumentController::backgroundTapped() {
    if (targetWaveView_) {
        // Clears the view's own selection first and then runs the common clean-up, which does not
        // touch the view's selection itself.
        targetWaveView_->setSelection({fnd::NSNotFound, 0});
        waveViewDeselected(targetWaveView_);
    }
}

void DocumentController::setSelectedTrack(VelmoraTrack* track) {
    // A null or unknown track gives -1, the value used for no selected track, because NSNotFound
    // does not fit a signed index.
    const std::uint32_t i = track ? document_->indexOfTrack(track) : fnd::NSNotFound;
    selectedTrackIndex_ = i == fnd::NSNotFound ? -1 : std::int32_t(i);
}

std::uint32_t DocumentController::waveViewDocumentLength(EditorWaveView* view) const {
    if (const VelmoraTrack* t = trackOf(view)) return t->frameCountIncludingGutter();
    return document_ ? document_->length() : 0;
}

// Brings preview, playback, panel and menu in line with the row's selection. While audio runs, the
// first player is switched to the new slice and keeps its place in the track where it can;
// otherwise playback is stopped and the slice is kept ready.
void DocumentController::reflectWaveViewSelectionRange(EditorWaveView* view) {
    // Taken now because previewRange_ is overwritten further down, while the panel still needs to
    // know whether something was selected before.
    const bool hadSelection = previewRange_.location != fnd::NSNotFound;
    // The rows share one window; a document that became shorter pulls it in.
    const std::uint32_t length = document_->length();
    if (length < currentViewStopIndex_) {
        currentViewStopIndex_ = length;
        // The start is pulled in as well, so the window never has its start behind its end.
        currentViewStartIndex_ = std::min(currentViewStartIndex_, length);
        enumerateWaveCells([&](WaveCell& cell) {
            if (auto wv = cell.waveView()) wv->setViewFrom(currentViewStartIndex_, currentViewStopIndex_, 3);
        });
    }
    const fnd::Range s = view ? view->selection() : fnd::Range{0, 0};
    VelmoraTrack* track = trackOf(view);
    previewSlice_.reset();
    if (s.location != fnd::NSNotFound && track) previewSlice_ = track->sliceFrom(s.location, s.length);
    updateUIForPlayState(audioActive_);

    if (audioActive_ && playerUnits_ && !playerUnits_->empty() && previewSlice_) {
        OrvelSequencePlayer* player0 = (*playerUnits_)[0].get();
        // The position counts from the start of the old slice and is read before the player
        // receives the new one.
        const std::uint64_t p = player0->playPosition();
        // Nothing was previewed before: positions count from the start of the track.
        const std::uint64_t r = previewRange_.location == fnd::NSNotFound ? 0 : previewRange_.location;
        // A filter being previewed renders the new slice; until then the slice itself plays.
        cookPreviewSliceInBackground(true, false);
        WaveCell* row = nullptr;
        enumerateWaveCells([&](WaveCell& cell) {
            if (cell.waveView().get() == view) row = &cell;
        });
        setPlayer(player0, 0, previewSlice_, row);
        player0->setLooping(autoLooping_);
        // The old position in frames of the track. With an old start of 1000 and a position of 500
        // this is 1500. A new start of 1200 puts the player at 300, while a new start of 2000 lies
        // ahead of it, so play begins at 0 of the new slice.
        std::uint64_t d = p + r;
        if (s.location != r) {
            pause();
            d = std::max<std::uint64_t>(d, s.location);
            player0->setPlayPosition(std::uint32_t(d - s.location));
            play();
        }
        // The place reached lies beyond the end of the new selection. In the same example, a
        // selection of 100 frames at 1200 ends at 1300, before 1500, and playback stops. The sum
        // is widened to 64 bits so that it cannot wrap.
        if (d > std::uint64_t(s.location) + s.length) stop();
        updatePlayPosition(player0->playPosition());
    } else {
        stop();
        // No cooked slice is kept while a move is under way; otherwise the plain slice stands in
        // until a previewed filter has been rendered.
        cookedPreviewSlice_ = relocationData_ ? nullptr : previewSlice_;
        if (previewFilter_) cookPreviewSliceInBackground(true, false);
    }
    // Stored after the playback branch, which needs the previous range to work out the position.
    previewRange_ = s;
    // An insertion point closes a showing pop-over; the menu then opens for it.
    if (popoverActive() && s.length == 0) dismissOverlay();
    // Nothing selected before or now clears nothing: the panel keeps the marks it is making.
    if (access_ && view && (s.location != fnd::NSNotFound || hadSelection))
        access_->waveViewSelection(view, s.location, s.length);
    if (view && s.location != fnd::NSNotFound && !screenReaderRunning() && !popoverActive())
        popupActionMenuForWaveView(view);
}

// ---------------------------------------------------------------------------------------------
// The time read-out

std::string DocumentController::frameIndexToTimeString(std::int32_t frame) {
    // Negative frames count as 0 and 44,100 frames make a second; fractions of a millisecond are
    // cut off. Frame 5,000,000 is 113.378 seconds and reads "1:53.378". From one hour on the hours
    // are added and the fields padded: frame 160,000,000 reads "01:00:28.117".
    const float t = frame < 0 ? 0.0f : float(frame) / 44100.0f;
    const std::int32_t s = std::int32_t(t);
    const std::int32_t ms = std::int32_t((t - float(s)) * 1000.0f);
    const std::int32_t hours = s / 3600;
    const std::int32_t minutes = s / 60 - hours * 60;
    const std::int32_t seconds = s % 60;
    if (s < 3600) return fnd::format("%d:%02d.%03d", minutes, seconds, ms);
    return fnd::format("%02d:%02d:%02d.%03d", hours, minutes, seconds, ms);
}

// The time bubble shows while an edge of the selection is held and goes when the grab changes to
// anything else. The last grab is remembered so that waveViewSelectedFrom can refresh the bubble
// as the selection changes.
void DocumentController::waveViewSelectionGrabUpdate(EditorWaveView* view, std::uint32_t grab) {
    if (grab >= kGrabStart && grab <= 5) {
        updateBubbleForWaveView(view, grab);
        if (bubble_) bubble_->sizeToFit();
    } else if (bubble_) {
        if (auto* b = dynamic_cast<PopupBubbleView*>(bubble_.get())) b->dismiss();
        bubble_.reset();
    }
    lastGrab_ = grab;
}

void DocumentController::updateBubbleForWaveView(EditorWaveView* view, std::uint32_t grab) {
    if (!view) return;
    bool made = false;
    if (!bubble_) {
        const auto target = view->view();
        // The bubble goes into the row view's superview, or the editor's view if there is none.
        // With neither it is made without a container, so the code below still has a bubble to
        // fill.
        ui::View* container = target->superview() ? target->superview() : (isViewLoaded() ? this->view() : nullptr);
        bubble_ = container ? PopupBubbleView::popupBubbleWithTarget(target, container)
                            : std::make_shared<PopupBubbleView>(target);
        made = true;
    }
    auto* bubble = static_cast<PopupBubbleView*>(bubble_.get());
    const fnd::Range sel = view->selection();
    // Widened to 64 bits so that start plus length cannot wrap. No selection counts as an empty
    // one at 0, and the time helper limits the value before it is cast to 32 bits.
    const std::int64_t L = sel.location == fnd::NSNotFound ? 0 : sel.location;
    const std::int64_t N = sel.location == fnd::NSNotFound ? 0 : sel.length;
    const std::int64_t E = L + N;
    const auto time = [](std::int64_t f) { return frameIndexToTimeString(std::int32_t(std::min<std::int64_t>(f, INT32_MAX))); };
    std::string text;
    double x = 0;
    switch (grab) {
    case kGrabStart:
    case kGrabEnd: {
        const std::int64_t edge = grab == kGrabStart ? L : E;
        x = view->indexToX(edge);
        text = fnd::format("%@ (+%@)", time(edge), time(N));
        if (liveScrubbing_ && scrubber_) {
            // The scrub grain spans what 1,024 points of the view show.
            const double span = view->indexToX(1024) - view->indexToX(0);
            // If 1,024 frames take up 2 points, 1,024 points show 524,288 frames, and that is the
            // grain. A width of zero or less falls back to 1,024 frames, which also avoids the
            // division by zero.
            const double frames = span > 0 ? 1024.0 * 1024.0 / span : 1024.0;
            scrubber_->scrubTo(std::uint32_t(edge), std::int32_t(std::clamp(frames, 1.0, double(INT32_MAX))));
        }
        break;
    }
    case kGrabMove:
    case kGrabFloating:
        // The arrow points to the middle of the moved range and the text gives both of its ends.
        x = (view->indexToX(L) + view->indexToX(E)) / 2;
        text = time(L) + " \u2192 " + time(E);
        break;
    default:
        break;
    }
    // An edge scrolled out on the left or a view without a usable scale would put the arrow at a
    // meaningless place; it is kept at the left border instead.
    if (!std::isfinite(x) || x < 0) x = 0;
    bubble->setArrowTarget({x, -1});
    bubble->setText(text);
    if (made) bubble->sizeToFit();
}

// ---------------------------------------------------------------------------------------------
// The edit menu

void DocumentController::popupActionMenuForWaveView(EditorWaveView* view) {
    if (!view) return;
    // The menu replaces whatever filter was being previewed.
    dismissFilterBrowser();
    auto& menu = ui::MenuController::sharedMenuController();
    // All the commands are listed for every kind of selection. canPerformAction decides which of
    // them apply, and performAction maps the same action names to methods, so a new entry has to
    // be added in all three places.
    menu.setMenuItems({{fnd::L("Play"), "playFrom:"},
                       {fnd::L("Cut"), "myCut:"},
                       {fnd::L("Copy"), "myCopy:"},
                       {fnd::L("Paste"), "myPaste:"},
                       {fnd::L("Insert"), "generate:"},
                       {fnd::L("Delete"), "myDelete:"},
                       {fnd::L("Trim"), "trim:"},
                       {fnd::L("More..."), "more:"}});
    // Set before the menu is updated, since canPerformAction answers for this row and refuses
    // everything without a target.
    targetWaveView_ = view;
    // The editor answers the menu: it becomes the first responder through its view.
    if (isViewLoaded()) this->view()->becomeFirstResponder();
    const fnd::Range sel = view->selection();
    const auto target = view->view();
    // An insertion point gives a rectangle of no width at its position, and a range one that spans
    // it. Both take the full height of the row.
    ui::Rect rect{0, 0, 0, target->bounds().height()};
    if (sel.location != fnd::NSNotFound) {
        const double a = view->indexToX(sel.location), b = view->indexToX(std::int64_t(sel.location) + sel.length);
        rect = {a, 0, std::max(0.0, b - a), target->bounds().height()};
    }
    menu.setTargetRect(rect, target.get());
    menu.update();
    menu.setMenuVisible(true, true);
}

// A range offers cut, copy, delete, trim and more; an insertion point offers play and insert.
// Paste appears for both when there is a clip. Any other action is refused, as is everything when
// the row has no selection.
bool DocumentController::canPerformAction(const std::string& action, const void*) const {
    if (!targetWaveView_) return false;
    const fnd::Range sel = targetWaveView_->selection();
    if (sel.location == fnd::NSNotFound) return false;
    const bool clip = getClipboard() != nullptr || clipboardHasSequence();
    if (sel.length > 0)
        return action == "myCut:" || action == "myCopy:" || action == "myDelete:" || action == "more:" ||
               action == "trim:" || (action == "myPaste:" && clip);
    return action == "playFrom:" || action == "generate:" || (action == "myPaste:" && clip);
}

bool DocumentController::performAction(const std::string& action, const void* sender) {
    if (action == "myCut:") myCut();
    else if (action == "myCopy:") myCopy();
    else if (action == "myPaste:") myPaste();
    else if (action == "myDelete:") myDelete();
    else if (action == "trim:") trim();
    else if (action == "playFrom:") playFrom();
    else if (action == "more:") more();
    else if (action == "generate:") generate();
    else return ui::ViewController::performAction(action, sender);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Commands on the target row

void DocumentController::myCopy() {
    VelmoraTrack* track = trackOf(targetWaveView_);
    if (!track) return;
    const fnd::Range sel = targetWaveView_->selection();
    if (sel.location == fnd::NSNotFound || sel.length == 0) return;
    setClipboard(track->sliceFrom(sel.location, sel.length));
    fnd::Log("Copied %d from %d", int(sel.length), int(sel.location));
}

namespace {
/** Shared end of cut, delete and trim: the row shows the edit without a selection. */
void finishRemoval(DocumentController& editor, EditorWaveView* view, VelmoraTrack* track, const char* name,
                   OrvelSequenceScrubber* scrubber) {
    // The view is cleared before waveViewDeselected resets the preview and stops playback. The
    // undo name is set after the edit, so it names the step that the edit has just registered.
    view->setSelection({fnd::NSNotFound, 0});
    editor.waveViewDeselected(view);
    view->setNeedsDisplay();
    editor.document()->undoManager().setActionName(fnd::L(name));
    if (scrubber) scrubber->setSequence(view->wave());
    editor.updateWaveLengthsExcept(track);
}
} // namespace

void DocumentController::myCut() {
    EditorWaveView* view = targetWaveView_;
    VelmoraTrack* track = trackOf(view);
    if (!track) return;
    const fnd::Range sel = view->selection();
    if (sel.location == fnd::NSNotFound || sel.length == 0) return;
    // The audio is taken out before the range is removed, as it cannot be read from the track
    // afterwards. The clipboard is set once the removal has succeeded, so a failed cut leaves both
    // the track and the clipboard unchanged.
    auto clip = track->sliceFrom(sel.location, sel.length);
    if (!track->replaceSliceFrom(sel.location, sel.length, nullptr)) return;
    setClipboard(std::move(clip));
    fnd::Log("Cut %d from %d", int(sel.length), int(sel.location));
    // Reports an insertion point where the removed range began, ahead of the general clearing in
    // finishRemoval.
    if (access_) access_->waveViewSelection(view, sel.location, 0);
    finishRemoval(*this, view, track, "Cut", scrubber_.get());
}

void DocumentController::myDelete() {
    EditorWaveView* view = targetWaveView_;
    VelmoraTrack* track = trackOf(view);
    if (!track) return;
    const fnd::Range sel = view->selection();
    if (sel.location == fnd::NSNotFound || sel.length == 0) return;
    if (!track->replaceSliceFrom(sel.location, sel.length, nullptr)) return;
    fnd::Log("Delete %d from %d", int(sel.length), int(sel.location));
    if (access_) access_->waveViewSelection(view, sel.location, 0);
    finishRemoval(*this, view, track, "Delete", scrubber_.get());
}

void DocumentController::trim() {
    EditorWaveView* view = targetWaveView_;
    VelmoraTrack* track = trackOf(view);
    if (!track) return;
    const fnd::Range sel = view->selection();
    if (sel.location == fnd::NSNotFound || sel.length == 0) return;
    // Playback ends before the track's whole sequence is exchanged for the selected part.
    stop();
    track->replaceSequenceWith(track->sliceFrom(sel.location, sel.length), {0, sel.length}, 4);
    // The kept part now begins at frame 0: trimming to 500 frames from 2000 is reported as a range
    // of 500 at 0.
    if (access_) access_->waveViewSelection(view, 0, sel.length);
    fnd::Log("Trim to %d from %d", int(sel.length), int(sel.location));
    finishRemoval(*this, view, track, "Trim", scrubber_.get());
}

void DocumentController::myPaste() {
    ClipSequence clip = getClipboard();
    VelmoraTrack* track = trackOf(targetWaveView_);
    if (!clip || !track) return;
    stop();
    // A clip without a format description is treated as mono and pasted unchanged.
    const std::uint32_t channels = clip->audioDescription() ? clip->audioDescription()->mChannelsPerFrame : 1;
    if (track->type() == VelmoraTrackStereo || channels < 2) {
        pasteSequence(clip, "Paste");
        return;
    }
    // A stereo clip into a mono track or one half: the two channels are averaged into one new
    // wave of this project.
    document_->ensureDocumentExists();
    fnd::Log("Mixing to mono");
    auto mono = clip->flattenInto(document_->audioFilePath(""), 1);
    if (!mono) {
        ui::AlertView::make(fnd::L("Cannot Paste"), fnd::L("The clipboard's audio could not be mixed to mono."), nullptr,
                            fnd::L("OK"))
            ->show();
        return;
    }
    // The mixed wave is wrapped as a sequence and takes the same path as any other paste.
    pasteSequence(OrvelWaveSequence::sequenceWithWave(std::move(mono)), "Paste");
}

bool DocumentController::pasteSequence(ClipSequence sequence, const std::string& reason) {
    EditorWaveView* view = targetWaveView_;
    VelmoraTrack* track = trackOf(view);
    if (!sequence || !track) return false;
    document_->ensureDocumentExists();
    // The clip may refer to audio of another project, so its audio is brought into this project's
    // folder first. The track is changed after that has worked, and a failure leaves it as it was.
    ClipSequence remapped = sequence->remapIntoDocumentFolder(document_->audioFilePath(""));
    if (!remapped) {
        fnd::Log("Paste stopped: the audio could not be brought into %@", document_->audioFilePath(""));
        ui::AlertView::make(fnd::L("Cannot Paste"),
                            fnd::L("The audio could not be copied into this project. Check the free storage and try again."),
                            nullptr, fnd::L("OK"))
            ->show();
        return false;
    }
    const fnd::Range sel = view->selection();
    if (sel.location == fnd::NSNotFound) return false;
    // The clip replaces the selected frames, or is inserted when the selection is a mere point.
    // Pasting 2,000 frames over 500 selected at 1000 leaves a selection of 2,000 at 1000 and makes
    // the row 1,500 frames longer.
    if (!track->replaceSliceFrom(sel.location, sel.length, remapped)) return false;
    view->setNeedsDisplay();
    // The pasted audio becomes the preview, and a slice cooked from the previous selection no
    // longer fits it.
    previewSlice_ = remapped;
    cookedPreviewSlice_.reset();
    previewRange_ = {sel.location, remapped->sampleCount()};
    view->setSelection(previewRange_);
    document_->undoManager().setActionName(fnd::L(reason));
    if (scrubber_) scrubber_->setSequence(view->wave());
    updateWaveLengthsExcept(track);
    return true;
}

void DocumentController::undo() {
    fnd::Log("Doc Undo");
    NotifyingUndoManager& um = document_->undoManager();
    um.undo();
    // With nothing left to undo, the document counts as unmodified.
    if (!um.canUndo()) document_->setModified(false);
}

// ---------------------------------------------------------------------------------------------
// Moving a lifted selection

void DocumentController::waveViewRelocated(EditorWaveView* parent, std::int64_t frame) {
    if (!parent) return;
    if (!relocationData_) {
        // The first step of a move fixes the starting state. Without a stored sequence or a range
        // that is not empty there is nothing to move.
        auto whole = storedOf(parent->wave());
        const fnd::Range sel = parent->selection();
        if (!whole || sel.location == fnd::NSNotFound || sel.length == 0) return;
        relocationData_ = std::make_shared<SelectionRelocationData>(whole, sel.location, sel.length, nullptr);
        targetWaveView_ = parent;
    }
    const SelectionRelocationData& r = *relocationData_;
    // A copy dragged past the row's start lands at frame 0.
    const std::uint32_t b = clampFrame(frame);
    const std::uint32_t channels = r.movedSlice->audioDescription() ? r.movedSlice->audioDescription()->mChannelsPerFrame : 1;
    std::shared_ptr<const OrvelWaveSequence> head;
    // With a remainder of 80 frames and a moved slice of 20, a drop at 10 gives 10 frames, the
    // slice and the other 70. A drop at 90 gives all 80 frames, 10 of silence and the slice, so
    // the row grows to 110. At 0 there is no head and the slice comes first.
    if (b >= 1) {
        if (r.remainder) {
            head = r.remainder->sliceFrom(0, std::min(b, r.remainder->sampleCount()));
            if (head->sampleCount() < b)
                head = head->sequenceByAppendingBlock(OrvelWaveBlock::blockOfSilenceLength(
                    b - head->sampleCount(), channels, document_->audioFilePath("")));
        } else {
            // The whole row was lifted, so the space in front of it is nothing but silence.
            head = OrvelWaveSequence::sequenceWithBlock(
                OrvelWaveBlock::blockOfSilenceLength(b, channels, document_->audioFilePath("")));
        }
    }
    const std::uint32_t c = r.remainder ? r.remainder->sampleCount() : 0;
    std::shared_ptr<const OrvelWaveSequence> result =
        head ? head->sequenceByAppendingSequence(*r.movedSlice) : OrvelWaveSequence::sequenceWithSourceSequence(*r.movedSlice);
    // The rest follows when the drop lies inside the remainder. At or beyond its end the head
    // already holds all of it, and the subtraction would wrap.
    if (c > b) result = result->sequenceByAppendingSequence(*r.remainder->sliceFrom(b, c - b));
    parent->setWave(result);
    parent->setSelection({b, parent->selection().length});
    cookedPreviewSlice_.reset();
    // While the move lasts, the preview is the moved result.
    previewSlice_ = result;
}

// Turns the result shown in the row into one undoable change of the track. The drag has already
// put the moved audio into the row, so only the final position is needed here.
void DocumentController::waveViewRelocationEnded(EditorWaveView* parent, std::int64_t frame) {
    if (parent && relocationData_) {
        VelmoraTrack* track = trackOf(parent);
        const std::uint32_t b = clampFrame(frame);
        const std::uint32_t n = relocationData_->range.length;
        // Taken from the row before the lines below set it back, as the moved result exists
        // nowhere else in this method.
        auto result = storedOf(parent->wave());
        if (track && result) {
            // The row goes back to the track's state first, so the undo step restores it.
            parent->setUserObject(track);
            parent->setWave(track->sequence());
            parent->setSelection(relocationData_->range);
            track->replaceSequenceWith(result, {b, n}, std::int32_t(track->type()));
            // The selection is cleared while the change is completed and then set to the moved
            // range at its new place.
            parent->setSelection({fnd::NSNotFound, 0});
            document_->undoManager().setActionName(fnd::L("Move"));
            if (scrubber_) scrubber_->setSequence(track->sequence());
            parent->setSelection({b, n});
            parent->setNeedsDisplay();
        }
    }
    // Must come before the range is reflected: while the move data exists,
    // reflectWaveViewSelectionRange keeps no cooked slice. It is also cleared when there was no
    // track or result, so the next drag starts from the row's current state.
    relocationData_.reset();
    if (parent) reflectWaveViewSelectionRange(parent);
}

// Track operations: gain and mute, stereo halves, the gear menu, renaming, new-track sources.
//
// Halves of a split stereo track sit next to each other, left first, and both hold the stereo
// sequence. A half's partner is the neighbouring row only when that row holds the other half: a
// half left alone (after a trim made its partner mono) has none. Main thread only.

#include "editor/DocumentController.h"

#include "core/engine/OrvelSequencePlayer.h"
#include "core/model/Document.h"
#include "core/model/NotifyingUndoManager.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "display/DialView.h"
#include "display/ProgressMonitorView.h"
#include "display/WaveRangeView2.h"
#include "display/WaveView2.h"
#include "editor/RenameTrackController.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/controllers/NavigationController.h"

#include <algorithm>

namespace {

// Carries out what the user asks of a track, from the dial, the badge, the gear menu or the
// buttons for new tracks. Gain changes come together in setTrackGain, which passes them to the
// other half, the running players and the row. Splitting and merging replace tracks in the
// document within one table update, while conversions are handed to a mixdown task. The gear menu
// leaves its target in targetWaveView_ and its button codes in gearButtons_, and the handler for
// its dismissal reads both. Steps that can fail while writing audio come before the change to the
// document.
constexpr std::int64_t kGearSheetTag = fnd::fourCC("gear");
constexpr std::uint32_t kStereoConversionTag = fnd::fourCC("ster");
constexpr std::uint32_t kMonoConversionTag = fnd::fourCC("mono");

// The menu differs by track type, so button positions say nothing by themselves; each added button
// is matched to one of these codes. Splitting and merging share a code because the track's type
// decides between them.
enum GearCode : std::int32_t { kRename = 0, kToStereo = 1, kToMono = 2, kSplitOrMerge = 3, kNoCode = -1 };

/** Set while a half's gain is handed to its partner, so the partner does not hand it back. */
bool gMirroringGain = false;

bool isHalf(const VelmoraTrack& track) {
    return track.type() == VelmoraTrackLeft || track.type() == VelmoraTrackRight;
}

/** The other half of the half at `index`, or null when the neighbour is not that half. */
std::shared_ptr<VelmoraTrack> partnerOf(const Document& document, std::uint32_t index) {
    auto track = document.trackAtIndex(index);
    if (!track || !isHalf(*track)) return nullptr;
    const bool left = track->type() == VelmoraTrackLeft;
    // The index is unsigned, so 0 - 1 would wrap to 4294967295.
    if (!left && index == 0) return nullptr;
    auto partner = document.trackAtIndex(left ? index + 1 : index - 1);
    const VelmoraTrackType wanted = left ? VelmoraTrackRight : VelmoraTrackLeft;
    // A neighbour of another type is no partner: a left half followed by a mono track gives null.
    return partner && partner->type() == wanted ? partner : nullptr;
}

std::shared_ptr<VelmoraTrack> copyOfTrack(Document* document, const VelmoraTrack& source, VelmoraTrackType type) {
    // Passes on the stored stereo sequence, so splitting writes no new audio; the type set next
    // says which channel the copy stands for. The unmuted gain goes along too, so a copy of a
    // muted track can return to its old level.
    auto copy = VelmoraTrack::trackWithOwner(document, source.storedSequence(), source.name());
    copy->setType(type);
    copy->setGain(source.gain());
    copy->setUnmutedGain(source.unmutedGain());
    return copy;
}

void alert(const char* title, const char* message) {
    ui::AlertView::make(fnd::L(title), fnd::L(message), nullptr, fnd::L("OK"))->show();
}

/** Table row changes made in between show as one update. */
class TableUpdate {
public:
    // The table may be null, in which case both ends do nothing.
    explicit TableUpdate(ui::TableView* table) : table_(table) {
        if (table_) table_->beginUpdates();
    }
    // Ends the update on each way out of the scope, so give the object a block of its own when
    // later steps need the finished table.
    ~TableUpdate() {
        if (table_) table_->endUpdates();
    }
    // A copy would end the same update twice.
    TableUpdate(const TableUpdate&) = delete;
    TableUpdate& operator=(const TableUpdate&) = delete;

private:
    ui::TableView* table_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Gain and mute

WaveCell* DocumentController::rowOfTrack(const VelmoraTrack* track) const {
    // Searches the cells the table has now, so a track whose row has no cell gives null and
    // callers skip the visual part.
    if (!track || !table_) return nullptr;
    WaveCell* found = nullptr;
    for (std::int32_t r = 0; !found && r < table_->numberOfRowsInSection(0); ++r)
        if (WaveCell* cell = waveCellAtRow(r); cell && cell->track() == track) found = cell;
    return found;
}

VelmoraDialView* DocumentController::dialOfTrack(const VelmoraTrack* track) const {
    WaveCell* cell = rowOfTrack(track);
    return cell ? dynamic_cast<VelmoraDialView*>(cell->contentView()->viewWithTag(rowtag::dial)) : nullptr;
}

void DocumentController::setTrackGain(VelmoraTrack* track, float gain) {
    if (!track || !document_) return;
    // Marked even when the new gain equals the old one.
    document_->setModified(true);
    track->setGain(gain);

    const std::uint32_t index = document_->indexOfTrack(track);
    // The partner is set through this same method. Without the flag, left would set right, right
    // would set left, and the calls would not end.
    if (index != fnd::NSNotFound && isHalf(*track) && !gMirroringGain) {
        if (auto partner = partnerOf(*document_, index)) {
            gMirroringGain = true;
            setTrackGain(partner.get(), gain);
            // The nested call updates the partner's badge and mute label but not its dial. The
            // dial of the track first asked for is left to the caller.
            if (VelmoraDialView* dial = dialOfTrack(partner.get())) dial->setValue(gain);
            gMirroringGain = false;
        }
    }

    // What sounds now takes the gain at once.
    if (audioActive_ && playerUnits_ && index != fnd::NSNotFound) {
        const std::vector<PlayerPtr>& players = *playerUnits_;
        const Sequence preview = getSequence();
        // Without a selected track, or with an empty preview, playback covers the project and
        // players are indexed like tracks. Otherwise the preview has a single relevant player at
        // 0: with track 3 selected, a change to track 3 goes to players[0] and a change to track 1
        // to none.
        const bool wholeProject = selectedTrackIndex_ < 0 || !preview || preview->sampleCount() == 0;
        if (wholeProject) {
            if (index < players.size() && players[index]) players[index]->setGain(gain);
        } else if (std::int32_t(index) == selectedTrackIndex_ && !players.empty() && players[0]) {
            players[0]->setGain(gain);
        }
    }

    if (WaveCell* cell = rowOfTrack(track)) {
        ui::View* content = cell->contentView();
        // The same looks as in configureTrackCell, so a row reads alike whether it was changed
        // here or filled again.
        if (ui::View* badge = content->viewWithTag(rowtag::timg)) badge->setAlpha(gain > 0 ? 1.0 : 0.25);
        if (ui::View* mute = content->viewWithTag(rowtag::mute)) mute->setHidden(gain > 0);
    }
}

void DocumentController::trackMixerGainChanged(VelmoraDialView* dial) {
    if (!dial) return;
    // The dial already shows its new value, so just the track needs telling.
    if (auto track = dial->track()) setTrackGain(track.get(), dial->value());
}

void DocumentController::trackMixerMuteToggled(VelmoraTrack* track) {
    if (!track) return;
    // A gain of 0 means muted. Muting at 0.8 stores 0.8 and sets 0; the next toggle finds 0 and
    // brings 0.8 back.
    float gain = 0;
    if (track->gain() > 0)
        track->setUnmutedGain(track->gain());
    else
        gain = track->unmutedGain();
    setTrackGain(track, gain);
    // This change did not come from the dial, so the dial has to be moved to match.
    if (VelmoraDialView* dial = dialOfTrack(track)) dial->setValue(track->gain());
}

// ---------------------------------------------------------------------------------------------
// Stereo halves

void DocumentController::splitStereoTrack(VelmoraTrack* track) {
    if (!track || track->type() != VelmoraTrackStereo || !document_) return;
    const std::uint32_t i = document_->indexOfTrack(track);
    // A split adds a track; the project holds at most kMaxTracks.
    if (i == fnd::NSNotFound || document_->trackCount() >= kMaxTracks) return;
    fnd::Log("Splitter!");
    std::shared_ptr<VelmoraTrack> stereo = document_->trackAtIndex(i);
    // The caller may be a recogniser holding a plain pointer to this track, so the removed object
    // is kept alive until the current turn ends.
    fnd::RunLoop::main().releaseAtEndOfTurn(stereo);
    {
        TableUpdate update(table_.get());
        // Removing first frees the position: for a track at 2 the left half goes in at 2 and the
        // right one at 3, and later rows move down by one.
        document_->removeTrackAtIndex(i);
        document_->insertTrack(copyOfTrack(document_.get(), *stereo, VelmoraTrackLeft), i);
        document_->insertTrack(copyOfTrack(document_.get(), *stereo, VelmoraTrackRight), i + 1);
    }
    document_->undoManager().setActionName(fnd::L("Split Stereo Track"));
}

void DocumentController::mergeStereoTrack(VelmoraTrack* half) {
    if (!half || !isHalf(*half) || !document_) return;
    std::uint32_t i = document_->indexOfTrack(half);
    if (i == fnd::NSNotFound) return;
    // The merged track takes the name of the half that was chosen, but its gain and unmuted gain
    // from the left half.
    auto chosen = document_->trackAtIndex(i);
    auto partner = partnerOf(*document_, i);
    if (!partner) return;
    // From here i is the left half's position: starting from a right half at 5 it becomes 4.
    if (half->type() == VelmoraTrackRight) --i;
    std::shared_ptr<VelmoraTrack> left = document_->trackAtIndex(i);
    std::shared_ptr<VelmoraTrack> right = document_->trackAtIndex(i + 1);

    // The merged audio is made before anything changes, so a failure leaves the pair as it was.
    document_->ensureDocumentExists();
    auto leftSequence = left->sequence(), rightSequence = right->sequence();
    auto merged = leftSequence && rightSequence
                      ? OrvelWaveSequence::sequenceByMergingMonoSequenceLeft(*leftSequence, *rightSequence,
                                                                             document_->audioFilePath(""))
                      : nullptr;
    if (!merged) {
        fnd::Log("Cannot merge %@ and %@", left, right);
        alert("Cannot Merge Tracks", "The two halves could not be joined. Check the free storage and try again.");
        return;
    }
    auto stereo = VelmoraTrack::trackWithOwner(document_.get(), merged, chosen->name());
    stereo->setGain(left->gain());
    stereo->setUnmutedGain(left->unmutedGain());
    fnd::RunLoop::main().releaseAtEndOfTurn(left);
    fnd::RunLoop::main().releaseAtEndOfTurn(right);
    {
        TableUpdate update(table_.get());
        // The order keeps the positions valid and the project from becoming empty: with the left
        // half at 4, stereo takes its place, the right half is still at 5 and goes last.
        document_->removeTrackAtIndex(i);
        document_->insertTrack(stereo, i);
        // Fills the cell the table gives for this row straight away, without waiting for the table
        // to ask for it.
        if (WaveCell* cell = waveCellAtRow(std::int32_t(i))) configureTrackCell(*cell, stereo);
        document_->removeTrackAtIndex(i + 1);
    }
    document_->undoManager().setActionName(fnd::L("Merge Stereo Track"));
}

void DocumentController::dismissFloatingCopy() {
    // Does nothing unless a selection is being moved and the target is a WaveView2 that has a
    // selection overlay.
    if (!relocationData_ || !targetWaveView_) return;
    if (auto* parent = dynamic_cast<WaveView2*>(targetWaveView_->view().get()))
        if (WaveRangeView2* overlay = parent->selectionView()) overlay->dismissFloater();
}

void DocumentController::monoStereoSwiped(VelmoraTrack* track) {
    if (!track || !document_) return;
    if (relocationData_) {
        // The lifted selection is let go first; the swipe counts once it has landed.
        dismissFloatingCopy();
        // The lambda holds the track by shared pointer, so it lives through the wait. The call
        // comes back to this method, which waits again if a move is still under way.
        fnd::performSelector(this, "monoStereoSwiped:", 0.5,
                             [this, keep = track->shared_from_this()] { monoStereoSwiped(keep.get()); });
        return;
    }
    // Half a second may have passed since the swipe, and the track may have been removed
    // meanwhile.
    if (document_->indexOfTrack(track) == fnd::NSNotFound) return;
    if (track->type() == VelmoraTrackStereo) {
        if (document_->trackCount() < kMaxTracks) splitStereoTrack(track);
    } else {
        // Mono tracks come this way too; mergeStereoTrack returns at once for anything that is not
        // a half.
        mergeStereoTrack(track);
    }
}

// ---------------------------------------------------------------------------------------------
// The gear menu

void DocumentController::addGearButton(const std::string& title, std::int32_t code) {
    if (!commandSheet_) return;
    // The sheet chooses the index, counting its own Delete and Cancel buttons, so the code is
    // stored under the returned number and not under a running count.
    const int index = commandSheet_->addButtonWithTitle(title);
    if (index >= 0 && std::size_t(index) < gearButtons_.size()) gearButtons_[std::size_t(index)] = code;
}

void DocumentController::gearClicked(ui::View* gear) {
    if (!gear || !document_) return;
    // A true result ends the tap here, and no second menu is built.
    if (ensureSingleSheet(gear)) return;
    dismissFloatingCopy();
    WaveCell* cell = nullptr;
    // Climbs from the gear through its parents until it meets the cell, so the gear may sit at any
    // depth inside the row.
    for (ui::View* v = gear; v && !cell; v = v->superview()) cell = dynamic_cast<WaveCell*>(v);
    std::shared_ptr<EditorWaveView> wave = cell ? cell->waveView() : nullptr;
    VelmoraTrack* track = trackOf(wave.get());
    if (!track || document_->indexOfTrack(track) == fnd::NSNotFound) return;

    const bool phone = !ui::Device::current().isPad();
    // The Cancel title is left empty on a pad, where the menu opens as a popover that a tap
    // outside closes.
    commandSheet_ = ui::ActionSheet::make(track->name(), this, phone ? fnd::L("Cancel") : std::string(),
                                          fnd::L("Delete"));
    // Codes of an earlier menu must not answer for this one's buttons.
    gearButtons_.fill(kNoCode);
    const VelmoraTrackType type = track->type();
    // Halves can be neither renamed nor converted; their menu offers merging and deleting.
    if (type == VelmoraTrackMono || type == VelmoraTrackStereo) addGearButton(fnd::L("Rename Track"), kRename);
    if (type == VelmoraTrackMono) addGearButton(fnd::L("Convert to Stereo"), kToStereo);
    if (type == VelmoraTrackStereo) {
        addGearButton(fnd::L("Downmix to Mono"), kToMono);
        // Splitting needs room for one more track, so at the limit the button is left out.
        if (document_->trackCount() < kMaxTracks) addGearButton(fnd::L("Split Stereo Tracks"), kSplitOrMerge);
    }
    if (isHalf(*track)) addGearButton(fnd::L("Merge Stereo Tracks"), kSplitOrMerge);

    commandSheet_->setTag(kGearSheetTag);
    // The choice arrives later, so the target is remembered here. Renaming reads it again when its
    // screen finishes.
    targetWaveView_ = wave.get();
    wave->view()->becomeFirstResponder();
    commandSheet_->showFromRect(gear->bounds(), gear, true);
}

void DocumentController::gearSheetDidDismissWithButtonIndex(int index) {
    VelmoraTrack* track = trackOf(targetWaveView_);
    // A negative index means that the menu closed without a button.
    if (!track || !document_ || index < 0) return;
    const std::uint32_t i = document_->indexOfTrack(track);
    if (i == fnd::NSNotFound) return;
    // A shared pointer, so the track outlives its own removal further down.
    std::shared_ptr<VelmoraTrack> target = document_->trackAtIndex(i);
    NotifyingUndoManager& undo = document_->undoManager();

    if (index == 0) { // the destructive button
        // Deleting one half would leave the other pointing into a stereo pair, so the partner is
        // first given audio of its own. If that fails, the method returns before the document has
        // changed.
        if (auto partner = partnerOf(*document_, i)) {
            // The partner becomes a mono track of its own channel, in a wave of its own.
            document_->ensureDocumentExists();
            auto channel = partner->sequence();
            auto wave = channel ? channel->flattenInto(document_->audioFilePath(""), 1) : nullptr;
            if (!wave) {
                fnd::Log("Cannot make %@ a track of its own; nothing deleted", partner);
                alert("Cannot Delete Track",
                      "The other half of the track could not be kept on its own. Check the free storage and try again.");
                return;
            }
            // Registered first, so undo redraws the row last, for the half it is again.
            undo.registerUndo(this, [self = weak_from_this(), editor = this, partner] {
                if (!self.expired()) editor->forceTableReloadFor(partner.get());
            });
            // A change of type reloads the partner's row (the document's owner hears of it).
            partner->replaceSequenceWith(OrvelWaveSequence::sequenceWithWave(wave), {fnd::NSNotFound, 0},
                                         VelmoraTrackMono);
        }
        // The wave view became first responder when the menu opened and may vanish with its row,
        // so the role goes back to the main view.
        if (isViewLoaded()) view()->becomeFirstResponder();
        {
            TableUpdate update(table_.get());
            document_->removeTrackAtIndex(i);
        }
        undo.setActionName(fnd::L("Delete Track"));
        return;
    }

    if (isViewLoaded()) view()->becomeFirstResponder();
    // Cancel and unknown positions give kNoCode, which matches no case below.
    const std::int32_t code = std::size_t(index) < gearButtons_.size() ? gearButtons_[std::size_t(index)] : kNoCode;
    switch (code) {
    case kToStereo:
    case kToMono: {
        fnd::Log("Convert To Mono/Stereo");
        // The audio path is asked for just below, so the document must have its place on disk
        // first.
        document_->ensureDocumentExists();
        std::shared_ptr<MixdownTask> task;
        std::string message;
        if (code == kToStereo) {
            task = MixdownTask::initWithTracks({target}, this, document_->audioFilePath(""));
            task->setTag(kStereoConversionTag);
            // A single mono input would otherwise not by itself call for two channels.
            task->setForceStereo(true);
            message = fnd::L("Converting to stereo");
        } else {
            // The two copies serve as inputs for the mix and are not added to the document; one
            // stands for each channel of the track.
            task = MixdownTask::initWithTracks({copyOfTrack(document_.get(), *target, VelmoraTrackLeft),
                                                copyOfTrack(document_.get(), *target, VelmoraTrackRight)},
                                               this, document_->audioFilePath(""));
            task->setTag(kMonoConversionTag);
            // Halving leaves room for the sum: full-scale samples of 1.0 and 1.0 give 1.0 and not
            // 2.0.
            task->setScaleFactor(0.5f);
            message = fnd::L("Mixing to mono");
        }
        // The task carries the track it was started for, and its tag tells which conversion it is.
        task->setUserObject(target);
        // Like every mix of this editor, it is cut loose from the editor if that goes first.
        std::erase_if(reporting_.mixes, [](const auto& t) { return t.expired(); });
        // The list holds weak references, so it does not keep a finished mix alive; expired
        // entries are swept out before each addition.
        reporting_.mixes.push_back(task);
        runUnderProgress(task, isViewLoaded() ? view() : nullptr, ProgressMonitorBlocking | ProgressMonitorCancellable,
                         message, this);
        break;
    }
    case kSplitOrMerge:
        if (target->type() == VelmoraTrackStereo)
            splitStereoTrack(target.get());
        else
            mergeStereoTrack(target.get());
        break;
    case kRename: {
        // The screen gets the track's number counted from 1, so the first row is track 1.
        auto screen = std::make_shared<RenameTrackController>(target->name(), std::int32_t(i) + 1, this);
        auto navigation = std::make_shared<ui::NavigationController>(screen);
        navigation->setModalPresentationStyle(ui::ModalPresentationStyle::PageSheet);
        presentViewController(navigation, true);
        break;
    }
    default:
        break;
    }
}

void DocumentController::renameTrackControllerFinished(RenameTrackController& screen) {
    VelmoraTrack* track = trackOf(targetWaveView_);
    // A track that disappeared while the screen was open gives NSNotFound, and then the name is
    // dropped but the screen still closes.
    const std::uint32_t i = track && document_ ? document_->indexOfTrack(track) : fnd::NSNotFound;
    if (i != fnd::NSNotFound && !screen.name().empty()) {
        track->setName(screen.name());
        if (table_) {
            TableUpdate update(table_.get());
            // Reloading fills the row again, which is how the new name reaches its label.
            table_->reloadRowsAtIndexPaths({{0, std::int32_t(i)}}, ui::TableViewRowAnimation::Fade);
        }
    }
    dismissViewControllerAnimated(true);
    if (document_) document_->setModified(true);
}

// ---------------------------------------------------------------------------------------------
// New tracks

void DocumentController::newTrackButton(int tag) {
    if (!document_ || document_->trackCount() >= kMaxTracks) return;
    // Used as the anchor for the screens opened below. The type test matters because the bar also
    // holds labels, whose tags were not set and could match that of the Record button; without a
    // match the anchor is null.
    ui::View* button = nullptr;
    if (importBar_)
        for (const auto& v : importBar_->subviews())
            if (dynamic_cast<ui::Button*>(v.get()) && v->tag() == tag) button = v.get();
    switch (tag) {
    case 0:
        // The selection is given up before recording, and the deselection is reported by hand so
        // the rest of the editor follows.
        if (targetWaveView_) {
            targetWaveView_->setSelection({fnd::NSNotFound, 0});
            waveViewDeselected(targetWaveView_);
        }
        recordNewTrack(button);
        break;
    case 1: {
        ClipSequence clip = getClipboard();
        if (!clip) return;
        document_->ensureDocumentExists();
        // The clipboard's audio may lie outside this project, so it is brought into the project's
        // folder before a track refers to it. On failure no track is added.
        ClipSequence remapped = clip->remapIntoDocumentFolder(document_->audioFilePath(""));
        if (!remapped) {
            fnd::Log("Paste stopped: the audio could not be brought into %@", document_->audioFilePath(""));
            alert("Cannot Paste", "The audio could not be copied into this project. Check the free storage and try again.");
            return;
        }
        document_->addTrack(VelmoraTrack::trackWithOwner(document_.get(), remapped, fnd::L("Clipboard")));
        // An empty visible range, such as 0 to 0, would show nothing of the new track, so the view
        // opens to the full length. An existing zoom is left as it is.
        if (currentViewStopIndex_ <= currentViewStartIndex_) waveViewViewingFrom(nullptr, 0, document_->length(), 0);
        document_->undoManager().setActionName(fnd::L("Paste as New Track"));
        break;
    }
    case 2: generateNewTrack(button); break;
    case 3: importNewTrack(button); break;
    case 4: importFromDropbox(button); break;
    default: break;
    }
}

void DocumentController::importNewTrack(ui::View* sender) {
    std::shared_ptr<ui::ViewController> browser = importBrowserController();
    // How the browser appears is up to the subclass: the phone editor overrides presentOverlay to
    // show it modally. Without a browser nothing happens.
    if (browser) presentOverlay(browser, sender);
}

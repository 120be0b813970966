/*
 * Holds one track's audio as a shared sequence that edits replace as a whole. An edit builds the
 * new sequence from slices of the stored one, registers the inverse while the old one is still in
 * place, swaps it in under a lock and then updates the view, which is reached through the
 * document's owner. The track's type decides whether sequence() hands out the stored audio or a
 * single channel of it. A track without a document still works, but has no undo and no view.
 */
#include "core/model/VelmoraTrack.h"

#include "core/model/Document.h"
#include "core/model/DocumentOwner.h"
#include "core/storage/OrvelWaveBlock.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/OrvelWave3.h"
#include "platform/foundation/Log.h"

#include <algorithm>

namespace {

// Gives 0 for a null sequence, which the callers then treat as mono.
std::uint32_t channelsOf(const VelmoraTrack::Sequence& s) {
    return s ? s->audioDescription()->mChannelsPerFrame : 0;
}

} // namespace

VelmoraTrack::VelmoraTrack(Document* document, Sequence sequence, std::string name)
    : sequence_(std::move(sequence)), document_(document), name_(std::move(name)) {
    // Reads the member, because the parameter of nearly the same name has already been moved from.
    type_ = channelsOf(sequence_) > 1 ? VelmoraTrackStereo : VelmoraTrackMono;
}

std::shared_ptr<VelmoraTrack> VelmoraTrack::trackWithOwner(Document* document, Sequence sequence, std::string name) {
    return std::make_shared<VelmoraTrack>(document, std::move(sequence), std::move(name));
}

std::shared_ptr<VelmoraTrack> VelmoraTrack::trackWithOwner(Document* document, const fnd::Value& dictionary,
                                                           const std::vector<std::shared_ptr<OrvelWave3>>& wavetable,
                                                           bool* damaged) {
    // Reports and raises the flag but does not stop the load. It never lowers the flag, so one
    // variable can serve a whole list of entries.
    auto mark = [&](const char* why) {
        fnd::Log("Damaged track entry: %@", why);
        if (damaged) *damaged = true;
    };
    // The one case that gives no track; later problems are patched with substitutes.
    if (!dictionary.dictionary()) {
        mark("not a dictionary");
        return nullptr;
    }
    const std::string* name = dictionary["name"].string();
    if (!name) mark("no name");
    std::string folder = document ? document->audioFilePath("") : std::string();
    Sequence sequence = OrvelWaveSequence::sequenceFromDictionary(dictionary["sequence"], wavetable, folder, damaged);
    if (!sequence) {
        mark("no sequence");
        // An empty mono sequence takes the place of the lost audio, so the track keeps its name
        // and gains.
        StreamDescription mono = StreamDescription::workingFormat(1);
        sequence = OrvelWaveSequence::sequenceWithDescription(&mono);
    }
    auto track = trackWithOwner(document, sequence, name ? *name : std::string("Untitled"));
    // The type must fit the stored channels: halves and stereo need two.
    std::optional<std::int64_t> type = dictionary["type"].integer();
    bool stereo = channelsOf(sequence) > 1;
    if (!type || *type < 0 || *type > 3 || (stereo != (*type != VelmoraTrackMono))) {
        // A missing type is filled in from the channels without counting as damage; one that
        // contradicts them does count. Two-channel audio marked as mono, for example, becomes
        // stereo and raises the flag.
        if (type) mark("type does not fit the audio");
        track->setType(stereo ? VelmoraTrackStereo : VelmoraTrackMono);
    } else {
        track->setType(VelmoraTrackType(*type));
    }
    const fnd::Value& gain = dictionary["gain"];
    const fnd::Value& unmuted = dictionary["unmutedGain"];
    // Taken as a pair: if either is not a number, neither is applied.
    if (gain.isNumber() && unmuted.isNumber()) {
        track->setGain(gain.floatValue());
        track->setUnmutedGain(unmuted.floatValue());
    }
    return track;
}

// Gives the same figure for all tracks of a document: with tracks of 1000 and 4000 frames, both
// answer 4000.
std::uint32_t VelmoraTrack::frameCountIncludingGutter() const {
    if (!document_ || document_->trackCount() == 0) return sampleCount();
    std::uint32_t longest = 0;
    for (const auto& t : document_->tracks()) longest = std::max(longest, t->sampleCount());
    return longest;
}

// Returns its own reference, so a caller can go on reading this sequence while another thread
// swaps in a new one.
VelmoraTrack::Sequence VelmoraTrack::storedSequence() const {
    std::lock_guard<std::mutex> guard(sequenceLock_);
    return sequence_;
}

void VelmoraTrack::setStoredSequence(Sequence sequence) {
    std::lock_guard<std::mutex> guard(sequenceLock_);
    sequence_ = std::move(sequence);
}

std::string VelmoraTrack::audioFolder() const { return document_ ? document_->audioFilePath("") : std::string(); }

void VelmoraTrack::registerInverse() {
    if (!document_) return;
    document_->undoWillNeedRefreshOf(this);
    // Has to be read before setStoredSequence runs, or undo would restore the new audio. Selection
    // and type are captured with it for the same reason.
    Sequence old = storedSequence();
    fnd::Range selection = this->selection();
    VelmoraTrackType type = this->type();
    // Undo goes through replaceSequenceWith, which calls registerInverse again and so records the
    // opposite step.
    document_->undoManager().registerUndo(this, [self = shared_from_this(), old, selection, type] {
        self->replaceSequenceWith(old, selection, type);
    });
}

void VelmoraTrack::showSequenceInView() {
    if (TrackWaveView* view = waveView()) view->setWave(sequence());
}

void VelmoraTrack::replaceSequenceWith(Sequence sequence, fnd::Range selection, std::int32_t mode) {
    fnd::Log("Replacing %@ with %@", storedSequence(), sequence);
    VelmoraTrackType before = type();
    registerInverse();
    setStoredSequence(sequence);
    // The type is settled before the view is updated below, because sequence() picks the channel
    // by it. The mode is either a type or the marker that derives one from the channel count.
    if (mode == VelmoraTrackModeFromChannels)
        setType(channelsOf(sequence) >= 2 ? VelmoraTrackStereo : VelmoraTrackMono);
    else
        setType(mode);
    if (document_) document_->setModified(true);
    if (TrackWaveView* view = waveView()) {
        view->setWave(this->sequence());
        view->setSelection(selection);
    }
    if (type() != before && document_ && document_->owner()) document_->owner()->forceTableReloadFor(this);
}

// Joins the audio before start, the replacement and the audio after start + count. With 1000
// frames, start 200, count 300 and a replacement of 50, the result has 200 + 50 + 500 = 750. A
// null replacement just deletes, and a count of 0 inserts.
bool VelmoraTrack::replaceSliceFrom(std::uint32_t start, std::uint32_t count, Sequence replacement) {
    Sequence stored = storedSequence();
    if (!stored) return false;
    fnd::Log("Replacing slice of %@ with %@", stored, replacement);
    const StreamDescription& description = stored->storedDescription();
    std::int32_t extract = stored->extractType();
    std::string folder = audioFolder();

    // A replacement holding the other channel of a stereo pair is made a mono wave first.
    if (replacement && replacement->extractType() != 0 && replacement->extractType() != extract) {
        auto wave = replacement->flattenInto(folder, 1);
        // Nothing has been registered or changed yet, so giving up here leaves the track and its
        // undo history as they were.
        if (!wave) {
            fnd::Log("Cannot flatten %@; edit abandoned", replacement);
            return false;
        }
        replacement = OrvelWaveSequence::sequenceWithWave(wave);
    }

    Sequence head = stored->sliceFrom(0, start);
    // An empty head is rebuilt with the track's own format and channel choice, so that an edit at
    // frame 0 still starts from them.
    if (!head || head->blocks().empty())
        head = OrvelWaveSequence::sequenceWithBlocks({}, &description, extract);
    if (head->sampleCount() < start) {
        // A start past the end is filled with silence: 1000 frames and start 1200 need 200 more.
        std::uint32_t missing = start - head->sampleCount();
        head = head->sequenceByAppendingBlock(OrvelWaveBlock::blockOfSilenceLength(
            missing, type() == VelmoraTrackStereo ? 2 : 1, folder));
    }
    fnd::Log("Want to slice from %d ... before = %d", start, head->sampleCount());
    Sequence tail;
    // Added in 64 bits, because start 10 with count 4294967295 would wrap to 9 in 32 bits and
    // bring back audio meant to go.
    std::uint64_t end = std::uint64_t(start) + count;
    if (end < stored->sampleCount()) tail = stored->sliceFrom(std::uint32_t(end), std::uint32_t(stored->sampleCount() - end));

    // Comes after the steps that can abandon the edit and before the swap, so each undo entry
    // matches a real change.
    registerInverse();
    Sequence result = head;
    if (replacement) result = result->sequenceByAppendingSequence(*replacement);
    if (tail) result = result->sequenceByAppendingSequence(*tail);
    setStoredSequence(result);
    if (document_) document_->setModified(true);
    showSequenceInView();
    return true;
}

// Works from the stored sequence, not sequence(), so a track showing one channel keeps both in the
// archive. The callback numbers each wave at its first use, in the table shared by all tracks of
// the save.
fnd::Value VelmoraTrack::dictionaryRepresentationUsingWavetable(LookupTable<OrvelWave3>& wavetable) const {
    Sequence stored = storedSequence();
    fnd::Value dict = fnd::Value::dictionary({});
    dict.set("type", type());
    dict.set("name", name());
    if (stored)
        dict.set("sequence", stored->dictionaryRepresentationUsingWavetable(
                                 [&](const std::shared_ptr<OrvelWave3>& w) { return wavetable.referenceItem(w); }));
    dict.set("gain", gain());
    dict.set("unmutedGain", unmutedGain());
    return dict;
}

void VelmoraTrack::changeTypeTo(VelmoraTrackType type) {
    if (document_) {
        VelmoraTrackType old = this->type();
        // The inverse is this same call with the old type, so undoing it registers the step
        // forward.
        document_->undoManager().registerUndo(this, [self = shared_from_this(), old] { self->changeTypeTo(old); });
    }
    setType(type);
}

// Asked of the owner every time and not kept, since views come and go. Callers must expect null.
TrackWaveView* VelmoraTrack::waveView() const {
    if (!document_ || !document_->owner()) return nullptr;
    return document_->owner()->waveViewForTrack(const_cast<VelmoraTrack*>(this));
}

fnd::Range VelmoraTrack::selection() const {
    if (TrackWaveView* view = waveView()) return view->selection();
    return {0, 0};
}

void VelmoraTrack::setSelection(fnd::Range selection) {
    if (TrackWaveView* view = waveView()) view->setSelection(selection);
}

std::uint32_t VelmoraTrack::sampleCount() const {
    Sequence stored = storedSequence();
    return stored ? stored->sampleCount() : 0;
}

VelmoraTrack::Sequence VelmoraTrack::sliceFrom(std::uint32_t start, std::uint32_t count) const {
    Sequence stored = storedSequence();
    Sequence slice = stored ? stored->sliceFrom(start, count) : nullptr;
    // Where the stored audio has no slice to give, the caller gets silence of the requested
    // length.
    if (!slice) {
        auto silence = OrvelWaveBlock::blockOfSilenceLength(count, type() == VelmoraTrackStereo ? 2 : 1, audioFolder());
        return OrvelWaveSequence::sequenceWithBlock(silence);
    }
    VelmoraTrackType t = type();
    // Only a two-channel slice is cut down; one that already has a single channel is returned as
    // it is.
    if ((t == VelmoraTrackLeft || t == VelmoraTrackRight) && slice->storedDescription().mChannelsPerFrame == 2)
        return slice->sequenceBySlicingChannel(t == VelmoraTrackLeft);
    return slice;
}

// What the view is given, as opposed to storedSequence: a left or right track yields just its
// channel here.
VelmoraTrack::Sequence VelmoraTrack::sequence() const {
    Sequence stored = storedSequence();
    VelmoraTrackType t = type();
    if (stored && (t == VelmoraTrackLeft || t == VelmoraTrackRight)) return stored->sequenceBySlicingChannel(t == VelmoraTrackLeft);
    return stored;
}

// Returns a copy made under the name's own lock, so it never waits for a sequence swap.
std::string VelmoraTrack::name() const {
    std::lock_guard<std::mutex> guard(nameLock_);
    return name_;
}

void VelmoraTrack::setName(std::string name) {
    std::lock_guard<std::mutex> guard(nameLock_);
    name_ = std::move(name);
}

std::string VelmoraTrack::description() const {
    return fnd::format("<VelmoraTrack \"%@\" type %d, %u frames>", name(), type(), sampleCount());
}

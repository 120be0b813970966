/*
 * Edits tracks inside a live Document and checks the resulting sequences, the undo and redo steps,
 * and the calls that reach the owner and its view. Edits go through the track, which registers
 * their reversal with the document's undo manager and updates the view. Tests end a run loop turn
 * after an edit before they undo it. Sequences are mostly compared by pointer, since undo has to
 * bring back the earlier object and not an equal copy.
 */
#include "tests/core/model/ModelFixtures.h"

#include "core/storage/OrvelWaveBlock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

class TrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The project folder must be there first, because addTrack creates its wave files in it.
        doc.ensureDocumentExists();
        doc.setOwner(&owner);
    }
    void TearDown() override {
        // The owner is declared after the document and so is destroyed before it. Detaching it
        // here keeps the document from holding a pointer to a destroyed owner.
        doc.setOwner(nullptr);
        fnd::RunLoop::main().discardPendingWork();
    }
    std::shared_ptr<VelmoraTrack> addTrack(std::uint32_t frames, std::uint32_t channels, const char* name) {
        auto wave = staircaseWave(doc.audioFilePath(""), frames, channels);
        auto track = VelmoraTrack::trackWithOwner(&doc, OrvelWaveSequence::sequenceWithWave(wave), name);
        doc.addTrack(track);
        endTurn();
        return track;
    }
    // Edits made in different turns undo separately: the edit chain below ends a turn after each
    // of its three edits and takes them back in three steps.
    void endTurn() { fnd::RunLoop::main().runOnce(); }

    Document doc{"Track Test"};
    FakeOwner owner;
};

TEST_F(TrackTest, EditPastTheEndFillsWithSilenceOfTheTracksChannels) {
    auto track = addTrack(100, 2, "S");
    auto insert = OrvelWaveSequence::sequenceWithWave(staircaseWave(doc.audioFilePath(""), 10, 2));
    // The track ends at frame 100 and the edit starts at 1100, so 1,000 silent frames fill the gap
    // and the 10 new ones bring the length to 1,110. Frame 1105 is then frame 5 of the insert, 5
    // on the left and -5 on the right.
    ASSERT_TRUE(track->replaceSliceFrom(1100, 0, insert));
    ASSERT_EQ(track->sampleCount(), 1110u);
    auto s = samples(*track->sequence());
    EXPECT_EQ(s[2 * 99], 99.0f);
    for (std::uint32_t i = 100; i < 1100; ++i) ASSERT_EQ(s[2 * i], 0.0f) << i;
    EXPECT_EQ(s[2 * 1105], 5.0f);
    EXPECT_EQ(s[2 * 1105 + 1], -5.0f);
    ASSERT_TRUE(owner.view.wave);
    EXPECT_EQ(owner.view.wave->sampleCount(), 1110u);
}

TEST_F(TrackTest, DeletingEverythingLeavesAnEmptySequenceOfTheSameFormat) {
    auto track = addTrack(500, 2, "S");
    // Without a replacement the slice is just deleted. The empty sequence still has to know that
    // it was stereo, since no block is left to tell.
    ASSERT_TRUE(track->replaceSliceFrom(0, 500, nullptr));
    EXPECT_EQ(track->sampleCount(), 0u);
    EXPECT_EQ(track->storedSequence()->storedDescription().mChannelsPerFrame, 2u);
}

TEST_F(TrackTest, UndoRestoresSequenceTypeAndSelectionThenRefreshes) {
    auto track = addTrack(1000, 2, "T");
    auto before = track->storedSequence();
    // The selection is set before the edit, which remembers it, and cleared afterwards, so that
    // finding it again can only be the work of the undo.
    owner.view.range = {100, 50};
    owner.log.clear();
    ASSERT_TRUE(track->replaceSliceFrom(100, 50, nullptr));
    endTurn();
    owner.view.range = {0, 0};
    doc.undoManager().undo();
    EXPECT_EQ(track->storedSequence(), before);
    EXPECT_EQ(track->type(), VelmoraTrackStereo);
    EXPECT_EQ(owner.view.range, (fnd::Range{100, 50}));
    ASSERT_FALSE(owner.log.empty());
    EXPECT_EQ(owner.log.back(), "refresh T");
}

TEST_F(TrackTest, HalvesSliceTheirChannelAndSilencePastTheEndIsMono) {
    auto track = addTrack(100, 2, "R");
    track->setType(VelmoraTrackRight);
    auto slice = track->sliceFrom(10, 5);
    EXPECT_EQ(slice->extractType(), 2);
    // The right channel holds the negated frame number, so frames 10 to 14 read -10 to -14.
    EXPECT_EQ(samples(*slice), (std::vector<float>{-10, -11, -12, -13, -14}));
    // Frame 200 lies beyond the 100 frames of the track, so the whole slice is silence, with the
    // single channel of a half and not the two of the stored wave.
    auto past = track->sliceFrom(200, 30);
    EXPECT_EQ(past->sampleCount(), 30u);
    EXPECT_EQ(past->audioDescription()->mChannelsPerFrame, 1u);
    EXPECT_EQ(track->sequence()->extractType(), 2);
}

TEST_F(TrackTest, ModeFourFollowsChannelsAndReloadsTheRow) {
    auto track = addTrack(100, 2, "M");
    auto mono = OrvelWaveSequence::sequenceWithWave(staircaseWave(doc.audioFilePath(""), 10, 1));
    track->replaceSequenceWith(mono, {0, 0}, VelmoraTrackModeFromChannels);
    EXPECT_EQ(track->type(), VelmoraTrackMono);
    // The change of type asks for the row to be reloaded, where the undo test above ends with a
    // refresh.
    EXPECT_EQ(owner.log.back(), "reload M");
}

TEST_F(TrackTest, RemovedTrackComesBackAtItsIndexOnUndo) {
    auto a = addTrack(10, 1, "a");
    auto b = addTrack(10, 1, "b");
    // Adding the tracks has logged inserts of its own; clearing them leaves just the removal and
    // its undo to compare.
    owner.log.clear();
    doc.removeTrackAtIndex(0);
    endTurn();
    doc.undoManager().undo();
    ASSERT_EQ(doc.trackCount(), 2u);
    EXPECT_EQ(doc.trackAtIndex(0), a);
    EXPECT_EQ(owner.log, (std::vector<std::string>{"delete a 0", "insert a 0"}));
}

TEST_F(TrackTest, DictionaryGainNeedsBothValuesAndTypeMustFitTheChannels) {
    auto wave = staircaseWave(doc.audioFilePath(""), 10, 1);
    LookupTable<OrvelWave3> table;
    auto source = VelmoraTrack::trackWithOwner(&doc, OrvelWaveSequence::sequenceWithWave(wave), "g");
    // Building the dictionary fills the table with the waves it refers to, so this must come
    // before itemList() is used to read the track back.
    fnd::Value dict = source->dictionaryRepresentationUsingWavetable(table);
    dict.set("gain", 0.5);
    // A gain without its unmuted partner is ignored: the track gets 1.0 and not 0.5, and this does
    // not count as damage.
    dict.remove("unmutedGain");
    bool damaged = false;
    auto track = VelmoraTrack::trackWithOwner(&doc, dict, table.itemList(), &damaged);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->gain(), 1.0f);
    EXPECT_FALSE(damaged);
    dict.set("type", 3); // a right half needs stereo audio
    // The wave has one channel, so the type falls back to mono, and this time the damage is
    // reported.
    track = VelmoraTrack::trackWithOwner(&doc, dict, table.itemList(), &damaged);
    EXPECT_EQ(track->type(), VelmoraTrackMono);
    EXPECT_TRUE(damaged);
}

// cut → paste → replace, then undo ×3 and redo ×3: the same block objects come back each way,
// with types and selections, the notifications, and the editor's modified rule.
TEST_F(TrackTest, EditChainUndoesAndRedoesToTheSameObjects) {
    auto track = addTrack(1000, 2, "C");
    doc.setModified(false);
    // Adding the track left an undo action behind. With it gone, three undos empty the stack, and
    // canUndo() turns false exactly at the state marked as unmodified.
    doc.undoManager().removeAllActions();
    int undos = 0, redos = 0, registered = 0;
    auto& nc = fnd::NotificationCenter::defaultCenter();
    // The observers capture local counters by reference, so they have to be removed before the
    // test returns.
    nc.addObserver(this, NotifyingUndoManager::kUndo, &doc.undoManager(), [&](const fnd::Notification&) { ++undos; });
    nc.addObserver(this, NotifyingUndoManager::kRedo, &doc.undoManager(), [&](const fnd::Notification&) { ++redos; });
    nc.addObserver(this, NotifyingUndoManager::kRegistered, &doc.undoManager(),
                   [&](const fnd::Notification&) { ++registered; });

    // states[0] is the untouched track, and states[i] is the track after edit i. The lengths run
    // 1,000, 900, 1,000 and 20 frames.
    std::vector<std::shared_ptr<const OrvelWaveSequence>> states{track->storedSequence()};
    // The clip is taken before the cut and keeps its audio after those frames have left the track,
    // so it can be pasted later.
    auto clip = track->sliceFrom(100, 100);
    track->replaceSliceFrom(100, 100, nullptr); // cut
    doc.undoManager().setActionName("Cut");
    endTurn();
    states.push_back(track->storedSequence());
    owner.view.range = {500, 0};
    track->replaceSliceFrom(500, 0, clip); // paste
    doc.undoManager().setActionName("Paste");
    endTurn();
    states.push_back(track->storedSequence());
    owner.view.range = {0, 10};
    auto mono = OrvelWaveSequence::sequenceWithWave(staircaseWave(doc.audioFilePath(""), 20, 1));
    track->replaceSequenceWith(mono, {0, 0}, VelmoraTrackModeFromChannels); // replace
    doc.undoManager().setActionName("Convert");
    endTurn();
    states.push_back(track->storedSequence());
    EXPECT_TRUE(doc.modified());
    EXPECT_EQ(registered, 3);

    for (int i = 3; i > 0; --i) {
        doc.undoManager().undo();
        if (!doc.undoManager().canUndo()) doc.setModified(false); // the editor's undo command
        // Undoing edit i must give back the state before it. The type is stereo at each step,
        // because the third edit alone changed it and is undone first.
        EXPECT_EQ(track->storedSequence(), states[std::size_t(i - 1)]) << i;
        EXPECT_EQ(track->type(), VelmoraTrackStereo);
    }
    // Each undo restores the selection its edit was made with: first {0, 10}, then {500, 0}, and
    // for the cut the view's initial {0, 0}.
    EXPECT_EQ(owner.view.range, (fnd::Range{0, 0}));
    EXPECT_FALSE(doc.modified());
    for (int i = 1; i <= 3; ++i) {
        doc.undoManager().redo();
        EXPECT_EQ(track->storedSequence(), states[std::size_t(i)]) << i;
    }
    EXPECT_EQ(track->type(), VelmoraTrackMono);
    EXPECT_EQ(undos, 3);
    EXPECT_EQ(redos, 3);
    // The same block objects, not copies.
    EXPECT_EQ(track->storedSequence()->blocks().front(), states[3]->blocks().front());
    nc.removeObserver(this);
}

} // namespace

// Operations on whole tracks: gain and mute, splitting and merging stereo halves, the gear menu
// (delete, convert, split or merge, rename), the rename screen and the add-track row's sources.

#include "tests/editor/EditorFixtures.h"

#include "core/model/NotifyingUndoManager.h"
#include "display/DialView.h"
#include "display/ProgressMonitorView.h"
#include "editor/RenameTrackController.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/controllers/NavigationController.h"

#include <cmath>

using namespace edtest;

namespace {

// The tests drive an editor over a small project built for each test, then check the track model,
// the row views and the undo history against one another. TrackEditor opens up the editor's
// command sheet and its table of gear codes, and replaces two hooks with recorders so that their
// calls can be inspected. The TrackOperations fixture builds the project, editor and window in
// order, and its helpers open menus, pass on choices and wait for mix-downs. Steps in the undo
// history close when the run loop turns, so tests turn it before they read the history and clear
// it before the operation under test.
class TrackEditor : public TestEditor {
public:
    using TestEditor::TestEditor;
    using DocumentController::commandSheet_;
    using DocumentController::gearButtons_;
    // Stores the request instead of showing anything. The screen is kept alive by the list, while
    // the anchor is a plain pointer that the list doesn't own.
    void presentOverlay(std::shared_ptr<ui::ViewController> screen, ui::View* anchor) override {
        overlays.emplace_back(std::move(screen), anchor);
    }
    // Only notes the sender, so a test can see that recording was asked for, and from which view,
    // without any audio input being started.
    void recordNewTrack(ui::View* sender) override { recordings.push_back(sender); }
    std::vector<std::pair<std::shared_ptr<ui::ViewController>, ui::View*>> overlays;
    std::vector<ui::View*> recordings;
};

/** Left-channel frame numbers of a stairs sequence, read back from its samples. */
std::vector<int> framesOf(const std::shared_ptr<const WaveSequenceAccess>& s, std::uint32_t channel = 0) {
    std::vector<int> out;
    // A missing sequence gives an empty list, so a comparison with run(1000) fails as an ordinary
    // expectation and not as a crash.
    if (!s) return out;
    const std::uint32_t ch = s->audioDescription()->mChannelsPerFrame;
    // The samples are interleaved, so the buffer needs frames times channels: 1000 stereo frames
    // take 2000 floats, and frame i of a channel sits at i * ch + channel.
    std::vector<float> data(std::size_t(s->sampleCount()) * ch);
    const std::uint32_t n = s->write(s->sampleCount(), data.data());
    // Goes by the number of frames actually delivered, so a short read shows up as a shorter list.
    // Each magnitude is turned back into a number: 5.5 / 32767 scales to 5.5, loses 0.5 and rounds
    // to 5. The sign is dropped.
    for (std::uint32_t i = 0; i < n; ++i)
        out.push_back(int(std::lround(std::fabs(data[i * ch + channel]) * 32767.0f - 0.5f)));
    return out;
}

// Gives 0 to count - 1, which is what framesOf returns for stairs audio that has kept all its
// frames in order.
std::vector<int> run(int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(i);
    return v;
}

// Holds the editor twice, as ed here and as editor in the base fixture, so both must be let go
// before the editor can be destroyed.
class TrackOperations : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        DocumentController::setClipboardStore(nullptr, nullptr);
        // The project has to exist before the editor is constructed, because the editor is given
        // only its name. It starts without tracks, and each test adds its own.
        makeProject(projectName, {});
        ed = std::make_shared<TrackEditor>("", projectName);
        // Rows must come from this factory before any are made, since waveOf relies on their wave
        // views being CountingWaveView.
        ed->setRowFactory(countingRows());
        editor = ed;
        ed->view();
        ed->setPlayPauseButton(&button);
        ui::ViewController::setRootViewController(*window, ed);
        fnd::RunLoop::main().runOnce();
    }
    void TearDown() override {
        // The idiom belongs to the shared device object, so it is put back here or a test that
        // chose Pad or Phone would affect the next one.
        ui::Device::current().resetIdiom();
        // ed can be null here: the test in which the editor goes away during a conversion has
        // already released it.
        if (ed) {
            if (ed->commandSheet_ && ed->commandSheet_->isVisible()) closeSheet();
            ed->setClipboard(nullptr);
            ed->dismissViewControllerAnimated(false);
        }
        ed.reset();
        EditorTest::TearDown();
    }
    /** Tracks by channel count (1 or 2) and name; the undo history starts empty after them. */
    void tracks(std::vector<std::pair<std::uint32_t, std::string>> list, std::uint32_t frames = 1000) {
        // The list gives channels before the name, while addTrack wants the frame count first. All
        // tracks of one call get the same length.
        for (auto& [channels, name] : list) addTrack(frames, channels, name);
        settle();
    }
    /** Ends the turn (and its undo step) and forgets the history. */
    void settle() {
        // The turn has to come first: it closes the step that is still open, and only then can the
        // clearing take it away. Tests that expect exactly one undo step depend on this.
        fnd::RunLoop::main().runOnce();
        doc().undoManager().removeAllActions();
    }
    VelmoraTrack& track(std::uint32_t i) { return *doc().trackAtIndex(i); }
    ui::View* viewIn(std::int32_t r, std::int64_t tag) { return row(r) ? row(r)->contentView()->viewWithTag(tag) : nullptr; }
    std::string label(std::int32_t r, std::int64_t tag) {
        auto* l = dynamic_cast<ui::Label*>(viewIn(r, tag));
        return l ? l->text() : "<none>";
    }
    VelmoraDialView* dial(std::int32_t r) { return dynamic_cast<VelmoraDialView*>(viewIn(r, rowtag::dial)); }
    // Unlike viewIn this doesn't check the row, so the row must exist. The result is null if the
    // wave view is of another class.
    CountingWaveView* waveOf(std::int32_t r) { return dynamic_cast<CountingWaveView*>(row(r)->waveView().get()); }
    // Taps the row's gear and reads the titles in button order. The sheet stays open afterwards,
    // and the caller must close it, because another tap on a gear would close it instead of
    // opening a new menu.
    std::vector<std::string> menuOf(std::int32_t r) {
        ed->gearClicked(viewIn(r, rowtag::gear));
        std::vector<std::string> titles;
        if (!ed->commandSheet_) return titles;
        for (int i = 0; i < ed->commandSheet_->numberOfButtons(); ++i) titles.push_back(ed->commandSheet_->buttonTitleAtIndex(i));
        return titles;
    }
    // Reads the open sheet without a null check, so it may only be called while a menu is up.
    // Returns -1 for a title that isn't offered.
    int buttonIndex(const std::string& title) const {
        for (int i = 0; i < ed->commandSheet_->numberOfButtons(); ++i)
            if (ed->commandSheet_->buttonTitleAtIndex(i) == title) return i;
        return -1;
    }
    /** Closes the open menu and lets it go, as the editor's sheet handler does, without passing
        the button on. */
    void closeSheet(int index = -1) {
        if (!ed->commandSheet_) return;
        // The delegate is taken away before the dismissal so that the editor isn't told of it.
        // Otherwise a choice could be acted on here and again when choose passes on the index.
        ed->commandSheet_->setDelegate(nullptr);
        ed->commandSheet_->dismissWithClickedButtonIndex(index, false);
        ed->commandSheet_.reset();
    }
    /** Opens row r's menu and chooses the button of that title, as the sheet's handler passes it on. */
    void choose(std::int32_t r, const std::string& title) {
        menuOf(r);
        // The index must be looked up while the sheet still exists, as closeSheet releases it and
        // the editor is then given only the number.
        const int i = buttonIndex(title);
        // A failed assertion leaves only this helper and not the calling test, whose later
        // expectations still run.
        ASSERT_GE(i, 0) << title;
        closeSheet(i);
        ed->gearSheetDidDismissWithButtonIndex(i);
    }
    /** Waits for the overlay's operation to end and for the overlay to report. */
    void finish(ProgressMonitorView& monitor) {
        // Fetched once, before the wait. Progress of 1 or more, or below 0, counts as ended, so
        // the wait doesn't run on when an operation stops without reaching the end.
        ProgressMonitorOperation* op = monitor.operation();
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([op] { return op->progress() >= 1 || op->progress() < 0; }, 20));
        // The operation's end and the overlay's report are separate moments, so the clock is moved
        // on before the caller looks at the results.
        fnd::RunLoop::main().advance(1.5);
    }
    // Searches only the direct subviews of the editor's view and returns the first match, or null
    // when no operation is being shown. The view hierarchy keeps ownership.
    ProgressMonitorView* monitorOnScreen() {
        for (const auto& v : ed->view()->subviews())
            if (auto* m = dynamic_cast<ProgressMonitorView*>(v.get())) return m;
        return nullptr;
    }

    std::shared_ptr<TrackEditor> ed;
};

TEST_F(TrackOperations, DoubleTapMutesAndRestoresTheGainWithoutAnUndoStep) {
    tracks({{1, "A"}});
    track(0).setGain(0.8f);
    // Setting the gain above may itself mark the document, so the flag is cleared to make the
    // later check speak for the mute alone.
    doc().setModified(false);
    ed->trackMixerMuteToggled(&track(0));
    EXPECT_EQ(track(0).gain(), 0.0f);
    // The gain from before the mute is kept here while gain is 0, and the second toggle brings 0.8
    // back from it.
    EXPECT_EQ(track(0).unmutedGain(), 0.8f);
    EXPECT_EQ(viewIn(0, rowtag::timg)->alpha(), 0.25);
    EXPECT_FALSE(viewIn(0, rowtag::mute)->isHidden()) << "MUTED shows";
    EXPECT_EQ(label(0, rowtag::mute), "MUTED");
    EXPECT_EQ(dial(0)->value(), 0.0f);
    EXPECT_TRUE(doc().modified());

    ed->trackMixerMuteToggled(&track(0));
    EXPECT_EQ(track(0).gain(), 0.8f);
    EXPECT_EQ(viewIn(0, rowtag::timg)->alpha(), 1.0);
    EXPECT_TRUE(viewIn(0, rowtag::mute)->isHidden());
    EXPECT_FLOAT_EQ(dial(0)->value(), 0.8f);
    // Turning the loop ends the current step, so a step that either toggle had opened would be
    // visible to canUndo now.
    fnd::RunLoop::main().runOnce();
    EXPECT_FALSE(doc().undoManager().canUndo());
}

TEST_F(TrackOperations, AHalfsGainReachesItsPartnerOnlyWhenTheNeighbourIsTheOtherHalf) {
    // Rows: a left and right pair, then a right half left alone before a mono track.
    tracks({{2, "Pair"}, {2, "Pair"}, {2, "Alone"}, {1, "Mono"}});
    // The types are set by hand on whole stereo tracks. Pairing is thus tested through type and
    // position alone, without a split having made the halves.
    track(0).setType(VelmoraTrackLeft);
    track(1).setType(VelmoraTrackRight);
    track(2).setType(VelmoraTrackRight);
    // Row 1 is a right half and row 0 a left one, so both go to 0.5. Row 2 is next to row 1 too,
    // but is another right half and stays at 1.0.
    ed->setTrackGain(&track(1), 0.5f);
    EXPECT_EQ(track(0).gain(), 0.5f);
    EXPECT_EQ(track(1).gain(), 0.5f);
    EXPECT_FLOAT_EQ(dial(0)->value(), 0.5f) << "the partner's dial follows";
    EXPECT_EQ(track(2).gain(), 1.0f);

    // For the right half on row 2 the candidate is row 1, which is also a right half. Nothing but
    // row 2 may change, neither the row above nor the mono row below.
    ed->setTrackGain(&track(2), 0.25f);
    EXPECT_EQ(track(1).gain(), 0.5f) << "a right half before it is no partner";
    EXPECT_EQ(track(3).gain(), 1.0f);

    // A right half on the first row has no row before it.
    doc().removeTrackAtIndex(0);
    // After the removal the rows have moved up: the old row 1 is now row 0, and the old row 2,
    // with its gain of 0.25, is row 1.
    ASSERT_EQ(track(0).type(), VelmoraTrackRight);
    ed->setTrackGain(&track(0), 0.75f);
    EXPECT_EQ(track(0).gain(), 0.75f);
    EXPECT_EQ(track(1).gain(), 0.25f);
}

TEST_F(TrackOperations, TheDialChangesTheSoundingPlayerAtOnce) {
    // Ties a dial to the player it must reach. When the whole project plays, player 2 belongs to
    // row 2; when a selection on row 2 plays, that track sounds through player 0; when the
    // selection is on row 1, the dial of row 2 reaches no player.
    struct Case {
        const char* name;
        std::int32_t selectedRow; // -1: the whole project plays
        std::int32_t dialRow;
        std::int32_t changedPlayer; // -1: none
    } cases[] = {{"whole project", -1, 2, 2}, {"selection of that track", 2, 2, 0}, {"selection of another", 1, 2, -1}};
    tracks({{1, "A"}, {1, "B"}, {1, "C"}, {1, "D"}}, 44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has left one track at 0.4, so all four are set back to 1.0 for the
        // comparison below.
        for (std::uint32_t i = 0; i < 4; ++i) track(i).setGain(1.0f);
        if (c.selectedRow >= 0) {
            CountingWaveView* v = waveOf(c.selectedRow);
            v->setSelection({0, 20000});
            ed->waveViewSelectedFrom(v);
            ed->waveViewInteractions(v, false);
        }
        ed->play();
        ASSERT_TRUE(ed->audioActive());
        for (const auto& p : *ed->playerUnits()) p->setGain(1.0f); // players idle in a selection keep theirs
        dial(c.dialRow)->setValue(0.4f);
        ed->trackMixerGainChanged(dial(c.dialRow));
        // The track takes the new gain in every case, even when none of the sounding players
        // belongs to it.
        EXPECT_FLOAT_EQ(track(std::uint32_t(c.dialRow)).gain(), 0.4f);
        const auto& players = *ed->playerUnits();
        // Checks all players and not only the expected one, so a gain sent to the wrong player
        // fails as well. With changedPlayer at -1 no index matches and each must still be at 1.0.
        for (std::size_t p = 0; p < players.size(); ++p)
            EXPECT_FLOAT_EQ(players[p]->gain(), std::int32_t(p) == c.changedPlayer ? 0.4f : 1.0f) << "player " << p;
        ed->stop();
        ed->backgroundTapped();
    }
}

TEST_F(TrackOperations, SplittingAStereoTrackGivesTwoHalvesAndOneUndoBringsItBack) {
    tracks({{1, "A"}, {1, "B"}, {2, "Drums"}, {1, "C"}});
    // Holding the track keeps it alive while it is out of the document, and lets the test check
    // after the undo that the very same object is back.
    auto drums = doc().trackAtIndex(2);
    // The two gains differ so that a half which took one for the other would be noticed.
    drums->setGain(0.6f);
    drums->setUnmutedGain(0.9f);
    ed->monoStereoSwiped(drums.get());
    ASSERT_EQ(doc().trackCount(), 5u);
    // The halves take rows 2 and 3, left before right, which pushes "C" from row 3 to row 4.
    struct Half {
        std::int32_t row;
        VelmoraTrackType type;
        const char* text;
    } halves[] = {{2, VelmoraTrackLeft, "MONO L"}, {3, VelmoraTrackRight, "MONO R"}};
    for (const Half& h : halves) {
        SCOPED_TRACE(h.text);
        VelmoraTrack& t = track(std::uint32_t(h.row));
        EXPECT_EQ(t.type(), h.type);
        EXPECT_EQ(t.name(), "Drums");
        EXPECT_EQ(t.storedSequence(), drums->storedSequence()) << "both halves hold the stereo audio";
        EXPECT_EQ(t.gain(), 0.6f);
        EXPECT_EQ(t.unmutedGain(), 0.9f);
        EXPECT_EQ(label(h.row, rowtag::type), h.text);
        EXPECT_EQ(label(h.row, rowtag::labl), "Drums");
    }
    EXPECT_EQ(track(4).name(), "C");
    // The turn closes the undo step, and the count of 1 then shows that removing the stereo track
    // and adding two halves went into a single step.
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(doc().undoManager().undoActionName(), "Split Stereo Track");
    EXPECT_EQ(doc().undoManager().undoCount(), 1u);

    ed->undo();
    ASSERT_EQ(doc().trackCount(), 4u);
    EXPECT_EQ(doc().trackAtIndex(2), drums);
    EXPECT_EQ(label(2, rowtag::type), "STEREO");
    EXPECT_EQ(track(3).name(), "C");
}

TEST_F(TrackOperations, SwipingTheRightHalfMergesThePairUnderItsNameWithTheLeftGains) {
    tracks({{1, "A"}, {1, "B"}, {2, "Drums"}});
    ed->splitStereoTrack(&track(2));
    // Clears the split from the history, so that the undo below takes back the merge and nothing
    // else.
    settle();
    // Each half gets its own gain, and only the right one is renamed, so the merged track shows
    // which half each value came from: the gains from the left, the name from the half that was
    // swiped.
    track(2).setGain(0.3f);
    track(2).setUnmutedGain(0.35f);
    track(3).setGain(0.7f);
    track(3).setName("Snare");
    ed->monoStereoSwiped(&track(3));
    ASSERT_EQ(doc().trackCount(), 3u);
    VelmoraTrack& merged = track(2);
    EXPECT_EQ(merged.type(), VelmoraTrackStereo);
    EXPECT_EQ(merged.name(), "Snare");
    EXPECT_EQ(merged.gain(), 0.3f);
    EXPECT_EQ(merged.unmutedGain(), 0.35f);
    // Both channels must count 0 to 999, so the merge has neither lost nor shifted frames on
    // either side.
    EXPECT_EQ(framesOf(merged.sequence(), 0), run(1000));
    EXPECT_EQ(framesOf(merged.sequence(), 1), run(1000));
    EXPECT_EQ(label(2, rowtag::type), "STEREO");
    EXPECT_EQ(label(2, rowtag::labl), "Snare");
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(doc().undoManager().undoActionName(), "Merge Stereo Track");

    ed->undo();
    ASSERT_EQ(doc().trackCount(), 4u);
    EXPECT_EQ(track(2).type(), VelmoraTrackLeft);
    EXPECT_EQ(track(3).type(), VelmoraTrackRight);
    EXPECT_EQ(track(3).name(), "Snare");
}

TEST_F(TrackOperations, ASwipeWhileASelectionIsMovedWaitsUntilTheMoveHasEnded) {
    tracks({{2, "S"}});
    CountingWaveView* v = waveOf(0);
    v->setSelection({100, 50});
    // This starts a move of the selection, and the assertion below makes sure that one really is
    // in progress before the swipe.
    ed->waveViewRelocated(v, 200);
    ASSERT_NE(ed->relocationData(), nullptr);
    ed->monoStereoSwiped(&track(0));
    EXPECT_EQ(doc().trackCount(), 1u);
    fnd::RunLoop::main().advance(0.5);
    EXPECT_EQ(doc().trackCount(), 1u) << "still moving: tried again later";
    // No second swipe follows. The split that comes after the move has ended is the first swipe,
    // held back and then carried out.
    ed->waveViewRelocationEnded(v, 200);
    fnd::RunLoop::main().advance(0.5);
    EXPECT_EQ(doc().trackCount(), 2u);
    EXPECT_EQ(track(0).type(), VelmoraTrackLeft);
}

TEST_F(TrackOperations, NoSplitBeyondThirtyTwoTracks) {
    // 30 mono tracks and the stereo one make 31, so the split just fits and gives 32. With 31
    // there are already 32, and the split is refused.
    struct Case {
        std::uint32_t monoTracks, after;
    } cases[] = {{30, 32}, {31, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monoTracks);
        while (doc().trackCount() > 0) doc().removeTrackAtIndex(0);
        for (std::uint32_t i = 0; i < c.monoTracks; ++i) addTrack(10, 1, "M");
        auto stereo = addTrack(10, 2, "S");
        settle();
        ed->monoStereoSwiped(stereo.get());
        EXPECT_EQ(doc().trackCount(), c.after);
        // Asks directly, without the swipe. In the second case the last track is still the unsplit
        // stereo track, so the limit must hold in splitStereoTrack as well.
        ed->splitStereoTrack(doc().trackAtIndex(doc().trackCount() - 1).get());
        EXPECT_EQ(doc().trackCount(), c.after) << "never a 33rd";
    }
}

TEST_F(TrackOperations, TheGearMenuOffersWhatFitsTheTrack) {
    // As the table shows, code 0 stands for renaming, 1 for converting to stereo, 2 for the
    // downmix and 3 for both splitting and merging. Cancel has -1 and is present only on the
    // phone.
    struct Case {
        const char* name;
        ui::UserInterfaceIdiom idiom;
        std::int32_t row;
        std::uint32_t padding; // mono tracks added at the end
        std::vector<std::string> titles;
        std::vector<std::int32_t> codes; // by button index, the destructive button's ignored
    } cases[] = {
        {"mono", ui::UserInterfaceIdiom::Pad, 0, 0, {"Delete", "Rename Track", "Convert to Stereo"}, {-1, 0, 1}},
        {"stereo", ui::UserInterfaceIdiom::Pad, 1, 0,
         {"Delete", "Rename Track", "Downmix to Mono", "Split Stereo Tracks"}, {-1, 0, 2, 3}},
        {"half", ui::UserInterfaceIdiom::Pad, 2, 0, {"Delete", "Merge Stereo Tracks"}, {-1, 3}},
        {"stereo at 32", ui::UserInterfaceIdiom::Pad, 1, 28, {"Delete", "Rename Track", "Downmix to Mono"}, {-1, 0, 2}},
        {"mono on the phone", ui::UserInterfaceIdiom::Phone, 0, 0,
         {"Delete", "Rename Track", "Convert to Stereo", "Cancel"}, {-1, 0, 1, -1}},
    };
    tracks({{1, "Voice"}, {2, "Keys"}, {2, "Pair"}, {2, "Pair"}});
    // Rows 2 and 3 become a pair by type alone, so row 2 gets the menu of a half, which offers
    // neither renaming nor a downmix.
    track(2).setType(VelmoraTrackLeft);
    track(3).setType(VelmoraTrackRight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Device::current().setIdiom(c.idiom);
        while (doc().trackCount() < 4 + c.padding) addTrack(10, 1, "M");
        while (doc().trackCount() > 4 + c.padding) doc().removeTrackAtIndex(doc().trackCount() - 1);
        // 7 is none of the expected codes, so an entry that the menu failed to write can't pass as
        // correct.
        ed->gearButtons_.fill(7);
        EXPECT_EQ(menuOf(c.row), c.titles);
        ASSERT_NE(ed->commandSheet_, nullptr);
        EXPECT_EQ(ed->commandSheet_->title(), track(std::uint32_t(c.row)).name());
        EXPECT_EQ(ed->commandSheet_->tag(), fnd::fourCC("gear"));
        EXPECT_EQ(ed->commandSheet_->destructiveButtonIndex(), 0);
        EXPECT_TRUE(ed->commandSheet_->isVisible());
        EXPECT_EQ(ed->targetWaveView(), row(c.row)->waveView().get());
        // Starts at 1 because button 0 is Delete, which is recognised as the destructive button
        // and not by a code.
        for (std::size_t i = 1; i < c.codes.size(); ++i) EXPECT_EQ(ed->gearButtons_[i], c.codes[i]) << i;
        // Needed before the next case, whose tap on a gear would otherwise only close this menu.
        closeSheet();
    }
}

TEST_F(TrackOperations, ASecondTapOnAGearOnlyClosesTheMenu) {
    ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Pad);
    tracks({{1, "Voice"}});
    menuOf(0);
    ASSERT_NE(ed->commandSheet_, nullptr);
    // Keeps the sheet alive after the editor lets go of it, so its visibility can still be asked
    // for.
    std::shared_ptr<ui::ActionSheet> first = ed->commandSheet_;
    ed->gearClicked(viewIn(0, rowtag::gear));
    // The closing isn't finished when the tap returns, so time is moved on before both the sheet
    // and the editor's pointer to it are checked.
    fnd::RunLoop::main().advance(1.0);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(ed->commandSheet_, nullptr);
}

TEST_F(TrackOperations, ACodeOfAnEarlierMenuDoesNotAnswerForThisOne) {
    ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Phone);
    tracks({{2, "Keys"}, {2, "Pair"}, {2, "Pair"}});
    track(1).setType(VelmoraTrackLeft);
    track(2).setType(VelmoraTrackRight);
    menuOf(0); // Delete, Rename, Downmix, Split, Cancel
    closeSheet();
    menuOf(1); // Delete, Merge, Cancel: where Downmix was
    ASSERT_NE(ed->commandSheet_, nullptr);
    const int cancel = ed->commandSheet_->cancelButtonIndex();
    ASSERT_EQ(cancel, 2);
    // In the first menu button 2 was Downmix, with code 2. If that code were still there, Cancel
    // in this menu would start a mix-down of the half.
    EXPECT_EQ(ed->gearButtons_[2], -1);
    closeSheet(cancel);
    ed->gearSheetDidDismissWithButtonIndex(cancel);
    // A sheet can also be dismissed with no button at all. -1 is no valid place in the code table,
    // so it has to be turned away before any lookup.
    ed->gearSheetDidDismissWithButtonIndex(-1);
    EXPECT_EQ(monitorOnScreen(), nullptr) << "no mix-down of the half";
    EXPECT_EQ(doc().trackCount(), 3u);
    EXPECT_EQ(track(1).type(), VelmoraTrackLeft);
}

TEST_F(TrackOperations, DeletingAHalfLeavesItsPartnerMonoAndOneUndoRestoresBoth) {
    ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Pad);
    tracks({{1, "A"}, {2, "Drums"}});
    ed->splitStereoTrack(&track(1));
    settle();
    // Both halves share this stereo sequence. Holding it allows a check by identity that the undo
    // restores it and not a copy.
    const auto stereoAudio = track(1).storedSequence();
    const std::string audioFolder = doc().audioFilePath("");

    // Row 2 is the right half, so the left one on row 1 is the partner that stays behind.
    choose(2, "Delete");
    ASSERT_EQ(doc().trackCount(), 2u);
    VelmoraTrack& left = track(1);
    EXPECT_EQ(left.type(), VelmoraTrackMono);
    EXPECT_EQ(left.storedSequence()->storedDescription().mChannelsPerFrame, 1u);
    EXPECT_EQ(framesOf(left.sequence()), run(1000)) << "the left channel, in a wave of its own";
    auto waves = left.storedSequence()->onDiskSourceList();
    ASSERT_EQ(waves.size(), 1u);
    // The remaining track must not go on using the stereo wave: it gets a different source, which
    // lies in the project's own audio folder.
    EXPECT_NE(waves[0], stereoAudio->onDiskSourceList()[0]);
    // A result of 0 from rfind with start position 0 means that the path begins with the folder.
    EXPECT_EQ(waves[0]->fullPath().rfind(audioFolder, 0), 0u);
    EXPECT_EQ(label(1, rowtag::type), "MONO");
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(doc().undoManager().undoActionName(), "Delete Track");
    // Deleting one half and turning the other into mono are one step, so a single undo brings back
    // both.
    EXPECT_EQ(doc().undoManager().undoCount(), 1u);

    ed->undo();
    ASSERT_EQ(doc().trackCount(), 3u);
    EXPECT_EQ(track(1).type(), VelmoraTrackLeft);
    EXPECT_EQ(track(1).storedSequence(), stereoAudio);
    EXPECT_EQ(track(2).type(), VelmoraTrackRight);
    EXPECT_EQ(label(1, rowtag::type), "MONO L");
    EXPECT_EQ(label(2, rowtag::type), "MONO R");
}

TEST_F(TrackOperations, DeletingAHalfWithoutItsPartnerDeletesOnlyIt) {
    ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Pad);
    tracks({{2, "Alone"}, {1, "Mono"}});
    track(0).setType(VelmoraTrackRight);
    // The same sequence afterwards proves that the mono neighbour wasn't taken for a partner and
    // rewritten.
    const auto monoAudio = track(1).storedSequence();
    choose(0, "Delete");
    ASSERT_EQ(doc().trackCount(), 1u);
    EXPECT_EQ(track(0).name(), "Mono");
    EXPECT_EQ(track(0).storedSequence(), monoAudio);
}

TEST_F(TrackOperations, ConversionsStartAMixUnderACancellableOverlay) {
    ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Pad);
    // Each row describes the mix that a button must set up. The conversion to stereo mixes the one
    // source at full scale with stereo forced; the downmix takes a left and a right input at 0.5
    // each, one over the number of inputs.
    struct Case {
        const char* button;
        std::uint32_t channels;
        std::uint32_t tag;
        bool forceStereo;
        float scale;
        std::vector<VelmoraTrackType> inputTypes;
        const char* message;
        std::uint32_t resultChannels;
        const char* undoName;
    } cases[] = {
        {"Convert to Stereo", 1, fnd::fourCC("ster"), true, 1.0f, {VelmoraTrackMono}, "Converting to stereo", 2, "Convert to Stereo"},
        {"Downmix to Mono", 2, fnd::fourCC("mono"), false, 0.5f, {VelmoraTrackLeft, VelmoraTrackRight}, "Mixing to mono", 1,
         "Mix Down to Mono"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        while (doc().trackCount() > 0) doc().removeTrackAtIndex(0);
        // Adding the tracks also clears the history, including the removals just above, so the
        // undo name checked at the end belongs to the conversion.
        tracks({{1, "A"}, {c.channels, "Source"}});
        auto source = doc().trackAtIndex(1);
        source->setGain(0.7f);

        choose(1, c.button);
        ProgressMonitorView* monitor = monitorOnScreen();
        ASSERT_NE(monitor, nullptr);
        EXPECT_TRUE(monitor->blocking());
        EXPECT_TRUE(monitor->cancellable());
        ASSERT_NE(monitor->messageView(), nullptr);
        EXPECT_EQ(monitor->messageView()->text(), c.message);
        EXPECT_EQ(monitor->delegate(), ed.get());
        auto* task = dynamic_cast<MixdownTask*>(monitor->operation());
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->tag(), c.tag);
        EXPECT_EQ(task->forceStereo(), c.forceStereo);
        EXPECT_EQ(task->scaleFactor(), c.scale);
        // The source travels with the task, so its completion can tell which track the result
        // replaces.
        EXPECT_EQ(task->userObject(), source);
        EXPECT_EQ(task->delegate(), ed.get());
        EXPECT_EQ(task->folder(), doc().audioFilePath(""));
        ASSERT_EQ(task->tracks().size(), c.inputTypes.size());
        for (std::size_t i = 0; i < c.inputTypes.size(); ++i) {
            EXPECT_EQ(task->tracks()[i]->type(), c.inputTypes[i]);
            EXPECT_EQ(task->tracks()[i]->name(), "Source");
            // For the downmix the inputs are separate left and right tracks, but they read the
            // source's own audio without copying it.
            EXPECT_EQ(task->tracks()[i]->storedSequence(), source->storedSequence());
        }
        if (c.inputTypes.size() == 1) {
            EXPECT_EQ(task->tracks()[0], source);
        }

        // The mix-down completion puts the result in the source's stead.
        finish(*monitor);
        ASSERT_EQ(doc().trackCount(), 2u);
        EXPECT_EQ(doc().indexOfTrack(source.get()), fnd::NSNotFound);
        // Looked up by name, since the expectations fix only the number of tracks and not the row
        // of the result.
        std::shared_ptr<VelmoraTrack> result;
        for (const auto& t : doc().tracks())
            if (t->name() != "A") result = t;
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->sequence()->audioDescription()->mChannelsPerFrame, c.resultChannels);
        EXPECT_EQ(result->gain(), 0.7f);
        EXPECT_EQ(doc().undoManager().undoActionName(), c.undoName);
    }
}

TEST_F(TrackOperations, ACancelledConversionLeavesTheTrackAlone) {
    ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Pad);
    // 882000 frames make the mix long enough for the cancel to arrive while it is under way.
    tracks({{1, "Long"}}, 44100 * 20);
    auto source = doc().trackAtIndex(0);
    const auto audio = source->storedSequence();
    choose(0, "Convert to Stereo");
    ProgressMonitorView* monitor = monitorOnScreen();
    ASSERT_NE(monitor, nullptr);
    monitor->cancel();
    // Waits for the operation to end and the overlay to report, because a replacement made by
    // mistake would only show up then.
    finish(*monitor);
    ASSERT_EQ(doc().trackCount(), 1u);
    EXPECT_EQ(doc().trackAtIndex(0), source);
    EXPECT_EQ(source->storedSequence(), audio);
    EXPECT_FALSE(doc().undoManager().canUndo());
}

TEST_F(TrackOperations, AConversionStillRunningWhenTheEditorGoesReportsToNoOne) {
    ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Pad);
    tracks({{1, "Long"}}, 44100 * 20);
    choose(0, "Convert to Stereo");
    ProgressMonitorView* monitor = monitorOnScreen();
    ASSERT_NE(monitor, nullptr);
    // The overlay and its task would otherwise go with the editor, and the raw pointers to them
    // would dangle. These two references let them be examined afterwards.
    std::shared_ptr<ui::View> keepMonitor = monitor->shared_from_this();
    auto* task = dynamic_cast<MixdownTask*>(monitor->operation());
    ASSERT_NE(task, nullptr);
    std::shared_ptr<MixdownTask> keepTask = task->shared_from_this();

    // The window, the base fixture and ed each hold the editor, so all three have to let go before
    // it is destroyed.
    ui::ViewController::setRootViewController(*window, nullptr);
    editor.reset();
    ed.reset();
    // Both the task and the overlay must have lost their delegate by now, as each outlives the
    // editor here.
    EXPECT_EQ(keepTask->delegate(), nullptr);
    EXPECT_EQ(static_cast<ProgressMonitorView&>(*keepMonitor).delegate(), nullptr);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return keepTask->progress() >= 1 || keepTask->progress() < 0; }, 20));
    // Gives the overlay time to report its finished task. With no delegate left, this has to pass
    // without reaching the destroyed editor.
    fnd::RunLoop::main().advance(1.5);
}

TEST_F(TrackOperations, TheRenameScreenTakesANameOnlyWhenThereIsOne) {
    ui::Device::current().setIdiom(ui::UserInterfaceIdiom::Pad);
    tracks({{1, "A"}, {1, "B"}, {1, "C"}});
    doc().setModified(false);
    choose(2, "Rename Track");
    fnd::RunLoop::main().advance(1.0);
    auto* navigation = dynamic_cast<ui::NavigationController*>(ed->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->modalPresentationStyle(), ui::ModalPresentationStyle::PageSheet);
    auto* screen = dynamic_cast<RenameTrackController*>(navigation->topViewController());
    ASSERT_NE(screen, nullptr);
    // The title counts tracks from 1, so row 2 appears as 3.
    EXPECT_EQ(screen->title(), "Rename Track 3");
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem().get(), screen->doneButton());
    ui::TextField* field = screen->textField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->tag(), fnd::fourCC("text"));
    EXPECT_EQ(field->text(), "C");
    EXPECT_EQ(field->placeholder(), "You must supply a name");
    EXPECT_TRUE(field->enablesReturnKeyAutomatically());
    EXPECT_EQ(field->autocapitalizationType(), ui::TextAutocapitalizationType::Words);
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(screen->doneButton()->isEnabled());

    field->selectAll();
    field->deleteBackward();
    EXPECT_EQ(screen->name(), "");
    EXPECT_FALSE(screen->doneButton()->isEnabled());
    // Calls the action directly, past the disabled button, to show that done itself refuses an
    // empty name and leaves the screen up.
    screen->done();
    EXPECT_EQ(track(2).name(), "C") << "no empty name";
    EXPECT_EQ(ed->presentedViewController(), navigation);

    field->insertText("Bass");
    EXPECT_TRUE(screen->doneButton()->isEnabled());
    // This time the button sends its own action, so its connection to the screen is covered too.
    EXPECT_TRUE(screen->doneButton()->sendAction());
    EXPECT_EQ(track(2).name(), "Bass");
    EXPECT_EQ(label(2, rowtag::labl), "Bass");
    EXPECT_TRUE(doc().modified());
    fnd::RunLoop::main().advance(1.0);
    EXPECT_EQ(ed->presentedViewController(), nullptr);
    // Renaming marks the document as modified but, like muting, leaves nothing to undo.
    EXPECT_FALSE(doc().undoManager().canUndo());
}

TEST_F(TrackOperations, PasteAsNewTrackBringsTheClipboardIntoTheProject) {
    ed->newTrackButton(1);
    EXPECT_EQ(doc().trackCount(), 0u) << "nothing to paste";
    EXPECT_FALSE(doc().undoManager().canUndo());

    // The clip lives in a second project, so its wave starts out outside this one's audio folder,
    // and the paste has to give the new track a wave inside it.
    Document other("Elsewhere " + projectName);
    other.ensureDocumentExists();
    auto clip = OrvelWaveSequence::sequenceWithWave(stairs(other.audioFilePath(""), 300));
    ed->setClipboard(clip);
    ed->newTrackButton(1);
    ASSERT_EQ(doc().trackCount(), 1u);
    VelmoraTrack& pasted = track(0);
    EXPECT_EQ(pasted.name(), "Clipboard");
    EXPECT_EQ(framesOf(pasted.sequence()), run(300));
    // Every source of the pasted track must lie under this project's folder; a single one left in
    // the other project would be lost when that is deleted.
    for (const auto& w : pasted.storedSequence()->onDiskSourceList())
        EXPECT_EQ(w->fullPath().rfind(doc().audioFilePath(""), 0), 0u) << w->fullPath();
    EXPECT_EQ(ed->currentViewStartIndex(), 0u);
    EXPECT_EQ(ed->currentViewStopIndex(), 300u) << "an empty window shows the whole project";
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(doc().undoManager().undoActionName(), "Paste as New Track");
    ed->undo();
    EXPECT_EQ(doc().trackCount(), 0u);
    other.deletePermanently();
}

TEST_F(TrackOperations, RecordingDeselectsTheTargetRowAndStartsFromTheRecordButton) {
    tracks({{1, "A"}}, 44100);
    CountingWaveView* v = waveOf(0);
    v->setSelection({0, 1000});
    ed->waveViewSelectedFrom(v);
    ed->waveViewInteractions(v, false);
    // Makes sure there is a selection to begin with, or the checks after the button would prove
    // nothing.
    ASSERT_NE(ed->getSequence(), nullptr);
    ed->newTrackButton(0);
    // A location of NSNotFound means that the wave view has no selection, and the editor's own
    // sequence must be gone along with it.
    EXPECT_EQ(v->selection().location, fnd::NSNotFound);
    EXPECT_EQ(ed->getSequence(), nullptr);
    ASSERT_EQ(ed->recordings.size(), 1u);
    // The sender is the record button, although the request came from the add-track row.
    EXPECT_EQ(ed->recordings[0], ed->recordButton());
}

} // namespace

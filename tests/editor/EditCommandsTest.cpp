// The edit commands on the target row: cut, copy, paste (with the clip's audio brought into the
// project), delete and trim with their undo steps, the menu's items, the preview slice following
// the selection, the time read-out and moving a lifted selection.

#include "tests/editor/EditorFixtures.h"

#include "core/model/NotifyingUndoManager.h"
#include "display/PopupBubbleView.h"
#include "display/WaveView2.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/alerts/AlertView.h"

#include <filesystem>
#include <fstream>

using namespace edtest;

namespace {

/** The frame numbers of a stairs sequence (left channel), read back from its samples. */
std::vector<int> framesOf(const std::shared_ptr<const WaveSequenceAccess>& s) {
    // A null sequence gives an empty list, just as an empty one does, so a test that cares about
    // the difference has to check the pointer itself.
    std::vector<int> out;
    if (!s) return out;
    const std::uint32_t ch = s->audioDescription()->mChannelsPerFrame;
    // Samples are interleaved, so the buffer holds frames times channels and frame i of the left
    // channel sits at i * ch.
    std::vector<float> data(std::size_t(s->sampleCount()) * ch);
    const std::uint32_t n = s->write(s->sampleCount(), data.data());
    // A stairs frame k is stored as (k + 0.5) / 32767, so 10.5 / 32767 reads back as 10. The half
    // step keeps frame 0 apart from silence: a sample of 0.0 comes out as -1.
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(int(std::lround(data[i * ch] * 32767.0f - 0.5f)));
    return out;
}

// The second argument is a count, not an end: run(1500, 1500) gives 1500 to 2999.
std::vector<int> run(int from, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(from + i);
    return v;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Counts regular files directly in the folder, without descending into subfolders. A folder that
// does not exist makes the iterator throw.
std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
    return n;
}

// The clipboard is reached through static functions of DocumentController, so a clip could outlive
// the test that set it. The fixture therefore resets it on both sides of a test.
class EditCommands : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        DocumentController::setClipboardStore(nullptr, nullptr);
    }
    void TearDown() override {
        // The clip is dropped while the editor still exists, before the base class tears down. A
        // test that opens no editor, such as the one for the time read-out, leaves nothing to
        // clear here.
        if (editor) editor->setClipboard(nullptr);
        EditorTest::TearDown();
    }
    // Dereferences without a check, so the index must be that of an existing track.
    VelmoraTrack& track(std::uint32_t i) { return *doc().trackAtIndex(i); }
};

// Each command gets the same selection, frames 1000 to 1499 of 3000. Cut and Delete leave the 2500
// frames around it, Trim leaves the 500 inside. The undo at the end of a round gives the next
// command the untouched track again.
TEST_F(EditCommands, CutDeleteAndTrimChangeTheTrackOnceAndUndoRestoresIt) {
    struct Case {
        const char* name;
        // A pointer to member function, so one loop body can run all three commands on the editor.
        void (DocumentController::*command)();
        std::vector<int> left;
        bool fillsClipboard;
    };
    const Case cases[] = {
        {"Cut", &DocumentController::myCut, concat({run(0, 1000), run(1500, 1500)}), true},
        {"Delete", &DocumentController::myDelete, concat({run(0, 1000), run(1500, 1500)}), false},
        {"Trim", &DocumentController::trim, run(1000, 500), false},
    };
    makeProject(projectName, {3000, 800});
    open(true, countingRows());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the clip left by Cut would still be there in the Delete and Trim rounds,
        // and the check that they leave the clipboard empty would fail.
        editor->setClipboard(nullptr);
        // Starting from an unmodified document makes the later modified() check evidence of the
        // command and not of earlier setup.
        doc().setModified(false);
        CountingWaveView* v = select(0, {1000, 500});
        ASSERT_EQ(editor->targetWaveView(), v);
        // The count is compared relatively, since selecting may already have redrawn the row. Row
        // 1 holds another track, which the command does not edit.
        const int redrawsOfOther = rowView(1)->redraws;
        (editor.get()->*c.command)();

        EXPECT_EQ(framesOf(track(0).sequence()), c.left);
        EXPECT_EQ(framesOf(v->wave()), c.left) << "the row shows the edit";
        EXPECT_EQ(v->selection().location, fnd::NSNotFound) << "the row deselects";
        EXPECT_EQ(editor->previewSlice_, nullptr);
        EXPECT_GT(rowView(1)->redraws, redrawsOfOther) << "other rows follow the new length";
        EXPECT_EQ(doc().undoManager().undoActionName(), c.name);
        EXPECT_TRUE(doc().modified());
        if (c.fillsClipboard)
            EXPECT_EQ(framesOf(DocumentController::getClipboard()), run(1000, 500));
        else
            EXPECT_EQ(DocumentController::getClipboard(), nullptr);

        // A single undo has to bring back all 3000 frames and leave nothing more to undo, which
        // shows that the command registered exactly one step.
        editor->undo();
        EXPECT_EQ(framesOf(track(0).sequence()), run(0, 3000));
        EXPECT_FALSE(doc().modified()) << "nothing is left to undo";
        EXPECT_FALSE(doc().undoManager().canUndo());
    }
}

// The paste button mirrors the clipboard: disabled while it is empty, enabled by the copy,
// disabled again once the clip is removed. The copy itself adds no undo step, because the track
// keeps its 3000 frames.
TEST_F(EditCommands, CopyFillsTheClipboardAndEnablesThePasteButtonWithoutChangingTheTrack) {
    makeProject(projectName, {3000});
    open(true, countingRows());
    ASSERT_NE(editor->clipboardButton(), nullptr);
    EXPECT_FALSE(editor->clipboardButton()->isEnabled());
    select(0, {100, 50});
    editor->myCopy();
    EXPECT_EQ(framesOf(DocumentController::getClipboard()), run(100, 50));
    EXPECT_TRUE(editor->clipboardButton()->isEnabled());
    EXPECT_EQ(track(0).sampleCount(), 3000u);
    EXPECT_FALSE(doc().undoManager().canUndo());
    editor->setClipboard(nullptr);
    EXPECT_FALSE(editor->clipboardButton()->isEnabled());
}

TEST_F(EditCommands, TheMenuOffersCommandsByTheKindOfSelectionAndTheClipboard) {
    makeProject(projectName, {3000});
    open(true, countingRows());
    const std::vector<std::string> all = {"playFrom:", "myCut:", "myCopy:", "myPaste:", "generate:",
                                          "myDelete:", "trim:", "more:", "copy:", "paste:"};
    // Asks about each action in the order of the list above, so the expected lists have to keep
    // that order too. "copy:" and "paste:" are asked about as well, yet no case expects them to be
    // offered.
    const auto offered = [&] {
        std::vector<std::string> out;
        for (const auto& a : all)
            if (editor->canPerformAction(a, nullptr)) out.push_back(a);
        return out;
    };
    EXPECT_TRUE(offered().empty()) << "no target row";

    // A cursor (length 0) offers playing and inserting, a range offers the commands that work on
    // its frames, and a clip adds "myPaste:" to either. With no selection at all, even a clip
    // offers nothing.
    struct Case {
        fnd::Range selection;
        bool clip;
        std::vector<std::string> expected;
    };
    // Here it matters only that a clip exists; its ten frames are not looked at.
    auto clip = track(0).sliceFrom(0, 10);
    const Case cases[] = {
        {{500, 0}, false, {"playFrom:", "generate:"}},
        {{500, 0}, true, {"playFrom:", "myPaste:", "generate:"}},
        {{500, 20}, false, {"myCut:", "myCopy:", "myDelete:", "trim:", "more:"}},
        {{500, 20}, true, {"myCut:", "myCopy:", "myPaste:", "myDelete:", "trim:", "more:"}},
        {{fnd::NSNotFound, 0}, true, {}},
    };
    for (const Case& c : cases) {
        editor->setClipboard(c.clip ? clip : nullptr);
        // Calling up the menu makes the row the target, which the check before the loop showed to
        // be necessary. The selection is set afterwards, so the offers must be worked out from the
        // row's current state when asked.
        editor->popupActionMenuForWaveView(rowView(0));
        rowView(0)->setSelection(c.selection);
        EXPECT_EQ(offered(), c.expected) << c.selection.location << "+" << c.selection.length << " clip " << c.clip;
    }
    // The last case offers no command, yet the menu still holds all eight titles. The narrowing
    // happens in canPerformAction, not by taking items out of the menu.
    std::vector<std::string> titles;
    for (const auto& item : ui::MenuController::sharedMenuController().menuItems()) titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Play", "Cut", "Copy", "Paste", "Insert", "Delete", "Trim", "More..."}));
}

// Pasting must copy the foreign audio into this project, otherwise the track would depend on files
// that belong to another one. The test checks this by counting files and then by reloading after
// the other project is deleted.
TEST_F(EditCommands, PasteFromAnotherProjectBringsTheAudioInAndSelectsThePastedRange) {
    // The clip comes from another project's track, as after a cut in another editor.
    const std::string otherName = projectName + " other";
    makeProject(otherName, {2000});
    Document other(otherName);
    other.load();
    editor.reset();
    makeProject(projectName, {3000});
    open(true, countingRows());
    // An empty file name yields the audio folder itself.
    const std::string audio = doc().audioFilePath("");
    const std::size_t before = filesIn(audio);

    editor->setClipboard(other.trackAtIndex(0)->sliceFrom(200, 300));
    CountingWaveView* v = select(0, {1000, 0});
    editor->myPaste();
    // The cursor at 1000 splits the track: 1000 frames before it, the 300 of the clip, then the
    // remaining 2000, which makes 3300.
    EXPECT_EQ(framesOf(track(0).sequence()), concat({run(0, 1000), run(200, 300), run(1000, 2000)}));
    EXPECT_EQ(filesIn(audio), before + 1) << "the clip's wave now lies in this project";
    EXPECT_EQ(v->selection(), (fnd::Range{1000, 300}));
    EXPECT_EQ(editor->previewRange_, (fnd::Range{1000, 300}));
    EXPECT_EQ(framesOf(editor->previewSlice_), run(200, 300));
    EXPECT_EQ(doc().undoManager().undoActionName(), "Paste");

    // The saved project opens on its own audio, with the other project gone.
    ASSERT_TRUE(doc().save());
    // Removed before the reload, so a saved reference that still led into the other project could
    // not be resolved.
    std::filesystem::remove_all(Document::nameToPath(otherName));
    // A second Document reads what is on disk, independent of what the editor's own document holds
    // in memory.
    Document reread(projectName);
    reread.load();
    EXPECT_EQ(framesOf(reread.trackAtIndex(0)->sequence()), concat({run(0, 1000), run(200, 300), run(1000, 2000)}));

    // A range is replaced by the clip; undo goes back step by step.
    select(0, {0, 1000});
    editor->myPaste();
    EXPECT_EQ(track(0).sampleCount(), 300u + 300 + 2000);
    // The first undo returns to the 3300 frames of the first paste, the second to the original
    // 3000. The save in between must therefore not have emptied the undo history.
    editor->undo();
    editor->undo();
    EXPECT_EQ(framesOf(track(0).sequence()), run(0, 3000));
}

// A paste that cannot bring in its audio has to stop before it touches anything: the track, the
// cursor and the undo history stay as they were, and a single alert tells the user.
TEST_F(EditCommands, AClipWhoseAudioCannotBeBroughtInIsNotPasted) {
    const std::string otherName = projectName + " other";
    makeProject(otherName, {2000});
    Document other(otherName);
    other.load();
    makeProject(projectName, {3000});
    open(true, countingRows());
    editor->setClipboard(other.trackAtIndex(0)->sliceFrom(0, 100));
    // The project's audio folder is in the way: a plain file stands where it was.
    const std::string audio = doc().audioFilePath("");
    const std::string moved = folder() + "/Audio.moved";
    // Renaming keeps the project's own waves intact under another name, so the folder can be put
    // back afterwards.
    std::filesystem::rename(audio, moved);
    { std::ofstream(audio) << "x"; }

    CountingWaveView* v = select(0, {500, 0});
    editor->myPaste();
    EXPECT_EQ(framesOf(track(0).sequence()), run(0, 3000));
    EXPECT_EQ(v->selection(), (fnd::Range{500, 0}));
    EXPECT_FALSE(doc().undoManager().canUndo());
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Cannot Paste");

    // The plain file has to go first, since a folder cannot be renamed onto an existing file.
    std::filesystem::remove(audio);
    std::filesystem::rename(moved, audio);
}

// The track's channel count decides how the clip is fitted. In the mono track each pasted frame
// becomes (0.5 + 0.25) / 2 = 0.375; in the stereo track both channels keep their own value.
TEST_F(EditCommands, AStereoClipIsAveragedIntoAMonoTrackAndPastedWholeIntoAStereoOne) {
    makeProject(projectName, {1000});
    open(true, countingRows());
    // Left holds 0.5, right 0.25 on every frame.
    StreamDescription d = StreamDescription::workingFormat(2);
    auto wave = OrvelWave3::mutableWaveOfLength(100, &d, "Clip", doc().audioFilePath(""));
    ASSERT_NE(wave, nullptr);
    for (int i = 0; i < 100; ++i) {
        wave->mutableData()[2 * i] = 0.5f;
        wave->mutableData()[2 * i + 1] = 0.25f;
    }
    auto stereo = addTrack(1000, 2, "Stereo");
    editor->setClipboard(OrvelWaveSequence::sequenceWithWave(wave));

    select(0, {10, 0});
    editor->myPaste();
    ASSERT_EQ(track(0).sampleCount(), 1100u);
    std::vector<float> mono(1100);
    track(0).sequence()->write(1100, mono.data());
    // The clip fills frames 10 to 109, so these two checks cover its first and last frame.
    EXPECT_FLOAT_EQ(mono[10], 0.375f);
    EXPECT_FLOAT_EQ(mono[109], 0.375f);
    // Frame 110 is the old frame 10, pushed back by the 100 pasted frames, and still holds the
    // stairs value for 10.
    EXPECT_NEAR(mono[110] * 32767.0f - 0.5f, 10.0f, 1e-3);

    select(1, {0, 0});
    editor->myPaste();
    ASSERT_EQ(stereo->sampleCount(), 1100u);
    // 1100 frames of two interleaved samples each; the first pair is the left and right of the
    // first pasted frame.
    std::vector<float> both(2200);
    stereo->sequence()->write(1100, both.data());
    EXPECT_FLOAT_EQ(both[0], 0.5f);
    EXPECT_FLOAT_EQ(both[1], 0.25f);
}

TEST_F(EditCommands, ThePreviewSliceFollowsTheSelectionOfOneRowAtATime) {
    makeProject(projectName, {3000, 2000});
    open(true, countingRows());
    CountingWaveView* first = select(0, {100, 200});
    EXPECT_EQ(editor->selectedTrackIndex_, 0);
    EXPECT_EQ(editor->previewRange_, (fnd::Range{100, 200}));
    EXPECT_EQ(framesOf(editor->getSequence()), run(100, 200));
    // Finding the text at position 0 means the glyph's name starts with it; whatever follows is
    // left open.
    EXPECT_EQ(button.glyph.find("PlayRange"), 0u) << button.glyph;

    // A selection made in the second row (its view takes the first's away).
    first->setSelection({fnd::NSNotFound, 0});
    // The report has to be made by hand, because changing the view's selection directly does not
    // go through the editor. It clears the index, the sequence and the range together.
    editor->waveViewDeselected(first);
    EXPECT_EQ(editor->selectedTrackIndex_, -1);
    EXPECT_EQ(editor->getSequence(), nullptr);
    EXPECT_EQ(editor->previewRange_.location, fnd::NSNotFound);
    select(1, {50, 0});
    EXPECT_EQ(editor->selectedTrackIndex_, 1);
    // A cursor yields a sequence of zero frames, whereas no selection yields null. Code that reads
    // the preview has to tell the two apart.
    EXPECT_EQ(editor->getSequence()->sampleCount(), 0u) << "a cursor previews nothing";

    // A change during a touch is reflected once, when the finger lifts.
    CountingWaveView* second = rowView(1);
    second->setSelection({10, 20});
    // While the touch lasts, the editor holds back the new range {10, 20} and keeps the old {50,
    // 0}. It also stops the table from scrolling, so the drag does not move the rows.
    editor->waveViewInteractions(second, true);
    editor->waveViewSelectedFrom(second);
    EXPECT_EQ(editor->previewRange_, (fnd::Range{50, 0}));
    EXPECT_FALSE(editor->table()->isScrollEnabled());
    editor->waveViewInteractions(second, false);
    EXPECT_EQ(editor->previewRange_, (fnd::Range{10, 20}));
    EXPECT_TRUE(editor->table()->isScrollEnabled());

    // Unlike the deselection above, a tap on the background clears both the row's own selection
    // and the editor's preview.
    editor->backgroundTapped();
    EXPECT_EQ(second->selection().location, fnd::NSNotFound);
    EXPECT_EQ(editor->getSequence(), nullptr);
}

TEST_F(EditCommands, ASelectionChangedDuringPlaybackKeepsThePlaceInTheTrack) {
    makeProject(projectName, {3000});
    open(true, countingRows());
    // The position counts frames within what is being played, so for a slice it starts from the
    // slice's first frame and not from the track's.
    auto position = [&] { return editor->playerUnits()->at(0)->playPosition(); };

    // Playing every track, then selecting: the slice plays on from the same frame of the track.
    editor->play();
    pump(300);
    ASSERT_EQ(position(), 300u);
    // Track frame 300 lies 200 frames into a slice that starts at 100, hence the expected position
    // of 200.
    select(0, {100, 500});
    EXPECT_TRUE(editor->audioActive());
    EXPECT_EQ(position(), 200u);
    EXPECT_EQ(framesOf(editor->getSequence()), run(100, 500));

    // The steps build on each other, so their order matters. The second one moves the play head to
    // track frame 400, which is why the third slice, ending at 100, lies wholly before it.
    struct Step {
        fnd::Range selection;
        bool playing;
        std::uint32_t position;
    };
    const Step steps[] = {
        {{150, 500}, true, 150},  // frame 300 of the track lies 150 into the new slice
        {{400, 100}, true, 0},    // a slice after the play head starts at its beginning
        {{0, 100}, false, 0},     // the play head lies past the slice's end: playback stops
    };
    for (const Step& st : steps) {
        select(0, st.selection);
        EXPECT_EQ(editor->audioActive(), st.playing) << st.selection.location;
        if (st.playing) {
            EXPECT_EQ(position(), st.position) << st.selection.location;
        }
    }
    editor->stop();
}

TEST_F(EditCommands, TheDisplayRowsPassTheirEventsToTheEditor) {
    makeProject(projectName, {3000});
    // Opened without the counting rows, so that the rows carry real WaveView2 views and the path
    // from view through delegate to editor is the one under test.
    open();
    auto* wv = dynamic_cast<WaveView2*>(row(0)->waveView()->view().get());
    ASSERT_NE(wv, nullptr);
    ASSERT_NE(wv->delegate(), nullptr);
    wv->setSelection({1000, 1000});
    // The delegate is given a start and an end, the selection a location and a length: 1000 to
    // 2000 is {1000, 1000}.
    wv->delegate()->waveViewSelectedFrom(wv, 1000, 2000);
    wv->delegate()->waveViewInteractions(wv, false);
    EXPECT_EQ(editor->previewRange_, (fnd::Range{1000, 1000}));
    EXPECT_EQ(editor->targetWaveView(), row(0)->waveView().get());
    EXPECT_EQ(wv->delegate()->waveViewDocumentLength(wv), std::optional<std::uint32_t>(3000));

    // A floating copy shares its row's delegate; letting it go commits the move.
    auto floating = WaveView2::make(ui::Rect{wv->frame().origin.x, 0, 50, 50});
    floating->setParentWaveView(wv);
    floating->setDelegate(wv->delegate());
    floating->delegate()->waveViewRelocated(floating.get());
    ASSERT_NE(editor->relocationData(), nullptr);
    EXPECT_EQ(doc().trackAtIndex(0)->sampleCount(), 3000u);
    // Until this call the move exists only as relocation data and the track is unchanged. Ending
    // it commits the "Move" step, clears that data and detaches the floating view from its
    // delegate.
    floating->delegate()->waveViewRelocationEnded(floating.get());
    EXPECT_EQ(floating->delegate(), nullptr);
    EXPECT_EQ(editor->relocationData(), nullptr);
    EXPECT_EQ(doc().undoManager().undoActionName(), "Move");
    EXPECT_EQ(doc().trackAtIndex(0)->sampleCount(), 3000u);

}

// The values follow from 44100 frames a second: 22050 is half a second and 158760000 is 44100 *
// 3600, exactly one hour. From there on hours and minutes have two digits, while below it the
// minutes are not padded. Negative frames read as zero.
TEST_F(EditCommands, TimesReadAsMinutesBelowAnHourAndWithHoursFromThere) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "0:00.000"},          {44100, "0:01.000"},          {-5, "0:00.000"},
        {22050, "0:00.500"},      {44100 * 61, "1:01.000"},     {158760000, "01:00:00.000"},
        {44100 * 3599, "59:59.000"}, {44100 * 3725, "01:02:05.000"},
    };
    for (const auto& [frame, text] : cases) EXPECT_EQ(DocumentController::frameIndexToTimeString(frame), text) << frame;
}

TEST_F(EditCommands, DraggingAnEdgeShowsTheBubbleUntilTheEdgeIsLetGo) {
    makeProject(projectName, {200000});
    open(true, countingRows());
    CountingWaveView* v = select(0, {44100, 22050});
    editor->waveViewSelectionGrabUpdate(v, 2);
    auto* bubble = dynamic_cast<PopupBubbleView*>(editor->bubble());
    ASSERT_NE(bubble, nullptr);
    // The text gives the time of the dragged edge and, in brackets, the length: 44100 frames are
    // 1.000 s and 22050 are 0.500 s.
    EXPECT_EQ(bubble->text(), "0:01.000 (+0:00.500)");
    EXPECT_NEAR(bubble->arrowTarget().x, v->indexToX(44100), 0.5);

    // The pointer is not fetched again, so the same bubble has to be reused. It moves to the end
    // of the range, 44100 + 22050 = 66150, which reads as 1.500 s.
    editor->waveViewSelectionGrabUpdate(v, 4);
    EXPECT_EQ(bubble->text(), "0:01.500 (+0:00.500)");
    EXPECT_NEAR(bubble->arrowTarget().x, v->indexToX(66150), 0.5);
    // The editor lets go of the bubble at once, but the view lives on while it dismisses, which
    // the next but one check relies on.
    editor->waveViewSelectionGrabUpdate(v, 0);
    EXPECT_EQ(editor->bubble(), nullptr);
    EXPECT_TRUE(bubble->isDismissing());

    // Moving the whole range: the bubble comes back with the range's ends as the range moves.
    editor->waveViewSelectionGrabUpdate(v, 6);
    // Nothing is shown until the range has really moved; the report of the new selection brings up
    // the bubble.
    EXPECT_EQ(editor->bubble(), nullptr);
    v->setSelection({88200, 22050});
    editor->waveViewSelectedFrom(v);
    bubble = dynamic_cast<PopupBubbleView*>(editor->bubble());
    ASSERT_NE(bubble, nullptr);
    // 88200 is 2.000 s and the end, 88200 + 22050 = 110250, is 2.500 s.
    EXPECT_EQ(bubble->text(), "0:02.000 \u2192 0:02.500");
    editor->waveViewSelectionGrabUpdate(v, 0);
    editor->waveViewInteractions(v, false);
    EXPECT_EQ(editor->bubble(), nullptr);
}

TEST_F(EditCommands, AMovedSelectionShowsTheResultAndCommitsItAsOneStep) {
    makeProject(projectName, {3000});
    open(true, countingRows());
    CountingWaveView* v = select(0, {1000, 1000});

    // Dropped past the end: the remainder, silence up to the drop, the moved frames.
    editor->waveViewRelocated(v, 4000);
    // Each report replaces the one before. The result is worked out from the original track, so
    // the drop at 4000 leaves no trace in the version for 5000.
    editor->waveViewRelocated(v, 5000);
    ASSERT_NE(editor->relocationData(), nullptr);
    const std::vector<int> shown = framesOf(v->wave());
    // 2000 remaining frames, 3000 of silence up to the drop at 5000, and the 1000 moved ones.
    ASSERT_EQ(shown.size(), 6000u);
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 2000), concat({run(0, 1000), run(2000, 1000)}));
    // The gap is checked on raw samples, where an exact 0.0 can only be silence, as even stairs
    // frame 0 is stored slightly above zero.
    std::vector<float> gap(6000);
    v->wave()->write(6000, gap.data());
    EXPECT_EQ(std::count(gap.begin() + 2000, gap.begin() + 5000, 0.0f), 3000);
    EXPECT_EQ(std::vector<int>(shown.begin() + 5000, shown.end()), run(1000, 1000));
    EXPECT_EQ(v->selection(), (fnd::Range{5000, 1000}));
    EXPECT_EQ(editor->getSequence(), v->wave()) << "playback plays the moved version";
    EXPECT_EQ(track(0).sampleCount(), 3000u) << "the project is unchanged while moving";

    editor->waveViewRelocationEnded(v, 5000);
    EXPECT_EQ(editor->relocationData(), nullptr);
    EXPECT_EQ(track(0).sampleCount(), 6000u);
    EXPECT_EQ(v->selection(), (fnd::Range{5000, 1000}));
    EXPECT_EQ(doc().undoManager().undoActionName(), "Move");
    // Two reports and one ending still make a single step, so one undo restores the track.
    editor->undo();
    EXPECT_EQ(framesOf(track(0).sequence()), run(0, 3000));

    // Dropped at the start, or dragged past it: the moved frames lead, then the whole remainder.
    for (std::int64_t drop : {std::int64_t(0), std::int64_t(-250)}) {
        v = select(0, {1000, 1000});
        editor->waveViewRelocated(v, drop);
        editor->waveViewRelocationEnded(v, drop);
        EXPECT_EQ(framesOf(track(0).sequence()), concat({run(1000, 1000), run(0, 1000), run(2000, 1000)})) << drop;
        EXPECT_EQ(v->selection(), (fnd::Range{0, 1000}));
        editor->undo();
    }
}

} // namespace

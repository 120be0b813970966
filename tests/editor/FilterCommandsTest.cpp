// Filters on the editor: the browser's modes, live previews rendered on the preview worker and
// played on player 0, applying under the overlay or reusing a finished preview, inserting at a
// cursor, creating a track from a generator, and the preview transport. Real filters from the
// registry and the real worker throughout.

#include "tests/editor/EditorFixtures.h"

#include "core/model/NotifyingUndoManager.h"
#include "display/ProgressMonitorView.h"
#include "effects/framework/CookTasks.h"
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace edtest;

namespace {

/** The editor with its preview fields open, and the browser's presentation recorded. */
class FilterEditor : public TestEditor {
public:
    using TestEditor::TestEditor;
    using DocumentController::previewWorker_;
    // Keeps the mode and anchor instead of presenting anything, as the base version is not called.
    // The view pointer is stored raw, so it serves for comparing identities and does not keep the
    // sender alive.
    void showFilters(std::int32_t mode, ui::View* sender) override { shown.push_back({mode, sender}); }
    // A settable answer in place of the real popover's state. The reselection case below sets it
    // to true, so that the selection can change while the editor believes the browser is still up.
    bool popoverActive() const override { return popover; }
    // Counts the call and then forwards it, so the toolbar really changes state while a test can
    // check that an apply disables it once and gives it back once.
    void disableToolbar() override {
        ++disabled;
        DocumentController::disableToolbar();
    }
    void enableToolbar() override {
        ++enabled;
        DocumentController::enableToolbar();
    }
    std::vector<std::pair<std::int32_t, ui::View*>> shown;
    bool popover = false;
    int disabled = 0, enabled = 0;
};

/** Holds the worker's thread for a while, as a long render would. */
class BusyTask : public BackgroundWorkerTask {
public:
    // The sleep keeps the task running long enough for a test to apply a filter while the worker
    // is occupied. The flag is set last, so reading true means that the whole task ran and not
    // merely that it began.
    void doBackgroundWork() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        finished = true;
    }
    // Atomic because the worker's thread writes it while the test reads it from the main thread.
    std::atomic<bool> finished{false};
};

// ASSERT_NE needs a function that returns void, so a missing class is reported by name with
// EXPECT_NE and the null pointer still reaches the caller.
std::shared_ptr<VelmoraFilter> registryFilter(const char* className) {
    auto f = FilterDatabase::sharedDatabase().filterNamed(className);
    EXPECT_NE(f, nullptr) << className;
    return f;
}

FilterOptionsDictionary gainOf(double g) { return fnd::Value::dictionary({{"gain", g}}); }

/** Left-channel samples of a sequence. */
std::vector<float> samplesOf(const std::shared_ptr<const WaveSequenceAccess>& s) {
    // The buffer is interleaved, so the left sample of frame i sits at i times the channel count:
    // frame 3 of a stereo sequence is read from data[6]. Only the frames that write() reports are
    // copied, which makes a short read show up as a shorter vector and not as trailing zeros. A
    // null sequence gives an empty vector.
    std::vector<float> out;
    if (!s) return out;
    const std::uint32_t ch = s->audioDescription()->mChannelsPerFrame;
    std::vector<float> data(std::size_t(s->sampleCount()) * ch);
    const std::uint32_t n = s->write(s->sampleCount(), data.data());
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(data[i * ch]);
    return out;
}

/** A stairs frame i scaled by g, as the track holds it. */
float stair(std::uint32_t i, float g = 1.0f) { return g * (float(i) + 0.5f) / 32767.0f; }

// Fixture that holds the same editor twice: as `editor` for the shared helpers and as `filters`
// for the recorded calls and opened fields. Both references, and the browsers, must be let go
// before the editor can be destroyed.
class FilterCommands : public EditorTest {
protected:
    // The filter library is installed before any test body runs, because registryFilter looks its
    // classes up by name in the shared database.
    void SetUp() override {
        EditorTest::SetUp();
        VelmoraInstallFilterLibrary();
    }
    void TearDown() override {
        // Gives apply threads up to 30 s to end before anything they may report to is released.
        // The browsers go next, while the editor is still held, because releasing a browser
        // switches the preview off.
        CookFilterTask::waitForRunningApplies(30.0);
        browsers.clear();
        filters = nullptr;
        EditorTest::TearDown();
    }
    void openFilters() {
        filters = std::make_shared<FilterEditor>("", projectName);
        editor = filters;
        // The row factory must be in place before view() is first asked for, so that the rows are
        // built as counting views, the type that select() hands back to the tests.
        filters->setRowFactory(countingRows());
        filters->view();
        filters->setPlayPauseButton(&button);
        ui::ViewController::setRootViewController(*window, filters);
        fnd::RunLoop::main().runOnce();
    }
    /** A browser of the mode, kept for the test (its release switches the preview off). */
    FilterBrowserController& browser(std::int32_t mode) {
        auto b = std::dynamic_pointer_cast<FilterBrowserController>(filters->filterBrowser(mode));
        EXPECT_NE(b, nullptr);
        browsers.push_back(b);
        return *b;
    }
    /** Lets the worker finish and hands its reports to the editor. */
    void deliverPreviews() {
        // Waiting for the worker is not enough, since its reports reach the editor through the
        // main loop. The second turn runs work that the first one queued.
        ASSERT_TRUE(filters->previewWorker_->waitForAllTasks(30.0));
        fnd::RunLoop::main().runOnce();
        fnd::RunLoop::main().runOnce();
    }
    ProgressMonitorView* overlay() const {
        // Skips a monitor that has already reported, because it stays among the subviews while it
        // fades and would otherwise be taken for a running apply. Null means that no apply is
        // under the overlay.
        for (const auto& v : editor->view()->subviews())
            if (auto* m = dynamic_cast<ProgressMonitorView*>(v.get()); m && !m->reported()) return m;
        return nullptr;
    }
    /** Lets the apply's thread end; the overlay's poll then hands the task to the progress hub,
        and the overlay fades away. */
    void finishApply() {
        // The pointer is taken before the wait, because overlay() stops returning this monitor
        // once it has reported. After the thread ends the operation stands at full progress, yet
        // the monitor learns of it only when virtual time moves on by one poll interval. The last
        // 1.5 s cover the fade.
        ProgressMonitorView* m = overlay();
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(CookFilterTask::waitForRunningApplies(30.0));
        ASSERT_GE(m->operation()->progress(), 1.0f);
        fnd::RunLoop::main().advance(ProgressMonitorView::kPollInterval);
        ASSERT_TRUE(m->reported());
        fnd::RunLoop::main().advance(1.5);
    }
    VelmoraTrack& track(std::uint32_t i) { return *doc().trackAtIndex(i); }

    std::shared_ptr<FilterEditor> filters;
    std::vector<std::shared_ptr<FilterBrowserController>> browsers;
};

// Walks through the three ways to open the browser: "more:" gives mode 0, "generate:" mode 1 and a
// new track mode 2. The first two are anchored at the selected wave view, the third at the sender
// passed in.
TEST_F(FilterCommands, TheBrowserOpensInItsThreeModesAndClosingEndsThePreview) {
    makeProject(projectName, {3000});
    openFilters();
    CountingWaveView* v = select(0, {100, 200});
    ASSERT_TRUE(filters->performAction("more:", nullptr));
    ASSERT_TRUE(filters->performAction("generate:", nullptr));
    auto sender = ui::View::make(ui::Rect{0, 0, 60, 40});
    filters->generateNewTrack(sender.get());
    ASSERT_EQ(filters->shown.size(), 3u);
    EXPECT_EQ(filters->shown[0], std::make_pair(0, v->view().get())) << "anchored at the selection";
    EXPECT_EQ(filters->shown[1], std::make_pair(1, v->view().get()));
    EXPECT_EQ(filters->shown[2], std::make_pair(2, sender.get()));
    // The preview mode is a separate number from the browser's mode: it reads 1 here although the
    // browser was last shown in mode 2, and it goes back to 0 when the browser is dismissed.
    EXPECT_EQ(filters->previewMode(), 1);
    EXPECT_EQ(filters->getSequence(), nullptr) << "a new track has nothing to preview against";

    for (std::int32_t mode : {0, 1, 2}) {
        FilterBrowserController& b = browser(mode);
        EXPECT_EQ(b.browserMode(), mode);
        EXPECT_EQ(b.delegate(), filters.get());
    }

    auto gain = registryFilter("BasicGain");
    const auto options = gainOf(0.5);
    // The last argument asks for playback once the render is done, so false keeps the audio out of
    // this test. The preview is set up twice because the edit menu ends the first one, and the
    // dismissal needs one of its own to end.
    filters->updatePreviewOfFilter(gain.get(), &options, false);
    filters->popupActionMenuForWaveView(v);
    EXPECT_EQ(filters->previewFilter(), nullptr) << "the edit menu ends the preview";
    filters->updatePreviewOfFilter(gain.get(), &options, false);
    filters->dismissFilterBrowser();
    EXPECT_EQ(filters->previewFilter(), nullptr);
    EXPECT_TRUE(filters->previewOptions().isNull());
    EXPECT_EQ(filters->previewMode(), 0);
    // With the mode back at 0, getSequence() answers with the selection's slice again instead of
    // null.
    EXPECT_EQ(filters->getSequence(), filters->previewSlice_);
}

TEST_F(FilterCommands, AnUnchangedApplyUsesTheFinishedPreviewWithoutASecondRender) {
    makeProject(projectName, {3000});
    openFilters();
    CountingWaveView* v = select(0, {1000, 500});
    auto gain = registryFilter("BasicGain");
    const auto options = gainOf(0.5);
    filters->updatePreviewOfFilter(gain.get(), &options, false);
    // The render's report is handed over on a turn of the main loop, so the preview counts as
    // unfinished here however quickly the worker is done.
    EXPECT_FALSE(filters->fullyCooked());
    EXPECT_EQ(filters->cookedPreviewSlice(), filters->previewSlice_) << "the plain slice until the render";
    deliverPreviews();
    ASSERT_TRUE(filters->fullyCooked());
    const auto render = filters->cookedPreviewSlice();
    ASSERT_NE(render, filters->previewSlice_);
    // Positions in the render count from the start of the selection, so its sample 0 is frame 1000
    // of the track at half gain.
    EXPECT_FLOAT_EQ(samplesOf(render).at(0), stair(1000, 0.5f));

    // Capturing starts after the preview has been rendered, so the lines checked below come from
    // the apply alone.
    fnd::LogCapture log;
    const auto same = gainOf(0.5); // an equal dictionary, not the same one
    filters->filterBrowserApplyFilter(browser(0), *gain, &same);
    EXPECT_TRUE(log.contains("Settings unchanged"));
    EXPECT_TRUE(log.contains("Can use?"));
    EXPECT_TRUE(log.contains("Bypass-filtered (Gain)"));
    EXPECT_FALSE(log.contains("CFT")) << "no final render";
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_EQ(filters->disabled, 0);

    const std::vector<float> s = samplesOf(track(0).sequence());
    // The selection covers frames 1000 to 1499. Its first and last frames are halved, while 999
    // and 1500 keep their old values, which would expose a replacement that is one frame off at
    // either end. The total stays at 3000 because the render is as long as the slice it replaces.
    ASSERT_EQ(s.size(), 3000u);
    EXPECT_FLOAT_EQ(s[999], stair(999));
    EXPECT_FLOAT_EQ(s[1000], stair(1000, 0.5f));
    EXPECT_FLOAT_EQ(s[1499], stair(1499, 0.5f));
    EXPECT_FLOAT_EQ(s[1500], stair(1500));
    EXPECT_EQ(v->selection(), (fnd::Range{1000, 500}));
    // The render becomes the plain preview slice, since it is now what the track holds at the
    // selection.
    EXPECT_EQ(filters->previewSlice_, render);
    EXPECT_EQ(filters->previewFilter(), nullptr);
    EXPECT_EQ(doc().undoManager().undoActionName(), "Gain");
    filters->undo();
    EXPECT_FLOAT_EQ(samplesOf(track(0).sequence())[1000], stair(1000));
}

TEST_F(FilterCommands, AChangedOptionOrSelectionRendersAgainUnderTheOverlay) {
    struct Case {
        const char* name;
        double appliedGain;
        fnd::Range applied;
    };
    // Each case changes one thing from the preview of gain 0.5 over frames 1000 to 1499: the first
    // keeps the range and applies 0.25, the second keeps the gain and moves to frames 2000 to
    // 2099.
    const Case cases[] = {
        {"another option", 0.25, {1000, 500}},
        {"another selection", 0.5, {2000, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeProject(projectName, {3000});
        openFilters();
        select(0, {1000, 500});
        filters->popover = true; // the browser stays up while the selection changes
        auto gain = registryFilter("BasicGain");
        const auto previewed = gainOf(0.5);
        filters->updatePreviewOfFilter(gain.get(), &previewed, false);
        deliverPreviews();
        ASSERT_TRUE(filters->fullyCooked());
        // Selecting again would itself make the preview stale, so the first case takes the
        // existing row and leaves its finished render in place. Only the differing option can then
        // force the new render.
        const bool reselected = c.applied.location != 1000;
        CountingWaveView* v = reselected ? select(0, c.applied) : rowView(0);
        if (reselected) {
            EXPECT_FALSE(filters->fullyCooked()) << "the new selection renders anew";
            EXPECT_EQ(filters->cookedPreviewSlice(), filters->previewSlice_);
        }

        fnd::LogCapture log;
        const auto options = gainOf(c.appliedGain);
        filters->filterBrowserApplyFilter(browser(0), *gain, &options);
        ProgressMonitorView* m = overlay();
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->blocking());
        EXPECT_FALSE(m->cancellable());
        ASSERT_NE(m->messageView(), nullptr);
        EXPECT_EQ(m->messageView()->text(), "Gain");
        // The toolbar is disabled once while the apply runs and enabled once after it, which the
        // check of `enabled` below completes.
        EXPECT_EQ(filters->disabled, 1);
        EXPECT_FALSE(log.contains("Bypass-filtered"));
        finishApply();
        EXPECT_TRUE(log.contains("CFT"));
        EXPECT_TRUE(log.contains("Filtered (Gain)"));

        const std::vector<float> s = samplesOf(track(0).sequence());
        // Checks the first frame inside the range and the first one past it: in the second case
        // frame 2000 is halved and frame 2100 is untouched.
        EXPECT_FLOAT_EQ(s[c.applied.location], stair(c.applied.location, float(c.appliedGain)));
        EXPECT_FLOAT_EQ(s[c.applied.location + c.applied.length], stair(c.applied.location + c.applied.length));
        EXPECT_EQ(v->selection(), c.applied);
        EXPECT_EQ(filters->previewRange_, c.applied);
        EXPECT_EQ(filters->cookedPreviewSlice(), nullptr);
        EXPECT_EQ(filters->enabled, 1);
        EXPECT_EQ(doc().undoManager().undoActionName(), "Gain");
        // All owners of the editor are dropped and a second of virtual time passes, so that
        // nothing delayed runs into the next case. The changed name makes that case start from a
        // project of its own.
        editor.reset();
        filters.reset();
        browsers.clear();
        fnd::RunLoop::main().advance(1.0);
        projectName += " again";
    }
}

TEST_F(FilterCommands, ApplyingWhileAPreviewRendersCancelsItAndWaitsForTheWorker) {
    makeProject(projectName, {3000});
    openFilters();
    select(0, {0, 3000});
    // The worker is busy: the preview queues behind.
    auto busy = std::make_shared<BusyTask>();
    filters->previewWorker_->addTask(busy);
    auto gain = registryFilter("BasicGain");
    const auto options = gainOf(0.5);
    filters->updatePreviewOfFilter(gain.get(), &options, false);

    // The call does not return until the worker is idle, which is why the busy task has finished
    // by the next line although nothing here waits for it.
    filters->filterBrowserApplyFilter(browser(0), *gain, &options);
    EXPECT_TRUE(busy->finished) << "the final render starts only once the worker is idle";
    ASSERT_NE(overlay(), nullptr);
    fnd::RunLoop::main().runOnce();
    EXPECT_FALSE(filters->fullyCooked()) << "the cancelled preview is dropped";
    finishApply();
    EXPECT_FLOAT_EQ(samplesOf(track(0).sequence())[10], stair(10, 0.5f));
}

TEST_F(FilterCommands, InsertingAtACursorPutsTheGeneratedAudioThereAndSelectsIt) {
    makeProject(projectName, {3000});
    openFilters();
    // A range of length 0 is a cursor. At 44,100 frames a second the 0.01 s of silence is 441
    // frames, so the track grows from 3000 to 3441. The silence fills frames 1000 to 1440, and the
    // old frame 1000 moves to 1441.
    CountingWaveView* v = select(0, {1000, 0});
    auto silence = registryFilter("SilenceInsert");
    const auto options = fnd::Value::dictionary({{"duration", 0.01}});
    filters->filterBrowserApplyFilter(browser(1), *silence, &options);
    finishApply();
    const std::vector<float> s = samplesOf(track(0).sequence());
    ASSERT_EQ(s.size(), 3441u);
    EXPECT_FLOAT_EQ(s[999], stair(999));
    EXPECT_EQ(s[1000], 0.0f);
    EXPECT_EQ(s[1440], 0.0f);
    EXPECT_FLOAT_EQ(s[1441], stair(1000));
    EXPECT_EQ(v->selection(), (fnd::Range{1000, 441}));
    EXPECT_EQ(doc().undoManager().undoActionName(), "Silence");
}

TEST_F(FilterCommands, CreatingAddsALastTrackNamedAfterTheGenerator) {
    auto noise = registryFilter("WhiteNoiseSynthesiser");
    const auto options = fnd::Value::dictionary({{"duration", 0.5}});

    // A new project: nothing on disk, an empty window.
    openFilters();
    // The window must be empty at first, as that is what lets the new track's 22,050 frames (0.5
    // s) set its end. In the second half it is set to 100 to 20000 beforehand and therefore stays.
    ASSERT_EQ(filters->currentViewStopIndex(), 0u);
    filters->generateNewTrack(nullptr);
    auto busy = std::make_shared<BusyTask>();
    filters->previewWorker_->addTask(busy);
    filters->filterBrowserApplyFilter(browser(2), *noise, &options);
    EXPECT_TRUE(busy->finished) << "no preview runs beside the generator";
    EXPECT_EQ(overlay(), nullptr) << "generated on the main thread";
    ASSERT_EQ(doc().trackCount(), 1u);
    EXPECT_EQ(track(0).name(), "White Noise");
    EXPECT_EQ(track(0).sampleCount(), 22050u);
    EXPECT_EQ(filters->currentViewStartIndex(), 0u);
    EXPECT_EQ(filters->currentViewStopIndex(), 22050u) << "the empty window takes the whole project";
    EXPECT_EQ(filters->previewMode(), 0);
    EXPECT_EQ(doc().undoManager().undoActionName(), "White Noise");
    EXPECT_TRUE(std::filesystem::exists(doc().audioFilePath("")));

    // A selection elsewhere goes; the window stays.
    addTrack(44100, 1, "Long");
    filters->waveViewViewingFrom(nullptr, 100, 20000, 0);
    CountingWaveView* v = select(0, {100, 50});
    filters->filterBrowserApplyFilter(browser(2), *noise, &options);
    ASSERT_EQ(doc().trackCount(), 3u);
    EXPECT_EQ(track(2).name(), "White Noise");
    // A location of NSNotFound means that the row has no selection left, even though the selected
    // track itself was not changed.
    EXPECT_EQ(v->selection().location, fnd::NSNotFound);
    EXPECT_EQ(filters->currentViewStartIndex(), 100u);
    EXPECT_EQ(filters->currentViewStopIndex(), 20000u);
}

TEST_F(FilterCommands, ThePreviewTransportPlaysFromTheStartOrStopsThere) {
    makeProject(projectName, {3000});
    openFilters();
    select(0, {500, 2000});
    filters->filterPreviewTogglePlaying();
    ASSERT_TRUE(filters->audioActive());
    auto* player0 = filters->playerUnits()->at(0).get();
    EXPECT_TRUE(player0->isPlaying());
    // Positions count from the start of the selected slice, so 0 here stands for frame 500 of the
    // track. Toggling while it plays stops the player and rewinds it, so the next toggle does not
    // resume at 300.
    EXPECT_EQ(player0->playPosition(), 0u);
    pump(300);
    EXPECT_EQ(player0->playPosition(), 300u);

    filters->filterPreviewTogglePlaying();
    EXPECT_FALSE(filters->audioActive());
    EXPECT_FALSE(player0->isPlaying());
    EXPECT_EQ(player0->playPosition(), 0u);
    filters->filterPreviewTogglePlaying();
    EXPECT_TRUE(player0->isPlaying());
    EXPECT_EQ(player0->playPosition(), 0u) << "playing again starts at the start";
}

TEST_F(FilterCommands, AFinishedRenderTakesOverPlayerZero) {
    makeProject(projectName, {3000});
    openFilters();
    select(0, {1000, 1000});
    auto gain = registryFilter("BasicGain");
    const auto options = gainOf(0.5);

    // Asked to play when done: player 0 starts although nothing played.
    ASSERT_FALSE(filters->audioActive());
    filters->updatePreviewOfFilter(gain.get(), &options, true);
    deliverPreviews();
    ASSERT_TRUE(filters->audioActive());
    auto* player0 = filters->playerUnits()->at(0).get();
    EXPECT_TRUE(player0->isPlaying());
    std::vector<float> out = pump(4);
    // Frame 1000 at half gain is about 500 steps of 1/32768. The unprocessed slice would give
    // about 1000, far outside the tolerance of 2 steps.
    EXPECT_NEAR(out[0], 500.0f / 32768.0f, 2.0f / 32768.0f) << "player 0 plays the render";

    // A render that arrives during playback goes on from the same place.
    pump(296);
    ASSERT_EQ(player0->playPosition(), 300u);
    const auto louder = gainOf(2.0);
    filters->updatePreviewOfFilter(gain.get(), &louder, false);
    deliverPreviews();
    EXPECT_TRUE(player0->isPlaying());
    EXPECT_EQ(player0->playPosition(), 300u);
    out = pump(2);
    // Position 300 in a selection that starts at 1000 is frame 1300, which doubled gives about
    // 2600 steps. The tolerance of 40 steps is 20 frames at this gain, and the former half-gain
    // render would give about 650.
    EXPECT_NEAR(out[0], 2600.0f / 32768.0f, 40.0f / 32768.0f) << "twice frame 1,300, give or take a block";

    // A render of a selection that went is dropped.
    filters->updatePreviewOfFilter(gain.get(), &options, false);
    editor->waveViewDeselected(rowView(0));
    deliverPreviews();
    EXPECT_FALSE(filters->fullyCooked());
    EXPECT_EQ(filters->cookedPreviewSlice(), nullptr);
}

TEST_F(FilterCommands, AnApplyWithoutAResultLeavesTheTrackAndGivesTheToolbarBack) {
    makeProject(projectName, {3000});
    openFilters();
    CountingWaveView* v = select(0, {1000, 500});
    auto task = CookFilterTask::cook(track(0).sliceFrom(1000, 500), registryFilter("BasicGain"), gainOf(0.5),
                                     doc().audioFilePath(""));
    // The task gets the track and range that a successful apply would carry, so the missing result
    // is the one thing that keeps the completion from changing the track. It is cancelled before
    // it starts and ends without a sequence.
    task->setTrack(doc().trackAtIndex(0));
    task->setRange({1000, 500});
    task->cancel();
    task->start(false);
    ASSERT_EQ(task->resultSequence(), nullptr);
    fnd::LogCapture log;
    // The completion is called directly, without an apply that disabled the toolbar first, so the
    // single enable counted below comes from this call even though nothing was filtered.
    filters->cookFilterTaskCompleted(*task);
    EXPECT_EQ(filters->enabled, 1);
    EXPECT_FALSE(log.contains("Filtered"));
    EXPECT_FLOAT_EQ(samplesOf(track(0).sequence())[1000], stair(1000));
    EXPECT_EQ(v->selection(), (fnd::Range{1000, 500}));
    EXPECT_FALSE(doc().undoManager().canUndo());
}

} // namespace

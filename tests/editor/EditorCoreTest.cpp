// The editor's life: opening, leftover audio, the open marker, saving, memory warnings, settings.

#include "tests/editor/EditorFixtures.h"

#include "core/storage/OrvelWaveDatabase.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/NavigationController.h"
#include "tests/support/TempDir.h"

#include <fstream>

using namespace edtest;
namespace fs = std::filesystem;

namespace {

class EditorCore : public EditorTest {};

// The marker is a file in the project folder that is there while the project counts as open.
// Finding it when opening means that the last session did not close the project.
bool markerExists(const std::string& folder) { return fs::exists(folder + "/open.marker"); }

// An existing folder is enough to take the name, so the next number is used. Loading the view,
// appearing and being released must not create a folder for a project nobody has saved.
TEST_F(EditorCore, ANamelessProjectTakesTheFirstFreeNameAndWritesNothing) {
    fs::create_directories(Document::nameToPath("New Project 1"));
    editor = std::make_shared<TestEditor>("", std::nullopt);
    EXPECT_EQ(doc().name(), "New Project 2");
    EXPECT_FALSE(doc().existsOnDisk());
    editor->view();
    editor->viewWillAppear(false);
    editor.reset();
    EXPECT_FALSE(fs::exists(Document::nameToPath("New Project 2")));
}

// The marker decides what happens to waves that the saved project does not use. With it they may
// be the remains of an interrupted session, so the user is asked; without it they are deleted on
// opening.
TEST_F(EditorCore, LeftoverAudioIsOfferedOnlyAfterAnUncleanCloseAndCollectedOtherwise) {
    struct Case {
        bool marker, leftover;
        bool alert, fileKept;
    } cases[] = {
        {false, true, false, false}, // closed cleanly: deleted at once, no question
        {true, true, true, true},    // not closed cleanly: offered, kept until answered
        {true, false, false, false}, // marker but nothing left over: neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "marker " << c.marker << " leftover " << c.leftover);
        // A longer name in each round gives a fresh project, so neither files nor markers of an
        // earlier case can affect the next.
        projectName += "x";
        makeProject(projectName, {1000}, c.marker);
        std::string leftover = c.leftover ? leaveWaveFile(projectName, "Lost take") : "";
        open(false);
        ui::AlertView* alert = editor->recoveryAlert();
        EXPECT_EQ(alert != nullptr && alert->isVisible(), c.alert);
        if (alert) {
            EXPECT_EQ(alert->tag(), std::int64_t(fnd::fourCC("rcov")));
            EXPECT_EQ(alert->title(), "Recover Audio Files?");
            EXPECT_NE(alert->message().find("decide which to keep.\r\nIf you discard them"), std::string::npos);
            EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Discard");
            EXPECT_EQ(alert->buttonTitleAtIndex(alert->firstOtherButtonIndex()), "Recover");
        }
        // Without a leftover the path is empty and there is no file to look for.
        if (c.leftover) {
            EXPECT_EQ(fs::exists(leftover), c.fileKept);
        }
        // Opening sets the marker in all three cases, including the one that began without it. The
        // track count shows that a leftover is not added before the user has answered.
        EXPECT_TRUE(markerExists(folder()));
        EXPECT_EQ(doc().trackCount(), 1u);
        // Choosing Discard is what allows the leftover to be gone after the release.
        if (alert) alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
        editor.reset();
        // Released: whatever the saved state does not use is gone, and the project is closed.
        if (c.leftover) {
            EXPECT_FALSE(fs::exists(leftover));
        }
        EXPECT_FALSE(markerExists(folder()));
    }
}

TEST_F(EditorCore, RecoverAddsATrackPerRealWaveAndSkipsFilesThatAreNotWaves) {
    makeProject(projectName, {}, true);
    leaveWaveFile(projectName, "Take one", 300);
    leaveWaveFile(projectName, "Take two", 500);
    {
        // The inner block closes the stream, so the text is on disk before the project is opened.
        std::ofstream junk(Document(projectName).audioFilePath("notes.wav"));
        junk << "not audio";
    }
    open();
    ui::AlertView* alert = editor->recoveryAlert();
    ASSERT_NE(alert, nullptr);
    alert->dismissWithClickedButtonIndex(alert->firstOtherButtonIndex(), false);
    // Three files lie unused in the audio folder, but only the two real waves become tracks.
    ASSERT_EQ(doc().trackCount(), 2u);
    // Collected in a set, because the order in which the files are found is not part of what is
    // tested.
    std::set<std::string> names;
    for (const auto& t : doc().tracks()) names.insert(t->name());
    EXPECT_EQ(names, (std::set<std::string>{"Take one", "Take two"}));
    // The empty viewing window now frames the whole project.
    EXPECT_EQ(editor->currentViewStartIndex(), 0u);
    EXPECT_EQ(editor->currentViewStopIndex(), doc().length());
    // The table has one row more than there are tracks.
    EXPECT_EQ(editor->table()->numberOfRowsInSection(0), 3);
}

// Entering the background saves and closes only when the editor is neither playing nor recording.
// The saved track count tells whether a save took place: it stays at 1 while blocked and then
// rises to 2 and 3.
TEST_F(EditorCore, BackgroundSavesAModifiedProjectAndClosesItUnlessPlayingOrRecording) {
    makeProject(projectName, {44100});
    open();
    auto& centre = fnd::NotificationCenter::defaultCenter();
    // The track goes straight into the document, without the editor's commands. The ASSERT inside
    // leaves only the lambda when it fails, not the test.
    auto addTrack = [&] {
        auto wave = stairs(doc().audioFilePath(""), 100);
        doc().addTrack(VelmoraTrack::trackWithOwner(&doc(), OrvelWaveSequence::sequenceWithWave(wave), "New"));
        ASSERT_TRUE(doc().modified());
    };
    addTrack();
    editor->play();
    centre.postNotificationName(kApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(savedTrackCount(), 1u);
    EXPECT_TRUE(markerExists(folder()));
    EXPECT_TRUE(editor->audioActive());

    // Recording is switched on before playback pauses, so that recording alone is what holds back
    // the second save.
    editor->setIsRecording(true);
    editor->pause();
    centre.postNotificationName(kApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(savedTrackCount(), 1u);
    editor->setIsRecording(false);

    fnd::LogCapture log;
    // With both obstacles gone, the same notification now saves, clears the modified state and
    // removes the marker.
    centre.postNotificationName(kApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(log.contains("Autosaving document [bg]"));
    EXPECT_EQ(savedTrackCount(), 2u);
    EXPECT_FALSE(doc().modified());
    EXPECT_FALSE(markerExists(folder()));

    // Becoming active marks the project opened again; termination saves and closes it.
    centre.postNotificationName(kApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(markerExists(folder()));
    addTrack();
    centre.postNotificationName(kApplicationWillTerminateNotification);
    EXPECT_TRUE(log.contains("Autosaving document [term]"));
    EXPECT_EQ(savedTrackCount(), 3u);
    EXPECT_FALSE(markerExists(folder()));
}

// Built by hand instead of with open(), since the editor has to sit in a navigation stack. A plain
// controller lies beneath it so that there is something to pop back to.
TEST_F(EditorCore, LeavingTheNavigationStackSavesButAPresentedScreenDoesNot) {
    makeProject(projectName, {1000});
    editor = std::make_shared<TestEditor>("", projectName);
    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    ui::ViewController::setRootViewController(*window, nav);
    nav->pushViewController(editor, false);
    // Gives work that was put off to the run loop a chance to happen before the test goes on.
    fnd::RunLoop::main().advance(1.0);
    auto wave = stairs(doc().audioFilePath(""), 100);
    doc().addTrack(VelmoraTrack::trackWithOwner(&doc(), OrvelWaveSequence::sequenceWithWave(wave), "New"));

    // The editor is covered but still on the stack, so the new track must not be written yet and
    // the saved count stays at 1.
    editor->presentViewController(std::make_shared<ui::ViewController>(), false);
    fnd::RunLoop::main().advance(1.0);
    EXPECT_EQ(savedTrackCount(), 1u);
    nav->dismissViewControllerAnimated(false);
    fnd::RunLoop::main().advance(1.0);

    // Capturing starts only here, so the message has to come from the pop and not from the earlier
    // presentation.
    fnd::LogCapture log;
    nav->popViewControllerAnimated(false);
    fnd::RunLoop::main().advance(1.0);
    EXPECT_TRUE(log.contains("Saving document"));
    EXPECT_EQ(savedTrackCount(), 2u);
    EXPECT_FALSE(doc().modified());
}

// The settings are read on opening and again when the application becomes active; a change in
// between takes effect only with that notification.
TEST_F(EditorCore, ScrubberGainAndLiveScrubbingFollowTheSettingsWhenActiveAgain) {
    makeProject(projectName, {});
    open();
    EXPECT_FLOAT_EQ(editor->scrubber()->gain(), 0.5f);
    EXPECT_TRUE(editor->liveScrubbing());
    auto& d = fnd::UserDefaults::standardUserDefaults();
    d.setFloat(0.8f, "scrubbing.volume");
    d.setBool(false, "scrubbing.selections");
    fnd::NotificationCenter::defaultCenter().postNotificationName(kApplicationDidBecomeActiveNotification);
    EXPECT_FLOAT_EQ(editor->scrubber()->gain(), 0.8f);
    EXPECT_FALSE(editor->liveScrubbing());
    // A missing volume falls back to 0.5, so removing the key has to undo the 0.8 and not keep it.
    d.removeObjectForKey("scrubbing.volume");
    fnd::NotificationCenter::defaultCenter().postNotificationName(kApplicationDidBecomeActiveNotification);
    EXPECT_FLOAT_EQ(editor->scrubber()->gain(), 0.5f);
}

// The test keeps its own pointers to both outside waves, so being held cannot simply mean that
// someone owns a reference. What counts is use by a player or by a track of the project.
TEST_F(EditorCore, MemoryWarningUnmapsOnlyWavesNobodyHolds) {
    makeProject(projectName, {2000});
    open();
    // One wave outside the project that a player holds, one that nobody holds.
    vtest::TempDir elsewhere("mem");
    auto held = stairs(elsewhere.path(), 1000);
    auto loose = stairs(elsewhere.path(), 1000);
    editor->setPlayer(editor->playerUnits()->at(0).get(), 0, OrvelWaveSequence::sequenceWithWave(held), nullptr);
    // Everything is mapped first, so that a wave found unmapped afterwards was released by the
    // warning.
    held->mapIn();
    loose->mapIn();
    for (const auto& track : doc().tracks())
        for (const auto& wave : track->storedSequence()->onDiskSourceList()) wave->mapIn();
    editor->didReceiveMemoryWarning();
    EXPECT_TRUE(held->isMapped());
    EXPECT_FALSE(loose->isMapped());
    // The project's own waves must stay mapped even though no player was given them here.
    for (const auto& track : doc().tracks())
        for (const auto& wave : track->storedSequence()->onDiskSourceList()) EXPECT_TRUE(wave->isMapped());
}

TEST_F(EditorCore, RecordButtonFollowsInputAvailability) {
    makeProject(projectName, {});
    open();
    ASSERT_NE(editor->recordButton(), nullptr);
    // Changing the input does not reach the button by itself; the notification makes the editor
    // look again, in both directions.
    aud::AudioSessionTestHooks::setInput(true, 1);
    fnd::NotificationCenter::defaultCenter().postNotificationName(kInputAvailabilityNotification);
    EXPECT_TRUE(editor->recordButton()->isEnabled());
    aud::AudioSessionTestHooks::setInput(false, 0);
    fnd::NotificationCenter::defaultCenter().postNotificationName(kInputAvailabilityNotification);
    EXPECT_FALSE(editor->recordButton()->isEnabled());
}

// Playback and the pending check leave work behind that could still call the editor. Running the
// loop past it and posting a notification would then touch a destroyed object; the test passes if
// nothing crashes.
TEST_F(EditorCore, ReleasedEditorCallsNothingLater) {
    makeProject(projectName, {1000});
    open();
    editor->play();
    editor->becameActiveAgain(); // a delayed free-space check is pending
    editor.reset();
    // Pending performs and the poll timer must not reach the released editor.
    fnd::RunLoop::main().advance(2.0);
    fnd::NotificationCenter::defaultCenter().postNotificationName(kApplicationDidBecomeActiveNotification);
    SUCCEED();
}

// Notes what the editor passes to its panel: play and stop in the order of the calls, the last
// cursor position, and the player list. The other overrides do nothing, so calls to them leave no
// trace.
class RecordingPanel : public EditorNavigationPanel {
public:
    void setPlayerUnits(const std::vector<std::shared_ptr<OrvelSequencePlayer>>* p) override { players = p; }
    void updateCursorTo(std::uint32_t p) override { cursor = p; }
    float speedModifier() const override { return 1.0f; }
    void play() override { calls.push_back("play"); }
    void stop() override { calls.push_back("stop"); }
    void waveViewSelection(EditorWaveView*, std::uint32_t, std::uint32_t) override {}
    void showToolbar() override {}
    void setNotificationPause(bool) override {}
    // Points at the editor's own list without owning it, so it is valid only as long as that list
    // exists.
    const std::vector<std::shared_ptr<OrvelSequencePlayer>>* players = nullptr;
    std::uint32_t cursor = 0;
    std::vector<std::string> calls;
};

TEST_F(EditorCore, TheNavigationPanelFollowsTheScreenReader) {
    bool running = true;
    // The probe refers to the local variable, so the test can switch the reader on and off. It
    // must be removed before the variable goes out of scope, as the end of the test does.
    DocumentController::setScreenReaderProbe([&] { return running; });
    DocumentController::setNavigationPanelFactory([](DocumentController*) { return std::make_shared<RecordingPanel>(); });
    makeProject(projectName, {1000});
    open();
    auto* panel = dynamic_cast<RecordingPanel*>(editor->access());
    ASSERT_NE(panel, nullptr);
    // Compares addresses: the panel must get the editor's own list and not a copy, which would
    // miss later changes.
    EXPECT_EQ(panel->players, &*editor->playerUnits());
    editor->play();
    editor->stop();
    EXPECT_EQ(panel->calls.back(), "stop");
    // Searched for and not expected at a fixed place, since only the final "stop" has a set
    // position.
    EXPECT_NE(std::find(panel->calls.begin(), panel->calls.end(), "play"), panel->calls.end());

    // The panel is dropped at the next activation, not when the reader stops. From then on the raw
    // pointer taken above must not be used, so its calls are checked beforehand.
    running = false;
    fnd::NotificationCenter::defaultCenter().postNotificationName(kApplicationDidBecomeActiveNotification);
    EXPECT_EQ(editor->access(), nullptr);
    running = true;
    fnd::NotificationCenter::defaultCenter().postNotificationName(kApplicationDidBecomeActiveNotification);
    EXPECT_NE(editor->access(), nullptr);
    DocumentController::setScreenReaderProbe(nullptr);
    DocumentController::setNavigationPanelFactory(nullptr);
}

} // namespace

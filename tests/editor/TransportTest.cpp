// The editor's audio graph on the shared host and its transport, on the manual device.

#include "tests/editor/EditorFixtures.h"

#include "editor/EditorDisplayPorts.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RtGuard.h"
#include "tests/support/AllocationCounter.h"
#include "platform/ui/Controls.h"

#include <algorithm>

using namespace edtest;

namespace {

class Transport : public EditorTest {};

/** Frame i of the mix of `tracks` staircases, as the mixer sums 16-bit input. */
float mixOf(std::uint32_t i, int tracks) { return float(tracks) * float(i) / 32768.0f; }

TEST_F(Transport, ReadyingSetsUpTheGraphOnceAndOnePlayerPerTrack) {
    makeProject(projectName, {1000, 1000, 1000, 1000});
    open();
    EXPECT_TRUE(DocumentController::audioGraphSetUp());
    Tamburet* host = Tamburet::sharedInstance();
    EXPECT_EQ(host->mixer()->inputBusCount(), 34u);
    UInt32 enabled = 0, size = sizeof enabled;
    ASSERT_EQ(AudioUnitGetProperty(host->hardware()->unit(), kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input,
                                   1, &enabled, &size),
              noErr);
    EXPECT_EQ(enabled, 1u);
    ASSERT_EQ(editor->playerTrackCount(), 4);
    const std::vector<DocumentController::PlayerPtr> before = *editor->playerUnits();

    // Removing the last track removes the last player at the next readying; the others stay.
    doc().removeTrackAtIndex(3);
    editor->readyAudio();
    ASSERT_EQ(editor->playerTrackCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(editor->playerUnits()->at(std::size_t(i)), before[std::size_t(i)]);

    // Every track sounds on its own player; the scrubber's bus is live too.
    editor->play();
    std::vector<float> out = pump(512);
    for (std::uint32_t i : {0u, 1u, 100u, 511u}) {
        EXPECT_EQ(out[2 * i], mixOf(i, 3)) << i;
        EXPECT_EQ(out[2 * i + 1], mixOf(i, 3)) << i;
    }
    editor->stop();
    editor->scrubber()->setSequence(doc().trackAtIndex(0)->sequence());
    Tamburet::sharedInstance()->play();
    editor->scrubber()->setPlayPosition(500);
    out = pump(512);
    EXPECT_NE(*std::max_element(out.begin(), out.end()), 0.0f);
    Tamburet::sharedInstance()->stop();
}

TEST_F(Transport, PlayButtonTapsToggleAndHoldsRestartFromTheStart) {
    makeProject(projectName, {44100});
    open();
    ASSERT_TRUE(button.press && button.tap && button.hold);
    auto position = [&] { return editor->playerUnits()->at(0)->playPosition(); };

    button.press();
    button.tap();
    EXPECT_TRUE(editor->audioActive());
    EXPECT_EQ(button.glyph, "PauseGlyph7.png");
    pump(512);
    pump(512);
    EXPECT_EQ(position(), 1024u);

    button.press(); // pauses at touch-down
    EXPECT_FALSE(editor->audioActive());
    button.tap();
    EXPECT_FALSE(editor->audioActive());
    EXPECT_EQ(position(), 1024u);
    EXPECT_EQ(button.glyph, "PlayGlyph7.png");

    button.press(); // held while paused: from the start, playing
    button.hold();
    EXPECT_TRUE(editor->audioActive());
    EXPECT_EQ(position(), 0u);
    ASSERT_FALSE(editor->messages.empty());
    EXPECT_EQ(editor->messages.back(), "Rewind");
    pump(512);

    button.press(); // held while playing: stopped at the start
    button.hold();
    EXPECT_FALSE(editor->audioActive());
    EXPECT_EQ(position(), 0u);
}

TEST_F(Transport, PollStopsAtTheEndOrRestartsEveryTrackWhenLooping) {
    makeProject(projectName, {600, 1000});
    open();
    int stopped = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(this, kPlaybackStoppedNotification, editor.get(),
                                                         [&](const fnd::Notification&) { ++stopped; });
    editor->play();
    for (int i = 0; i < 3; ++i) pump(512);
    fnd::RunLoop::main().advance(0.1);
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(editor->audioActive());
    EXPECT_EQ(editor->playHead()->alpha(), 0.0);
    for (const auto& p : *editor->playerUnits()) EXPECT_EQ(p->playPosition(), 0u);

    editor->toggleLoop();
    EXPECT_TRUE(editor->autoLooping());
    EXPECT_TRUE(fnd::UserDefaults::standardUserDefaults().boolForKey("playback.looping"));
    editor->play();
    pump(512);
    fnd::RunLoop::main().advance(0.1); // one player still plays: the head follows the furthest
    EXPECT_EQ(editor->playHead()->alpha(), 1.0);
    pump(512);
    pump(512);
    fnd::RunLoop::main().advance(0.1);
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(editor->audioActive());
    for (const auto& p : *editor->playerUnits()) {
        EXPECT_TRUE(p->isPlaying());
        EXPECT_EQ(p->playPosition(), 0u);
    }
    // All tracks restarted together.
    std::vector<float> out = pump(512);
    EXPECT_EQ(out[2 * 300], mixOf(300, 2));
    editor->toggleLoop();
    editor->stop();
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(Transport, APreviewSlicePlaysAloneOnPlayerZero) {
    makeProject(projectName, {2000, 2000});
    open(true, countingRows());
    auto* target = dynamic_cast<CountingWaveView*>(row(1)->waveView().get());
    ASSERT_NE(target, nullptr);
    target->range = {1000, 500};
    editor->targetWaveView_ = target;
    editor->selectedTrackIndex_ = 1;
    editor->previewRange_ = {1000, 500};
    editor->previewSlice_ = doc().trackAtIndex(1)->sliceFrom(1000, 500);
    editor->updateUIForPlayState(false);
    EXPECT_EQ(button.glyph, "PlayRangeGlyph7.png");

    editor->play();
    std::vector<float> out = pump(512);
    EXPECT_EQ(out[0], mixOf(1000, 1));
    EXPECT_EQ(out[2 * 499], mixOf(1499, 1));
    EXPECT_EQ(out[2 * 500], 0.0f);
    EXPECT_FALSE(editor->playerUnits()->at(1)->isPlaying());
    // The row's meters poll player 0.
    EXPECT_TRUE(row(1)->meterLeft()->hasMonitor());
    EXPECT_TRUE(row(1)->meterLeft()->active());
    editor->stop();
    EXPECT_FALSE(row(1)->meterLeft()->active());
}

TEST_F(Transport, PlayHeadFollowsThePositionAcrossRowsOrWithinTheSelectedRow) {
    makeProject(projectName, {100000, 100000, 100000});
    open(true, countingRows());
    const double rowHeight = editor->table()->rowHeight();
    struct Case {
        bool selection;
        std::uint32_t position;
        double left, width, top, height;
    } cases[] = {
        {false, 500, 128, 5, 0, 3 * rowHeight},           // x 5: a head 5 wide at x0
        {false, 5000, 128 + 50 - 16, 16, 0, 3 * rowHeight}, // at most 16 wide, right edge on the position
        {true, 500, 128 + 15 - 15, 15, 2 * rowHeight, rowHeight}, // shifted by the selection's start
    };
    auto* target = dynamic_cast<CountingWaveView*>(row(2)->waveView().get());
    ASSERT_NE(target, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        if (c.selection) {
            target->range = {1000, 500};
            editor->targetWaveView_ = target;
            editor->selectedTrackIndex_ = 2;
            editor->previewRange_ = {1000, 500};
            editor->previewSlice_ = doc().trackAtIndex(2)->sliceFrom(1000, 500);
        }
        editor->updatePlayPosition(c.position);
        const ui::Rect f = editor->playHead()->frame();
        EXPECT_DOUBLE_EQ(f.origin.x, c.left);
        EXPECT_DOUBLE_EQ(f.width(), c.width);
        EXPECT_DOUBLE_EQ(f.origin.y, c.top);
        EXPECT_DOUBLE_EQ(f.height(), c.height);
    }
    editor->updatePlayPosition(0);
    EXPECT_EQ(editor->playHead()->alpha(), 0.0);
}

TEST_F(Transport, TheDisplaysPlayButtonIsDrivenAndLetGoWithTheEditor) {
    makeProject(projectName, {44100});
    auto magic = std::make_shared<MagicPlayButton>(ui::Rect{0, 0, 44, 44});
    PlayButtonPort port(magic);
    editor = std::make_shared<TestEditor>("", projectName);
    editor->setPlayPauseButton(&port);
    ui::ViewController::setRootViewController(*window, editor);
    fnd::RunLoop::main().runOnce();
    ASSERT_TRUE(magic->hasPressAction());
    EXPECT_EQ(magic->target(), &port);
    editor->play();
    EXPECT_TRUE(magic->playing());
    editor->pause();
    EXPECT_FALSE(magic->playing());
    ui::ViewController::setRootViewController(*window, nullptr);
    editor.reset();
    EXPECT_FALSE(magic->hasPressAction());
    EXPECT_EQ(magic->target(), nullptr);
}

TEST_F(Transport, RenderCyclesAllocateNothingWhilePlaying) {
    makeProject(projectName, {3000, 3000, 3000});
    open();
    std::vector<float> out(1024);
    auto cycles = [&] {
        vtest::AllocationCounter allocs;
        for (int i = 0; i < 4; ++i) {
            fnd::RtGuard rt;
            device()->pump(512, nullptr, out.data());
        }
        return allocs.count();
    };
    editor->play();
    EXPECT_TRUE(aud::AudioSession::sharedInstance().isActive());
    EXPECT_EQ(cycles(), 0u);
    editor->scrubber()->setSequence(doc().trackAtIndex(0)->sequence());
    editor->scrubber()->setPlayPosition(1000);
    EXPECT_EQ(cycles(), 0u);
    editor->stop();
    EXPECT_FALSE(aud::AudioSession::sharedInstance().isActive());
}

} // namespace

// The recording screen on the manual device: scripted input frames, the state handshake, the
// file written, the meters, the timer on the virtual clock and the delivery paths.

#include "core/engine/Tamburet.h"
#include "core/model/Document.h"
#include "core/storage/OrvelWave3.h"
#include "editor/EditorPorts.h"
#include "editor/NewRecordingController.h"
#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/audio/units/HardwareIOUnit.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RtGuard.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "platform/ui/alerts/AlertView.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the owner of the recording screen and keeps what the screen reports, so the tests
// can check it afterwards. The counters and the monitoring list grow with each call, while
// lastWave, lastNormalise and isRecording hold the latest value. Holding lastWave as a shared
// pointer keeps a delivered take alive after the screen has moved on.
class FakeRecordingDelegate : public NewRecordingControllerDelegate {
public:
    void recordingControllerFinishedRecording(NewRecordingController*, std::shared_ptr<OrvelWave3> wave,
                                              bool normalise) override {
        // Counted apart from the wave, because a cancelled recording also ends in this call, with
        // a null wave. Tests need both values to tell "not called" from "called with nothing".
        ++finished;
        lastWave = std::move(wave);
        lastNormalise = normalise;
    }
    void recordingControllerSetMonitoring(NewRecordingController*, bool on) override { monitoring.push_back(on); }
    void setIsRecording(bool on) override { isRecording = on; }
    void checkFreeSpace() override { ++freeSpaceChecks; }

    int finished = 0;
    std::shared_ptr<OrvelWave3> lastWave;
    bool lastNormalise = false;
    // Kept as a list so that the order of on and off, and any surplus call, shows in one
    // comparison.
    std::vector<bool> monitoring;
    bool isRecording = false;
    int freeSpaceChecks = 0;
};

/** Left sample k, right sample -k (16-bit values), as floats the device delivers. */
std::vector<float> stereoInput(std::uint32_t frames, int first) {
    // Interleaved, two floats per frame, even when the screen records mono. Values stay inside -1
    // to 1 as long as first + frames does not pass 32768; the largest sample the tests use is
    // 16000 + 511 = 16511.
    std::vector<float> in(std::size_t(frames) * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        in[2 * i] = float(first + int(i)) / 32768.0f;
        in[2 * i + 1] = -float(first + int(i)) / 32768.0f;
    }
    return in;
}

/** The file as libsndfile reads it: channels and interleaved floats. */
std::vector<float> readFile(const std::string& path, int* channels) {
    // An unreadable file gives an empty vector and leaves *channels alone, so callers set it
    // beforehand; with 0 there, the channel check fails cleanly.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(std::size_t(info.frames * info.channels));
    // Counts frames, not single floats, so the buffer needs frames * channels elements.
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    *channels = info.channels;
    return all;
}

// This is 1/32767 rounded to a float: 32769 / 2^30 equals (1 + 2^-15) / 2^15, and the remaining
// part of 1/32767 is too small for a float to hold. Being exact in a float, it lets the file test
// compare samples with == instead of a tolerance.
constexpr float kScale = 32769.0f * 0x1p-30f;

// Each test gets a manual audio device, a virtual clock, cleared defaults and a document of its
// own. A test calls open() to ready a screen, feed() to push frames through the device, and
// recordingToggled() to start or stop a take. Time moves when a test advances the run loop, and
// the audio input comes from what it pumps.
class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        aud::AudioDevices::useManual();
        aud::AudioSessionTestHooks::reset();
        fnd::RunLoop::main().useVirtualClock();
        // Nothing pumps the device while a test is inside the stop call, so the wait for the
        // callback's acknowledgement runs to its limit. A short limit keeps each stop quick.
        NewRecordingController::setStopTimeout(0.02);
        // This value is static and outlives a screen, so a stereo test would otherwise leave its 2
        // behind for the next one.
        NewRecordingController::setLastInputChannelCount(1);
        auto& defaults = fnd::UserDefaults::standardUserDefaults();
        // The tests rely on absent keys, such as normalise counting as on when nothing is stored.
        for (const char* key : {"recording.normalise", "recording.passthru", "recording.existing"})
            defaults.removeObjectForKey(key);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1024, 768});
        window->makeKeyAndVisible();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name goes into the document's name, so tests do not share a folder.
        document = std::make_unique<Document>(std::string("Recordings ") + info->name());
    }
    void TearDown() override {
        // The screen was given raw pointers to the document and the delegate, so it is released
        // first, while both still exist.
        screen.reset();
        for (auto* a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        aud::AudioSessionTestHooks::reset();
        window.reset();
        // The project's folder goes with the test, so a repeated run starts without it.
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing out of TearDown.
        std::filesystem::remove_all(document->path(), ignored);
    }

    /** A screen loaded, on screen and readied (metering). */
    void open(std::uint32_t inputChannels = 1) {
        // The input must be set before the screen is made and readied, since the screen takes its
        // channel count from the session.
        aud::AudioSessionTestHooks::setInput(true, inputChannels);
        screen = std::make_shared<NewRecordingController>("NewRecordingController7", document.get());
        screen->setDelegate(&delegate);
        screen->view();
        screen->viewDidAppear(false);
        fnd::RunLoop::main().advance(0.25); // readying, then the channel count
    }
    aud::ManualDevice* device() {
        return aud::manualDeviceOf(Tamburet::sharedInstance()->hardware()->unit());
    }
    // Pushes one cycle of the ramp through the device and requires that the device accepts it. A
    // failed ASSERT here returns from this helper alone; the calling test goes on.
    void feed(std::uint32_t frames, int first) {
        std::vector<float> in = stereoInput(frames, first), out(std::size_t(frames) * 2);
        ASSERT_NE(device(), nullptr);
        ASSERT_TRUE(device()->pump(frames, in.data(), out.data()));
    }
    std::string takePath() const { return document->audioFilePath(screen->takeFilename()); }

    std::shared_ptr<ui::Window> window;
    std::unique_ptr<Document> document;
    FakeRecordingDelegate delegate;
    std::shared_ptr<NewRecordingController> screen;
};

TEST_F(Recording, CreationNamesTheFileAndReadsTheDefaults) {
    fnd::UserDefaults::standardUserDefaults().setBool(true, "recording.passthru");
    screen = std::make_shared<NewRecordingController>("NewRecordingController7", document.get());
    EXPECT_EQ(screen->title(), "Record New Track");
    EXPECT_EQ(screen->data().capacity, 44100u);
    EXPECT_EQ(screen->data().state.load(), 0);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with "Recording ".
    EXPECT_EQ(screen->tempFilename().rfind("Recording ", 0), 0u);
    EXPECT_TRUE(screen->tempFilename().ends_with(".wav"));
    screen->view();
    EXPECT_EQ(screen->recordingLabel()->text(), "Readying");
    EXPECT_FALSE(screen->recordToggleButton()->isEnabled());
    EXPECT_TRUE(screen->normaliseSwitch()->isOn()); // absent means on
    EXPECT_TRUE(screen->passthruSwitch()->isOn());
    EXPECT_FALSE(screen->monitorOldSwitch()->isOn());
    ASSERT_EQ(screen->meterBarsLeftOrMono().size(), 9u);
    ASSERT_EQ(screen->meterBarsRight().size(), 9u);
    EXPECT_EQ(screen->meterBarsLeftOrMono()[0]->tag(), 101);
    EXPECT_EQ(screen->meterBarsRight()[8]->tag(), 209);
    // Mono: tall left bars, no right bars.
    EXPECT_EQ(screen->meterBarsLeftOrMono()[3]->frame().height(), 36);
    EXPECT_TRUE(screen->meterBarsRight()[3]->isHidden());
    EXPECT_FALSE(screen->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::Portrait));

    // Closing stores the normalise switch, leaves pass-through stored on.
    screen->normaliseSwitch()->setOn(false);
    screen->viewWillDisappear(false);
    // Checks that something is stored before checking its value: a missing key means on, so "off"
    // has to be written explicitly to survive.
    EXPECT_FALSE(fnd::UserDefaults::standardUserDefaults().objectForKey("recording.normalise").isNull());
    EXPECT_FALSE(fnd::UserDefaults::standardUserDefaults().boolForKey("recording.normalise"));
    EXPECT_TRUE(fnd::UserDefaults::standardUserDefaults().boolForKey("recording.passthru"));
}

// Exactly the frames fed between start and stop reach the file, converted with 1/32767; the
// frames metered before the start and after the stop do not.
TEST_F(Recording, CapturesExactlyTheFramesFedWhileRecording) {
    struct Case {
        std::uint32_t channels;
    };
    for (Case c : {Case{1}, Case{2}}) {
        SCOPED_TRACE(c.channels);
        // Assigned in place, so the address handed to each screen stays the same while the counts
        // start again from zero.
        delegate = {};
        open(c.channels);
        ASSERT_EQ(screen->recordingLabel()->text(), "Ready to record");
        ASSERT_EQ(screen->data().channelCount, std::int32_t(c.channels));
        feed(512, 5000); // metering only
        // Frames count as rendered while metering too, so this counter says nothing about what
        // reaches the file.
        EXPECT_EQ(screen->data().framesRendered.load(), 512u);

        screen->recordingToggled();
        ASSERT_TRUE(screen->recording());
        EXPECT_TRUE(delegate.isRecording);
        EXPECT_EQ(screen->recordToggleButton()->currentTitle(), "Stop");
        // As the tests show, state is 0 while metering, 1 while recording, 2 when a stop is
        // requested and 3 once the callback has acknowledged it.
        EXPECT_EQ(screen->data().state.load(), 1);
        feed(512, 0);
        // Continues the ramp where the previous cycle ended, so the take should hold 0 to 811
        // without a gap.
        feed(300, 512);
        screen->recordingToggled(); // nobody pumps: the bounded wait ends the stop
        {
            // After the stop nothing is written (the device is left stopped).
            std::vector<float> in = stereoInput(512, 9000), out(1024);
            // Calls pump directly and ignores its result, because feed() would fail the test if
            // the stopped device refused the cycle.
            device()->pump(512, in.data(), out.data());
        }

        EXPECT_FALSE(screen->recording());
        EXPECT_FALSE(delegate.isRecording);
        EXPECT_EQ(screen->data().state.load(), 0);
        EXPECT_EQ(screen->recordToggleButton()->currentTitle(), "Record");
        ASSERT_EQ(delegate.finished, 1);
        ASSERT_NE(delegate.lastWave, nullptr);
        EXPECT_EQ(delegate.lastWave->sampleCount(), 812u);
        EXPECT_TRUE(delegate.lastNormalise);

        int channels = 0;
        std::vector<float> samples = readFile(takePath(), &channels);
        ASSERT_EQ(channels, int(c.channels));
        ASSERT_EQ(samples.size(), 812u * c.channels);
        for (std::uint32_t i = 0; i < 812; ++i) {
            // The frame index is also the expected 16-bit value. A lost or repeated frame would
            // shift all that follow, and a frame from the metering cycle would show up as 5000 or
            // more.
            EXPECT_EQ(samples[i * c.channels], float(int(i)) * kScale) << i;
            if (c.channels == 2) {
                EXPECT_EQ(samples[i * 2 + 1], -float(int(i)) * kScale) << i;
            }
        }
        delegate.lastWave.reset();
        // Released before the next pass, because open() builds the new screen before its
        // assignment lets go of the old one; two screens would otherwise exist at once.
        screen.reset();
    }
}

TEST_F(Recording, EveryTakeOfAScreenGetsItsOwnFile) {
    open();
    screen->recordingToggled();
    feed(100, 0);
    screen->recordingToggled();
    const std::string first = screen->takeFilename();
    EXPECT_EQ(first, screen->tempFilename());
    // Holds on to the first take, since the second delivery replaces lastWave.
    auto firstWave = delegate.lastWave;
    ASSERT_NE(firstWave, nullptr);

    screen->recordingToggled();
    feed(200, 0);
    screen->recordingToggled();
    EXPECT_NE(screen->takeFilename(), first);
    ASSERT_NE(delegate.lastWave, nullptr);
    EXPECT_EQ(delegate.lastWave->sampleCount(), 200u);
    EXPECT_EQ(firstWave->sampleCount(), 100u); // the first take's file is untouched
}

TEST_F(Recording, TheCallbackAllocatesNothingAndSkipsOversizedCycles) {
    open(2);
    screen->recordingToggled();
    RecordingData& d = screen->data();
    // Both buffers are made before the counter starts, so their own allocations are not counted.
    std::vector<float> in = stereoInput(512, 0), out(1024);
    {
        vtest::AllocationCounter counter;
        fnd::RtGuard guard;
        // Eight cycles of 512 give 4096 frames, checked below both in the rendered counter and in
        // the finished file.
        for (int i = 0; i < 8; ++i) device()->pump(512, in.data(), out.data());
        EXPECT_EQ(counter.count(), 0u);
    }
    EXPECT_EQ(d.framesRendered.load(), 8u * 512u);
    // A cycle longer than the buffer is neither rendered nor written.
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    // One frame more than the capacity of 44100. The callback is called directly and still returns
    // noErr, so an oversized cycle is skipped without being reported as an error.
    EXPECT_EQ(RecordingInputRenderCallback(&d, &flags, &ts, 1, 44101, nullptr), noErr);
    EXPECT_EQ(d.framesRendered.load(), 8u * 512u);
    screen->recordingToggled();
    ASSERT_NE(delegate.lastWave, nullptr);
    EXPECT_EQ(delegate.lastWave->sampleCount(), 8u * 512u);
}

TEST_F(Recording, TheCallbackAcknowledgesAStopAndThenTouchesNothing) {
    open();
    RecordingData& d = screen->data();
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    // Plays the main thread's half of the stop handshake by hand: 2 asks for the stop, and the
    // callback answers with 3 without rendering the cycle.
    d.state.store(2);
    const std::uint32_t before = d.framesRendered.load();
    EXPECT_EQ(RecordingInputRenderCallback(&d, &flags, &ts, 1, 512, nullptr), noErr);
    EXPECT_EQ(d.state.load(), 3);
    EXPECT_EQ(d.framesRendered.load(), before);
    // The state was forced by hand with no stop under way, so it goes back to the resting value
    // before the screen is torn down.
    d.state.store(0);
}

TEST_F(Recording, MetersHalveEachTickAndTheLabelCountsSeconds) {
    open(2);
    feed(512, 16000); // peaks 16511 on both sides
    const auto on = ui::Image::imageNamed("LevelMeter1.png");
    const auto off = ui::Image::imageNamed("LevelMeter0.png");
    ASSERT_NE(on, off);
    fnd::RunLoop::main().advance(0.1);
    // 16511 / 32767 ≈ 0.504: bars 0 to 4 lit.
    EXPECT_EQ(screen->meterBarsLeftOrMono()[4]->image(), on);
    EXPECT_EQ(screen->meterBarsLeftOrMono()[5]->image(), off);
    EXPECT_EQ(screen->meterBarsRight()[4]->image(), on);
    // The tick draws the peak first and halves it afterwards: 16511 becomes 8255. The next tick
    // therefore shows 8255 / 32767, about 0.25, which lights bars 0 to 2.
    EXPECT_EQ(screen->data().peakLeft.load(), 16511 >> 1);
    fnd::RunLoop::main().advance(0.1);
    EXPECT_EQ(screen->meterBarsLeftOrMono()[2]->image(), on);
    EXPECT_EQ(screen->meterBarsLeftOrMono()[3]->image(), off);

    screen->recordingToggled();
    EXPECT_EQ(screen->recordingLabel()->text(), "Recording: 00:00");
    // Ticks come every 0.1 s, so 1.95 s holds 19 of them, one short of the first check; the next
    // 0.1 s brings the twentieth.
    fnd::RunLoop::main().advance(1.95);
    EXPECT_EQ(delegate.freeSpaceChecks, 0);
    fnd::RunLoop::main().advance(0.1);
    EXPECT_EQ(delegate.freeSpaceChecks, 1); // every 20th tick
    fnd::RunLoop::main().advance(123.1);
    EXPECT_EQ(screen->recordingLabel()->text(), "Recording: 02:05");
    // By now 1.95 + 0.1 + 123.1 = 125.15 s have passed, which the label shows as 02:05. That is
    // about 1251 ticks, holding 62 full groups of twenty.
    EXPECT_EQ(delegate.freeSpaceChecks, 62);
    screen->recordingToggled();
    EXPECT_EQ(screen->timer(), nullptr);
    EXPECT_EQ(screen->meterBarsLeftOrMono()[0]->image(), off);
}

TEST_F(Recording, MonitoringFollowsTheExistingTracksSwitch) {
    open();
    screen->monitorOldSwitch()->setOn(true);
    screen->recordingToggled();
    EXPECT_FALSE(screen->monitorOldSwitch()->isEnabled());
    EXPECT_EQ(screen->monitorOldSwitch()->alpha(), 0.5);
    screen->recordingToggled();
    // Exactly one call at the start and one at the stop, in that order.
    EXPECT_EQ(delegate.monitoring, (std::vector<bool>{true, false}));
    EXPECT_TRUE(screen->monitorOldSwitch()->isEnabled());
    EXPECT_EQ(screen->monitorOldSwitch()->alpha(), 1.0);
}

TEST_F(Recording, CancelClosesTheFileAndAddsNothing) {
    open();
    screen->recordingToggled();
    feed(512, 0);
    screen->dismissRecording();
    // Cancelling still calls the delegate once, with a null wave, so a delegate has to accept null
    // as "nothing to add".
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(delegate.lastWave, nullptr);
    EXPECT_FALSE(delegate.isRecording);
    EXPECT_EQ(screen->data().outputFile, nullptr);
    EXPECT_EQ(screen->data().state.load(), 0);
}

TEST_F(Recording, DisappearingDeliversARecordingInProgress) {
    open();
    screen->recordingToggled();
    feed(256, 0);
    screen->viewWillDisappear(false);
    ASSERT_NE(delegate.lastWave, nullptr);
    EXPECT_EQ(delegate.lastWave->sampleCount(), 256u);
    EXPECT_FALSE(delegate.isRecording);
}

TEST_F(Recording, AnInterruptionKeepsTheTakeUntilTheApplicationIsActiveAgain) {
    open();
    screen->recordingToggled();
    feed(400, 0);
    screen->audioSessionInterruptionBegan();
    // The interruption moves the state straight to 3, without waiting for a callback to
    // acknowledge.
    EXPECT_EQ(screen->data().state.load(), 3);
    EXPECT_FALSE(screen->recording());
    EXPECT_TRUE(screen->wasInterrupted());
    EXPECT_EQ(screen->timer(), nullptr);
    // The device still accepts cycles here, so it is the state that keeps these frames out. The
    // take must come out at 400 frames, not 800.
    feed(400, 400); // the callback no longer touches the file
    EXPECT_EQ(delegate.finished, 0);

    // Delivery waits for this notification; until it arrives the delegate has heard nothing of the
    // take.
    fnd::NotificationCenter::defaultCenter().postNotificationName(kApplicationDidBecomeActiveNotification);
    EXPECT_FALSE(screen->wasInterrupted());
    ASSERT_EQ(delegate.finished, 1);
    ASSERT_NE(delegate.lastWave, nullptr);
    EXPECT_EQ(delegate.lastWave->sampleCount(), 400u);
    EXPECT_EQ(screen->data().state.load(), 0);
    auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back()->title(), "Recording Interrupted");
    EXPECT_EQ(alerts.back()->message(),
              "Recording was stopped because another app required exclusive access to audio.");
}

TEST_F(Recording, AChannelChangeWhileRecordingStopsKeepsTheFileAndReadiesAgain) {
    open(1);
    // While metering only the bars change.
    aud::AudioSessionTestHooks::setInput(true, 2);
    // The channel change is handled on the main run loop, so the loop has to run before its
    // effects can be seen.
    fnd::RunLoop::main().advance(0.01);
    EXPECT_EQ(NewRecordingController::lastInputChannelCount(), 2);
    EXPECT_EQ(screen->meterBarsLeftOrMono()[0]->frame().height(), 16);
    EXPECT_FALSE(screen->meterBarsRight()[0]->isHidden());

    screen->recordingToggled();
    feed(300, 0);
    const std::string take = screen->takeFilename();
    aud::AudioSessionTestHooks::setInput(true, 1);
    fnd::RunLoop::main().advance(0.01);
    EXPECT_FALSE(screen->recording());
    // Unlike a normal stop, this one does not hand the take to the delegate; the file simply stays
    // in the document's folder.
    EXPECT_EQ(delegate.finished, 0);
    EXPECT_FALSE(delegate.isRecording);
    EXPECT_TRUE(std::filesystem::exists(document->audioFilePath(take)));
    auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back()->title(), "Recording Stopped");

    // Readied again: the next take is metered and written, mono now, into a new file.
    screen->recordingToggled();
    feed(100, 0);
    screen->recordingToggled();
    EXPECT_NE(screen->takeFilename(), take);
    ASSERT_NE(delegate.lastWave, nullptr);
    EXPECT_EQ(delegate.lastWave->sampleCount(), 100u);
    EXPECT_EQ(delegate.lastWave->channels(), 1u);
}

TEST_F(Recording, AFolderIsMadeWhenTheFirstRecordingStarts) {
    ASSERT_FALSE(document->existsOnDisk());
    open();
    screen->recordingToggled();
    // Checked while the take is still running, so the folder must come from the start of recording
    // and not from the delivery.
    EXPECT_TRUE(document->existsOnDisk());
    screen->recordingToggled();
    ASSERT_NE(delegate.lastWave, nullptr);
    EXPECT_EQ(delegate.lastWave->sampleCount(), 0u); // an empty take is still delivered
}

} // namespace

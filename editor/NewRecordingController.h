#pragma once
// The recording screen: records one new track from the audio input into a float WAV file in the
// open project, meters the input on two bar meters, can pass the input through to the output and
// play the project's tracks while it records.
//
// The screen (main thread) and its input callback (render thread) share one RecordingData. The
// state word is their only coordination:
//   0 metering        the callback renders and measures, writes nothing
//   1 recording       the callback also converts and writes (main CAS 0 -> 1)
//   2 stop requested  main CAS 1 -> 2; the callback's next cycle moves it to 3
//   3 stopped         the callback returns at once; main may close the file, then CAS 3 -> 0
// An interruption stores 3 on main. The main thread waits for 3 only in stopRecording, and only
// for a bounded time: when the callback no longer runs (a lost device), the hardware unit is
// stopped synchronously, which guarantees no further cycle, and the stop goes on.

#include "platform/audio/units/AudioUnit.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/ViewController.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Document;
class NewRecordingController;
class OrvelExtAudioFile;
class OrvelIOUnit;
class OrvelWave3;

namespace fnd {
class Timer;
}
namespace ui {
class Button;
class ImageView;
class Label;
class Switch;
} // namespace ui

/** Shared by the screen and the input callback. Plain data: the callback reads it without locks. */
struct RecordingData {
    static constexpr std::uint32_t kCapacity = 44100;
    static constexpr std::size_t kBufferBytes = std::size_t(kCapacity) * 2 * 4;

    OrvelIOUnit* hardware = nullptr;             ///< the host's hardware unit, not owned
    AudioUnit unit = nullptr;                    ///< its platform unit, read once when readying
    std::int16_t* buffer = nullptr;              ///< kBufferBytes, owned: one cycle, converted in place
    std::uint32_t capacity = 0;                  ///< the most frames one cycle may deliver
    std::atomic<std::uint32_t> framesRendered{0}; ///< frames taken in states 0 and 1
    std::atomic<std::int32_t> state{0};
    std::atomic<std::int32_t> peakLeft{0};
    std::atomic<std::int32_t> peakRight{0};
    std::int32_t channelCount = 1;               ///< channels written to the file
    OrvelExtAudioFile* outputFile = nullptr;     ///< owned; set and cleared only while not recording
    std::atomic<std::uint32_t> framesWritten{0}; ///< frames handed to the file's writer
    std::atomic<std::int32_t> writeFailures{0};  ///< failed asynchronous writes of the take
};

/** The input callback: installed on the hardware unit with the screen's RecordingData. Allocates,
    locks and waits for nothing. */
OSStatus RecordingInputRenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                      AudioBufferList* ioData);

/** The audio session's route-change listener; the client data is the screen. */
void RecordingRouteChangeListener(void* clientData, UInt32 id, UInt32 size, const void* value);

/** What the screen tells the editor. Every operation but the first is optional: the defaults do
    what "not answered" means. Main thread. */
class NewRecordingControllerDelegate {
public:
    virtual ~NewRecordingControllerDelegate() = default;
    /** The new wave, or null when nothing is to be added, and the normalise switch's state. */
    virtual void recordingControllerFinishedRecording(NewRecordingController* controller,
                                                      std::shared_ptr<OrvelWave3> wave, bool normalise) = 0;
    /** YES when a recording starts with the existing tracks audible, NO when a recording stops. */
    virtual void recordingControllerSetMonitoring(NewRecordingController* controller, bool monitoring) {
        (void)controller;
        (void)monitoring;
    }
    /** YES at the start of a recording; NO at every stop, delivered or not. */
    virtual void setIsRecording(bool recording) { (void)recording; }
    /** Every 2 s while recording: the editor checks the free storage. */
    virtual void checkFreeSpace() {}
};

class NewRecordingController : public ui::ViewController, public ui::AlertViewDelegate {
public:
    static constexpr double kTimerInterval = 0.1;
    static constexpr std::uint32_t kFreeSpaceTicks = 20;

    /** The screen for `document` (not owned) with the interface "NewRecordingController7" or
        "NewRecordingController". */
    NewRecordingController(std::string interfaceName, Document* document);
    ~NewRecordingController() override;

    /** The process-wide last input channel count (1 at start-up). */
    static std::int32_t lastInputChannelCount();
    static void setLastInputChannelCount(std::int32_t count);
    /** How long stopRecording waits for the callback to acknowledge (real time, seconds). */
    static void setStopTimeout(double seconds);
    static double stopTimeout();
    /** How the screen registers with the application's interruption listeners; the application
        installs it (true: register, false: unregister). */
    static void setInterruptionRegistrar(std::function<void(NewRecordingController*, bool)> registrar);

    // View controller
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;

    void reflectChannelCountVisually();
    void updateChannelCount();
    void setPassthru(bool on);
    void passthruChanged();
    void monitorOldChanged();
    void readyForRecording();
    void recordingToggled();
    void stopRecording();
    void timerFired();
    void updateMetersLeft(float left, float right);
    /** The cancel action: stops a recording in progress and reports no wave. */
    void dismissRecording();

    // Interruption listener (the application calls these on main)
    void audioSessionInterruptionBegan();
    void audioSessionInterruptionEnded(bool shouldResume) { (void)shouldResume; }
    void onResumeAfterInterrupt();

    void alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int index) override;

    NewRecordingControllerDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(NewRecordingControllerDelegate* d) { delegate_.store(d); }

    // Properties (tests and the presentations)
    bool recording() const { return recording_; }
    bool wasInterrupted() const { return wasInterrupted_; }
    RecordingData& data() { return *data_; }
    const std::string& tempFilename() const { return tempFilename_; }
    /** The file of the current or last take (each take gets a file of its own). */
    const std::string& takeFilename() const { return takeFilename_; }
    ui::Button* recordToggleButton() const { return recordToggleButton_.get(); }
    ui::Label* recordingLabel() const { return recordingLabel_.get(); }
    ui::Switch* normaliseSwitch() const { return normaliseSwitch_.get(); }
    ui::Switch* passthruSwitch() const { return passthruSwitch_.get(); }
    ui::Switch* monitorOldSwitch() const { return monitorOldSwitch_.get(); }
    const std::vector<std::shared_ptr<ui::ImageView>>& meterBarsLeftOrMono() const { return meterBarsLeftOrMono_; }
    const std::vector<std::shared_ptr<ui::ImageView>>& meterBarsRight() const { return meterBarsRight_; }
    fnd::Timer* timer() const { return timer_.get(); }
    std::uint32_t freeSpaceTicker() const { return freeSpaceTicker_; }

    // Outlets, set by the interface builder.
    void setOutlets(std::shared_ptr<ui::Button> button, std::shared_ptr<ui::Label> label,
                    std::shared_ptr<ui::Switch> normalise, std::shared_ptr<ui::Switch> passthru,
                    std::shared_ptr<ui::Switch> monitorOld);

private:
    void startRecording();
    void deliverRecording();
    void stopTimer();
    std::string nextTakeFilename();
    void showAlert(const std::string& title, const std::string& message);

    // Fields, in the order of the screen's data model.
    std::shared_ptr<ui::Button> recordToggleButton_;
    std::shared_ptr<ui::Label> recordingLabel_;
    std::shared_ptr<ui::Switch> normaliseSwitch_;
    std::shared_ptr<ui::Switch> passthruSwitch_;
    std::shared_ptr<ui::Switch> monitorOldSwitch_;
    bool recording_ = false;
    double recordStartTime_ = 0;
    std::shared_ptr<fnd::Timer> timer_;
    std::unique_ptr<RecordingData> data_;
    std::atomic<NewRecordingControllerDelegate*> delegate_{nullptr};
    std::string tempFilename_;
    Document* document_;
    std::vector<std::shared_ptr<ui::ImageView>> meterBarsLeftOrMono_;
    std::vector<std::shared_ptr<ui::ImageView>> meterBarsRight_;
    std::uint32_t freeSpaceTicker_ = 0;
    bool wasInterrupted_ = false;

    std::string takeFilename_;
    std::uint32_t takes_ = 0;
    bool listening_ = false;
    bool readied_ = false;
    std::vector<std::shared_ptr<ui::AlertView>> alerts_;
};

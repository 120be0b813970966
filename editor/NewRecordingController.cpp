/*
 * Runs the screen that records a new track, from the input callback on the render thread to the
 * finished wave handed to the delegate. The callback meters each input block and, during a take,
 * converts it to float and queues it for the file. Both threads share a RecordingData record whose
 * state goes 0 idle, 1 writing, 2 stop asked, 3 stopped, and back to 0. readyForRecording installs
 * the callback, startRecording opens the file and sets 1, stopRecording waits for 3 before it
 * removes the callback and closes the file, and deliverRecording then opens the result.
 */
#include "editor/NewRecordingController.h"

#include "core/engine/Tamburet.h"
#include "core/model/Document.h"
#include "core/storage/OrvelExtAudioFile.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveDatabase.h"
#include "editor/EditorPorts.h"
#include "platform/audio/files/AudioFile.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RtGuard.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/Interface.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

namespace {

constexpr const char* kNormaliseKey = "recording.normalise";
constexpr const char* kPassthruKey = "recording.passthru";
constexpr const char* kExistingKey = "recording.existing";
// The mixer input that carries the live microphone while passthrough is on; setPassthru and
// readyForRecording must use the same one, or a disconnect would miss the connection.
constexpr UInt32 kPassThroughBus = 32;
constexpr const char* kMeterOn = "LevelMeter1.png";
constexpr const char* kMeterOff = "LevelMeter0.png";

// Outlives the screens, so a new one starts with the channel count the last one found, or with
// mono at first.
std::atomic<std::int32_t> gLastInputChannelCount{1};
std::atomic<double> gStopTimeout{0.5};
// Empty until setInterruptionRegistrar is called, so callers test it first. Its flag is true to
// register a screen and false to take it out.
std::function<void(NewRecordingController*, bool)>& registrar() {
    static std::function<void(NewRecordingController*, bool)> fn;
    return fn;
}

std::string dateText() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // UTC, which is what makes the fixed +0000 in the text true.
    gmtime_r(&now, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

/** The input as the hardware delivers it to the callback: 16-bit interleaved stereo. */
StreamDescription inputFormat() { return StreamDescription::int16Format(44100, 2); }

/** Plain meter artwork, drawn once when the resources have none. */
void registerMeterArtwork() {
    static bool done = false;
    if (done) return;
    done = true;
    // Artwork that can already be found under the name wins over the drawn one.
    if (!ui::Image::imageNamed(kMeterOn))
        ui::Image::registerNamed(kMeterOn, [] { return ui::Image::filled({16, 36}, ui::Color(0.2, 0.9, 0.3)); });
    if (!ui::Image::imageNamed(kMeterOff))
        ui::Image::registerNamed(kMeterOff, [] { return ui::Image::filled({16, 36}, ui::Color(0.15, 0.2, 0.15)); });
}

std::vector<ui::ViewPtr> buildRecordingInterface(const std::any& owner) {
    auto* vc = ui::Interface::ownerAs<ui::ViewController>(owner);
    // Null when the owner is another kind of controller; the views are then built and returned
    // without being wired to anything.
    auto* screen = dynamic_cast<NewRecordingController*>(vc);
    auto root = ui::View::make(ui::Rect{0, 0, 320, 320});
    auto button = std::make_shared<ui::Button>(ui::Rect{110, 250, 100, 44}, ui::Button::Type::RoundedRect);
    button->setTitle(fnd::L("Record"));
    auto label = std::make_shared<ui::Label>(ui::Rect{20, 20, 280, 24});
    auto normalise = std::make_shared<ui::Switch>(ui::Rect{220, 130, 79, 27});
    auto passthru = std::make_shared<ui::Switch>(ui::Rect{220, 165, 79, 27});
    auto monitorOld = std::make_shared<ui::Switch>(ui::Rect{220, 200, 79, 27});
    for (auto v : std::vector<ui::ViewPtr>{button, label, normalise, passthru, monitorOld}) root->addSubview(v);
    // Nine bars for each channel, 20 points apart. The tags 101 to 109 for the left row and 201 to
    // 209 for the right are how viewDidLoad finds them again, so both places must change together.
    for (int i = 0; i < 9; ++i) {
        auto left = std::make_shared<ui::ImageView>(ui::Rect{20.0 + 20 * i, 60, 16, 16});
        left->setTag(101 + i);
        root->addSubview(left);
        auto right = std::make_shared<ui::ImageView>(ui::Rect{20.0 + 20 * i, 80, 16, 16});
        right->setTag(201 + i);
        root->addSubview(right);
    }
    if (screen) {
        screen->setView(root);
        screen->setOutlets(button, label, normalise, passthru, monitorOld);
        button->addTarget(screen, "recordingToggled:", ui::ControlEventTouchUpInside,
                          [screen](ui::Control*) { screen->recordingToggled(); });
        passthru->addTarget(screen, "passthruChanged", ui::ControlEventValueChanged,
                            [screen](ui::Control*) { screen->passthruChanged(); });
        monitorOld->addTarget(screen, "monitorOldChanged", ui::ControlEventValueChanged,
                              [screen](ui::Control*) { screen->monitorOldChanged(); });
    }
    return {root};
}

void registerInterfaces() {
    // Both names share one builder, and a name that is already registered keeps the builder it
    // has.
    for (const char* name : {"NewRecordingController7", "NewRecordingController"})
        if (!ui::Interface::isRegistered(name)) ui::Interface::registerBuilder(name, buildRecordingInterface);
}

} // namespace

// Render thread ---------------------------------------------------------------------------------

OSStatus RecordingInputRenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                      AudioBufferList* ioData) {
    (void)ioData;
    auto* d = static_cast<RecordingData*>(inRefCon);
    // Acknowledge a stop. A CAS, not an add, so that a 3 stored by an interruption stays 3.
    std::int32_t expected = 2;
    d->state.compare_exchange_strong(expected, 3, std::memory_order_acq_rel);
    // Read once and used for the whole block, so a stop asked for in the middle takes effect at
    // the next callback. When a callback turns 2 into 3, the previous block has been queued and no
    // later one touches the file, which is what stopRecording waits for.
    const std::int32_t state = d->state.load(std::memory_order_acquire);
    if (state >= 3) return noErr;
    const UInt32 n = inNumberFrames;
    // A block larger than the buffer is passed over whole, neither metered nor written.
    if (n > d->capacity) return noErr;

    // The input is always 16-bit interleaved stereo, whatever the file's channel count.
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 2;
    // Two channels of 2 bytes each: 512 frames take 2048 bytes here. The stereo conversion below
    // grows them in place to 4096, so the buffer must hold 8 bytes per frame of capacity.
    list.mBuffers[0].mDataByteSize = n * 4;
    list.mBuffers[0].mData = d->buffer;
    const OSStatus status = AudioUnitRender(d->unit, ioActionFlags, inTimeStamp, inBusNumber, n, &list);
    if (status != noErr) fnd::RtLog::post("AU Error %d / %x", double(status), double(UInt32(status)));

    const std::int16_t* s = d->buffer;
    std::int32_t peakL = 0, peakR = 0;
    for (UInt32 i = 0; i < n; ++i) {
        peakL = std::max(peakL, std::abs(std::int32_t(s[2 * i])));
        peakR = std::max(peakR, std::abs(std::int32_t(s[2 * i + 1])));
    }
    // The callback raises a peak and timerFired lowers it, so a short peak between two timer ticks
    // still shows on the meter.
    if (peakL > d->peakLeft.load(std::memory_order_relaxed)) d->peakLeft.store(peakL, std::memory_order_relaxed);
    if (d->channelCount == 2 && peakR > d->peakRight.load(std::memory_order_relaxed))
        d->peakRight.store(peakR, std::memory_order_relaxed);

    if (state == 1 && d->outputFile) {
        // 32769 / 2^30 is 1 / 32767 to within about one part in 10^9, so a sample of 32767 becomes
        // 1.0 and -32768 lands just beyond -1.0.
        const float scale = 32769.0f * 0x1p-30f;
        auto* bytes = reinterpret_cast<unsigned char*>(d->buffer);
        if (d->channelCount == 1) {
            // Left sample i sits at byte 4i, exactly where float i goes: read before written.
            for (UInt32 i = 0; i < n; ++i) {
                std::int16_t v;
                std::memcpy(&v, bytes + 4 * std::size_t(i), 2);
                const float f = float(v) * scale;
                std::memcpy(bytes + 4 * std::size_t(i), &f, 4);
            }
        } else {
            // Backwards, so that no 16-bit sample is overwritten before it is read.
            for (std::size_t i = 2 * std::size_t(n); i-- > 0;) {
                // With n = 512 the first pass reads bytes 2046 and 2047 and writes 4092 to 4095;
                // the last reads bytes 0 and 1 and writes 0 to 3.
                std::int16_t v;
                std::memcpy(&v, bytes + 2 * i, 2);
                const float f = float(v) * scale;
                std::memcpy(bytes + 4 * i, &f, 4);
            }
        }
        // The write is queued because this thread must not wait for storage. A failure is just
        // counted, in blocks rather than frames, and stopRecording logs the count.
        if (OrvelExtAudioFileWriteAsync(d->outputFile, d->buffer, n) == noErr)
            d->framesWritten.fetch_add(n, std::memory_order_relaxed);
        else
            d->writeFailures.fetch_add(1, std::memory_order_relaxed);
    }
    d->framesRendered.fetch_add(n, std::memory_order_relaxed);
    return noErr;
}

void RecordingRouteChangeListener(void* clientData, UInt32 id, UInt32 size, const void* value) {
    (void)id;
    (void)size;
    (void)value;
    // The pointer is the controller that viewDidLoad registered; the destructor removes the
    // listener with the same pointer, so the two must stay paired.
    static_cast<NewRecordingController*>(clientData)->updateChannelCount();
}

// Main thread -----------------------------------------------------------------------------------

std::int32_t NewRecordingController::lastInputChannelCount() { return gLastInputChannelCount.load(); }
void NewRecordingController::setLastInputChannelCount(std::int32_t count) { gLastInputChannelCount.store(count); }
void NewRecordingController::setStopTimeout(double seconds) { gStopTimeout.store(seconds); }
double NewRecordingController::stopTimeout() { return gStopTimeout.load(); }
void NewRecordingController::setInterruptionRegistrar(std::function<void(NewRecordingController*, bool)> fn) {
    registrar() = std::move(fn);
}

NewRecordingController::NewRecordingController(std::string interfaceName, Document* document)
    : ui::ViewController(std::move(interfaceName)), data_(std::make_unique<RecordingData>()), document_(document) {
    // The builders must be in place before the view is first loaded, since loading looks the
    // interface up by name.
    registerInterfaces();
    registerMeterArtwork();
    setTitle(fnd::L("Record New Track"));
    data_->capacity = RecordingData::kCapacity;
    data_->buffer = new std::int16_t[RecordingData::kBufferBytes / 2]();
    data_->channelCount = lastInputChannelCount();
    // Kept in the record so that stopRecording and the destructor work on the same unit the
    // callback was installed on.
    data_->hardware = Tamburet::sharedInstance()->hardware();
    // The screen's address and the time keep names of different screens apart. nextTakeFilename
    // relies on the four characters ".wav" at the end.
    tempFilename_ = fnd::format("%@ %p %@.wav", fnd::L("Recording"), static_cast<const void*>(this), dateText());
}

NewRecordingController::~NewRecordingController() {
    // The observer, the delayed calls, the route listener and the timer all hold this pointer, so
    // they go before anything is torn down.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    if (listening_) {
        AudioSessionRemovePropertyListenerWithUserData(kAudioSessionProperty_AudioRouteChange,
                                                       RecordingRouteChangeListener, this);
        if (registrar()) registrar()(this, false);
    }
    stopTimer();
    // The callback must be gone before its record goes.
    if (recording_ || data_->state.load() != 0) stopRecording();
    if (data_->hardware && data_->hardware->unit()) {
        // A screen that was readied but did not record still has its callback installed. The
        // comparison with data_ leaves the unit alone when another screen has put in its own
        // callback since.
        OrvelIOUnit* io = data_->hardware;
        AURenderCallbackStruct current{};
        UInt32 size = sizeof current;
        if (AudioUnitGetProperty(io->unit(), kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                 &current, &size) == noErr &&
            current.inputProcRefCon == data_.get()) {
            Tamburet::sharedInstance()->stop();
            io->uninitialise();
            io->disableRecording();
            io->initialise();
        }
    }
    delete data_->outputFile;
    delete[] data_->buffer;
    // An alert still on screen would otherwise report its dismissal to a destroyed controller.
    for (auto& a : alerts_) a->setDelegate(nullptr);
}

void NewRecordingController::setOutlets(std::shared_ptr<ui::Button> button, std::shared_ptr<ui::Label> label,
                                        std::shared_ptr<ui::Switch> normalise, std::shared_ptr<ui::Switch> passthru,
                                        std::shared_ptr<ui::Switch> monitorOld) {
    recordToggleButton_ = std::move(button);
    recordingLabel_ = std::move(label);
    normaliseSwitch_ = std::move(normalise);
    passthruSwitch_ = std::move(passthru);
    monitorOldSwitch_ = std::move(monitorOld);
}

void NewRecordingController::loadView() { ui::ViewController::loadView(); }

void NewRecordingController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    recordingLabel_->setText(fnd::L("Readying"));
    recordToggleButton_->setEnabled(false);
    meterBarsLeftOrMono_.clear();
    meterBarsRight_.clear();
    for (int i = 0; i < 9; ++i) {
        // Gives a shared pointer to the tagged image view, or null when the interface lacks it.
        // Missing bars are left out of the lists, so the meters work with fewer than nine.
        auto find = [this](int tag) {
            ui::View* v = view()->viewWithTag(tag);
            auto* iv = dynamic_cast<ui::ImageView*>(v);
            return iv ? std::static_pointer_cast<ui::ImageView>(iv->shared_from_this()) : nullptr;
        };
        if (auto l = find(101 + i)) meterBarsLeftOrMono_.push_back(l);
        if (auto r = find(201 + i)) meterBarsRight_.push_back(r);
    }
    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    // A missing setting means on, which boolForKey alone could not tell from a saved false.
    const fnd::Value normalise = defaults.objectForKey(kNormaliseKey);
    normaliseSwitch_->setOn(normalise.isNull() ? true : defaults.boolForKey(kNormaliseKey));
    passthruSwitch_->setOn(defaults.boolForKey(kPassthruKey));
    monitorOldSwitch_->setOn(defaults.boolForKey(kExistingKey));
    reflectChannelCountVisually();
    updateMetersLeft(0, 0);
    // The view can be loaded more than once, but the listener, the registrar and the observer are
    // set up just the first time.
    if (!listening_) {
        AudioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange, RecordingRouteChangeListener, this);
        if (registrar()) registrar()(this, true);
        fnd::NotificationCenter::defaultCenter().addObserver(this, kApplicationDidBecomeActiveNotification, nullptr,
                                                             [this](const fnd::Notification&) {
                                                                 onResumeAfterInterrupt();
                                                             });
        listening_ = true;
    }
}

void NewRecordingController::viewDidUnload() {
    if (registrar()) registrar()(this, false);
    ui::ViewController::viewDidUnload();
}

bool NewRecordingController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const {
    return ui::isLandscape(o);
}

void NewRecordingController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // Delayed a little and cancelled by viewWillDisappear, so a screen that goes away at once does
    // not start the input.
    fnd::RunLoop::main().performSelector(this, "readyForRecording", 0.1, [this] { readyForRecording(); });
}

void NewRecordingController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    fnd::RunLoop::main().cancelPreviousPerformRequests(this);
    if (recording_) {
        // Leaving the screen ends a running take as the Stop button does: it is kept and
        // delivered.
        stopRecording();
        monitorOldSwitch_->setEnabled(true);
        monitorOldSwitch_->setAlpha(1.0);
        deliverRecording();
    } else {
        stopTimer();
    }
    // Takes the microphone out of the mix but leaves the switch and its saved setting alone, so
    // readyForRecording connects it again when the screen returns.
    if (passthruSwitch_ && passthruSwitch_->isOn()) setPassthru(false);
    // The normalise switch has no change action of its own; its setting is saved here.
    if (normaliseSwitch_) fnd::UserDefaults::standardUserDefaults().setBool(normaliseSwitch_->isOn(), kNormaliseKey);
    if (auto* d = delegate()) d->setIsRecording(false);
}

void NewRecordingController::reflectChannelCountVisually() {
    const bool mono = lastInputChannelCount() < 2;
    for (auto& bar : meterBarsLeftOrMono_) {
        ui::Rect f = bar->frame();
        // In mono the left bars cover both rows: the rows start at 60 and 80 and are 16 high, so
        // 60 to 96 makes 36.
        f.size.height = mono ? 36 : 16;
        bar->setFrame(f);
    }
    for (auto& bar : meterBarsRight_) bar->setHidden(mono);
}

void NewRecordingController::updateChannelCount() {
    const UInt32 inputs = aud::AudioSession::sharedInstance().currentHardwareInputNumberOfChannels();
    // The app works with one or two channels: 0 inputs count as mono, 6 as stereo.
    const std::int32_t count = inputs < 2 ? 1 : 2;
    if (count == lastInputChannelCount()) return;
    const bool wasRecording = recording_;
    // The take stops before the count changes, because the callback picks its sample layout by
    // that count and the open file was created for the old one.
    if (wasRecording) stopRecording();
    setLastInputChannelCount(count);
    data_->channelCount = count;
    reflectChannelCountVisually();
    if (wasRecording) {
        // The take is kept in its own file and the user is told; the next take gets a new file.
        monitorOldSwitch_->setEnabled(true);
        monitorOldSwitch_->setAlpha(1.0);
        showAlert(fnd::L("Recording Stopped"),
                  fnd::format(fnd::L("The audio input changed, so the recording was stopped. It was kept as \"%@\" "
                                     "in the project's audio folder."),
                              takeFilename_));
        // This schedules updateChannelCount again, which returns at its first test unless the
        // count has changed once more.
        readyForRecording();
    }
}

void NewRecordingController::setPassthru(bool on) {
    Tamburet* host = Tamburet::sharedInstance();
    // Connections are changed while the host is stopped and the unit uninitialised. On return the
    // host is playing, whatever it did before the call.
    host->stop();
    host->hardware()->uninitialise();
    if (on)
        host->connect(host->hardware(), 1, host->mixer(), kPassThroughBus);
    else
        host->disconnect(host->hardware(), 1, host->mixer(), kPassThroughBus);
    host->hardware()->initialise();
    host->play();
}

void NewRecordingController::passthruChanged() {
    fnd::UserDefaults::standardUserDefaults().setBool(passthruSwitch_->isOn(), kPassthruKey);
    setPassthru(passthruSwitch_->isOn());
}

void NewRecordingController::monitorOldChanged() {
    fnd::UserDefaults::standardUserDefaults().setBool(monitorOldSwitch_->isOn(), kExistingKey);
}

void NewRecordingController::readyForRecording() {
    Tamburet* host = Tamburet::sharedInstance();
    OrvelIOUnit* io = host->hardware();
    host->stop();
    io->uninitialise();
    // The callback gets the bare address of the record, so data_ must live for as long as the
    // callback is installed.
    const AURenderCallbackStruct callback{RecordingInputRenderCallback, data_.get()};
    const StreamDescription format = inputFormat();
    io->enableRecordingVia(&callback, &format);
    data_->hardware = io;
    // Set before the unit is initialised and playback starts, because the callback pulls its input
    // through it.
    data_->unit = io->unit();
    if (passthruSwitch_ && passthruSwitch_->isOn()) host->connect(io, 1, host->mixer(), kPassThroughBus);
    if (!host->mixer()->initialised()) host->mixer()->initialise();
    io->initialise();
    host->play();
    readied_ = true;
    recordingLabel_->setText(fnd::L("Ready to record"));
    recordToggleButton_->setEnabled(true);
    // The screen can be readied several times; without this a second timer would run and the
    // meters would fall twice as fast.
    stopTimer();
    timer_ = fnd::Timer::timerWithTimeInterval(kTimerInterval, this, "timerFired:", true,
                                               std::function<void()>([this] { timerFired(); }));
    fnd::RunLoop::main().addTimer(timer_, fnd::RunLoopMode::Common);
    // Looks at the channel count again shortly after the restart, in case the input that came up
    // differs from the last one known.
    fnd::RunLoop::main().performSelector(this, "updateChannelCount", 0.1, [this] { updateChannelCount(); });
}

std::string NewRecordingController::nextTakeFilename() {
    // Each take writes a file of its own: an earlier take may be a live wave of the project, and
    // writing over a mapped file would change its samples under it.
    const std::string folder = document_->audioFilePath("");
    for (;;) {
        ++takes_;
        std::string name = tempFilename_;
        // The ".wav" is cut off and the number goes before it: the second take of "A.wav" is "A
        // 2.wav".
        if (takes_ > 1) name = fnd::format("%@ %u.wav", tempFilename_.substr(0, tempFilename_.size() - 4), takes_);
        const std::string path = document_->audioFilePath(name);
        std::error_code ec;
        // A name is free when no file has it and the wave database does not know its path either;
        // otherwise the loop tries the next number.
        if (!std::filesystem::exists(path, ec) && !OrvelWaveDatabase::sharedInstance().lookupWaveForPath(path))
            return name;
    }
}

void NewRecordingController::recordingToggled() {
    if (!recording_) {
        startRecording();
        return;
    }
    // The file must be closed before deliverRecording opens it, so the stop comes first.
    stopRecording();
    monitorOldSwitch_->setEnabled(true);
    monitorOldSwitch_->setAlpha(1.0);
    deliverRecording();
}

void NewRecordingController::startRecording() {
    wasInterrupted_ = false;
    if (recordToggleButton_->accessibilityTraits() != ui::AccessibilityTraitNone) {
        recordToggleButton_->setAccessibilityTraits(recordToggleButton_->accessibilityTraits() |
                                                    ui::AccessibilityTraitPlaysSound);
        recordToggleButton_->setAccessibilityLabel(std::string());
    }
    // A stop leaves the host stopped without the input callback: a further take on the same
    // screen readies it again first.
    if (!readied_) readyForRecording();
    // The document must exist before a path in its audio folder is used to create the file.
    document_->ensureDocumentExists();
    takeFilename_ = nextTakeFilename();
    // The file's channel count must equal the one in the record, since the callback lays out its
    // floats by the latter.
    const StreamDescription format = StreamDescription::workingFormat(std::uint32_t(data_->channelCount));
    auto file = OrvelExtAudioFileCreate(document_->audioFilePath(takeFilename_), kAudioFileWAVEType, &format);
    if (!file || !file->file) {
        // Nothing would be written: stay metering and say so.
        fnd::Log("Cannot create the recording file %@", takeFilename_);
        showAlert(fnd::L("Cannot Record"),
                  fnd::L("The recording file could not be created. Check that there is free storage."));
        // recording_ is still false and the state still 0, so the callback goes on metering and
        // the user can try again.
        return;
    }
    // Must come before the state becomes 1, as the callback queues its writes from the render
    // thread.
    OrvelExtAudioFileEnableAsyncWrite(file.get());
    delete data_->outputFile;
    data_->outputFile = file.release();
    data_->framesWritten.store(0);
    data_->writeFailures.store(0);

    recordToggleButton_->setTitle(fnd::L("Stop"));
    recordingLabel_->setText(fnd::L("Recording: 00:00"));
    recordStartTime_ = fnd::RunLoop::main().now();
    freeSpaceTicker_ = 0;
    recording_ = true;
    if (auto* d = delegate()) d->setIsRecording(true);
    data_->framesRendered.store(0);
    if (monitorOldSwitch_->isOn())
        if (auto* d = delegate()) d->recordingControllerSetMonitoring(this, true);
    // This comes after the file and the counters are in place: once the callback sees 1 it uses
    // them without any lock. The setting for existing tracks is then locked until the take ends.
    std::int32_t expected = 0;
    data_->state.compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
    monitorOldSwitch_->setEnabled(false);
    monitorOldSwitch_->setAlpha(0.5);
}

void NewRecordingController::stopRecording() {
    stopTimer();
    updateMetersLeft(0, 0);
    Tamburet* host = Tamburet::sharedInstance();
    OrvelIOUnit* io = data_->hardware ? data_->hardware : host->hardware();
    // An interrupted take comes here with recording_ false and the state already 3, so there is
    // nothing to wait for.
    if (recording_) {
        std::int32_t expected = 1;
        data_->state.compare_exchange_strong(expected, 2, std::memory_order_seq_cst);
        // The wait blocks the main thread, by default for at most about 0.5 seconds, looking every
        // 200 microseconds. Normally the next input callback answers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(stopTimeout());
        while (data_->state.load(std::memory_order_acquire) < 3) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // The callback no longer runs (the device went away): a synchronous stop makes sure
                // it never will during this stop, so the file can be closed.
                fnd::Log("The input did not acknowledge the stop; stopping the device");
                host->stop();
                data_->state.store(3, std::memory_order_seq_cst);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    if (auto* d = delegate()) d->recordingControllerSetMonitoring(this, false);
    // The host stays stopped after this and the input callback is gone, which readied_ records so
    // that the next take installs it again.
    host->stop();
    io->uninitialise();
    io->disableRecording();
    io->initialise();
    readied_ = false;
    if (recordToggleButton_) recordToggleButton_->setTitle(fnd::L("Record"));
    if (recordingLabel_) recordingLabel_->setText(fnd::L("Ready to record"));
    recording_ = false;
    // Deleted after the callback has been removed, so the render thread cannot hold the pointer
    // any more.
    if (data_->outputFile) {
        if (data_->writeFailures.load() > 0)
            fnd::Log("The recording lost %d blocks to failed writes", data_->writeFailures.load());
        delete data_->outputFile;
        data_->outputFile = nullptr;
    }
    // Any stop clears the editor's mark, delivered or not, so backgrounding saves again.
    if (auto* d = delegate()) d->setIsRecording(false);
    // Back to idle, because startRecording moves the state to 1 just from 0.
    std::int32_t three = 3;
    if (!data_->state.compare_exchange_strong(three, 0, std::memory_order_seq_cst)) data_->state.store(0);
}

void NewRecordingController::deliverRecording() {
    auto* d = delegate();
    // Without a delegate the take is not opened, and its file stays in the audio folder.
    if (!d) return;
    auto wave = OrvelWave3::waveWithContentsOfFile(takeFilename_, document_->audioFilePath(""));
    if (!wave)
        showAlert(fnd::L("Recording Failed"),
                  fnd::format(fnd::L("The recording \"%@\" could not be opened."), takeFilename_));
    // The delegate is told even when the file could not be opened; it must accept a null wave.
    d->recordingControllerFinishedRecording(this, wave, normaliseSwitch_ && normaliseSwitch_->isOn());
}

void NewRecordingController::timerFired() {
    if (recording_) {
        // Whole seconds since the start, split into minutes and seconds: 75 shows as 01:15.
        const int s = int(fnd::RunLoop::main().now() - recordStartTime_);
        recordingLabel_->setText(fnd::format(fnd::L("Recording: %02d:%02d"), s / 60, s % 60));
        // Free space is looked at once every kFreeSpaceTicks ticks, and just during a take.
        if (++freeSpaceTicker_ >= kFreeSpaceTicks) {
            freeSpaceTicker_ = 0;
            if (auto* d = delegate()) d->checkFreeSpace();
        }
    }
    const std::int32_t left = data_->peakLeft.load(std::memory_order_relaxed);
    const std::int32_t right = data_->peakRight.load(std::memory_order_relaxed);
    // Halving on each tick makes the meter fall gradually after a peak; the callback raises it
    // again when the input is louder.
    data_->peakLeft.store(left >> 1, std::memory_order_relaxed);
    data_->peakRight.store(right >> 1, std::memory_order_relaxed);
    updateMetersLeft(float(left) / 32767.0f, float(right) / 32767.0f);
}

void NewRecordingController::updateMetersLeft(float left, float right) {
    auto on = ui::Image::imageNamed(kMeterOn), off = ui::Image::imageNamed(kMeterOff);
    // A bar is lit when its index is below nine times the level: a peak of 16384 gives 4.5 and
    // lights five bars, and half of it one tick later gives 2.25 and lights three.
    for (std::size_t i = 0; i < meterBarsLeftOrMono_.size(); ++i)
        meterBarsLeftOrMono_[i]->setImage(float(i) < left * 9 ? on : off);
    for (std::size_t i = 0; i < meterBarsRight_.size(); ++i)
        meterBarsRight_[i]->setImage(float(i) < right * 9 ? on : off);
}

void NewRecordingController::dismissRecording() {
    // Stops without delivering: the delegate gets a null wave, and the file is not removed here.
    if (recording_) stopRecording();
    if (auto* d = delegate()) d->recordingControllerFinishedRecording(this, nullptr, false);
}

void NewRecordingController::audioSessionInterruptionBegan() {
    if (!recording_) return;
    wasInterrupted_ = true;
    // Stored directly, with no wait for the callback, which from its next run returns before it
    // touches the file. The file stays open until onResumeAfterInterrupt finishes the take.
    data_->state.store(3, std::memory_order_seq_cst);
    recording_ = false;
    stopTimer();
    updateMetersLeft(0, 0);
}

void NewRecordingController::onResumeAfterInterrupt() {
    // The app also becomes active for other reasons; the flag, cleared at once, lets each
    // interruption deliver its take a single time.
    if (!wasInterrupted_) return;
    wasInterrupted_ = false;
    stopRecording();
    monitorOldSwitch_->setEnabled(true);
    monitorOldSwitch_->setAlpha(1.0);
    deliverRecording();
    showAlert(fnd::L("Recording Interrupted"),
              fnd::L("Recording was stopped because another app required exclusive access to audio."));
}

void NewRecordingController::showAlert(const std::string& title, const std::string& message) {
    auto alert = ui::AlertView::make(title, message, this, fnd::L("OK"));
    // Held here until it is dismissed, so that the destructor can still reach it and clear its
    // delegate.
    alerts_.push_back(alert);
    alert->show();
}

void NewRecordingController::alertViewDidDismissWithButtonIndex(ui::AlertView& alert, int index) {
    (void)index;
    // Compared by address, so that other alerts still showing stay held.
    std::erase_if(alerts_, [&](const auto& a) { return a.get() == &alert; });
}

void NewRecordingController::stopTimer() {
    // Several paths stop the timer more than once; with none running the call does nothing.
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

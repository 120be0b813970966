#pragma once
// The editor under test: projects on disk in the test's documents folder, the manual audio device,
// the virtual clock, and a recording play button and meters.

#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/OrvelSequenceScrubber.h"
#include "core/engine/Tamburet.h"
#include "core/model/Document.h"
#include "core/model/VelmoraTrack.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "editor/DocumentController.h"
#include "platform/audio/units/AudioDevices.h"
#include "platform/audio/units/AudioSession.h"
#include "platform/audio/units/HardwareIOUnit.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Device.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/alerts/AlertView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace edtest {

/** A wave whose frame i holds (i + 0.5) / 32,767 (and the negation on the right), so a player's
    16-bit output of frame i is exactly i. */
inline std::shared_ptr<OrvelWave3> stairs(const std::string& folder, std::uint32_t frames, std::uint32_t channels = 1,
                                          float scale = 1.0f) {
    StreamDescription d = StreamDescription::workingFormat(channels);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, "Stairs", folder);
    if (!wave) return nullptr;
    float* data = wave->mutableData();
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            data[i * channels + c] = (c ? -1.0f : 1.0f) * scale * (float(i) + 0.5f) / 32767.0f;
    return wave;
}

/** Makes a saved project "name" with one track per entry of `lengths`; the marker is removed
    unless `leaveMarker`. */
inline void makeProject(const std::string& name, const std::vector<std::uint32_t>& lengths, bool leaveMarker = false) {
    Document doc(name);
    doc.ensureDocumentExists();
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        auto wave = stairs(doc.audioFilePath(""), lengths[i]);
        doc.addTrack(VelmoraTrack::trackWithOwner(&doc, OrvelWaveSequence::sequenceWithWave(wave),
                                                  "Track " + std::to_string(i + 1)));
    }
    EXPECT_TRUE(doc.save());
    if (leaveMarker)
        doc.markAsOpened();
    else
        doc.markAsClosed();
}

/** A wave file in the project's "Audio" folder that no track uses. */
inline std::string leaveWaveFile(const std::string& name, const std::string& stem, std::uint32_t frames = 100) {
    Document doc(name);
    auto wave = stairs(doc.audioFilePath(""), frames);
    const std::string target = doc.audioFilePath(stem + ".wav");
    std::filesystem::copy_file(wave->fullPath(), target);
    return target;
}

class RecordingButton : public EditorPlayButton {
public:
    void setGlyphNamed(const std::string& name) override { glyph = name; }
    void setPlaying(bool p) override { playing = p; }
    void setProgress(float p) override { progress = p; }
    void setNeedsDisplay() override { ++redraws; }
    void setActions(Action p, Action t, Action h) override {
        press = std::move(p);
        tap = std::move(t);
        hold = std::move(h);
    }
    std::string glyph;
    bool playing = false;
    float progress = -1;
    int redraws = 0;
    Action press, tap, hold;
};

/** A row's waveform view that counts what the editor asks of it; x = frame / 100. */
class CountingWaveView : public EditorWaveView {
public:
    CountingWaveView() : view_(ui::View::make(ui::Rect{0, 0, 100, 100})) {}
    std::shared_ptr<ui::View> view() const override { return view_; }
    void setWave(std::shared_ptr<const OrvelWaveSequence> s) override { wave_ = std::move(s); }
    fnd::Range selection() const override { return range; }
    void setSelection(fnd::Range r) override { range = r; }
    std::shared_ptr<const WaveSequenceAccess> wave() const override { return wave_; }
    const void* userObject() const override { return object_; }
    void setUserObject(const void* o) override { object_ = o; }
    void reset() override { ++resets; }
    void setViewFrom(std::int64_t a, std::int64_t b, std::uint32_t) override {
        start = a;
        stop = b;
    }
    void setNeedsDisplay() override { ++redraws; }
    void didReceiveMemoryWarning() override { ++warnings; }
    void setDoubleTapToSelect(bool) override {}
    void setDoubleTapToZoom(bool) override {}
    void setSnapToZeroes(bool) override {}
    void setScrollingBlocked(bool b) override { blocked = b; }
    double indexToX(std::int64_t i) const override { return double(i) / 100.0; }
    std::int64_t widthToSpan(double w) const override { return std::int64_t(w * 100.0); }
    bool showsSelection() const override { return range.location != fnd::NSNotFound; }
    std::int64_t applyZeroSnapping(std::int64_t f) const override { return f; }
    void setAlpha(double a) override { view_->setAlpha(a); }

    fnd::Range range{fnd::NSNotFound, 0};
    std::int64_t start = 0, stop = 0;
    int resets = 0, redraws = 0, warnings = 0;
    bool blocked = false;

private:
    std::shared_ptr<ui::View> view_;
    std::shared_ptr<const WaveSequenceAccess> wave_;
    const void* object_ = nullptr;
};

/** Rows whose waveform views count calls; meters as the standard factory makes them. */
inline EditorRowFactory countingRows() {
    EditorRowFactory f = EditorRowFactory::standard();
    f.makeWaveView = [](const ui::Rect&) { return std::make_shared<CountingWaveView>(); };
    return f;
}

/** The editor with its protected fields open to the tests. */
class TestEditor : public DocumentController {
public:
    using DocumentController::DocumentController;
    using DocumentController::previewRange_;
    using DocumentController::previewSlice_;
    using DocumentController::selectedTrackIndex_;
    using DocumentController::targetWaveView_;
    using DocumentController::monitoring_;
    std::vector<std::string> messages;
    void transientTextNotification(const std::string& text) override { messages.push_back(text); }
};

/** The manual device under the shared host. */
inline aud::ManualDevice* device() { return aud::manualDeviceOf(Tamburet::sharedInstance()->hardware()->unit()); }

/** Runs one cycle; silence when the host is stopped. */
inline std::vector<float> pump(std::uint32_t frames) {
    std::vector<float> out(frames * 2, 0.0f);
    if (aud::ManualDevice* d = device()) d->pump(frames, nullptr, out.data());
    return out;
}

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::RunLoop::main().discardPendingWork();
        ui::Animator::setCompletesImmediately(true);
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 1024, 768});
        window->makeKeyAndVisible();
        aud::AudioDevices::useManual();
        aud::AudioSessionTestHooks::reset();
        clock = &fnd::RunLoop::main().useVirtualClock();
        auto& d = fnd::UserDefaults::standardUserDefaults();
        for (const char* key : {"scrubbing.selections", "scrubbing.volume", "playback.looping", "zoom.vertical",
                                "sidebar.tucked", "gestures.select-visible", "gestures.zoom", "scrubbing.snap-to-zeroes"})
            d.removeObjectForKey(key);
        ++serial;
        projectName = "Project " + std::to_string(serial) + " " +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(a->cancelButtonIndex(), false);
        ui::ViewController::setRootViewController(*window, nullptr);
        editor.reset();
        fnd::RunLoop::main().advance(1.0); // deferred releases and delayed performs
    }

    /** Tracks of the newest saved state of the project, read afresh. */
    std::uint32_t savedTrackCount() const {
        Document saved(projectName);
        saved.load();
        return saved.trackCount();
    }
    /** The editor of `projectName`, its view loaded and shown. */
    std::shared_ptr<TestEditor> open(bool appear = true, std::optional<EditorRowFactory> rows = std::nullopt) {
        editor = std::make_shared<TestEditor>("", projectName);
        if (rows) editor->setRowFactory(*rows);
        editor->view();
        if (appear) {
            editor->setPlayPauseButton(&button);
            ui::ViewController::setRootViewController(*window, editor);
            fnd::RunLoop::main().runOnce();
        }
        return editor;
    }
    Document& doc() { return *editor->document(); }
    std::shared_ptr<VelmoraTrack> addTrack(std::uint32_t frames, std::uint32_t channels = 1, const std::string& name = "T") {
        auto wave = stairs(doc().audioFilePath(""), frames, channels);
        auto track = VelmoraTrack::trackWithOwner(&doc(), OrvelWaveSequence::sequenceWithWave(wave), name);
        doc().addTrack(track);
        return track;
    }
    WaveCell* row(std::int32_t i) const { return editor->waveCellAtRow(i); }
    /** Row i's view, when the rows are counting rows. */
    CountingWaveView* rowView(std::int32_t i) const {
        return row(i) ? dynamic_cast<CountingWaveView*>(row(i)->waveView().get()) : nullptr;
    }
    /** Selects the range in row i as a finished touch would, making it the target. */
    CountingWaveView* select(std::int32_t i, fnd::Range r) {
        CountingWaveView* v = rowView(i);
        v->setSelection(r);
        editor->waveViewSelectedFrom(v);
        editor->waveViewInteractions(v, false);
        return v;
    }
    std::string folder() const { return Document::nameToPath(projectName); }

    fnd::VirtualClock* clock = nullptr;
    std::shared_ptr<ui::Window> window;
    std::string projectName;
    RecordingButton button;
    std::shared_ptr<TestEditor> editor;
    static inline int serial = 0;
};

/** An editor test that pushes the real pad or phone form onto a navigation controller over
    `below`, in the window. TearDown takes the forms down before the editor test's own. */
template <class Pad, class Phone>
class FormsTest : public EditorTest {
protected:
    void host(std::shared_ptr<ui::ViewController> below) {
        nav = std::make_shared<ui::NavigationController>(std::move(below));
        ui::ViewController::setRootViewController(*window, nav);
        fnd::RunLoop::main().runOnce();
    }
    void TearDown() override {
        ui::Device::current().resetIdiom();
        if (nav) nav->dismissViewControllerAnimated(false);
        pad.reset();
        phone.reset();
        ui::ViewController::setRootViewController(*window, nullptr);
        nav.reset();
        EditorTest::TearDown();
    }
    template <class Form>
    std::shared_ptr<Form> push(const std::string& interface) {
        auto form = std::make_shared<Form>(interface, projectName);
        nav->pushViewController(form, false);
        fnd::RunLoop::main().advance(0.1);
        return form;
    }

    std::shared_ptr<ui::NavigationController> nav;
    std::shared_ptr<Pad> pad;
    std::shared_ptr<Phone> phone;
};

} // namespace edtest

/*
 * Supplies waveform views and tiles with sample data computed from a function, and collects what a
 * view reports back. FakeSequence answers window requests out of one float vector, so a test
 * decides where windows are cut, while realSequence writes the same kind of data through
 * OrvelWave3. WaveViewTest puts a view into a window, makes a Recorder its delegate and drives
 * touches through a synth. A test sets a wave and a viewed range, then calls settleTiles before it
 * inspects tiles, because gathering runs on a worker and the results return through the main run
 * loop.
 */
#pragma once
// Shared pieces of the waveform display tests: a sequence over samples in memory, cut into windows
// of a chosen length, a real sequence over a wave file, and a window holding a waveform view.
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"
#include "display/WaveView2.h"

#include "tests/platform/ui/UiFixture.h"
#include "tests/support/TempDir.h"

#include "platform/ui/Window.h"
#include "platform/ui/touch/TouchSynth.h"

#include <atomic>
#include <functional>
#include <vector>

namespace wavetest {

/** Frames in memory, handed out in windows of `windowFrames` (the last one shorter). */
class FakeSequence : public WaveSequenceAccess {
public:
    // The samples are interleaved, one float per channel and frame. Neither channels nor
    // windowFrames may be 0, since sampleCount and the window cutting divide by them.
    FakeSequence(std::vector<float> samples, int channels, std::uint32_t windowFrames,
                 std::int32_t layout = WaveWindowLayoutMono)
        : samples_(std::move(samples)), channels_(channels), windowFrames_(windowFrames), layout_(layout) {}
    static std::shared_ptr<FakeSequence> mono(std::uint32_t frames, const std::function<float(std::uint32_t)>& fn,
                                              std::uint32_t windowFrames = 44100) {
        std::vector<float> s(frames);
        for (std::uint32_t i = 0; i < frames; ++i) s[i] = fn(i);
        return std::make_shared<FakeSequence>(std::move(s), 1, windowFrames);
    }

    // Counts frames, not floats: 8,000 interleaved stereo values are 4,000 frames.
    std::uint32_t sampleCount() const override { return std::uint32_t(samples_.size() / std::size_t(channels_)); }
    const StreamDescription* audioDescription() const override { return nullptr; }
    // On entry *count is the number of frames wanted, on return the number covered. With windows
    // of 700 frames, a request for 800 frames at 1500 gives the windows 1500 to 2100 and 2100 to
    // 2300.
    WaveWindowArray retrieveWindowsAt(std::uint32_t start, std::uint32_t* count) const override {
        ++retrievals;
        const std::uint32_t n = sampleCount();
        // A start at or past the end gives an empty array and leaves *count as the caller set it.
        if (start >= n) return {};
        // The sum is taken in 64 bits, so a large *count cannot wrap around before it is cut to
        // the frames there are.
        const std::uint32_t end = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(start) + *count, n));
        std::vector<WaveWindow> ws;
        for (std::uint32_t at = start; at < end;) {
            // Windows are cut at multiples of windowFrames, as blocks would be.
            std::uint32_t next = std::min(end, (at / windowFrames_ + 1) * windowFrames_);
            WaveWindow w;
            w.source = this;
            // Points into samples_ without copying, so a window is valid only while this sequence
            // lives. An interleaved layout starts at the frame's first channel; a StereoChannel
            // layout starts at its own, so frame 512 of channel 1 is float 1025.
            w.data = samples_.data() + std::size_t(at) * std::size_t(channels_) + (layout_ == WaveWindowLayoutStereoChannel ? channel : 0);
            w.frames = next - at;
            w.layout = layout_;
            ws.push_back(w);
            at = next;
        }
        WaveWindowArray array(ws.size());
        for (std::size_t i = 0; i < ws.size(); ++i) array[i] = ws[i];
        *count = end - start;
        return array;
    }
    // From here on the interface is answered with zero or null, apart from the gutter, which a
    // test can set.
    std::uint32_t write(std::uint32_t, float*) const override { return 0; }
    std::shared_ptr<const OrvelWaveBlock> sliceBlockFrom(std::uint32_t, std::uint32_t) const override { return nullptr; }
    std::optional<std::uint32_t> frameCountIncludingGutter() const override { return gutter; }
    std::shared_ptr<OrvelWave3> flattenInto(const std::string&, std::uint32_t) const override { return nullptr; }
    std::shared_ptr<const OrvelWaveSequence> sliceFrom(std::uint32_t, std::uint32_t) const override { return nullptr; }

    std::optional<std::uint32_t> gutter;
    int channel = 0;  // the channel a StereoChannel layout reads
    // Mutable because the const retrieval counts itself, atomic so that calls from several threads
    // are counted without a race.
    mutable std::atomic<int> retrievals{0};

private:
    std::vector<float> samples_;
    int channels_;
    std::uint32_t windowFrames_;
    std::int32_t layout_;
};

/** A real mono sequence over a wave file in `folder` whose frame i holds fn(i). */
inline std::shared_ptr<const OrvelWaveSequence> realSequence(const std::string& folder, std::uint32_t frames,
                                                             const std::function<float(std::uint32_t)>& fn) {
    StreamDescription d = StreamDescription::workingFormat(1);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &d, "Display", folder);
    // Callers have to check for null, as creating the wave can fail.
    if (!wave) return nullptr;
    float* data = wave->mutableData();
    // One float per frame is enough because the description is mono.
    for (std::uint32_t i = 0; i < frames; ++i) data[i] = fn(i);
    return OrvelWaveSequence::sequenceWithWave(wave);
}

/** Records what a waveform view tells its delegate. */
struct Recorder : WaveView2Delegate {
    std::vector<std::string> log;
    std::vector<WaveViewUpdate> updates;
    std::vector<WaveRangeGrab> grabs;
    // Both stay at -1 until the view first reports a viewed range.
    std::int64_t from = -1, to = -1;
    int relocated = 0, relocationEnded = 0;
    std::optional<std::uint32_t> documentLength;
    void waveViewInteractions(WaveView2*, bool on) override { log.push_back(on ? "interactions:YES" : "interactions:NO"); }
    void waveViewSelectedFrom(WaveView2*, std::int64_t s, std::int64_t e) override {
        log.push_back("selected:" + std::to_string(s) + "-" + std::to_string(e));
    }
    void waveViewDeselected(WaveView2*) override { log.push_back("deselected"); }
    void waveViewSelectionTappedAt(WaveView2*, ui::Point) override { log.push_back("tapped"); }
    // Kept out of log, so tests can compare log with an exact list of events however often the
    // range changes.
    void waveViewViewingFrom(WaveView2*, std::int64_t s, std::int64_t e, WaveViewUpdate u) override {
        from = s;
        to = e;
        updates.push_back(u);
    }
    void waveViewSelectionGrabUpdate(WaveView2*, WaveRangeGrab g) override { grabs.push_back(g); }
    void waveViewRelocated(WaveView2*) override { ++relocated; }
    void waveViewRelocationEnded(WaveView2*) override { ++relocationEnded; }
    std::optional<std::uint32_t> waveViewDocumentLength(WaveView2*) override { return documentLength; }
    void waveViewZoomState(WaveView2*, bool on) override { log.push_back(on ? "zoom:YES" : "zoom:NO"); }
};

/** A window 320 × 200 holding a 320 × 80 waveform view at (0, 60) in a container. */
class WaveViewTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_shared<ui::Window>(ui::Rect{0, 0, 320, 200});
        container = ui::View::make(ui::Rect{0, 0, 320, 200});
        window->addSubview(container);
        view = WaveView2::make({0, 60, 320, 80});
        container->addSubview(view);
        // The delegate is a plain pointer to a member of the fixture, which is why TearDown has to
        // clear it.
        view->setDelegate(&recorder);
        synth = std::make_unique<ui::TouchSynth>(*window);
    }
    void TearDown() override {
        // The synth was built on a reference to the window, so it goes before the window does.
        synth.reset();
        // A test may already have released the view. Clearing the delegate first keeps the
        // recorder out of the teardown and out of reach of anyone who still holds the view.
        if (view) view->setDelegate(nullptr);
        view.reset();
        container.reset();
        window.reset();
        UiTest::TearDown();
    }
    /** Lets the refresh fire and the worker hand back its tiles, then the drawings happen. */
    bool settleTiles(WaveView2& v, double seconds = 1.0) {
        // A refresh is deferred, so the virtual clock has to move a little before it fires.
        advance(0.001);
        bool ok = fnd::RunLoop::main().runUntil(
            [&] {
                // Every tile placed has come back and drawn: some are shown, none is on its way.
                int shown = 0;
                for (auto& t : v.tiles()) {
                    if (t->isInState(kTilePendingRender)) return false;
                    shown += t->isRegularLayer();
                }
                // Requiring a shown tile keeps an empty set, where gathering has not yet
                // delivered, from passing as settled. The zero timeout only polls the worker, so
                // the run loop can go on delivering its results.
                return shown > 0 && v.worker()->waitForAllTasks(0.0);
            },
            5);
        // Moves the clock past the fades; the default of one second also covers the 0.6 s removal
        // of old tiles.
        advance(seconds);
        return ok;
    }
    std::vector<std::string> names(WaveView2& v) const {
        std::vector<std::string> out;
        for (auto& t : v.tiles()) out.push_back(t->name());
        return out;
    }
    vtest::TempDir dir;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::View> container;
    std::shared_ptr<WaveView2> view;
    std::unique_ptr<ui::TouchSynth> synth;
    Recorder recorder;
};

} // namespace wavetest

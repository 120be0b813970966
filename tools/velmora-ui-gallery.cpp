// Shows the toolkit and the display views in a real window, one page at a time, chosen from the
// index on the left (or PageUp/PageDown). --page NAME chooses the first page; --screenshot FILE.png
// renders the window once it has been laid out and drawn, writes the PNG and quits.
#include "core/engine/OrvelSequencePlayer.h"
#include "core/engine/Tamburet.h"
#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "core/storage/StreamDescription.h"
#include "display/Drawing.h"
#include "display/GradientView.h"
#include "display/PlayButton.h"
#include "display/RoundRectView.h"
#include "display/WaveView2.h"
#include "platform/audio/units/AudioUnit.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "platform/ui/alerts/ActionSheet.h"
#include "platform/ui/alerts/AlertView.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/NavigationItem.h"
#include "platform/ui/controllers/PopoverController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/touch/Recognizers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace ui;

namespace {

// These are Qt key codes. For the printable keys they equal the ASCII codes, so 0x2b is '+'; keys
// without a character, such as PageUp, lie from 0x01000000 up.
constexpr int kKeySpace = 0x20, kKeyPlus = 0x2b, kKeyMinus = 0x2d, kKeyEqual = 0x3d;
constexpr int kKeyPageUp = 0x01000016, kKeyPageDown = 0x01000017;

/** One page of the gallery: its view and whatever must live as long as it is shown. */
class Page {
public:
    // GalleryRoot owns a page through this base type, and the derived destructors detach
    // delegates, timers and delayed calls. The destructor must stay virtual, or deleting a page
    // through PagePtr would be undefined behaviour.
    virtual ~Page() = default;
    // True means the key is used up. On false, GalleryRoot tries its own page keys and then the
    // base view.
    virtual bool keyPressed(const KeyEvent&) { return false; }
    // Set by the derived constructor or the build function, and not null once the page is built,
    // since GalleryRoot::show uses it unchecked. The superview shares ownership while the page is
    // shown.
    ViewPtr view;
};
using PagePtr = std::unique_ptr<Page>;

std::shared_ptr<Label> caption(const std::string& text, Rect frame, double size = 14) {
    auto l = View::make<Label>(frame);
    l->setText(text);
    l->setFont(Font::boldSystemFontOfSize(size));
    l->setTextColor(Color::grey(0.2));
    l->setBackgroundColor(Color::clear());
    return l;
}

// A line limit of 0 means no limit, as in UIKit. The event logs and the waveform status depend on
// it, because they put several lines, joined by newlines, into one note.
std::shared_ptr<Label> note(const std::string& text, Rect frame) {
    auto l = View::make<Label>(frame);
    l->setText(text);
    l->setFont(Font::systemFontOfSize(13));
    l->setTextColor(Color::grey(0.3));
    l->setBackgroundColor(Color::clear());
    l->setNumberOfLines(0);
    return l;
}

// The button itself is the target key, so the closure is stored with the button. Callers that
// capture a page in fn must make sure the button is not pressed after the page has gone. An empty
// fn would throw when pressed.
std::shared_ptr<Button> button(const std::string& title, Rect frame, std::function<void()> fn) {
    auto b = View::make<Button>(frame, Button::Type::RoundedRect);
    b->setTitle(title);
    b->addTarget(b.get(), "pressed:", ControlEventTouchUpInside, [fn = std::move(fn)](Control*) { fn(); });
    return b;
}

std::shared_ptr<GradientView> pageBackground(Rect bounds) {
    auto root = View::make<GradientView>(bounds);
    Colour top(0.93f, 0.95f, 0.98f, 1), bottom(0.75f, 0.8f, 0.88f, 1);
    ::Gradient g(top, bottom);
    root->setGradient(&g);
    // With x at 0 the end point lies on the left edge, so a blend that starts at the origin runs
    // straight down without a slant.
    root->setBottomRight({0, bounds.height()});
    root->setContentMode(ContentMode::Redraw);
    return root;
}

// ---------------------------------------------------------------------------------------------
// Controls

PagePtr buildControls(Rect bounds) {
    // A plain Page is enough here: no control reports back to an owner, and the root view keeps
    // its subviews alive.
    auto page = std::make_unique<Page>();
    auto root = pageBackground(bounds);
    page->view = root;

    double y = 20;
    // Places one caption and control, then moves y down by the row height plus 14. The control
    // keeps its own size and is centred in the row. The progress bar, 4 high in a row of 20,
    // starts (20 - 4) / 2 = 8 below the row's top. The captures are by reference, so each call
    // sees the y left by the one before.
    auto row = [&](const std::string& name, const ViewPtr& v, double height) {
        root->addSubview(caption(name, {20, y, 180, height}));
        Rect f = v->frame();
        v->setFrame({220, y + (height - f.height()) / 2, f.width(), f.height()});
        root->addSubview(v);
        y += height + 14;
    };

    auto title = View::make<Label>(Rect{0, 0, 300, 30});
    title->setText("Velmora toolkit");
    title->setFont(Font::fontWithName("TrebuchetMS-Bold", 24));
    title->setBackgroundColor(Color::clear());
    title->setShadowColor(Color::grey(1, 0.8));
    title->setShadowOffset({0, 1});
    row("Label", title, 30);

    auto play = View::make<Button>(Rect{0, 0, 120, 36}, Button::Type::RoundedRect);
    play->setTitle("Play");
    play->setTitle("Playing", ControlStateHighlighted);
    row("Button", play, 36);

    auto sw = View::make<Switch>(Rect{});
    sw->setOn(true);
    row("Switch", sw, 31);

    auto slider = View::make<Slider>(Rect{0, 0, 240, 30});
    slider->setValue(0.35);
    row("Slider", slider, 30);

    auto progress = View::make<ProgressView>(ProgressView::Style::Default);
    progress->setFrame({0, 0, 240, 4});
    progress->setProgress(0.6);
    row("Progress", progress, 20);

    // The spinner is white, so it gets a dark panel to stand out from the pale page. Its centre of
    // 24, 24 is the middle of the 48-point panel.
    auto spinnerBack = View::make<RoundRectView>(Rect{0, 0, 48, 48});
    spinnerBack->setFillColour(Color::grey(0, 0.75));
    spinnerBack->setBorderRadius(10);
    auto spinner = View::make<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    spinner->setCenter({24, 24});
    spinner->startAnimating();
    spinnerBack->addSubview(spinner);
    row("Activity", spinnerBack, 48);

    auto panel = View::make<RoundRectView>(Rect{0, 0, 240, 60});
    panel->setFillColour(Color(0.091, 0.465, 0.755, 0.25));
    panel->setBorderRadius(12);
    auto size = View::make<Label>(Rect{12, 10, 216, 40});
    size->setText("Size " + ByteSizeString(12345678));
    size->setTextColor(DetailTextColour());
    size->setBackgroundColor(Color::clear());
    panel->addSubview(size);
    row("Rounded panel", panel, 60);

    auto image = View::make<ImageView>(Rect{0, 0, 240, 40});
    {
        // The image is 9 wide with corners of radius 4. End caps of 4 leave 9 - 4 - 4 = 1 column
        // and 1 row to stretch, so the corners keep their shape at 240 by 40. Changing the radius
        // means changing the size and the caps with it.
        ImageContext ic({9, 9}, false);
        auto& c = ic.context();
        c.setFillColor(Color(0.2, 0.6, 0.3));
        c.fillPath(Path::roundedRect({0, 0, 9, 9}, 4));
        image->setImage(ic.image()->stretchableImage(4, 4));
    }
    row("Stretched image", image, 40);

    // The two blocks cover 0 to 120 and 60 to 180, so they overlap for 60 points. Opacity applied
    // to the group as a whole gives one even colour; applied to each block separately, it would
    // make the overlap stand out.
    auto faded = View::make<View>(Rect{0, 0, 240, 30});
    faded->setAlpha(0.5);
    for (int i = 0; i < 2; ++i) {
        auto block = View::make({double(i) * 60, 0, 120, 30});
        block->setBackgroundColor(Color(0.8, 0.1, 0.1));
        faded->addSubview(block);
    }
    row("Group opacity", faded, 30);
    return page;
}

// ---------------------------------------------------------------------------------------------
// Waveform

constexpr std::uint32_t kRate = 44100;
// This is 26,460,000 frames. demoSequence compares a cached file with this count, so changing the
// length also makes it write the file again.
constexpr std::uint32_t kDemoFrames = 10 * 60 * kRate;
constexpr const char* kDemoFile = "Gallery Tones.wav";

/** Ten minutes of stereo: two slowly swelling tones, a rising sweep on the left and a burst of
    noise every 30 s, so every zoom level shows some shape. */
bool writeDemoFile(const std::string& path) {
    // Everything is built in memory before writing: 52,920,000 floats, or about 212 MB, held until
    // the function returns.
    std::vector<float> samples(std::size_t(kDemoFrames) * 2);
    // The fixed seed makes the bursts the same on each run with the same standard library.
    std::minstd_rand noise(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const double twoPi = 2 * M_PI;
    // The sweep adds up phase step by step because its frequency changes with time. When the
    // frequency falls back from nearly 1,000 Hz to 200 Hz every 20 s, the phase carries on from
    // where it was, so the wave has no jump there.
    double sweepPhase = 0;
    for (std::uint32_t i = 0; i < kDemoFrames; ++i) {
        const double t = double(i) / kRate;
        // Each swell moves between 0.15 and 0.60. Taking the absolute value halves the period, so
        // the left tone peaks every 37.5 s and the right one every 55 s, which keeps the two
        // channels visibly different.
        const double swellL = 0.15 + 0.45 * std::fabs(std::sin(twoPi * t / 75));
        const double swellR = 0.15 + 0.45 * std::fabs(std::cos(twoPi * t / 110));
        // The frequency climbs by 40 Hz per second: 200 Hz at the start of each 20 s stretch, 600
        // Hz after 10 s. Dividing by the rate turns it into the phase step for one frame.
        sweepPhase += twoPi * (200 + 40 * std::fmod(t, 20)) / kRate;
        double left = swellL * std::sin(twoPi * 220 * t) + 0.1 * std::sin(sweepPhase);
        double right = swellR * std::sin(twoPi * 330 * t + 0.3);
        // The first burst runs from 20 s to 22 s, the next from 50 s to 52 s, which makes 20 of
        // them in ten minutes.
        const double inBurst = std::fmod(t, 30);
        if (inBurst >= 20 && inBurst < 22) {
            // Half a sine period shapes the burst: 0 at its start, 0.35 after one second and back
            // to 0 at its end, so it neither starts nor stops with a click. Each channel draws its
            // own random number, so the noise differs between left and right.
            const double n = 0.35 * std::sin(M_PI * (inBurst - 20) / 2);
            left += n * unit(noise);
            right += n * unit(noise);
        }
        // Samples are interleaved, left before right: frame 3 goes to places 6 and 7.
        samples[2 * std::size_t(i)] = float(left);
        samples[2 * std::size_t(i) + 1] = float(right);
    }
    const StreamDescription d = StreamDescription::workingFormat(2);
    return OrvelWave3::writeData(samples.data(), kDemoFrames, &d, path);
}

/** The demo wave in the caches folder, made on first use. */
std::shared_ptr<const OrvelWaveSequence> demoSequence() {
    // A cached file is accepted on its frame count alone. After a change to writeDemoFile that
    // keeps the length, the old sound stays in use until the file is removed from the caches
    // folder. The result is null when the file can be neither opened nor written.
    const std::string folder = fnd::Folders::caches();
    auto wave = OrvelWave3::waveWithContentsOfFile(kDemoFile, folder);
    if (!wave || wave->sampleCount() != kDemoFrames) {
        // The old wave is let go before a new file is written to the same path.
        wave.reset();
        fnd::Log("Writing the gallery's demo sound into %@", folder);
        if (!writeDemoFile(folder + "/" + kDemoFile)) return nullptr;
        wave = OrvelWave3::waveWithContentsOfFile(kDemoFile, folder);
    }
    return wave ? OrvelWaveSequence::sequenceWithWave(wave) : nullptr;
}

// Negative counts show as zero. The seconds are padded to six characters: 2,866,500 frames are 65
// s and give "1:05.000".
std::string clock(std::int64_t frames) {
    const double s = double(std::max<std::int64_t>(frames, 0)) / kRate;
    const int minutes = int(s / 60);
    return fnd::format("%d:%06.3f", minutes, s - minutes * 60);
}

// Draws what a tap will do, not the current state: two bars while playing, a triangle pointing
// right otherwise.
ImagePtr playGlyph(bool playing) {
    ImageContext ic({14, 14}, false, 2);
    auto& c = ic.context();
    c.setFillColor(Color::white());
    Path p;
    if (playing) {
        p.addRect({2, 1, 4, 12});
        p.addRect({8, 1, 4, 12});
    } else {
        p.moveTo({2, 0});
        p.addLineTo({14, 7});
        p.addLineTo({2, 14});
        p.closeSubpath();
    }
    c.fillPath(p);
    return ic.image();
}

using Sequence = std::shared_ptr<const OrvelWaveSequence>;

// A null or empty side counts as nothing and the other side is returned as it is, so the result
// can itself be null. This lets moveSelection pass null for an end that has no frames.
Sequence joined(Sequence a, Sequence b) {
    if (!a || a->sampleCount() == 0) return b;
    if (!b || b->sampleCount() == 0) return a;
    return a->sequenceByAppendingSequence(*b);
}

// Shows, plays and rearranges the demo sound. Edits build a new sequence from slices of the old
// one and hand it to the view, while a timer refreshes the status line and notices when playback
// has ended. The audio player is made on the first play and then kept. The view, its floater, the
// play button and the timer all refer back to this object, so the destructor has to detach each of
// them.
class WaveformPage final : public Page, public WaveView2Delegate {
public:
    explicit WaveformPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        const double w = bounds.width();
        root->addSubview(caption("Waveform", {20, 14, 300, 26}, 20));
        root->addSubview(note("Hold and drag to select; drag the edges to resize; pull the middle up to lift the "
                              "audio out, move it and let it down to drop it there. Tap clears. Wheel scrolls, "
                              "Ctrl+wheel zooms; + and - zoom, Space plays (the selection alone when there is one).",
                              {20, 42, w - 40, 48}));

        // This may be null. The page still opens then, with a message in place of the wave, and
        // the methods that need the audio check for it first.
        sequence_ = demoSequence();
        waveView_ = WaveView2::make({20, 110, w - 40, 260});
        Colour top(0.20f, 0.24f, 0.30f, 1), bottom(0.08f, 0.10f, 0.13f, 1);
        waveView_->setBackgroundGradient(::Gradient(top, bottom).gradient);
        waveView_->setWaveColour(Color(0.45, 0.85, 0.55));
        waveView_->setSelectionTint(Color(1, 0.85, 0.3, 0.25));
        waveView_->setSelectionOutline(Color(1, 0.85, 0.3, 0.9));
        waveView_->setAllowedInteractions(WaveInteractionScroll | WaveInteractionSelect | WaveInteractionLift |
                                          WaveInteractionFloating | WaveInteractionRelocate);
        waveView_->setSnapToZeroes(true);
        waveView_->setDoubleTapToZoom(true);
        waveView_->setAutoTrackRange(true);
        waveView_->setDelegate(this);
        root->addSubview(waveView_);
        if (sequence_) {
            waveView_->setWave(sequence_);
            // The page opens on the first minute, 2,646,000 frames, or on the whole sound if it is
            // shorter.
            waveView_->setViewFrom(0, std::min<std::int64_t>(sequence_->sampleCount(), 60 * kRate),
                                   WaveViewUpdateRefresh);
        } else {
            root->addSubview(note("The demo sound could not be written to the caches folder.", {40, 200, w - 80, 40}));
        }

        const double y = 392;
        playButton_ = View::make<MagicPlayButton>(Rect{20, y, 44, 44});
        playButton_->setGlyph(playGlyph(false));
        playButton_->setTarget(this);
        playButton_->setTapReleaseAction([this](MagicPlayButton*) { togglePlay(); });
        root->addSubview(playButton_);
        // The factor multiplies the visible span, so 0.5 zooms in and 2 zooms out.
        root->addSubview(button("Zoom in", {84, y + 4, 90, 36}, [this] { zoomBy(0.5); }));
        root->addSubview(button("Zoom out", {184, y + 4, 90, 36}, [this] { zoomBy(2); }));
        root->addSubview(button("Whole file", {284, y + 4, 100, 36}, [this] { showAll(); }));
        root->addSubview(button("Clear", {394, y + 4, 80, 36}, [this] { waveView_->deselect(); }));
        status_ = note("", {20, y + 56, w - 40, 60});
        root->addSubview(status_);

        poll_ = fnd::Timer::timerWithTimeInterval(0.1, this, "poll:", true, [this] { poll(); });
        // The common modes keep the timer firing while a drag is being tracked, as in a Cocoa run
        // loop, so the status follows a selection as it is made.
        fnd::RunLoop::main().addTimer(poll_, fnd::RunLoopMode::Common);
        // Fills the status line at once; the first timer call comes a tenth of a second later.
        poll();
    }

    ~WaveformPage() override {
        // The timer goes first because its callback uses this object. stopPlaying comes next,
        // while the play button and the player it touches still exist.
        poll_->invalidate();
        stopPlaying();
        if (player_) {
            // No cycle renders through the player once disconnect returns.
            Tamburet* host = Tamburet::sharedInstance();
            // stopPlaying returns early when nothing plays, but the player stays connected after
            // its first use. The host is therefore stopped here in either case before the player
            // is disconnected.
            host->stop();
            host->disconnect(player_.get(), 0, host->mixer(), 0);
            player_.reset();
        }
        playButton_->setTarget(nullptr);
        waveView_->setDelegate(nullptr);
        // The floater is a separate wave view with its own pointer to this delegate, so clearing
        // it on the main view is not enough. Both the overlay and the floater may be absent.
        if (auto* overlay = waveView_->selectionView())
            if (auto* floater = overlay->floater()) floater->setDelegate(nullptr);
    }

    // '=' zooms in as well because on many keyboards it shares a key with '+', which saves holding
    // Shift. PageUp and PageDown are not taken, so they still change the page.
    bool keyPressed(const KeyEvent& e) override {
        switch (e.key) {
        case kKeySpace: togglePlay(); return true;
        case kKeyPlus:
        case kKeyEqual: zoomBy(0.5); return true;
        case kKeyMinus: zoomBy(2); return true;
        default: return false;
        }
    }

    // The floater shares this delegate; its relocation ending is the drop.
    void waveViewRelocationEnded(WaveView2* floater) override {
        // Goes on only for a floater lifted from this page's own wave view while that view still
        // has its selection overlay.
        WaveView2* parent = floater->parentWaveView();
        if (!parent || parent != waveView_.get() || !parent->selectionView()) return;
        const fnd::Range sel = parent->selection();
        if (sel.location == kWaveNotFound || sel.length == 0) return;
        // The floater's origin is in its superview's coordinates, while xToIndex takes an x in the
        // wave view. Without the conversion, the offset between the two views would shift the drop
        // point.
        const Point at = floater->superview() ? floater->superview()->convertPointToView(floater->frame().origin, parent)
                                              : floater->frame().origin;
        // The drop point is the frame under the floater's left edge. It is captured by value
        // together with the selection, because the move itself runs in a later pass of the run
        // loop.
        const std::int64_t target = parent->xToIndex(at.x);
        // Within a pixel of where it came from: put back, not moved.
        if (std::llabs(target - std::int64_t(sel.location)) <= std::int64_t(std::ceil(parent->framesPerPixel()))) return;
        // Edited after the overlay has finished letting the floater go.
        fnd::RunLoop::main().performSelector(this, "drop", 0, [this, sel, target] { moveSelection(sel, target); },
                                             fnd::RunLoopMode::Common);
    }

private:
    // Takes the audio apart into slices and joins them in the new order. Nothing the page shows is
    // touched until the new sequence has passed the length check, so a failed move leaves the old
    // audio, view and selection as they were.
    void moveSelection(fnd::Range sel, std::int64_t target) {
        // The move was queued, so the range is checked again against the current audio. The sum is
        // made in 64 bits because location plus length could wrap in 32 bits and pass the test.
        if (!sequence_ || std::uint64_t(sel.location) + sel.length > sequence_->sampleCount()) return;
        const std::uint32_t n = sequence_->sampleCount();
        Sequence moved = sequence_->sliceFrom(sel.location, sel.length);
        Sequence rest = joined(sequence_->sliceFrom(0, sel.location),
                               sel.location + sel.length < n ? sequence_->sliceFrom(sel.location + sel.length, n) : nullptr);
        const std::uint32_t restFrames = rest ? rest->sampleCount() : 0;
        // The target can lie outside the remaining audio, so it is held within it. With 900 frames
        // in rest, -50 becomes 0 and 2,000 becomes 900, which puts the piece at the very end.
        const auto to = std::uint32_t(std::clamp<std::int64_t>(target, 0, restFrames));
        Sequence result = rest ? joined(joined(to > 0 ? rest->sliceFrom(0, to) : nullptr, moved),
                                        to < restFrames ? rest->sliceFrom(to, restFrames - to) : nullptr)
                               : moved;
        // Moving audio must not change the total length. A null result or a different count means
        // that a slice or a join went wrong, and the edit is given up.
        if (!result || result->sampleCount() != n) {
            fnd::Log("Could not move the selection");
            return;
        }
        // Playback stops before the swap, because the player holds the old order and playOffset_
        // refers to places in it.
        stopPlaying();
        // The visible range is read before the new wave is set and put back afterwards, so the
        // picture does not jump when the audio is dropped.
        const std::int64_t from = waveView_->startIndex(), until = waveView_->stopIndex();
        sequence_ = result;
        // The old selection refers to places in the former order. It is cleared before the swap,
        // and the moved audio is selected in its new place once the wave and the range are set.
        waveView_->deselect();
        waveView_->setWave(sequence_);
        waveView_->setViewFrom(from, until, WaveViewUpdateRefresh);
        waveView_->setSelectionFrom(to, sel.length);
        moves_++;
    }

    // Scales the visible span around its middle and keeps the result inside the sound. From 0 to
    // 2,646,000, a factor of 0.5 gives 661,500 to 1,984,500. A factor of 2 would start at
    // -1,323,000, so the start is clamped to 0 and the view becomes 0 to 5,292,000.
    void zoomBy(double factor) {
        if (!sequence_) return;
        const std::int64_t n = sequence_->sampleCount();
        const std::int64_t start = waveView_->startIndex(), stop = waveView_->stopIndex();
        // At least 256 frames stay visible. The clamp needs n to be 256 or more, which the demo
        // sound meets by far.
        const std::int64_t span = std::clamp<std::int64_t>(std::int64_t(double(stop - start) * factor), 256, n);
        const std::int64_t mid = (start + stop) / 2;
        const std::int64_t from = std::clamp<std::int64_t>(mid - span / 2, 0, std::max<std::int64_t>(0, n - span));
        waveView_->setViewFrom(from, from + span, WaveViewUpdateRefresh);
    }

    void showAll() {
        if (sequence_) waveView_->setViewFrom(0, sequence_->sampleCount(), WaveViewUpdateRefresh);
    }

    // Makes the player on first use and connects it to the mixer; later calls return at once. Its
    // work is done with the host uninitialised, because an audio unit generally refuses a new
    // stream format while it is initialised.
    bool readyPlayer() {
        if (player_) return true;
        Tamburet* host = Tamburet::sharedInstance();
        player_ = std::make_unique<OrvelSequencePlayer>(nullptr, false);
        host->uninitialise();
        // The mixer's first input is given the player's output format, so both ends of the
        // connection made below agree.
        const StreamDescription* out = player_->outputFormat();
        if (out)
            fnd::checkStatus(AudioUnitSetProperty(host->mixer()->unit(), kAudioUnitProperty_StreamFormat,
                                                  kAudioUnitScope_Input, 0, out, sizeof(AudioStreamBasicDescription)));
        host->connect(player_.get(), 0, host->mixer(), 0);
        host->initialise();
        return true;
    }

    // Starts or stops playback. A selection plays alone, a cursor plays from its place to the end,
    // and with neither the whole sound plays. A cursor at or past the last frame also plays
    // everything.
    void togglePlay() {
        if (playing_) {
            stopPlaying();
            return;
        }
        if (!sequence_ || !readyPlayer()) return;
        const fnd::Range sel = waveView_->selection();
        Sequence what = sequence_;
        // The player counts from the start of the slice it was given, so the slice's place in the
        // whole sound is kept here. With a selection at 441,000 and the player at 22,050, the
        // status shows frame 463,050, which is 0:10.500.
        playOffset_ = 0;
        if (sel.location != kWaveNotFound && sel.length > 0) {
            what = sequence_->sliceFrom(sel.location, sel.length);
            playOffset_ = sel.location;
        } else if (sel.location != kWaveNotFound && sel.location < sequence_->sampleCount()) {
            // A cursor plays from there to the end.
            what = sequence_->sliceFrom(sel.location, sequence_->sampleCount() - sel.location);
            playOffset_ = sel.location;
        }
        if (!what) return;
        playLength_ = what->sampleCount();
        player_->setSequence(what);
        // The same player serves every playback, so its position is set back to the start of the
        // new slice.
        player_->setPlayPosition(0);
        Tamburet::sharedInstance()->play();
        player_->play();
        playing_ = true;
        playButton_->setPlaying(true);
        playButton_->setGlyph(playGlyph(true));
    }

    // May be called at any time: without playback it does nothing. The player is kept, still
    // connected, for the next start.
    void stopPlaying() {
        if (!playing_) return;
        playing_ = false;
        if (player_) player_->stop();
        Tamburet::sharedInstance()->stop();
        playButton_->setPlaying(false);
        playButton_->setProgress(0);
        playButton_->setGlyph(playGlyph(false));
    }

    void poll() {
        if (playing_ && player_) {
            // This is where playback running out by itself is noticed, so the button can change
            // back up to a tenth of a second late.
            if (!player_->isPlaying()) stopPlaying();
            else if (playLength_ > 0) playButton_->setProgress(float(player_->playPosition()) / float(playLength_));
        }
        std::string text = fnd::format("view %@ - %@", clock(waveView_->startIndex()), clock(waveView_->stopIndex()));
        const fnd::Range sel = waveView_->selection();
        // A selection has three forms: a location of kWaveNotFound means there is none, a length
        // of 0 is a cursor, and anything longer is a range.
        if (sel.location == kWaveNotFound) text += "   no selection";
        else if (sel.length == 0) text += fnd::format("   cursor %@", clock(sel.location));
        else
            text += fnd::format("   selection %@ - %@ (%u frames)", clock(sel.location), clock(sel.location + sel.length),
                                unsigned(sel.length));
        if (playing_ && player_) text += fnd::format("\nplaying at %@", clock(playOffset_ + player_->playPosition()));
        if (moves_) text += fnd::format("\n%d drop%@", moves_, moves_ == 1 ? "" : "s");
        // The label is set only when its text has changed, so an idle page does not redraw it ten
        // times a second.
        if (text != status_->text()) status_->setText(text);
    }

    // Edits replace this pointer and leave the sequence it points to unchanged, so a player or
    // view still holding the old one is not disturbed.
    Sequence sequence_;
    std::shared_ptr<WaveView2> waveView_;
    std::shared_ptr<MagicPlayButton> playButton_;
    std::shared_ptr<Label> status_;
    std::shared_ptr<fnd::Timer> poll_;
    // Null until the first playback.
    std::unique_ptr<OrvelSequencePlayer> player_;
    bool playing_ = false;
    // Both are in frames: where the playing slice starts in the whole sound, and how long the
    // slice is. The length is the divisor for the button's progress.
    std::uint32_t playOffset_ = 0, playLength_ = 0;
    int moves_ = 0;
};

PagePtr buildWaveform(Rect bounds) { return std::make_unique<WaveformPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Touches and gestures

const char* stateName(GestureState s) {
    // There is no default case, so a compiler can warn when a state is added without a name here.
    // The return after the switch covers values outside the enumeration.
    switch (s) {
    case GestureState::Possible: return "possible";
    case GestureState::Began: return "began";
    case GestureState::Changed: return "changed";
    case GestureState::Ended: return "ended";
    case GestureState::Cancelled: return "cancelled";
    case GestureState::Failed: return "failed";
    }
    return "?";
}

/** Remembers the last few lines it was told and shows them, newest last. */
class EventLog {
public:
    explicit EventLog(std::shared_ptr<Label> label) : label_(std::move(label)) {}
    void add(const std::string& line) {
        lines_.push_back(line);
        // The ninth line pushes out the oldest, so at most eight are kept and shown.
        if (lines_.size() > 8) lines_.erase(lines_.begin());
        std::string text;
        for (const auto& l : lines_) text += (text.empty() ? "" : "\n") + l;
        label_->setText(text);
    }
    Label& label() { return *label_; }

private:
    std::shared_ptr<Label> label_;
    std::vector<std::string> lines_;
};

// Attaches six recognizers to one pad and logs what each reports. Tap, double tap, long press and
// swipe only write log lines; pan also moves the dot, and pinch scales it.
class TouchesPage final : public Page {
public:
    explicit TouchesPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Touches and gestures", {20, 14, 400, 26}, 20));
        root->addSubview(note("In the pad: tap, double tap, hold, drag the dot, swipe quickly, Ctrl+wheel to pinch.",
                              {20, 42, bounds.width() - 40, 40}));
        pad_ = View::make<RoundRectView>(Rect{20, 90, bounds.width() - 40, 400});
        pad_->setFillColour(Color(0.25, 0.35, 0.5, 0.85));
        pad_->setBorderRadius(16);
        root->addSubview(pad_);
        dot_ = View::make<RoundRectView>(Rect{0, 0, 56, 56});
        dot_->setFillColour(Color(1, 0.75, 0.25));
        dot_->setBorderRadius(28);
        // The dot is a subview of the pad, so its centre is given in the pad's coordinates; 200 is
        // half the pad's height of 400.
        dot_->setCenter({pad_->bounds().width() / 2, 200});
        pad_->addSubview(dot_);
        log_ = std::make_unique<EventLog>(note("", {20, 500, bounds.width() - 40, 200}));
        root->addSubview(log_->label().shared_from_this());

        auto single = GestureRecognizer::make<TapGestureRecognizer>();
        auto twice = GestureRecognizer::make<TapGestureRecognizer>();
        twice->setNumberOfTapsRequired(2);
        // A single tap waits until a double tap is ruled out. Without this, each double tap would
        // also log a tap; the price is a short delay before a single tap shows.
        single->requireGestureRecognizerToFail(twice);
        auto hold = GestureRecognizer::make<LongPressGestureRecognizer>();
        auto pan = GestureRecognizer::make<PanGestureRecognizer>();
        auto pinch = GestureRecognizer::make<PinchGestureRecognizer>();
        auto swipe = GestureRecognizer::make<SwipeGestureRecognizer>();
        swipe->setDirection(SwipeLeft | SwipeRight);
        // A quick flick is first offered to the swipe. If the pan did not wait for it to fail, the
        // flick would drag the dot as well.
        pan->requireGestureRecognizerToFail(swipe);

        watch(single, "tap");
        watch(twice, "double tap");
        watch(hold, "long press");
        watch(swipe, "swipe");
        pan->addTarget(this, "panned:", [this](GestureRecognizer& g) {
            auto& p = static_cast<PanGestureRecognizer&>(g);
            // The translation counts from the start of the drag, so it is added to the centre
            // stored when the drag began. From (417, 200), a translation of (30, -20) and then
            // (50, -20) gives (447, 180) and then (467, 180). Adding to the current centre would
            // count the movement twice.
            if (g.state() == GestureState::Began) dotStart_ = dot_->center();
            const Point t = p.translationInView(pad_.get());
            dot_->setCenter({dotStart_.x + t.x, dotStart_.y + t.y});
            // Changed arrives many times in one drag and would push everything else out of the
            // eight-line log.
            if (g.state() != GestureState::Changed)
                log_->add(fnd::format("pan %s (%.0f, %.0f)", stateName(g.state()), t.x, t.y));
        });
        pinch->addTarget(this, "pinched:", [this](GestureRecognizer& g) {
            const double scale = static_cast<PinchGestureRecognizer&>(g).scale();
            // The transform is replaced, not multiplied, so the size left by an earlier pinch is
            // not carried into the next.
            dot_->setTransform(AffineTransform::scale(scale, scale));
            if (g.state() != GestureState::Changed) log_->add(fnd::format("pinch %s x%.2f", stateName(g.state()), scale));
        });
        for (const GestureRecognizerPtr& g : std::initializer_list<GestureRecognizerPtr>{single, twice, hold, pan, pinch, swipe})
            addGestureRecognizer(*pad_, g);
        recognizers_ = {single, twice, hold, pan, pinch, swipe};
    }
    ~TouchesPage() override {
        // Passing null removes every target, as in UIKit. The handlers capture this page, so they
        // must not stay on a recognizer that outlives it.
        for (auto& g : recognizers_) g->removeTarget(nullptr);
    }

private:
    // The name is captured as a bare pointer, so it must outlive the recognizer; the callers pass
    // string literals.
    void watch(const GestureRecognizerPtr& g, const char* name) {
        g->addTarget(this, "seen:", [this, name](GestureRecognizer& r) {
            const Point p = r.locationInView(pad_.get());
            log_->add(fnd::format("%s %s at (%.0f, %.0f)", name, stateName(r.state()), p.x, p.y));
        });
    }

    std::shared_ptr<RoundRectView> pad_, dot_;
    std::unique_ptr<EventLog> log_;
    std::vector<GestureRecognizerPtr> recognizers_;
    Point dotStart_;
};

PagePtr buildTouches(Rect bounds) { return std::make_unique<TouchesPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Scroll view

class ScrollPage final : public Page, public ScrollViewDelegate {
public:
    explicit ScrollPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Scroll view", {20, 14, 400, 26}, 20));
        root->addSubview(note("Drag or use the wheel to scroll (it bounces at the edges and decelerates); "
                              "Ctrl+wheel zooms between 0.25 and 3.",
                              {20, 42, bounds.width() - 40, 40}));
        scroll_ = View::make<ScrollView>(Rect{20, 90, bounds.width() - 40, 560});
        scroll_->setBackgroundColor(Color::grey(0.97));
        content_ = View::make(Rect{0, 0, 2000, 2000});
        for (int row = 0; row < 20; ++row)
            for (int col = 0; col < 20; ++col) {
                // Cells sit on a grid of 100 points and are 92 wide, which leaves gaps of 8. Row
                // 2, column 3 starts at (304, 204).
                auto cell = View::make<Label>(Rect{col * 100.0 + 4, row * 100.0 + 4, 92, 92});
                // The factors keep all three components between 0 and 1 over the 20 rows and
                // columns: red ends at 0.965, green at 0.83 and blue at 0.28.
                cell->setBackgroundColor(Color(0.3 + 0.035 * col, 0.45 + 0.02 * row, 0.85 - 0.03 * col));
                cell->setText(fnd::format("%d,%d", row, col));
                cell->setTextAlignment(TextAlignment::Center);
                cell->setTextColor(Color::white());
                content_->addSubview(cell);
            }
        scroll_->addSubview(content_);
        // Matches the content view's own size, 20 cells of 100 points each way. A different grid
        // needs both changed together.
        scroll_->setContentSize({2000, 2000});
        scroll_->setMinimumZoomScale(0.25);
        scroll_->setMaximumZoomScale(3);
        scroll_->setDelegate(this);
        root->addSubview(scroll_);
        status_ = note("", {20, 660, bounds.width() - 40, 40});
        root->addSubview(status_);
        // Called by hand so the status line has text before the first scroll.
        scrollViewDidScroll(*scroll_);
    }
    ~ScrollPage() override { scroll_->setDelegate(nullptr); }

    // Names the view that is scaled by a zoom. The scroll view's own frame stays the same.
    View* viewForZoomingInScrollView(ScrollView&) override { return content_.get(); }
    void scrollViewDidScroll(ScrollView& sv) override {
        status_->setText(fnd::format("offset (%.0f, %.0f)  zoom %.2f%s", sv.contentOffset().x, sv.contentOffset().y,
                                     sv.zoomScale(), sv.isDecelerating() ? "  decelerating" : ""));
    }

private:
    std::shared_ptr<ScrollView> scroll_;
    ViewPtr content_;
    std::shared_ptr<Label> status_;
};

PagePtr buildScroll(Rect bounds) { return std::make_unique<ScrollPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Table view

class TablePage final : public Page, public TableViewDataSource, public TableViewDelegate {
public:
    static constexpr std::int32_t kRows = 1000;

    explicit TablePage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Table view: 1,000 rows", {20, 14, 400, 26}, 20));
        status_ = note("Scroll with the wheel or a drag; click a row to select it. Only visible rows have cells.",
                       {20, 42, bounds.width() - 40, 40});
        root->addSubview(status_);
        table_ = View::make<TableView>(Rect{20, 90, bounds.width() - 40, bounds.height() - 110});
        table_->setDataSource(this);
        table_->setTableDelegate(this);
        root->addSubview(table_);
    }
    ~TablePage() override {
        // The table holds plain pointers to this page for its data and its events, so both are
        // cleared before the page goes.
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }

    std::int32_t tableViewNumberOfRowsInSection(TableView&, std::int32_t) override { return kRows; }
    // Cells are recycled, so a cell that comes back still carries the text of another row.
    // Whatever differs between rows must be set on every call, not just when a cell is made.
    TableViewCellPtr tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) override {
        // The identifier must be the same here and where the cell is made, or no cell would ever
        // be found for reuse.
        auto cell = table.dequeueReusableCellWithIdentifier("Row");
        if (!cell) cell = TableViewCell::make(TableViewCellStyle::Subtitle, "Row");
        else reused_++;
        // Counts requests, not new cells; made_ minus reused_ is the number actually created.
        made_++;
        cell->textLabel()->setText(fnd::format("Row %d", path.row + 1));
        // Each row stands for 13 s more than the one before. The row with index 4 shows 0:52.000,
        // and the last, index 999, stands for 12,987 s and shows 216:27.000.
        if (auto* detail = cell->detailTextLabel())
            detail->setText(fnd::format("%@ of audio", clock(std::int64_t(path.row) * 13 * kRate)));
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) override {
        status_->setText(fnd::format("Selected row %d; %d cells on screen; %d cells asked for, %d of them reused",
                                     path.row + 1, int(table.visibleCells().size()), made_, reused_));
    }

private:
    std::shared_ptr<TableView> table_;
    std::shared_ptr<Label> status_;
    int made_ = 0, reused_ = 0;
};

PagePtr buildTable(Rect bounds) { return std::make_unique<TablePage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Navigation

ViewControllerPtr levelScreen(int level, Size size) {
    auto vc = ViewController::make<ViewController>();
    vc->setTitle(fnd::format("Level %d", level));
    auto v = pageBackground({0, 0, size.width, size.height});
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    v->addSubview(caption(fnd::format("Screen %d of the stack", level), {30, 30, 400, 30}, 18));
    // The controller owns its view, the view its buttons, and the buttons these closures. A strong
    // pointer here would close that circle and the screen would never be freed.
    std::weak_ptr<ViewController> weak = vc;
    // The next level is built only when the button is pressed. Building it together with this one
    // would recurse without end.
    v->addSubview(button("Push", {30, 80, 120, 40}, [weak, level, size] {
        if (auto me = weak.lock())
            if (auto* nav = me->navigationController()) nav->pushViewController(levelScreen(level + 1, size), true);
    }));
    v->addSubview(button("Pop to root", {170, 80, 140, 40}, [weak] {
        if (auto me = weak.lock())
            if (auto* nav = me->navigationController()) nav->popToRootViewControllerAnimated(true);
    }));
    vc->setView(v);
    return vc;
}

class NavigationPage final : public Page {
public:
    explicit NavigationPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Navigation: push and pop", {20, 14, 400, 26}, 20));
        root->addSubview(note("Push adds a screen; the bar's back button pops it.", {20, 42, bounds.width() - 40, 30}));
        // The height leaves out 90 points above the navigation view and 20 below it.
        const Size inner{bounds.width() - 40, bounds.height() - 110};
        nav_ = std::make_shared<NavigationController>(levelScreen(1, inner));
        View* v = nav_->view();
        v->setFrame({20, 90, inner.width, inner.height});
        root->addSubview(nav_->viewPtr());
        // The navigation controller's view is placed straight into an ordinary view, with no
        // parent controller to announce that it appears. The page does so by hand, and the
        // destructor announces the disappearance in the same way.
        nav_->beginAppearance(true, false);
        nav_->endAppearance();
    }
    ~NavigationPage() override {
        nav_->beginAppearance(false, false);
        nav_->endAppearance();
    }

private:
    std::shared_ptr<NavigationController> nav_;
};

PagePtr buildNavigation(Rect bounds) { return std::make_unique<NavigationPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Popover

class PopoverPage final : public Page, public PopoverControllerDelegate {
public:
    explicit PopoverPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Popover", {20, 14, 400, 26}, 20));
        root->addSubview(note("Click a button to point a popover at it; click outside or press Escape to close it.",
                              {20, 42, bounds.width() - 40, 30}));
        status_ = note("", {20, 600, bounds.width() - 40, 30});
        root->addSubview(status_);
        // Two places at the top, left and right, and one near the bottom centre, so the popover
        // has to be fitted on different sides of its button.
        const Rect places[] = {{40, 120, 160, 40}, {bounds.width() - 200, 120, 160, 40}, {bounds.width() / 2 - 80, 520, 160, 40}};
        int n = 0;
        for (const Rect& r : places) {
            // The rectangle is captured by value because the array is gone once the constructor
            // returns.
            auto b = button(fnd::format("Popover %d", ++n), r, [this, r] { present(r); });
            root->addSubview(b);
        }
        // The page's view joins the window only after the constructor has returned to
        // GalleryRoot::show, so the first popover waits until there is a window to show it in.
        fnd::RunLoop::main().performSelector(this, "present", 0.2, [this, r = places[0]] { present(r); },
                                             fnd::RunLoopMode::Common);
    }
    ~PopoverPage() override {
        // A page can be left within the first 0.2 s, so the waiting call, which uses this object,
        // is cancelled first. The delegate is cleared before the dismissal so that closing does
        // not report back to a page being destroyed.
        fnd::RunLoop::main().cancelPreviousPerformRequests(this);
        if (popover_) {
            popover_->setDelegate(nullptr);
            popover_->dismissPopoverAnimated(false);
        }
    }
    void popoverControllerDidDismissPopover(PopoverController&) override { status_->setText("Closed by the user"); }

private:
    // The rectangle is in the page view's coordinates, which suits the buttons because they are
    // its direct subviews. A popover still held from an earlier click is dismissed before its
    // controller is replaced.
    void present(Rect from) {
        if (popover_) popover_->dismissPopoverAnimated(false);
        auto content = ViewController::make<ViewController>();
        auto v = View::make(Rect{0, 0, 280, 150});
        v->setBackgroundColor(Color::white());
        v->addSubview(caption("A popover", {16, 14, 248, 24}, 17));
        v->addSubview(note(fnd::format("Pointing at the button at (%.0f, %.0f).", from.origin.x, from.origin.y),
                           {16, 44, 248, 40}));
        v->addSubview(button("Close", {16, 96, 100, 36}, [this] {
            // The controller is dismissed but not released here, because releasing it could
            // destroy the very button whose action is running.
            if (popover_) popover_->dismissPopoverAnimated(true);
            status_->setText("Closed from code");
        }));
        content->setView(v);
        // Matches the size of the view built above, so nothing is cut off or left bare.
        content->setContentSizeForViewInPopover({280, 150});
        popover_ = std::make_shared<PopoverController>(content);
        popover_->setDelegate(this);
        popover_->presentPopoverFromRect(from, view.get(), PopoverArrowDirectionAny, true);
        status_->setText("Shown");
    }

    std::shared_ptr<PopoverController> popover_;
    std::shared_ptr<Label> status_;
};

PagePtr buildPopover(Rect bounds) { return std::make_unique<PopoverPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Alerts and action sheets

class AlertsPage final : public Page, public AlertViewDelegate, public ActionSheetDelegate {
public:
    explicit AlertsPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Alert and action sheet", {20, 14, 400, 26}, 20));
        root->addSubview(note("Escape closes the alert or sheet on top with its cancel button.",
                              {20, 42, bounds.width() - 40, 30}));
        // Kept as a member because showSheet needs its frame to point the sheet at it.
        sheetButton_ = button("Action sheet", {220, 90, 180, 40}, [this] { showSheet(); });
        root->addSubview(button("Alert", {20, 90, 180, 40}, [this] { showAlert(); }));
        root->addSubview(sheetButton_);
        log_ = std::make_unique<EventLog>(note("", {20, 500, bounds.width() - 40, 200}));
        root->addSubview(log_->label().shared_from_this());
        // Delayed for the same reason as on the popover page: the view has no window yet while the
        // constructor runs.
        fnd::RunLoop::main().performSelector(this, "showAlert", 0.2, [this] { showAlert(); }, fnd::RunLoopMode::Common);
    }
    ~AlertsPage() override {
        fnd::RunLoop::main().cancelPreviousPerformRequests(this);
        // The delegate is cleared first, so the forced dismissal writes nothing to the log. The
        // cancel button's index is used so that it counts as a cancel and not as a choice.
        if (alert_) {
            alert_->setDelegate(nullptr);
            if (alert_->isVisible()) alert_->dismissWithClickedButtonIndex(alert_->cancelButtonIndex(), false);
        }
        if (sheet_) {
            sheet_->setDelegate(nullptr);
            if (sheet_->isVisible()) sheet_->dismissWithClickedButtonIndex(sheet_->cancelButtonIndex(), false);
        }
    }

    void alertViewClickedButtonAtIndex(AlertView& a, int index) override {
        log_->add(fnd::format("alert: clicked %d \"%@\"", index, a.buttonTitleAtIndex(index)));
    }
    void alertViewDidDismissWithButtonIndex(AlertView&, int index) override {
        log_->add(fnd::format("alert: dismissed with %d", index));
    }
    void actionSheetClickedButtonAtIndex(ActionSheet& s, int index) override {
        // A negative index stands for no button, so no title is looked up for it and "-" is
        // logged.
        log_->add(fnd::format("sheet: clicked %d \"%@\"", index, index >= 0 ? s.buttonTitleAtIndex(index) : "-"));
    }
    void actionSheetDidDismissWithButtonIndex(ActionSheet&, int index) override {
        log_->add(fnd::format("sheet: dismissed with %d", index));
    }

private:
    void showAlert() {
        alert_ = AlertView::make("Replace the recording?", "The take you recorded last will be lost.", this, "Cancel",
                                 {"Replace", "Keep both"});
        alert_->show();
    }
    void showSheet() {
        sheet_ = ActionSheet::make("Track", this, "Cancel", "Delete Track", {"Duplicate", "Rename"});
        // The button is a direct subview of the page's view, so its frame is already in the
        // coordinates that view expects.
        sheet_->showFromRect(sheetButton_->frame(), view.get(), true);
    }

    std::shared_ptr<Button> sheetButton_;
    std::shared_ptr<AlertView> alert_;
    std::shared_ptr<ActionSheet> sheet_;
    std::unique_ptr<EventLog> log_;
};

PagePtr buildAlerts(Rect bounds) { return std::make_unique<AlertsPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Edit menu

/** A word that becomes first responder when clicked and answers the menu's actions. */
class MenuWord final : public Label {
public:
    // Labels ignore touches by default, as in UIKit, so without this a click would never reach
    // touchesEnded.
    explicit MenuWord(const Rect& frame) : Label(frame) { setUserInteractionEnabled(true); }
    // Called with the selector after an action is accepted. It may be empty, and MenuPage clears
    // it before it goes, because its closure captures the page.
    std::function<void(const std::string&)> performed;
    bool pasteAllowed = false;

    bool canBecomeFirstResponder() const override { return true; }
    // Decides what the menu offers. "paste:" is refused until a copy has set pasteAllowed, and
    // unknown selectors are left to the base class.
    bool canPerformAction(const std::string& selector, const void* sender) const override {
        if (selector == "copy:" || selector == "select:" || selector == "louder:") return true;
        if (selector == "paste:") return pasteAllowed;
        return Label::canPerformAction(selector, sender);
    }
    // Accepted actions are only reported through the callback. That includes any that the base
    // class allows: they are not passed on to it. Refused ones do go to the base class, such as
    // "paste:" before the first copy.
    bool performAction(const std::string& selector, const void* sender) override {
        if (!canPerformAction(selector, sender)) return Label::performAction(selector, sender);
        if (selector == "copy:") pasteAllowed = true;
        if (performed) performed(selector);
        return true;
    }
    void touchesEnded(const TouchSet&) override { showMenu(); }
    void showMenu() {
        // The word must be first responder before the menu opens, because that is the object asked
        // which actions apply.
        becomeFirstResponder();
        auto& menu = MenuController::sharedMenuController();
        // The selector here must match the one in canPerformAction, or the item would not be
        // offered.
        menu.setMenuItems({{"Louder", "louder:"}});
        menu.setTargetRect(bounds(), this);
        menu.setMenuVisible(true, true);
    }
};

class MenuPage final : public Page {
public:
    explicit MenuPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Edit menu", {20, 14, 400, 26}, 20));
        root->addSubview(note("Click the word to show the menu. Only the actions the word can perform show; "
                              "Paste appears once something was copied.",
                              {20, 42, bounds.width() - 40, 40}));
        word_ = View::make<MenuWord>(Rect{bounds.width() / 2 - 120, 220, 240, 60});
        word_->setText("Gramophone");
        word_->setFont(Font::boldSystemFontOfSize(28));
        word_->setTextAlignment(TextAlignment::Center);
        word_->setBackgroundColor(Color(1, 0.95, 0.7));
        log_ = std::make_unique<EventLog>(note("", {20, 500, bounds.width() - 40, 200}));
        word_->performed = [this](const std::string& action) { log_->add("performed " + action); };
        root->addSubview(word_);
        root->addSubview(log_->label().shared_from_this());
        fnd::RunLoop::main().performSelector(this, "showMenu", 0.2, [this] { word_->showMenu(); },
                                             fnd::RunLoopMode::Common);
    }
    ~MenuPage() override {
        fnd::RunLoop::main().cancelPreviousPerformRequests(this);
        // The menu is shared by the whole program and points at the word, so it is hidden before
        // the word goes. The callback is cleared next, before the log it writes to is destroyed.
        MenuController::sharedMenuController().setMenuVisible(false);
        word_->performed = nullptr;
        word_->resignFirstResponder();
    }

private:
    std::shared_ptr<MenuWord> word_;
    std::unique_ptr<EventLog> log_;
};

PagePtr buildMenu(Rect bounds) { return std::make_unique<MenuPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Text field

class TextPage final : public Page, public TextFieldDelegate {
public:
    explicit TextPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Text field", {20, 14, 400, 26}, 20));
        root->addSubview(note("Type, select with the mouse or Shift+arrows, Ctrl+A/C/X/V. The name field refuses "
                              "\"/\", whether typed or pasted. Return moves on.",
                              {20, 42, bounds.width() - 40, 40}));
        root->addSubview(caption("Name", {20, 104, 120, 30}));
        root->addSubview(caption("Note", {20, 154, 120, 30}));
        name_ = View::make<TextField>(Rect{140, 100, 400, 36});
        name_->setBorderStyle(TextBorderStyle::RoundedRect);
        name_->setPlaceholder("Project name");
        name_->setText("Morning take");
        name_->setReturnKeyType(ReturnKeyType::Next);
        name_->setDelegate(this);
        other_ = View::make<TextField>(Rect{140, 150, 400, 36});
        other_->setBorderStyle(TextBorderStyle::RoundedRect);
        other_->setPlaceholder("Anything");
        other_->setDelegate(this);
        root->addSubview(name_);
        root->addSubview(other_);
        log_ = std::make_unique<EventLog>(note("", {20, 500, bounds.width() - 40, 200}));
        root->addSubview(log_->label().shared_from_this());
        fnd::RunLoop::main().performSelector(this, "focus", 0.1, [this] { name_->becomeFirstResponder(); },
                                             fnd::RunLoopMode::Common);
    }
    ~TextPage() override {
        fnd::RunLoop::main().cancelPreviousPerformRequests(this);
        // Both delegates are cleared before focus is given up. Otherwise the end of editing would
        // be reported to this page while it is being destroyed.
        name_->setDelegate(nullptr);
        other_->setDelegate(nullptr);
        name_->resignFirstResponder();
        other_->resignFirstResponder();
    }

    // False refuses the whole change: pasting "a/b" into the name field inserts nothing, not "ab".
    // The field is recognised by its address, so the note field takes a slash.
    bool textFieldShouldChangeCharactersInRange(TextField& f, fnd::Range range, const std::string& replacement) override {
        if (&f == name_.get() && replacement.find('/') != std::string::npos) {
            log_->add(fnd::format("refused \"%@\" at %u", replacement, unsigned(range.location)));
            return false;
        }
        return true;
    }
    bool textFieldShouldReturn(TextField& f) override {
        log_->add(fnd::format("return: \"%@\"", f.text()));
        // Return in the name field moves on to the note field; in the note field it ends editing.
        if (&f == name_.get()) other_->becomeFirstResponder();
        else f.resignFirstResponder();
        return true;
    }
    void textFieldDidEndEditing(TextField& f) override { log_->add(fnd::format("ended editing \"%@\"", f.text())); }

private:
    std::shared_ptr<TextField> name_, other_;
    std::unique_ptr<EventLog> log_;
};

PagePtr buildText(Rect bounds) { return std::make_unique<TextPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// Web view

class WebPage final : public Page, public WebViewDelegate {
public:
    explicit WebPage(Rect bounds) {
        auto root = pageBackground(bounds);
        view = root;
        root->addSubview(caption("Web view", {20, 14, 400, 26}, 20));
        status_ = note("Loading...", {20, 42, bounds.width() - 40, 30});
        root->addSubview(status_);
        web_ = View::make<WebView>(Rect{20, 80, bounds.width() - 40, bounds.height() - 100});
        // The delegate is set before the load starts, so that reports made during loading reach
        // the status line.
        web_->setDelegate(this);
        root->addSubview(web_);
        std::string items;
        // Sixty items make the page taller than its frame, so there is something to scroll.
        for (int i = 1; i <= 60; ++i) items += fnd::format("<li>Paragraph %d of the help text, long enough to wrap.</li>", i);
        web_->loadHTMLString("<h1>Velmora help</h1><p>Help pages are <b>HTML</b> shown in our own scroll view. "
                             "<a href=\"https://example.org/velmora\">A web link</a> and "
                             "<a href=\"mailto:help@example.org\">a mail link</a> go to the system.</p>"
                             "<h2>Editing</h2><ul>" + items + "</ul>",
                             "");
    }
    ~WebPage() override { web_->setDelegate(nullptr); }

    // Every request is allowed to go on. The address is shown only when there is one; an empty one
    // leaves the status as it was.
    bool webViewShouldStartLoadWithRequest(WebView&, const std::string& url, WebViewNavigationType) override {
        if (!url.empty()) status_->setText("Opening " + url);
        return true;
    }
    void webViewDidFinishLoad(WebView& w) override {
        status_->setText(fnd::format("Loaded: %.0f points of text; scroll with the wheel or a drag", w.contentSize().height));
    }

private:
    std::shared_ptr<WebView> web_;
    std::shared_ptr<Label> status_;
};

PagePtr buildWeb(Rect bounds) { return std::make_unique<WebPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// The index and the shell

struct PageEntry {
    // The name is what --page is compared with, exactly and with case, while the title is the
    // button's label.
    const char* name;
    const char* title;
    // A plain function pointer cannot refer to a constructor, which is why each page class has a
    // small build function.
    PagePtr (*build)(Rect);
};

// Built on the first call and the same list afterwards. A page's position here is its index
// everywhere: the order of the buttons, the argument of show and the order of PageUp and PageDown.
// A new page needs a build function and an entry in this list.
const std::vector<PageEntry>& pages() {
    static const std::vector<PageEntry> all = {
        {"controls", "Controls", buildControls},
        {"waveform", "Waveform", buildWaveform},
        {"touches", "Touches", buildTouches},
        {"scroll", "Scroll view", buildScroll},
        {"table", "Table view", buildTable},
        {"navigation", "Navigation", buildNavigation},
        {"popover", "Popover", buildPopover},
        {"alerts", "Alerts", buildAlerts},
        {"menu", "Edit menu", buildMenu},
        {"text", "Text field", buildText},
        {"web", "Web view", buildWeb},
    };
    return all;
}

constexpr double kIndexWidth = 150;

// Holds the column of index buttons and the one page on show. A click, a page key or the start-up
// code ends in show, which tears down the old page before it builds the next.
class GalleryRoot final : public View {
public:
    explicit GalleryRoot(const Rect& frame) : View(frame) {
        setBackgroundColor(Color::grey(0.86));
        double y = 16;
        for (std::size_t i = 0; i < pages().size(); ++i) {
            auto b = button(pages()[i].title, {10, y, kIndexWidth - 20, 34}, [this, i] { show(i); });
            addSubview(b);
            buttons_.push_back(b);
            // Buttons are 34 high and 42 apart. The eleventh starts at 16 + 10 * 42 = 436, well
            // inside the window's 768.
            y += 42;
        }
    }
    // The page goes first, while this view and its buttons are still whole, since page destructors
    // use views and shared services.
    ~GalleryRoot() override { page_.reset(); }

    void show(std::size_t index) {
        if (index >= pages().size()) return;
        // The old page's view is detached while the page still exists, and the page is destroyed
        // before the new one is built. Pages use shared objects such as the audio host and the
        // menu, so two of them must not overlap. Showing the current page again rebuilds it from
        // scratch.
        if (page_) page_->view->removeFromSuperview();
        page_.reset();
        current_ = index;
        const Rect b = bounds();
        // The page is laid out from its own origin at (0, 0) and then moved to the right of the
        // index. In the window of 1024 by 768 it gets 874 by 768.
        page_ = pages()[index].build({0, 0, b.width() - kIndexWidth, b.height()});
        page_->view->setFrame({kIndexWidth, 0, b.width() - kIndexWidth, b.height()});
        addSubview(page_->view);
        for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(i == index);
    }

    // The page sees each key first, so a page could take over the page keys for itself.
    bool keyPressed(const KeyEvent& e) override {
        if (page_ && page_->keyPressed(e)) return true;
        const std::size_t n = pages().size();
        if (e.key == kKeyPageDown) return show((current_ + 1) % n), true;
        // Adding n before subtracting keeps the unsigned sum from dropping below zero: with 11
        // pages, PageUp on page 0 gives 10. PageDown on page 10 wraps round to 0.
        if (e.key == kKeyPageUp) return show((current_ + n - 1) % n), true;
        return View::keyPressed(e);
    }

private:
    std::vector<std::shared_ptr<Button>> buttons_;
    PagePtr page_;
    std::size_t current_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::string shot, first = "controls";
    for (int i = 1; i < argc; ++i) {
        // An option given as the last argument, with no value after it, is ignored, as is any
        // other unknown argument.
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) shot = argv[++i];
        else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) first = argv[++i];
    }
    // The number of pages serves as "not found", since no valid index can equal it. An unknown
    // name ends the program with status 2 before any window is made.
    std::size_t firstIndex = pages().size();
    for (std::size_t i = 0; i < pages().size(); ++i)
        if (first == pages()[i].name) firstIndex = i;
    if (firstIndex == pages().size()) {
        std::fprintf(stderr, "Unknown page %s; the pages are:", first.c_str());
        for (const auto& p : pages()) std::fprintf(stderr, " %s", p.name);
        std::fprintf(stderr, "\n");
        return 2;
    }

    // Declared first so that it is destroyed last, after the window and the views.
    QtRunLoopHost host;
    auto window = View::make<Window>(Rect{0, 0, 1024, 768});
    auto root = View::make<GalleryRoot>(window->bounds());
    window->setRootView(root);
    // The root already has the window's size here, which show needs to work out the page's bounds.
    // Calls the page delays run once exec is under way.
    root->show(firstIndex);
    window->makeKeyAndVisible();
    WindowHost shown(window);
    shown.show();

    if (!shot.empty()) {
        auto& loop = fnd::RunLoop::main();
        // Long enough for the waveform tiles to be gathered and faded in.
        loop.performSelector(&shown, "screenshot", 1.5, [&] {
            // The closure holds references to locals of main. It runs inside exec below, while
            // they are still alive.
            auto img = shown.grab();
            bool ok = img && img->writePNG(shot);
            std::fprintf(stderr, ok ? "Wrote %s\n" : "Could not write %s\n", shot.c_str());
            // The code given here is what exec returns, so a script can tell from the exit status
            // whether the picture was written.
            QtRunLoopHost::quit(ok ? 0 : 1);
        }, fnd::RunLoopMode::Common);
    }
    const int code = host.exec();
    // The window lets go of the root, so the last reference is the local one. Locals are destroyed
    // in reverse order, and the page is therefore torn down while the window and the run loop host
    // still exist.
    window->setRootView(nullptr);
    return code;
}

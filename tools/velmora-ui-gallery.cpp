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
#include "platform/ui/Window.h"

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

constexpr int kKeySpace = 0x20, kKeyPlus = 0x2b, kKeyMinus = 0x2d, kKeyEqual = 0x3d;
constexpr int kKeyPageUp = 0x01000016, kKeyPageDown = 0x01000017;

/** One page of the gallery: its view and whatever must live as long as it is shown. */
class Page {
public:
    virtual ~Page() = default;
    virtual bool keyPressed(const KeyEvent&) { return false; }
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

std::shared_ptr<Label> note(const std::string& text, Rect frame) {
    auto l = View::make<Label>(frame);
    l->setText(text);
    l->setFont(Font::systemFontOfSize(13));
    l->setTextColor(Color::grey(0.3));
    l->setBackgroundColor(Color::clear());
    l->setNumberOfLines(0);
    return l;
}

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
    root->setBottomRight({0, bounds.height()});
    root->setContentMode(ContentMode::Redraw);
    return root;
}

// ---------------------------------------------------------------------------------------------
// Controls

PagePtr buildControls(Rect bounds) {
    auto page = std::make_unique<Page>();
    auto root = pageBackground(bounds);
    page->view = root;

    double y = 20;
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
        ImageContext ic({9, 9}, false);
        auto& c = ic.context();
        c.setFillColor(Color(0.2, 0.6, 0.3));
        c.fillPath(Path::roundedRect({0, 0, 9, 9}, 4));
        image->setImage(ic.image()->stretchableImage(4, 4));
    }
    row("Stretched image", image, 40);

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
constexpr std::uint32_t kDemoFrames = 10 * 60 * kRate;
constexpr const char* kDemoFile = "Gallery Tones.wav";

/** Ten minutes of stereo: two slowly swelling tones, a rising sweep on the left and a burst of
    noise every 30 s, so every zoom level shows some shape. */
bool writeDemoFile(const std::string& path) {
    std::vector<float> samples(std::size_t(kDemoFrames) * 2);
    std::minstd_rand noise(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const double twoPi = 2 * M_PI;
    double sweepPhase = 0;
    for (std::uint32_t i = 0; i < kDemoFrames; ++i) {
        const double t = double(i) / kRate;
        const double swellL = 0.15 + 0.45 * std::fabs(std::sin(twoPi * t / 75));
        const double swellR = 0.15 + 0.45 * std::fabs(std::cos(twoPi * t / 110));
        sweepPhase += twoPi * (200 + 40 * std::fmod(t, 20)) / kRate;
        double left = swellL * std::sin(twoPi * 220 * t) + 0.1 * std::sin(sweepPhase);
        double right = swellR * std::sin(twoPi * 330 * t + 0.3);
        const double inBurst = std::fmod(t, 30);
        if (inBurst >= 20 && inBurst < 22) {
            const double n = 0.35 * std::sin(M_PI * (inBurst - 20) / 2);
            left += n * unit(noise);
            right += n * unit(noise);
        }
        samples[2 * std::size_t(i)] = float(left);
        samples[2 * std::size_t(i) + 1] = float(right);
    }
    const StreamDescription d = StreamDescription::workingFormat(2);
    return OrvelWave3::writeData(samples.data(), kDemoFrames, &d, path);
}

/** The demo wave in the caches folder, made on first use. */
std::shared_ptr<const OrvelWaveSequence> demoSequence() {
    const std::string folder = fnd::Folders::caches();
    auto wave = OrvelWave3::waveWithContentsOfFile(kDemoFile, folder);
    if (!wave || wave->sampleCount() != kDemoFrames) {
        wave.reset();
        fnd::Log("Writing the gallery's demo sound into %@", folder);
        if (!writeDemoFile(folder + "/" + kDemoFile)) return nullptr;
        wave = OrvelWave3::waveWithContentsOfFile(kDemoFile, folder);
    }
    return wave ? OrvelWaveSequence::sequenceWithWave(wave) : nullptr;
}

std::string clock(std::int64_t frames) {
    const double s = double(std::max<std::int64_t>(frames, 0)) / kRate;
    const int minutes = int(s / 60);
    return fnd::format("%d:%06.3f", minutes, s - minutes * 60);
}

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

Sequence joined(Sequence a, Sequence b) {
    if (!a || a->sampleCount() == 0) return b;
    if (!b || b->sampleCount() == 0) return a;
    return a->sequenceByAppendingSequence(*b);
}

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
        root->addSubview(button("Zoom in", {84, y + 4, 90, 36}, [this] { zoomBy(0.5); }));
        root->addSubview(button("Zoom out", {184, y + 4, 90, 36}, [this] { zoomBy(2); }));
        root->addSubview(button("Whole file", {284, y + 4, 100, 36}, [this] { showAll(); }));
        root->addSubview(button("Clear", {394, y + 4, 80, 36}, [this] { waveView_->deselect(); }));
        status_ = note("", {20, y + 56, w - 40, 60});
        root->addSubview(status_);

        poll_ = fnd::Timer::timerWithTimeInterval(0.1, this, "poll:", true, [this] { poll(); });
        fnd::RunLoop::main().addTimer(poll_, fnd::RunLoopMode::Common);
        poll();
    }

    ~WaveformPage() override {
        poll_->invalidate();
        stopPlaying();
        if (player_) {
            // No cycle renders through the player once disconnect returns.
            Tamburet* host = Tamburet::sharedInstance();
            host->stop();
            host->disconnect(player_.get(), 0, host->mixer(), 0);
            player_.reset();
        }
        playButton_->setTarget(nullptr);
        waveView_->setDelegate(nullptr);
        if (auto* overlay = waveView_->selectionView())
            if (auto* floater = overlay->floater()) floater->setDelegate(nullptr);
    }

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
        WaveView2* parent = floater->parentWaveView();
        if (!parent || parent != waveView_.get() || !parent->selectionView()) return;
        const fnd::Range sel = parent->selection();
        if (sel.location == kWaveNotFound || sel.length == 0) return;
        const Point at = floater->superview() ? floater->superview()->convertPointToView(floater->frame().origin, parent)
                                              : floater->frame().origin;
        const std::int64_t target = parent->xToIndex(at.x);
        // Within a pixel of where it came from: put back, not moved.
        if (std::llabs(target - std::int64_t(sel.location)) <= std::int64_t(std::ceil(parent->framesPerPixel()))) return;
        // Edited after the overlay has finished letting the floater go.
        fnd::RunLoop::main().performSelector(this, "drop", 0, [this, sel, target] { moveSelection(sel, target); },
                                             fnd::RunLoopMode::Common);
    }

private:
    void moveSelection(fnd::Range sel, std::int64_t target) {
        if (!sequence_ || std::uint64_t(sel.location) + sel.length > sequence_->sampleCount()) return;
        const std::uint32_t n = sequence_->sampleCount();
        Sequence moved = sequence_->sliceFrom(sel.location, sel.length);
        Sequence rest = joined(sequence_->sliceFrom(0, sel.location),
                               sel.location + sel.length < n ? sequence_->sliceFrom(sel.location + sel.length, n) : nullptr);
        const std::uint32_t restFrames = rest ? rest->sampleCount() : 0;
        const auto to = std::uint32_t(std::clamp<std::int64_t>(target, 0, restFrames));
        Sequence result = rest ? joined(joined(to > 0 ? rest->sliceFrom(0, to) : nullptr, moved),
                                        to < restFrames ? rest->sliceFrom(to, restFrames - to) : nullptr)
                               : moved;
        if (!result || result->sampleCount() != n) {
            fnd::Log("Could not move the selection");
            return;
        }
        stopPlaying();
        const std::int64_t from = waveView_->startIndex(), until = waveView_->stopIndex();
        sequence_ = result;
        waveView_->deselect();
        waveView_->setWave(sequence_);
        waveView_->setViewFrom(from, until, WaveViewUpdateRefresh);
        waveView_->setSelectionFrom(to, sel.length);
        moves_++;
    }

    void zoomBy(double factor) {
        if (!sequence_) return;
        const std::int64_t n = sequence_->sampleCount();
        const std::int64_t start = waveView_->startIndex(), stop = waveView_->stopIndex();
        const std::int64_t span = std::clamp<std::int64_t>(std::int64_t(double(stop - start) * factor), 256, n);
        const std::int64_t mid = (start + stop) / 2;
        const std::int64_t from = std::clamp<std::int64_t>(mid - span / 2, 0, std::max<std::int64_t>(0, n - span));
        waveView_->setViewFrom(from, from + span, WaveViewUpdateRefresh);
    }

    void showAll() {
        if (sequence_) waveView_->setViewFrom(0, sequence_->sampleCount(), WaveViewUpdateRefresh);
    }

    bool readyPlayer() {
        if (player_) return true;
        Tamburet* host = Tamburet::sharedInstance();
        player_ = std::make_unique<OrvelSequencePlayer>(nullptr, false);
        host->uninitialise();
        const StreamDescription* out = player_->outputFormat();
        if (out)
            fnd::checkStatus(AudioUnitSetProperty(host->mixer()->unit(), kAudioUnitProperty_StreamFormat,
                                                  kAudioUnitScope_Input, 0, out, sizeof(AudioStreamBasicDescription)));
        host->connect(player_.get(), 0, host->mixer(), 0);
        host->initialise();
        return true;
    }

    void togglePlay() {
        if (playing_) {
            stopPlaying();
            return;
        }
        if (!sequence_ || !readyPlayer()) return;
        const fnd::Range sel = waveView_->selection();
        Sequence what = sequence_;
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
        player_->setPlayPosition(0);
        Tamburet::sharedInstance()->play();
        player_->play();
        playing_ = true;
        playButton_->setPlaying(true);
        playButton_->setGlyph(playGlyph(true));
    }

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
            if (!player_->isPlaying()) stopPlaying();
            else if (playLength_ > 0) playButton_->setProgress(float(player_->playPosition()) / float(playLength_));
        }
        std::string text = fnd::format("view %@ - %@", clock(waveView_->startIndex()), clock(waveView_->stopIndex()));
        const fnd::Range sel = waveView_->selection();
        if (sel.location == kWaveNotFound) text += "   no selection";
        else if (sel.length == 0) text += fnd::format("   cursor %@", clock(sel.location));
        else
            text += fnd::format("   selection %@ - %@ (%u frames)", clock(sel.location), clock(sel.location + sel.length),
                                unsigned(sel.length));
        if (playing_ && player_) text += fnd::format("\nplaying at %@", clock(playOffset_ + player_->playPosition()));
        if (moves_) text += fnd::format("\n%d drop%@", moves_, moves_ == 1 ? "" : "s");
        if (text != status_->text()) status_->setText(text);
    }

    Sequence sequence_;
    std::shared_ptr<WaveView2> waveView_;
    std::shared_ptr<MagicPlayButton> playButton_;
    std::shared_ptr<Label> status_;
    std::shared_ptr<fnd::Timer> poll_;
    std::unique_ptr<OrvelSequencePlayer> player_;
    bool playing_ = false;
    std::uint32_t playOffset_ = 0, playLength_ = 0;
    int moves_ = 0;
};

PagePtr buildWaveform(Rect bounds) { return std::make_unique<WaveformPage>(bounds); }

// ---------------------------------------------------------------------------------------------
// The index and the shell

struct PageEntry {
    const char* name;
    const char* title;
    PagePtr (*build)(Rect);
};

const std::vector<PageEntry>& pages() {
    static const std::vector<PageEntry> all = {
        {"controls", "Controls", buildControls},
        {"waveform", "Waveform", buildWaveform},
    };
    return all;
}

constexpr double kIndexWidth = 150;

class GalleryRoot final : public View {
public:
    explicit GalleryRoot(const Rect& frame) : View(frame) {
        setBackgroundColor(Color::grey(0.86));
        double y = 16;
        for (std::size_t i = 0; i < pages().size(); ++i) {
            auto b = button(pages()[i].title, {10, y, kIndexWidth - 20, 34}, [this, i] { show(i); });
            addSubview(b);
            buttons_.push_back(b);
            y += 42;
        }
    }
    ~GalleryRoot() override { page_.reset(); }

    void show(std::size_t index) {
        if (index >= pages().size()) return;
        if (page_) page_->view->removeFromSuperview();
        page_.reset();
        current_ = index;
        const Rect b = bounds();
        page_ = pages()[index].build({0, 0, b.width() - kIndexWidth, b.height()});
        page_->view->setFrame({kIndexWidth, 0, b.width() - kIndexWidth, b.height()});
        addSubview(page_->view);
        for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(i == index);
    }

    bool keyPressed(const KeyEvent& e) override {
        if (page_ && page_->keyPressed(e)) return true;
        const std::size_t n = pages().size();
        if (e.key == kKeyPageDown) return show((current_ + 1) % n), true;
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
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) shot = argv[++i];
        else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) first = argv[++i];
    }
    std::size_t firstIndex = pages().size();
    for (std::size_t i = 0; i < pages().size(); ++i)
        if (first == pages()[i].name) firstIndex = i;
    if (firstIndex == pages().size()) {
        std::fprintf(stderr, "Unknown page %s; the pages are:", first.c_str());
        for (const auto& p : pages()) std::fprintf(stderr, " %s", p.name);
        std::fprintf(stderr, "\n");
        return 2;
    }

    QtRunLoopHost host;
    auto window = View::make<Window>(Rect{0, 0, 1024, 768});
    auto root = View::make<GalleryRoot>(window->bounds());
    window->setRootView(root);
    root->show(firstIndex);
    window->makeKeyAndVisible();
    WindowHost shown(window);
    shown.show();

    if (!shot.empty()) {
        auto& loop = fnd::RunLoop::main();
        // Long enough for the waveform tiles to be gathered and faded in.
        loop.performSelector(&shown, "screenshot", 1.5, [&] {
            auto img = shown.grab();
            bool ok = img && img->writePNG(shot);
            std::fprintf(stderr, ok ? "Wrote %s\n" : "Could not write %s\n", shot.c_str());
            QtRunLoopHost::quit(ok ? 0 : 1);
        }, fnd::RunLoopMode::Common);
    }
    const int code = host.exec();
    window->setRootView(nullptr);
    return code;
}

/*
 * Shows a time ruler on a gradient band, with a lozenge above it marking which part of the whole
 * is in view. setViewFrom and setFrame both lead to alignLozenge and alignLines, and alignLines
 * asks rulerFor for the spacing, grouping and fading. Lines in use are kept in a map by their time
 * in hundredths of a second; the others wait in a list. Each pass stamps the lines it places with
 * a new refresh number, and collectUnused takes back those with an older one.
 */
#include "display/TimeBar.h"

#include "platform/foundation/Format.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Device.h"
#include "platform/ui/Font.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ui;

namespace {

constexpr double kMinSpacing = 20;    // lines never closer than this
constexpr double kCoarserBelow = 60;  // a step this small still fades in its finer lines
constexpr double kFinerAbove = 160;   // a step this wide is split
constexpr double kFinerFade = 200;    // the split lines fade in until the step is this wide
constexpr double kLozengeOpacity = 0.15;

// The % operator keeps the sign of a, so the second step brings the result into 0 to n - 1: -1
// with n = 5 gives 4.
int positiveMod(long long a, int n) { return n > 0 ? int(((a % n) + n) % n) : 0; }

/** A time code in hundredths from a finite double, saturating at the int32 range. */
std::int32_t toCode(double v) {
    if (!std::isfinite(v)) return 0;
    return std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Ties begin and commit to a scope, so layer changes made inside it are not animated implicitly
// and each begin gets its commit.
class DisabledActions {
public:
    DisabledActions() {
        Transaction::begin();
        Transaction::setDisableActions(true);
    }
    ~DisabledActions() { Transaction::commit(); }
};

} // namespace

MyTaggedLayer::MyTaggedLayer() {
    setBackgroundColor(Color::grey(1, 0.4));
    text_ = TextLayer::layer();
    // Centred on the line's left edge and ending 3 points above its top.
    text_->setFrame({-20, -13, 40, 10});
    text_->setContentsScale(Screen::scale());
    text_->setFont(Font::fontWithName("TrebuchetMS-Bold", 10));
    text_->setForegroundColor(Color::grey(0.2, 1));
    text_->setAlignment(TextAlignment::Center);
    text_->setString("900:00");
    addSublayer(text_);
}

Timeline::Ruler Timeline::rulerFor(double width, std::int32_t startIndex, std::int32_t stopIndex) {
    Ruler r;
    const double span = (double(stopIndex) - double(startIndex)) / kFramesPerSecond;
    if (!(width > 0) || !(span > 0)) return r;
    const double t0 = double(startIndex) / kFramesPerSecond;
    const double pps = width / span;

    double L = pps;
    int n = 1, p = 0;
    double A = 1, B = 1;

    // Coarser steps: 1 s, 5 s, 30 s, 5 min, 15 min, 1 h. The range test comes before each
    // factor's multiplication, so a step that is just wide enough picks up its coarser group.
    for (int f : {5, 6, 10, 3, 4}) {
        // Picks a group once, for the first step from 20 up to 60 points wide. A minute over 320
        // points gives 5.33 points a second, which is too narrow; times 5 it is 26.7, so the next
        // factor, 6, becomes the group. Lines then stand 5 s apart with a major one every 30 s,
        // and the minor ones get opacity 6.67 / 20 = 0.33 and no labels.
        if (n == 1 && L >= kMinSpacing && L < kCoarserBelow) {
            n = f;
            B = std::min((L - kMinSpacing) / 20, 1.0);
            A = std::max((L - 40) / 20, 0.0);
            double seconds = L / pps;
            // Removes the error left by multiplying and dividing, so the phase is counted in whole
            // seconds.
            if (seconds >= 1) seconds = std::round(seconds);
            // The first line's place in its group, so that major lines fall on multiples of the
            // group. From 7 s with 1 s steps in fives it is 2, which makes 10 s the next major
            // line.
            p = positiveMod((long long)std::llround(t0 / seconds), n);
        }
        if (L < kMinSpacing) L *= f;
    }

    // At least 1, because the result is a divisor below and the advance of the loop in alignLines.
    auto hundredths = [&] { return std::max<std::int32_t>(1, toCode(std::round(L * 100 / pps))); };
    std::int32_t t = hundredths();

    // Finer steps below a second: 0.5 s, 0.25 s, 0.05 s, 0.01 s.
    if (t <= 100) {
        for (double f : {0.5, 0.5, 0.2, 0.2}) {
            if (!(L > kFinerAbove)) continue;
            const double before = L;
            L *= f;
            // At 180 points a second the step halves to 90, with n = 2, B = 1 and A = 0:
            // half-second lines at full strength but unlabelled. A step under 200 shrinks to at
            // most 100, so no later factor can set the group again.
            if (before < kFinerFade) {
                n = f == 0.5 ? 2 : 5;
                B = std::min((before - kFinerAbove) / 20, 1.0);
                A = std::max((before - 180) / 20, 0.0);
                const std::int32_t newStep = hundredths();
                const double first = double(newStep) * std::round(t0 * 100 / double(newStep));
                // Counts new steps since the last whole second. A start at 3.5 s with a step of 50
                // gives 350, then 50, then 1, a minor line.
                p = positiveMod((long long)(std::fmod(first, 100.0)), 100) / newStep;
            }
        }
        t = hundredths();
    }

    r.pointsPerStep = L;
    r.group = n;
    r.minorLines = B;
    r.minorLabels = A;
    r.phase = p;
    r.step = t;
    // The multiple of the step nearest the start, which may lie before it. Starting at 2.4 s with
    // a step of 100 the code is 200, and at 32 points a second firstX is -12.8.
    r.firstCode = toCode(double(t) * std::round(t0 * 100 / double(t)));
    r.firstX = pps * (double(r.firstCode) / 100 - t0);
    r.valid = L > 0 && std::isfinite(L);
    return r;
}

// Fractions show just their hundredths: 12345 gives ".45", 12000 gives "2m" and 12500 gives
// "2:05".
std::string Timeline::labelFor(std::int32_t v) {
    const std::int32_t s = v / 100, c = v % 100;
    if (c != 0) return fnd::format(".%02d", int(c));
    if (s % 60 == 0) return fnd::format("%dm", int(v / 6000));
    return fnd::format("%d:%02d", int(s / 60), int(s % 60));
}

Timeline::Timeline(const Rect& frame) : View(frame) { commonInit(); }

Timeline::~Timeline() = default;

void Timeline::commonInit() {
    startIndex_ = 0;
    stopIndex_ = 44100;
    frameCount_ = 44100;
    layer().setMasksToBounds(true);
    const Rect b = bounds();

    gradient_ = SimpleGradientLayer::layer();
    gradient_->setAnchorPoint({0, 0});
    const double bandHeight = std::max(0.0, b.height() - kBandTop);
    gradient_->setFrame({b.minX(), b.minY() + kBandTop, b.width(), bandHeight});
    gradient_->setBackgroundGradient(Gradient::create(
        {Color::grey(0.555), Color::grey(0.746), Color::grey(0.686), Color::grey(0.686), Color::grey(0.62)},
        {0, 0.49, 0.5, 0.85, 1}, Color::Space::Grey));
    // Given in the layer's own coordinates, from the top of the band to its bottom.
    gradient_->setB({0, bandHeight});
    gradient_->setNeedsDisplay();
    layer().addSublayer(gradient_);

    lozenge_ = Layer::layer();
    lozenge_->setBackgroundColor(Color::black());
    lozenge_->setCornerRadius(5);
    lozenge_->setOpacity(0.2);
    layer().addSublayer(lozenge_);

    lines_ = Layer::layer();
    lines_->setBackgroundColor(Color::clear());
    fullLineHeight_ = b.height() - 17;
    refreshTimeCode_ = 0;
    // Must follow the creation of lines_, as makeLayer adds each line to it.
    for (int i = 0; i < kInitialLines; ++i) unusedLayers_.push_back(makeLayer());
    layer().addSublayer(lines_);
    // Set once the sublayers exist; until then setFrame returns before touching them.
    ready_ = true;
    alignLozenge();
}

void Timeline::setViewFrom(std::int32_t start, std::int32_t stop, std::int32_t frameCount) {
    startIndex_ = start;
    stopIndex_ = stop;
    frameCount_ = frameCount;
    DisabledActions off;
    alignLozenge();
    alignLines();
}

void Timeline::setFrame(const Rect& frame) {
    View::setFrame(frame);
    if (!ready_) return;
    DisabledActions off;
    const double w = bounds().width();
    Rect band = gradient_->frame();
    // The band is widened but not narrowed; the bar's mask cuts off what sticks out.
    if (w > band.width()) gradient_->setFrame({band.origin.x, band.origin.y, w, band.height()});
    alignLozenge();
    alignLines();
}

std::shared_ptr<MyTaggedLayer> Timeline::makeLayer() {
    auto line = std::make_shared<MyTaggedLayer>();
    // In the bar's own coordinates, so the lines stay on the band wherever the bar is placed.
    const Rect b = bounds();
    line->setFrame({b.minX(), b.minY() + kBandTop, 1, b.height() - kBandTop});
    line->lastRefresh = 0;
    line->representedTimeCode = -1;
    // Idle lines stay in the layer tree and are hidden by opacity alone, so reuse needs no adding
    // or removing.
    line->setOpacity(0);
    lines_->addSublayer(line);
    return line;
}

// Maps the visible range onto the width less 2. With a width of 322 and a view from a quarter to
// half of the frames, a = 80 and b = 160, so the lozenge starts at 81 and is 79 wide. Ranges under
// 8 points are widened about their middle so they can still be seen. Without frames it fills the
// width.
void Timeline::alignLozenge() {
    const double w = bounds().width() - 2;
    Rect f{1, 3, w, 10};
    if (frameCount_ > 0) {
        double a = w * double(startIndex_) / double(frameCount_);
        double b = w * double(stopIndex_) / double(frameCount_);
        if (b - a < 8) {
            const double mid = (a + b) / 2;
            a = mid - 4;
            b = mid + 4;
        }
        f = {1 + a, 3, b - a - 1, 10};
    }
    {
        DisabledActions off;
        lozenge_->setFrame(f);
    }
    // The 1 allows for a stop that is the index of the last frame and not the count.
    const bool whole = startIndex_ <= 0 && double(stopIndex_) >= double(frameCount_) - 1;
    const double target = whole ? 0 : kLozengeOpacity;
    if (target != lozenge_->opacity()) {
        // Read before the old animation is removed, so a fade that is turned round midway goes on
        // from the opacity on screen.
        const double from = lozenge_->presentationOpacity();
        lozenge_->removeAnimation("fade");
        {
            DisabledActions off;
            lozenge_->setOpacity(target);
        }
        BasicAnimation fade;
        fade.property = LayerProperty::Opacity;
        fade.from = AnimValue::of(from);
        fade.duration = Transaction::animationDuration();
        lozenge_->addAnimation(fade, "fade");
    }
}

void Timeline::alignLines() {
    // Raised even when no ruler is valid; every line then counts as stale and is taken back.
    ++refreshTimeCode_;
    const double w = bounds().width();
    const Ruler r = frameCount_ == 0 ? Ruler{} : rulerFor(w, startIndex_, stopIndex_);
    if (r.valid) {
        DisabledActions off;
        double x = r.firstX;
        std::int32_t v = r.firstCode;
        long long p = r.phase;
        // Runs 20 points past the edge, half a label's width, so a label slides in before its line
        // does.
        while (x < w + 20) {
            std::shared_ptr<MyTaggedLayer> line;
            if (auto it = layerIndices_.find(v); it != layerIndices_.end()) {
                line = it->second;
            } else {
                if (unusedLayers_.empty()) {
                    line = makeLayer();
                } else {
                    line = unusedLayers_.back();
                    unusedLayers_.pop_back();
                }
                layerIndices_[v] = line;
                // Set just when a line takes on a new time; a line found in the map already
                // carries the right text.
                line->textLayer().setString(labelFor(v));
                line->textLayer().displayIfNeeded();
            }
            line->representedTimeCode = v;
            line->lastRefresh = refreshTimeCode_;
            const bool major = p % r.group == 0;
            Rect f = line->frame();
            // Minor lines grow from half to full height as their labels fade in.
            const double h = major ? fullLineHeight_ : fullLineHeight_ * (0.5 + 0.5 * r.minorLabels);
            line->setFrame({x, f.origin.y, f.width(), h});
            const bool fraction = v % 100 != 0;
            line->textLayer().setOpacity((fraction ? 0.5 : 1.0) * (major ? 1.0 : r.minorLabels));
            // Lines before time zero are placed and kept in the map like the others, but stay
            // hidden.
            line->setOpacity(v < 0 ? 0.0 : major ? 1.0 : r.minorLines);
            x += r.pointsPerStep;
            // Stops before the addition could overflow, which would be undefined for a signed
            // type.
            if (v > std::numeric_limits<std::int32_t>::max() - r.step) break;
            v += r.step;
            ++p;
        }
    }
    collectUnused();
}

void Timeline::collectUnused() {
    DisabledActions off;
    // Every stale line goes back, those at negative times (a bounce past the start) included.
    for (auto it = layerIndices_.begin(); it != layerIndices_.end();) {
        auto& line = it->second;
        if (line->lastRefresh < refreshTimeCode_) {
            line->setOpacity(0);
            line->representedTimeCode = -1;
            // The list takes its own copy before the erase, which ends the map entry that line
            // refers to.
            unusedLayers_.push_back(line);
            it = layerIndices_.erase(it);
        } else {
            ++it;
        }
    }
}

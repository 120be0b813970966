/*
 * Lets a finger edit a curve of sparse control points, and hosts that editor over a waveform. Two
 * arrays carry the state: controlPoints_ holds the editable points, with -1 for an empty column,
 * and peaks_ holds the curve rendered from them. Touch handlers change points, then
 * simplifyControlPoints re-renders peaks_ and thins the points, and drawRect paints peaks_. The
 * delegate hears of the result when a touch ends or is cancelled, or on reset. The controller's
 * accessors load the view first, because its outlets are connected by the registered interface
 * builder.
 */
#include "effects/screens/Fingerpaint.h"

#include "display/Drawing.h"
#include "display/PopupBubbleView.h"
#include "display/WaveView2.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Font.h"
#include "platform/ui/Interface.h"

#include <algorithm>
#include <cmath>

using namespace ui;

// ---------------------------------------------------------------------------------------------
// FingerpaintOverlayView

FingerpaintOverlayView::FingerpaintOverlayView(const Rect& frame) : View(frame) {
    commonInit();
    setBackgroundColor(Color::clear());
    setOpaque(false);
}

FingerpaintOverlayView::~FingerpaintOverlayView() { ensureNoTooltip(); }

// Starts as a flat line at 0.5. The point in the array's final column keeps the part beyond a
// narrower view level too; values() does not export it unless the view is that wide.
void FingerpaintOverlayView::commonInit() {
    colour_ = Color(0.2, 0.8, 1.0, 0.5);
    readOnly_ = false;
    setMultipleTouchEnabled(false);
    columns_ = columnCount();
    peaks_.fill(0.5f);
    controlPoints_.fill(-1.0f);
    controlPoints_[0] = 0.5f;
    controlPoints_[kColumns - 1] = 0.5f;
    controlPoints_[columns_ - 1] = 0.5f;
    renderControlPoints();
}

// The negated test also sends a NaN width to 1, so columns_ - 1 is never a negative index.
int FingerpaintOverlayView::columnCount() const {
    const double w = std::floor(bounds().width());
    if (!(w >= 1)) return 1;
    return int(std::min<double>(w, kColumns));
}

int FingerpaintOverlayView::columnAt(double x) const {
    if (!(x > 0)) return 0;  // NaN too
    return int(std::min<double>(std::floor(x), columns_ - 1));
}

double FingerpaintOverlayView::yForValue(float v) const {
    const double h = bounds().height();
    return h - double(v) * h;
}

// y grows downwards, so the top edge is 1 and the bottom 0: at height 530, y 132.5 gives 0.75.
// Touches outside the view clamp to the nearest edge.
float FingerpaintOverlayView::valueForY(double y) const {
    const double h = bounds().height();
    if (!(h > 0)) return 0;
    return float(1.0 - std::clamp(y / h, 0.0, 1.0));
}

// Time is the column divided by the last column, so in a 540-column view column 0 exports as 0 and
// column 539 as 1. The one-column case divides by 1 instead of 0.
fnd::Value FingerpaintOverlayView::values() const {
    fnd::Value::Array pairs;
    const double span = columns_ > 1 ? double(columns_ - 1) : 1.0;
    for (int i = 0; i < columns_; ++i)
        if (controlPoints_[i] > -1.0f)
            pairs.push_back(fnd::Value::array({fnd::Value(double(i) / span), fnd::Value(double(controlPoints_[i]))}));
    return fnd::Value(std::move(pairs));
}

// Input that is not an array leaves no points at all, which renders as a flat 0.5. The delegate is
// not told; a caller that wants the change applied must notify it, as reset() does.
void FingerpaintOverlayView::setValues(const fnd::Value& pairs) {
    controlPoints_.fill(-1.0f);
    const double span = columns_ - 1;
    if (const auto* items = pairs.array()) {
        for (const auto& pair : *items) {
            const auto t = pair.at(0).real(), v = pair.at(1).real();
            if (!t || !v || !std::isfinite(*t) || !std::isfinite(*v)) continue;
            const int col = int(span * std::clamp(*t, 0.0, 1.0));
            controlPoints_[std::clamp(col, 0, columns_ - 1)] = float(std::clamp(*v, 0.0, 1.0));
        }
    }
    renderControlPoints();
    setNeedsDisplay();
}

void FingerpaintOverlayView::boundsSizeChanged(Size oldSize) {
    View::boundsSizeChanged(oldSize);
    const int now = columnCount();
    if (now == columns_) return;
    // Has to be read before columns_ changes, because values() turns columns into times with the
    // old count. After narrowing, several points can land in one column and the later one wins.
    const fnd::Value kept = values();
    columns_ = now;
    setValues(kept);
}

void FingerpaintOverlayView::renderControlPointsInto(std::array<float, kColumns>& out) const {
    // Known points; column 0 always counts. A cleared column 0 takes the first point's value.
    std::array<int, kColumns> known;
    int n = 0;
    known[n++] = 0;
    for (int i = 1; i < kColumns; ++i)
        if (controlPoints_[i] > -1.0f) known[n++] = i;
    auto valueOf = [&](int col) {
        if (col == 0 && !(controlPoints_[0] > -1.0f)) return n > 1 ? controlPoints_[known[1]] : 0.5f;
        return controlPoints_[col];
    };
    if (n == 1) {
        out.fill(valueOf(0));
        return;
    }
    // Each pair of neighbouring points p1, p2 spans one cubic that equals p1 at t = 0 and p2 at t
    // = 1, so the curve passes through every point. p0 and p3 only shape the slopes; at the ends
    // the missing neighbour is replaced by the nearer point. The result can overshoot: 0, 1, 1, 0
    // gives 1.125 midway between the two ones.
    for (int k = 0; k + 1 < n; ++k) {
        const int i1 = known[k], i2 = known[k + 1];
        const float p1 = valueOf(i1), p2 = valueOf(i2);
        const float p0 = k == 0 ? p1 : valueOf(known[k - 1]);
        const float p3 = k + 2 < n ? valueOf(known[k + 2]) : p2;
        const float a = 2 * p1, b = p2 - p0, c = 2 * p0 - 5 * p1 + 4 * p2 - p3, d = -p0 + 3 * p1 - 3 * p2 + p3;
        const float span = float(i2 - i1);
        // Only the first segment writes its left end; later ones start a column further on, since
        // the previous segment already wrote the shared point.
        for (int x = (k == 0 ? i1 : i1 + 1); x <= i2; ++x) {
            const float t = float(x - i1) / span;
            out[x] = 0.5f * (a + b * t + c * t * t + d * t * t * t);
        }
    }
    // Past the last point the curve holds its value.
    for (int x = known[n - 1] + 1; x < kColumns; ++x) out[x] = valueOf(known[n - 1]);
}

// The sum covers all 1024 columns, whatever the view's width.
float FingerpaintOverlayView::totalErrorBetween(const std::array<float, kColumns>& a,
                                                const std::array<float, kColumns>& b) {
    float sum = 0;
    for (int i = 0; i < kColumns; ++i) sum += std::fabs(a[i] - b[i]);
    return sum;
}

// Tries each inner point from left to right and drops it if the curve hardly moves without it. An
// error of 0.03 over 10 columns sums to 0.3 and the point goes; 0.05 over 10 gives 0.5 and it
// stays. Column 0 and the last column in use are not candidates. The first render matters even
// when nothing is dropped: the touch handlers rely on it to bring peaks_ up to date.
void FingerpaintOverlayView::simplifyControlPoints() {
    renderControlPoints();
    if (columns_ <= 1) return;
    std::array<float, kColumns> scratch;
    for (int i = 1; i < columns_ - 1; ++i) {
        if (!(controlPoints_[i] > -1.0f)) continue;
        const float kept = controlPoints_[i];
        controlPoints_[i] = -1.0f;
        renderControlPointsInto(scratch);
        if (totalErrorBetween(scratch, peaks_) > kSimplifyTolerance)
            controlPoints_[i] = kept;
        else
            peaks_ = scratch;
    }
}

void FingerpaintOverlayView::ensureNoTooltip() {
    if (!tooltip_) return;
    tooltip_->dismiss();
    tooltip_.reset();
}

// The bubble is created on first use and needs a superview to live in. Without a delegate there is
// no text to show, so nothing appears.
void FingerpaintOverlayView::showTooltipValue(float value, double x) {
    if (!delegate_) return;
    if (!tooltip_) {
        if (!superview()) return;
        tooltip_ = PopupBubbleView::popupBubbleWithTarget(shared_from_this(), superview());
        // Sized once, for a wide value, so that it never needs to grow while the finger moves.
        tooltip_->setText(delegate_->fingerpaintFormatTooltipForValue(*this, 0.999f) + "MM");
        tooltip_->sizeToFit();
    }
    tooltip_->setText(delegate_->fingerpaintFormatTooltipForValue(*this, value));
    tooltip_->setArrowTarget({x, 4});
}

void FingerpaintOverlayView::drawRect(GraphicsContext& ctx, const Rect&) {
    const double h = bounds().height();
    ctx.setFillColor(colour_);
    for (int i = 0; i < columns_; ++i) {
        // Clamped because the spline can overshoot 0..1 between points. Each column is a bar from
        // the curve down to the bottom edge.
        const double top = h - h * double(std::clamp(peaks_[i], 0.0f, 1.0f));
        ctx.fillRect({double(i), top, 1, h - top});
    }
}

void FingerpaintOverlayView::touchesBegan(const TouchSet& touches) {
    if (readOnly_ || touches.empty()) return;
    const Point p = touches.front()->locationInView(this);
    tracking_ = true;
    dragDownAt_ = p;
    const int col = columnAt(p.x);
    dragOriginV_ = peaks_[col];
    // Decides the mode of the drag. At height 530 a curve value of 0.5 lies at y 265: a touch at
    // 260 pushes, one at 250 draws. A push adds no point until the finger moves.
    pushing_ = std::fabs(p.y - yForValue(peaks_[col])) < kPushDistance;
    float shown = dragOriginV_;
    if (!pushing_) {
        shown = valueForY(p.y);
        controlPoints_[col] = shown;
    }
    showTooltipValue(shown, p.x);
    dragLastX_ = float(col);
    simplifyControlPoints();
    setNeedsDisplay();
}

void FingerpaintOverlayView::touchesMoved(const TouchSet& touches) {
    if (readOnly_ || !tracking_ || touches.empty()) return;
    const Point p = touches.front()->locationInView(this);
    const double x = std::clamp(std::isnan(p.x) ? 0.0 : p.x, 0.0, double(kColumns - 1));
    const int f = columnAt(x);
    // One way: once the finger has strayed sideways, the rest of the drag draws, starting with
    // this very move.
    if (pushing_ && std::fabs(x - dragDownAt_.x) > kPushDistance) pushing_ = false;
    if (pushing_) {
        const int down = columnAt(dragDownAt_.x);
        // Pins are read from peaks_ before the points between them are cleared, so the curve
        // outside stays put. They are set again on each move because simplifying may have dropped
        // them. A touch at column 100 pins 78 and 122 and clears 79 to 99 and 101 to 121. Near an
        // edge the pin is left out and the end column serves instead.
        if (down - kPushSpan >= 1) controlPoints_[down - kPushSpan] = peaks_[down - kPushSpan];
        if (down + kPushSpan < columns_ - 1) controlPoints_[down + kPushSpan] = peaks_[down + kPushSpan];
        for (int i = std::max(down - kPushSpan + 1, 1); i <= down - 1; ++i) controlPoints_[i] = -1.0f;
        for (int i = down + 1; i <= std::min(down + kPushSpan - 1, columns_ - 2); ++i) controlPoints_[i] = -1.0f;
        const double h = bounds().height();
        // Measured from where the finger went down, not from the last move, so moves do not
        // accumulate. At height 530, 53 points upwards adds 0.1.
        const float v = h > 0 ? std::clamp(float(dragOriginV_ - (p.y - dragDownAt_.y) / h), 0.0f, 1.0f) : dragOriginV_;
        controlPoints_[down] = v;
        showTooltipValue(v, x);
    } else {
        const int e = int(dragLastX_);
        // Clears the columns the finger skipped since the last event, so the spline bridges them
        // instead of passing through old points. From column 100 to 105 it clears 101 to 104 and
        // keeps 100.
        for (int i = std::min(e, f) + 1; i < std::max(e, f); ++i) controlPoints_[i] = -1.0f;
        const float v = valueForY(p.y);
        controlPoints_[f] = v;
        showTooltipValue(v, x);
    }
    simplifyControlPoints();
    setNeedsDisplay();
    dragLastX_ = float(f);
}

// Simplifies before notifying, so a delegate that reads values() gets the final points.
void FingerpaintOverlayView::touchesEnded(const TouchSet&) {
    tracking_ = false;
    pushing_ = false;
    simplifyControlPoints();
    setNeedsDisplay();
    ensureNoTooltip();
    if (delegate_) delegate_->fingerpaintUpdated(*this);
}

// A cancelled touch keeps what was drawn and reports it; nothing is rolled back.
void FingerpaintOverlayView::touchesCancelled(const TouchSet& touches) { touchesEnded(touches); }

// ---------------------------------------------------------------------------------------------
// FingerpaintController

FingerpaintController::FingerpaintController() : ViewController(kInterfaceName) {
    registerResources();
    setTitle(fnd::L("Fingerpaint"));
}

// The overlay is shared and may outlive the controller, so the delegate is detached here. The
// outlet is tested directly because view() could load a view during destruction.
FingerpaintController::~FingerpaintController() {
    if (fingerpaint) fingerpaint->setDelegate(nullptr);
}

void FingerpaintController::registerResources() {
    static bool done = false;
    if (done) return;
    done = true;
    Interface::registerBuilder(kInterfaceName, [](const std::any& owner) {
        // Null for an owner of another class; the views are still built and returned, but no
        // outlets or reset action are connected.
        auto* vc = dynamic_cast<FingerpaintController*>(Interface::ownerAs<ViewController>(owner));
        auto root = View::make(Rect{0, 0, 540, 576});
        root->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        root->setBackgroundColor(Color::grey(0.85));
        auto label = View::make<Label>(Rect{20, 8, 380, 30});
        label->setFont(Font::boldSystemFontOfSize(Font::labelFontSize()));
        label->setBackgroundColor(Color::clear());
        label->setAutoresizingMask(FlexibleWidth);
        auto reset = View::make<Button>(Rect{440, 8, 80, 30}, Button::Type::RoundedRect);
        reset->setTitle(fnd::L("Reset"));
        reset->setTitleColor(Color(0.238, 0.271, 0.347, 1.0));
        reset->setAutoresizingMask(FlexibleLeftMargin);
        auto wave = WaveView2::make(Rect{0, 46, 540, 530});
        wave->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        // Same frame and resizing as the waveform, so curve and audio line up in time; added after
        // it, so it draws on top.
        auto overlay = View::make<FingerpaintOverlayView>(Rect{0, 46, 540, 530});
        overlay->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        root->addSubview(wave);
        root->addSubview(overlay);
        root->addSubview(label);
        root->addSubview(reset);
        if (vc) {
            vc->waveView = wave;
            vc->fingerpaint = overlay;
            vc->propertyLabel = label;
            vc->resetButton = reset;
            reset->addTarget(vc, "reset", ControlEventTouchUpInside, [vc](Control*) { vc->reset(); });
            vc->setView(root);
        }
        return std::vector<ViewPtr>{root};
    });
}

void FingerpaintController::viewDidLoad() {
    if (fingerpaint) fingerpaint->setColour(Color(0.3, 0.55, 0.9, 0.5));
    if (waveView) {
        const Colour top(0.9f, 1.0f), bottom(0.6f, 1.0f);
        waveView->setBackgroundGradient(::Gradient(top, bottom).gradient);
        waveView->setWaveColour(Color::darkGray());
        waveView->setOpaque(false);
        waveView->setContentMode(ContentMode::Redraw);
        waveView->setAllowedInteractions(0);
        waveView->setUserInteractionEnabled(false);
        waveView->setAutoTrackRange(false);
        waveView->setGroupCode(1);
    }
}

void FingerpaintController::viewDidUnload() {
    if (fingerpaint) fingerpaint->setDelegate(nullptr);
    waveView.reset();
    fingerpaint.reset();
    propertyLabel.reset();
}

std::string FingerpaintController::propertyName() {
    view();
    return propertyLabel ? propertyLabel->text() : std::string();
}

void FingerpaintController::setPropertyName(const std::string& name) {
    view();
    if (propertyLabel) propertyLabel->setText(name);
}

void FingerpaintController::setDelegate(FingerpaintControllerDelegate* delegate) {
    view();
    if (fingerpaint) fingerpaint->setDelegate(delegate);
}

void FingerpaintController::setSequence(std::shared_ptr<const WaveSequenceAccess> sequence) {
    view();
    if (!waveView) return;
    waveView->setWave(std::move(sequence));
    // Follows setWave because the sample count is read from the view; the whole sequence is shown.
    waveView->setViewFrom(0, waveView->sampleCount(), WaveViewUpdateRefresh);
}

std::shared_ptr<const WaveSequenceAccess> FingerpaintController::sequence() {
    view();
    return waveView ? waveView->wave() : nullptr;
}

// The copy is the input as given, before the overlay clamps it. Drawing leaves it alone, so
// reset() returns to the last values set here.
void FingerpaintController::setValues(const fnd::Value& values) {
    view();
    originals_ = values;
    if (fingerpaint) fingerpaint->setValues(values);
}

fnd::Value FingerpaintController::values() {
    view();
    return fingerpaint ? fingerpaint->values() : fnd::Value();
}

void FingerpaintController::reset() {
    view();
    if (!fingerpaint) return;
    fingerpaint->setValues(originals_);
    if (auto* d = fingerpaint->delegate()) d->fingerpaintUpdated(*fingerpaint);
}

/*
 * Keeps one value and the views that show and edit it in step. value_ holds the truth, and target_
 * says which of its numbers the slider edits: 0 the first, 1 the second, 2 the oscillation count.
 * User input goes from the slider or the curve editor into value_ and then to the delegate.
 * Changes from code, stored options or the mode picker go into value_ first, and updateLabel,
 * updateSlider and updateFingerpaint then carry them to the views. The mode and value buttons are
 * placed in the superview, so they have to be rebuilt and removed by hand.
 */
#include "effects/screens/Multislider.h"

#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/touch/GestureRecognizer.h"
#include "platform/ui/touch/Recognizers.h"

#include <algorithm>
#include <cmath>

using namespace ui;

namespace {

const Color kCaptionColour(0.238, 0.271, 0.347, 1.0);

// The shapes 0 to 3 are the mode numbers, so mode 3 takes the default branch, a single disc. The
// start, end and count buttons and the oscillation track images borrow shapes 1 and 2.
ImagePtr drawGlyph(Color c, int shape) {
    ImageContext ic({16, 16}, false, 2);
    auto& ctx = ic.context();
    ctx.setFillColor(c);
    switch (shape) {
    case 0: ctx.fillRect({2, 7, 12, 2}); break;                        // constant
    case 1: ctx.fillRect({2, 12, 4, 2}); ctx.fillRect({6, 8, 4, 2}); ctx.fillRect({10, 4, 4, 2}); break;
    case 2: ctx.fillEllipseInRect({2, 4, 6, 6}); ctx.fillEllipseInRect({8, 6, 6, 6}); break;
    default: ctx.fillEllipseInRect({4, 4, 8, 8}); break;
    }
    return ic.image();
}

// The face leaves two points of the darker fill at the top and one on the other sides, which gives
// the sunken look. The constructor stretches just the middle tenth, points 18 to 22 of 40, so
// these edges keep their thickness at any size.
ImagePtr drawRecess() {
    ImageContext ic({40, 40}, false, 2);
    auto& ctx = ic.context();
    ctx.setFillColor(Color::grey(0.55, 0.5));
    ctx.fillRect({0, 0, 40, 40});
    ctx.setFillColor(Color::grey(0.86));
    ctx.fillRect({1, 2, 38, 37});
    return ic.image();
}

// The left end is a half circle of radius 11 and the right end is square. The cap of 16 points
// lies beyond the curve, so stretching to a button's width does not distort the round end.
ImagePtr drawLozenge() {
    ImageContext ic({34, 22}, false, 2);
    auto& ctx = ic.context();
    ctx.setFillColor(Color::grey(0.95));
    ctx.fillEllipseInRect({0, 0, 22, 22});
    ctx.fillRect({11, 0, 23, 22});
    return ic.image()->stretchableImage(16, 0);
}

} // namespace

void Multislider::registerResources() {
    static bool done = false;
    if (done) return;
    done = true;
    Image::registerNamed("recess.png", drawRecess);
    Image::registerNamed("MultiSliderTypeLozenge.png", drawLozenge);
    // Takes the names from buttonImageForMode, so registration and lookup cannot drift apart. m is
    // captured by value because each drawing function needs its own mode number after the loop has
    // moved on.
    for (int m = 0; m < 4; ++m)
        Image::registerNamed(buttonImageForMode(m), [m] { return drawGlyph(kCaptionColour, m); });
    Image::registerNamed("Start Value Button.png", [] { return drawGlyph(kCaptionColour, 1); });
    Image::registerNamed("End Value Button.png", [] { return drawGlyph(kCaptionColour, 1); });
    Image::registerNamed("Oscillate Count Button.png", [] { return drawGlyph(kCaptionColour, 2); });
    Image::registerNamed("Oscillate Low.png", [] { return drawGlyph(Color::grey(0.4), 2); });
    Image::registerNamed("Oscillate High.png", [] { return drawGlyph(Color::grey(0.4), 2); });
}

// The artwork must be registered before the first imageNamed call. The minimum and maximum are set
// last because their setters pass the numbers on to slider_, which has to exist by then.
Multislider::Multislider(const Rect& frame) : StretchedImageView(frame) {
    registerResources();
    setImage(Image::imageNamed("recess.png"));
    setContentStretch({0.45, 0.45, 0.1, 0.1});
    setAutoresizingMask(FlexibleWidth);
    setUserInteractionEnabled(true);
    const double w = frame.width();
    label_ = View::make<Label>(Rect{kMargin, 11, w - 2 * kMargin, 26});
    label_->setFont(Font::boldSystemFontOfSize(Font::smallSystemFontSize()));
    label_->setTextColor(kCaptionColour);
    label_->setShadowColor(Color::white());
    label_->setShadowOffset({0, 1});
    label_->setTextAlignment(TextAlignment::Center);
    label_->setBackgroundColor(Color::clear());
    label_->setAutoresizingMask(FlexibleWidth);
    // The slider carries the spoken name and value itself, so the caption is left out to avoid
    // reading the same thing twice.
    label_->setIsAccessibilityElement(false);
    addSubview(label_);
    slider_ = View::make<ZoomSlider>(Rect{kMargin, 31, w - 2 * kMargin, 26});
    slider_->setAutoresizingMask(FlexibleWidth);
    slider_->setDetailSource(this);
    slider_->addTarget(this, "sliderChanged:", ControlEventValueChanged, [this](Control*) { sliderChanged(); });
    addSubview(slider_);
    setMinimumValue(0);
    setMaximumValue(1);
}

// Cuts the ties that hold a plain pointer to this slider: the detail source, the delegate of an
// editor that is still open, and the button callbacks. The buttons belong to the superview, which
// would otherwise go on showing them and call into a destroyed object.
Multislider::~Multislider() {
    if (slider_) slider_->setDetailSource(nullptr);
    if (auto editor = editor_.lock()) editor->setDelegate(nullptr);
    removeButtons();
}

std::shared_ptr<Multislider> Multislider::sliderInContainer(View& container) {
    double lowest = 0;
    bool any = false;
    for (const auto& v : container.subviews()) {
        // Takes the largest bottom edge, not that of the last subview added. A first slider at y
        // 19 ends at 19 + 72 = 91, so the next one starts at 110.
        lowest = std::max(lowest, v->frame().maxY());
        any = true;
    }
    const double y = any ? lowest + kMargin : kMargin;
    auto s = View::make<Multislider>(Rect{kMargin, y, container.bounds().width() - 2 * kMargin, kHeight});
    container.addSubview(s);
    return s;
}

// Without a key nothing is written. The stored form depends on supportsMultipleValues_: the whole
// dictionary, or just the first number.
void Multislider::updateValuesInto(fnd::Value& options) const {
    if (keyName_.empty()) return;
    if (supportsMultipleValues_)
        options.set(keyName_, value_.dictionaryRepresentation());
    else
        options.set(keyName_, fnd::Value(double(value_.value1())));
}

// A missing key name or a null entry leaves the current value untouched, so screens can pass
// options that lack this parameter.
void Multislider::updateValuesFrom(const fnd::Value& options) {
    const fnd::Value& stored = options[keyName_];
    if (keyName_.empty() || stored.isNull()) return;
    MultisliderValue built(stored);
    // Stored settings are outside input: keep them inside the slider's range.
    const float lo = std::min(minimumValue_, maximumValue_), hi = std::max(minimumValue_, maximumValue_);
    // The bounds are sorted first because std::clamp needs the lower one first; a range set as 1
    // to 0 still clamps between 0 and 1.
    auto clampValue = [&](float v) { return std::clamp(v, lo, hi); };
    if (supportsMultipleValues_) {
        // Only the two numbers and the count are replaced in the dictionary form; whatever else it
        // holds passes into the new value as it was.
        fnd::Value d = built.dictionaryRepresentation();
        d.set("value1", double(clampValue(built.value1())));
        d.set("value2", double(clampValue(built.value2())));
        d.set("count", double(std::clamp(built.oscCount(), std::min(minimumOscCount_, maximumOscCount_),
                                         std::max(minimumOscCount_, maximumOscCount_))));
        value_ = MultisliderValue(d);
        // The buttons are built for one mode, and the setter ignores a flag that does not change.
        // Switching off and on again is what rebuilds them for the mode just loaded.
        setSupportsMultipleValues(false);
        setSupportsMultipleValues(true);
    } else {
        value_ = MultisliderValue(clampValue(built.valueAt(0)));
    }
    updateLabel();
    updateSlider();
    updateFingerpaint();
}

std::string Multislider::formatValue(float x) {
    switch (format_) {
    case 0: return fnd::format("%.2f", double(x));
    case 1: return fnd::format("%2.f", double(x));
    case 2: return fnd::format("%.2fs", double(x));
    case 3: return fnd::format("%.fms", double(x) * 1000.0);
    case 4: {
        const float pct = x * 100.0f;
        // Percentages are cut, not rounded: 0.756 gives 75%. Converting a double that does not fit
        // an int is undefined, so infinities and NaN become 0 and the rest is held within two
        // billion either way, below the limit of a 32-bit int.
        const double cut = std::isfinite(pct) ? std::trunc(double(pct)) : 0.0;
        return fnd::format("%d%%", int(std::clamp(cut, -2.0e9, 2.0e9)));
    }
    case 5: return fnd::format("%.2fHz", double(x));
    case 6: return fnd::format("%.2f dB", double(x));
    default:
        if (delegate_)
            if (auto text = delegate_->multisliderFormatValue(*this, x)) return *text;
        return fnd::format("%.2f", double(x));
    }
}

// A constant value uses the simple title, which brings its own colon, while varying and
// oscillating values use the bare property name because their pattern adds the colon. A drawn
// curve has no single number to show, so just the name remains.
void Multislider::updateLabel() {
    std::string text;
    switch (value_.mode()) {
    case 0: text = fnd::format("%@ %@", localisedSimpleTitle_, formatValue(value_.value1())); break;
    case 1:
        text = fnd::format(fnd::L("%@: from %@ to %@"), localisedPropertyName_, formatValue(value_.value1()),
                           formatValue(value_.value2()));
        break;
    case 2:
        text = fnd::format(fnd::L("%@: from %@ to %@ x%.2f"), localisedPropertyName_, formatValue(value_.value1()),
                           formatValue(value_.value2()), double(value_.oscCount()));
        break;
    default: text = localisedPropertyName_; break;
    }
    label_->setText(text);
}

void Multislider::setLocalisedPropertyName(const std::string& name) {
    // Has to be worked out before the name is overwritten, since it compares the title with the
    // old name. A title derived from the name follows it: "Speed:" becomes "Rate:" when the name
    // changes to "Rate". A title set separately is kept.
    const bool ownTitle = !localisedSimpleTitle_.empty() && localisedSimpleTitle_ != localisedPropertyName_ + ":";
    localisedPropertyName_ = name;
    if (!ownTitle) {
        localisedSimpleTitle_ = name + ":";
        updateLabel();
    }
    slider_->setAccessibilityLabel(name);
}

// While the count is being edited the slider runs on the count's range, so the new limit is just
// stored; updateSlider applies it once another number is targeted. The value itself is not clamped
// here.
void Multislider::setMinimumValue(float v) {
    minimumValue_ = v;
    if (target_ != 2) slider_->setMinimumValue(v);
}

void Multislider::setMaximumValue(float v) {
    maximumValue_ = v;
    if (target_ != 2) slider_->setMaximumValue(v);
}

void Multislider::setValue(float v) {
    // With the count targeted, the number goes to the first value instead. sliderChanged is the
    // path that writes the count.
    value_.setValue(v, target_ == 2 ? 0 : target_);
    updateLabel();
    updateSlider();
    updateFingerpaint();
}

// Loads the slider with the range, track images and position of the targeted number. It must run
// after a change of value, mode or target, and it also rebuilds the buttons, whose images and
// titles depend on mode and target.
void Multislider::updateSlider() {
    if (supportsMultipleValues_) {
        setSupportsMultipleValues(false);
        setSupportsMultipleValues(true);
    }
    double position;
    if (target_ == 2) {
        slider_->setMinimumTrackImage(Image::imageNamed("Oscillate Low.png"));
        slider_->setMaximumTrackImage(Image::imageNamed("Oscillate High.png"));
        const double span = double(maximumOscCount_) - double(minimumOscCount_);
        if (nonLinearOscs_) {
            slider_->setMinimumValue(0);
            slider_->setMaximumValue(1);
            // The inverse of the curve in sliderChanged. With counts from 0 to 100, a count of 25
            // is a quarter of the span and sits at sqrt(0.25) = 0.5. An empty span gives 0, and
            // the max keeps a count below the minimum from reaching sqrt as a negative number.
            const double f = span != 0 ? (double(value_.oscCount()) - minimumOscCount_) / span : 0.0;
            position = std::sqrt(std::max(0.0, f));
        } else {
            slider_->setMinimumValue(minimumOscCount_);
            slider_->setMaximumValue(maximumOscCount_);
            position = value_.oscCount();
        }
    } else {
        slider_->setMinimumTrackImage(minimumValueImage_);
        slider_->setMaximumTrackImage(maximumValueImage_);
        slider_->setMinimumValue(minimumValue_);
        slider_->setMaximumValue(maximumValue_);
        position = target_ == 0 ? value_.value1() : value_.value2();
    }
    slider_->setValue(position);
    slider_->setAccessibilityValue(formatValue(float(position)));
}

void Multislider::sliderChanged() {
    double x = slider_->value();
    if (integer_) {
        x = std::round(x);
        // Puts the rounded number back so the thumb snaps: 2.6 moves to 3.
        slider_->setValue(x);
    }
    // Squaring the position gives small counts more of the travel. Halfway along, x * x is 0.25,
    // so a range of 0 to 100 yields 25. updateSlider takes the square root to come back, so the
    // two formulas must change together.
    if (target_ == 2 && nonLinearOscs_) x = (1 - x * x) * minimumOscCount_ + x * x * maximumOscCount_;
    value_.setValue(float(x), target_);
    updateLabel();
    slider_->setAccessibilityValue(formatValue(float(x)));
    // Told last, so the delegate already finds the new number in value_ and in the label.
    if (delegate_) delegate_->multisliderChanged(*this);
}

void Multislider::removeButtons() {
    if (modeButton_) modeButton_->removeFromSuperview();
    if (valueButton_) valueButton_->removeFromSuperview();
    modeButton_.reset();
    valueButton_.reset();
}

// Switching on builds the buttons from the current mode, target and frame, so a later change of
// these needs a rebuild through updateSlider. The slider should be in its container first: without
// a superview the buttons are made but not added to a view.
void Multislider::setSupportsMultipleValues(bool on) {
    if (on == supportsMultipleValues_) return;
    supportsMultipleValues_ = on;
    if (!on) {
        removeButtons();
        return;
    }
    View* host = superview();
    auto makeButton = [&](const std::string& image, const std::string& title) {
        auto b = View::make<Button>();
        b->setBackgroundImage(Image::imageNamed("MultiSliderTypeLozenge.png"));
        b->setFont(Font::boldSystemFontOfSize(Font::smallSystemFontSize()));
        b->setTitleColor(kCaptionColour);
        b->setTitleColor(Color::white(), ControlStateHighlighted);
        b->setImage(Image::imageNamed(image));
        b->setTitle(title);
        b->sizeToFit();
        Rect f = b->frame();
        f.size.width += 10;
        // These are the superview's coordinates. The button starts 11 points above the slider's
        // top edge, half the height of the lozenge artwork, so it straddles that edge.
        f.origin.y = frame().minY() - 11;
        b->setFrame(f);
        return b;
    };
    const std::int32_t mode = value_.mode();
    modeButton_ = makeButton(buttonImageForMode(mode), fnd::L(buttonTitleForMode(mode)));
    Rect mf = modeButton_->frame();
    mf.origin.x = frame().minX() + kMargin;
    modeButton_->setFrame(mf);
    modeButton_->addTarget(this, "modeButtonClicked:", ControlEventTouchUpInside, [this](Control*) { modeButtonClicked(); });
    if (host) host->addSubview(modeButton_);
    // Just these two modes have more than one number to choose from; a constant has one and a
    // drawn curve is edited elsewhere.
    if (mode == 1 || mode == 2) {
        valueButton_ = makeButton(buttonImageForTarget(target_), fnd::L(buttonTitleForTarget(target_, mode)));
        Rect vf = valueButton_->frame();
        // The minimum width is applied before the origin is worked out, because the button is
        // aligned to the right. For a slider from 19 to 301, a button 96 wide starts at 301 - 19 -
        // 96 = 186.
        vf.size.width = std::max(vf.width(), 96.0);
        vf.origin.x = frame().maxX() - kMargin - vf.width();
        valueButton_->setFrame(vf);
        valueButton_->setAutoresizingMask(FlexibleLeftMargin);
        valueButton_->addTarget(this, "valueButtonClicked:", ControlEventTouchUpInside,
                                [this](Control*) { valueButtonClicked(); });
        if (host) host->addSubview(valueButton_);
    }
}

// Unknown modes fall back to the constant image, as they do for the title in buttonTitleForMode.
std::string Multislider::buttonImageForMode(std::int32_t mode) {
    switch (mode) {
    case 1: return "Vary Value Over Time Button.png";
    case 2: return "Oscillate Value Button.png";
    case 3: return "Custom Value Button.png";
    default: return "Constant Value Button.png";
    }
}

std::string Multislider::buttonTitleForMode(std::int32_t mode) {
    switch (mode) {
    case 1: return "Varying";
    case 2: return "Oscillating";
    case 3: return "Fingerpaint";
    default: return "Constant";
    }
}

std::string Multislider::buttonImageForTarget(std::int32_t target) {
    switch (target) {
    case 1: return "End Value Button.png";
    case 2: return "Oscillate Count Button.png";
    default: return "Start Value Button.png";
    }
}

// Returns the untranslated text, which the caller passes through fnd::L. Varying has no count, so
// target 2 gives an empty title there; modeOptionChanged moves the target away from 2 when that
// mode is picked.
std::string Multislider::buttonTitleForTarget(std::int32_t target, std::int32_t mode) {
    if (mode == 1) return target == 0 ? "Start" : target == 1 ? "End" : "";
    if (mode == 2) return target == 0 ? "Initial" : target == 1 ? "Alternate" : "Count";
    return "";
}

void Multislider::modeButtonClicked() {
    auto picker = ViewController::make<VelmoraListTableController>();
    // The row number is used directly as the mode, so titles, subtitles and images must all keep
    // the order constant, varying, oscillating, drawn curve.
    picker->setItemTitles(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        fnd::L("Constant Value"), fnd::L("Varying Value"), fnd::L("Oscillating Value"), fnd::L("Fingerpaint Value")}));
    picker->setItemSubtitles(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "", fnd::L("Pick start and end values"), fnd::L("Pick high and low values, and cycle count"),
        fnd::L("Draw a completely customised path")}));
    std::vector<ImagePtr> images;
    for (int m = 0; m < 4; ++m) images.push_back(Image::imageNamed(buttonImageForMode(m)));
    picker->setItemImages(std::make_shared<const std::vector<ImagePtr>>(std::move(images)));
    // Clamped before the cast, since a negative mode would turn into a huge unsigned row number.
    picker->setSelectedItem(std::uint32_t(std::clamp(value_.mode(), 0, 3)));
    picker->setTitle(localisedPropertyName_);
    picker->setSubtitle(fnd::L("Choose the mode for this value:"));
    picker->setShouldCloseOnSelect(true);
    // The picker may outlive this slider; it reaches it only while it lives.
    std::weak_ptr<View> self = shared_from_this();
    picker->setTarget(this, "modeOptionChanged:", [self](VelmoraListTableController* list) {
        // The weak pointer was made from this slider, so the cast back from View is valid whenever
        // the lock succeeds.
        if (auto v = self.lock()) static_cast<Multislider*>(v.get())->modeOptionChanged(std::int32_t(list->selectedItem()));
    });
    if (delegate_) delegate_->multisliderPresentSubcontroller(*this, picker);
}

void Multislider::modeOptionChanged(std::int32_t mode) {
    value_.setMode(mode);
    // The target must be one the new mode has before updateSlider reads it. Constant and drawn
    // curve go back to the first number. For varying, & 1 keeps 0 and 1 and turns the count, 2,
    // into 0. Oscillating accepts all three.
    if (mode == 0 || mode == 3) target_ = 0;
    else if (mode == 1) target_ &= 1;
    updateSlider();
    updateLabel();
    updateFingerpaint();
}

// Oscillating steps through 0, 1, 2 and back to 0; varying swaps 0 and 1. The caption already
// names each of these numbers, so only the slider needs refreshing.
void Multislider::valueButtonClicked() {
    if (value_.mode() == 2) target_ = (target_ + 1) % 3;
    else if (value_.mode() == 1) target_ = target_ == 0 ? 1 : 0;
    updateSlider();
}

// Maps values to their share of the range and leaves times alone: with a range of 10 to 30, the
// value 15 becomes 5 / 20 = 0.25. An empty range gives 0 instead of a division by zero.
fnd::Value Multislider::parameterSpaceToNormalSpace(const std::vector<FingerpaintKeyframe>& list) const {
    fnd::Value::Array out;
    const double span = double(maximumValue_) - double(minimumValue_);
    for (const auto& k : list)
        out.push_back(fnd::Value::array({double(k.time), span != 0 ? (double(k.value) - minimumValue_) / span : 0.0}));
    return fnd::Value(std::move(out));
}

// The way back: with a range of 10 to 30, 0.25 becomes 10 + 0.25 * 20 = 15. Input that is not an
// array yields an empty list.
fnd::Value Multislider::normalSpaceToParameterSpace(const fnd::Value& pairs) const {
    fnd::Value::Array out;
    const double span = double(maximumValue_) - double(minimumValue_);
    if (const auto* items = pairs.array())
        for (const auto& p : *items)
            out.push_back(fnd::Value::array({p.at(0).doubleValue(), minimumValue_ + p.at(1).doubleValue() * span}));
    return fnd::Value(std::move(out));
}

// Creates the preview on first need and reuses it afterwards. It takes the slider's frame and is
// added after it, so it covers the slider while a curve is in use. It starts transparent so that
// updateFingerpaint can fade it in.
void Multislider::ensureFingerpaintPreview() {
    if (!fingerpaintPreview_) {
        auto p = View::make<FingerpaintOverlayView>(slider_->frame());
        p->setReadOnly(true);
        p->setBackgroundColor(Color::grey(0.7));
        p->setColour(Color(0.3, 0.55, 0.9, 1.0));
        p->layer().setCornerRadius(4);
        p->setClipsToBounds(true);
        p->layer().setBorderWidth(1);
        p->layer().setBorderColor(Color::grey(0.6));
        p->setAlpha(0);
        p->setAutoresizingMask(FlexibleWidth);
        auto tap = GestureRecognizer::make<TapGestureRecognizer>();
        tap->addTarget(this, "fingerpaintTapped:", [this](GestureRecognizer& g) {
            if (g.state() == GestureState::Ended) fingerpaintTapped();
        });
        addGestureRecognizer(*p, tap);
        addSubview(p);
        fingerpaintPreview_ = p;
    }
    // An empty list leaves the preview as it is, so the curve last shown there stays.
    if (!value_.valueList().empty()) fingerpaintPreview_->setValues(parameterSpaceToNormalSpace(value_.valueList()));
}

void Multislider::updateFingerpaint() {
    if (value_.mode() == 3) {
        // Called even when the preview exists, because it also loads the current curve. The alpha
        // tests below start a fade only when the preview is not yet in the wanted state.
        ensureFingerpaintPreview();
        if (fingerpaintPreview_->alpha() < 0.01) {
            // The animation holds its own reference, so the preview lives until the fade has run
            // even if the slider goes first.
            auto p = fingerpaintPreview_;
            View::animateWithDuration(View::defaultAnimationDuration(), [p] { p->setAlpha(1); });
        }
    } else if (fingerpaintPreview_ && fingerpaintPreview_->alpha() > 0) {
        auto p = fingerpaintPreview_;
        View::animateWithDuration(View::defaultAnimationDuration(), [p] { p->setAlpha(0); });
    }
}

void Multislider::fingerpaintTapped() {
    auto editor = ViewController::make<FingerpaintController>();
    editor->setPropertyName(localisedPropertyName_);
    // The preview already holds the curve in the normalised form in which fingerpaintUpdated gets
    // it back, so nothing is converted here.
    if (fingerpaintPreview_) editor->setValues(fingerpaintPreview_->values());
    editor->setDelegate(this);
    // Kept as a weak reference: the slider does not keep the editor alive, but its destructor can
    // still reach an open one to clear the delegate.
    editor_ = editor;
    if (delegate_) delegate_->multisliderPresentSubcontroller(*this, editor);
}

std::string Multislider::zoomSliderDetail(ZoomSlider& slider) { return formatValue(float(slider.value())); }

std::string Multislider::fingerpaintFormatTooltipForValue(FingerpaintOverlayView&, float v) {
    // v is the share of the range: for 10 to 30, 0.25 gives 7.5 + 7.5 = 15, matching
    // normalSpaceToParameterSpace.
    return formatValue((1 - v) * minimumValue_ + v * maximumValue_);
}

// The preview takes the curve as drawn, while value_ stores it in the parameter's own units. Going
// through the dictionary replaces the list alone and carries the other entries over.
void Multislider::fingerpaintUpdated(FingerpaintOverlayView& overlay) {
    const fnd::Value drawn = overlay.values();
    if (fingerpaintPreview_) fingerpaintPreview_->setValues(drawn);
    fnd::Value d = value_.dictionaryRepresentation();
    d.set("valueList", normalSpaceToParameterSpace(drawn));
    value_ = MultisliderValue(d);
    if (delegate_) delegate_->multisliderChanged(*this);
}

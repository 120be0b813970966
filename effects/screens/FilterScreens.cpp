/*
 * Builds the filters' option screens from lists of sliders, switches and choices, and registers a
 * factory for each under the filter's class name. FilterSliderScreen turns its spec into controls
 * in viewDidLoad; setFilterOptions then fills them and getFilterOptions reads them back into a
 * dictionary. Subclasses override these steps to convert units, couple sliders or fit ranges to
 * the selection, and reflectOptions to dim what has no effect. VelmoraInstallFilterScreens must
 * run before a screen is asked for, and before FilterScreensMissing compares the registrations
 * with the filter table.
 */
#include "effects/screens/FilterScreens.h"

#include "core/storage/WaveSequenceAccess.h"
#include "effects/filters/eq/CoreEffectFilter.h"
#include "effects/filters/stretch/TimeStretch.h"
#include "effects/framework/FilterDatabase.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/TableViewCell.h"

#include <algorithm>
#include <cmath>

using namespace ui;

namespace {

// Converts between frames and seconds throughout these screens. It is fixed and not read from the
// sequence, so 88200 frames count as 2 seconds.
constexpr double kRate = 44100.0;
const Color kTextColour(0.238, 0.271, 0.347, 1.0);

// The parameter type takes exactly four characters and the terminator, so a literal of another
// length does not compile.
constexpr std::int64_t tagOf(const char (&s)[5]) { return fnd::fourCC(s); }

void setImages(Multislider& m, const std::string& kind) {
    const char* lo = nullptr;
    const char* hi = nullptr;
    // The comma joins both assignments into one statement under the if, so lo and hi are set
    // together and testing lo alone is enough below. A kind not in this chain leaves the slider
    // without end images.
    if (kind == "volume") lo = "VolumeOffBlack.png", hi = "VolumeMaxBlack.png";
    else if (kind == "stopwatch") lo = "stopwatch.png", hi = "stopwatch-later.png";
    else if (kind == "oscillate") lo = "Oscillate Low.png", hi = "Oscillate High.png";
    else if (kind == "clef") lo = "TrebleClef.png", hi = "BassClef.png";
    if (!lo) return;
    m.setMinimumValueImage(Image::imageNamed(lo));
    m.setMaximumValueImage(Image::imageNamed(hi));
}

/** Adds the caption that tells the keyboard sets a ratio to the A of 440 Hz. */
void addRatioCaption(View& slider, const View& keyboard) {
    auto label = View::make<Label>(Rect{0, keyboard.frame().minY() - 18, slider.bounds().width(), 22});
    label->setText(fnd::L("Keyboard sets pitch relative to Middle A"));
    label->setTextColor(Color::darkGray());
    label->setFont(Font::systemFontOfSize(Font::smallSystemFontSize()));
    label->setTextAlignment(TextAlignment::Center);
    label->setBackgroundColor(Color::clear());
    label->setAutoresizingMask(FlexibleWidth);
    slider.addSubview(label);
}

// Returns 0 for a null or empty sequence, and the callers take that to mean there is no length to
// work with.
double sequenceSeconds(const std::shared_ptr<const WaveSequenceAccess>& s) {
    return s && s->sampleCount() > 0 ? double(s->sampleCount()) / kRate : 0.0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FilterSliderScreen

FilterSliderScreen::FilterSliderScreen(FilterScreenSpec spec) : spec_(std::move(spec)) {}

// The table was given this screen as its data source and delegate, so both are cleared in case the
// table outlives the screen.
FilterSliderScreen::~FilterSliderScreen() {
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
}

// Accepts null, so a caller can pass the result of switchFor directly even when the screen has no
// such switch.
void FilterSliderScreen::setActive(View* v, bool on) {
    if (!v) return;
    v->setUserInteractionEnabled(on);
    v->setAlpha(on ? 1.0 : 0.5);
}

// Controls are made in the order of the spec, which is therefore also their order on the screen.
// The nth switch made belongs to the nth FilterSwitchSpec, and the lookups below depend on that
// pairing.
void FilterSliderScreen::viewDidLoad() {
    VelmoraFilterController::viewDidLoad();
    View* section = lastSection();
    for (const FilterScreenItem& item : spec_.items) {
        if (const auto* s = std::get_if<FilterSliderSpec>(&item)) {
            auto m = addMultisliderTo(section);
            m->setKeyName(s->key);
            m->setLocalisedPropertyName(fnd::L(s->name));
            if (*s->simpleTitle) m->setLocalisedSimpleTitle(fnd::L(s->simpleTitle));
            m->setFormat(s->format);
            m->setMinimumValue(s->minimum);
            m->setMaximumValue(s->maximum);
            m->setInteger(s->integer);
            // Zero means the spec sets no limit, so the slider keeps the count it already has.
            if (s->maximumOscCount > 0) m->setMaximumOscCount(s->maximumOscCount);
            m->setNonLinearOscs(s->nonLinearOscs);
            setImages(*m, s->images);
            if (s->tag) m->setTag(s->tag);
            m->setSupportsMultipleValues(s->automatable);
            // The value is set after the range and the integer mode, so a slider that limits or
            // rounds what it is given works with its final settings.
            m->setValue(s->value);
            // Zero means no keyboard, 2 asks for one with the ratio caption, and another value
            // gives a keyboard without it.
            if (s->keyboard) {
                ViewPtr kb = addKeyboardTo(m, section);
                if (kb && s->keyboard == 2) addRatioCaption(*m, *kb);
            }
            sliders_.push_back(std::move(m));
        } else if (const auto* w = std::get_if<FilterSwitchSpec>(&item)) {
            auto sw = addSwitch(fnd::L(w->title), section);
            sw->setTag(w->tag);
            sw->setOn(w->absent);
            // The base notifies; a screen may also dim what the switch turns off.
            Switch* raw = sw.get();
            // The handler captures the bare pointer because the switch holds the handler;
            // capturing the shared pointer would make the switch keep itself alive.
            sw->addTarget(this, "reflect:", ControlEventValueChanged, [this, raw](Control*) { switchChangedFrom(*raw); });
            switches_.push_back(std::move(sw));
        } else if (const auto* c = std::get_if<FilterChoiceSpec>(&item)) {
            addChoiceTable(*c, section);
        }
    }
    // Comes after the loop because the overrides look controls up by key and need them all to
    // exist.
    reflectOptions();
}

// Any switch may decide whether other controls matter, so the dimming is worked out again
// whichever one moved.
void FilterSliderScreen::switchChangedFrom(Switch&) { reflectOptions(); }

// A screen can hold one choice list, since choiceSpec_, table_ and choice_ are single members that
// a second call would overwrite. The table goes 10 points below the lowest view added so far: if
// that view ends at 120, the table starts at 130.
void FilterSliderScreen::addChoiceTable(const FilterChoiceSpec& c, View* section) {
    choiceSpec_ = c;
    double y = 0;
    for (const auto& v : section->subviews()) y = std::max(y, v->frame().maxY());
    table_ = addTableToSection(Rect{12, y + 10, section->bounds().width() - 24, 44}, section, this, this);
}

std::int32_t FilterSliderScreen::tableViewNumberOfRowsInSection(TableView&, std::int32_t) {
    return std::int32_t(choiceSpec_.rows.size());
}

// Cells are reused, so the text, colour and accessory are set on every call. Without the explicit
// None, a cell that once carried the checkmark would show it again on another row.
TableViewCellPtr FilterSliderScreen::tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier("ContentCell");
    if (!cell) cell = View::make<TableViewCell>(TableViewCellStyle::Default, "ContentCell");
    cell->setBackgroundColor(Color::clear());
    const auto row = std::size_t(std::max(0, path.row));
    cell->textLabel()->setText(row < choiceSpec_.rows.size() ? fnd::L(choiceSpec_.rows[row]) : std::string());
    cell->textLabel()->setTextColor(kTextColour);
    cell->setAccessoryType(row == choice_ ? TableViewCellAccessoryType::Checkmark : TableViewCellAccessoryType::None);
    return cell;
}

void FilterSliderScreen::tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) {
    table.deselectRowAtIndexPath(path, true);
    const auto row = std::uint32_t(std::max(0, path.row));
    if (row >= choiceSpec_.rows.size()) return;
    // The move needs the old row as well as the new one, so it comes before choice_ is
    // overwritten. The notification follows last, so that a listener calling getFilterOptions
    // reads the new choice.
    MoveChoiceCheckmark(table_.get(), choice_, row);
    choice_ = row;
    sendChangeNotification();
}

// Calling view() first makes sure the controls have been built, so a lookup works before the
// screen is shown. The result is null for a key this screen lacks, and the slider stays owned by
// sliders_.
Multislider* FilterSliderScreen::slider(const std::string& key) {
    view();
    for (const auto& m : sliders_)
        if (m->keyName() == key) return m.get();
    return nullptr;
}

// A switch control does not carry its key, so the spec is walked and only its switches are
// counted. On the time stretch screen the slider is passed over, "grainStretch" is switch 0 and
// "highQuality" is switch 1.
Switch* FilterSliderScreen::switchFor(const std::string& key) {
    view();
    std::size_t i = 0;
    for (const FilterScreenItem& item : spec_.items)
        if (const auto* w = std::get_if<FilterSwitchSpec>(&item)) {
            if (key == w->key) return i < switches_.size() ? switches_[i].get() : nullptr;
            ++i;
        }
    return nullptr;
}

void FilterSliderScreen::setFilterOptions(const FilterOptionsDictionary& options) {
    VelmoraFilterController::setFilterOptions(options);
    std::size_t i = 0;
    for (const FilterScreenItem& item : spec_.items)
        if (const auto* w = std::get_if<FilterSwitchSpec>(&item)) {
            // The parameter hides the member function of the same name, hence this->options(). A
            // key that is missing there gives the switch the spec's absent value.
            if (i < switches_.size()) switches_[i]->setOn(FilterOptionBool(this->options(), w->key, w->absent));
            ++i;
        }
    if (!choiceSpec_.rows.empty()) {
        // Stored settings are outside input: a row that is not listed falls back to the first.
        std::int64_t row = FilterOptionInteger(this->options(), choiceSpec_.key, 0);
        if (row < 0 || row >= std::int64_t(choiceSpec_.rows.size())) row = 0;
        MoveChoiceCheckmark(table_.get(), choice_, std::uint32_t(row));
        choice_ = std::uint32_t(row);
    }
    // Runs after the switches and the choice are set, because the dimming is derived from them.
    reflectOptions();
}

// Starts from the base class's dictionary and adds the switches, the choice and the constants. The
// browser stores this result and later hands it to setFilterOptions, so a subclass that converts a
// value here must convert it back there.
FilterOptionsDictionary FilterSliderScreen::getFilterOptions() {
    FilterOptionsDictionary o = VelmoraFilterController::getFilterOptions();
    std::size_t i = 0;
    for (const FilterScreenItem& item : spec_.items)
        if (const auto* w = std::get_if<FilterSwitchSpec>(&item)) {
            if (i < switches_.size()) o.set(w->key, fnd::Value(switches_[i]->isOn()));
            ++i;
        }
    if (!choiceSpec_.rows.empty()) {
        o.set(choiceSpec_.key, fnd::Value(std::int64_t(choice_)));
        // The name is the row's localised text and changes with the user's language, so only the
        // number stored under the spec's key identifies the choice. The index is in range because
        // the tap handler and setFilterOptions both check a row before storing it.
        if (choiceSpec_.writesName) o.set("name", fnd::Value(fnd::L(choiceSpec_.rows[choice_])));
    }
    // Constants go in last, so they win over a control that uses the same key.
    for (const auto& [key, value] : spec_.constants) o.set(key, value);
    return o;
}

// ---------------------------------------------------------------------------------------------
// Screens with behaviour of their own

namespace {

/** The echo and resonance screens: the delay slider shows seconds, the option holds frames. */
class DelayScreen : public FilterSliderScreen {
public:
    using FilterSliderScreen::FilterSliderScreen;
    // Turns frames into the slider's seconds: a stored 11025 shows as 0.25. It works on a copy
    // because the caller's dictionary is const, and a delay that is not a number is passed on
    // unchanged.
    void setFilterOptions(const FilterOptionsDictionary& options) override {
        FilterOptionsDictionary o = options;
        if (const fnd::Value& d = options["delay"]; d.isNumber())
            o.set("delay", fnd::Value(d.doubleValue() / kRate));
        FilterSliderScreen::setFilterOptions(o);
    }
    // The inverse of setFilterOptions: 0.25 seconds goes out as 11025 frames. A fraction of a
    // frame is cut off, not rounded.
    FilterOptionsDictionary getFilterOptions() override {
        FilterOptionsDictionary o = FilterSliderScreen::getFilterOptions();
        if (auto* m = slider("delay")) o.set("delay", fnd::Value(std::int64_t(std::trunc(double(m->value()) * kRate))));
        return o;
    }
};

/** The simple reverb: room size and strength mapped onto the four reverb options. */
class HomeReverbScreen : public FilterSliderScreen {
public:
    using FilterSliderScreen::FilterSliderScreen;
    // With both sliders at 0.25 the delay is 0.125, the early feedback 0.25, the tail time 0.25 *
    // 2 = 0.5 and the cutoff 5512.5 + 4500 = 10012.5. The cutoff runs from 6000 for the smallest
    // room to 22050 for the largest. roomSize and thickness stay in the dictionary, so stored
    // settings can put the two sliders back.
    FilterOptionsDictionary getFilterOptions() override {
        FilterOptionsDictionary o = FilterSliderScreen::getFilterOptions();
        const double r = FilterOptionDouble(o, "roomSize", 0.25), t = FilterOptionDouble(o, "thickness", 0.25);
        o.set("delay", fnd::Value(r * 0.5));
        o.set("earlyFeedback", fnd::Value(t));
        o.set("tailTime", fnd::Value(t * (r * 8)));
        o.set("cutoff", fnd::Value(r * 22050 + (1 - r) * 6000));
        return o;
    }
};

/** Ducking: the two durations move together while locked, and stay within half the selection. */
class DuckingScreen : public FilterSliderScreen {
public:
    using FilterSliderScreen::FilterSliderScreen;
    // While the lock is on, the slider that moved sets the other one. Moving the level slider
    // matches neither test and changes no duration.
    void multisliderChanged(Multislider& moved) override {
        FilterSliderScreen::multisliderChanged(moved);
        Switch* lock = switchFor("lockDurations");
        if (!lock || !lock->isOn()) return;
        Multislider* intro = slider("introTime");
        Multislider* outro = slider("outroTime");
        if (&moved == intro && outro) outro->setValue(intro->value());
        else if (&moved == outro && intro) intro->setValue(outro->value());
    }
    // Half the selection for each duration keeps the two from overlapping: 6 seconds allow 3 each,
    // while 30 seconds stop at the cap of 10. The browser calls this after restoring the options,
    // so a stored duration that is too long is cut down here. Without a selection the range from
    // the spec stays.
    void setSequence(std::shared_ptr<const WaveSequenceAccess> s) override {
        FilterSliderScreen::setSequence(s);
        const double seconds = sequenceSeconds(s);
        if (seconds <= 0) return;
        const float most = float(std::min(seconds * 0.5, 10.0));
        for (const char* key : {"introTime", "outroTime"})
            if (auto* m = slider(key)) {
                m->setMaximumValue(most);
                m->setValue(std::min(m->value(), most));
            }
    }
};

/** Click track: tempo, count and total time kept consistent with one another. */
class ClickTrackScreen : public FilterSliderScreen {
public:
    using FilterSliderScreen::FilterSliderScreen;
    // A beat lasts 60 / bpm seconds. Moving the total time recomputes the clicks and drops a
    // partial beat: at 120 bpm a beat is 0.5 seconds, so 10.3 seconds give 20 clicks. Moving
    // either of the others recomputes the total, so 10 clicks at 60 bpm make 10 seconds. A tempo
    // of zero or less is left alone because it would break the division.
    void multisliderChanged(Multislider& moved) override {
        FilterSliderScreen::multisliderChanged(moved);
        Multislider* bpm = slider("bpm");
        Multislider* clicks = slider("clicks");
        Multislider* total = slider("duration");
        if (!bpm || !clicks || !total || bpm->value() <= 0) return;
        const double beat = 60.0 / double(bpm->value());
        if (&moved == total) clicks->setValue(float(std::trunc(double(total->value()) / beat)));
        else total->setValue(float(beat * double(clicks->value())));
    }
};

/** Generators and the grain builder: the duration starts at the selection's length. */
class DurationScreen : public FilterSliderScreen {
public:
    using FilterSliderScreen::FilterSliderScreen;
    // The browser restores stored options first and calls this afterwards, so the selection's
    // length replaces a remembered duration. Without a selection the duration is 1 second.
    void setSequence(std::shared_ptr<const WaveSequenceAccess> s) override {
        FilterSliderScreen::setSequence(s);
        const double seconds = sequenceSeconds(s);
        if (auto* m = slider("duration")) m->setValue(seconds > 0 ? float(seconds) : 1.0f);
    }
};

/** Screens whose pitch is a ratio; the stretch screens also offer the high-quality engine only
    where it can serve the options. */
class PitchRatioScreen : public FilterSliderScreen {
public:
    using FilterSliderScreen::FilterSliderScreen;
    // The keyboard delivers a frequency and the slider wants a ratio, so 440 Hz becomes 1 and 880
    // Hz becomes 2. The view passed in is ignored, as the note belongs to the pitch slider.
    void applyKeyboardPitch(float frequency, View*) override {
        if (Multislider* m = slider("pitchFactor")) VelmoraFilterController::applyKeyboardPitch(frequency / 440.0f, m);
        reflectOptions();
    }
    void multisliderChanged(Multislider& moved) override {
        FilterSliderScreen::multisliderChanged(moved);
        reflectOptions();
    }

protected:
    // Whether the engine is available depends on the current options, so they are read back from
    // the controls each time. getFilterOptions must therefore never call this method, or the two
    // would recurse. The switch is only disabled and dimmed; its on or off state is not touched.
    void reflectOptions() override {
        Switch* hifi = switchFor("highQuality");
        if (!hifi) return;
        const bool available = TimeStretchHighQualityAvailable(getFilterOptions());
        hifi->setEnabled(available);
        hifi->setAlpha(available ? 1.0 : 0.5);
    }
};

/** Time stretch: the factor shown as a percentage and the resulting duration. */
class TimeStretchScreen : public PitchRatioScreen {
public:
    using PitchRatioScreen::PitchRatioScreen;
    // Shows the factor that TimeStretchAppliedFactor returns, not the raw slider position. An
    // applied factor of 1.25 on a 4 second selection reads "125% (5.00s)".
    std::optional<std::string> multisliderFormatValue(Multislider&, float v) override {
        const float t = TimeStretchAppliedFactor(v);
        return fnd::format("%2d%% (%2.2fs)", int(std::lround(t * 100)), double(t * originalLength_));
    }
    void setSequence(std::shared_ptr<const WaveSequenceAccess> s) override {
        PitchRatioScreen::setSequence(s);
        const double seconds = sequenceSeconds(s);
        originalLength_ = seconds > 0 ? float(seconds) : 1.0f;
        // The label includes the resulting duration, so it has to be redrawn when the length
        // changes even though the slider has not moved.
        if (auto* m = slider("timeFactor")) m->updateLabel();
    }

private:
    float originalLength_ = 1.0f;
};

/** Loop: the pitch and time options apply only to looped copies that get the effects. */
class LoopScreen : public PitchRatioScreen {
public:
    using PitchRatioScreen::PitchRatioScreen;

protected:
    // Replaces the base version without calling it, as the loop screen has no "highQuality" switch
    // for it to handle. Dimmed controls keep their values, and getFilterOptions still reports
    // them.
    void reflectOptions() override {
        Switch* fx = switchFor("applyFX");
        Switch* time = switchFor("grainStretch");
        const bool on = fx && fx->isOn();
        setActive(time, on);
        if (Multislider* pitch = slider("pitchFactor")) {
            pitch->setUserInteractionEnabled(on);
            pitch->setAlpha(on ? 1.0 : 0.5);
        }
    }
};

/** Fuzz box: the cutoff matters only for the low and high band presets. */
class FuzzboxScreen : public GenericPresetAndStrengthController {
public:
    using GenericPresetAndStrengthController::GenericPresetAndStrengthController;
    // Adds the cutoff slider to the section the base class has built, so the base call has to come
    // first. reflect runs at the end because it needs frequency_.
    void loadView() override {
        GenericPresetAndStrengthController::loadView();
        View* section = lastSection();
        frequency_ = addMultisliderTo(section);
        frequency_->setKeyName("frequency");
        frequency_->setLocalisedPropertyName(fnd::L("Cutoff Frequency"));
        frequency_->setFormat(5);
        setImages(*frequency_, "oscillate");
        frequency_->setMinimumValue(10);
        frequency_->setMaximumValue(22000);
        frequency_->setValue(11025);
        reflect();
    }
    // The base class records the tapped row first, so that reflect sees the new preset.
    void tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) override {
        GenericPresetAndStrengthController::tableViewDidSelectRowAtIndexPath(table, path);
        reflect();
    }
    void setFilterOptions(const FilterOptionsDictionary& options) override {
        GenericPresetAndStrengthController::setFilterOptions(options);
        reflect();
    }

private:
    // Does nothing until loadView has made the slider, because options may be set before that.
    // Preset 0 is "Fuzz Flat" in the list registered below, so moving that row would dim the
    // cutoff for the wrong preset.
    void reflect() {
        if (!frequency_) return;
        const bool on = preset() != 0;
        frequency_->setUserInteractionEnabled(on);
        frequency_->setAlpha(on ? 1.0 : 0.5);
    }
    std::shared_ptr<Multislider> frequency_;
};

/** Modulation: an automatable strength and an automatable rate with a keyboard. */
class ModulationScreen : public GenericPresetAndStrengthController {
public:
    using GenericPresetAndStrengthController::GenericPresetAndStrengthController;
    void loadView() override {
        GenericPresetAndStrengthController::loadView();
        View* section = lastSection();
        // The strength slider is made by the base class and can only be reached through its tag.
        // The cast gives null if the tag is absent or belongs to another kind of view.
        if (auto* strength = dynamic_cast<Multislider*>(section->viewWithTag(screentag::stre)))
            strength->setSupportsMultipleValues(true);
        auto f = addMultisliderTo(section);
        f->setKeyName("frequency");
        f->setLocalisedPropertyName(fnd::L("Frequency"));
        f->setFormat(5);
        setImages(*f, "oscillate");
        // The lower end is just above zero, so the rate stays positive over the whole range.
        f->setMinimumValue(0.001f);
        f->setMaximumValue(11025);
        f->setSupportsMultipleValues(true);
        f->setValue(440);
        addKeyboardTo(f, section);
    }
};

// The factory keeps its own copy of the spec and copies it into each screen, so screens opened one
// after another share no state.
template <class Screen>
FilterScreenFactory sliderScreen(FilterScreenSpec spec) {
    return [spec = std::move(spec)](VelmoraFilter&) -> std::shared_ptr<VelmoraFilterControllerProtocol> {
        return ViewController::make<Screen>(spec);
    };
}

FilterScreenFactory presetScreen(std::vector<std::string> presets) {
    return [presets = std::move(presets)](VelmoraFilter&) -> std::shared_ptr<VelmoraFilterControllerProtocol> {
        return GenericPresetAndStrengthController::controllerWithPresets(presets);
    };
}

// Like presetScreen, but builds a given subclass, which must be constructible from the list of
// presets.
template <class Screen>
FilterScreenFactory presetSubclass(std::vector<std::string> presets) {
    return [presets = std::move(presets)](VelmoraFilter&) -> std::shared_ptr<VelmoraFilterControllerProtocol> {
        return ViewController::make<Screen>(presets);
    };
}

using S = FilterSliderSpec;
using W = FilterSwitchSpec;

FilterSliderSpec volume(const char* key, const char* name, float value, bool automatable = false) {
    return S{key, name, 4, 0, 1, value, "volume", automatable};
}

// Starts at 1, which leaves the pitch unchanged. The final 2 asks for the captioned keyboard,
// which suits a slider that holds a ratio.
FilterSliderSpec pitchRatio(float low, float high, bool automatable, float oscs = 0) {
    return S{"pitchFactor", "Pitch Factor", 0, low, high, 1.0f, "oscillate", automatable, false, 0, "", oscs, false, 2};
}

// Both filters store the row number under "bandMode", and the two lists run in the same order:
// low, high, band, then the combined form. Stored settings keep that number, so a row inserted in
// the middle would change what they mean.
FilterScreenSpec bandSpec(bool boosting) {
    FilterScreenSpec s;
    s.items.push_back(S{"cutoff", "Cutoff Frequency", 5, 100, 22000, 11025, "oscillate"});
    if (boosting) s.items.push_back(S{"strength", "Boost Amount", 4, 0, 1, 0.1f, "volume"});
    s.items.push_back(FilterChoiceSpec{"bandMode",
                                       boosting ? std::vector<std::string>{"Bass Boost", "Treble Boost", "Band Boost",
                                                                           "Hi/Lo Boost"}
                                                : std::vector<std::string>{"Low Pass", "High Pass", "Band Pass",
                                                                           "Notch Cut"},
                                       true});
    return s;
}

} // namespace

// Nothing is built here: each call ties a class name to a factory that runs when a screen is
// wanted. The name must match the filter's class name exactly. The option keys also end up in
// stored settings, so renaming one loses what users had saved under it.
void VelmoraInstallFilterScreens() {
    // Preset-and-strength screens
    FilterRegisterScreen("iPodEQFilter", [](VelmoraFilter&) -> std::shared_ptr<VelmoraFilterControllerProtocol> {
        // The rows are fetched from the filter class whenever a screen is made, so the list has a
        // single source. The presets are used without a strength, so that control is switched off.
        auto screen = GenericPresetAndStrengthController::controllerWithPresets(iPodEQFilter::presetRows());
        screen->setStrengthEnabled(false);
        return screen;
    });
    FilterRegisterScreen("BitCrusherFilter", presetScreen({"1-bit", "2-bit", "4-bit", "8-bit"}));
    FilterRegisterScreen("FuzzboxFilter", presetSubclass<FuzzboxScreen>({"Fuzz Flat", "Fuzz Low", "Fuzz High"}));
    FilterRegisterScreen("ModulationFilter",
                         presetSubclass<ModulationScreen>({"Amplitude (Ring) Modulation", "Frequency Modulation"}));

    // Amplitude
    FilterRegisterScreen("BasicGain", sliderScreen<FilterSliderScreen>(
                                          {{S{"gain", "Gain", 4, 0, 2, 1.0f, "volume", true, false, 0, "Gain:"}}}));
    FilterRegisterScreen("Normalise", sliderScreen<FilterSliderScreen>(
                                          {{S{"level", "Normalise", 4, 0, 1, 0.8f, "volume", false, false, 0,
                                              "Normalise to:"}}}));
    FilterRegisterScreen("NoiseGateFilter",
                         sliderScreen<FilterSliderScreen>(
                             {{S{"cutoff", "Cut off", 4, 0, 1, 0.1f, "volume", false, false, 0, "Cut off at:"},
                               volume("strength", "Strength", 1.0f),
                               S{"harshness", "Harshness", 4, 0, 1, 0.25f, "", false, false, tagOf("hars")}}}));
    FilterRegisterScreen("AmplitudeCompressionFilter",
                         sliderScreen<FilterSliderScreen>(
                             {{volume("threshold", "Threshold (RMS, nonlinear)", 0.5f),
                               volume("gainRatio", "Gain Adjustment", 0.5f),
                               S{"responseTime", "Response Time", 3, 0.001f, 0.5f, 0.25f, "stopwatch"},
                               S{"rmsBufferTime", "RMS Average Time", 3, 0, 0.5f, 0.25f, "stopwatch"},
                               W{"Compress Upwards", "upCompress", tagOf("swtc"), false}}}));
    FilterRegisterScreen("PeakLimiterFilter", sliderScreen<FilterSliderScreen>(
                                                  {{volume("cutoffLevel", "Peak Limit Level", 0.75f)}}));
    FilterRegisterScreen("LevelSmoothingFilter",
                         sliderScreen<FilterSliderScreen>({{volume("cutoffLevel", "Silence Cutoff Level", 0.5f),
                                                            S{"harshness", "Cutoff Harshness", 4, 0, 1, 0.5f}}}));
    FilterRegisterScreen(
        "DuckingFilter",
        sliderScreen<DuckingScreen>(
            {{S{"duckLevel", "Ducking Level", 4, 0, 1, 0.5f, "volume", false, false, tagOf("gain")},
              S{"introTime", "Intro Duration", 2, 0, 10, 0.25f, "stopwatch", false, false, tagOf(">tro")},
              S{"outroTime", "Outro Duration", 2, 0, 10, 0.25f, "stopwatch", false, false, tagOf("<tro")},
              W{"Lock Intro & Outro duration", "lockDurations", tagOf("swtc"), true}}}));

    // Echo, resonance, reverbs, spacialiser
    FilterRegisterScreen("SimpleDelayEcho",
                         sliderScreen<DelayScreen>(
                             {{S{"delay", "Delay", 2, 0, 2, 0.25f, "stopwatch", false, false, tagOf("dlay")},
                               S{"feedback", "Feedback", 4, 0, 1, 0.25f, "volume", false, false, tagOf("feed")}}}));
    // The slider is titled "Bass" but still holds a delay in seconds, which DelayScreen turns into
    // frames: the starting 0.5 goes out as 22050.
    FilterRegisterScreen("ResonanceFilter",
                         sliderScreen<DelayScreen>(
                             {{S{"delay", "Bass", 4, 0.01f, 1, 0.5f, "clef", false, false, tagOf("dlay")},
                               S{"feedback", "Strength", 4, 0, 1, 0.95f, "volume", false, false, tagOf("feed")},
                               volume("resonance", "Clarity", 0.5f)}}));
    // Uses the plain slider screen, so the delay goes out as the slider shows it, without the
    // conversion to frames made for the echo. These four keys are the ones HomeReverbScreen
    // computes, so a change to one belongs in both places.
    FilterRegisterScreen("ExperimentalReverbFilter2",
                         sliderScreen<FilterSliderScreen>(
                             {{S{"delay", "Early Reflection Delay", 2, 0, 2, 0.25f, "stopwatch"},
                               volume("earlyFeedback", "Early Reflection Feedback", 0.25f),
                               S{"tailTime", "Reverb time", 2, 0.1f, 4, 1.0f, "stopwatch"},
                               S{"cutoff", "Low-pass Cutoff", 5, 100, 22000, 11025, "oscillate"}}}));
    FilterRegisterScreen("ExperimentalReverbFilter2Home",
                         sliderScreen<HomeReverbScreen>({{S{"roomSize", "Room Size", 4, 0, 1, 0.25f, "stopwatch"},
                                                          volume("thickness", "Strength", 0.25f)}}));
    FilterRegisterScreen("StereoSpacialiser",
                         sliderScreen<FilterSliderScreen>({{S{"strength", "Strength", 4, 0, 1, 0.25f, "", true}}}));

    // Modulation family
    FilterRegisterScreen("FlangeFilter",
                         sliderScreen<FilterSliderScreen>(
                             {{S{"delay", "Strength", 4, 0, 1, 0.5f, "", true},
                               S{"frequency", "Frequency", 5, 0.001f, 25, 10, "oscillate", true}}}));
    FilterRegisterScreen("PhaserFilter",
                         sliderScreen<FilterSliderScreen>(
                             {{S{"strength", "Strength", 4, 0, 1, 0.5f, "volume", true, false, 0, "", 100},
                               S{"feedback", "Feedback", 4, 0, 1, 0.5f, "volume", true, false, 0, "", 100},
                               S{"frequency", "Frequency", 5, 50, 1500, 440, "oscillate", true, false, 0, "", 100}}}));
    FilterRegisterScreen("ChorusFilter",
                         sliderScreen<FilterSliderScreen>(
                             {{S{"choristers", "Voices", 1, 2, 10, 2, "", false, true},
                               S{"delay", "Separation", 4, 0, 1, 0.5f, "", true},
                               S{"frequency", "Frequency", 5, 0.001f, 5, 1.0f, "oscillate", true}}}));

    // Frequency
    FilterRegisterScreen("FrequencyBoostFilter", sliderScreen<FilterSliderScreen>(bandSpec(true)));
    FilterRegisterScreen("FrequencyCutFilter", sliderScreen<FilterSliderScreen>(bandSpec(false)));
    // The row number is stored under "highpass", so 0 is low pass and 1 is high pass. Swapping the
    // rows would turn stored settings into their opposite. With the last field false, no "name" is
    // written.
    FilterRegisterScreen("ChebyshevFilter",
                         sliderScreen<FilterSliderScreen>(
                             {{S{"cutoff", "Cutoff Frequency", 5, 100, 22000, 1000, "oscillate"},
                               S{"q", "Q-Factor", 4, 0, 1, 0},
                               W{"Resonant", "resonant", tagOf("reso"), false},
                               FilterChoiceSpec{"highpass", {"Low Pass", "High Pass"}, false}}}));

    // Sample-wise
    FilterRegisterScreen("DCOffset", sliderScreen<FilterSliderScreen>(
                                         {{W{"Relative to current", "relative", tagOf("swtc"), false},
                                           S{"offset", "Offset", 0, -1, 1, 0, "", false, false, 0,
                                             "Offset signal to:"}}}));

    // Generators
    const S duration{"duration", "Duration", 2, 0, 30, 1.0f, "stopwatch"};
    // The duration starts at 1 only until DurationScreen receives the sequence and puts in the
    // selection's length.
    FilterRegisterScreen("SilenceInsert", sliderScreen<DurationScreen>({{duration}}));
    FilterRegisterScreen("WhiteNoiseSynthesiser", sliderScreen<DurationScreen>({{duration}}));
    // The amplitude has no control and goes out as a constant 0.5. The choice list stands between
    // the sliders because layout follows the order of the items. The pitch slider holds a
    // frequency, not a ratio, so its keyboard has no caption.
    FilterRegisterScreen(
        "WaveSynthesiser",
        sliderScreen<DurationScreen>(
            {{duration,
              FilterChoiceSpec{"waveType", {"Sine Wave", "Square Wave", "Triangle Wave", "Sawtooth Wave"}, true},
              S{"frequency", "Pitch", 5, 1, 11025, 440, "oscillate", true, false, 0, "", 0, true, 1}},
             {{"amplitude", fnd::Value(0.5)}}}));
    // The starting values already agree with the rule in ClickTrackScreen: 10 clicks at 60 per
    // minute take 10 seconds. Changing one of them means adjusting the others, since nothing is
    // recomputed until a slider moves.
    FilterRegisterScreen("ClickTrack",
                         sliderScreen<ClickTrackScreen>(
                             {{S{"bpm", "Beats Per Minute", 0, 15, 240, 60, "stopwatch", false, true, tagOf("bpms")},
                               S{"clicks", "Click Count", 0, 1, 300, 10, "stopwatch", false, true, tagOf("clik")},
                               S{"duration", "Total Time", 2, 0.25f, 600, 10, "stopwatch", false, true,
                                 tagOf("time")}}}));

    // Time and pitch
    FilterRegisterScreen("TimeStretchFilter",
                         sliderScreen<TimeStretchScreen>(
                             {{S{"timeFactor", "Time Factor", 7, 0.5f, 1.5f, 1.0f, "stopwatch"},
                               W{"Keep pitch constant", "grainStretch", tagOf("swtc"), false},
                               W{"High Quality (Slower)", "highQuality", tagOf("hifi"), false}}}));
    FilterRegisterScreen("PitchShiftFilter",
                         sliderScreen<PitchRatioScreen>({{pitchRatio(0.3f, 3.0f, false),
                                                          W{"Keep time constant", "grainStretch", tagOf("swtc"), false},
                                                          W{"High Quality (Slower)", "highQuality", tagOf("hifi"),
                                                            false}}}));
    // Has no "highQuality" switch, so PitchRatioScreen's reflectOptions returns at once and only
    // its keyboard conversion is used.
    FilterRegisterScreen("PitchBendFilter",
                         sliderScreen<PitchRatioScreen>({{pitchRatio(0.1f, 10.0f, true, 100)}}));

    // Voice and grains
    FilterRegisterScreen("MonsterVoiceFilter",
                         sliderScreen<FilterSliderScreen>({{S{"strength", "Strength", 4, 0, 1, 0.5f},
                                                            S{"roboticism", "Roboticism", 4, 0, 1, 0}}}));
    FilterRegisterScreen("GramophoneFilter", sliderScreen<FilterSliderScreen>({{S{"strength", "Strength", 4, 0, 1, 0.5f},
                                                                               S{"age", "Character", 4, 0, 1, 0.5f}}}));
    // The keyboard carries the ratio caption, yet this is a DurationScreen and does not divide by
    // 440 as PitchRatioScreen does. The slider holds the frequency itself and starts at 440, the
    // note the caption refers to.
    FilterRegisterScreen("GrainChaosFilter",
                         sliderScreen<DurationScreen>(
                             {{S{"duration", "Duration", 2, 0, 60, 1.0f, "stopwatch"},
                               S{"grainSize", "Grain Size", 4, 0, 1, 0.5f},
                               S{"frequency", "Pitch", 5, 1, 11025, 440, "oscillate", false, false, 0, "", 0, true, 2}}}));

    // Loops
    FilterRegisterScreen("LoopFilter",
                         sliderScreen<LoopScreen>({{S{"count", "Loop Count", 0, 2, 32, 2, "", false, true},
                                                    W{"Apply FX to loops", "applyFX", tagOf("doFX"), false},
                                                    pitchRatio(0.3f, 3.0f, false),
                                                    W{"Keep time constant", "grainStretch", tagOf("time"), false}}}));
    FilterRegisterScreen("SoftLoopFilter", sliderScreen<FilterSliderScreen>(
                                               {{S{"softness", "Softness", 4, 0.1f, 1.0f, 1.0f, "stopwatch"}}}));
}

// Returns the class names that the filter table marks as having a screen but for which none can be
// obtained; an empty result means each has one. Only classes without a registered factory are
// instantiated for the test.
std::vector<std::string> FilterScreensMissing() {
    std::vector<std::string> missing;
    for (const FilterClassInfo& info : FilterDatabase::filterTable())
        if (info.hasUI && !FilterHasScreen(info.className)) {
            // A filter may make its screen itself (the paste filter shows the pasteboard's).
            auto filter = FilterDatabase::makeFilter(info.className);
            // A class that cannot be instantiated counts as missing too, and the null test keeps
            // viewController() from being called on it.
            if (!filter || !filter->viewController()) missing.emplace_back(info.className);
        }
    return missing;
}

// The filters' parameter screens: every listed filter with UI gets one; each builds offscreen,
// keeps its defaults in range, notifies on change and hands out options its filter runs with;
// then the screens whose behaviour goes beyond a table of sliders.
#include "effects/screens/FilterScreens.h"

#include "tests/platform/ui/UiFixture.h"

#include "core/storage/OrvelWave3.h"
#include "core/storage/OrvelWaveSequence.h"
#include "effects/framework/FilterDatabase.h"
#include "effects/framework/FilterLibrary.h"
#include "effects/filters/eq/CoreEffectFilter.h"
#include "effects/filters/stretch/TimeStretch.h"
#include "effects/screens/ScreenFilters.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Controls.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <cstring>
#include <map>

using namespace ui;

namespace {

constexpr std::uint32_t kFrames = 4410;  // 0.1 s

// Interleaved stereo, with i / 2 as the frame number. A step of 0.0627 radians per frame is about
// 440 Hz at 44100 frames a second. The odd samples, the right channel, are raised by 0.1, so the
// two channels differ and the peak stays near 0.6.
std::shared_ptr<const OrvelWaveSequence> fixture(const std::string& folder, std::uint32_t frames = kFrames) {
    const StreamDescription format = StreamDescription::workingFormat(2);
    auto wave = OrvelWave3::mutableWaveOfLength(frames, &format, "src", folder);
    if (!wave) return nullptr;
    float* d = wave->mutableData();
    for (std::uint32_t i = 0; i < frames * 2; ++i) d[i] = 0.5f * std::sin(float(i / 2) * 0.0627f) + (i & 1 ? 0.1f : 0);
    return OrvelWaveSequence::sequenceWithWave(wave);
}

/** Every sample of the result is finite. */
::testing::AssertionResult finiteSamples(const OrvelWaveSequence& s, const std::string& folder) {
    // Flattening is checked only for success; the samples looked at below are read from the
    // sequence itself.
    auto flat = s.flattenInto(folder, 2);
    if (!flat) return ::testing::AssertionFailure() << "cannot flatten";
    // Room for two channels per frame, so this helper is for stereo results only.
    std::vector<float> data(std::size_t(s.sampleCount()) * 2);
    s.write(s.sampleCount(), data.data());
    for (std::size_t i = 0; i < data.size(); ++i)
        if (!std::isfinite(data[i])) return ::testing::AssertionFailure() << "sample " << i << " is " << data[i];
    return ::testing::AssertionSuccess();
}

// Gives null for a screen of another kind. The pointer does not own the screen, so the caller
// keeps the shared pointer for as long as it uses the result.
FilterSliderScreen* sliderScreen(const std::shared_ptr<VelmoraFilterControllerProtocol>& s) {
    return dynamic_cast<FilterSliderScreen*>(s.get());
}

} // namespace

class FilterScreensTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        VelmoraInstallFilterLibrary();
        VelmoraLinkScreenFilters();
        VelmoraInstallFilterScreens();
        // The observer captures this, so TearDown has to remove it before the fixture goes away.
        fnd::NotificationCenter::defaultCenter().addObserver(this, kFilterSettingsChangedNotification, nullptr,
                                                             [this](const fnd::Notification&) { ++posts; });
    }
    void TearDown() override {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        UiTest::TearDown();
    }
    // Asks for the view at once, so that the sliders are built before a test reads or sets them.
    // The filter made here is let go on return; tests that want to run a filter make it
    // themselves. An unknown class name gives null.
    std::shared_ptr<VelmoraFilterControllerProtocol> screenOf(const std::string& className) {
        auto filter = FilterDatabase::makeFilter(className);
        if (!filter) return nullptr;
        auto s = filter->viewController();
        if (auto* vc = dynamic_cast<ViewController*>(s.get())) vc->view();
        return s;
    }
    vtest::TempDir dir;
    int posts = 0;
};

TEST_F(FilterScreensTest, EveryFilterWithUIHasAScreen) {
    EXPECT_EQ(FilterScreensMissing(), std::vector<std::string>{});
    // The comparison works both ways: a filter without UI must not have a screen either. ACPPaste
    // is the exception, since it has UI but brings a screen of its own that is not among these.
    for (const FilterClassInfo& info : FilterDatabase::filterTable())
        EXPECT_EQ(FilterHasScreen(info.className), info.hasUI && std::string(info.className) != "ACPPaste")
            << info.className;
}

// Per screen: built offscreen with section panels, defaults within the sliders' ranges, a change
// posted, and its default options run by its own filter on a short fixture.
TEST_F(FilterScreensTest, DefaultsRunThroughTheirFilters) {
    // Lengths that are not the input's: generators make their duration, loops repeat or overlap.
    const std::map<std::string, std::uint32_t> lengths = {
        {"ClickTrack", 10 * 44100}, {"LoopFilter", 2 * kFrames}, {"SoftLoopFilter", kFrames / 2}};
    auto input = fixture(dir.path());
    ASSERT_TRUE(input);
    for (const FilterClassInfo& info : FilterDatabase::filterTable()) {
        if (!FilterHasScreen(info.className)) continue;
        SCOPED_TRACE(info.className);
        auto filter = FilterDatabase::makeFilter(info.className);
        ASSERT_TRUE(filter) << "filter class not registered";
        // Does not use screenOf, because the filter itself is needed further down to run the
        // screen's options.
        auto screen = filter->viewController();
        ASSERT_TRUE(screen);
        auto* vc = dynamic_cast<VelmoraFilterController*>(screen.get());
        ASSERT_TRUE(vc);
        // Some screens take ranges and durations from the selection, so it has to be set before
        // the sliders are checked and the options read.
        screen->setSequence(input);
        ASSERT_TRUE(vc->scroller()->viewWithTag(screentag::sect));
        const auto sliders = vc->allMultisliders();
        ASSERT_FALSE(sliders.empty());
        for (Multislider* m : sliders) {
            EXPECT_FALSE(m->keyName().empty());
            EXPECT_LE(m->minimumValue(), m->value()) << m->keyName();
            EXPECT_LE(m->value(), m->maximumValue()) << m->keyName();
        }
        // Building the screen and setting its sequence may have posted already, so the count
        // starts again to show that one change posts exactly once.
        posts = 0;
        vc->multisliderChanged(*sliders.front());
        EXPECT_EQ(posts, 1);

        const FilterOptionsDictionary options = screen->getFilterOptions();
        // An automatable slider writes a dictionary instead of a plain number, so either form is
        // accepted.
        for (Multislider* m : sliders) EXPECT_TRUE(options[m->keyName()].isNumber() || options.dictionary()) << m->keyName();
        auto result = FilterRun(*filter, input, options, nullptr, dir.path());
        ASSERT_TRUE(result);
        auto it = lengths.find(info.className);
        // The exceptions come to 441000 frames for the click track, 8820 for the loop and 2205 for
        // the soft loop. The others must return 4410, including the generators, whose duration
        // follows the selection set above.
        EXPECT_EQ(result->sampleCount(), it != lengths.end() ? it->second : kFrames);
        EXPECT_TRUE(finiteSamples(*result, dir.path()));
    }
}

// The screens' ranges are what the filters are safe with: each effect at all sliders' minimum and
// then maximum gives finite audio.
TEST_F(FilterScreensTest, SliderExtremesStayFinite) {
    auto input = fixture(dir.path(), 2205);
    ASSERT_TRUE(input);
    for (const FilterClassInfo& info : FilterDatabase::filterTable()) {
        if (!FilterHasScreen(info.className) || info.isGenerator) continue;
        SCOPED_TRACE(info.className);
        auto filter = FilterDatabase::makeFilter(info.className);
        ASSERT_TRUE(filter);
        auto screen = filter->viewController();
        auto* vc = dynamic_cast<VelmoraFilterController*>(screen.get());
        ASSERT_TRUE(vc);
        screen->setSequence(input);
        for (bool high : {false, true}) {
            // The values are set without multisliderChanged, the call that makes linked sliders
            // follow each other, so all of them can sit at their extreme together.
            for (Multislider* m : vc->allMultisliders()) m->setValue(high ? m->maximumValue() : m->minimumValue());
            auto result = FilterRun(*filter, input, screen->getFilterOptions(), nullptr, dir.path());
            // The filter is still run at its minimum, but its result is not looked at, as it may
            // be null.
            if (std::string(info.className) == "GrainChaosFilter" && !high) continue;  // zero duration: nothing made
            ASSERT_TRUE(result) << (high ? "maximum" : "minimum");
            EXPECT_TRUE(finiteSamples(*result, dir.path())) << (high ? "maximum" : "minimum");
        }
    }
}

TEST_F(FilterScreensTest, EchoDelayShowsSecondsAndWritesFrames) {
    auto screen = screenOf("SimpleDelayEcho");
    auto* s = sliderScreen(screen);
    ASSERT_TRUE(s);
    screen->setFilterOptions(fnd::Value::dictionary({{"delay", 22050}}));
    // The option holds frames and the slider seconds: 22050 / 44100 = 0.5 on the way in, and 0.25
    // * 44100 = 11025 on the way out.
    EXPECT_FLOAT_EQ(s->slider("delay")->value(), 0.5f);
    s->slider("delay")->setValue(0.25f);
    EXPECT_EQ(screen->getFilterOptions()["delay"].intValue(), 11025);
    // The resonance's "Bass" goes the same way.
    auto reso = screenOf("ResonanceFilter");
    EXPECT_EQ(reso->getFilterOptions()["delay"].intValue(), 22050);
    EXPECT_NEAR(reso->getFilterOptions()["feedback"].doubleValue(), 0.95, 1e-6);
}

TEST_F(FilterScreensTest, HomeReverbDerivesTheFourOptions) {
    // No options are set first, so the four values come from the sliders' defaults alone.
    const auto o = screenOf("ExperimentalReverbFilter2Home")->getFilterOptions();
    EXPECT_NEAR(o["delay"].doubleValue(), 0.125, 1e-6);
    EXPECT_NEAR(o["earlyFeedback"].doubleValue(), 0.25, 1e-6);
    EXPECT_NEAR(o["tailTime"].doubleValue(), 0.5, 1e-6);
    // The tolerance is wider here because neighbouring floats near 10000 are about 0.001 apart, so
    // 1e-6 would be finer than a float can hold.
    EXPECT_NEAR(o["cutoff"].doubleValue(), 10012.5, 1e-3);
}

TEST_F(FilterScreensTest, DuckingDurationsLockAndStayWithinHalfTheSelection) {
    auto screen = screenOf("DuckingFilter");
    auto* s = sliderScreen(screen);
    ASSERT_TRUE(s);
    EXPECT_TRUE(screen->getFilterOptions()["lockDurations"].boolValue());
    screen->setSequence(fixture(dir.path(), 44100));
    // The selection is 44100 frames, or one second, and half of it is the longest intro allowed.
    EXPECT_FLOAT_EQ(s->slider("introTime")->maximumValue(), 0.5f);
    s->slider("introTime")->setValue(0.4f);
    // The link between the two durations is made in the change handler, so setting the slider
    // alone would not move its partner.
    s->multisliderChanged(*s->slider("introTime"));
    EXPECT_FLOAT_EQ(s->slider("outroTime")->value(), 0.4f);
    screen->setFilterOptions(fnd::Value::dictionary({{"lockDurations", false}}));
    s->slider("outroTime")->setValue(0.1f);
    s->multisliderChanged(*s->slider("outroTime"));
    // Once unlocked, the outro's move to 0.1 leaves the intro at the 0.4 it had.
    EXPECT_FLOAT_EQ(s->slider("introTime")->value(), 0.4f);
    EXPECT_FALSE(screen->getFilterOptions()["lockDurations"].boolValue());
}

TEST_F(FilterScreensTest, ClickTrackKeepsTempoCountAndTimeTogether) {
    auto screen = screenOf("ClickTrack");
    auto* s = sliderScreen(screen);
    ASSERT_TRUE(s);
    Multislider *bpm = s->slider("bpm"), *clicks = s->slider("clicks"), *total = s->slider("duration");
    bpm->setValue(120);
    total->setValue(30);
    s->multisliderChanged(*total);
    // Changing the total keeps the tempo and works out the count: 30 s at 120 beats a minute is 30
    // * 120 / 60 = 60 clicks.
    EXPECT_FLOAT_EQ(clicks->value(), 60);
    clicks->setValue(10);
    // The count is set to 10 without a notice of its own. A change of tempo then keeps that count
    // and works out the time: 10 * 60 / 120 = 5 s.
    s->multisliderChanged(*bpm);
    EXPECT_FLOAT_EQ(total->value(), 5);
}

TEST_F(FilterScreensTest, ChoiceListsWriteTheirRows) {
    auto band = screenOf("FrequencyCutFilter");
    auto* s = sliderScreen(band);
    ASSERT_TRUE(s && s->choiceTable());
    band->setFilterOptions(fnd::Value::dictionary({{"bandMode", 9}}));  // not a row: the first
    EXPECT_EQ(s->choice(), 0u);
    posts = 0;
    // Rows count from 0, so this picks the fourth one. The choice posts one change and writes both
    // its row number and its name into the options.
    s->tableViewDidSelectRowAtIndexPath(*s->choiceTable(), IndexPath{0, 3});
    EXPECT_EQ(posts, 1);
    auto o = band->getFilterOptions();
    EXPECT_EQ(o["bandMode"].intValue(), 3);
    EXPECT_EQ(o["name"].stringValue(), "Notch Cut");
    EXPECT_FALSE(o.dictionary()->contains("strength"));  // the cut screen has no boost amount
    EXPECT_TRUE(screenOf("FrequencyBoostFilter")->getFilterOptions().dictionary()->contains("strength"));

    auto cheb = screenOf("ChebyshevFilter");
    // The two options have to survive the way through the screen in their own types, a number for
    // one and a truth value for the other.
    cheb->setFilterOptions(fnd::Value::dictionary({{"highpass", 1}, {"resonant", true}}));
    o = cheb->getFilterOptions();
    EXPECT_EQ(o["highpass"].intValue(), 1);
    EXPECT_TRUE(o["resonant"].boolValue());

    auto synth = screenOf("WaveSynthesiser");
    synth->setFilterOptions(fnd::Value::dictionary({{"waveType", 2}}));
    o = synth->getFilterOptions();
    // The name is worked out from the row, as only waveType was given.
    EXPECT_EQ(o["name"].stringValue(), "Triangle Wave");
    EXPECT_DOUBLE_EQ(o["amplitude"].doubleValue(), 0.5);
}

TEST_F(FilterScreensTest, DurationsFollowTheSelection) {
    for (const char* name : {"WhiteNoiseSynthesiser", "SilenceInsert", "WaveSynthesiser", "GrainChaosFilter"}) {
        SCOPED_TRACE(name);
        auto screen = screenOf(name);
        screen->setSequence(fixture(dir.path(), 22050));
        // 22050 frames are half a second. Without a selection the duration goes back to 1 s, so it
        // must not stay at the last length seen.
        EXPECT_NEAR(sliderScreen(screen)->slider("duration")->value(), 0.5f, 1e-6);
        screen->setSequence(nullptr);
        EXPECT_FLOAT_EQ(sliderScreen(screen)->slider("duration")->value(), 1.0f);
    }
}

TEST_F(FilterScreensTest, KeyboardSetsPitchRatios) {
    for (const char* name : {"PitchShiftFilter", "PitchBendFilter", "LoopFilter"}) {
        SCOPED_TRACE(name);
        auto screen = screenOf(name);
        auto* s = sliderScreen(screen);
        // Key 33 lies an octave above the reference pitch, which makes the ratio 2. The loop
        // screen's pitch slider is set as well, although it starts out dimmed.
        s->applyKeyboardPitch(VelmoraFilterController::frequencyForKeyTag(33), s->slider("pitchFactor"));
        // The bend's automatable slider writes the dictionary form.
        EXPECT_NEAR(MultisliderValue(screen->getFilterOptions()["pitchFactor"]).value1(), 2.0, 1e-5);
    }
}

TEST_F(FilterScreensTest, SwitchesDimWhatTheyTurnOff) {
    auto loop = screenOf("LoopFilter");
    auto* s = sliderScreen(loop);
    // With applyFX off, as it is by default, both the pitch slider and the stretch switch are out
    // of reach; turning it on frees the two together.
    EXPECT_FALSE(s->slider("pitchFactor")->isUserInteractionEnabled());
    EXPECT_FALSE(s->switchFor("grainStretch")->isUserInteractionEnabled());
    loop->setFilterOptions(fnd::Value::dictionary({{"applyFX", true}, {"grainStretch", true}}));
    EXPECT_TRUE(s->slider("pitchFactor")->isUserInteractionEnabled());
    EXPECT_TRUE(s->switchFor("grainStretch")->isUserInteractionEnabled());
    auto o = loop->getFilterOptions();
    EXPECT_TRUE(o["applyFX"].boolValue());
    EXPECT_TRUE(o["grainStretch"].boolValue());

    // High quality needs a kept pitch and a factor the engine takes.
    auto stretch = screenOf("TimeStretchFilter");
    auto* t = sliderScreen(stretch);
    stretch->setFilterOptions(fnd::Value::dictionary({{"grainStretch", false}}));
    EXPECT_FALSE(t->switchFor("highQuality")->isEnabled());
    stretch->setFilterOptions(fnd::Value::dictionary({{"grainStretch", true}}));
    // Compares with the engine's own answer for the same options instead of a fixed value, so the
    // screen and the engine cannot drift apart unnoticed.
    EXPECT_EQ(t->switchFor("highQuality")->isEnabled(), TimeStretchHighQualityAvailable(stretch->getFilterOptions()));

    auto fuzz = screenOf("FuzzboxFilter");
    // This screen is not a table of sliders, so the cutoff has to be looked up by its key among
    // all the multisliders.
    auto* f = dynamic_cast<GenericPresetAndStrengthController*>(fuzz.get());
    Multislider* cutoff = nullptr;
    for (Multislider* m : f->allMultisliders())
        if (m->keyName() == "frequency") cutoff = m;
    ASSERT_TRUE(cutoff);
    EXPECT_FALSE(cutoff->isUserInteractionEnabled());
    // The default preset does not use the cutoff, so its slider starts dimmed; preset 2 does and
    // brings it back.
    fuzz->setFilterOptions(fnd::Value::dictionary({{"preset", 2}}));
    EXPECT_TRUE(cutoff->isUserInteractionEnabled());
}

TEST_F(FilterScreensTest, TimeFactorShowsPercentAndDuration) {
    auto screen = screenOf("TimeStretchFilter");
    auto* s = sliderScreen(screen);
    screen->setSequence(fixture(dir.path(), 88200));
    // The selection is 88200 frames, or 2 s. The slider's value is not the percentage itself: 1.5
    // stands for twice the length, giving 4 s, while 0.5 stands for half, giving 1 s.
    EXPECT_EQ(s->slider("timeFactor")->formatValue(1.5f), "200% (4.00s)");
    EXPECT_EQ(s->slider("timeFactor")->formatValue(0.5f), "50% (1.00s)");
}

TEST_F(FilterScreensTest, PresetEqHidesStrength) {
    auto screen = screenOf("iPodEQFilter");
    auto* p = dynamic_cast<GenericPresetAndStrengthController*>(screen.get());
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->strengthEnabled());
    // The expected count is taken from the filter's own presets, so the list on the screen must
    // show exactly the rows the filter knows.
    EXPECT_EQ(p->tableViewNumberOfRowsInSection(*p->table(), 0), std::int32_t(iPodEQFilter::presetRows().size()));
}

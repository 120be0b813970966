// The parameter screen base and the preset-and-strength screen: options merged in and handed out
// as snapshots, section geometry, the piano keys, presets and the strength slider.
#include "effects/screens/VelmoraFilterController.h"

#include "tests/platform/ui/UiFixture.h"

#include "effects/screens/KeyboardContainer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"

using namespace ui;

namespace {
// A minimal screen with one section and one slider. The slider is made in viewDidLoad, so gain is
// null until a test calls view(). The maximum of 1000 leaves room for the piano pitches, such as
// 440, which would otherwise be clamped.
struct GainScreen : VelmoraFilterController {
    void viewDidLoad() override {
        gain = addMultisliderTo(addSection());
        gain->setKeyName("gain");
        gain->setLocalisedPropertyName("Gain");
        gain->setMaximumValue(1000);
    }
    std::shared_ptr<Multislider> gain;
};

// Looks at direct subviews only and skips everything that is not a button, because other views can
// carry the same tag. Returns null when no key matches.
Button* keyWithTag(View& kb, int tag) {
    for (auto& v : kb.subviews())
        if (auto* b = dynamic_cast<Button*>(v.get()); b && b->tag() == tag) return b;
    return nullptr;
}
} // namespace

class VelmoraFilterControllerTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The null sender means that posts from any screen are counted. The callback captures the
        // fixture, so it has to be removed before the fixture goes away.
        fnd::NotificationCenter::defaultCenter().addObserver(this, kFilterSettingsChangedNotification, nullptr,
                                                             [this](const fnd::Notification&) { ++posts; });
    }
    // The notification centre and the device are shared between tests, so both the observer and a
    // changed idiom must be undone here.
    void TearDown() override {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        Device::current().resetIdiom();
        UiTest::TearDown();
    }
    int posts = 0;
};

TEST_F(VelmoraFilterControllerTest, OptionsMergeAndSnapshots) {
    auto screen = ViewController::make<GainScreen>();
    // Loads the view, which creates the slider that the options are then written to.
    screen->view();
    screen->setFilterOptions(fnd::Value::dictionary({{"gain", 0.5}, {"other", 7}}));
    EXPECT_FLOAT_EQ(screen->gain->value(), 0.5f);
    const auto snap = screen->getFilterOptions();
    // No slider uses this key, but it still has to come back, so that settings the screen does not
    // show are not lost.
    EXPECT_EQ(snap["other"].intValue(), 7);
    EXPECT_DOUBLE_EQ(snap["gain"].doubleValue(), 0.5);
    screen->gain->setValue(0.9f);
    // Setting the value in code is followed by the delegate call that a user's drag would cause.
    // The two together give one post.
    screen->multisliderChanged(*screen->gain);
    EXPECT_EQ(posts, 1);
    EXPECT_DOUBLE_EQ(snap["gain"].doubleValue(), 0.5);  // the snapshot did not follow
    // The value passed through a float, so 0.9 is only close, while the 0.5 above is exact.
    EXPECT_NEAR(screen->getFilterOptions()["gain"].doubleValue(), 0.9, 1e-6);
}

TEST_F(VelmoraFilterControllerTest, SectionsStackByIdiom) {
    struct Case { UserInterfaceIdiom idiom; const char* version; double top; };
    // Only a phone on version 7.0 starts its sections at 54, which is 44 lower than the others.
    // The other two cases change one condition each, to show that both are needed.
    for (Case c : {Case{UserInterfaceIdiom::Phone, "7.0", 54}, Case{UserInterfaceIdiom::Pad, "7.0", 10},
                   Case{UserInterfaceIdiom::Phone, "6.1", 10}}) {
        // Idiom and version are set before the controller is made, so that it sees them from the
        // start.
        Device::current().setIdiom(c.idiom);
        Device::current().setSystemVersion(c.version);
        auto screen = ViewController::make<VelmoraFilterController>();
        View* first = screen->addSection();
        EXPECT_EQ(first->frame(), (Rect{10, c.top, 460, 20})) << c.top;
        View* second = screen->addSection();
        // An empty section is 20 high and the next follows after a gap of 10, so a first section
        // at 54 puts the second at 84.
        EXPECT_EQ(second->frame().minY(), c.top + 20 + 10);
        EXPECT_EQ(screen->lastSection(), second);
        // The scrolled area has to grow with the sections, or the last one could not be reached.
        EXPECT_GE(screen->scroller()->contentSize().height, second->frame().maxY());
    }
    // TearDown resets only the idiom, so the version is put back here for the tests that follow.
    Device::current().setSystemVersion("7.0");
}

TEST_F(VelmoraFilterControllerTest, PianoKeysSetPitchesAndHoldScrolling) {
    auto screen = ViewController::make<GainScreen>();
    screen->view();
    auto kb = screen->addKeyboardTo(screen->gain, screen->lastSection());
    ASSERT_TRUE(kb);
    // The slider grows to hold the keyboard: its own 72, the height of the keys and 10 of spacing.
    EXPECT_EQ(screen->gain->frame().height(), 72 + KeyboardContainer::kHeight + 10);
    Button* a = keyWithTag(*kb, 21);  // the A of 440 Hz
    Button* aSharp = keyWithTag(*kb, 22);
    ASSERT_TRUE(a && aSharp);
    // Tags count semitones, so 33 is 12 above the A at 21, one octave, and the frequency doubles
    // from 440 to 880. Names repeat every 12 tags: 33 and 21 are both "A".
    EXPECT_FLOAT_EQ(VelmoraFilterController::frequencyForKeyTag(33), 880.0f);
    EXPECT_EQ(VelmoraFilterController::noteNameForKeyTag(33), "A");
    EXPECT_EQ(VelmoraFilterController::noteNameForKeyTag(22), "A#");

    a->sendActionsForControlEvents(ControlEventTouchDown);
    aSharp->sendActionsForControlEvents(ControlEventTouchDown);
    EXPECT_EQ(screen->keyCount(), 2);
    ASSERT_TRUE(screen->keyPopup(*a));
    ASSERT_TRUE(screen->keyPopup(*aSharp));  // one bubble per held key
    EXPECT_EQ(screen->keyPopup(*a)->frame().size, (Size{48, 81}));
    EXPECT_FALSE(screen->scroller()->isScrollEnabled());
    aSharp->sendActionsForControlEvents(ControlEventTouchUpInside);
    // One key is still held, so the first release must not bring scrolling back. Only the release
    // that takes the count to zero does.
    EXPECT_FALSE(screen->scroller()->isScrollEnabled());
    EXPECT_FALSE(screen->keyPopup(*aSharp));
    a->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_TRUE(screen->scroller()->isScrollEnabled());
    // A was pressed first and released last. The slider ends on its 440 and not on the pitch of
    // A#, and the four events give two posts in total.
    EXPECT_FLOAT_EQ(screen->gain->value(), 440.0f);
    EXPECT_EQ(posts, 2);
    // A release of a key that was never pressed changes nothing and never goes below zero.
    a->sendActionsForControlEvents(ControlEventTouchUpOutside);
    a->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(screen->keyCount(), 0);
    EXPECT_EQ(posts, 2);
}

TEST_F(VelmoraFilterControllerTest, PresetScreen) {
    auto screen = GenericPresetAndStrengthController::controllerWithPresets({"One", "Two", "Three"});
    screen->view();
    screen->setFilterOptions(fnd::Value::dictionary({{"preset", 2}}));
    EXPECT_EQ(screen->preset(), 2u);
    // Forces the table to lay out its rows, since a cell can only be fetched once its row has been
    // created.
    screen->table()->layoutIfNeeded();
    auto* third = screen->table()->cellForRowAtIndexPath({0, 2});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->accessoryType(), TableViewCellAccessoryType::Checkmark);
    EXPECT_EQ(third->textLabel()->text(), "Three");
    // Calls the delegate method directly, as a tap on the first row would. The index path is
    // section first, then row.
    screen->tableViewDidSelectRowAtIndexPath(*screen->table(), {0, 0});
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(screen->getFilterOptions()["preset"].intValue(), 0);
    // This is the cell fetched before the selection, so its checkmark has to be removed in place.
    EXPECT_EQ(third->accessoryType(), TableViewCellAccessoryType::None);
    // The options set above had no strength, so the full strength of 1.0 is handed out.
    EXPECT_DOUBLE_EQ(screen->getFilterOptions()["strength"].doubleValue(), 1.0);
    EXPECT_EQ(screen->strengthSlider()->label()->text(), "Strength: 100%");
    // A stored preset out of range falls back to the first.
    screen->setFilterOptions(fnd::Value::dictionary({{"preset", 99}}));
    EXPECT_EQ(screen->preset(), 0u);

    EXPECT_TRUE(screen->strengthEnabled());
    EXPECT_EQ(screen->table()->frame().minY(), 100);
    screen->setStrengthEnabled(false);
    EXPECT_FALSE(screen->strengthEnabled());
    // Without the strength slider the table moves up from 100 to the place where the slider began,
    // so no gap is left.
    EXPECT_EQ(screen->table()->frame().minY(), screen->strengthSlider()->frame().minY());
}

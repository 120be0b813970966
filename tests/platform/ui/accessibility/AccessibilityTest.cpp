/*
 * Checks what views report to assistive technology: the defaults of the controls, the order in
 * which elements are read, the notifications posted, and the setting that tells whether a screen
 * reader is running. Values a caller sets take precedence over those a control works out. The
 * override and the user defaults are shared by the process, so the tests that change them also put
 * them back.
 */
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Controls.h"
#include "platform/ui/accessibility/Accessibility.h"
#include "tests/platform/ui/UiFixture.h"


using namespace ui;

namespace {

class AccessibilityTest : public vtest::UiTest {
protected:
    void TearDown() override {
        // An empty optional lifts the override, so the setting decides again.
        Accessibility::setVoiceOverRunningOverride(std::nullopt);
        UiTest::TearDown();
    }
};

TEST_F(AccessibilityTest, ControlsAnswerTheirDefaultsAndExplicitValuesWin) {
    auto b = View::make<Button>(Rect{0, 0, 40, 30});
    b->setTitle("Play");
    auto l = View::make<Label>();
    l->setText("Section: Amplitude");
    auto s = View::make<Slider>(Rect{0, 0, 200, 20});
    s->setMinimumValue(-5);
    s->setMaximumValue(5);
    // 0 lies midway between -5 and 5, which is reported as 50%.
    s->setValue(0);
    struct Case {
        View* view;
        std::string label, value;
        AccessibilityTraits traits;
    };
    // The slider has no text of its own, so its label is empty until someone sets one.
    const Case cases[] = {{b.get(), "Play", "", AccessibilityTraitButton},
                          {l.get(), "Section: Amplitude", "", AccessibilityTraitStaticText},
                          {s.get(), "", "50%", AccessibilityTraitAdjustable}};
    for (auto& c : cases) {
        EXPECT_TRUE(c.view->isAccessibilityElement());
        EXPECT_EQ(c.view->accessibilityLabel(), c.label);
        EXPECT_EQ(c.view->accessibilityValue(), c.value);
        EXPECT_EQ(c.view->accessibilityTraits(), c.traits);
    }
    b->setEnabled(false);
    // For computed traits, being disabled adds a flag and keeps the button one.
    EXPECT_EQ(b->accessibilityTraits(), AccessibilityTraitButton | AccessibilityTraitNotEnabled);
    b->setAccessibilityLabel("Play Pause");
    b->setAccessibilityTraits(AccessibilityTraitButton | AccessibilityTraitSelected);
    EXPECT_EQ(b->accessibilityLabel(), "Play Pause");
    // The button is still disabled here, yet the flag for it is gone: explicit traits replace the
    // computed set and are not merged with it.
    EXPECT_EQ(b->accessibilityTraits(), AccessibilityTraitButton | AccessibilityTraitSelected);
    s->accessibilityIncrement();
    // The range is 10, so one step moves the value from 0 to 1.
    EXPECT_DOUBLE_EQ(s->value(), 1) << "a tenth of the range";
    s->setAccessibilityValue("Forward half speed");
    EXPECT_EQ(s->accessibilityValue(), "Forward half speed");
}

TEST_F(AccessibilityTest, ReadingOrderSkipsHiddenViewsAndStopsAtAModalView) {
    auto root = View::make(Rect{0, 0, 300, 300});
    auto a = View::make<Label>(), hidden = View::make<Label>(), inBar = View::make<Label>();
    a->setText("a");
    hidden->setText("hidden");
    hidden->setHidden(true);
    auto bar = View::make(Rect{});
    bar->addSubview(inBar);
    root->addSubview(a);
    root->addSubview(hidden);
    root->addSubview(bar);
    // The plain bar is no element itself, but the search goes into it and finds its label. Its
    // empty frame does not exclude it.
    EXPECT_EQ(Accessibility::elementsIn(*root), (std::vector<View*>{a.get(), inBar.get()}));
    bar->setAccessibilityElementsHidden(true);
    // Hiding a view's elements removes what is inside it while the view stays visible.
    EXPECT_EQ(Accessibility::elementsIn(*root), std::vector<View*>{a.get()});
    auto alert = View::make(Rect{});
    auto ok = View::make<Button>();
    alert->addSubview(ok);
    alert->setAccessibilityViewIsModal(true);
    root->addSubview(alert);
    // Once a modal view is present, its siblings are left out, including the label "a" that was
    // listed before.
    EXPECT_EQ(Accessibility::elementsIn(*root), std::vector<View*>{ok.get()});
}

TEST_F(AccessibilityTest, PostsReachEverySinkInOrder) {
    AccessibilitySink sink;
    auto v = View::make(Rect{});
    {
        // Two sinks are alive during the announcement and both receive it. The inner one is gone
        // before the next post, which must then reach the outer one alone.
        AccessibilitySink inner;
        Accessibility::announce("2.50 seconds selected");
        EXPECT_EQ(inner.announcements(), std::vector<std::string>{"2.50 seconds selected"});
    }
    Accessibility::post(AccessibilityNotification::LayoutChanged, {}, v.get());
    EXPECT_EQ(sink.posted(), (std::vector<PostedAccessibilityNotification>{
                                 {AccessibilityNotification::Announcement, "2.50 seconds selected", nullptr},
                                 {AccessibilityNotification::LayoutChanged, "", v.get()}}));
}

TEST_F(AccessibilityTest, TheScreenReaderSettingDecides) {
    auto& d = fnd::UserDefaults::standardUserDefaults();
    struct Case { const char* value; bool running; };
    // Each pass registers a new default over the last one. "YES" is accepted as well as "on".
    for (auto c : {Case{"on", true}, Case{"off", false}, Case{"YES", true}}) {
        d.registerDefaults(*fnd::Value::dictionary({{"accessibility.screenreader", fnd::Value(std::string(c.value))}}).dictionary());
        EXPECT_EQ(Accessibility::isVoiceOverRunning(), c.running) << c.value;
    }
    Accessibility::setVoiceOverRunningOverride(true);
    EXPECT_TRUE(Accessibility::isVoiceOverRunning());
    // Registered defaults outlive the test, so the setting is put back to "auto" for the tests
    // that follow.
    d.registerDefaults(*fnd::Value::dictionary({{"accessibility.screenreader", fnd::Value(std::string("auto"))}}).dictionary());
}

} // namespace

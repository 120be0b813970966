// The parameter slider: display formats, captions, reading and writing options, the count's
// square-root scale, whole-number steps, modes and the curve preview.
#include "effects/screens/Multislider.h"

#include "tests/platform/ui/UiFixture.h"

#include "platform/ui/Window.h"

using namespace ui;

namespace {
// Counts the reports of a slider. The count is never reset within a test, so each check sees the
// total so far.
struct Counter : MultisliderDelegate {
    void multisliderChanged(Multislider&) override { ++changes; }
    int changes = 0;
};
} // namespace

class MultisliderTest : public vtest::UiTest {
protected:
    // The container places the slider itself, so no frame is given here. The key name is the entry
    // read and written in the options, while the localised name only feeds the captions.
    void SetUp() override {
        UiTest::SetUp();
        panel = View::make(Rect{0, 0, 460, 200});
        slider = Multislider::sliderInContainer(*panel);
        slider->setKeyName("gain");
        slider->setLocalisedPropertyName("Gain");
        slider->setDelegate(&counter);
    }
    // The counter is declared after the slider and is therefore destroyed before it. Clearing the
    // delegate here keeps the slider from holding a pointer to an object that is gone.
    void TearDown() override {
        slider->setDelegate(nullptr);
        UiTest::TearDown();
    }
    // Sets the position of the inner control and sends the change event by hand, as a drag would.
    // The argument is a position on the track, which differs from the parameter value when a
    // non-linear scale is in use.
    void moveSliderTo(double v) {
        slider->slider()->setValue(v);
        slider->slider()->sendActionsForControlEvents(ControlEventValueChanged);
    }
    ViewPtr panel;
    std::shared_ptr<Multislider> slider;
    Counter counter;
};

TEST_F(MultisliderTest, GeometryAndFormats) {
    // The slider keeps a margin of 19 on each side: 460 - 2 * 19 = 422.
    EXPECT_EQ(slider->frame(), (Rect{19, 19, 422, 72}));
    auto second = Multislider::sliderInContainer(*panel);
    // A further slider in the same container goes below the last one with the same gap, here at
    // 110.
    EXPECT_EQ(second->frame().minY(), 19 + 72 + 19);
    EXPECT_EQ(slider->slider()->frame(), (Rect{19, 31, 384, 26}));
    struct Case { int format; float x; const char* text; };
    // Percentages are cut, not rounded, so 0.999 gives 99%, yet 0.29f must not drop to 28% through
    // its float error. Milliseconds do round: 0.0126 s is 12.6 ms and shows as 13. Format 1 pads
    // to two characters.
    for (Case c : {Case{0, 1, "1.00"}, Case{1, 3.4f, " 3"}, Case{2, 1.5f, "1.50s"}, Case{3, 0.0126f, "13ms"},
                   Case{4, 0.999f, "99%"}, Case{4, 0.29f, "29%"}, Case{5, 440, "440.00Hz"}, Case{6, -3, "-3.00 dB"}}) {
        slider->setFormat(c.format);
        EXPECT_EQ(slider->formatValue(c.x), c.text) << c.format;
    }
}

TEST_F(MultisliderTest, OptionsInAndOut) {
    slider->setValue(0.4f);
    EXPECT_EQ(slider->label()->text(), "Gain: 0.40");
    // A missing key keeps the value and caption.
    slider->updateValuesFrom(fnd::Value::dictionary({{"other", 0.9}}));
    EXPECT_FLOAT_EQ(slider->value(), 0.4f);
    EXPECT_EQ(slider->label()->text(), "Gain: 0.40");
    // A plain slider given a varying value takes its start.
    auto varying = fnd::Value::dictionary({{"mode", 1}, {"value1", 0.2}, {"value2", 0.8}});
    slider->updateValuesFrom(fnd::Value::dictionary({{"gain", varying}}));
    EXPECT_FLOAT_EQ(slider->value(), 0.2f);
    // The mode stays 0 as well, so the second value is dropped and the option is written back as a
    // bare number.
    EXPECT_EQ(slider->multisliderValue().mode(), 0);
    fnd::Value out(fnd::Value::Dictionary{});
    slider->updateValuesInto(out);
    EXPECT_TRUE(out["gain"].isNumber());
    // Stored values out of range are clamped.
    slider->updateValuesFrom(fnd::Value::dictionary({{"gain", 7.0}}));
    EXPECT_FLOAT_EQ(slider->value(), 1.0f);
    // An automatable slider keeps the whole value and writes the dictionary form.
    slider->setSupportsMultipleValues(true);
    slider->updateValuesFrom(fnd::Value::dictionary({{"gain", varying}}));
    EXPECT_EQ(slider->label()->text(), "Gain: from 0.20 to 0.80");
    slider->updateValuesInto(out);
    // Both sides are parsed before they are compared, so the check is on the meaning and not on
    // the exact entries of the dictionary. The number written to the same key earlier has been
    // replaced.
    EXPECT_EQ(MultisliderValue(out["gain"]), MultisliderValue(varying));
    ASSERT_TRUE(slider->modeButton());
    ASSERT_TRUE(slider->valueButton());
    // The buttons are subviews of the panel, next to the slider and not inside it, so their frames
    // can be compared with the slider's directly.
    EXPECT_EQ(slider->modeButton()->superview(), panel.get());
    EXPECT_EQ(slider->modeButton()->frame().minY(), slider->frame().minY() - 11);
    EXPECT_EQ(slider->valueButton()->frame().maxX(), slider->frame().maxX() - 19);
    EXPECT_GE(slider->valueButton()->frame().width(), 96);
}

TEST_F(MultisliderTest, CountScaleIntegersAndTargets) {
    slider->setSupportsMultipleValues(true);
    slider->setNonLinearOscs(true);
    slider->setMinimumOscCount(1);
    slider->setMaximumOscCount(101);
    slider->modeOptionChanged(2);
    slider->valueButtonClicked();
    slider->valueButtonClicked();
    // The mode change and two clicks must have led to the count, or the move below would edit
    // another value.
    ASSERT_EQ(slider->target(), 2);
    moveSliderTo(0.5);
    // The count grows with the square of the position: 1 + 0.5 * 0.5 * 100 = 26.
    EXPECT_FLOAT_EQ(slider->multisliderValue().oscCount(), 26);
    EXPECT_EQ(counter.changes, 1);
    // Recomputes the position from the stored count, the inverse of the step above: sqrt((26 - 1)
    // / 100) = 0.5.
    slider->updateSlider();
    EXPECT_NEAR(slider->slider()->value(), 0.5, 1e-6);
    // Choosing "Varying" while the count is targeted edits the first value.
    slider->modeOptionChanged(1);
    EXPECT_EQ(slider->target(), 0);
    EXPECT_EQ(slider->valueButton()->currentTitle(), "Start");

    // Back to a plain slider. The square-root scale is still switched on but applies to the count
    // only, so here the position is the value itself. 2.5 rounds up to 3, and the thumb has to
    // snap along with the stored value.
    slider->setSupportsMultipleValues(false);
    slider->setMaximumValue(10);
    slider->setInteger(true);
    moveSliderTo(2.5);
    EXPECT_DOUBLE_EQ(slider->slider()->value(), 3);
    EXPECT_FLOAT_EQ(slider->value(), 3);
}

TEST_F(MultisliderTest, CurveModeCaptionPreviewAndEditor) {
    slider->setSupportsMultipleValues(true);
    slider->modeOptionChanged(3);
    // A curve has no single number to show, so the caption is the name alone.
    EXPECT_EQ(slider->label()->text(), "Gain");
    ASSERT_TRUE(slider->fingerpaintPreview());
    EXPECT_EQ(slider->fingerpaintPreview()->frame(), slider->slider()->frame());
    // Lets time pass and turns the loop before alpha is read, so that a fade can finish. The same
    // is done before the check for 0 at the end.
    advance(1);
    turn();
    EXPECT_DOUBLE_EQ(slider->fingerpaintPreview()->alpha(), 1);
    // The editor's curve comes back in the parameter's range.
    slider->setMinimumValue(0);
    slider->setMaximumValue(2);
    FingerpaintOverlayView drawn(Rect{0, 0, 101, 50});
    drawn.setValues(fnd::Value::array({fnd::Value::array({0.0, 0.25}), fnd::Value::array({1.0, 0.75})}));
    // Calls the delegate method directly with a separate overlay, as an open editor would. Its
    // values run from 0 to 1 and are stretched to the range 0 to 2, so 0.25 becomes 0.5 and 0.75
    // becomes 1.5.
    slider->fingerpaintUpdated(drawn);
    const auto& list = slider->multisliderValue().valueList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FLOAT_EQ(list[0].value, 0.5f);
    EXPECT_FLOAT_EQ(list[1].value, 1.5f);
    // The switch to curve mode and the drawn curve together count as one change.
    EXPECT_EQ(counter.changes, 1);
    slider->modeOptionChanged(0);
    advance(1);
    turn();
    // The preview still exists after leaving curve mode and is only transparent, so the pointer
    // stays usable.
    EXPECT_DOUBLE_EQ(slider->fingerpaintPreview()->alpha(), 0);
}

TEST_F(MultisliderTest, OwnSimpleTitleSurvivesARename) {
    slider->setLocalisedSimpleTitle("Level");
    slider->setLocalisedPropertyName("Volume");
    EXPECT_EQ(slider->localisedSimpleTitle(), "Level");
    auto plain = Multislider::sliderInContainer(*panel);
    plain->setLocalisedPropertyName("A");
    plain->setLocalisedPropertyName("B");
    // A title derived from the name, with a colon added, does not count as the slider's own. It is
    // replaced at the second rename, whereas "Level" above was set explicitly and stays.
    EXPECT_EQ(plain->localisedSimpleTitle(), "B:");
}

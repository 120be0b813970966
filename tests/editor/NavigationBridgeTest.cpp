// The screen-reader navigation panel in a real editor: made while the accessibility layer says a
// screen reader runs, its controls driving the editor's players and rows, and the editor telling it
// of selections.

#include "tests/editor/EditorFixtures.h"

#include "display/WaveView2.h"
#include "editor/DocumentNavigationAccessibilityUI.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/accessibility/Accessibility.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/Toolbar.h"

using namespace edtest;

namespace {

class NavigationBridge : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        DocumentController::setScreenReaderProbe(nullptr);
        DocumentController::setNavigationPanelFactory(nullptr);
        ui::Accessibility::setVoiceOverRunningOverride(true);
    }
    void TearDown() override {
        EditorTest::TearDown();
        ui::Accessibility::setVoiceOverRunningOverride(std::nullopt);
    }
    DocumentNavigationAccessibilityUI* panel() const {
        return dynamic_cast<DocumentNavigationAccessibilityUI*>(editor->access());
    }
    void doubleTapSpeed() { panel()->navSlider()->sendActionsForControlEvents(ui::ControlEventTouchUpInside); }
    void press(std::size_t item) { panel()->toolbar()->items()[item]->sendAction(); }
    WaveView2* rowView(std::int32_t i) const { return dynamic_cast<WaveView2*>(row(i)->waveView()->view().get()); }
    /** The user taps the row's selection: with a screen reader the row becomes the panel's target. */
    void target(std::int32_t i) {
        WaveView2* v = rowView(i);
        v->setSelection({0, 10});
        v->delegate()->waveViewSelectionTappedAt(v, {});
    }
    OrvelSequencePlayer& player(std::size_t i) { return *editor->playerUnits()->at(i); }

    ui::AccessibilitySink sink;
};

TEST_F(NavigationBridge, ThePanelSitsInTheEditorWhileTheScreenReaderRunsAndItsSpeedSliderPlaysTheTracks) {
    makeProject(projectName, {44100, 44100});
    open();
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->toolbar()->superview(), editor->view());

    // Double-tapping the stopped slider plays every track from the panel's cursor.
    panel()->updateCursorTo(1000);
    doubleTapSpeed();
    EXPECT_TRUE(editor->audioActive());
    EXPECT_EQ(panel()->navSlider()->value(), 3);
    pump(512);
    EXPECT_TRUE(player(0).isPlaying());
    EXPECT_EQ(player(0).playPosition(), 1512u);
    EXPECT_EQ(player(1).playPosition(), 1512u);

    // Again: the players, handed over when the graph was readied after the panel was made,
    // pause, and the cursor moves on to the furthest of them.
    sink.clear();
    doubleTapSpeed();
    EXPECT_FALSE(editor->audioActive());
    EXPECT_FALSE(player(0).isPlaying());
    EXPECT_EQ(panel()->cursor(), 1512);
    EXPECT_EQ(sink.announcements(), std::vector<std::string>{"Stopped"});

    // The screen reader stops: the panel and its toolbar go.
    std::weak_ptr<ui::View> bar = panel()->toolbar()->weak_from_this();
    ui::Accessibility::setVoiceOverRunningOverride(false);
    editor->becameActiveAgain();
    EXPECT_EQ(editor->access(), nullptr);
    EXPECT_TRUE(bar.expired());
}

TEST_F(NavigationBridge, MarksSetOnThePanelSelectOnTheRowAndTheSelectionComesBackToThePanel) {
    makeProject(projectName, {132300});
    open();
    target(0);
    ASSERT_EQ(editor->targetWaveView(), row(0)->waveView().get());
    EXPECT_EQ(rowView(0)->selectionView(), nullptr);

    // The first mark with nothing selected yet is kept; the second selects the marked range.
    panel()->updateCursorTo(4410);
    press(3);
    EXPECT_EQ(panel()->selectionStart(), 4410);
    panel()->updateCursorTo(26460);
    sink.clear();
    press(4);
    EXPECT_EQ(rowView(0)->selection(), (fnd::Range{4410, 22050}));
    EXPECT_EQ(editor->previewRange_, (fnd::Range{4410, 22050}));
    EXPECT_EQ(editor->selectedTrackIndex_, 0);
    ASSERT_NE(editor->getSequence(), nullptr);
    EXPECT_EQ(editor->getSequence()->sampleCount(), 22050u);
    EXPECT_EQ(sink.announcements().back(), "0.50 seconds selected");
    EXPECT_EQ(panel()->trackMenu()->accessibilityLabel(), "Selection Commands");
    auto* type = dynamic_cast<ui::Label*>(row(0)->contentView()->viewWithTag(rowtag::type));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->accessibilityLabel(), type->text() + ". 0.50 seconds selected.");

    // Jumping to the end puts the cursor on the end of the shown selection.
    panel()->updateCursorTo(5000);
    panel()->jumpSlider()->setValue(1);
    panel()->jumpSlider()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(panel()->cursor(), 26460);

    // A selection made on the row reaches the panel too; the menu stays closed.
    rowView(0)->setSelection({0, 110250});
    rowView(0)->delegate()->waveViewInteractions(rowView(0), false);
    EXPECT_EQ(sink.announcements().back(), "2.50 seconds selected");
    EXPECT_EQ(panel()->cursor(), 26460);
    EXPECT_FALSE(ui::MenuController::sharedMenuController().isMenuVisible());
}

TEST_F(NavigationBridge, TappingASelectionShowsTheToolbarAndEditsClearThePanelsMarks) {
    makeProject(projectName, {132300});
    open();
    EXPECT_TRUE(panel()->toolbar()->isHidden()) << "hidden until a selection is tapped";
    target(0);
    EXPECT_FALSE(panel()->toolbar()->isHidden());

    panel()->updateCursorTo(4410);
    press(3);
    panel()->updateCursorTo(26460);
    press(4);
    ASSERT_EQ(panel()->selectionStart(), 4410);
    editor->myDelete();
    EXPECT_EQ(panel()->selectionStart(), -1) << "the deleted range is no longer marked";
    EXPECT_EQ(panel()->trackMenu()->accessibilityLabel(), "Insert Point Commands");
}

/** An editor whose pop-over can be shown, as the tablet editor's. */
class PopoverEditor : public TestEditor {
public:
    using TestEditor::TestEditor;
    bool popoverActive() const override { return popover; }
    void dismissOverlay() override {
        popover = false;
        ++dismissals;
    }
    bool popover = false;
    int dismissals = 0;
};

TEST_F(NavigationBridge, AnInsertionPointClosesAShowingPopover) {
    ui::Accessibility::setVoiceOverRunningOverride(false);
    makeProject(projectName, {44100});
    auto e = std::make_shared<PopoverEditor>("", projectName);
    editor = e;
    e->setRowFactory(countingRows());
    e->view();
    auto* v = dynamic_cast<CountingWaveView*>(row(0)->waveView().get());
    ASSERT_NE(v, nullptr);
    struct Case {
        fnd::Range selection;
        int dismissals;
        bool menu;
    } cases[] = {{{100, 500}, 0, false}, {{100, 0}, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection.length);
        e->popover = true;
        e->dismissals = 0;
        e->targetWaveView_ = nullptr;
        v->setSelection(c.selection);
        e->reflectWaveViewSelectionRange(v);
        EXPECT_EQ(e->dismissals, c.dismissals);
        EXPECT_EQ(e->targetWaveView() == v, c.menu);
    }
}

} // namespace

// The screen-reader navigation panel with a fake editor and row, on the virtual clock, with the
// accessibility sink recording announcements.

#include "editor/DocumentNavigationAccessibilityUI.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/Controls.h"
#include "platform/ui/accessibility/Accessibility.h"
#include "platform/ui/controllers/BarButtonItem.h"
#include "platform/ui/controllers/Toolbar.h"

#include <gtest/gtest.h>

namespace {

// Drives the navigation panel through its sliders and direct calls, then checks what it speaks,
// where its cursor lands and what it asks of the editor. The fixture builds the panel over a fake
// editor whose single fake row stands in for the wave view; both fakes record calls in plain
// fields that the tests read back. Scrubbing runs on the main run loop's virtual clock, so ticks
// come only when a test advances time. The panel's cursor counts frames from the track's start,
// while positions sent to the editor count from the start of a shown selection.
class AccessiblePanelRow : public NavigationWaveView {
public:
    fnd::Range selection() const override { return sel; }
    // Storing a range also marks the selection as shown, whatever the range holds, so
    // showsSelection() is false only until the first call.
    void setSelection(fnd::Range r) override {
        sel = r;
        shown = true;
    }
    bool showsSelection() const override { return shown; }
    std::uint32_t sampleCount() const override { return frames; }
    double widthToSpan(double) const override { return 16; }
    /** Zero crossings every 100 frames. */
    std::int64_t applyZeroSnapping(std::int64_t f) const override { return (f + 99) / 100 * 100; }
    const void* userObject() const override { return this; }
    ui::View* typeLabel() const override { return type.get(); }

    fnd::Range sel{fnd::NSNotFound, 0};
    bool shown = false;
    std::uint32_t frames = 441000;
    std::shared_ptr<ui::Label> type = std::make_shared<ui::Label>();
};

class AccessiblePanelEditor : public NavigationPanelDelegate {
public:
    NavigationWaveView* navigationTargetWaveView() override { return &row; }
    // Any non-null view maps to the one fake row, so no real EditorWaveView is needed.
    NavigationWaveView* navigationWaveView(EditorWaveView* v) override { return v ? &row : nullptr; }
    ui::View* navigationHostView() override { return host.get(); }
    void setAudioActive(bool a) override { audioActive = a; }
    void playFromLocation(std::uint32_t l) override { playedFrom.push_back(l); }
    void updatePlayPosition(std::uint32_t p) override { heads.push_back(p); }
    void setSelectedTrack(const void* t) override { selectedTrack = t; }
    void reflectWaveViewSelectionRange(NavigationWaveView*) override { ++reflections; }
    void popupActionMenuForWaveView(NavigationWaveView*) override { ++menus; }
    void hostPlay() override { ++hostPlays; }

    AccessiblePanelRow row;
    ui::ViewPtr host = ui::View::make(ui::Rect{0, 0, 1024, 700});
    bool audioActive = false;
    std::vector<std::uint32_t> playedFrom, heads;
    const void* selectedTrack = nullptr;
    int reflections = 0, menus = 0, hostPlays = 0;
};

class AccessiblePanel : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is switched before the panel exists, so timers the panel starts wait for
        // advance() instead of real time.
        fnd::RunLoop::main().useVirtualClock();
        panel = std::make_unique<DocumentNavigationAccessibilityUI>(&editor, &players, nullptr);
    }
    // Sets the value and then sends the change event by hand, so the panel reacts as it would to a
    // user moving the slider.
    void setSpeed(double v) {
        panel->navSlider()->setValue(v);
        panel->navSlider()->sendActionsForControlEvents(ui::ControlEventValueChanged);
    }

    // Members are destroyed in reverse order: the panel goes first, while the editor and players
    // it holds by pointer are still alive.
    ui::AccessibilitySink sink;
    AccessiblePanelEditor editor;
    DocumentNavigationAccessibilityUI::Players players;
    std::unique_ptr<DocumentNavigationAccessibilityUI> panel;
};

// The unit is singular only for exactly 1, and zero counts as plural. Once hours are spoken,
// minutes are too, even at 0: 3725 is 3600 + 120 + 5, and 7200 still says "0 minutes".
TEST(AccessiblePanelText, SpokenDurations) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{2.5, "2.50 seconds"},
                 {1.0, "1.00 second"},
                 {61, "1 minute 1.00 second"},
                 {3725, "1 hour 2 minutes 5.00 seconds"},
                 {7200, "2 hours 0 minutes 0.00 seconds"}};
    for (const Case& c : cases) EXPECT_EQ(SpokenDurationDescription(c.seconds), c.text) << c.seconds;
}

TEST_F(AccessiblePanel, SetUpPlacesAHiddenToolbarAtTheBottom) {
    ASSERT_NE(panel->toolbar(), nullptr);
    EXPECT_EQ(panel->toolbar()->superview(), editor.host.get());
    EXPECT_EQ(panel->toolbar()->frame().maxY(), 700);
    EXPECT_EQ(panel->toolbar()->frame().width(), 1024);
    EXPECT_TRUE(panel->toolbar()->isHidden());
    EXPECT_TRUE(panel->toolbar()->accessibilityElementsHidden());
    EXPECT_EQ(panel->navSlider()->accessibilityValue(), "Stopped");
    EXPECT_EQ(panel->jumpSlider()->accessibilityValue(), "To Track Start");
    EXPECT_EQ(panel->trackMenu()->accessibilityLabel(), "Insert Point Commands");
    EXPECT_EQ(panel->toolbar()->items()[3]->accessibilityLabel(), "Selection Start");
    EXPECT_EQ(panel->toolbar()->items()[4]->accessibilityHint(), "Sets end of selection to current position.");
    // -1 means that no mark is set on the panel.
    EXPECT_EQ(panel->selectionStart(), -1);
    panel->showToolbar();
    EXPECT_FALSE(panel->toolbar()->isHidden());
    EXPECT_FALSE(panel->toolbar()->accessibilityElementsHidden());
}

// The order of the cases matters. The four scrubbing steps run back to back, which is why one
// hostPlay() covers them; step 3 then plays at normal speed and drops the timer, and 0 stops. The
// fraction in 4.7 is dropped, giving 2 times speed rather than the next step's.
TEST_F(AccessiblePanel, SpeedStepsSpeakAndChooseTheMode) {
    struct Case {
        double value;
        const char* spoken;
        float factor;
        bool scrubbing;
    } cases[] = {{-2, "Back half speed", -0.5f, true},   {1, "Forward quarter speed", 0.25f, true},
                 {4.7, "Forward  2 times speed", 2, true}, {-5, "Back  4 times speed", -4, true},
                 {3, "Forward ", 1, false},               {0, "Stopped", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setSpeed(c.value);
        EXPECT_EQ(panel->navSlider()->accessibilityValue(), c.spoken);
        EXPECT_EQ(panel->speedModifier(), c.factor);
        EXPECT_EQ(panel->timer() != nullptr, c.scrubbing);
    }
    EXPECT_FALSE(editor.audioActive);
    // Only the normal-speed step plays from a location; scrubbing adds no entry here.
    EXPECT_EQ(editor.playedFrom, std::vector<std::uint32_t>{0});
    EXPECT_EQ(editor.hostPlays, 1); // one timer for the whole scrubbing run
}

TEST_F(AccessiblePanel, ScrubbingBackMovesTheCursorEachTickAndStopsAtTheStart) {
    panel->updateCursorTo(2000);
    setSpeed(-2);
    EXPECT_TRUE(editor.audioActive);
    // Slightly more than one interval, so that rounding can't leave the first tick just out of
    // reach. The later advances of one interval then bring one tick each.
    fnd::RunLoop::main().advance(DocumentNavigationAccessibilityUI::kTickInterval * 1.01);
    EXPECT_EQ(panel->cursor(), 2000 - 735);
    EXPECT_EQ(editor.heads.back(), 2000u - 735u);
    fnd::RunLoop::main().advance(DocumentNavigationAccessibilityUI::kTickInterval);
    EXPECT_EQ(panel->cursor(), 530);
    sink.clear();
    // At half speed a tick moves 735 frames: 2000, 1265, 530. The next would reach -205, so the
    // cursor is held at 0 and scrubbing ends.
    fnd::RunLoop::main().advance(DocumentNavigationAccessibilityUI::kTickInterval);
    EXPECT_EQ(panel->cursor(), 0);
    EXPECT_EQ(panel->timer(), nullptr);
    EXPECT_EQ(panel->navSlider()->value(), 0);
    EXPECT_EQ(sink.announcements(), std::vector<std::string>{"Stopped"});

    // Forward past the end of a selection: the last frame, then stopped.
    editor.row.setSelection({1000, 1000});
    // The selection covers frames 1000 to 1999. A fast forward tick from 1900 overshoots it, so
    // the cursor is held on 1999, the last frame inside.
    panel->updateCursorTo(1900);
    setSpeed(5);
    fnd::RunLoop::main().advance(DocumentNavigationAccessibilityUI::kTickInterval * 1.01);
    EXPECT_EQ(panel->cursor(), 1999);
    EXPECT_EQ(panel->timer(), nullptr);
}

TEST_F(AccessiblePanel, SelectionsAreAnnouncedAndLimitTheCursor) {
    panel->updateCursorTo(500000);
    panel->waveViewSelection(&editor.row, 1000, 110250);
    EXPECT_EQ(sink.announcements(), std::vector<std::string>{"2.50 seconds selected"});
    EXPECT_EQ(editor.row.type->accessibilityLabel(), ". 2.50 seconds selected.");
    EXPECT_EQ(panel->trackMenu()->accessibilityLabel(), "Selection Commands");
    // The old cursor at 500000 lies beyond the selection, so it is pulled back to the selection's
    // end, 1000 + 110250.
    EXPECT_EQ(panel->cursor(), 111250);
    panel->waveViewSelection(&editor.row, fnd::NSNotFound, 0);
    EXPECT_EQ(panel->trackMenu()->accessibilityLabel(), "Insert Point Commands");
    EXPECT_EQ(panel->selectionStart(), -1);
}

// The fake row rounds up to the next hundred, so a mark at 150 becomes 200 and one at 950 becomes
// 1000. The stored range is a start and a length, hence {200, 800}. The two marks give two
// reflections.
TEST_F(AccessiblePanel, MarksSnapToZeroesSelectAndJumpToTheEnd) {
    panel->updateCursorTo(150);
    panel->accessSelStart();
    EXPECT_EQ(panel->selectionStart(), 200);
    panel->updateCursorTo(950);
    panel->accessSelStop();
    EXPECT_EQ(panel->selectionStop(), 1000);
    EXPECT_EQ(editor.row.sel, (fnd::Range{200, 800}));
    EXPECT_EQ(editor.selectedTrack, &editor.row);
    EXPECT_EQ(editor.reflections, 2);
    EXPECT_EQ(panel->jumpSlider()->accessibilityValue(), "To Selection Start");

    panel->jumpSlider()->setValue(1);
    // Changing the slider only picks and speaks the target; the cursor moves on the touch-up event
    // that follows.
    panel->jumpSlider()->sendActionsForControlEvents(ui::ControlEventValueChanged);
    EXPECT_EQ(panel->jumpSlider()->accessibilityValue(), "To Selection End");
    panel->jumpSlider()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(panel->cursor(), 1000);
    // The editor receives 1000 - 200, the position within the selection.
    EXPECT_EQ(editor.heads.back(), 800u);
}

TEST_F(AccessiblePanel, JumpsUseASelectionMadeElsewhereAndDoubleTapsPlayAndStop) {
    // No marks on the panel: the shown selection counts, never a mark of -1.
    editor.row.setSelection({300, 400});
    panel->jumpSlider()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(panel->cursor(), 300);
    // The jump lands on the selection's first frame, 300, which is 0 within the selection.
    EXPECT_EQ(editor.heads.back(), 0u);

    // A touch-up on the stopped speed slider moves it to step 3, normal speed; a second one
    // returns it to 0.
    panel->navSlider()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(panel->navSlider()->value(), 3);
    EXPECT_EQ(editor.playedFrom.back(), 0u); // the cursor within the selection's slice
    panel->navSlider()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(panel->navSlider()->value(), 0);
    EXPECT_EQ(sink.announcements().back(), "Stopped");
}

} // namespace

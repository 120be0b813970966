// The track table follows the document: rows with waveform views, the add-track row, marking,
// the coalesced length update and the short duration texts.

#include "tests/editor/EditorFixtures.h"

#include "platform/ui/Controls.h"
#include "platform/ui/controllers/BarButtonItem.h"

using namespace edtest;

namespace {

class TrackTable : public EditorTest {
protected:
    ui::TableViewCell* importRow() const {
        ui::TableView* t = editor->table();
        return t->cellForRowAtIndexPath({0, t->numberOfRowsInSection(0) - 1});
    }
};

TEST_F(TrackTable, RowsFollowInsertionsAndDeletionsWithTheirTracksWaveforms) {
    makeProject(projectName, {});
    open();
    ui::TableView* table = editor->table();
    ASSERT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 0}).height(), table->rowHeight() + 32);
    ui::View* shadow = table->viewWithTag(rowtag::importShadow);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->alpha(), 0.0);
    EXPECT_EQ(editor->sidebarWidget()->alpha(), 0.0);

    auto a = addTrack(1000, 1, "A");
    auto b = addTrack(2000, 2, "B");
    auto c = std::make_shared<VelmoraTrack>(&doc(), OrvelWaveSequence::sequenceWithWave(stairs(doc().audioFilePath(""), 500)), "C");
    doc().insertTrack(c, 0);
    ASSERT_EQ(table->numberOfRowsInSection(0), 4);
    EXPECT_EQ(shadow->alpha(), 1.0);
    EXPECT_EQ(editor->sidebarWidget()->alpha(), 1.0);
    const std::shared_ptr<VelmoraTrack> order[] = {c, a, b};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        WaveCell* cell = row(i);
        ASSERT_NE(cell, nullptr);
        ASSERT_NE(cell->waveView(), nullptr);
        EXPECT_EQ(cell->track(), order[i].get());
        EXPECT_EQ(cell->waveView()->wave().get(), static_cast<const WaveSequenceAccess*>(order[i]->sequence().get()));
        EXPECT_EQ(editor->waveViewForTrack(order[i].get()), cell->waveView().get());
        auto* name = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(rowtag::labl));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), order[i]->name());
    }

    doc().removeTrackAtIndex(1);
    ASSERT_EQ(table->numberOfRowsInSection(0), 3);
    EXPECT_EQ(row(0)->track(), c.get());
    EXPECT_EQ(row(1)->track(), b.get());
    EXPECT_EQ(editor->waveViewForTrack(a.get()), nullptr);

    doc().removeTrackAtIndex(0);
    doc().removeTrackAtIndex(0);
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_EQ(shadow->alpha(), 0.0);
    EXPECT_EQ(editor->sidebarWidget()->alpha(), 0.0);
}

TEST_F(TrackTable, RowsScrolledOutOfSightHaveNoView) {
    makeProject(projectName, std::vector<std::uint32_t>(12, 300));
    open(true, countingRows());
    auto last = doc().trackAtIndex(11);
    EXPECT_EQ(editor->waveViewForTrack(last.get()), nullptr);
    EXPECT_NE(editor->waveViewForTrack(doc().trackAtIndex(0).get()), nullptr);
    ui::TableView* table = editor->table();
    table->setContentOffset({0, table->contentSize().height - table->bounds().height()});
    table->layoutIfNeeded();
    EXPECT_NE(editor->waveViewForTrack(last.get()), nullptr);
    EXPECT_EQ(editor->waveViewForTrack(doc().trackAtIndex(0).get()), nullptr);
}

TEST_F(TrackTable, TheButtonBarRefusesTouchesWhileThereAre32Tracks) {
    makeProject(projectName, std::vector<std::uint32_t>(31, 100));
    open(true, countingRows());
    // The add-track row is built when it first comes into view.
    ui::TableView* table = editor->table();
    EXPECT_EQ(editor->importBar(), nullptr);
    table->setContentOffset({0, table->contentSize().height - table->bounds().height()});
    table->layoutIfNeeded();
    ui::View* bar = editor->importBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isUserInteractionEnabled());
    addTrack(100);
    EXPECT_FALSE(bar->isUserInteractionEnabled());
    EXPECT_DOUBLE_EQ(bar->alpha(), 0.25);
    doc().removeTrackAtIndex(5);
    EXPECT_TRUE(bar->isUserInteractionEnabled());
    EXPECT_DOUBLE_EQ(bar->alpha(), 1.0);
}

TEST_F(TrackTable, MarkingAHalfMarksItsPartnerOnlyWhenItHoldsTheOtherHalf) {
    struct Case {
        std::vector<VelmoraTrackType> types;
        std::int32_t marked;
        std::vector<bool> expected;
        bool done;
    } cases[] = {
        {{VelmoraTrackLeft, VelmoraTrackRight, VelmoraTrackMono}, 0, {true, true, false}, true},
        {{VelmoraTrackMono, VelmoraTrackLeft, VelmoraTrackRight}, 2, {false, true, true}, true},
        {{VelmoraTrackLeft, VelmoraTrackMono, VelmoraTrackRight}, 0, {true, false, false}, false},
        {{VelmoraTrackRight, VelmoraTrackMono, VelmoraTrackMono}, 0, {true, false, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marked);
        projectName += "x";
        makeProject(projectName, {100, 100, 100});
        open(true, countingRows());
        for (std::size_t i = 0; i < c.types.size(); ++i) doc().trackAtIndex(std::uint32_t(i))->setType(c.types[i]);
        auto done = std::make_shared<ui::BarButtonItem>();
        done->setEnabled(false);
        editor->setDoneButton(done);
        ui::TableView* table = editor->table();
        table->userSelectRowAtIndexPath({0, c.marked}); // outside editing mode rows are not selectable
        EXPECT_TRUE(editor->markedTracks().empty());
        table->setEditing(true, false);
        EXPECT_DOUBLE_EQ(row(0)->contentView()->viewWithTag(rowtag::gear)->alpha(), 0.4);
        EXPECT_FALSE(row(0)->contentView()->viewWithTag(rowtag::gear)->isUserInteractionEnabled());
        table->userSelectRowAtIndexPath({0, c.marked});
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(row(std::int32_t(i))->marked(), c.expected[i]) << i;
            EXPECT_EQ(editor->markedTracks().count(doc().trackAtIndex(std::uint32_t(i))) > 0, c.expected[i]) << i;
        }
        EXPECT_EQ(done->isEnabled(), c.done);
        editor.reset();
    }
}

TEST_F(TrackTable, SeveralInsertionsInOneTurnRedrawTheOtherRowsOnce) {
    makeProject(projectName, {100, 100});
    open(true, countingRows());
    fnd::RunLoop::main().advance(1.0);
    auto* first = dynamic_cast<CountingWaveView*>(row(0)->waveView().get());
    ASSERT_NE(first, nullptr);
    const int before = first->redraws;
    addTrack(100);
    addTrack(100);
    addTrack(100);
    EXPECT_EQ(first->redraws, before);
    fnd::RunLoop::main().runOnce();
    EXPECT_EQ(first->redraws, before + 1);
    fnd::RunLoop::main().advance(0.5);
    EXPECT_EQ(first->redraws, before + 1);
}

TEST_F(TrackTable, RowsShowTheTypeOfTheirTrack) {
    makeProject(projectName, {});
    open(true, countingRows());
    addTrack(100, 2);
    addTrack(100, 2);
    doc().trackAtIndex(1)->setType(VelmoraTrackRight);
    doc().trackAtIndex(1)->setGain(0);
    editor->forceTableReloadFor(doc().trackAtIndex(1).get());
    struct Case {
        std::int32_t row;
        const char* text;
        double rightAlpha, leftY, badgeAlpha;
        bool muteHidden;
    } cases[] = {{0, "STEREO", 1, 0, 1.0, true}, {1, "MONO R", 0, 3, 0.25, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ui::View* content = row(c.row)->contentView();
        auto* type = dynamic_cast<ui::Label*>(content->viewWithTag(rowtag::type));
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->text(), c.text);
        ui::View* peak = content->viewWithTag(rowtag::peak);
        EXPECT_EQ(peak->viewWithTag(rowtag::pekR)->alpha(), c.rightAlpha);
        EXPECT_EQ(peak->viewWithTag(rowtag::pekL)->frame().origin.y, c.leftY);
        EXPECT_EQ(content->viewWithTag(rowtag::timg)->alpha(), c.badgeAlpha);
        EXPECT_EQ(content->viewWithTag(rowtag::mute)->isHidden(), c.muteHidden);
        // Without vertical zoom the dial is hidden and the meters sit at 0.85 of the row.
        EXPECT_TRUE(content->viewWithTag(rowtag::dial)->isHidden());
        EXPECT_DOUBLE_EQ(peak->center().y, 0.85 * editor->defaultRowHeight());
    }
}

TEST_F(TrackTable, VerticalZoomDoublesTheRowsAndShowsTheDial) {
    makeProject(projectName, {100});
    fnd::UserDefaults::standardUserDefaults().setBool(true, "zoom.vertical");
    open(true, countingRows());
    const double h = 2.0 * editor->defaultRowHeight();
    EXPECT_DOUBLE_EQ(editor->table()->rowHeight(), h);
    ui::View* content = row(0)->contentView();
    ui::View* dial = content->viewWithTag(rowtag::dial);
    EXPECT_FALSE(dial->isHidden());
    EXPECT_DOUBLE_EQ(dial->center().y, 0.8 * h);
    EXPECT_DOUBLE_EQ(content->viewWithTag(rowtag::peak)->center().y, 0.3 * h);
}

TEST_F(TrackTable, ASwipeOnAStereoBadgePausesTheTableBriefly) {
    makeProject(projectName, {});
    open(true, countingRows());
    auto mono = addTrack(100, 1);
    auto stereo = addTrack(100, 2);
    auto swipeOf = [&](std::int32_t r) -> MySwipeGestureRecognizer* {
        for (const auto& g : ui::gestureRecognizers(*row(r)->contentView()->viewWithTag(rowtag::timg)))
            if (auto* s = dynamic_cast<MySwipeGestureRecognizer*>(g.get())) return s;
        return nullptr;
    };
    EXPECT_EQ(swipeOf(0), nullptr);
    MySwipeGestureRecognizer* swipe = swipeOf(1);
    ASSERT_NE(swipe, nullptr);
    EXPECT_EQ(swipe->track(), stereo);
    EXPECT_EQ(swipe->direction(), unsigned(ui::SwipeDown));
    ui::TableView* table = editor->table();
    EXPECT_TRUE(editor->gestureRecognizerShouldBegin(*swipe));
    EXPECT_FALSE(table->isScrollEnabled());
    fnd::RunLoop::main().advance(0.5);
    EXPECT_TRUE(table->isScrollEnabled());
}

TEST_F(TrackTable, ATrackInsertedWhilePlayingStopsPlayback) {
    makeProject(projectName, {44100});
    open(true, countingRows());
    editor->play();
    pump(512);
    ASSERT_TRUE(editor->audioActive());
    addTrack(100);
    EXPECT_FALSE(editor->audioActive());
    for (const auto& p : *editor->playerUnits()) EXPECT_EQ(p->playPosition(), 0u);
}

TEST(DurationText, SecondsMinutesAndHours) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{9.96, "10.0 seconds"}, {59.9, "59 seconds"}, {600, "10 minutes"}, {3599.9, "59 minutes"},
                 {3600, "1.0 hours"},    {36000, "10 hours"},   {0, "0.0 seconds"}};
    for (const Case& c : cases) EXPECT_EQ(DurationDescription(c.seconds), c.text) << c.seconds;
}

} // namespace

/*
 * Verifies how an undo manager collects inverse actions into steps and plays them back. A
 * registration opens a group by itself, the end of a run loop turn closes it into one undo step,
 * and endTurn() stands for that moment. Running a step registers new inverses, which build the
 * opposite stack. Most checks watch two cells that share one manager and one trace, so both the
 * final values and the order of changes can be compared. The rest cover explicit groups, names,
 * limits, removal, notifications and threads.
 */
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using fnd::RunLoop;
using fnd::UndoManager;

// A value whose every change registers its inverse, as the model's edits do.
struct Cell {
    UndoManager &undo;
    std::vector<int> &trace;
    int value = 0;
    // The inverse calls set() again, so undoing registers the way back as well. Going from 0 to 1
    // registers set(0); when undo runs that, the value is 1 and set(1) is registered for redo. The
    // old value must be read before the assignment.
    void set(int v) {
        int old = value;
        undo.registerUndo(this, [this, old] { set(old); });
        value = v;
        trace.push_back(v);
    }
};

class UndoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().discardPendingWork();
        RunLoop::main().useVirtualClock();
    }
    void TearDown() override { RunLoop::main().discardPendingWork(); }
    void endTurn() { RunLoop::main().runOnce(); }

    // Declared before the cells, which hold references to it and to trace.
    UndoManager um;
    std::vector<int> trace;
    Cell a{um, trace};
    Cell b{um, trace};
};

TEST_F(UndoManagerTest, RegistrationsOfOneTurnUndoAsOneStepLastFirst) {
    a.set(1);
    b.set(2);
    a.set(3);
    endTurn();
    a.set(4); // a second turn, a second step
    endTurn();
    EXPECT_EQ(um.undoCount(), 2u);

    trace.clear();
    um.undo();
    EXPECT_EQ(a.value, 3);
    um.undo();
    EXPECT_EQ(trace, (std::vector<int>{3, 1, 0, 0})); // a 4->3, then a 3->1, b 2->0, a 1->0
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(b.value, 0);
    EXPECT_FALSE(um.canUndo());
}

TEST_F(UndoManagerTest, UndoInTheSameTurnClosesTheOpenGroupFirst) {
    a.set(1);
    endTurn();
    a.set(2);
    b.set(5);
    EXPECT_TRUE(um.canUndo());
    // The registrations opened this group themselves; beginUndoGrouping() was not called.
    EXPECT_EQ(um.groupingLevel(), 1);
    um.undo(); // no turn has ended: the open group is the step undone
    EXPECT_EQ(a.value, 1);
    EXPECT_EQ(b.value, 0);
    EXPECT_EQ(um.groupingLevel(), 0);
    EXPECT_EQ(um.undoCount(), 1u);
}

TEST_F(UndoManagerTest, UndoFillsRedoAndRedoKeepsTheRestOfRedo) {
    a.set(1);
    endTurn();
    a.set(2);
    b.set(7);
    endTurn();
    um.undo();
    um.undo();
    EXPECT_EQ(um.redoCount(), 2u);
    EXPECT_TRUE(um.canRedo());

    um.redo(); // its registrations form one undo step and leave the other redo in place
    // The first turn was undone last, so it is redone first: a becomes 1 while the second turn
    // waits.
    EXPECT_EQ(a.value, 1);
    EXPECT_EQ(um.undoCount(), 1u);
    EXPECT_EQ(um.redoCount(), 1u);
    um.redo();
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 7);
    EXPECT_FALSE(um.canRedo());

    // Undo and redo again: the regenerated groups are whole steps too.
    um.undo();
    EXPECT_EQ(a.value, 1);
    EXPECT_EQ(b.value, 0);
    um.redo();
    EXPECT_EQ(b.value, 7);
}

TEST_F(UndoManagerTest, NewRegistrationClearsRedo) {
    a.set(1);
    endTurn();
    um.undo();
    ASSERT_TRUE(um.canRedo());
    b.set(3);
    // Redo is lost at the registration itself, before the turn ends.
    EXPECT_FALSE(um.canRedo());
    endTurn();
    um.undo();
    EXPECT_EQ(b.value, 0);
    EXPECT_EQ(a.value, 0);
}

TEST_F(UndoManagerTest, ExplicitGroupsNestAndEmptyGroupsAreDropped) {
    um.beginUndoGrouping();
    a.set(1);
    um.beginUndoGrouping();
    b.set(2);
    a.set(3);
    um.endUndoGrouping();
    EXPECT_EQ(um.groupingLevel(), 1);
    endTurn(); // an explicit group is not closed by the turn
    EXPECT_EQ(um.groupingLevel(), 1);
    um.endUndoGrouping();
    um.beginUndoGrouping();
    um.endUndoGrouping();
    // The nested group became part of the outer one, and the empty group added no step, so one
    // step remains.
    EXPECT_EQ(um.undoCount(), 1u);

    um.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(b.value, 0);

    fnd::LogCapture log;
    um.endUndoGrouping(); // unbalanced: refused
    EXPECT_TRUE(log.contains("no open group"));
}

TEST_F(UndoManagerTest, WithoutGroupingByEventARegistrationNeedsAGroup) {
    um.setGroupsByEvent(false);
    fnd::LogCapture log;
    a.set(1);
    EXPECT_FALSE(um.canUndo());
    EXPECT_TRUE(log.contains("no open group"));
    um.beginUndoGrouping();
    a.set(2);
    um.endUndoGrouping();
    um.undo();
    // The refused registration did not stop a.set(1) from changing the value. The only recorded
    // step is 1 to 2, so undo returns to 1, not 0.
    EXPECT_EQ(a.value, 1);
}

TEST_F(UndoManagerTest, ActionNamesFollowTheirGroup) {
    a.set(1);
    um.setActionName("First"); // the open group
    endTurn();
    EXPECT_EQ(um.undoActionName(), "First");
    um.setActionName("Renamed"); // no open group: the top one
    EXPECT_EQ(um.undoActionName(), "Renamed");
    a.set(2);
    EXPECT_EQ(um.undoActionName(), ""); // the open, unnamed group
    endTurn();
    um.undo();
    EXPECT_EQ(um.undoActionName(), "Renamed");
    // The step just undone had no name, so redo has none either. A name travels with its group
    // between the stacks, as the next undo and redo show.
    EXPECT_EQ(um.redoActionName(), "");
    um.undo();
    EXPECT_EQ(um.redoActionName(), "Renamed");
    um.redo();
    EXPECT_EQ(um.undoActionName(), "Renamed");
}

TEST_F(UndoManagerTest, LevelsOfUndoDropTheOldestSteps) {
    for (int i = 1; i <= 4; ++i) {
        a.set(i);
        endTurn();
    }
    // The limit applies at once to steps already recorded: of the four, 2 to 3 and 3 to 4 are
    // left.
    um.setLevelsOfUndo(2);
    EXPECT_EQ(um.undoCount(), 2u);
    a.set(5);
    endTurn();
    EXPECT_EQ(um.undoCount(), 2u);
    while (um.canUndo())
        um.undo();
    // Adding 4 to 5 pushed out 2 to 3, so undoing the two remaining steps goes from 5 to 4 to 3
    // and no further.
    EXPECT_EQ(a.value, 3);
}

TEST_F(UndoManagerTest, RemovingActionsReleasesTheirClosures) {
    auto kept = std::make_shared<int>(0);
    std::weak_ptr<int> watch = kept;
    int other = 0;
    um.registerUndo(&a, [kept] {});
    um.registerUndo(&other, [] {});
    endTurn();
    um.registerUndo(&a, [kept] {}); // a step of target a alone
    kept.reset();
    endTurn();
    ASSERT_EQ(um.undoCount(), 2u);

    // The first step keeps its entry for other, while the second held only entries for a and
    // disappears whole. Both closures that shared kept are destroyed, so watch expires.
    um.removeAllActionsWithTarget(&a);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(um.undoCount(), 1u); // the emptied step is gone

    b.set(1); // open group
    um.removeAllActions();
    EXPECT_FALSE(um.canUndo());
    EXPECT_EQ(um.groupingLevel(), 0);
    // Shows that clearing in the middle of a group leaves the manager usable: this registration
    // opens a fresh group.
    b.set(2);
    endTurn();
    EXPECT_EQ(um.undoCount(), 1u);
}

TEST_F(UndoManagerTest, DisabledRegistrationRecordsNothing) {
    um.disableUndoRegistration();
    // The value still changes; only the inverse goes unrecorded.
    a.set(1);
    EXPECT_FALSE(um.isUndoRegistrationEnabled());
    um.enableUndoRegistration();
    endTurn();
    EXPECT_FALSE(um.canUndo());
}

TEST_F(UndoManagerTest, PostsWillAndDidAroundTheActions) {
    auto &center = fnd::NotificationCenter::defaultCenter();
    std::vector<std::string> seen;
    for (const char *n :
         {fnd::UndoManagerWillUndoChangeNotification, fnd::UndoManagerDidUndoChangeNotification,
          fnd::UndoManagerWillRedoChangeNotification, fnd::UndoManagerDidRedoChangeNotification,
          fnd::UndoManagerCheckpointNotification})
        center.addObserver(this, n, &um, [&](const fnd::Notification &note) {
            // The flags are sampled during each post, so the expected list also fixes when they
            // change: both are still false in the "will" posts and false again in the "did" posts.
            seen.push_back(note.name + (um.isUndoing() ? " undoing" : "") +
                           (um.isRedoing() ? " redoing" : ""));
        });
    UndoManager unrelated; // posts of another manager are filtered out by object
    um.registerUndo(&a, [&] {
        seen.push_back("action");
        // Registered while undo is running, so it lands on the redo stack and runs on um.redo().
        um.registerUndo(&a, [&] { seen.push_back("redo action"); });
    });
    unrelated.registerUndo(&a, [] {});
    endTurn();
    unrelated.undo();
    // Drops what was posted while the turn ended, leaving just the undo and redo below.
    seen.clear();
    um.undo();
    um.redo();
    // The observer writes to the local vector by reference and must be gone before the test
    // returns.
    center.removeObserver(this);

    const std::vector<std::string> expected = {
        "UndoManagerWillUndoChangeNotification",
        "action",
        "UndoManagerCheckpointNotification undoing", // closing the redo group
        "UndoManagerDidUndoChangeNotification",
        "UndoManagerWillRedoChangeNotification",
        "redo action",
        "UndoManagerCheckpointNotification redoing",
        "UndoManagerDidRedoChangeNotification",
    };
    // The redo action registers nothing, yet a checkpoint is still posted while redoing.
    EXPECT_EQ(seen, expected);
}

TEST_F(UndoManagerTest, BuiltOffMainButRegisteredOnMainOnly) {
    std::unique_ptr<UndoManager> made;
    fnd::LogCapture log;
    std::thread([&] {
        made = std::make_unique<UndoManager>();
        made->registerUndo(&a, [] {});
    }).join();
    // The manager itself was built without trouble; just the registration was refused, and the
    // same call succeeds below on the main thread.
    EXPECT_FALSE(made->canUndo());
    EXPECT_TRUE(log.contains("off the main thread"));
    made->registerUndo(&a, [] {});
    EXPECT_TRUE(made->canUndo());
    made.reset(); // its end-of-turn observer goes with it
    endTurn();
}

} // namespace

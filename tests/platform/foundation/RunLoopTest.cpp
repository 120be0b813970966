/*
 * Checks the order and timing of work on a RunLoop. Work comes in as posted blocks, delayed
 * performs and stage observers; a turn runs the due performs, then the blocks, then the stages.
 * Most tests use a virtual clock, so delays pass only when the test advances time:
 * clock->advance() moves the time alone, while loop.advance() also runs the turns that fall due.
 * The fixture shares the main loop between tests and therefore clears it before and after each
 * one.
 */
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using fnd::RunLoop;
using fnd::RunLoopMode;
using fnd::TurnStage;

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main loop outlives each test, so work left by an earlier one would otherwise run in
        // this one.
        loop.discardPendingWork();
        loop.setCurrentMode(RunLoopMode::Default);
        // Chosen again for each test, because one of them switches the loop to the system clock.
        clock = &loop.useVirtualClock();
    }
    void TearDown() override {
        // Observers capture the fixture and locals of the test by reference, so they must be gone
        // before the fixture is destroyed.
        for (auto id : observers)
            loop.removeTurnObserver(id);
        loop.discardPendingWork();
        // Covers a test that a failed ASSERT ends before its own setHost(nullptr); its local host
        // no longer exists by now.
        loop.setHost(nullptr);
    }
    // Keeps the id so that TearDown can remove the observer even when the test fails halfway.
    void observe(TurnStage stage, std::function<void()> fn) {
        observers.push_back(loop.addTurnObserver(stage, std::move(fn)));
    }

    RunLoop &loop = RunLoop::main();
    fnd::VirtualClock *clock = nullptr;
    std::vector<RunLoop::ObserverId> observers;
    std::vector<std::string> log;
};

// Records the moment of its own destruction. It holds a reference, so the log must outlive it.
struct Marker {
    explicit Marker(std::vector<std::string> &l) : log(l) {}
    ~Marker() { log.push_back("released"); }
    std::vector<std::string> &log;
};

TEST_F(RunLoopTest, TurnRunsTimersThenPostsThenStagesInFixedOrder) {
    // Observers added in reverse stage order: the stage, not the order of adding, decides.
    observe(TurnStage::KeepAliveRelease, [&] { log.push_back("keep-alive"); });
    observe(TurnStage::DisplayCommit, [&] { log.push_back("display"); });
    observe(TurnStage::Layout, [&] { log.push_back("layout"); });
    observe(TurnStage::UndoGroupClose, [&] { log.push_back("undo"); });

    loop.post([&] { log.push_back("post 1"); });
    // Registered between the two posts, yet it is expected to run before both, since due timers
    // come first in a turn.
    loop.performSelector(this, "due:", 0, [&] {
        log.push_back("timer");
        // Posted and unwaited-performed during the turn: both wait for the next turn.
        loop.post([&] { log.push_back("post from timer"); });
        loop.performOnMainThread([&] { log.push_back("unwaited on main"); }, false);
        // The loop receives the only reference, so "released" appears when the loop drops it,
        // after the observers of the last stage.
        loop.releaseAtEndOfTurn(std::make_shared<Marker>(log));
    });
    loop.post([&] { log.push_back("post 2"); });
    clock->advance(0.01); // the perform is due without running advance's extra turns
    loop.runOnce();

    EXPECT_EQ(log, (std::vector<std::string>{"timer", "post 1", "post 2", "undo", "layout", "display",
                                             "keep-alive", "released"}));
    log.clear();
    loop.runOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"post from timer", "unwaited on main", "undo", "layout",
                                             "display", "keep-alive"}));
}

TEST_F(RunLoopTest, RemovedObserverIsNotCalledEvenLaterInTheSameTurn) {
    // The first observer captures this variable by reference, because the id is known only once
    // the second observer has been added. No turn runs in between, so the 0 is never used.
    RunLoop::ObserverId second = 0;
    observe(TurnStage::Layout, [&] {
        log.push_back("first");
        loop.removeTurnObserver(second);
    });
    second = loop.addTurnObserver(TurnStage::Layout, [&] { log.push_back("second"); });
    loop.runOnce();
    // The second turn removes the same id again, which must do no harm.
    loop.runOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "first"}));
}

TEST_F(RunLoopTest, WaitedPerformRunsInlineOnMain) {
    bool ran = false;
    // The caller is already on the main thread; queueing the block and waiting for it would block
    // the very thread that has to run it.
    loop.performOnMainThread([&] { ran = true; }, true);
    EXPECT_TRUE(ran);
}

TEST_F(RunLoopTest, AdvanceRunsATurnAtEveryDeadlineAtItsExactTime) {
    const double start = clock->now();
    std::vector<double> firedAt;
    // The delays are given out of order, so the recorded times show that performs fire by deadline
    // and not by order of request.
    for (double d : {0.75, 0.25, 0.5, 2.0})
        loop.performSelector(this, "tick:", d, [&] { firedAt.push_back(clock->now() - start); });
    // A perform with delay 0 made from inside a turn runs in a turn of its own at the same instant.
    loop.performSelector(this, "chain:", 0.25, [&] {
        // The minus sign marks the chained perform, so -0.25 right after 0.25 means the same
        // instant but a later call.
        loop.performSelector(this, "chained:", 0, [&] { firedAt.push_back(-(clock->now() - start)); });
    });

    const auto turnsBefore = loop.turnCount();
    loop.advance(1.0);
    EXPECT_EQ(firedAt, (std::vector<double>{0.25, -0.25, 0.5, 0.75}));
    EXPECT_DOUBLE_EQ(clock->now() - start, 1.0);
    // Three deadlines fall within the second, at 0.25, 0.5 and 0.75, and the chained perform needs
    // one more turn: at least 4.
    EXPECT_GE(loop.turnCount() - turnsBefore, 4u);
    EXPECT_EQ(loop.pendingPerformCount(this), 1u); // the one at 2.0 s

    // The clock lands exactly on 2.0, so a deadline at the very end of the advance has to fire
    // too.
    loop.advance(1.0);
    EXPECT_EQ(firedAt.back(), 2.0);
    EXPECT_EQ(loop.pendingPerformCount(this), 0u);
}

TEST_F(RunLoopTest, PerformsCancelByTargetAndSelector) {
    // Only the addresses matter: they are the targets by which performs are cancelled.
    int a = 0, b = 0;
    struct Case {
        const char *name;
        std::function<void(RunLoop &)> cancel;
        std::vector<std::string> expected;
    };
    // Cancelling by target and selector removes both "x:" performs of a, whatever their delay, and
    // leaves the "x:" of b alone. A selector that matches nothing changes nothing.
    const std::vector<Case> cases = {
        {"target", [&](RunLoop &l) { l.cancelPreviousPerformRequests(&a); }, {"b:x"}},
        {"target and selector",
         [&](RunLoop &l) { l.cancelPreviousPerformRequests(&a, "x:"); },
         {"a:y", "b:x"}},
        {"unknown selector",
         [&](RunLoop &l) { l.cancelPreviousPerformRequests(&a, "z:"); },
         {"a:x", "a:x", "a:y", "b:x"}},
        {"free function", [&](RunLoop &) { fnd::cancelPreviousPerformRequests(&b); }, {"a:x", "a:x", "a:y"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        loop.performSelector(&a, "x:", 0.1, [&] { log.push_back("a:x"); });
        loop.performSelector(&a, "x:", 0.2, [&] { log.push_back("a:x"); });
        loop.performSelector(&a, "y:", 0.3, [&] { log.push_back("a:y"); });
        // The free functions act on the same main loop: advancing it fires this perform, and the
        // last case cancels it without naming a loop.
        fnd::performSelector(&b, "x:", 0.4, [&] { log.push_back("b:x"); });
        c.cancel(loop);
        loop.advance(1.0);
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(RunLoopTest, PerformKeepsItsClosureUntilFiredOrCancelled) {
    auto kept = std::make_shared<int>(1);
    std::weak_ptr<int> watch = kept;
    // Two closures share the integer. Cancelling one must not free it while the other is pending,
    // and firing the second must free it.
    loop.performSelector(this, "fire:", 0.5, [kept] {});
    loop.performSelector(this, "cancel:", 0.5, [kept] {});
    kept.reset();
    EXPECT_FALSE(watch.expired());
    loop.cancelPreviousPerformRequests(this, "cancel:");
    EXPECT_FALSE(watch.expired());
    loop.advance(0.5);
    EXPECT_TRUE(watch.expired());
}

TEST_F(RunLoopTest, CancelFromInsideAnEarlierPerformOfTheSameTurn) {
    // Both performs are due in the same turn, so the loop has to notice the cancellation after it
    // has already started on the due ones.
    loop.performSelector(this, "first:", 0.1, [&] {
        log.push_back("first");
        loop.cancelPreviousPerformRequests(this, "second:");
    });
    loop.performSelector(this, "second:", 0.1, [&] { log.push_back("second"); });
    loop.advance(0.1);
    EXPECT_EQ(log, std::vector<std::string>{"first"});
}

TEST_F(RunLoopTest, RunUntilWaitsForOtherThreadsWithVirtualTimeFrozen) {
    const double t0 = clock->now();
    std::atomic<bool> done{false};
    std::thread worker([&] { loop.post([&] { done = true; }); });
    // The block comes from another thread and needs no deadline, so the wait can succeed although
    // the virtual clock stands still.
    EXPECT_TRUE(loop.runUntil([&] { return done.load(); }, 10.0));
    worker.join();

    // Nothing will come: the timeout answers false and virtual time has not moved.
    loop.performSelector(this, "later:", 1.0, [&] { log.push_back("later"); });
    // The timeout has to be measured in real time; by the frozen clock it would never expire.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0.05));
    EXPECT_EQ(clock->now(), t0);
    EXPECT_TRUE(log.empty());
}

TEST_F(RunLoopTest, WaitedPerformFromAThreadReturnsWhenItsWorkIsDiscarded) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        loop.performOnMainThread([] {}, true);
        returned = true;
    });
    // Wait for the post to arrive, then drop it unrun.
    ASSERT_TRUE(loop.runUntil(
        [&] {
            // When the worker's block arrives is not known, so each evaluation of the predicate
            // discards whatever is queued. Discarding has to release the waiting worker, or the
            // wait times out.
            loop.discardPendingWork();
            return returned.load();
        },
        10.0));
    worker.join();
    EXPECT_TRUE(returned);
}

TEST_F(RunLoopTest, SystemClockCountsFromTheReferenceDateAndIsMonotonic) {
    fnd::SystemClock sys;
    const double a = sys.now();
    // 2020-01-01 and 2100-01-01 in seconds since 2001-01-01.
    EXPECT_GT(a, 599616000.0);
    EXPECT_LT(a, 3124137600.0);
    // Two readings in quick succession may be equal, so only a step backwards is an error.
    EXPECT_GE(sys.now(), a);
}

TEST_F(RunLoopTest, SystemClockAdvanceFiresTimersInRealTime) {
    // The fixture's clock pointer is not used from here on, since the loop now follows the system
    // clock.
    loop.useSystemClock();
    bool fired = false;
    loop.performSelector(this, "soon:", 0.02, [&] { fired = true; });
    EXPECT_TRUE(loop.runUntil([&] { return fired; }, 10.0));
}

TEST_F(RunLoopTest, LoopDrainsTheRenderLogEveryTurn) {
    fnd::LogCapture capture;
    // post() only stores the record; the turn below has to drain it, as the test makes no drain()
    // call itself.
    fnd::RtLog::post("render status %d", 42);
    loop.runOnce();
    EXPECT_TRUE(capture.contains("render status 42"));
}

// Stands in for the platform's event loop and records what the RunLoop asks of it. wakes is atomic
// because a post from another thread also raises it.
struct RecordingHost : fnd::RunLoopHost {
    std::atomic<int> wakes{0};
    std::vector<double> deadlines;
    void wake() override { ++wakes; }
    void scheduleWakeAt(double deadline) override { deadlines.push_back(deadline); }
};

TEST_F(RunLoopTest, HostIsWokenByPostsAndToldTheNextDeadline) {
    RecordingHost host;
    loop.setHost(&host);
    // setHost() itself reports the current deadline, which is kNever while nothing is pending.
    ASSERT_FALSE(host.deadlines.empty());
    EXPECT_EQ(host.deadlines.back(), RunLoop::kNever);

    loop.post([] {});
    loop.post([] {}); // coalesced: one wake until the next turn
    EXPECT_EQ(host.wakes, 1);

    const double due = clock->now() + 0.5;
    loop.performSelector(this, "later:", 0.5, [] {});
    // The host hears of the new deadline at once, without a turn in between.
    EXPECT_DOUBLE_EQ(host.deadlines.back(), due);

    // A tracking-mode loop has no default-mode deadline to wake for.
    loop.setCurrentMode(RunLoopMode::Tracking);
    EXPECT_EQ(host.deadlines.back(), RunLoop::kNever);
    loop.setCurrentMode(RunLoopMode::Default);

    // A turn ends the coalescing, so the next post wakes the host again and brings the count to 2.
    // The perform is not due yet, and its deadline is reported anew.
    loop.runTurn();
    EXPECT_DOUBLE_EQ(host.deadlines.back(), due);
    std::thread([&] { loop.post([] {}); }).join();
    EXPECT_EQ(host.wakes, 2);
    loop.setHost(nullptr);
}

TEST_F(RunLoopTest, SeparateLoopBelongsToItsThread) {
    // A loop belongs to the thread that constructs it, here the test's own.
    RunLoop other;
    EXPECT_TRUE(other.isLoopThread());
    bool ran = false;
    std::thread([&] {
        EXPECT_FALSE(other.isLoopThread());
        // Posting is allowed from any thread. The block itself runs later on the loop's thread,
        // after the join, so a plain bool is enough for ran.
        other.post([&] { ran = true; });
        fnd::LogCapture capture;
        other.runTurn(); // ignored off its thread
        EXPECT_TRUE(capture.contains("off the loop's thread"));
    }).join();
    EXPECT_FALSE(ran);
    other.runOnce();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(fnd::isMainThread());
    std::thread([] { EXPECT_FALSE(fnd::isMainThread()); }).join();
}

TEST_F(RunLoopTest, NestedTurnFinishesTheOuterTurnsBlocksFirst) {
    // A modal wait inside a posted block pumps the loop; later blocks must not overtake earlier ones.
    loop.post([&] {
        log.push_back("outer 1");
        loop.post([&] { log.push_back("posted inside"); });
        // The log holds one entry at this point, so the wait ends after three more: the two
        // remaining outer blocks and then the one posted inside.
        loop.runUntil([&] { return log.size() >= 4; }, 10.0);
    });
    loop.post([&] { log.push_back("outer 2"); });
    loop.post([&] { log.push_back("outer 3"); });
    // One outer turn is enough, because the nested wait has already run everything that was
    // queued.
    loop.runOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"outer 1", "outer 2", "outer 3", "posted inside"}));
}

} // namespace

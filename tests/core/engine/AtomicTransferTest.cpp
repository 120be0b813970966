// The single-slot hand-over and the release gate, on one thread: what a reader takes, when it
// must defer, and when a superseded object may go.

#include "PlayerGraph.h"

#include "core/engine/AtomicTransfer.h"
#include "core/engine/DeferredRelease.h"

#include <gtest/gtest.h>

namespace {

struct Value {
    int a = 0;
    int b = 0;
};
using Transfer = AtomicTransfer<Value>;

TEST(AtomicTransfer, ReaderTakesOnlyTheNewestValueOnce) {
    Transfer t(Value{1, 1});
    Value got{-1, -1};
    EXPECT_EQ(t.read(got), Transfer::Read::nothing);
    EXPECT_EQ(got.a, -1) << "nothing new leaves the reader's copy alone";

    t.write({2, 20});
    EXPECT_TRUE(t.pending());
    EXPECT_EQ(t.read(got), Transfer::Read::taken);
    EXPECT_EQ(got.b, 20);
    EXPECT_FALSE(t.pending());
    EXPECT_EQ(t.readSerial(), t.writeSerial());
    EXPECT_EQ(t.read(got), Transfer::Read::nothing);

    t.write({3, 30});
    t.update([](Value& v) { v.b += 1; });
    EXPECT_EQ(t.writtenValue().b, 31);
    EXPECT_EQ(t.read(got), Transfer::Read::taken);
    EXPECT_EQ(got.a, 3);
    EXPECT_EQ(got.b, 31);
    EXPECT_EQ(t.writeSerial(), 3);
}

TEST(AtomicTransfer, ReaderDefersOnlyWhenAValueWaitsBehindTheWriter) {
    Transfer t;
    Value got;
    // Nothing waiting: the held lock does not matter.
    t.update([&](Value&) { EXPECT_EQ(t.read(got), Transfer::Read::nothing); });
    EXPECT_EQ(t.read(got), Transfer::Read::taken);
    // A value waits and the writer holds the slot: defer, and take it next time.
    t.write({7, 7});
    t.update([&](Value& v) {
        EXPECT_EQ(t.read(got), Transfer::Read::busy);
        v.a = 8;
    });
    EXPECT_EQ(got.a, 0);
    EXPECT_EQ(t.read(got), Transfer::Read::taken);
    EXPECT_EQ(got.a, 8);
}

TEST(RenderGate, PassesOnceNoCycleThatCouldHoldOldPointersRuns) {
    OrvelRenderGate gate;
    const std::uint64_t idle = gate.mark();
    EXPECT_TRUE(gate.passed(idle));
    {
        OrvelRenderCycle later(gate); // began after the hand-over: it sees the new value
        EXPECT_TRUE(gate.passed(idle));
    }
    gate.enter();
    EXPECT_TRUE(gate.inCycle());
    const std::uint64_t during = gate.mark();
    EXPECT_FALSE(gate.passed(during));
    gate.exit();
    EXPECT_TRUE(gate.passed(during));
    EXPECT_FALSE(gate.inCycle());
}

TEST(DeferredRelease, DropsNoSoonerThanTheDelayAndOnlyWhenSafe) {
    vtest::VirtualMainLoop loop;
    auto payload = std::make_shared<int>(1);
    std::weak_ptr<int> watch = payload;
    bool safe = false;
    int checks = 0;
    OrvelReleaseLater(std::move(payload), [&] {
        ++checks;
        return safe;
    });
    EXPECT_EQ(OrvelPendingReleaseCount(), 1u);
    loop.runFor(0.45);
    EXPECT_EQ(checks, 0);
    loop.runFor(1.0);
    EXPECT_FALSE(watch.expired());
    EXPECT_GE(checks, 5) << "checked again while unsafe";
    safe = true;
    loop.runFor(kOrvelReleaseRetryInterval + 0.01);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(OrvelPendingReleaseCount(), 0u);

    // Discarded with the queue still counts as gone.
    OrvelReleaseLater(std::make_shared<int>(2), [] { return true; });
    EXPECT_EQ(OrvelPendingReleaseCount(), 1u);
    fnd::RunLoop::main().discardPendingWork();
    EXPECT_EQ(OrvelPendingReleaseCount(), 0u);
}

} // namespace

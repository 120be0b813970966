// Progress overlays on the virtual clock: the first poll, the delegate told exactly once with the
// outcome, the fade and removal times, Cancel, the panel's geometry and a batch under one overlay.
#include "display/ProgressMonitorView.h"
#include "display/RoundRectView.h"

#include "tests/platform/ui/UiFixture.h"

#include <atomic>
#include <cmath>

using namespace ui;

namespace {

/** An operation whose progress the test sets. */
class ScriptedOperation : public ProgressMonitorOperation {
public:
    explicit ScriptedOperation(bool cancellable = false) : cancellable_(cancellable) {}
    // Only records the call. The operation makes no progress by itself: it runs until the test
    // writes an end value.
    void start(bool async) override { startedAsync = async; ++starts; }
    float progress() const override { return value.load(); }
    bool canCancel() const override { return cancellable_; }
    // Counts the request without ending the operation, so a test can see what the overlay does
    // between Cancel and the real end.
    void cancel() override { ++cancels; }
    std::optional<std::string> message() const override { return text; }
    std::atomic<float> value{0};
    bool startedAsync = false;
    int starts = 0, cancels = 0;
    std::optional<std::string> text;

private:
    bool cancellable_;
};

// Keeps each report with the run loop's time. The pointers are for comparison only, as the monitor
// may have been released by the time a test looks at them.
struct Recorder : ProgressMonitorDelegate {
    struct Call {
        ProgressMonitorView* monitor;
        ProgressMonitorOperation* operation;
        bool completed;
        double at;
    };
    std::vector<Call> calls;
    void progressMonitorOperation(ProgressMonitorView* m, ProgressMonitorOperation* o, bool c) override {
        calls.push_back({m, o, c, fnd::RunLoop::main().now()});
    }
};

// Gives each test a 400 × 300 container, on which the geometry and pixel checks rely, and one
// recorder passed to the overlays as their delegate.
class ProgressMonitorViewTest : public vtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        container = View::make(Rect{0, 0, 400, 300});
    }
    std::shared_ptr<View> container;
    Recorder recorder;
};

TEST_F(ProgressMonitorViewTest, ReportsOnceAtTheFirstPollWithTheOutcomeThenFadesAndLeaves) {
    struct Case { float progress; bool completed; };
    // Progress of 1 or more ends the operation as completed, so 1.5 counts as success, and a
    // negative value ends it as failed.
    for (Case c : {Case{1.0f, true}, Case{1.5f, true}, Case{-1.0f, false}}) {
        recorder.calls.clear();
        auto op = std::make_shared<ScriptedOperation>();
        op->value = c.progress;
        const double t0 = now();
        // Only a weak pointer is kept. A strong one would hold the overlay itself and hide whether
        // it is released after the fade.
        std::weak_ptr<ProgressMonitorView> weak =
            ProgressMonitorView::initMonitoring(op, ProgressMonitorBlocking, container.get(), std::nullopt, &recorder);
        EXPECT_EQ(op->starts, 1);
        EXPECT_TRUE(op->startedAsync);
        ASSERT_FALSE(weak.expired());
        EXPECT_EQ(weak.lock()->superview(), container.get());
        // The first poll is due at 0.1 s: nothing may be reported at 0.05 s, and one call must
        // have arrived by 0.11 s.
        advance(0.05);
        EXPECT_TRUE(recorder.calls.empty());
        advance(0.06);
        ASSERT_EQ(recorder.calls.size(), 1u) << c.progress;
        EXPECT_EQ(recorder.calls[0].completed, c.completed);
        EXPECT_EQ(recorder.calls[0].operation, op.get());
        EXPECT_NEAR(recorder.calls[0].at - t0, 0.1, 1e-6);
        // Fading out over 0.5 s, still in its container until then.
        advance(0.3);
        ASSERT_FALSE(weak.expired());
        EXPECT_EQ(weak.lock()->superview(), container.get());
        EXPECT_LT(weak.lock()->layer().presentationOpacity(), 1.0);
        // This brings the time to 0.66 s. The report came at 0.1 s and the fade takes 0.5 s, so
        // the overlay is due to go at 0.6 s, while the check above, at 0.41 s, still found it.
        advance(0.25);
        EXPECT_TRUE(weak.expired()) << "removed and released 0.5 s after it reported";
        EXPECT_TRUE(container->subviews().empty());
        EXPECT_EQ(recorder.calls.size(), 1u);
    }
}

TEST_F(ProgressMonitorViewTest, KeepsPollingWhileRunningOrNotANumberAndFollowsTheMessage) {
    auto op = std::make_shared<ScriptedOperation>();
    op->text = "Working";
    auto overlay = ProgressMonitorView::initMonitoring(op, ProgressMonitorBlocking, container.get(), "Start",
                                                       &recorder);
    ASSERT_NE(overlay->messageView(), nullptr);
    EXPECT_EQ(overlay->messageView()->text(), "Start");
    // Each pass gives the overlay one poll. A value that is not a number is neither at least 1 nor
    // below 0, so it must count as still running.
    for (float p : {0.0f, 0.5f, std::nanf(""), 0.99f}) {
        op->value = p;
        advance(0.1);
        EXPECT_TRUE(recorder.calls.empty()) << p;
    }
    // The bar shows the latest value, so the not-a-number poll before it did no lasting harm.
    EXPECT_NEAR(overlay->progressView()->progress(), 0.99, 1e-6);
    // The message given at the start is shown only until a poll picks up the operation's own.
    EXPECT_EQ(overlay->messageView()->text(), "Working");
    EXPECT_NEAR(overlay->alpha(), 1.0, 1e-9);
    op->value = 1;
    advance(0.1);
    EXPECT_EQ(recorder.calls.size(), 1u);
    // Enough time for many more polls and the whole fade, so a second report would show up here.
    advance(2);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(ProgressMonitorViewTest, CancelShowsOnlyWhenAskedAndTheOperationCan) {
    // As the cases show, bit 2 of the style asks for Cancel and bit 1 for the tint. The bar also
    // needs an operation that can be cancelled: style 3 without that ability gives the tint alone.
    struct Case { ProgressMonitorStyle style; bool canCancel; bool bar; bool tint; };
    for (Case c : {Case{3, true, true, true}, Case{3, false, false, true}, Case{2, true, true, false},
                   Case{1, true, false, true}}) {
        auto op = std::make_shared<ScriptedOperation>(c.canCancel);
        auto overlay = ProgressMonitorView::initMonitoring(op, c.style, container.get(), std::nullopt, &recorder);
        EXPECT_EQ(overlay->cancelBar() != nullptr, c.bar) << c.style << c.canCancel;
        EXPECT_EQ(overlay->backgroundColor() == Color::grey(0, 0.25), c.tint) << c.style;
        // The recorder is shared by the four cases, so the Cancel check compares with the count so
        // far and not with zero.
        const std::size_t before = recorder.calls.size();
        if (c.bar) {
            EXPECT_EQ(overlay->cancelBar()->frame().size, Size(200, 40));
            ASSERT_EQ(overlay->cancelBar()->items().size(), 3u);
            // Cancel is the middle one of the three bar items.
            overlay->cancelBar()->items()[1]->sendAction();
            EXPECT_EQ(op->cancels, 1);
            advance(0.5);
            EXPECT_EQ(recorder.calls.size(), before) << "the overlay waits for the operation's end";
        }
        // The failure ends the overlay, and 1.2 s covers the poll and the fade, so the next case
        // starts with an empty container.
        op->value = -1;
        advance(1.2);
    }
    ASSERT_EQ(recorder.calls.size(), 4u);
    for (auto& call : recorder.calls) EXPECT_FALSE(call.completed);
}

TEST_F(ProgressMonitorViewTest, PanelGeometryFollowsTheMessage) {
    for (bool withMessage : {false, true}) {
        auto op = std::make_shared<ScriptedOperation>();
        auto overlay = ProgressMonitorView::initMonitoring(
            op, 3, container.get(), withMessage ? std::optional<std::string>("Mixing") : std::nullopt, nullptr);
        // The margin b around the bar grows from 16 to 50 to make room for the message. The bar is
        // then 400 − 2 × 36 = 328 points wide without a message and 400 − 2 × 70 = 260 with one.
        const double b = withMessage ? 50 : 16;
        // The bar's height is read from the view, so the expected values hold whatever height it
        // has.
        const double h = overlay->progressView()->frame().height();
        EXPECT_EQ(overlay->frame(), Rect(0, 0, 400, 300));
        EXPECT_EQ(overlay->panel()->borderRadius(), withMessage ? 16.0f : 32.0f);
        EXPECT_EQ(overlay->panel()->frame(), Rect(20, 150 - (h + 2 * b) / 2, 360, h + 2 * b));
        EXPECT_EQ(overlay->progressView()->frame().width(), 400 - 2 * (b + 20));
        EXPECT_EQ(overlay->progressView()->center(), Point(200, 150));
        EXPECT_EQ(overlay->messageView() != nullptr, withMessage);
        if (withMessage) {
            // This is the middle of the band above the bar. The bar's top is at 150 − h / 2 and
            // the panel's 50 points higher, so the centre is 25 points above the bar.
            EXPECT_EQ(overlay->messageView()->center(), Point(200, 150 - (b + h) / 2));
        }
        // The panel lies below the bar.
        EXPECT_EQ(overlay->subviews()[0].get(), overlay->panel());
        EXPECT_EQ(overlay->subviews()[1].get(), overlay->progressView());
        op->value = 1;
        advance(1.2);
    }
}

TEST_F(ProgressMonitorViewTest, DrawsTheTintAndTheDarkPanel) {
    auto op = std::make_shared<ScriptedOperation>();
    auto overlay = ProgressMonitorView::initMonitoring(op, 1, container.get(), std::nullopt, nullptr);
    container->setBackgroundColor(Color::white());
    // The operation still reports 0, so the overlay stays up while the clock runs on to a settled
    // state.
    advance(0.6);
    auto img = container->renderToImage();
    // Outside the panel: white under black at 0.25; inside: black at 0.75 over that.
    EXPECT_TRUE(vtest::near(img->pixel(5, 5), {191, 191, 191, 255}, 3));
    EXPECT_TRUE(vtest::near(img->pixel(25, 150), {48, 48, 48, 255}, 3));
    op->value = 1;
    advance(1.2);
}

TEST_F(ProgressMonitorViewTest, OutlivesItsContainerAndItsClearedDelegate) {
    auto op = std::make_shared<ScriptedOperation>();
    std::weak_ptr<ProgressMonitorView> weak;
    {
        // The strong pointer ends with this block. With the overlay also taken out of its
        // container, the pending poll is all that keeps it alive.
        auto overlay = ProgressMonitorView::initMonitoring(op, 1, container.get(), std::nullopt, &recorder);
        weak = overlay;
        overlay->removeFromSuperview();
        overlay->setDelegate(nullptr);
    }
    container.reset();
    advance(0.5);
    ASSERT_FALSE(weak.expired()) << "its poll holds it until the operation ends";
    op->value = 1;
    // Once the end has been polled and the fade is over, nothing holds the overlay any longer. The
    // cleared delegate must not have been told.
    advance(1.2);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(recorder.calls.empty());
}

/** A member that runs on the calling thread and ends at a progress the test gives it. */
class Member : public ProgressMonitorOperation {
public:
    explicit Member(float end) : end_(end) {}
    // Reaches its end value before returning and ignores the request to run asynchronously.
    void start(bool) override { value = end_; }
    float progress() const override { return value.load(); }
    std::optional<std::string> message() const override { return "member"; }
    std::atomic<float> value{0};

private:
    float end_;
};

TEST_F(ProgressMonitorViewTest, ABatchRunsUnderOneOverlayWithoutCancel) {
    // The first member fails and the second succeeds, yet the batch as a whole is expected to
    // report completion below.
    auto a = std::make_shared<Member>(-1.0f), b = std::make_shared<Member>(1.0f);
    auto several = ProgressMonitorSeveral::monitorOperations({a, b});
    auto overlay = ProgressMonitorView::initMonitoring(several, 3, container.get(), "Uploading", &recorder);
    // Style 3 asks for Cancel, but the batch cannot be cancelled, so no bar appears.
    EXPECT_EQ(overlay->cancelBar(), nullptr);
    // The run loop is driven until the batch is done, with a limit of 10 so that a stuck batch
    // fails the test instead of hanging it.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return several->progress() >= 1; }, 10));
    // One more poll interval lets the overlay notice the end and report it.
    advance(0.1);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_TRUE(recorder.calls[0].completed);
    advance(1);
}

} // namespace

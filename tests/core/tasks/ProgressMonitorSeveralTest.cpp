/*
 * Checks how several operations run one after another while their progress is folded into a single
 * figure. A scripted member blocks inside its start call until the test releases it, so the test
 * can hold the run at a known point and read progress and message meanwhile.
 */
#include "core/tasks/ProgressMonitorOperation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// An operation whose progress the test sets; start(false) returns when released.
class Scripted : public ProgressMonitorOperation {
public:
    void start(bool) override {
        started = true;
        while (!release.load()) std::this_thread::yield();
        value = endValue;
    }
    float progress() const override { return value.load(); }
    std::optional<std::string> message() const override { return text; }
    std::atomic<float> value{0};
    std::atomic<bool> started{false}, release{false};
    // This and the text are not atomic, so a test must set them before the run starts.
    float endValue = 1.0f;
    std::string text = "member";
};

TEST(ProgressMonitorSeveral, ProgressSpansMembersAndEndsAtOne) {
    auto a = std::make_shared<Scripted>();
    auto b = std::make_shared<Scripted>();
    a->endValue = -1.0f; // a failed member does not stop the run
    b->text = "second";
    auto several = ProgressMonitorSeveral::monitorOperations({a, b});
    EXPECT_EQ(several->progress(), 0.0f);
    several->start(true);
    while (!a->started.load()) std::this_thread::yield();
    a->value = 0.5f;
    EXPECT_FLOAT_EQ(several->progress(), 0.25f);
    EXPECT_EQ(several->message(), "member");
    a->release = true;
    while (!b->started.load()) std::this_thread::yield();
    // The failed first member counts as finished, so the total is (1 + 0.5) / 2 = 0.75.
    b->value = 0.5f;
    EXPECT_FLOAT_EQ(several->progress(), 0.75f);
    EXPECT_EQ(several->message(), "second");
    b->release = true;
    // The member's end value is stored after the release, so the test polls, with a limit to avoid
    // hanging.
    for (int i = 0; i < 1000000 && several->progress() != 1.0f; ++i) std::this_thread::yield();
    EXPECT_EQ(several->progress(), 1.0f);
}

TEST(ProgressMonitorSeveral, EmptyListReportsZeroThenOneAndNoMessage) {
    auto several = ProgressMonitorSeveral::monitorOperations({});
    EXPECT_EQ(several->progress(), 0.0f);
    EXPECT_EQ(several->message(), "");
    several->start(false);
    EXPECT_EQ(several->progress(), 1.0f);
    EXPECT_FALSE(several->canCancel());
}

} // namespace

/*
 * Checks which observers a posted notification reaches, and when. Observers register with a name
 * filter, an object filter and a handler; a post calls the matching handlers before it returns.
 * Registrations are removed by observer, by observer with name and object, or by token, and the
 * tests follow the effect through recorded strings and observer counts.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using fnd::Notification;
using fnd::NotificationCenter;

TEST(NotificationCenterTest, DeliversByNameAndObjectFilters) {
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> got;
    auto record = [&](const char *who) {
        // who is captured by value because it is a parameter of record, gone by the time the
        // handler runs; got outlives the center's use of it and is captured by reference.
        return [&got, who](const Notification &n) { got.push_back(std::string(who) + ":" + n.name); };
    };
    // &got serves only as the observer's identity. A null object accepts any sender and an empty
    // name accepts any name, so these four cover each combination of the two filters.
    center.addObserver(&got, "a", nullptr, record("any a"));
    center.addObserver(&got, "a", &sender, record("a from sender"));
    center.addObserver(&got, "", &sender, record("all from sender"));
    center.addObserver(&got, "", nullptr, record("everything"));

    struct Case {
        const char *name;
        const void *object;
        std::vector<std::string> expected;
    };
    // Expected entries stand in the order of registration. A post with a null object does not
    // match a filter on &sender: "a" with null reaches only "any a" and "everything".
    const std::vector<Case> cases = {
        {"a", &sender, {"any a:a", "a from sender:a", "all from sender:a", "everything:a"}},
        {"a", &other, {"any a:a", "everything:a"}},
        {"a", nullptr, {"any a:a", "everything:a"}},
        {"b", &sender, {"all from sender:b", "everything:b"}},
        {"b", nullptr, {"everything:b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.object == &sender ? " sender" : c.object ? " other" : " null"));
        got.clear();
        center.postNotificationName(c.name, c.object);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(NotificationCenterTest, CarriesUserInfoSynchronously) {
    NotificationCenter center;
    int seen = 0;
    center.addObserver(this, "n", nullptr, [&](const Notification &n) {
        // The pointer form of any_cast gives null on a type mismatch instead of throwing. So -1
        // would mean the wrong type, and 0 that the handler never ran.
        const int *v = std::any_cast<int>(&n.userInfo);
        seen = v ? *v : -1;
    });
    center.postNotificationName("n", nullptr, 42);
    EXPECT_EQ(seen, 42); // delivered before the post returned
}

TEST(NotificationCenterTest, RemovalDuringAPostIsImmediateAndAdditionsWaitForTheNextPost) {
    NotificationCenter center;
    std::vector<std::string> got;
    int first = 0, second = 0, late = 0;
    // The handler goes on using its captures after removing itself, so the center has to keep the
    // closure alive until the call returns.
    center.addObserver(&first, "n", nullptr, [&](const Notification &) {
        got.push_back("first");
        center.removeObserver(&first);  // itself
        center.removeObserver(&second); // a later one of the same post
        center.addObserver(&late, "n", nullptr, [&](const Notification &) { got.push_back("late"); });
    });
    center.addObserver(&second, "n", nullptr, [&](const Notification &) { got.push_back("second"); });
    center.postNotificationName("n");
    EXPECT_EQ(got, std::vector<std::string>{"first"});
    // Only "late" is added: both earlier observers are gone, and the first handler ran once, so it
    // registered a single late observer.
    center.postNotificationName("n");
    EXPECT_EQ(got, (std::vector<std::string>{"first", "late"}));
}

TEST(NotificationCenterTest, SelectiveRemovalAndReleaseOfTheHandler) {
    NotificationCenter center;
    int obs = 0, objA = 0, objB = 0;
    auto captured = std::make_shared<int>(0);
    // After captured.reset() the registered closure is the only owner, so the weak pointer expires
    // exactly when the center lets go of that handler.
    std::weak_ptr<int> watch = captured;
    center.addObserver(&obs, "x", &objA, [captured](const Notification &) {});
    center.addObserver(&obs, "x", &objB, [](const Notification &) {});
    center.addObserver(&obs, "y", nullptr, [](const Notification &) {});
    // With a null observer there is no identity to remove by, so the returned token is used.
    auto token = center.addObserver(nullptr, "z", nullptr, [](const Notification &) {});
    captured.reset();
    EXPECT_EQ(center.observerCount(&obs), 3u);

    center.removeObserver(&obs, "x", &objA);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(center.observerCount(&obs), 2u);
    // A null object acts as a wildcard here and removes the remaining "x" registration, although
    // that one was made for &objB.
    center.removeObserver(&obs, "x", nullptr);
    EXPECT_EQ(center.observerCount(&obs), 1u);
    center.removeObserver(token);
    // Without an argument the count covers every observer; the "y" registration is the one left.
    EXPECT_EQ(center.observerCount(), 1u);
    center.removeObserver(&obs);
    EXPECT_EQ(center.observerCount(), 0u);
}

} // namespace

#pragma once

// Notifications by name. Delivery is synchronous, on the posting thread, to the observers that
// were registered when the post began (a snapshot), in the order they were added. Removing an
// observer is final: once removeObserver returns, no delivery to it starts, and deliveries
// already running on other threads have finished (the remover waits for them, bounded; a
// delivery running on the remover's own thread, which is removing from inside it, completes).

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

struct Notification {
    std::string name;
    const void *object = nullptr;
    std::any userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification &)>;
    using ObserverToken = std::uint64_t;

    static NotificationCenter &defaultCenter();

    NotificationCenter() = default;
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    /** Calls `fn` for every post of `name` (empty: any name) by `object` (null: any object).
        `observer` identifies the registration for removeObserver and is never called or owned.
        Any thread. */
    ObserverToken addObserver(const void *observer, std::string name, const void *object, Handler fn);
    /** Removes every registration of `observer`. */
    void removeObserver(const void *observer);
    /** Removes the registrations of `observer` for `name` (empty: every name) and `object`
        (null: every object). */
    void removeObserver(const void *observer, std::string_view name, const void *object);
    void removeObserver(ObserverToken token);

    void postNotification(const Notification &notification);
    void postNotificationName(std::string_view name, const void *object = nullptr, std::any userInfo = {});

    /** Registrations of `observer` (null: all). */
    std::size_t observerCount(const void *observer = nullptr) const;

    /** The longest a removal waits for deliveries running on other threads (real seconds). */
    static constexpr double kRemovalWaitSeconds = 2.0;

private:
    struct Entry;
    template <class Pred> void removeWhere(Pred pred);
    static void retire(const std::shared_ptr<Entry> &entry);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Entry>> entries_;
    ObserverToken nextToken_ = 1;
};

} // namespace fnd

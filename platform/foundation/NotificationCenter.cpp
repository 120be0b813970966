/*
 * Keeps a list of observer entries and calls the matching ones on the posting thread. lock_ guards
 * the list and the token counter, while each Entry has its own mutex for alive and inFlight;
 * neither is held while a handler runs, so a handler may post, add or remove. A post copies shared
 * pointers to the matching entries and checks alive before each call. A removal first takes
 * entries off the list, then retires each one, waiting for calls in progress on other threads.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace fnd {

struct NotificationCenter::Entry {
    ObserverToken token = 0;
    const void *observer = nullptr;
    std::string name;
    const void *object = nullptr;
    Handler fn;

    // Delivery state: alive until removed; the threads now inside fn.
    std::mutex m;
    std::condition_variable cv;
    bool alive = true;
    // One element per running call, so a thread whose handler posts again to the same entry is
    // listed twice.
    std::vector<std::thread::id> inFlight;

    bool matches(const Notification &n) const {
        // Objects are compared by address, so a post with a null object reaches only entries
        // registered for any object.
        return (name.empty() || name == n.name) && (!object || object == n.object);
    }
};

NotificationCenter &NotificationCenter::defaultCenter() {
    // Never destroyed: objects may remove themselves from it during static destruction.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::~NotificationCenter() {
    removeWhere([](const Entry &) { return true; });
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const void *observer, std::string name,
                                                                  const void *object, Handler fn) {
    // 0 means nothing was registered; real tokens count up from 1.
    if (!fn) return 0;
    auto e = std::make_shared<Entry>();
    e->observer = observer;
    e->name = std::move(name);
    e->object = object;
    e->fn = std::move(fn);
    std::lock_guard<std::mutex> g(lock_);
    e->token = nextToken_++;
    entries_.push_back(e);
    return e->token;
}

void NotificationCenter::retire(const std::shared_ptr<Entry> &e) {
    const auto self = std::this_thread::get_id();
    // Declared outside the locked block so that the closure is destroyed after e->m is released.
    Handler released;
    {
        std::unique_lock<std::mutex> lk(e->m);
        // From here on, a post that holds this entry in its snapshot skips it.
        e->alive = false;
        auto othersDone = [&] {
            // The caller's own thread is left out, since a handler that removes itself would
            // otherwise wait for its own return until the timeout.
            return std::all_of(e->inFlight.begin(), e->inFlight.end(), [&](auto id) { return id == self; });
        };
        if (!e->cv.wait_for(lk, std::chrono::duration<double>(kRemovalWaitSeconds), othersDone))
            Log("NotificationCenter: observer of \"%@\" still running on another thread after removal",
                e->name);
        // The closure goes now unless a delivery still runs it.
        if (e->inFlight.empty()) released = std::move(e->fn);
    }
}

template <class Pred> void NotificationCenter::removeWhere(Pred pred) {
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The partition is stable because list order is delivery order.
        auto it =
            std::stable_partition(entries_.begin(), entries_.end(), [&](const auto &e) { return !pred(*e); });
        removed.assign(std::make_move_iterator(it), std::make_move_iterator(entries_.end()));
        entries_.erase(it, entries_.end());
    }
    // Runs without lock_, because a handler being waited for may need lock_ to finish.
    for (const auto &e : removed)
        retire(e);
}

void NotificationCenter::removeObserver(const void *observer) {
    removeWhere([&](const Entry &e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void *observer, std::string_view name, const void *object) {
    removeWhere([&](const Entry &e) {
        return e.observer == observer && (name.empty() || e.name == name) && (!object || e.object == object);
    });
}

void NotificationCenter::removeObserver(ObserverToken token) {
    if (token == 0) return;
    removeWhere([&](const Entry &e) { return e.token == token; });
}

void NotificationCenter::postNotification(const Notification &n) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto &e : entries_)
            if (e->matches(n)) targets.push_back(e);
    }
    const auto self = std::this_thread::get_id();
    for (const auto &e : targets) {
        {
            std::lock_guard<std::mutex> g(e->m);
            if (!e->alive) continue;
            e->inFlight.push_back(self);
        }
        e->fn(n);
        {
            std::lock_guard<std::mutex> g(e->m);
            // Erases a single occurrence, so an outer call on the same thread stays listed.
            e->inFlight.erase(std::find(e->inFlight.begin(), e->inFlight.end(), self));
        }
        // Wakes any retire waiting for this call to end.
        e->cv.notify_all();
    }
}

void NotificationCenter::postNotificationName(std::string_view name, const void *object, std::any userInfo) {
    postNotification(Notification{std::string(name), object, std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount(const void *observer) const {
    std::lock_guard<std::mutex> g(lock_);
    if (!observer) return entries_.size();
    return std::size_t(std::count_if(entries_.begin(), entries_.end(),
                                     [&](const auto &e) { return e->observer == observer; }));
}

} // namespace fnd

#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

/** A first-in, first-out queue of shared objects with a condition a consumer sleeps on.

    Two locks, always taken in this order when both are held: the signaller (a mutex with its
    condition, taken around adding, signalling and waiting), then the queue's own recursive
    lock (every access to the list; callers take it through getLock() to walk the queue). */
template <class T>
class ThreadSafeMessageQueue {
public:
    using Message = std::shared_ptr<T>;

    /** Appends and wakes a sleeping consumer. Any thread. */
    void addMessage(Message message) {
        std::lock_guard<std::mutex> signal(signalLock_);
        {
            std::lock_guard<std::recursive_mutex> guard(queueLock_);
            queue_.push_back(std::move(message));
        }
        signaller_.notify_all();
    }

    void removeAllMessages() {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        queue_.clear();
    }

    /** The head, removed from the queue; null when empty. */
    Message getMessageIfAvailable() {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        if (queue_.empty()) return nullptr;
        Message head = std::move(queue_.front());
        queue_.pop_front();
        return head;
    }

    /** Waits once when the queue is empty (woken by a message or specialSignal), and answers
        whether a message is there afterwards. With a stop flag, never sleeps once it is set:
        a flag set and signalled before the wait cannot be missed. */
    bool blockUntilMessageAvailable(const std::atomic<bool>* stop = nullptr) {
        std::unique_lock<std::mutex> signal(signalLock_);
        if (!messagesAreAvailable() && !(stop && stop->load())) signaller_.wait(signal);
        return messagesAreAvailable();
    }

    /** The head, removed; waits once and tries again when empty. */
    Message blockUntilMessage() {
        std::unique_lock<std::mutex> signal(signalLock_);
        if (Message m = getMessageIfAvailable()) return m;
        signaller_.wait(signal);
        return getMessageIfAvailable();
    }

    bool messagesAreAvailable() const {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        return !queue_.empty();
    }

    /** The head without removing it, or null. */
    Message messageAtHeadOfQueue() const {
        std::lock_guard<std::recursive_mutex> guard(queueLock_);
        return queue_.empty() ? nullptr : queue_.front();
    }

    /** Wakes a sleeping consumer without a message. */
    void specialSignal() {
        std::lock_guard<std::mutex> signal(signalLock_);
        signaller_.notify_all();
    }

    /** The lock to hold while walking the queue with begin()/end(). */
    std::recursive_mutex& getLock() const { return queueLock_; }
    typename std::deque<Message>::const_iterator begin() const { return queue_.begin(); }
    typename std::deque<Message>::const_iterator end() const { return queue_.end(); }

private:
    std::deque<Message> queue_;
    mutable std::recursive_mutex queueLock_;
    std::mutex signalLock_;
    std::condition_variable signaller_;
};

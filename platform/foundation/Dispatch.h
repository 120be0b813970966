#pragma once

// Queues of work. The main queue is the main run loop's post queue (its blocks run in every
// mode); the global queues each have two worker threads, the low-priority one at nice 10, and
// run their blocks concurrently in no guaranteed order. Timed submission goes through the main
// loop's clock, so virtual time in tests drives it too.

#include "platform/foundation/RunLoop.h"

#include <functional>

namespace fnd {

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    /** Queues `fn`; never waits. Any thread. */
    virtual void async(std::function<void()> fn) = 0;
    virtual bool isMain() const { return false; }
};

class Dispatch {
public:
    enum class Priority { Low, Default };

    /** The main run loop's queue. */
    static DispatchQueue &mainQueue();
    /** A process-wide concurrent queue; its threads start with the first block. */
    static DispatchQueue &globalQueue(Priority priority = Priority::Default);
    static void async(DispatchQueue &queue, std::function<void()> fn) { queue.async(std::move(fn)); }
    /** Queues `fn` on `queue` `seconds` from now by the main loop's clock. Any thread. The main
        loop keeps `fn`, and what it captures, until then: "release this 0.5 s later". */
    static void after(TimeInterval seconds, DispatchQueue &queue, std::function<void()> fn);
    /** Blocks until every block given to a global queue so far has finished, for at most
        `seconds` of real time; answers whether it has. For tests and shutdown. */
    static bool waitForGlobalQueue(Priority priority, double seconds);
};

} // namespace fnd

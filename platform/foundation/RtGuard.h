#pragma once

namespace fnd {

/** Marks the calling thread as running render-thread code for the guard's lifetime (nests).
    Render code sets it around each cycle; the test build's allocation hook counts (or traps)
    every allocation made while it is set, so a test proves a render path allocates nothing. */
class RtGuard {
public:
    RtGuard() noexcept { ++depth_; }
    ~RtGuard() { --depth_; }
    RtGuard(const RtGuard&) = delete;
    RtGuard& operator=(const RtGuard&) = delete;

    static bool active() noexcept { return depth_ > 0; }

private:
    static inline thread_local int depth_ = 0;
};

} // namespace fnd

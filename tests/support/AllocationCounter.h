#pragma once

#include <cstddef>

namespace vtest {

/** Counts the allocations (operator new, any thread) made while fnd::RtGuard is active on the
    allocating thread, from construction to now. Used around render cycles to prove they
    allocate nothing:
        AllocationCounter allocs;
        { fnd::RtGuard rt; renderCycle(); }
        EXPECT_EQ(allocs.count(), 0u); */
class AllocationCounter {
public:
    AllocationCounter();
    std::size_t count() const;

private:
    std::size_t start_;
};

/** Allocations made under an RtGuard since the process started. */
std::size_t rtAllocationsTotal();

} // namespace vtest

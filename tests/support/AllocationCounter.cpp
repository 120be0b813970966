/*
 * Replaces the program's global operator new and delete, so that each C++ allocation made through
 * them passes one function, which adds to a shared total when RtGuard is active on the calling
 * thread. A counter object remembers the total at its construction and reports the growth since,
 * so counters may overlap and none resets another. Direct malloc calls are not counted.
 */
#include "tests/support/AllocationCounter.h"

#include "platform/foundation/RtGuard.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialised, so operator new can use it even while other static objects are still being
// built.
std::atomic<std::size_t> gRtAllocations{0};

void* allocate(std::size_t size, std::size_t align, bool nothrow) {
    if (fnd::RtGuard::active()) gRtAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhausted memory below.
    if (size == 0) size = 1;
    void* p = nullptr;
    // The plain forms pass 0 and land here. Both branches return memory that free() accepts, so
    // every operator delete can ignore size and alignment.
    if (align <= alignof(std::max_align_t)) p = std::malloc(size);
    else if (posix_memalign(&p, align, size) != 0) p = nullptr;
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}
} // namespace

namespace vtest {
AllocationCounter::AllocationCounter() : start_(gRtAllocations.load()) {}
std::size_t AllocationCounter::count() const { return gRtAllocations.load() - start_; }
std::size_t rtAllocationsTotal() { return gRtAllocations.load(); }
} // namespace vtest

void* operator new(std::size_t n) { return allocate(n, 0, false); }
void* operator new[](std::size_t n) { return allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, std::size_t(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, std::size_t(a), true);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

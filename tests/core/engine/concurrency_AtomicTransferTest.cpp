// One writer against a real-time reader: a million writes, every value taken whole, never an
// older one after a newer, and the last one always arrives.

#include "core/engine/AtomicTransfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

// The other fields are derived from n, so a copy that mixes parts of two writes no longer agrees
// with itself. A default Stamp passes whole() as well, with n at 0.
struct Stamp {
    std::uint64_t n = 0;
    std::uint64_t twice = 0;
    std::uint64_t inverse = ~std::uint64_t(0);
    std::uint32_t copies[10] = {};
};

Stamp stamp(std::uint64_t n) {
    Stamp s;
    s.n = n;
    s.twice = 2 * n;
    s.inverse = ~n;
    // The multiplier is odd, so two different n below 2^32 give different low 32 bits, and a copy
    // left from another write shows.
    for (std::uint32_t& c : s.copies) c = std::uint32_t(n * 2654435761u);
    return s;
}

bool whole(const Stamp& s) {
    if (s.twice != 2 * s.n || s.inverse != ~s.n) return false;
    for (std::uint32_t c : s.copies)
        if (c != std::uint32_t(s.n * 2654435761u)) return false;
    return true;
}

TEST(AtomicTransferStress, MillionWritesReachTheReaderWholeAndInOrder) {
    constexpr std::uint64_t kWrites = 1000000;
    AtomicTransfer<Stamp> transfer;
    std::atomic<bool> writerDone{false};
    std::uint64_t last = 0, taken = 0, busy = 0, torn = 0, backwards = 0;

    std::thread reader([&] {
        // The deadline ends the loop even if the last value never arrives, so join() returns and
        // the checks report the loss.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        Stamp got;
        while (std::chrono::steady_clock::now() < deadline) {
            // The flag is loaded before the read. In the other order, the last write could land
            // between an empty read and the load, and the reader would leave without it.
            const bool finished = writerDone.load(std::memory_order_acquire);
            switch (transfer.read(got)) {
            case AtomicTransfer<Stamp>::Read::taken:
                ++taken;
                if (!whole(got)) ++torn;
                // Counting starts at 1 against a last of 0. An equal n counts too, so a value
                // delivered twice is caught.
                if (got.n <= last) ++backwards;
                last = got.n;
                break;
            case AtomicTransfer<Stamp>::Read::busy:
                ++busy;
                break;
            case AtomicTransfer<Stamp>::Read::nothing:
                if (finished) return;
                break;
            }
        }
    });
    for (std::uint64_t n = 1; n <= kWrites; ++n) transfer.write(stamp(n));
    writerDone.store(true, std::memory_order_release);
    reader.join();

    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(last, kWrites) << "the newest value was lost";
    EXPECT_GT(taken, 0u);
    EXPECT_FALSE(transfer.pending());
    RecordProperty("taken", int(taken));
    RecordProperty("busy", int(busy));
}

} // namespace

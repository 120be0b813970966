#pragma once

// A single-slot hand-over from one writer thread to one real-time reader.
//
// The design rests on one assumption: the reader is bound by real-time constraints and the
// writer is not. So the writer may spin (briefly: a copy of a small record under the lock) and
// the reader never does: it tries the lock once per cycle and, when the writer holds it, simply
// comes back next cycle. Values are plain, trivially copyable records; only the newest one
// matters, so a write that lands before the reader has taken the previous one replaces it.
//
// Serials count writes and takes. They differ exactly while a value is waiting; a reader that
// sees them differ but cannot take the lock knows that what it holds is out of date and must not
// use it (the writer may be about to free what it points at).

#include <atomic>
#include <cstdint>
#include <type_traits>

template <class T>
class AtomicTransfer {
    static_assert(std::is_trivially_copyable_v<T>, "the render thread copies values bytewise");

public:
    enum class Read {
        nothing, ///< no new value since the last take
        taken,   ///< the newest value was copied out
        busy,    ///< a new value waits, but the writer holds the lock: try again next cycle
    };

    AtomicTransfer() = default;
    explicit AtomicTransfer(const T& initial) : value_(initial) {}
    AtomicTransfer(const AtomicTransfer&) = delete;
    AtomicTransfer& operator=(const AtomicTransfer&) = delete;

    /** Hands a new value to the reader. Writer thread only; never blocks the reader, which takes
        the newest value at its next cycle. */
    void write(const T& value) {
        update([&](T& v) { v = value; });
    }

    /** Edits the slot's value in place under the lock, then publishes it as a new value.
        Writer thread only. `edit` must be short: the reader defers while it runs. */
    template <class Edit>
    void update(Edit&& edit) {
        acquire(kWriter);
        edit(value_);
        writeSerial_.fetch_add(1, std::memory_order_seq_cst);
        release(kWriter);
    }

    /** The value last written (the initial one before any write). Writer thread only: only the
        writer changes the slot, so it reads it without the lock. */
    const T& writtenValue() const { return value_; }

    /** Reader thread, once per cycle; never waits. Copies the newest value into `out` when one is
        waiting and the lock is free. */
    Read read(T& out) noexcept {
        const std::int32_t written = writeSerial_.load(std::memory_order_seq_cst);
        if (written == readSerial_.load(std::memory_order_relaxed)) return Read::nothing;
        std::int32_t expected = kFree;
        if (!lock_.compare_exchange_strong(expected, kReader, std::memory_order_acquire, std::memory_order_relaxed))
            return Read::busy;
        out = value_;
        // Under the lock no write can be half done, so this is the serial of the value copied.
        readSerial_.store(writeSerial_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        release(kReader);
        return Read::taken;
    }

    /** Whether a written value has not been taken yet. Either thread. */
    bool pending() const noexcept {
        return writeSerial_.load(std::memory_order_seq_cst) != readSerial_.load(std::memory_order_seq_cst);
    }
    std::int32_t writeSerial() const noexcept { return writeSerial_.load(std::memory_order_acquire); }
    std::int32_t readSerial() const noexcept { return readSerial_.load(std::memory_order_acquire); }

private:
    static constexpr std::int32_t kFree = 0, kWriter = 1, kReader = 2;

    void acquire(std::int32_t who) {
        for (;;) {
            std::int32_t expected = kFree;
            if (lock_.compare_exchange_weak(expected, who, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            while (lock_.load(std::memory_order_relaxed) != kFree) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    void release(std::int32_t who) noexcept {
        std::int32_t expected = who;
        lock_.compare_exchange_strong(expected, kFree, std::memory_order_seq_cst);
    }

    T value_{};
    std::atomic<std::int32_t> writeSerial_{0};
    std::atomic<std::int32_t> readSerial_{0};
    std::atomic<std::int32_t> lock_{kFree};
};

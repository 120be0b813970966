#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

/** A delay line of one channel with a fixed capacity.

    A fixed delay pushes at the write index and reads at the read index, each advancing by one
    and wrapping at the capacity, so a value comes back exactly `capacity` steps after it went
    in. The swinging reader leaves the read index alone and reads at a whole-number position p,
    possibly negative: the item at (read index + p) reduced modulo the capacity. Never-written
    slots read 0.

    Made (and its storage allocated) in a filter's prepare step, freed in cleanup; pushing and
    reading never allocate. */
template <class T> class CircularBufferT {
public:
    /** `capacity` items of 0 (a capacity of 0 becomes 1). The two lengths are carried for the
        filters that set them; nothing reads them. */
    explicit CircularBufferT(std::uint32_t capacity, std::uint32_t length1 = 0, std::uint32_t length2 = 0)
        : items_(capacity ? capacity : 1, T(0)), length1_(length1), length2_(length2),
          capacity_(capacity ? capacity : 1) {}

    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t writeIndex() const { return writeIndex_; }
    std::uint32_t readIndex() const { return readIndex_; }
    std::uint32_t length1() const { return length1_; }
    std::uint32_t length2() const { return length2_; }

    /** Stores at the write index and advances it. */
    void push(T value) {
        items_[writeIndex_] = value;
        if (++writeIndex_ == capacity_) writeIndex_ = 0;
    }
    /** The item at the read index, advancing it (the fixed delay). */
    T read() {
        const T v = items_[readIndex_];
        if (++readIndex_ == capacity_) readIndex_ = 0;
        return v;
    }
    /** The item at (read index + position) modulo the capacity, for any position. */
    T itemAt(std::int64_t position) const {
        std::int64_t i = (std::int64_t(readIndex_) + position) % std::int64_t(capacity_);
        if (i < 0) i += capacity_;
        return items_[std::size_t(i)];
    }
    /** Every item back to 0 and both indices to 0. */
    void clear() {
        std::fill(items_.begin(), items_.end(), T(0));
        writeIndex_ = readIndex_ = 0;
    }
    const T *items() const { return items_.data(); }

private:
    std::vector<T> items_;
    std::uint32_t writeIndex_ = 0;
    std::uint32_t readIndex_ = 0;
    std::uint32_t length1_;
    std::uint32_t length2_;
    std::uint32_t capacity_;
};

/*
 * Allocates window arrays, totals their frames and joins several into one without letting go of
 * the storage they point into.
 */
#include "core/storage/WaveWindow.h"

// The trailing () zeroes the entries, so 3 windows get 4 entries and the last is the terminator.
WaveWindowArray::WaveWindowArray(std::size_t windows)
    : windows_(new WaveWindow[windows + 1]()), size_(windows) {}

std::uint64_t WaveWindowArray::frames() const {
    std::uint64_t total = 0;
    for (const WaveWindow& w : *this) total += w.frames;
    return total;
}

void WaveWindowArray::pin(std::shared_ptr<const void> storage) {
    if (!storage) return;
    // Compared by address, so windows sharing one mapping need a single reference.
    for (const auto& p : pins_)
        if (p == storage) return;
    pins_.push_back(std::move(storage));
}

WaveWindowArray WaveWindowArray::join(std::vector<WaveWindowArray>&& parts) {
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    WaveWindowArray joined(total);
    std::size_t at = 0;
    for (auto& p : parts) {
        for (const WaveWindow& w : p) joined.windows_[at++] = w;
        for (auto& pin : p.pins_) joined.pin(std::move(pin));
        p = WaveWindowArray();
    }
    return joined;
}

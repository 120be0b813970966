#pragma once

#include <cstdint>
#include <cstdlib>

/** The random numbers filters draw: random()'s range, 0 to 2³¹ − 1.

    By default a source draws from the process generator (seeded once at start-up, fnd::Random),
    as white noise and grains do in the program. A source made with a seed owns its own state,
    so a test or a benchmark repeats exactly without touching the process generator, and two
    runs on two threads do not interleave their draws. Not for the render thread. */
class FilterRandomSource {
public:
    /** Draws from the process generator. */
    FilterRandomSource() = default;
    /** Its own generator, seeded as the process one would be with this seed. */
    explicit FilterRandomSource(unsigned int seed);
    FilterRandomSource(const FilterRandomSource &) = delete;
    FilterRandomSource &operator=(const FilterRandomSource &) = delete;

    /** 0 to 2³¹ − 1. */
    std::int32_t next();
    /** next() · 2⁻³¹: 0 to just under 1. */
    float unit() { return float(next()) * (1.0f / 2147483648.0f); }
    /** next() · 2 · 2⁻³¹ − 1: −1 to just under +1 (may round to +1 in float). */
    float bipolar() { return float(next()) * 2.0f * (1.0f / 2147483648.0f) - 1.0f; }

    bool isPrivate() const { return private_; }

private:
    bool private_ = false;
    char state_[32] = {};
    random_data data_ = {};
};

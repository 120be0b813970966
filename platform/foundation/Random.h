#pragma once

// The process's random() generator, seeded once at load with a state buffer the program owns.
// glibc's random() takes a lock, so render-thread code must not call it.

#include <cstdint>

namespace fnd {

class Random {
public:
    /** Seeds with the current time in seconds; done once before start-up. */
    static void seedAtLoad();
    /** Seeds with a fixed value, so tests repeat. */
    static void seed(unsigned int value);
    /** 0 to 2^31 - 1, from random(). */
    static long next();
    /** Uniform in [0, 1). */
    static double unit();
};

} // namespace fnd

/*
 * Draws from the process generator or, when seeded, from random_r state held in the object, which
 * data_ points into.
 */
#include "effects/framework/FilterRandom.h"

#include "platform/foundation/Random.h"

FilterRandomSource::FilterRandomSource(unsigned int seed) : private_(true) {
    ::initstate_r(seed, state_, sizeof state_, &data_);
}

std::int32_t FilterRandomSource::next() {
    if (!private_) return std::int32_t(fnd::Random::next());
    std::int32_t r = 0;
    ::random_r(&data_, &r);
    return r;
}

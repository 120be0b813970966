/*
 * Wraps random(), keeping its state in a static buffer because the generator goes on using that
 * memory after initstate returns.
 */
#include "platform/foundation/Random.h"

#include <cstdlib>
#include <ctime>

namespace fnd {

namespace {

char* stateBuffer() {
    static char state[32];
    return state;
}

} // namespace

void Random::seedAtLoad() { seed(static_cast<unsigned int>(std::time(nullptr))); }

void Random::seed(unsigned int value) { ::initstate(value, stateBuffer(), 32); }

long Random::next() { return ::random(); }

// Dividing by 2^31 keeps the largest result, 2^31 - 1, below 1.
double Random::unit() { return double(::random()) / 2147483648.0; }

} // namespace fnd

#include "platform/dsp/SignedPower.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace dsp {
namespace {

using D4 = double __attribute__((vector_size(32)));
using U4 = unsigned long long __attribute__((vector_size(32))); // logical shifts
using S4 = long long __attribute__((vector_size(32)));
using F4 = float __attribute__((vector_size(16)));

constexpr unsigned long long kMantissa = 0x000FFFFFFFFFFFFFULL;
constexpr unsigned long long kOneBits = 0x3FF0000000000000ULL;
constexpr int kStepBits = 10; // mantissa bits that pick a table step
constexpr int kStepShift = 52 - kStepBits;
constexpr unsigned long long kBelowStep = (1ULL << kStepShift) - 1;
constexpr unsigned long long kHalfStep = 1ULL << (kStepShift - 1);

float scalarSignedPower(float v, float e) { return v < 0 ? -std::pow(-v, e) : std::pow(v, e); }

} // namespace

SignedPower::SignedPower(float e) : e_(e), wide_(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    const double ed = e;
    c1_ = ed;
    c2_ = c1_ * (ed - 1) / 2;
    c3_ = c2_ * (ed - 2) / 3;
    c4_ = c3_ * (ed - 3) / 4;
    c5_ = c4_ * (ed - 4) / 5;
    const std::size_t steps = std::size_t(1) << kStepBits;
    mantissa_.resize(steps);
    for (std::size_t i = 0; i < steps; ++i) mantissa_[i] = std::pow(1.0 + (double(i) + 0.5) / double(steps), ed);
    // (k − 1023)·e is exact in double: an 11-bit integer times a 24-bit float.
    scale_.resize(2048);
    for (std::size_t k = 0; k < scale_.size(); ++k) scale_[k] = std::exp2((double(k) - 1023) * ed);
}

// One body, inlined into the kernel for processors with 256-bit vectors and fused multiply-add and
// into the baseline one. With x = 2^k · m, m in [1, 2), and m0 the centre of m's table step:
//   x^e = 2^(k·e) · m0^e · (1 + d)^e,  d = (m − m0)/m0, |d| < 2^-11,
// the last factor by its series to d^5 (the next term is below 1e-20). One division costs less
// here than a second table lookup for 1/m0.
__attribute__((always_inline)) inline void SignedPower::kernel(const float *from, float *to,
                                                               std::size_t n) const {
    constexpr std::size_t kLanes = 4;
    const D4 zero = {0, 0, 0, 0};
    const double *steps = mantissa_.data();
    const double *scales = scale_.data();
    // Locals, as the stores below could otherwise change them for all the compiler knows.
    const double c1 = c1_, c2 = c2_, c3 = c3_, c4 = c4_, c5 = c5_;
    for (std::size_t i = 0; i < n; i += kLanes) {
        const std::size_t count = std::min(kLanes, n - i);
        F4 in = {};
        if (count == kLanes) [[likely]]
            std::memcpy(&in, from + i, sizeof in);
        else
            for (std::size_t l = 0; l < count; ++l) in[l] = from[i + l];
        const D4 v = __builtin_convertvector(in, D4);
        const U4 bits = U4(v) & ~(1ULL << 63); // |v|
        const U4 step = (bits & kMantissa) >> kStepShift;
        const U4 field = bits >> 52;
        const D4 m = D4((bits & kMantissa) | kOneBits);
        // The step's centre: m with the bits below the step replaced by a half step.
        const D4 centre = D4((bits & kMantissa & ~kBelowStep) | kHalfStep | kOneBits);
        const D4 powerOfCentre = {steps[step[0]], steps[step[1]], steps[step[2]], steps[step[3]]};
        const D4 scale = {scales[field[0]], scales[field[1]], scales[field[2]], scales[field[3]]};
        const D4 d = (m - centre) / centre; // the difference is exact
        D4 p = zero + c5;
        p = p * d + c4;
        p = p * d + c3;
        p = p * d + c2;
        p = p * d + c1;
        p = p * d;
        D4 power = (powerOfCentre + powerOfCentre * p) * scale;
        // Zeros give +0 and negative samples the negated power.
        const S4 isZero = D4(bits) == zero, negative = v < zero;
        power = D4(U4(power) & ~U4(isZero));
        power = D4(U4(power) ^ (U4(negative) & (1ULL << 63)));
        F4 out = __builtin_convertvector(power, F4);
        // Infinite and NaN samples are rare: the library's answer for them.
        const S4 special = field == 0x7FF;
        if (special[0] | special[1] | special[2] | special[3]) [[unlikely]] {
            for (std::size_t l = 0; l < count; ++l)
                if (special[l]) out[l] = scalarSignedPower(from[i + l], e_);
        }
        if (count == kLanes) [[likely]]
            std::memcpy(to + i, &out, sizeof out);
        else
            for (std::size_t l = 0; l < count; ++l) to[i + l] = out[l];
    }
}

void SignedPower::apply(const float *from, float *to, std::size_t n) const {
    if (wide_)
        applyWide(from, to, n);
    else
        applyBaseline(from, to, n);
}

__attribute__((target("avx2,fma"))) void SignedPower::applyWide(const float *from, float *to, std::size_t n) const {
    kernel(from, to, n);
}

void SignedPower::applyBaseline(const float *from, float *to, std::size_t n) const { kernel(from, to, n); }

} // namespace dsp

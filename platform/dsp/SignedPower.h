#pragma once

/* sign(v)·|v|^e over a buffer of floats for one exponent e, several samples at a time.

   Each result is |v|^e worked out in double precision (to a few parts in 1e16) and rounded once
   to float, so it is the correctly rounded power but for values within that distance of a
   rounding boundary; a negative v gives the negated power of -v. Zeros (of either sign) give +0,
   and an infinite or NaN sample gives what std::pow gives. */

#include <cstddef>
#include <vector>

namespace dsp {

class SignedPower {
public:
    /** Tables for the exponent e, in (0, 1] (24 KB; made once per exponent, not on the
        render thread). */
    explicit SignedPower(float e);

    float exponent() const { return e_; }
    /** v < 0 ? -pow(-v, e) : pow(v, e) for each of the n samples of `from` into `to` (which may be
        `from`). No allocation or lock: safe on the render thread. */
    void apply(const float *from, float *to, std::size_t n) const;
    /** The same through the kernel `apply` uses on processors without 256-bit vectors and fused
        multiply-add; it runs anywhere, so both kernels can be checked on one machine. */
    void applyBaseline(const float *from, float *to, std::size_t n) const;

private:
    void applyWide(const float *from, float *to, std::size_t n) const;
    void kernel(const float *from, float *to, std::size_t n) const;

    float e_;
    bool wide_;         ///< the processor runs the AVX2 and FMA kernel
    double c1_, c2_, c3_, c4_, c5_; ///< the series of (1 + d)^e after its 1
    std::vector<double> mantissa_; ///< per mantissa step: m0^e, m0 the step's centre
    std::vector<double> scale_;    ///< per double exponent field k: 2^((k − 1023)·e)
};

} // namespace dsp

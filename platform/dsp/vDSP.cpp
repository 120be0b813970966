/*
 * Plain loops over strided float vectors: scaling, offsetting, clearing, negating, reductions,
 * 16-bit conversion, reversal, a recursive filter and a search for sign changes. The functions do
 * not call one another and keep nothing between calls, so whatever must carry over, such as the
 * filter's history, sits in the caller's vectors. Lengths are unsigned but strides are signed, so
 * the strided loops count in signed long before multiplying, which keeps negative strides working.
 */
#include "platform/dsp/vDSP.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Each function has a unit-stride path the compiler vectorises and a general strided path.
// Reductions keep several independent lanes by hand so that they vectorise without reassociating
// floating-point sums (no -ffast-math anywhere).

namespace {

// The lane count decides which elements vDSP_meanv adds together, so changing it can alter the
// last bits of a mean. With N = 19 and stride 1, two blocks of 8 fill the lanes and the tail loop
// takes the last 3.
constexpr int kLanes = 8;

// Copies the bits out because a comparison with 0 would miss -0 and NaNs whose sign bit is set.
inline bool signBit(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 31) != 0;
}

// Selects rather than branches, so the loops vectorise; NaN fails both comparisons and the
// last select turns it into 0.
inline short fix16(float x) {
    float c = x > 32767.0f ? 32767.0f : x;
    c = c < -32768.0f ? -32768.0f : c;
    c = x == x ? c : 0.0f;
    // The clamp has to come first, since converting a float outside int's range is undefined.
    // 40000 arrives here as 32767, and -1.9 truncates to -1.
    return static_cast<short>(static_cast<int>(c));
}

} // namespace

extern "C" {

void vDSP_vsma(const float *A, vDSP_Stride IA, const float *B, const float *C, vDSP_Stride IC, float *D,
               vDSP_Stride ID, vDSP_Length N) {
    // Read once before the loop, so a store to D cannot change the factor even if B points into D.
    const float b = *B;
    if (IA == 1 && IC == 1 && ID == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            D[n] = A[n] * b + C[n];
        return;
    }
    const long count = static_cast<long>(N);
    for (long n = 0; n < count; ++n)
        D[n * ID] = A[n * IA] * b + C[n * IC];
}

void vDSP_vclr(float *C, vDSP_Stride IC, vDSP_Length N) {
    if (IC == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            C[n] = 0.0f;
        return;
    }
    const long count = static_cast<long>(N);
    for (long n = 0; n < count; ++n)
        C[n * IC] = 0.0f;
}

void vDSP_vsmul(const float *A, vDSP_Stride IA, const float *B, float *C, vDSP_Stride IC, vDSP_Length N) {
    const float b = *B;
    if (IA == 1 && IC == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            C[n] = A[n] * b;
        return;
    }
    const long count = static_cast<long>(N);
    for (long n = 0; n < count; ++n)
        C[n * IC] = A[n * IA] * b;
}

void vDSP_vsadd(const float *A, vDSP_Stride IA, const float *B, float *C, vDSP_Stride IC, vDSP_Length N) {
    const float b = *B;
    if (IA == 1 && IC == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            C[n] = A[n] + b;
        return;
    }
    const long count = static_cast<long>(N);
    for (long n = 0; n < count; ++n)
        C[n * IC] = A[n * IA] + b;
}

void vDSP_vneg(const float *A, vDSP_Stride IA, float *C, vDSP_Stride IC, vDSP_Length N) {
    if (IA == 1 && IC == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            C[n] = -A[n];
        return;
    }
    const long count = static_cast<long>(N);
    for (long n = 0; n < count; ++n)
        C[n * IC] = -A[n * IA];
}

void vDSP_meanv(const float *A, vDSP_Stride IA, float *C, vDSP_Length N) {
    // Without this return the division at the end would be 0 / 0 and give NaN.
    if (N == 0) {
        *C = 0.0f;
        return;
    }
    double lanes[kLanes] = {};
    vDSP_Length n = 0;
    if (IA == 1) {
        for (; n + kLanes <= N; n += kLanes)
            for (int k = 0; k < kLanes; ++k)
                lanes[k] += static_cast<double>(A[n + k]);
    }
    // n is where the blocks stopped. For any stride but 1 it is still 0 and the lanes are zero, so
    // the tail loop sums the whole vector.
    double sum = 0.0;
    for (int k = 0; k < kLanes; ++k)
        sum += lanes[k];
    for (; n < N; ++n)
        sum += static_cast<double>(A[static_cast<long>(n) * IA]);
    *C = static_cast<float>(sum / static_cast<double>(N));
}

void vDSP_maxmgv(const float *A, vDSP_Stride IA, float *C, vDSP_Length N) {
    // std::max(m, v) keeps m when v is NaN (the comparison fails), so NaN elements never win.
    float lanes[kLanes] = {};
    vDSP_Length n = 0;
    if (IA == 1) {
        for (; n + kLanes <= N; n += kLanes)
            for (int k = 0; k < kLanes; ++k)
                lanes[k] = std::max(lanes[k], std::fabs(A[n + k]));
    }
    float m = 0.0f;
    for (int k = 0; k < kLanes; ++k)
        m = lanes[k] > m ? lanes[k] : m;
    for (; n < N; ++n) {
        float v = std::fabs(A[static_cast<long>(n) * IA]);
        // Written so that a NaN v fails the comparison and m stays, as in the lanes.
        m = v > m ? v : m;
    }
    *C = m;
}

void vDSP_vfix16(const float *A, vDSP_Stride IA, short *C, vDSP_Stride IC, vDSP_Length N) {
    if (IA == 1 && IC == 1) {
        for (vDSP_Length n = 0; n < N; ++n)
            C[n] = fix16(A[n]);
        return;
    }
    const long count = static_cast<long>(N);
    for (long n = 0; n < count; ++n)
        C[n * IC] = fix16(A[n * IA]);
}

void vDSP_vrvrs(float *C, vDSP_Stride IC, vDSP_Length N) {
    // Also keeps N - 1 from wrapping round when N is 0.
    if (N < 2) return;
    long lo = 0;
    long hi = static_cast<long>(N - 1);
    if (IC == 1) {
        // The indices meet in the middle, so an odd count leaves its centre in place: N = 5 swaps
        // 0 with 4 and 1 with 3.
        for (; lo < hi; ++lo, --hi) {
            float t = C[lo];
            C[lo] = C[hi];
            C[hi] = t;
        }
        return;
    }
    for (; lo < hi; ++lo, --hi) {
        float t = C[lo * IC];
        C[lo * IC] = C[hi * IC];
        C[hi * IC] = t;
    }
}

void vDSP_deq22(const float *A, vDSP_Stride IA, const float *B, float *C, vDSP_Stride IC, vDSP_Length N) {
    if (N == 0) return;
    const double b0 = B[0], b1 = B[1], b2 = B[2], b3 = B[3], b4 = B[4];
    // The history lives in registers, so C may overwrite A as it goes; the feedback keeps the
    // double value, which holds low-cutoff sections stable where float state drifts.
    double x2 = A[0], x1 = A[IA];
    // Past outputs come from C as floats, while inside the loop y0 feeds back unrounded. Splitting
    // a buffer over two calls can therefore differ slightly from one long call.
    double y2 = C[0], y1 = C[IC];
    // N counts new samples, without the two history elements: N = 4 runs n = 2 to 5.
    const long last = static_cast<long>(N) + 1;
    for (long n = 2; n <= last; ++n) {
        const double x0 = A[n * IA];
        const double y0 = x0 * b0 + x1 * b1 + x2 * b2 - y1 * b3 - y2 * b4;
        C[n * IC] = static_cast<float>(y0);
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y0;
    }
}

void vDSP_nzcros(const float *A, vDSP_Stride IA, vDSP_Length B, vDSP_Length *C, vDSP_Length *D,
                 vDSP_Length N) {
    vDSP_Length found = 0;
    long lastIndex = 0;
    // With N = 0 this keeps A[0] unread. With B = 0 the test for the B-th crossing could never
    // match, so the search is skipped and both results are 0.
    if (N > 1 && B > 0) {
        bool previous = signBit(A[0]);
        const long count = static_cast<long>(N);
        for (long n = 1; n < count; ++n) {
            const bool current = signBit(A[n * IA]);
            if (current != previous) {
                // The offset includes the stride. For signs + - - + with IA = 2, B = 1 gives
                // offset 2 and count 1, while B = 5 gives offset 6 and count 2.
                lastIndex = n * IA;
                if (++found == B) break;
            }
            previous = current;
        }
    }
    *C = static_cast<vDSP_Length>(lastIndex);
    *D = found;
}

} // extern "C"

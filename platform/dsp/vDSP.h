#pragma once

/* The vector functions the audio core and the effects call, as plain C-callable loops.

   Strides are signed and count elements: element n of a vector X with stride IX is X[n * IX], so
   with a negative stride X points at the element processed first (the highest address). Unless a
   function says otherwise, N = 0 reads and writes nothing, and the input and output may be the
   same vector with the same stride (in place).

   Every function is safe on the render thread: none allocates, locks or waits. */

#include <cstddef>

typedef long vDSP_Stride;
typedef unsigned long vDSP_Length;

#ifdef __cplusplus
extern "C" {
#endif

/** D = A * B + C (B a scalar). Stride 2 on C and D adds a mono vector into one channel of an
    interleaved stereo one. */
void vDSP_vsma(const float *A, vDSP_Stride IA, const float *B, const float *C, vDSP_Stride IC, float *D,
               vDSP_Stride ID, vDSP_Length N);

/** C = 0. */
void vDSP_vclr(float *C, vDSP_Stride IC, vDSP_Length N);

/** C = A * B (B a scalar). */
void vDSP_vsmul(const float *A, vDSP_Stride IA, const float *B, float *C, vDSP_Stride IC, vDSP_Length N);

/** C = A + B (B a scalar). */
void vDSP_vsadd(const float *A, vDSP_Stride IA, const float *B, float *C, vDSP_Stride IC, vDSP_Length N);

/** C = -A. */
void vDSP_vneg(const float *A, vDSP_Stride IA, float *C, vDSP_Stride IC, vDSP_Length N);

/** *C = the mean of A, summed in double so that long selections keep their precision;
    0 when N = 0. */
void vDSP_meanv(const float *A, vDSP_Stride IA, float *C, vDSP_Length N);

/** *C = the largest magnitude in A; NaN elements are ignored; 0 when N = 0 or all are NaN. */
void vDSP_maxmgv(const float *A, vDSP_Stride IA, float *C, vDSP_Length N);

/** C = A converted to 16-bit integers: truncated toward zero, clamped to -32,768 ... 32,767,
    NaN giving 0. */
void vDSP_vfix16(const float *A, vDSP_Stride IA, short *C, vDSP_Stride IC, vDSP_Length N);

/** Reverses the N elements of C in place. */
void vDSP_vrvrs(float *C, vDSP_Stride IC, vDSP_Length N);

/** Two-pole two-zero section over N + 2 elements of A and C, whose elements 0 and 1 hold the
    history the caller put there: for n = 2 ... N + 1,
        C[n] = A[n] B0 + A[n-1] B1 + A[n-2] B2 - C[n-1] B3 - C[n-2] B4.
    The recursion runs in double (feedback included), each output is stored as float. A and C may
    be the same vector. N = 0 writes nothing. */
void vDSP_deq22(const float *A, vDSP_Stride IA, const float *B, float *C, vDSP_Stride IC, vDSP_Length N);

/** Zero-crossing search: for n = 1 ... N - 1 a crossing lies between elements n - 1 and n when
    their sign bits differ (so -0 counts as negative). Stops at the B-th crossing. *D = the
    crossings found, *C = n * IA for the last one found (0 when none). With a negative stride
    *C holds that negative offset in two's complement, so A + (vDSP_Stride)*C is the element. */
void vDSP_nzcros(const float *A, vDSP_Stride IA, vDSP_Length B, vDSP_Length *C, vDSP_Length *D,
                 vDSP_Length N);

#ifdef __cplusplus
}
#endif

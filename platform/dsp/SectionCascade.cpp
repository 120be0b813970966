#include "platform/dsp/SectionCascade.h"

#include <type_traits>
#include <utility>

// Every section keeps its equation and order of operations term by term, so the results agree
// to the bit with a section-by-section pass (no -ffast-math, no contraction): only the loop
// order differs. Within one step of the loop the sections work on consecutive frames, the last
// one on the oldest, so no section waits for another's result of the same step.

// The loop bodies are small lambdas; left to itself the compiler may call them per sample.
#define VELMORA_INLINE __attribute__((always_inline))

namespace dsp {

namespace {

typedef double Pair __attribute__((vector_size(16)));
typedef float FloatPair __attribute__((vector_size(8)));

inline Pair splat(double v) { return Pair{v, v}; }

/** The value as the float a section stores, widened again for the next section. */
inline double throughFloat(double v) { return double(float(v)); }
inline Pair throughFloat(Pair v) { return __builtin_convertvector(__builtin_convertvector(v, FloatPair), Pair); }

/** vDSP_deq22's equation; V is double (one channel) or Pair (two side by side). */
template <class V>
struct Deq22Section {
    V b0, b1, b2, b3, b4, x1, x2, y1, y2;
    VELMORA_INLINE V step(V x) {
        const V y = x * b0 + x1 * b1 + x2 * b2 - y1 * b3 - y2 * b4;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** The transposed direct form II biquad. */
template <class V>
struct TransposedSection {
    V b0, b1, b2, a1, a2, z1, z2;
    VELMORA_INLINE V step(V x) {
        const V y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

/** Runs the S sections over `frames` frames, skewed by one frame per section: at step n section
    k takes frame n - k, from the input when k = 0, else from what section k - 1 gave at the step
    before. Sections run from the last to the first within a step, so each reads its
    predecessor's previous result; the last stores frame n - S + 1, already read by section 0. */
template <std::size_t S, class Section, class Load, class Store>
void runSkewed(Section (&sections)[S], std::size_t frames, Load load, Store store) {
    using V = decltype(load(std::size_t(0)));
    V pending[S] = {};
    // K counts from the last section down, as compile-time constants, so that every section's
    // state can stay in registers.
    auto stage = [&]<std::size_t K>(std::integral_constant<std::size_t, K>, std::size_t frame) VELMORA_INLINE {
        constexpr std::size_t k = S - 1 - K;
        V in;
        if constexpr (k == 0)
            in = load(frame);
        else
            in = pending[k - 1];
        const V out = throughFloat(sections[k].step(in));
        if constexpr (k + 1 == S)
            store(frame, out);
        else
            pending[k] = out;
    };
    auto full = [&]<std::size_t... K>(std::size_t n, std::index_sequence<K...>) VELMORA_INLINE {
        (stage(std::integral_constant<std::size_t, K>{}, n - (S - 1 - K)), ...);
    };
    // Filling and draining: only the sections whose frame lies within the buffer.
    auto partial = [&]<std::size_t... K>(std::size_t n, std::index_sequence<K...>) {
        ((n >= S - 1 - K && n - (S - 1 - K) < frames ? stage(std::integral_constant<std::size_t, K>{}, n - (S - 1 - K))
                                                     : void()),
         ...);
    };
    constexpr auto all = std::make_index_sequence<S>{};
    std::size_t n = 0;
    for (; n + 1 < S; ++n) partial(n, all);
    for (; n < frames; ++n) full(n, all);
    for (; n + 1 < frames + S; ++n) partial(n, all);
}

template <std::size_t S>
void deq22Stereo(float *data, std::size_t stride, std::size_t frames, const float (*B)[5], Deq22History *history) {
    Deq22History *left = history, *right = history + S;
    Deq22Section<Pair> sections[S];
    for (std::size_t s = 0; s < S; ++s) {
        sections[s] = {splat(B[s][0]),
                       splat(B[s][1]),
                       splat(B[s][2]),
                       splat(B[s][3]),
                       splat(B[s][4]),
                       Pair{left[s].in[1], right[s].in[1]},
                       Pair{left[s].in[0], right[s].in[0]},
                       Pair{left[s].out[1], right[s].out[1]},
                       Pair{left[s].out[0], right[s].out[0]}};
    }
    runSkewed(
        sections, frames, [&](std::size_t n) VELMORA_INLINE { return Pair{data[n * stride], data[n * stride + 1]}; },
        [&](std::size_t n, Pair v) VELMORA_INLINE {
            data[n * stride] = float(v[0]);
            data[n * stride + 1] = float(v[1]);
        });
    for (std::size_t s = 0; s < S; ++s) {
        const Deq22Section<Pair> &q = sections[s];
        left[s] = {{float(q.x2[0]), float(q.x1[0])}, {float(q.y2[0]), float(q.y1[0])}};
        right[s] = {{float(q.x2[1]), float(q.x1[1])}, {float(q.y2[1]), float(q.y1[1])}};
    }
}

template <std::size_t S>
void deq22Mono(float *data, std::size_t stride, std::size_t frames, const float (*B)[5], Deq22History *history) {
    Deq22Section<double> sections[S];
    for (std::size_t s = 0; s < S; ++s) {
        const Deq22History &h = history[s];
        sections[s] = {B[s][0], B[s][1], B[s][2], B[s][3], B[s][4], h.in[1], h.in[0], h.out[1], h.out[0]};
    }
    runSkewed(
        sections, frames, [&](std::size_t n) VELMORA_INLINE { return double(data[n * stride]); },
        [&](std::size_t n, double v) VELMORA_INLINE { data[n * stride] = float(v); });
    for (std::size_t s = 0; s < S; ++s) {
        const Deq22Section<double> &q = sections[s];
        history[s] = {{float(q.x2), float(q.x1)}, {float(q.y2), float(q.y1)}};
    }
}

template <std::size_t S>
void biquadStereo(float *left, float *right, std::size_t frames, const double (*c)[5], double (*ls)[2],
                  double (*rs)[2]) {
    TransposedSection<Pair> sections[S];
    for (std::size_t s = 0; s < S; ++s)
        sections[s] = {splat(c[s][0]),          splat(c[s][1]),          splat(c[s][2]), splat(c[s][3]),
                       splat(c[s][4]),          Pair{ls[s][0], rs[s][0]}, Pair{ls[s][1], rs[s][1]}};
    runSkewed(
        sections, frames, [&](std::size_t n) VELMORA_INLINE { return Pair{left[n], right[n]}; },
        [&](std::size_t n, Pair v) VELMORA_INLINE {
            left[n] = float(v[0]);
            right[n] = float(v[1]);
        });
    for (std::size_t s = 0; s < S; ++s) {
        ls[s][0] = sections[s].z1[0];
        ls[s][1] = sections[s].z2[0];
        rs[s][0] = sections[s].z1[1];
        rs[s][1] = sections[s].z2[1];
    }
}

template <std::size_t S>
void biquadMono(float *x, std::size_t frames, const double (*c)[5], double (*st)[2]) {
    TransposedSection<double> sections[S];
    for (std::size_t s = 0; s < S; ++s) sections[s] = {c[s][0], c[s][1], c[s][2], c[s][3], c[s][4], st[s][0], st[s][1]};
    runSkewed(
        sections, frames, [&](std::size_t n) VELMORA_INLINE { return double(x[n]); }, [&](std::size_t n, double v) VELMORA_INLINE { x[n] = float(v); });
    for (std::size_t s = 0; s < S; ++s) {
        st[s][0] = sections[s].z1;
        st[s][1] = sections[s].z2;
    }
}

/** Calls f with std::integral_constant<std::size_t, sections> for 1 ... kMaxCascadeSections. */
template <class F>
void withCount(std::size_t sections, F f) {
    static_assert(kMaxCascadeSections == 8);
    switch (sections) {
    case 1: f(std::integral_constant<std::size_t, 1>{}); break;
    case 2: f(std::integral_constant<std::size_t, 2>{}); break;
    case 3: f(std::integral_constant<std::size_t, 3>{}); break;
    case 4: f(std::integral_constant<std::size_t, 4>{}); break;
    case 5: f(std::integral_constant<std::size_t, 5>{}); break;
    case 6: f(std::integral_constant<std::size_t, 6>{}); break;
    case 7: f(std::integral_constant<std::size_t, 7>{}); break;
    case 8: f(std::integral_constant<std::size_t, 8>{}); break;
    default: break;
    }
}

} // namespace

void deq22Cascade(float *data, std::size_t stride, std::size_t channels, std::size_t frames, const float (*B)[5],
                  std::size_t sections, Deq22History *history) {
    if (!data || frames == 0 || (channels != 1 && channels != 2)) return;
    withCount(sections, [&](auto count) {
        if (channels == 2)
            deq22Stereo<count()>(data, stride, frames, B, history);
        else
            deq22Mono<count()>(data, stride, frames, B, history);
    });
}

void biquadCascade(float *const planes[], std::size_t channels, std::size_t frames, const double (*coefficients)[5],
                   std::size_t sections, double (*const state[])[2]) {
    if (!planes || frames == 0 || (channels != 1 && channels != 2)) return;
    withCount(sections, [&](auto count) {
        if (channels == 2)
            biquadStereo<count()>(planes[0], planes[1], frames, coefficients, state[0], state[1]);
        else
            biquadMono<count()>(planes[0], frames, coefficients, state[0]);
    });
}

} // namespace dsp

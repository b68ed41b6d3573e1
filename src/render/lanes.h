// Four single-precision lanes, for testing four boxes of the cast index at once.
//
// SSE2 on x86-64, NEON on aarch64, plain arrays elsewhere (the WebAssembly build among them).
// Every operation is one correctly rounded IEEE operation per lane, so all three give the same
// lanes for the same inputs; min and max are only ever given numbers (no NaN).
#pragma once

#include <cstdint>

#include "base/numeric.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace vantrel::lanes {

// The plain form, always built: the WebAssembly build uses it, and tests compare it with the
// native one.
namespace portable {

namespace detail {
template <typename L, typename F>
inline L each(L a, L b, F f) {
    L r;
    for (int i = 0; i < 4; ++i) r.v[i] = f(a.v[i], b.v[i]);
    return r;
}
inline float from_bool(bool b) {
    return float_from_bits(b ? 0xffffffffu : 0u);
}
inline uint32_t to_bits(float f) {
    return float_bits(f);
}
}  // namespace detail

struct Lanes {
    float v[4];
    // Four floats from 16-byte aligned memory; one float in every lane.
    static Lanes load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    static Lanes splat(float x) { return {{x, x, x, x}}; }
    // A mask from the low four bits of `k`.
    static Lanes mask_of(unsigned k) {
        Lanes r;
        for (int i = 0; i < 4; ++i) r.v[i] = detail::from_bool(((k >> i) & 1u) != 0);
        return r;
    }
};
inline Lanes operator+(Lanes a, Lanes b) {
    return detail::each<Lanes>(a, b, [](float x, float y) { return x + y; });
}
inline Lanes operator-(Lanes a, Lanes b) {
    return detail::each<Lanes>(a, b, [](float x, float y) { return x - y; });
}
inline Lanes operator*(Lanes a, Lanes b) {
    return detail::each<Lanes>(a, b, [](float x, float y) { return x * y; });
}
inline Lanes min(Lanes a, Lanes b) {
    return detail::each<Lanes>(a, b, [](float x, float y) { return x < y ? x : y; });
}
inline Lanes max(Lanes a, Lanes b) {
    return detail::each<Lanes>(a, b, [](float x, float y) { return x > y ? x : y; });
}
inline Lanes less_equal(Lanes a, Lanes b) {
    return detail::each<Lanes>(a, b, [](float x, float y) { return detail::from_bool(x <= y); });
}
inline Lanes less(Lanes a, Lanes b) {
    return detail::each<Lanes>(a, b, [](float x, float y) { return detail::from_bool(x < y); });
}
inline Lanes both(Lanes a, Lanes b) {
    return detail::each<Lanes>(a, b, [](float x, float y) {
        return detail::from_bool(detail::to_bits(x) != 0 && detail::to_bits(y) != 0);
    });
}
inline Lanes select(Lanes mask, Lanes yes, Lanes no) {
    Lanes r;
    for (int i = 0; i < 4; ++i) r.v[i] = detail::to_bits(mask.v[i]) != 0 ? yes.v[i] : no.v[i];
    return r;
}
inline unsigned bits(Lanes mask) {
    unsigned k = 0;
    for (int i = 0; i < 4; ++i) k |= (detail::to_bits(mask.v[i]) != 0 ? 1u : 0u) << i;
    return k;
}

}  // namespace portable

#if defined(__SSE2__)
namespace sse {

struct Lanes {
    __m128 v;
    // Four floats from 16-byte aligned memory; one float in every lane.
    static Lanes load(const float* p) { return {_mm_load_ps(p)}; }
    static Lanes splat(float x) { return {_mm_set1_ps(x)}; }
    // A mask from the low four bits of `k`.
    static Lanes mask_of(unsigned k) {
        return {_mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int(k)), _mm_set_epi32(8, 4, 2, 1)),
                            _mm_set_epi32(8, 4, 2, 1)))};
    }
};
inline Lanes operator+(Lanes a, Lanes b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline Lanes operator-(Lanes a, Lanes b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline Lanes operator*(Lanes a, Lanes b) {
    return {_mm_mul_ps(a.v, b.v)};
}
inline Lanes min(Lanes a, Lanes b) {
    return {_mm_min_ps(a.v, b.v)};
}
inline Lanes max(Lanes a, Lanes b) {
    return {_mm_max_ps(a.v, b.v)};
}
// Comparisons give a mask: all bits set in the lanes where they hold.
inline Lanes less_equal(Lanes a, Lanes b) {
    return {_mm_cmple_ps(a.v, b.v)};
}
inline Lanes less(Lanes a, Lanes b) {
    return {_mm_cmplt_ps(a.v, b.v)};
}
inline Lanes both(Lanes a, Lanes b) {
    return {_mm_and_ps(a.v, b.v)};
}
// `yes` where the mask is set, else `no`.
inline Lanes select(Lanes mask, Lanes yes, Lanes no) {
    return {_mm_or_ps(_mm_and_ps(mask.v, yes.v), _mm_andnot_ps(mask.v, no.v))};
}
// Bit k set when lane k of the mask is.
inline unsigned bits(Lanes mask) {
    return unsigned(_mm_movemask_ps(mask.v));
}

}  // namespace sse
namespace native = sse;
#elif defined(__ARM_NEON)
namespace neon {

struct Lanes {
    float32x4_t v;
    // Four floats from 16-byte aligned memory; one float in every lane.
    static Lanes load(const float* p) { return {vld1q_f32(p)}; }
    static Lanes splat(float x) { return {vdupq_n_f32(x)}; }
    // A mask from the low four bits of `k`.
    static Lanes mask_of(unsigned k) {
        const uint32_t weights[4] = {1, 2, 4, 8};
        const uint32x4_t w = vld1q_u32(weights);
        return {vreinterpretq_f32_u32(vceqq_u32(vandq_u32(vdupq_n_u32(k), w), w))};
    }
};
inline Lanes operator+(Lanes a, Lanes b) {
    return {vaddq_f32(a.v, b.v)};
}
inline Lanes operator-(Lanes a, Lanes b) {
    return {vsubq_f32(a.v, b.v)};
}
inline Lanes operator*(Lanes a, Lanes b) {
    return {vmulq_f32(a.v, b.v)};
}
inline Lanes min(Lanes a, Lanes b) {
    return {vminq_f32(a.v, b.v)};
}
inline Lanes max(Lanes a, Lanes b) {
    return {vmaxq_f32(a.v, b.v)};
}
inline Lanes less_equal(Lanes a, Lanes b) {
    return {vreinterpretq_f32_u32(vcleq_f32(a.v, b.v))};
}
inline Lanes less(Lanes a, Lanes b) {
    return {vreinterpretq_f32_u32(vcltq_f32(a.v, b.v))};
}
inline Lanes both(Lanes a, Lanes b) {
    return {
        vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a.v), vreinterpretq_u32_f32(b.v)))};
}
inline Lanes select(Lanes mask, Lanes yes, Lanes no) {
    return {vbslq_f32(vreinterpretq_u32_f32(mask.v), yes.v, no.v)};
}
inline unsigned bits(Lanes mask) {
    const uint32x4_t m = vreinterpretq_u32_f32(mask.v);
    const uint32_t weights[4] = {1, 2, 4, 8};
    return unsigned(vaddvq_u32(vandq_u32(m, vld1q_u32(weights))));
}

}  // namespace neon
namespace native = neon;
#else
namespace native = portable;
#endif

}  // namespace vantrel::lanes

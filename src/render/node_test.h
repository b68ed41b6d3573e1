// The node test: which of a node's four children a ray may hit, in single precision on four
// lanes (render/lanes.h). It comes in two halves so that rays from one origin share the first:
// how far inside each widened slab the origin lies.
#pragma once

#include <limits>

#include "geometry/ray.h"
#include "render/accel.h"
#include "render/lanes.h"

namespace vantrel {

// The ray as the culling test sees it.
struct CullRay {
    bool usable = false;  // false: not finite or degenerate; the whole list is walked
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float origin_size = 0.0f;  // |x| + |y| + |z| of the origin, rounded
    // 1 / direction, and its negation; 0 on a flat axis: a component so small next to the
    // largest that the ray keeps to its plane within the widening, so the origin decides.
    float inverse[3] = {0.0f, 0.0f, 0.0f};
    float negative_inverse[3] = {0.0f, 0.0f, 0.0f};
    bool flat[3] = {};
    bool box_parallel[3] = {};  // below the group box test's parallel limit
    bool plain = false;         // no axis is flat or box_parallel: the slab test alone decides
};

void prepare_cull_ray(CullRay& cull, const Ray& ray);

// The children of `node` the ray may hit: bit k for child k. `portable` picks the plain form of
// the lanes instead of the machine's own (they agree; tests compare them).
unsigned children_passing(const CastIndex::Node& node, const CullRay& cull, bool portable = false);

// The four-wide test in single precision. With u the unit roundoff of a float, each computed
// reach, coefficient product and sum is within a few u of its exact value, so the margin grown
// by 64u and 16u of the reach is no less than the exact margin plus what the float plane
// positions can lose to rounding; the parameters along the ray then carry a relative error of
// at most 2u each, which the 16u allowance on the exit parameter covers. A box the exact test
// passes therefore always passes here.
constexpr float kUnitRoundoff = 1.0f / 16777216.0f;  // 2^-24
constexpr float kMarginGrowth = 1.0f + 64.0f * kUnitRoundoff;
constexpr float kReachSlack = 16.0f * kUnitRoundoff;
constexpr float kExitGrowth = 1.0f + 16.0f * kUnitRoundoff;
// Keeps products of the reach clear of underflow (and of 0 times an infinite coefficient).
constexpr float kSmallestReach = 1e-18f;
constexpr float kTinySlack = 1e-30f;

// What the test of a node's four boxes shares among rays from one origin: how far inside each
// widened slab plane the origin lies.
template <typename L>
struct Inside {
    L low[3], high[3];
};

// The widening of each child's box for an origin of size `size` whose reach to its far side is
// at most `reach`, before the test's own allowances.
template <typename L>
[[gnu::always_inline]] inline L margin_of(const CastIndex::Node& node, const L& size,
                                          const L& reach) {
    return L::load(node.linear) * (size + reach) +
           min(L::load(node.cone) * reach, L::load(node.bulge) * reach * reach);
}

// How far inside each slab plane, widened by `widened`, the point `below` and `above` measure
// from lies.
template <typename L>
[[gnu::always_inline]] inline Inside<L> inside_widened(const L below[3], const L above[3],
                                                       const L& widened) {
    Inside<L> inside;
    for (int i = 0; i < 3; ++i) {
        inside.low[i] = below[i] + widened;
        inside.high[i] = above[i] + widened;
    }
    return inside;
}

// Both halves are inlined into every test: kept as calls, the lanes go through memory.
template <typename L>
[[gnu::always_inline]] inline Inside<L> inside_of(const CastIndex::Node& node,
                                                  const CullRay& cull) {
    L below[3], above[3];
    L reach = L::splat(kSmallestReach);
    for (int i = 0; i < 3; ++i) {
        const L origin = L::splat(cull.origin[i]);
        below[i] = origin - L::load(node.lower[i]);
        above[i] = L::load(node.upper[i]) - origin;
        reach = reach + max(below[i], above[i]);
    }
    const L margin = margin_of<L>(node, L::splat(cull.origin_size), reach);
    const L widened =
        margin * L::splat(kMarginGrowth) + reach * L::splat(kReachSlack) + L::splat(kTinySlack);
    return inside_widened<L>(below, above, widened);
}

// The rest of the test, which depends on the ray's direction.
template <typename L>
[[gnu::always_inline]] inline unsigned children_ahead(const CastIndex::Node& node,
                                                      const Inside<L>& inside,
                                                      const CullRay& cull) {
    const L zero = L::splat(0.0f);
    const L infinity = L::splat(std::numeric_limits<float>::infinity());
    L enter = zero - infinity;
    L leave = infinity;
    for (int i = 0; i < 3; ++i) {
        const L& inside_low = inside.low[i];
        const L& inside_high = inside.high[i];
        const L t1 = inside_low * L::splat(cull.negative_inverse[i]);
        const L t2 = inside_high * L::splat(cull.inverse[i]);
        L near = min(t1, t2);
        L far = max(t1, t2);
        if (cull.plain) {
            // Most rays: nothing to adjust on any axis.
        } else if (cull.flat[i]) {
            // The ray keeps to its plane: the origin decides.
            const L inside_both = both(less_equal(zero, inside_low), less_equal(zero, inside_high));
            near = select(inside_both, zero - infinity, infinity);
            far = infinity;
        } else if (cull.box_parallel[i] && node.box_rules != 0) {
            // A group box's test ignores an axis the ray runs parallel to while the origin
            // lies between its planes.
            const L ignored = both(L::mask_of(node.box_rules),
                                   both(less(zero, inside_low), less(zero, inside_high)));
            near = select(ignored, zero - infinity, near);
            far = select(ignored, infinity, far);
        }
        enter = max(enter, near);
        leave = min(leave, far);
    }
    const L ahead = both(less_equal(enter, leave * L::splat(kExitGrowth)), less_equal(zero, leave));
    return bits(ahead) & node.present;
}

// What the node test of shadow rays toward one lamp shares. Ray j runs from its origin P_j
// along D_j, the lamp point L minus P_j rounded, so its line passes within u |D_j| of L, at
// t = 1: seen from L, the ray is the parameters from -1 on. The slabs are measured from L, and
// the margin for the box of the origins, which bounds each origin's size and reach.
struct LampSide {
    float lamp[3] = {0.0f, 0.0f, 0.0f};
    float origins_low[3] = {0.0f, 0.0f, 0.0f};
    float origins_high[3] = {0.0f, 0.0f, 0.0f};
    float origins_size = 0.0f;  // the largest |x| + |y| + |z| of the box, rounded up
    float line_offset = 0.0f;   // 4u of the largest |D_j|_1, rounded up: the lines' offset from L
};

// The side of the rays from the origins' box [low, high] toward `lamp`, whose directions are
// at most `largest_distance` long (|D|_1); false when the test cannot take them.
bool prepare_lamp_side(LampSide& side, const Vector& lamp, const Vector& low, const Vector& high,
                       double largest_distance);

// How far inside each widened slab plane the lamp lies, the margin taken for the origins' box.
// The allowance for the float plane positions is 16u of the reach from L, where the slabs are
// measured, as in inside_of.
template <typename L>
[[gnu::always_inline]] inline Inside<L> inside_from_lamp(const CastIndex::Node& node,
                                                         const LampSide& side) {
    L below[3], above[3];
    L reach = L::splat(kSmallestReach);      // of every origin in the box: the margin's
    L from_lamp = L::splat(kSmallestReach);  // the allowance's
    for (int i = 0; i < 3; ++i) {
        const L lower = L::load(node.lower[i]);
        const L upper = L::load(node.upper[i]);
        const L lamp = L::splat(side.lamp[i]);
        below[i] = lamp - lower;
        above[i] = upper - lamp;
        from_lamp = from_lamp + max(below[i], above[i]);
        reach = reach +
                max(L::splat(side.origins_high[i]) - lower, upper - L::splat(side.origins_low[i]));
    }
    const L margin = margin_of<L>(node, L::splat(side.origins_size), reach);
    const L widened = margin * L::splat(kMarginGrowth) + from_lamp * L::splat(kReachSlack) +
                      L::splat(side.line_offset) + L::splat(kTinySlack);
    return inside_widened<L>(below, above, widened);
}

// The rest of the test for one of the rays, seen from the lamp: its parameters from -1 on. A box
// may lie wholly between the origin and the lamp, so the exit parameter's allowance is taken on
// its magnitude. Plain rays only (no flat or box-parallel axis).
template <typename L>
[[gnu::always_inline]] inline unsigned children_from_lamp(const CastIndex::Node& node,
                                                          const Inside<L>& inside,
                                                          const CullRay& cull) {
    const L zero = L::splat(0.0f);
    const L infinity = L::splat(std::numeric_limits<float>::infinity());
    L enter = zero - infinity;
    L leave = infinity;
    for (int i = 0; i < 3; ++i) {
        const L t1 = inside.low[i] * L::splat(cull.negative_inverse[i]);
        const L t2 = inside.high[i] * L::splat(cull.inverse[i]);
        enter = max(enter, min(t1, t2));
        leave = min(leave, max(t1, t2));
    }
    const L allowance = max(leave, zero - leave) * L::splat(kReachSlack);
    const L ahead =
        both(less_equal(enter, leave + allowance), less_equal(L::splat(-kExitGrowth), leave));
    return bits(ahead) & node.present;
}

// The range of the inverse directions of a set of plain rays, axis by axis: each ray's own
// products in the tests above lie between those of the range's ends, since a correctly rounded
// product by a fixed factor is monotonic, so a few products bound the rays' tests at once.
struct InverseSpan {
    bool usable = false;  // the set is not empty and its rays are plain
    float inverse_low[3] = {0.0f, 0.0f, 0.0f};
    float inverse_high[3] = {0.0f, 0.0f, 0.0f};
    float negative_low[3] = {0.0f, 0.0f, 0.0f};
    float negative_high[3] = {0.0f, 0.0f, 0.0f};
};

// The span of culls[j] for the rays j of the mask.
InverseSpan span_of(const CullRay* culls, uint32_t rays);

// Children decided for every ray of a span at once: bit k of `all` when each ray passes child
// k, of `none` when none does; the others are left to each ray.
struct Decided {
    unsigned all = 0;
    unsigned none = 0;
};

// The ends of the rays' entry and exit parameters, as children_ahead and children_from_lamp
// find them for each ray; NaN-free lanes in `known`.
template <typename L>
struct ParameterRange {
    L enter_low, enter_high, leave_low, leave_high;
    unsigned known = 0;
};

template <typename L>
[[gnu::always_inline]] inline ParameterRange<L> parameter_range(const Inside<L>& inside,
                                                                const InverseSpan& span) {
    const L infinity = L::splat(std::numeric_limits<float>::infinity());
    ParameterRange<L> range{L::splat(0.0f) - infinity, L::splat(0.0f) - infinity, infinity,
                            infinity};
    L numbers = less_equal(infinity, infinity);
    for (int i = 0; i < 3; ++i) {
        const L a1 = inside.low[i] * L::splat(span.negative_low[i]);
        const L b1 = inside.low[i] * L::splat(span.negative_high[i]);
        const L a2 = inside.high[i] * L::splat(span.inverse_low[i]);
        const L b2 = inside.high[i] * L::splat(span.inverse_high[i]);
        // A NaN here would leave the bounds unsound (min and max take numbers only).
        numbers = both(numbers, both(both(less_equal(a1, a1), less_equal(b1, b1)),
                                     both(less_equal(a2, a2), less_equal(b2, b2))));
        const L t1_low = min(a1, b1), t1_high = max(a1, b1);
        const L t2_low = min(a2, b2), t2_high = max(a2, b2);
        range.enter_low = max(range.enter_low, min(t1_low, t2_low));
        range.enter_high = max(range.enter_high, min(t1_high, t2_high));
        range.leave_low = min(range.leave_low, max(t1_low, t2_low));
        range.leave_high = min(range.leave_high, max(t1_high, t2_high));
    }
    range.known = bits(numbers);
    return range;
}

// children_ahead for every ray of the span (rays from one origin, `inside` theirs).
template <typename L>
[[gnu::always_inline]] inline Decided decide_ahead(const CastIndex::Node& node,
                                                   const Inside<L>& inside,
                                                   const InverseSpan& span) {
    const ParameterRange<L> r = parameter_range<L>(inside, span);
    const L zero = L::splat(0.0f);
    const L growth = L::splat(kExitGrowth);
    const unsigned decided = r.known & node.present;
    Decided d;
    d.all =
        bits(both(less_equal(r.enter_high, r.leave_low * growth), less_equal(zero, r.leave_low))) &
        decided;
    d.none =
        (bits(less(r.leave_high * growth, r.enter_low)) | bits(less(r.leave_high, zero))) & decided;
    return d;
}

// children_from_lamp for every ray of the span (shadow rays toward one lamp, `inside` from
// it). The exit's allowance is at least 0 for each ray, and at most that of the largest
// magnitude of the range.
template <typename L>
[[gnu::always_inline]] inline Decided decide_from_lamp(const CastIndex::Node& node,
                                                       const Inside<L>& inside,
                                                       const InverseSpan& span) {
    const ParameterRange<L> r = parameter_range<L>(inside, span);
    const L zero = L::splat(0.0f);
    const L lowest_exit = L::splat(-kExitGrowth);
    const unsigned decided = r.known & node.present;
    const L largest_allowance = max(r.leave_high, zero - r.leave_low) * L::splat(kReachSlack);
    Decided d;
    d.all =
        bits(both(less_equal(r.enter_high, r.leave_low), less_equal(lowest_exit, r.leave_low))) &
        decided;
    d.none = (bits(less(r.leave_high + largest_allowance, r.enter_low)) |
              bits(less(r.leave_high, lowest_exit))) &
             decided;
    return d;
}

template <typename L>
unsigned test_children(const CastIndex::Node& node, const CullRay& cull) {
    return children_ahead<L>(node, inside_of<L>(node, cull), cull);
}

}  // namespace vantrel

#include "render/node_test.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "geometry/bbox.h"
#include "geometry/cull_bounds.h"

namespace vantrel {

namespace {

// Direction components this small next to the largest never move the ray off its plane
// by more than the widening.
constexpr double kFlatDirection = 1e-12;
// A shorter direction is taken as none: the whole list is walked.
constexpr double kSmallestDirection = 1e-6;

}  // namespace

void prepare_cull_ray(CullRay& cull, const Ray& ray) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    double largest_d = 0.0;
    double size = 0.0;
    bool in_range = true;
    for (int i = 0; i < 3; ++i) {
        // NaN-aware: NaN and infinity fail the range tests.
        in_range = in_range && std::fabs(o[i]) <= kLargest && std::fabs(d[i]) <= kLargest;
        largest_d = std::max(largest_d, std::fabs(d[i]));
        size += std::fabs(o[i]);
    }
    cull.usable = in_range && largest_d >= kSmallestDirection;
    if (!cull.usable) return;
    for (int i = 0; i < 3; ++i) {
        cull.origin[i] = float(o[i]);  // exact: the origin is a float
        cull.flat[i] = std::fabs(d[i]) <= kFlatDirection * largest_d;
        // A float division (the direction is a float): within u of 1 / d, as the node test's
        // allowance takes it, and quicker than one in double (0.99 of a render's time).
        cull.inverse[i] = cull.flat[i] ? 0.0f : 1.0f / float(d[i]);
        cull.negative_inverse[i] = -cull.inverse[i];
        cull.box_parallel[i] = std::fabs(d[i]) < kBoxParallelLimit;
    }
    cull.plain = !(cull.flat[0] || cull.flat[1] || cull.flat[2] || cull.box_parallel[0] ||
                   cull.box_parallel[1] || cull.box_parallel[2]);
    // Within a unit roundoff of the sum, which the node test's allowance covers.
    cull.origin_size = float(size);
}

InverseSpan span_of(const CullRay* culls, uint32_t rays) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    float low[3] = {kInfinity, kInfinity, kInfinity};
    float high[3] = {-kInfinity, -kInfinity, -kInfinity};
    bool plain = true;
    for (uint32_t m = rays; m != 0; m &= m - 1) {
        const CullRay& cull = culls[std::countr_zero(m)];
        plain = plain && cull.usable && cull.plain;
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], cull.inverse[i]);
            high[i] = std::max(high[i], cull.inverse[i]);
        }
    }
    InverseSpan span;
    span.usable = rays != 0 && plain;
    for (int i = 0; i < 3; ++i) {
        span.inverse_low[i] = low[i];
        span.inverse_high[i] = high[i];
        // Exact: each negative inverse is the inverse negated.
        span.negative_low[i] = -high[i];
        span.negative_high[i] = -low[i];
    }
    return span;
}

bool prepare_lamp_side(LampSide& side, const Vector& lamp, const Vector& low, const Vector& high,
                       double largest_distance) {
    const double l[3] = {lamp.x, lamp.y, lamp.z};
    const double lo[3] = {low.x, low.y, low.z};
    const double hi[3] = {high.x, high.y, high.z};
    double size = 0.0;
    bool in_range = largest_distance <= 3.0 * kLargest;  // NaN-aware
    for (int i = 0; i < 3; ++i) {
        in_range = in_range && std::fabs(l[i]) <= kLargest && std::fabs(lo[i]) <= kLargest &&
                   std::fabs(hi[i]) <= kLargest && lo[i] <= hi[i];
        size += std::max(std::fabs(lo[i]), std::fabs(hi[i]));
        // Exact: the points are floats.
        side.lamp[i] = float(l[i]);
        side.origins_low[i] = float(lo[i]);
        side.origins_high[i] = float(hi[i]);
    }
    if (!in_range) return false;
    // Rounded up: both only widen the margin.
    constexpr float kUp = std::numeric_limits<float>::infinity();
    side.origins_size = std::nextafter(float(size), kUp);
    side.line_offset = std::nextafter(float(4.0 * double(kUnitRoundoff) * largest_distance), kUp);
    return true;
}

unsigned children_passing(const CastIndex::Node& node, const CullRay& cull, bool portable) {
    return portable ? test_children<lanes::portable::Lanes>(node, cull)
                    : test_children<lanes::native::Lanes>(node, cull);
}

}  // namespace vantrel

#include "render/node_test.h"

#include <algorithm>
#include <cmath>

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
        cull.inverse[i] = cull.flat[i] ? 0.0f : float(1.0 / d[i]);
        cull.negative_inverse[i] = -cull.inverse[i];
        cull.box_parallel[i] = std::fabs(d[i]) < kBoxParallelLimit;
    }
    cull.plain = !(cull.flat[0] || cull.flat[1] || cull.flat[2] || cull.box_parallel[0] ||
                   cull.box_parallel[1] || cull.box_parallel[2]);
    // Within a unit roundoff of the sum, which the node test's allowance covers.
    cull.origin_size = float(size);
}

unsigned children_passing(const CastIndex::Node& node, const CullRay& cull, bool portable) {
    return portable ? test_children<lanes::portable::Lanes>(node, cull)
                    : test_children<lanes::native::Lanes>(node, cull);
}

}  // namespace vantrel

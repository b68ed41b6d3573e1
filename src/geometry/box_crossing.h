// The ray-box test of group boxes, inline for the index's leaves, which call it for most of a
// shadow ray's boxes.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "geometry/bbox.h"
#include "geometry/ray.h"
#include "geometry/scene_object.h"

namespace vantrel {

// What every box hit reports as its distance, however near or far the box is: the caster
// enters every box hit, and only needs a value that passes its near-limit test.
inline constexpr float kReportedBoxDistance = 10.0f;

// The crossings of a box by rays from one origin: whether the origin lies inside, and its
// distances to the box's planes, are worked out once for all of them.
class BoxCrossing {
  public:
    BoxCrossing(const SceneObject& box, const Vector& origin) {
        const float o[3] = {origin.x, origin.y, origin.z};
        const float lo[3] = {box.lower.x, box.lower.y, box.lower.z};
        const float hi[3] = {box.upper.x, box.upper.y, box.upper.z};
        // An origin strictly inside is a hit whatever the direction: on every axis the two slab
        // distances below differ in sign (or round to zero, or the axis counts as parallel and
        // passes), so near <= 0 <= far throughout. A shadow ray starts inside the boxes around
        // the surface it leaves, so this spares most of its box tests the divisions. NaN-aware.
        inside_ = lo[0] < o[0] && o[0] < hi[0] && lo[1] < o[1] && o[1] < hi[1] && lo[2] < o[2] &&
                  o[2] < hi[2];
        if (inside_) return;
        for (int axis = 0; axis < 3; ++axis) {
            to_lower_[axis] = double(lo[axis]) - o[axis];
            to_upper_[axis] = double(hi[axis]) - o[axis];
            // For a ray parallel to the axis's planes, the origin must lie strictly between them.
            between_[axis] = !(lo[axis] >= o[axis] || hi[axis] <= o[axis]);
        }
    }

    enum class Told { kAll, kNone, kEach };

    // Whether every ray of `mask` hits, or none does, told from the range of their directions
    // on each axis. A slab distance is a correctly rounded quotient by the direction's
    // component, monotonic in it while its sign stays, so over the rays it lies between its
    // values at the range's ends; each ray's own test is left to it where those do not decide.
    Told tell(const Ray* rays, uint32_t mask) const {
        if (inside_) return Told::kAll;
        float low[3], high[3];
        const Vector& first = rays[std::countr_zero(mask)].direction;
        low[0] = high[0] = first.x;
        low[1] = high[1] = first.y;
        low[2] = high[2] = first.z;
        bool usable = true;
        for (uint32_t m = mask; m != 0; m &= m - 1) {
            const Vector& d = rays[std::countr_zero(m)].direction;
            const float dir[3] = {d.x, d.y, d.z};
            for (int axis = 0; axis < 3; ++axis) {
                usable &= dir[axis] == dir[axis];  // NaN-aware
                low[axis] = std::min(low[axis], dir[axis]);
                high[axis] = std::max(high[axis], dir[axis]);
            }
        }
        if (!usable) return Told::kEach;
        // Bounds of near_all and far_all over the rays.
        float near_low = -kFarAway, near_high = -kFarAway;
        float far_low = kFarAway, far_high = kFarAway;
        for (int axis = 0; axis < 3; ++axis) {
            float near_axis_low, near_axis_high, far_axis_low, far_axis_high;
            if (double(low[axis]) >= kBoxParallelLimit ||
                double(high[axis]) <= -kBoxParallelLimit) {
                const float lower_a = float(to_lower_[axis] / low[axis]);
                const float lower_b = float(to_lower_[axis] / high[axis]);
                const float upper_a = float(to_upper_[axis] / low[axis]);
                const float upper_b = float(to_upper_[axis] / high[axis]);
                if (!(lower_a == lower_a && lower_b == lower_b && upper_a == upper_a &&
                      upper_b == upper_b)) {
                    return Told::kEach;
                }
                const float lower_min = std::min(lower_a, lower_b);
                const float lower_max = std::max(lower_a, lower_b);
                const float upper_min = std::min(upper_a, upper_b);
                const float upper_max = std::max(upper_a, upper_b);
                near_axis_low = std::min(lower_min, upper_min);
                near_axis_high = std::min(lower_max, upper_max);
                far_axis_low = std::max(lower_min, upper_min);
                far_axis_high = std::max(lower_max, upper_max);
            } else if (-kBoxParallelLimit < double(low[axis]) &&
                       double(high[axis]) < kBoxParallelLimit) {
                if (!between_[axis]) return Told::kNone;
                near_axis_low = near_axis_high = -kFarAway;
                far_axis_low = far_axis_high = kFarAway;
            } else {
                return Told::kEach;  // some rays parallel to the axis's planes, some not
            }
            if (axis == 0) {
                near_low = near_axis_low;
                near_high = near_axis_high;
                far_low = far_axis_low;
                far_high = far_axis_high;
            } else {
                near_low = std::max(near_low, near_axis_low);
                near_high = std::max(near_high, near_axis_high);
                far_low = std::min(far_low, far_axis_low);
                far_high = std::min(far_high, far_axis_high);
            }
        }
        if (far_high < 0.0f || near_low > far_high) return Told::kNone;
        if (far_low >= 0.0f && near_high <= far_low) return Told::kAll;
        return Told::kEach;
    }

    bool hits(const Vector& direction) const {
        if (inside_) return true;
        const float dir[3] = {direction.x, direction.y, direction.z};
        float near_all = -kFarAway;
        float far_all = kFarAway;
        for (int axis = 0; axis < 3; ++axis) {
            float near_axis, far_axis;
            if (std::fabs(double(dir[axis])) >= kBoxParallelLimit) {
                const float t1 = float(to_lower_[axis] / dir[axis]);
                const float t2 = float(to_upper_[axis] / dir[axis]);
                near_axis = t1 < t2 ? t1 : t2;
                far_axis = t1 < t2 ? t2 : t1;
                if (far_axis < 0.0f) return false;  // the slab lies wholly behind the origin
            } else {
                if (!between_[axis]) return false;
                near_axis = -kFarAway;
                far_axis = kFarAway;
            }
            if (axis == 0 || near_axis > near_all) near_all = near_axis;
            if (axis == 0 || far_axis < far_all) far_all = far_axis;
        }
        // Touching at one point (near == far) is a hit; so is an origin inside the box.
        if (far_all < 0.0f) return false;
        if (near_all > far_all) return false;
        return true;
    }

  private:
    bool inside_ = false;
    double to_lower_[3] = {};
    double to_upper_[3] = {};
    bool between_[3] = {};
};

}  // namespace vantrel

// The sphere's hit arithmetic: the kind's intersection, and the cast index's last step, which
// drops the spheres of a leaf a ray misses before their records are read. One definition, so
// both decide alike to the last bit.
#pragma once

#include <cmath>

#include "geometry/kind_support.h"
#include "geometry/ray.h"

namespace vantrel {

// The nearer hit ahead of the ray's origin, as `distance`; false for none.
inline bool sphere_hit(const Ray& ray, const Vector& centre, float radius_sq, float& distance) {
    const Vector& origin = ray.origin;
    const Vector& dir = ray.direction;

    // Quadratic a t^2 + b t + c in the ray parameter.
    // d = centre - origin, as vec_sub computes it.
    Vector d;
    d.x = float(double(centre.x) - origin.x);
    d.y = float(double(centre.y) - origin.y);
    d.z = float(double(centre.z) - origin.z);
    const float c = float((double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) - radius_sq);
    const float b = float((double(dir.x) * d.x + double(dir.y) * d.y + double(dir.z) * d.z) * -2.0);
    const float a = float(double(dir.x) * dir.x + double(dir.y) * dir.y + double(dir.z) * dir.z);
    const float disc = float(double(b) * b - (double(a) * 4.0) * c);
    if (!(disc > 0.0f)) return false;  // a touching ray misses; NaN misses too

    // The nearer root when it lies ahead, else the farther one (a ray starting inside).
    const float s = float(std::sqrt(double(disc)));
    distance = float((double(s) - b) / (double(a) + a));
    const float near_root = float(-(double(b) + s) / (double(a) + a));
    if (distance > near_root && near_root > kMinIntersectDistance) distance = near_root;
    return distance > kMinIntersectDistance;
}

}  // namespace vantrel

// The sphere's hit arithmetic: the kind's intersection, and the cast index's last step, which
// drops the spheres of a leaf a ray misses before their records are read. One definition, so
// both decide alike to the last bit.
#pragma once

#include <cmath>

#include "geometry/kind_support.h"
#include "geometry/ray.h"

namespace vantrel {

// What the hit arithmetic takes from the ray's origin and the sphere alone, so that rays from
// one origin can share it: d = centre - origin (as vec_sub computes it) and c = d.d - r^2.
struct SphereOffset {
    Vector d;
    float c = 0.0f;
};

inline SphereOffset sphere_offset(const Vector& origin, const Vector& centre, float radius_sq) {
    SphereOffset o;
    o.d.x = float(double(centre.x) - origin.x);
    o.d.y = float(double(centre.y) - origin.y);
    o.d.z = float(double(centre.z) - origin.z);
    o.c =
        float((double(o.d.x) * o.d.x + double(o.d.y) * o.d.y + double(o.d.z) * o.d.z) - radius_sq);
    return o;
}

// And what it takes from the direction alone: a = dir.dir.
inline float sphere_direction_term(const Vector& dir) {
    return float(double(dir.x) * dir.x + double(dir.y) * dir.y + double(dir.z) * dir.z);
}

// The nearer hit ahead of the ray's origin from the quadratic a t^2 + b t + c, as `distance`;
// false for none.
inline bool sphere_hit(const Vector& dir, float a, const SphereOffset& o, float& distance) {
    const float b =
        float((double(dir.x) * o.d.x + double(dir.y) * o.d.y + double(dir.z) * o.d.z) * -2.0);
    const float c = o.c;
    const float disc = float(double(b) * b - (double(a) * 4.0) * c);
    if (!(disc > 0.0f)) return false;  // a touching ray misses; NaN misses too

    // The nearer root when it lies ahead, else the farther one (a ray starting inside).
    const float s = float(std::sqrt(double(disc)));
    distance = float((double(s) - b) / (double(a) + a));
    const float near_root = float(-(double(b) + s) / (double(a) + a));
    if (distance > near_root && near_root > kMinIntersectDistance) distance = near_root;
    return distance > kMinIntersectDistance;
}

inline bool sphere_hit(const Ray& ray, const Vector& centre, float radius_sq, float& distance) {
    return sphere_hit(ray.direction, sphere_direction_term(ray.direction),
                      sphere_offset(ray.origin, centre, radius_sq), distance);
}

}  // namespace vantrel

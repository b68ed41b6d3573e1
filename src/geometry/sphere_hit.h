// The sphere's hit arithmetic: the kind's intersection, and the cast index's last step, which
// drops the spheres of a leaf a ray misses before their records are read. One definition, so
// both decide alike to the last bit.
#pragma once

#include <cmath>

#include "geometry/kind_support.h"
#include "geometry/ray.h"

namespace vantrel {

// What the hit arithmetic takes from the ray's origin and the sphere alone, so that rays from
// one origin can share it: d = centre - origin (as vec_sub computes it, kept widened to double)
// and c = d.d - r^2.
struct SphereOffset {
    double x = 0.0, y = 0.0, z = 0.0;
    float c = 0.0f;
};

inline SphereOffset sphere_offset(const Vector& origin, const Vector& centre, float radius_sq) {
    SphereOffset o;
    o.x = float(double(centre.x) - origin.x);
    o.y = float(double(centre.y) - origin.y);
    o.z = float(double(centre.z) - origin.z);
    o.c = float((o.x * o.x + o.y * o.y + o.z * o.z) - radius_sq);
    return o;
}

// And what it takes from the direction alone: the components widened to double once, and
// a = dir.dir (with 4a, as the discriminant takes it).
struct SphereDirection {
    double x = 0.0, y = 0.0, z = 0.0;
    float a = 0.0f;
    double four_a = 0.0;
};

inline SphereDirection sphere_direction(const Vector& dir) {
    SphereDirection d;
    d.x = dir.x;
    d.y = dir.y;
    d.z = dir.z;
    d.a = float(d.x * d.x + d.y * d.y + d.z * d.z);
    d.four_a = double(d.a) * 4.0;
    return d;
}

// The nearer hit ahead of the ray's origin from the quadratic a t^2 + b t + c, as `distance`;
// false for none.
inline bool sphere_hit(const SphereDirection& dir, const SphereOffset& o, float& distance) {
    const float b = float((dir.x * o.x + dir.y * o.y + dir.z * o.z) * -2.0);
    const float c = o.c;
    const float disc = float(double(b) * b - dir.four_a * c);
    if (!(disc > 0.0f)) return false;  // a touching ray misses; NaN misses too

    // The nearer root when it lies ahead, else the farther one (a ray starting inside).
    const float a = dir.a;
    const float s = float(std::sqrt(double(disc)));
    distance = float((double(s) - b) / (double(a) + a));
    const float near_root = float(-(double(b) + s) / (double(a) + a));
    if (distance > near_root && near_root > kMinIntersectDistance) distance = near_root;
    return distance > kMinIntersectDistance;
}

inline bool sphere_hit(const Ray& ray, const Vector& centre, float radius_sq, float& distance) {
    return sphere_hit(sphere_direction(ray.direction), sphere_offset(ray.origin, centre, radius_sq),
                      distance);
}

}  // namespace vantrel

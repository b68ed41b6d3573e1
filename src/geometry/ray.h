// Rays and the hits a cast finds.
#pragma once

#include "base/vector.h"

namespace vantrel {

struct SceneObject;

// Where a search starts: farther than any hit (1e15 held in single precision). Also the
// bound the box computations start from.
inline constexpr float kFarAway = 1e15f;

// The points origin + t * direction, t > 0; the direction has any length (a shadow ray reaches
// its lamp at t = 1).
struct Ray {
    Vector origin;
    Vector direction;
    bool inside = false;  // travelling inside a transparent object
};

// origin + t * direction, per component direction * t + origin.
inline void point_along(Vector& dst, const Vector& origin, const Vector& direction, float t) {
    dst.x = float(double(direction.x) * t + origin.x);
    dst.y = float(double(direction.y) * t + origin.y);
    dst.z = float(double(direction.z) * t + origin.z);
}

inline void point_on_ray(Vector& dst, const Ray& ray, float t) {
    point_along(dst, ray.origin, ray.direction, t);
}

// The nearest object a cast found and the ray parameter there; no object: nothing was hit
// (or, for a shadow ray, nothing blocks the lamp) and the distance is kFarAway.
struct Hit {
    const SceneObject* object = nullptr;
    float distance = kFarAway;
};

}  // namespace vantrel

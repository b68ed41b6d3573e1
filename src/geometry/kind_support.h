// What the kind files share: the near limit of their intersections, the named fillers for the
// operations a kind does not have, and the operations several kinds use alike.
#pragma once

#include <bit>
#include <cstdint>

#include "base/vector.h"
#include "geometry/scene_object.h"

namespace vantrel {

// Smallest ray parameter the sphere and the quadric accept, and the planar kinds' limit for a
// ray running parallel to their plane. Compared in double, as the constant is; the cast applies
// its own single-precision limit (kMinCastDistance) afterwards.
inline constexpr double kMinIntersectDistance = 0.001;

// Fillers, one per slot signature: a kind without the operation must never be asked for it
// (class 6, code 9999).
bool unsupported_operation(const Ray&, const SceneObject&, float&);
bool unsupported_operation(const Ray&, const SceneObject&, float, float&);
void unsupported_operation(Vector&, const SceneObject&, const Vector&);
void unsupported_operation(Vector&, Vector&, const SceneObject&);
void unsupported_operation(const SceneObject&, const Vector&, float&, float&, int);
void unsupported_operation(SceneObject&, const Vector&);
// Kinds with nothing to prepare, and kinds the cast index never skips.
void no_preparation(SceneObject&);
bool no_cull_bounds(const SceneObject&, CullBounds&);
// Kinds whose intersection is not a plain sphere's.
bool no_exact_sphere(const SceneObject&, Vector&, float&);

// The intersect-beyond slot of a kind that has no shortcut: its intersection, then the limit.
template <KindOperations::IntersectFunction& kind_intersect>
bool intersect_then_limit(const Ray& ray, const SceneObject& object, float limit, float& distance) {
    return kind_intersect(ray, object, distance) && distance > limit;
}

// The intersect-rays-beyond slot of a kind with nothing to share between rays from one origin:
// its intersect-beyond, ray by ray.
template <KindOperations::IntersectBeyondFunction& kind_intersect_beyond>
uint32_t each_ray_beyond(const Ray* rays, uint32_t mask, const SceneObject& object, float limit,
                         float* distances) {
    uint32_t hits = 0;
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        if (kind_intersect_beyond(rays[j], object, limit, distances[j])) hits |= 1u << j;
    }
    return hits;
}

// The offset of every kind whose edges, axes and box limits are relative to its location.
void translate_location(SceneObject& object, const Vector& displacement);

// Finds u and v with p = u*a + v*b, using the first nonzero determinant of a and b
// (class 3: code 700 when none is, 701 when b is zero).
void solve_in_basis(const Vector& a, const Vector& b, const Vector& p, float& u, float& v,
                    float d_xy, float d_xz, float d_yz);

}  // namespace vantrel

// The per-kind operations that fill the KindOperations table: intersections, normals,
// preparation, surface coordinates, extents, offsets and scaling.
#pragma once

#include "base/vector.h"
#include "geometry/scene_object.h"

namespace vantrel {

// Smallest ray parameter the sphere and the quadric accept, and the planar kinds' limit for a
// ray running parallel to their plane. Compared in double, as the constant is.
inline constexpr double kMinHitDistance = 0.001;

// Intersections: nonzero for a hit; `distance` is meaningful only then.
int sphere_intersect(const Ray& ray, const SceneObject& object, float& distance);
int parallelogram_intersect(const Ray& ray, const SceneObject& object, float& distance);
int triangle_intersect(const Ray& ray, const SceneObject& object, float& distance);
int ring_intersect(const Ray& ray, const SceneObject& object, float& distance);
int quadric_intersect(const Ray& ray, const SceneObject& object, float& distance);
int box_intersect(const Ray& ray, const SceneObject& box, float& distance);

// Unit normals at a hit point, not turned towards the ray.
void sphere_normal(Vector& normal, const SceneObject& object, const Vector& point);
void planar_normal(Vector& normal, const SceneObject& object, const Vector& point);
void quadric_normal(Vector& normal, const SceneObject& object, const Vector& point);

// Derived values for intersection, written once before rendering.
void sphere_prepare(SceneObject& object);
void planar_prepare(SceneObject& object);
void quadric_prepare(SceneObject& object);

// Surface coordinates (u, v). Mode 0: scene length units; mode 1 (planar kinds only):
// multiples of the edge vectors.
void sphere_surface_position(const SceneObject& object, const Vector& point, float& u, float& v,
                             int mode);
void planar_surface_position(const SceneObject& object, const Vector& point, float& u, float& v,
                             int mode);
void quadric_surface_position(const SceneObject& object, const Vector& point, float& u, float& v,
                              int mode);

// Finds u and v with p = u*a + v*b, using the first nonzero determinant of a and b
// (class 3: code 700 when none is, 701 when b is zero).
void solve_in_basis(const Vector& a, const Vector& b, const Vector& p, float& u, float& v,
                    float d_xy, float d_xz, float d_yz);

// Axis-aligned boxes enclosing an object.
void box_extent(Vector& lower, Vector& upper, const SceneObject& object);
void sphere_extent(Vector& lower, Vector& upper, const SceneObject& object);
void parallelogram_extent(Vector& lower, Vector& upper, const SceneObject& object);
void triangle_extent(Vector& lower, Vector& upper, const SceneObject& object);
void ring_extent(Vector& lower, Vector& upper, const SceneObject& object);
void quadric_extent(Vector& lower, Vector& upper, const SceneObject& object);

// Moving and scaling instance copies.
void translate_object(SceneObject& object, const Vector& displacement);
void box_offset(SceneObject& object, const Vector& displacement);
void sphere_scale(SceneObject& object, const Vector& factors);
void planar_scale(SceneObject& object, const Vector& factors);
void quadric_scale(SceneObject& object, const Vector& factors);
void box_scale(SceneObject& object, const Vector& factors);

}  // namespace vantrel

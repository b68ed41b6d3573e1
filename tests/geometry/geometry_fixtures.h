// Small builders for geometry tests: objects made directly in a Scene, as the readers would.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "base/diagnostics.h"
#include "fatal_error_support.h"
#include "geometry/kind_support.h"
#include "geometry/scene_object.h"
#include "scene/scene.h"

namespace vantrel::testing {

inline Ray make_ray(const Vector& origin, const Vector& direction) {
    return Ray{origin, direction, false};
}

inline SceneObject* make_sphere(Scene& scene, const Vector& centre, float radius) {
    SceneObject* s = scene.create_object(KIND_SPHERE);
    s->location = centre;
    s->vect1 = {radius, 0.0f, 0.0f};
    return s;
}

inline SceneObject* make_planar(Scene& scene, ObjectKind kind, const Vector& corner,
                                const Vector& v1, const Vector& v2) {
    SceneObject* p = scene.create_object(kind);
    p->location = corner;
    p->vect1 = v1;
    p->vect2 = v2;
    return p;
}

inline SceneObject* make_ring(Scene& scene, const Vector& centre, const Vector& axis1,
                              const Vector& axis2, float inner, float outer) {
    SceneObject* r = make_planar(scene, KIND_RING, centre, axis1, axis2);
    r->vect3 = {inner, outer, 0.0f};
    return r;
}

// Defaults as the QUADRATIC statement has them: axis (0, 1, 0), box +-10 about the centre.
inline SceneObject* make_quadric(Scene& scene, const Vector& centre, const Vector& k, float d,
                                 const Vector& axis = {0.0f, 1.0f, 0.0f},
                                 const Vector& lower = {-10.0f, -10.0f, -10.0f},
                                 const Vector& upper = {10.0f, 10.0f, 10.0f}) {
    SceneObject* q = scene.create_object(KIND_QUADRATIC);
    q->location = centre;
    q->vect1 = axis;
    q->vect2 = k;
    q->cterm = d;
    q->lower = lower;
    q->upper = upper;
    return q;
}

inline SceneObject* prepared(SceneObject* object) {
    prepare(*object);
    return object;
}

// Runs `action` and checks that it fails with the given class and code.
}  // namespace vantrel::testing

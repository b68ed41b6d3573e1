// The one record for every object kind, the kind codes and the operation table.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/color_info.h"
#include "base/vector.h"
#include "geometry/ray.h"

namespace vantrel {

struct Pattern;

enum ObjectKind : int16_t {
    KIND_NONE = 0,
    KIND_LINE = 1,
    KIND_SPHERE = 2,
    KIND_PARALLELOGRAM = 3,
    KIND_TRIANGLE = 4,
    KIND_LAMP = 5,
    KIND_OBSERVER = 6,
    KIND_UNUSED = 7,
    KIND_SKY = 8,
    KIND_BBOX = 9,
    KIND_RING = 10,
    KIND_QUADRATIC = 11,
};
constexpr int kKindCount = 12;

// Values that only `prepare` writes; each kind reads only its own group, so the groups share
// their storage (a record per object matters when a scene holds millions).
struct PlanarDerived {
    float det_xy = 0.0f;
    float det_xz = 0.0f;
    float det_yz = 0.0f;
    float plane_offset = 0.0f;
    float len1_sq = 0.0f;
    float len2_sq = 0.0f;
    Vector plane_normal;
};

struct SphereDerived {
    float radius_sq = 0.0f;
};

// The turn and tilt of a quadric's axis, and the rotation they stand for.
struct QuadricDerived {
    float turn_cos = 0.0f;
    float turn_sin = 0.0f;
    float tilt_cos = 0.0f;
    float tilt_sin = 0.0f;
    bool turned = false;        // false for the default axis: no transform at all
    float to_frame[3][3] = {};  // world -> quadric frame (rows); its transpose goes back
};

union DerivedValues {
    DerivedValues() : quadric{} {}  // the largest group: zeroes the whole block

    QuadricDerived quadric;
    PlanarDerived planar;
    SphereDerived sphere;
};
static_assert(std::is_trivially_copyable_v<DerivedValues>);
static_assert(sizeof(QuadricDerived) >= sizeof(PlanarDerived) &&
              sizeof(QuadricDerived) >= sizeof(SphereDerived));

struct SceneObject {
    ObjectKind kind = KIND_NONE;
    const char* name = nullptr;
    Vector location;
    Vector vect1;
    Vector vect2;
    Vector vect3;
    Vector lower;
    Vector upper;
    float cterm = 0.0f;
    float xmult = 0.0f;
    float ymult = 0.0f;
    ColorInfo color_info;
    DerivedValues derived;
    SceneObject* next = nullptr;
    SceneObject* child = nullptr;
    const Pattern* pattern = nullptr;
    const Pattern* remove_pattern = nullptr;
};

// The seven operations of every kind. Rows hold a named filler where a kind has no operation.
struct KindOperations {
    int (*intersect)(const Ray& ray, const SceneObject& object, float& distance);
    void (*normal)(Vector& normal, const SceneObject& object, const Vector& point);
    void (*extent)(Vector& lower, Vector& upper, const SceneObject& object);
    void (*pattern_position)(const SceneObject& object, const Vector& point, float& u, float& v,
                             int mode);
    void (*prepare)(SceneObject& object);
    void (*offset)(SceneObject& object, const Vector& displacement);
    void (*scale)(SceneObject& object, const Vector& factors);
};

// The row of a kind; a kind outside 0..11 gets the row of fillers.
const KindOperations& kind_operations(int kind);

// Thin dispatchers: nobody else indexes the table.
inline int intersect(const Ray& ray, const SceneObject& object, float& distance) {
    return kind_operations(object.kind).intersect(ray, object, distance);
}
inline void normal(Vector& n, const SceneObject& object, const Vector& point) {
    kind_operations(object.kind).normal(n, object, point);
}
inline void extent(Vector& lower, Vector& upper, const SceneObject& object) {
    kind_operations(object.kind).extent(lower, upper, object);
}
inline void pattern_position(const SceneObject& object, const Vector& point, float& u, float& v,
                             int mode) {
    kind_operations(object.kind).pattern_position(object, point, u, v, mode);
}
inline void prepare(SceneObject& object) {
    kind_operations(object.kind).prepare(object);
}
inline void offset(SceneObject& object, const Vector& d) {
    kind_operations(object.kind).offset(object, d);
}
inline void scale(SceneObject& object, const Vector& s) {
    kind_operations(object.kind).scale(object, s);
}

// Runs `prepare` over the tree in pre-order (object, its children, then its later siblings).
void prepare_objects(SceneObject* first);

}  // namespace vantrel

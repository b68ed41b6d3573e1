// The one record for every object kind, the kind codes and the operation table.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "base/color_info.h"
#include "base/vector.h"
#include "geometry/cull_bounds.h"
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

// The fields keep the names of the data model; what each holds depends on the kind. `kind` sits
// beside the floats, where it fills what would otherwise be padding.
struct SceneObject {
    const char* name = nullptr;
    Vector location;  // centre (sphere, lamp, ring, quadric), corner (planar), eye (observer)
    // Sphere: (radius, 0, 0). Lamp: (radius, light distance DIST, 0). Parallelogram, triangle:
    // the first edge. Ring: the first unit axis. Quadric: the unit axis. Observer: the view
    // direction.
    Vector vect1;
    Vector vect2;  // the second edge or axis; quadric: coefficients (A, B, C); observer: UP
    Vector vect3;  // ring: (inner radius, outer radius, 0)
    Vector lower;  // quadric: clipping box relative to the centre; group box: its bounds
    Vector upper;
    float cterm = 0.0f;  // quadric: D
    float xmult = 0.0f;  // pattern multipliers
    float ymult = 0.0f;
    ObjectKind kind = KIND_NONE;
    // Shared with every record of the same attributes (Scene::share_color_info), never null.
    const ColorInfo* color_info = &kDefaultColorInfo;
    DerivedValues derived;
    SceneObject* next = nullptr;
    SceneObject* child = nullptr;
    const Pattern* pattern = nullptr;
    const Pattern* remove_pattern = nullptr;
};

// Named views of the fields whose meaning depends on the kind, for the code outside the kinds'
// own files: the readers fill a record through them, the renderer reads it.
// Sphere and lamp: the radius. Lamp: the light's distance DIST as well.
inline float sphere_radius(const SceneObject& object) {
    return object.vect1.x;
}
inline void set_sphere_radius(SceneObject& object, float radius) {
    object.vect1 = Vector{radius, 0.0f, 0.0f};
}
inline float lamp_distance(const SceneObject& object) {
    return object.vect1.y;
}
inline void set_lamp_size(SceneObject& object, float radius, float distance) {
    object.vect1 = Vector{radius, distance, 0.0f};
}
// Parallelogram, triangle: the two edges from the corner. Ring: its two unit axes.
inline Vector& first_edge(SceneObject& object) {
    return object.vect1;
}
inline const Vector& first_edge(const SceneObject& object) {
    return object.vect1;
}
inline Vector& second_edge(SceneObject& object) {
    return object.vect2;
}
inline const Vector& second_edge(const SceneObject& object) {
    return object.vect2;
}
// Ring: the inner and outer radius.
inline float& inner_radius(SceneObject& object) {
    return object.vect3.x;
}
inline float inner_radius(const SceneObject& object) {
    return object.vect3.x;
}
inline float& outer_radius(SceneObject& object) {
    return object.vect3.y;
}
inline float outer_radius(const SceneObject& object) {
    return object.vect3.y;
}
// Quadric: the axis, the coefficients (A, B, C) and the constant D; its clipping box is
// `lower` and `upper`.
inline Vector& quadric_axis(SceneObject& object) {
    return object.vect1;
}
inline const Vector& quadric_axis(const SceneObject& object) {
    return object.vect1;
}
inline Vector& quadric_coefficients(SceneObject& object) {
    return object.vect2;
}
inline const Vector& quadric_coefficients(const SceneObject& object) {
    return object.vect2;
}
inline float& quadric_constant(SceneObject& object) {
    return object.cterm;
}
inline float quadric_constant(const SceneObject& object) {
    return object.cterm;
}
// Observer: the view direction (LOOKAT - POSITION) and UP.
inline Vector& view_direction(SceneObject& object) {
    return object.vect1;
}
inline const Vector& view_direction(const SceneObject& object) {
    return object.vect1;
}
inline Vector& up_direction(SceneObject& object) {
    return object.vect2;
}
inline const Vector& up_direction(const SceneObject& object) {
    return object.vect2;
}
// Everything that places and shapes an object, whatever its kind: location, the vectors, the
// box limits and the constant (not its pattern multipliers, attributes, links or derived values).
inline void copy_shape(SceneObject& to, const SceneObject& from) {
    to.location = from.location;
    to.vect1 = from.vect1;
    to.vect2 = from.vect2;
    to.vect3 = from.vect3;
    to.lower = from.lower;
    to.upper = from.upper;
    to.cterm = from.cterm;
}

// When the cast index decides a member of the kind that sits in a leaf: at the leaf, when its
// intersection is a pure function of the ray that cannot fail once it has cull bounds (the
// walk then takes the hit, or skips the miss, without testing again), or at its visit.
enum class LeafTest : bool { kAtVisit, kAtLeaf };

// What a kind knows, one slot per operation. A kind without an operation fills its slot with a
// named filler (kind_support.h). The slots are taken as references to functions, so a row that
// leaves one out, or gives null, does not compile.
struct KindOperations {
    using IntersectFunction = bool(const Ray& ray, const SceneObject& object, float& distance);
    using IntersectBeyondFunction = bool(const Ray& ray, const SceneObject& object, float limit,
                                         float& distance);
    using IntersectRaysBeyondFunction = uint32_t(const Ray* rays, uint32_t mask,
                                                 const SceneObject& object, float limit,
                                                 float* distances);
    using NormalFunction = void(Vector& normal, const SceneObject& object, const Vector& point);
    using ExtentFunction = void(Vector& lower, Vector& upper, const SceneObject& object);
    using SurfacePositionFunction = void(const SceneObject& object, const Vector& point, float& u,
                                         float& v, int mode);
    using PrepareFunction = void(SceneObject& object);
    using MoveFunction = void(SceneObject& object, const Vector& amount);
    using BoundsFunction = bool(const SceneObject& object, CullBounds& bounds);
    using ExactSphereFunction = bool(const SceneObject& object, Vector& centre, float& radius_sq);

    constexpr KindOperations(ObjectKind kind_, IntersectFunction& intersect_,
                             IntersectBeyondFunction& intersect_beyond_,
                             IntersectRaysBeyondFunction& intersect_rays_beyond_,
                             NormalFunction& normal_, ExtentFunction& extent_,
                             SurfacePositionFunction& surface_position_, PrepareFunction& prepare_,
                             MoveFunction& offset_, MoveFunction& scale_,
                             BoundsFunction& cull_bounds_, ExactSphereFunction& exact_sphere_,
                             LeafTest leaf_test_)
        : kind(kind_),
          intersect(&intersect_),
          intersect_beyond(&intersect_beyond_),
          intersect_rays_beyond(&intersect_rays_beyond_),
          normal(&normal_),
          extent(&extent_),
          surface_position(&surface_position_),
          prepare(&prepare_),
          offset(&offset_),
          scale(&scale_),
          cull_bounds(&cull_bounds_),
          exact_sphere(&exact_sphere_),
          leaf_test(leaf_test_) {}

    ObjectKind kind;
    // True for a hit beyond the kind's near limit; `distance` is meaningful only then.
    IntersectFunction* intersect;
    // The same for a caller that drops hits not beyond `limit` (and NaN distances): true only for
    // a hit beyond it. A kind may skip work for the hits it would drop.
    IntersectBeyondFunction* intersect_beyond;
    // intersect_beyond for the rays rays[j] of each bit j of `mask`, which share their origin
    // bit for bit: the mask of those that hit, each one's distance in distances[j]. The same
    // answers and distances, with what depends on the origin alone worked out once.
    IntersectRaysBeyondFunction* intersect_rays_beyond;
    // Unit normal at a hit point, not turned towards the ray.
    NormalFunction* normal;
    // An axis-aligned box enclosing the object.
    ExtentFunction* extent;
    // Surface coordinates (u, v). Mode 0: scene length units; mode 1 (planar kinds only):
    // multiples of the edge vectors.
    SurfacePositionFunction* surface_position;
    // Derived values for intersection, written once before rendering.
    PrepareFunction* prepare;
    // Moving and scaling instance copies.
    MoveFunction* offset;
    MoveFunction* scale;
    // Bounds the cast index may trust; false keeps the object out of the index (always tested).
    BoundsFunction* cull_bounds;
    // The centre and squared radius whose sphere hit (sphere_hit.h) is the kind's intersection
    // to the last bit, so that a caller holding them can find a hit without the record; false
    // for a kind whose intersection is another.
    ExactSphereFunction* exact_sphere;
    LeafTest leaf_test;
};

// The rows, each defined in its kind's file, their slots in the order of the constructor:
// kind, intersect, intersect beyond, intersect rays beyond, normal, extent, surface position,
// prepare, offset, scale, cull bounds, exact sphere, leaf test.
extern const KindOperations kNoGeometry;  // kinds that are never cast at
extern const KindOperations kSphereOperations;
extern const KindOperations kLampOperations;
extern const KindOperations kParallelogramOperations;
extern const KindOperations kTriangleOperations;
extern const KindOperations kRingOperations;
extern const KindOperations kQuadricOperations;
extern const KindOperations kBoxOperations;

// A row of the table: a reference, so that the table cannot hold an empty one.
struct KindRow {
    const KindOperations& operations;
};

// Indexed by ObjectKind: one row for every code 0..11; with one missing it does not compile.
inline constexpr std::array<KindRow, kKindCount> kKindRows = {{
    {kNoGeometry},               // 0: no kind
    {kNoGeometry},               // KIND_LINE
    {kSphereOperations},         // KIND_SPHERE
    {kParallelogramOperations},  // KIND_PARALLELOGRAM
    {kTriangleOperations},       // KIND_TRIANGLE
    {kLampOperations},           // KIND_LAMP
    {kNoGeometry},               // KIND_OBSERVER
    {kNoGeometry},               // 7: no kind
    {kNoGeometry},               // KIND_SKY
    {kBoxOperations},            // KIND_BBOX
    {kRingOperations},           // KIND_RING
    {kQuadricOperations},        // KIND_QUADRATIC
}};

// The row of a kind; a kind outside 0..11 gets the row of fillers.
inline const KindOperations& kind_operations(int kind) {
    if (kind < 0 || kind >= kKindCount) return kNoGeometry;
    return kKindRows[static_cast<size_t>(kind)].operations;
}

// Thin dispatchers: nobody else indexes the table.
inline bool intersect(const Ray& ray, const SceneObject& object, float& distance) {
    return kind_operations(object.kind).intersect(ray, object, distance);
}
inline bool intersect_beyond(const Ray& ray, const SceneObject& object, float limit,
                             float& distance) {
    return kind_operations(object.kind).intersect_beyond(ray, object, limit, distance);
}
inline uint32_t intersect_rays_beyond(const Ray* rays, uint32_t mask, const SceneObject& object,
                                      float limit, float* distances) {
    return kind_operations(object.kind).intersect_rays_beyond(rays, mask, object, limit, distances);
}
inline bool tested_in_leaf(const SceneObject& object) {
    return kind_operations(object.kind).leaf_test == LeafTest::kAtLeaf;
}
inline void normal(Vector& n, const SceneObject& object, const Vector& point) {
    kind_operations(object.kind).normal(n, object, point);
}
inline void extent(Vector& lower, Vector& upper, const SceneObject& object) {
    kind_operations(object.kind).extent(lower, upper, object);
}
inline void pattern_position(const SceneObject& object, const Vector& point, float& u, float& v,
                             int mode) {
    kind_operations(object.kind).surface_position(object, point, u, v, mode);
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
inline bool cull_bounds(const SceneObject& object, CullBounds& bounds) {
    return kind_operations(object.kind).cull_bounds(object, bounds);
}
inline bool exact_sphere(const SceneObject& object, Vector& centre, float& radius_sq) {
    return kind_operations(object.kind).exact_sphere(object, centre, radius_sq);
}

// Runs `prepare` over the tree in pre-order (object, its children, then its later siblings).
void prepare_objects(SceneObject* first);

}  // namespace vantrel

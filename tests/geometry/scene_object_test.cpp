/*
 * Checks the dispatch from an object's kind code to its row of operations, and the rules that the
 * rows share. The free functions such as intersect, normal and extent are called on objects of
 * many kinds, while other tests call the rows directly to reach the kind checks inside them.
 * Further tests cover default rays and hits, the exact-sphere shortcut, and prepare_objects
 * walking a linked tree. Failures are told apart by the code given to expect_fatal, so each
 * expected number identifies one particular check.
 */
#include "geometry/scene_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "geometry/bbox.h"
#include "geometry/geometry_fixtures.h"
#include "geometry/kind_support.h"
#include "geometry/sphere_hit.h"
#include "scene/scene.h"

namespace vantrel {
namespace {

using testing::expect_fatal;
using testing::make_planar;
using testing::make_quadric;
using testing::make_ray;
using testing::make_ring;
using testing::make_sphere;

// Rays are their own type: an object record can no longer be handed to an operation as a ray.
static_assert(!std::is_convertible_v<SceneObject, Ray>);
// Ruling out the conversion is not enough, since a parameter could itself be changed to accept a
// SceneObject. These two require the whole call to be ill-formed, so such a change stops the
// build.
static_assert(!std::is_invocable_v<decltype(point_on_ray), Vector&, const SceneObject&, float>);
static_assert(
    !std::is_invocable_v<decltype(intersect), const SceneObject&, const SceneObject&, float&>);

TEST(SceneObject, RayHitAndPointOnRay) {
    const Ray ray;
    EXPECT_FALSE(ray.inside);
    EXPECT_EQ(ray.origin, (Vector{}));
    EXPECT_EQ(ray.direction, (Vector{}));
    const Hit none;
    EXPECT_EQ(none.object, nullptr);
    EXPECT_EQ(none.distance, 1e15f);

    Vector p;
    point_on_ray(p, make_ray({1, 2, 3}, {1, 0, -1}), 2);
    EXPECT_EQ(p, (Vector{3, 2, 1}));
    // Per component direction * t + origin, rounded once to single precision.
    point_on_ray(p, make_ray({1e8f, 0, 0}, {1, 0.1f, 0}), 3);
    // Floats near 1e8 are 8 apart, so the step of 3 is lost in rounding and the expected x is 1e8
    // itself. The expected values are computed in double and then cast, to round just once.
    EXPECT_EQ(p, (Vector{float(1e8 + 3.0), float(double(0.1f) * 3), 0}));
}

// Rows that hold the filler fail with 9999; prepare on them does nothing.
TEST(SceneObject, FillersOfTheTable) {
    Scene scene;
    const Ray ray = make_ray({0, 0, 0}, {0, 0, 1});
    Vector a, b;
    float t = 0, u = 0, v = 0;
    // These kinds have no geometry. Operations that would need some must stop, while prepare has
    // to return quietly for the same objects.
    for (const ObjectKind kind : {KIND_NONE, KIND_LINE, KIND_OBSERVER, KIND_UNUSED, KIND_SKY}) {
        SCOPED_TRACE(kind);
        SceneObject* object = scene.create_object(kind);
        expect_fatal([&] { intersect(ray, *object, t); }, kProgrammerConfusion, 9999);
        expect_fatal([&] { normal(a, *object, a); }, kProgrammerConfusion, 9999);
        expect_fatal([&] { extent(a, b, *object); }, kProgrammerConfusion, 9999);
        expect_fatal([&] { pattern_position(*object, a, u, v, 0); }, kProgrammerConfusion, 9999);
        expect_fatal([&] { offset(*object, a); }, kProgrammerConfusion, 9999);
        expect_fatal([&] { scale(*object, a); }, kProgrammerConfusion, 9999);
        prepare(*object);
    }
    // Boxes have no normal and no surface; lamps are spheres that are never patterned or moved.
    SceneObject* box = scene.create_object(KIND_BBOX);
    expect_fatal([&] { normal(a, *box, a); }, kProgrammerConfusion, 9999);
    expect_fatal([&] { pattern_position(*box, a, u, v, 0); }, kProgrammerConfusion, 9999);
    // A nonzero corner makes it visible if prepare wrote to the box.
    box->lower = {1, 2, 3};
    prepare(*box);
    EXPECT_EQ(box->lower, (Vector{1, 2, 3}));
    SceneObject* lamp = scene.create_object(KIND_LAMP);
    lamp->location = {1, 1, 1};
    lamp->vect1 = {2, 5, 0};
    // A lamp's extent is its location plus and minus vect1.x: 1 - 2 = -1 and 1 + 2 = 3 on each
    // axis. The 5 in vect1.y has no part in it, or the bounds would be wider.
    extent(a, b, *lamp);
    EXPECT_EQ(a, (Vector{-1, -1, -1}));
    EXPECT_EQ(b, (Vector{3, 3, 3}));
    prepare(*lamp);  // nothing to prepare: lamps never enter the object tree
    EXPECT_EQ(lamp->vect1, (Vector{2, 5, 0}));
    expect_fatal([&] { pattern_position(*lamp, a, u, v, 0); }, kProgrammerConfusion, 9999);
    expect_fatal([&] { offset(*lamp, a); }, kProgrammerConfusion, 9999);
    expect_fatal([&] { scale(*lamp, a); }, kProgrammerConfusion, 9999);
    // Every other code has the row of its own kind.
    const std::pair<ObjectKind, const KindOperations*> rows[] = {
        {KIND_SPHERE, &kSphereOperations},     {KIND_PARALLELOGRAM, &kParallelogramOperations},
        {KIND_TRIANGLE, &kTriangleOperations}, {KIND_LAMP, &kLampOperations},
        {KIND_BBOX, &kBoxOperations},          {KIND_RING, &kRingOperations},
        {KIND_QUADRATIC, &kQuadricOperations},
    };
    for (const auto& [kind, row] : rows) {
        // Addresses are compared, so the lookup must return the shared row itself and not a copy
        // with equal contents. The row's own kind field is checked too, as it could disagree with
        // the code that leads to it.
        EXPECT_EQ(&kind_operations(kind), row) << kind;
        EXPECT_EQ(row->kind, kind);
    }
    // Kind codes outside the table get the fillers too.
    EXPECT_EQ(kind_operations(12).prepare, kind_operations(KIND_SKY).prepare);
    // The code -1 tests the lower end of the range, as 12 does the upper; a lookup that checked
    // only one end would index outside the table.
    EXPECT_EQ(kind_operations(-1).intersect, kind_operations(KIND_SKY).intersect);
}

// Each code's row is its own kind's, or the filler for the codes that are never cast at: a row
// put at the wrong code, or a geometric kind left with the filler, fails here.
TEST(SceneObject, EveryCodeHasItsOwnRowOrTheFiller) {
    const std::set<int> no_geometry = {KIND_NONE, KIND_LINE, KIND_OBSERVER, KIND_UNUSED, KIND_SKY};
    // The loop runs over the whole table, so a newly added code fails here until it has a row
    // carrying its own kind or is listed in no_geometry with the filler.
    for (int code = 0; code < kKindCount; ++code) {
        SCOPED_TRACE(code);
        const KindOperations& row = kKindRows[size_t(code)].operations;
        EXPECT_EQ(&kind_operations(code), &row);
        if (no_geometry.count(code) != 0) {
            EXPECT_EQ(&row, &kNoGeometry);
        } else {
            EXPECT_NE(&row, &kNoGeometry);
            EXPECT_EQ(row.kind, code);
        }
    }
}

// Only the sphere offers an exact sphere, and its hit is the sphere's intersection to the bit.
TEST(SceneObject, ExactSphereIsTheSpheresOwnHit) {
    Scene scene;
    SceneObject* sphere = make_sphere(scene, {1, 2, 3}, 1.7f);
    prepare(*sphere);
    Vector centre;
    float radius_sq = 0.0f;
    ASSERT_TRUE(exact_sphere(*sphere, centre, radius_sq));
    EXPECT_EQ(centre, sphere->location);
    EXPECT_EQ(radius_sq, sphere->derived.sphere.radius_sq);
    // The rays cover different situations: the first and last pass through the sphere, the second
    // starts at its centre, and the third misses. For the third, the squared distance from centre
    // to line is 69 - 1 = 68, far above the squared radius of about 2.89. The directions are not
    // all of unit length, so both routines must treat length alike.
    for (const Ray& ray : {make_ray({0, 0, -5}, {0.2f, 0.4f, 1}), make_ray({1, 2, 3}, {0, 1, 0}),
                           make_ray({0, 0, -5}, {1, 0, 0}), make_ray({5, 5, 5}, {-1, -1, -0.9f})}) {
        // The two start values differ so that a distance left unwritten by both routines cannot
        // pass as a match. Distances are compared only after a hit, and with exact equality,
        // because the shortcut may not differ from intersect even in the last bit.
        float expected = -1.0f, found = -2.0f;
        const bool hit = intersect(ray, *sphere, expected);
        EXPECT_EQ(sphere_hit(ray, centre, radius_sq, found), hit);
        if (hit) {
            EXPECT_EQ(found, expected);
        }
    }

    // A lamp also has a centre and a radius, which makes it the likeliest kind to be mistaken for
    // an exact sphere; it must still be turned down.
    SceneObject* lamp = scene.create_object(KIND_LAMP);
    lamp->vect1 = {1, 5, 0};
    const SceneObject* others[] = {
        lamp,
        make_planar(scene, KIND_PARALLELOGRAM, {}, {1, 0, 0}, {0, 1, 0}),
        make_planar(scene, KIND_TRIANGLE, {}, {1, 0, 0}, {0, 1, 0}),
        make_ring(scene, {}, {1, 0, 0}, {0, 1, 0}, 1, 2),
        make_quadric(scene, {}, {1, 1, 1}, 1),
        scene.create_object(KIND_BBOX),
        scene.create_object(KIND_SKY),
    };
    for (const SceneObject* other : others) {
        SCOPED_TRACE(other->kind);
        EXPECT_FALSE(exact_sphere(*other, centre, radius_sq));
    }
}

// Every operation refuses a kind it does not serve, with its own code.
TEST(SceneObject, KindChecks) {
    Scene scene;
    const Ray ray = make_ray({0, 0, 0}, {0, 0, 1});
    const SceneObject& wrong = *scene.create_object(KIND_SKY);  // served by no operation
    const SceneObject& lamp = *scene.create_object(KIND_LAMP);
    // prepare, offset and scale modify their object, so their cases need non-const ones.
    SceneObject& mutable_wrong = *scene.create_object(KIND_OBSERVER);
    SceneObject& mutable_lamp = *scene.create_object(KIND_LAMP);
    const SceneObject& sphere = *make_sphere(scene, {}, 1);
    const SceneObject& quad = *make_planar(scene, KIND_PARALLELOGRAM, {}, {1, 0, 0}, {0, 1, 0});
    const SceneObject& tri = *make_planar(scene, KIND_TRIANGLE, {}, {1, 0, 0}, {0, 1, 0});
    const SceneObject& ring = *make_ring(scene, {}, {1, 0, 0}, {0, 1, 0}, 1, 2);
    const SceneObject& quadric = *make_quadric(scene, {}, {1, 1, 1}, 1);
    const SceneObject& box = *scene.create_object(KIND_BBOX);
    Vector a, b;
    float t = 0, u = 0, v = 0;
    struct Case {
        std::string name;
        std::function<void()> action;
        int code;
    };
    // The rows are called directly because the normal dispatch picks the row from the object's
    // kind and would not reach these checks. Intersection and extent tell the planar kinds apart:
    // a triangle given to the parallelogram row stops with 306 or 103. The lambdas capture by
    // reference, so they must run while the objects and outputs above are still in scope.
    const std::vector<Case> cases = {
        {"box test: box", [&] { kBoxOperations.intersect(ray, sphere, t); }, 302},
        {"sphere intersect: box", [&] { kSphereOperations.intersect(ray, box, t); }, 310},
        {"ring intersect: object", [&] { kRingOperations.intersect(ray, quad, t); }, 304},
        {"parallelogram intersect: object",
         [&] { kParallelogramOperations.intersect(ray, tri, t); }, 306},
        {"triangle intersect: object", [&] { kTriangleOperations.intersect(ray, quad, t); }, 308},
        {"sphere intersect: object", [&] { kSphereOperations.intersect(ray, quadric, t); }, 310},
        {"quadric intersect: object", [&] { kQuadricOperations.intersect(ray, sphere, t); }, 312},
        {"sphere normal", [&] { kSphereOperations.normal(a, quadric, a); }, 501},
        {"planar normal", [&] { kParallelogramOperations.normal(a, sphere, a); }, 502},
        {"quadric normal", [&] { kQuadricOperations.normal(a, ring, a); }, 503},
        {"planar surface", [&] { kParallelogramOperations.surface_position(sphere, a, u, v, 0); },
         702},
        {"sphere surface of a lamp", [&] { kSphereOperations.surface_position(lamp, a, u, v, 0); },
         703},
        {"sphere prepare of a lamp", [&] { kSphereOperations.prepare(mutable_lamp); }, 901},
        {"planar prepare", [&] { kParallelogramOperations.prepare(mutable_wrong); }, 902},
        {"quadric prepare", [&] { kQuadricOperations.prepare(mutable_wrong); }, 903},
        {"box offset", [&] { kBoxOperations.offset(mutable_wrong, a); }, 1302},
        {"sphere scale of a lamp", [&] { kSphereOperations.scale(mutable_lamp, a); }, 1401},
        {"planar scale", [&] { kParallelogramOperations.scale(mutable_wrong, a); }, 1402},
        {"quadric scale", [&] { kQuadricOperations.scale(mutable_wrong, a); }, 1403},
        {"box scale", [&] { kBoxOperations.scale(mutable_wrong, a); }, 1404},
        {"box extent", [&] { kBoxOperations.extent(a, b, wrong); }, 101},
        {"sphere extent", [&] { kSphereOperations.extent(a, b, wrong); }, 102},
        {"parallelogram extent", [&] { kParallelogramOperations.extent(a, b, tri); }, 103},
        {"triangle extent", [&] { kTriangleOperations.extent(a, b, quad); }, 104},
        {"ring extent", [&] { kRingOperations.extent(a, b, quad); }, 105},
        {"quadric extent", [&] { kQuadricOperations.extent(a, b, wrong); }, 106},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_fatal(c.action, kProgrammerConfusion, c.code);
    }
    // The quadric's surface position serves whatever it is given.
    kQuadricOperations.surface_position(sphere, {1, 2, 3}, u, v, 0);
    // No kind check stops the sphere here. It sits at the origin, so subtracting its location
    // leaves the point's x, 1, as u.
    EXPECT_EQ(u, 1.0f);
}

TEST(SceneObject, PrepareObjectsVisitsTheWholeTree) {
    Scene scene;
    // world: quadric -> box{ sphere -> box{ ring } } -> parallelogram
    SceneObject* ring = make_ring(scene, {}, {1, 0, 0}, {0, 1, 0}, 1, 2);
    SceneObject* inner = scene.create_object(KIND_BBOX);
    // child leads into a box and next to the following sibling. The links must be in place before
    // prepare_objects runs, since it finds the objects only through them.
    inner->child = ring;
    SceneObject* sphere = make_sphere(scene, {}, 3);
    sphere->next = inner;
    SceneObject* outer = scene.create_object(KIND_BBOX);
    outer->child = sphere;
    SceneObject* quad = make_planar(scene, KIND_PARALLELOGRAM, {}, {2, 0, 0}, {0, 3, 0});
    outer->next = quad;
    SceneObject* quadric = make_quadric(scene, {}, {1, 1, 1}, 1, {0, 2, 0});
    quadric->next = outer;
    // Starting at the quadric, the walk has to go down two boxes to reach the ring, then come back
    // up and continue along next to the parallelogram. One derived value for each shape shows that
    // it was visited: the axis (0, 2, 0) shrinks to (0, 1, 0), the radius 3 gives 9, the ring's
    // edges give the normal (0, 0, 1), and the parallelogram gives 2 * 3 = 6.
    prepare_objects(quadric);
    EXPECT_EQ(quadric->vect1, (Vector{0, 1, 0}));
    EXPECT_EQ(sphere->derived.sphere.radius_sq, 9.0f);
    EXPECT_EQ(ring->derived.planar.plane_normal, (Vector{0, 0, 1}));
    EXPECT_EQ(quad->derived.planar.det_xy, 6.0f);

    // Only boxes may hold children.
    SceneObject* parent = make_sphere(scene, {}, 1);
    parent->child = make_sphere(scene, {}, 1);
    // Both spheres are valid on their own; the child link under a kind that is not a box is what
    // triggers 802.
    expect_fatal([&] { prepare_objects(parent); }, kProgrammerConfusion, 802);
}

}  // namespace
}  // namespace vantrel

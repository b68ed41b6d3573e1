/*
 * Checks the boxes put around scene objects: the extent of a single object, the bounds gathered
 * through nested groups, and the ray test against a box. The first two tests build objects in a
 * Scene and compare corners worked out by hand. The ray tests set the box corners directly and
 * compare intersect with listed answers or with slab_test, a second copy of the arithmetic kept
 * here as the reference.
 */
#include "geometry/bbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/geometry_fixtures.h"
#include "geometry/scene_object.h"
#include "scene/scene.h"

namespace vantrel {
namespace {

using testing::expect_fatal;
using testing::make_planar;
using testing::make_quadric;
using testing::make_ray;
using testing::make_ring;
using testing::make_sphere;

// None of these objects goes through prepare, so extent has to answer from the plain fields set
// here and by the builders.
TEST(Extent, EveryKind) {
    Scene scene;
    SceneObject* box = scene.create_object(KIND_BBOX);
    box->lower = {-1, -2, -3};
    box->upper = {4, 5, 6};
    struct Case {
        std::string name;
        const SceneObject* object;
        Vector lower, upper;
    };
    // The parallelogram's corners are (1,0,0), (-1,1,0), (1,0,3) and (-1,1,3), hence -1..1, 0..1
    // and 0..3. The ring lies flat in z, yet its box still reaches from 3 - 2 to 3 + 2 there,
    // because the radius is applied on each axis.
    const std::vector<Case> cases = {
        {"sphere", make_sphere(scene, {1, 1, 1}, 2), {-1, -1, -1}, {3, 3, 3}},
        {"parallelogram: all four corners",
         make_planar(scene, KIND_PARALLELOGRAM, {1, 0, 0}, {-2, 1, 0}, {0, 0, 3}),
         {-1, 0, 0},
         {1, 1, 3}},
        {"triangle: three corners",
         make_planar(scene, KIND_TRIANGLE, {0, 0, 0}, {1, 2, 0}, {-1, 0, -3}),
         {-1, 0, -3},
         {1, 2, 0}},
        {"ring: cube of the outer radius",
         make_ring(scene, {1, 2, 3}, {1, 0, 0}, {0, 1, 0}, 1, 2),
         {-1, 0, 1},
         {3, 4, 5}},
        {"quadric: its box about the centre",
         make_quadric(scene, {1, 1, 1}, {1, 1, 1}, 1, {0, 1, 0}, {-1, -2, -3}, {1, 2, 3}),
         {0, -1, -2},
         {2, 3, 4}},
        {"box", box, {-1, -2, -3}, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector lower, upper;
        extent(lower, upper, *c.object);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    }
}

TEST(ComputeBoxBounds, NestedGroups) {
    Scene scene;
    // world: box A { box B { sphere r1 at (5,0,0) } -> sphere r2 at (1,1,1) } -> box C { tri }
    SceneObject* far_sphere = make_sphere(scene, {5, 0, 0}, 1);
    SceneObject* inner = scene.create_object(KIND_BBOX);
    inner->child = far_sphere;
    // A next link joins members of the same group, so this sphere belongs to outer and must not
    // widen inner's box.
    inner->next = make_sphere(scene, {1, 1, 1}, 2);
    SceneObject* outer = scene.create_object(KIND_BBOX);
    outer->child = inner;
    SceneObject* sibling = scene.create_object(KIND_BBOX);
    sibling->child = make_planar(scene, KIND_TRIANGLE, {0, 0, -7}, {1, 0, 0}, {0, 1, 0});
    // Linked beside outer, not below it: the single call on outer has to fill in this box too.
    outer->next = sibling;

    compute_box_bounds(outer);
    EXPECT_EQ(inner->lower, (Vector{4, -1, -1}));
    EXPECT_EQ(inner->upper, (Vector{6, 1, 1}));
    // The union of inner's box with the second sphere, which spans -1 to 3 on each axis: x runs
    // from min(4, -1) to max(6, 3). Inner's corners must therefore be known before outer's are
    // taken.
    EXPECT_EQ(outer->lower, (Vector{-1, -1, -1}));
    EXPECT_EQ(outer->upper, (Vector{6, 3, 3}));
    EXPECT_EQ(sibling->lower, (Vector{0, 0, -7}));
    EXPECT_EQ(sibling->upper, (Vector{1, 1, -7}));

    // A child hung on an object that is not a box stops with a fatal error instead of being
    // skipped.
    SceneObject* parent = make_sphere(scene, {}, 1);
    parent->child = make_sphere(scene, {}, 1);
    expect_fatal([&] { compute_box_bounds(parent); }, kProgrammerConfusion, 801);
}

TEST(BoxIntersect, SlabTest) {
    Scene scene;
    SceneObject* box = scene.create_object(KIND_BBOX);
    box->lower = {-1, -1, -1};
    box->upper = {1, 1, 1};
    struct Case {
        std::string name;
        Vector origin, direction;
        bool hit;
    };
    // The edge row gives x the interval 1..3 and y the interval -1..1, which meet at 1 and count
    // as a hit; starting 0.01 higher ends y at 0.99, before x begins. The 0.0009f rows show that
    // such a component counts as parallel: dividing by it from the lower x plane would give about
    // 0..2222 and turn that miss into a hit.
    const std::vector<Case> cases = {
        {"straight on", {0, 0, -5}, {0, 0, 1}, true},
        {"origin inside", {0, 0, 0}, {1, 0, 0}, true},
        {"box behind the origin", {0, 0, 5}, {0, 0, 1}, false},
        {"passing beside it", {3, 0, -5}, {0.1f, 0, 1}, false},
        {"parallel to x, origin between the x planes", {-0.5f, 0, -5}, {0.0009f, 0, 1}, true},
        {"parallel to x, origin on the lower x plane", {-1, 0, -5}, {0.0009f, 0, 1}, false},
        {"parallel to x, origin on the upper x plane", {1, 0, -5}, {-0.0009f, 0, 1}, false},
        {"grazing an edge: near equals far", {-2, 0, 0}, {1, 1, 0}, true},
        {"just past the edge", {-2, 0.01f, 0}, {1, 1, 0}, false},
        {"diagonal through a corner region", {-3, -3, -3}, {1, 1, 1}, true},
        {"far away, non-unit direction", {0, 0, -500}, {0, 0, 0.5f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ray ray = make_ray(c.origin, c.direction);
        // Starts at 0 so that the 10 checked below has to be written by intersect, on a miss as
        // well.
        float distance = 0;
        EXPECT_EQ(intersect(ray, *box, distance) != 0, c.hit);
        EXPECT_EQ(distance, 10.0f);  // whatever the answer
    }
}

// The slab test with its divisions on every axis, as the box test makes it for an origin that
// is not strictly inside.
bool slab_test(const Vector& o, const Vector& d, const Vector& lower, const Vector& upper) {
    const float origin[3] = {o.x, o.y, o.z};
    const float dir[3] = {d.x, d.y, d.z};
    const float lo[3] = {lower.x, lower.y, lower.z};
    const float hi[3] = {upper.x, upper.y, upper.z};
    float near_all = -kFarAway, far_all = kFarAway;
    for (int axis = 0; axis < 3; ++axis) {
        // A parallel axis that passes its containment check keeps these wide limits and so does
        // not narrow the result.
        float near_axis = -kFarAway, far_axis = kFarAway;
        // A NaN component fails this comparison and takes the parallel branch, so it is never
        // divided by.
        if (std::fabs(double(dir[axis])) >= kBoxParallelLimit) {
            // Subtracted and divided in double, then rounded once to float; the order of
            // operations matters when answers are compared at a face.
            const float t1 = float((double(lo[axis]) - origin[axis]) / dir[axis]);
            const float t2 = float((double(hi[axis]) - origin[axis]) / dir[axis]);
            near_axis = t1 < t2 ? t1 : t2;
            far_axis = t1 < t2 ? t2 : t1;
            // The far plane lies behind the origin, so no later axis can turn this into a hit.
            if (far_axis < 0.0f) return false;
        } else if (lo[axis] >= origin[axis] || hi[axis] <= origin[axis]) {
            return false;
        }
        // The first axis replaces the starting values outright, even where its own limits lie
        // outside plus or minus kFarAway.
        if (axis == 0 || near_axis > near_all) near_all = near_axis;
        if (axis == 0 || far_axis < far_all) far_all = far_axis;
    }
    return far_all >= 0.0f && near_all <= far_all;
}

// An origin strictly inside a box is a hit without the divisions, whatever the direction: the
// same answer as the full slab test for directions zero, tiny, huge, infinite or NaN, and for
// origins a float step inside each face. An origin on a face is still decided by the slab test
// (a ray along the face from it misses).
TEST(BoxIntersect, OriginStrictlyInsideHitsWhateverTheDirection) {
    Scene scene;
    SceneObject* box = scene.create_object(KIND_BBOX);
    // The faces differ widely in size, from 1e-30 to 3e7, so a float step inside them ranges from
    // minute to whole units.
    box->lower = {-1, 2, 1e-30f};
    box->upper = {1, 2.5f, 3e7f};
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float huge = std::numeric_limits<float>::max();
    const std::vector<Vector> directions = {
        {0, 0, 0},          {1, 0, 0},        {0, -1, 0},
        {0, 0, 1},          {tiny, -tiny, 0}, {huge, huge, -huge},
        {inf, 0, 0},        {-inf, inf, 1},   {nan, 0, 1},
        {1, nan, nan},      {0.0009f, 1, 0},  {-0.0009f, 0.0009f, 0.0009f},
        {1e-20f, 1e20f, 1}, {3, -4, 5},       {-1e-3f, 1e-3f, -1e-3f},
    };
    // Gives the neighbouring float of the first argument towards the second; swapping the two
    // steps down from an upper face.
    auto inside = [](float lo, float hi) { return std::nextafter(lo, hi); };
    const std::vector<Vector> origins = {
        {0, 2.25f, 5},
        {inside(-1, 1), inside(2, 3), inside(1e-30f, 1)},
        {inside(1, -1), inside(2.5f, 2), inside(3e7f, 0)},
        {inside(-1, 1), inside(2.5f, 2), 1},
    };
    for (const Vector& origin : origins) {
        for (const Vector& direction : directions) {
            SCOPED_TRACE(::testing::Message() << "from (" << origin.x << ", " << origin.y << ", "
                                              << origin.z << ") along (" << direction.x << ", "
                                              << direction.y << ", " << direction.z << ")");
            // The reference must itself say hit first; otherwise agreement with the shortcut would
            // prove nothing.
            EXPECT_TRUE(slab_test(origin, direction, box->lower, box->upper));
            float distance = 0;
            EXPECT_TRUE(intersect(make_ray(origin, direction), *box, distance));
            EXPECT_EQ(distance, 10.0f);
        }
    }
    // On a face: not strictly inside, so the slab test decides, and along the face it misses.
    struct FaceCase {
        std::string name;
        Vector origin, direction;
    };
    // Along a face the matching component is 0, and the strict containment check rejects an origin
    // equal to the plane. The leaving row is still a hit: its x interval is -2..0, and a far limit
    // of zero is accepted.
    const std::vector<FaceCase> faces = {
        {"on the lower y face, along it", {0, 2, 5}, {1, 0, 0}},
        {"on the upper x face, along it", {1, 2.25f, 5}, {0, 0, -1}},
        {"on the lower x face, leaving", {-1, 2.25f, 5}, {-1, 0, 0}},
        {"on the upper z face, entering", {0, 2.25f, 3e7f}, {0, 0, -1}},
        {"on an edge, along it", {-1, 2, 5}, {0, 0, 1}},
    };
    for (const FaceCase& c : faces) {
        SCOPED_TRACE(c.name);
        float distance = 0;
        EXPECT_EQ(intersect(make_ray(c.origin, c.direction), *box, distance) != 0,
                  slab_test(c.origin, c.direction, box->lower, box->upper));
    }
    // Pins one answer outright, since the loop above only shows that the two calculations agree.
    float distance = 0;
    EXPECT_FALSE(intersect(make_ray({0, 2, 5}, {1, 0, 0}), *box, distance));
}

}  // namespace
}  // namespace vantrel

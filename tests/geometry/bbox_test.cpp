#include "geometry/bbox.h"

#include <gtest/gtest.h>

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
    inner->next = make_sphere(scene, {1, 1, 1}, 2);
    SceneObject* outer = scene.create_object(KIND_BBOX);
    outer->child = inner;
    SceneObject* sibling = scene.create_object(KIND_BBOX);
    sibling->child = make_planar(scene, KIND_TRIANGLE, {0, 0, -7}, {1, 0, 0}, {0, 1, 0});
    outer->next = sibling;

    compute_box_bounds(outer);
    EXPECT_EQ(inner->lower, (Vector{4, -1, -1}));
    EXPECT_EQ(inner->upper, (Vector{6, 1, 1}));
    EXPECT_EQ(outer->lower, (Vector{-1, -1, -1}));
    EXPECT_EQ(outer->upper, (Vector{6, 3, 3}));
    EXPECT_EQ(sibling->lower, (Vector{0, 0, -7}));
    EXPECT_EQ(sibling->upper, (Vector{1, 1, -7}));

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
        float distance = 0;
        EXPECT_EQ(intersect(ray, *box, distance) != 0, c.hit);
        EXPECT_EQ(distance, 10.0f);  // whatever the answer
    }
}

}  // namespace
}  // namespace vantrel

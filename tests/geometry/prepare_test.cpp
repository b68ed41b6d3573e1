/*
 * Checks the values that preparation derives for planar shapes, spheres and quadrics, and the two
 * surface coordinates that pattern_position computes from a point. Objects are built in a local
 * Scene, mostly passed through prepared, then read through their derived fields or handed to
 * pattern_position with a mode. The expected numbers are small enough to work out by hand. Calls
 * that must stop are wrapped in expect_fatal together with the error kind and code they have to
 * report.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/geometry_fixtures.h"
#include "geometry/kind_support.h"
#include "geometry/scene_object.h"
#include "scene/scene.h"

namespace vantrel {
namespace {

using testing::expect_fatal;
using testing::make_planar;
using testing::make_quadric;
using testing::make_ring;
using testing::make_sphere;
using testing::prepared;

TEST(PlanarPrepare, StoresPlaneEdgesAndDeterminants) {
    Scene scene;
    const SceneObject* p =
        prepared(make_planar(scene, KIND_PARALLELOGRAM, {0, 0, 0}, {2, 0, 0}, {0, 3, 0}));
    const DerivedValues& d = p->derived;
    // The normal is the cross product V1 x V2 brought to unit length: (2, 0, 0) x (0, 3, 0) = (0,
    // 0, 6), which becomes (0, 0, 1). det_xy keeps the unscaled 2 * 3 - 0 * 0 = 6, and the other
    // determinants vanish because both edges have z = 0.
    EXPECT_EQ(d.planar.plane_normal, (Vector{0, 0, 1}));
    EXPECT_EQ(d.planar.plane_offset, 0.0f);
    EXPECT_EQ(d.planar.len1_sq, 4.0f);
    EXPECT_EQ(d.planar.len2_sq, 9.0f);
    EXPECT_EQ(d.planar.det_xy, 6.0f);
    EXPECT_EQ(d.planar.det_xz, 0.0f);
    EXPECT_EQ(d.planar.det_yz, 0.0f);

    const SceneObject* lifted =
        prepared(make_planar(scene, KIND_TRIANGLE, {1, 2, 3}, {0, 1, 0}, {1, 0, 0}));
    // Edge order decides which way the normal points: (0, 1, 0) x (1, 0, 0) = (0, 0, -1). The
    // offset is the dot product of normal and corner without a sign change, here -1 * 3 = -3.
    EXPECT_EQ(lifted->derived.planar.plane_normal, (Vector{0, 0, -1}));
    EXPECT_EQ(lifted->derived.planar.plane_offset, -3.0f);
}

TEST(PlanarSurfacePosition, SolvesInTheEdgeBasis) {
    Scene scene;
    struct Case {
        const char* name;
        Vector corner, v1, v2, point;
        float u1, v1_, u0, v0;  // mode 1, then mode 0
    };
    const Case cases[] = {
        {"first determinant", {0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 1.5f, 0}, 0.5f, 0.5f, 1, 1.5f},
        {"det_xz fallback, v from V2.z",
         {0, 0, 0},
         {2, 0, 0},
         {0, 0, 3},
         {1, 0, 1.5f},
         0.5f,
         0.5f,
         1,
         1.5f},
        {"det_yz fallback, v from V2.y", {0, 0, 0}, {0, 0, 2}, {0, 1, 0}, {0, 1, 1}, 0.5f, 1, 1, 1},
        {"relative to the corner",
         {1, 1, 1},
         {2, 0, 0},
         {0, 3, 0},
         {2, 2.5f, 1},
         0.5f,
         0.5f,
         1,
         1.5f},
        {"unit ring axes: both modes agree",
         {0, 0, 0},
         {1, 0, 0},
         {0, 1, 0},
         {-0.25f, 0.75f, 0},
         -0.25f,
         0.75f,
         -0.25f,
         0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneObject* p =
            prepared(make_planar(scene, KIND_PARALLELOGRAM, c.corner, c.v1, c.v2));
        float u = 0, v = 0;
        // Mode 1 yields fractions of the edges, and mode 0 multiplies those by the edge lengths.
        // In the first case (1, 1.5, 0) lies halfway along both edges, so (0.5, 0.5) turns into
        // (0.5 * 2, 0.5 * 3) = (1, 1.5).
        pattern_position(*p, c.point, u, v, 1);
        EXPECT_FLOAT_EQ(u, c.u1);
        EXPECT_FLOAT_EQ(v, c.v1_);
        pattern_position(*p, c.point, u, v, 0);
        EXPECT_FLOAT_EQ(u, c.u0);
        EXPECT_FLOAT_EQ(v, c.v0);
    }
    const SceneObject* ring = prepared(make_ring(scene, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 2));
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    pattern_position(*ring, {0.3f, 1.7f, 0}, u0, v0, 0);
    pattern_position(*ring, {0.3f, 1.7f, 0}, u1, v1, 1);
    // Both axes have length 1, so scaling by edge length changes nothing and the modes must agree
    // exactly, not just within a tolerance.
    EXPECT_EQ(u0, u1);
    EXPECT_EQ(v0, v1);
}

TEST(SolveInBasis, DegenerateBasesStop) {
    float u = 0, v = 0;
    // Parallel edges: no usable determinant.
    expect_fatal(
        [&] {
            solve_in_basis({1, 0, 0}, {2, 0, 0}, {1, 0, 0}, u, v, 0, 0, 0);
        },
        kIllegalObjectType, 700);
    // A usable determinant but a zero second edge.
    expect_fatal(
        [&] {
            // The determinants are arguments, so a 1 can be passed although a zero edge really
            // gives 0 for all three. Those true values would lead to the 700 stop above instead of
            // this one.
            solve_in_basis({1, 0, 0}, {0, 0, 0}, {1, 0, 0}, u, v, 1, 0, 0);
        },
        kIllegalObjectType, 701);
}

TEST(SphereSurfacePosition, ArcLengthsAroundZAndAboveTheEquator) {
    Scene scene;
    const SceneObject* s = prepared(make_sphere(scene, {0, 0, 0}, 2));
    EXPECT_EQ(s->derived.sphere.radius_sq, 4.0f);
    struct Case {
        const char* name;
        Vector point;
        float u, v;
    };
    // With radius 2, u is the angle around z times the radius and v the angle above the equator
    // times the radius. +y gives (pi/2 * 2, 0). At the poles x and y are both 0 and the angle
    // counts as -pi/2, where atan2(0, 0) would give 0.
    const Case cases[] = {
        {"+y", {0, 2, 0}, float(1.570796f * 2.0), 0},
        {"negative x axis maps to -pi", {-2, 0, 0}, float(-3.1415926535 * 2), 0},
        {"north pole: angle of (0, 0)", {0, 0, 2}, float(-1.570796f * 2.0), float(1.570796f * 2.0)},
        {"south pole", {0, 0, -2}, float(-1.570796f * 2.0), float(-1.570796f * 2.0)},
        {"+x", {2, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 1 makes sure that an expected 0 was really written by the call.
        float u = 1, v = 1;
        pattern_position(*s, c.point, u, v, 0);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(v, c.v);
    }
    float u = 0, v = 0;
    expect_fatal([&] { pattern_position(*s, {0, 0, 0}, u, v, 0); }, kProgrammerConfusion, 704);
}

TEST(QuadricPrepare, NormalisesTheAxisAndStoresTurnAndTilt) {
    Scene scene;
    struct Case {
        const char* name;
        Vector axis;
        Vector unit_axis;
        float turn_cos, turn_sin, tilt_cos, tilt_sin;
        bool turned;
    };
    const float h = float(1 / std::sqrt(2.0));
    // The turn is the direction of the axis within the xz plane, the tilt its rise towards y. For
    // (1, 1, 0) the unit axis is (h, h, 0): the horizontal part has length h, so tilt_cos = h,
    // tilt_sin = h and turn_cos = h / h = 1. An axis along y has no horizontal part and stores 0
    // for both turn values; only +y leaves turned false.
    const Case cases[] = {
        {"default", {0, 1, 0}, {0, 1, 0}, 0, 0, 0, 1, false},
        {"(0, 5, 0) is the default", {0, 5, 0}, {0, 1, 0}, 0, 0, 0, 1, false},
        {"+x", {3, 0, 0}, {1, 0, 0}, 1, 0, 1, 0, true},
        {"+z", {0, 0, 2}, {0, 0, 1}, 0, 1, 1, 0, true},
        {"-y", {0, -1, 0}, {0, -1, 0}, 0, 0, 0, -1, true},
        {"(1, 1, 0)", {1, 1, 0}, {h, h, 0}, 1, 0, h, h, true},
        // turn_cos is never negative; the axis itself decides the rotation.
        {"-x", {-1, 0, 0}, {-1, 0, 0}, 1, 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneObject* q = prepared(make_quadric(scene, {0, 0, 0}, {1, 1, 1}, 1, c.axis));
        const DerivedValues& d = q->derived;
        EXPECT_FLOAT_EQ(q->vect1.x, c.unit_axis.x);
        EXPECT_FLOAT_EQ(q->vect1.y, c.unit_axis.y);
        EXPECT_FLOAT_EQ(q->vect1.z, c.unit_axis.z);
        EXPECT_FLOAT_EQ(d.quadric.turn_cos, c.turn_cos);
        EXPECT_FLOAT_EQ(d.quadric.turn_sin, c.turn_sin);
        EXPECT_FLOAT_EQ(d.quadric.tilt_cos, c.tilt_cos);
        EXPECT_FLOAT_EQ(d.quadric.tilt_sin, c.tilt_sin);
        EXPECT_EQ(d.quadric.turned, c.turned);
    }
    const SceneObject* q = make_quadric(scene, {1, 2, 3}, {1, 1, 1}, 1);
    float u = 0, v = 0;
    // This quadric was not prepared, as the position needs only its location: (4, 6, 8) - (1, 2,
    // 3) = (3, 4, 5), of which x and y become u and v.
    pattern_position(*q, {4, 6, 8}, u, v, 0);
    EXPECT_EQ(u, 3.0f);
    EXPECT_EQ(v, 4.0f);
}

}  // namespace
}  // namespace vantrel

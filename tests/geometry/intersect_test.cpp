#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "geometry/geometry_fixtures.h"
#include "geometry/kind_support.h"
#include "geometry/scene_object.h"
#include "scene/scene.h"

namespace vantrel {
namespace {

using testing::make_planar;
using testing::make_quadric;
using testing::make_ray;
using testing::make_ring;
using testing::make_sphere;
using testing::prepared;

// One ray against one object. The distance is counted in multiples of the direction as given, so
// it equals a length only for a unit direction.
struct HitCase {
    std::string name;
    const SceneObject* object;
    Vector origin;
    Vector direction;
    bool hit;
    float distance;  // checked for hits only
};

// Every case goes through the kind table, so the rows are exercised with the operations.
void check_cases(const std::vector<HitCase>& cases) {
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Ray ray = make_ray(c.origin, c.direction);
        // An unlikely starting value: a hit that forgets to write its distance fails the
        // comparison below.
        float distance = -12345.0f;
        const int result = intersect(ray, *c.object, distance);
        EXPECT_EQ(result != 0, c.hit);
        if (c.hit) {
            // Allows a few float steps of rounding, unlike the exact comparisons used where two
            // code paths must agree.
            EXPECT_FLOAT_EQ(distance, c.distance);
        }
    }
}

TEST(PrimitiveIntersect, Spheres) {
    Scene scene;
    // Centre at z = 5 with radius 1, so a ray along z from the origin crosses at 4 and 6.
    const SceneObject* sphere = prepared(make_sphere(scene, {0, 0, 5}, 1));
    // The near root wins unless it lies behind the origin. The touching ray is a miss here,
    // whereas a quadric accepts one. With direction (0, 0, 2) the crossing at z = 4 is reached
    // after 2 steps, not 4.
    check_cases({
        {"from outside: the near root", sphere, {0, 0, 0}, {0, 0, 1}, true, 4},
        {"from the centre: the far root", sphere, {0, 0, 5}, {0, 0, 1}, true, 1},
        {"pointing away: both roots behind", sphere, {0, 0, 0}, {0, 0, -1}, false, 0},
        {"touching ray misses", sphere, {1, 0, 0}, {0, 0, 1}, false, 0},
        {"distance counts multiples of the direction", sphere, {0, 0, 0}, {0, 0, 2}, true, 2},
        {"zero direction", sphere, {0, 0, 0}, {0, 0, 0}, false, 0},
    });
    // A lamp answers as a sphere of its RADIUS.
    SceneObject* lamp = scene.create_object(KIND_LAMP);
    lamp->location = {0, 0, 5};
    lamp->vect1 = {1, 0, 0};
    // The lamp does not go through prepared; its derived sphere record is written directly and has
    // to match the radius in vect1.
    lamp->derived.sphere = SphereDerived{1.0f};
    check_cases({{"lamp", lamp, {0, 0, 0}, {0, 0, 1}, true, 4}});
}

TEST(PrimitiveIntersect, ParallelogramsAndTriangles) {
    Scene scene;
    // A unit square and the triangle on the same corner and edges, so the same ray can show where
    // the two shapes differ.
    const SceneObject* quad =
        prepared(make_planar(scene, KIND_PARALLELOGRAM, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    const SceneObject* tri =
        prepared(make_planar(scene, KIND_TRIANGLE, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    const Vector down{0, 0, -1};
    // The point (0.9, 0.9) has u + v = 1.8, inside the square but past the triangle's limit of 1.
    // A crossing behind the origin still counts as a hit, with distance -1, so a caller that wants
    // hits ahead must apply its own limit. The ray with z component 0.0009 starts in the plane at
    // (0.5, 0.5) and would hit at distance 0 if it were not treated as parallel.
    check_cases({
        {"parallelogram centre", quad, {0.5f, 0.5f, 1}, down, true, 1},
        {"parallelogram far corner region", quad, {0.9f, 0.9f, 1}, down, true, 1},
        {"triangle misses u + v = 1.8", tri, {0.9f, 0.9f, 1}, down, false, 0},
        {"triangle inside", tri, {0.2f, 0.3f, 1}, down, true, 1},
        {"triangle hypotenuse is inclusive", tri, {0.5f, 0.5f, 1}, down, true, 1},
        {"edge u = 1 is inclusive", quad, {1, 0.5f, 1}, down, true, 1},
        {"corner u = v = 0 is inclusive", tri, {0, 0, 1}, down, true, 1},
        {"just outside u = 1", quad, {1.01f, 0.5f, 1}, down, false, 0},
        {"negative v", quad, {0.5f, -0.01f, 1}, down, false, 0},
        {"plane behind the origin: reported at -1", quad, {0.5f, 0.5f, -1}, down, true, -1},
        {"parallel ray inside the plane", quad, {0.5f, 0.5f, 0}, {1, 0, 0.0009f}, false, 0},
        {"slanted ray", quad, {0, 0, 2}, {0.25f, 0.25f, -1}, true, 2},
    });
}

TEST(PrimitiveIntersect, Rings) {
    Scene scene;
    // Inner radius 1 and outer radius 2, in the plane z = 0.
    const SceneObject* ring = prepared(make_ring(scene, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1, 2));
    // Its axes are y and z, which shows that the radius is measured in the ring's own plane and
    // from its own centre.
    const SceneObject* moved = prepared(make_ring(scene, {3, 1, 0}, {0, 1, 0}, {0, 0, 1}, 1, 2));
    const Vector down{0, 0, -1};
    // Both radii belong to the ring. The diagonal ray lands at (1, 1), about 1.41 from the centre.
    // For the moved ring the ray starts 1.5 above the centre in z and travels 2 in x to reach the
    // plane at x = 3.
    check_cases({
        {"between the radii", ring, {1.5f, 0, 1}, down, true, 1},
        {"inside the hole", ring, {0.5f, 0, 1}, down, false, 0},
        {"beyond the rim", ring, {2.5f, 0, 1}, down, false, 0},
        {"on the inner radius", ring, {1, 0, 1}, down, true, 1},
        {"on the outer radius", ring, {0, -2, 1}, down, true, 1},
        {"diagonal", ring, {1, 1, 3}, down, true, 3},
        {"off-centre ring in the y-z plane", moved, {5, 1, 1.5f}, {-1, 0, 0}, true, 2},
        {"its hole", moved, {5, 1.5f, 0}, {-1, 0, 0}, false, 0},
    });
}

TEST(PrimitiveIntersect, DegenerateObjectsMissWithoutFailing) {
    Scene scene;
    // Parallel edges: NaN normal. Zero ring axis: NaN values. Zero quadric axis: NaN frame.
    const SceneObject* flat =
        prepared(make_planar(scene, KIND_PARALLELOGRAM, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}));
    // With an inner radius of 0 and an outer of 5, the ray below would hit at radius 0.5 if the
    // axis were usable, so the miss comes from the NaN values alone.
    SceneObject* ring = make_ring(scene, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0, 5);
    // Normalising the zero axis is what brings in the NaN; it must come before prepare, so that
    // the derived data is built from it.
    vec_normalize(ring->vect1);
    prepare(*ring);
    const SceneObject* quadric = prepared(make_quadric(scene, {0, 0, 0}, {1, 1, 1}, 4, {0, 0, 0}));
    // Comparisons with NaN are false. Range checks therefore have to be written so that a failed
    // comparison means a miss; a check that only rejects values outside the range would let these
    // objects through.
    check_cases({
        {"parallel edges", flat, {0.5f, 0, 1}, {0, 0, -1}, false, 0},
        {"zero ring axis", ring, {0, 0.5f, 1}, {0, 0, -1}, false, 0},
        {"zero quadric axis", quadric, {0, 0, -10}, {0, 0, 1}, false, 0},
    });
}

// The cast's intersection for objects without a REMOVE pattern drops hits not beyond its near
// limit, and planar kinds drop them before solving their coordinates: for every kind and random
// rays (many with the crossing behind or at the origin) it must agree with the intersection
// followed by the limit, distance and all, and a degenerate object must still miss.
TEST(PrimitiveIntersect, IntersectBeyondIsTheIntersectionThenTheLimit) {
    Scene scene;
    // The last object has parallel edges and must miss on both paths; the others are sound shapes
    // near the origin.
    const std::vector<const SceneObject*> objects = {
        prepared(make_sphere(scene, {0, 0, 2}, 1)),
        prepared(make_planar(scene, KIND_PARALLELOGRAM, {-1, -1, 1}, {2, 0, 0}, {0, 2, 0.5f})),
        prepared(make_planar(scene, KIND_TRIANGLE, {-1, -1, 1}, {2, 0.3f, 0}, {0, 2, 0})),
        prepared(make_ring(scene, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0.2f, 1.5f)),
        prepared(make_quadric(scene, {0, 0, 1}, {1, 1, 1}, 1)),
        prepared(make_planar(scene, KIND_PARALLELOGRAM, {0, 0, 0}, {1, 0, 0}, {2, 0, 0})),
    };
    // A fixed seed repeats the same rays on each run, so the ray number in a failure message can
    // be looked up again.
    std::mt19937 random(5);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    int hits = 0, dropped = 0;
    for (const SceneObject* object : objects) {
        SCOPED_TRACE(object->kind);
        for (int i = 0; i < 4000; ++i) {
            // Origins on both sides of the shapes, some on them; limits around the crossing.
            const Ray ray = make_ray({uniform(-2, 2), uniform(-2, 2), uniform(-1, 3)},
                                     {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)});
            // Every third ray uses a small positive limit; the others range from -1 to 4, so
            // crossings behind the origin can also pass.
            const float limit = i % 3 == 0 ? 0.001f : uniform(-1, 4);
            // The two start apart, and no limit lies below -1: a reported hit that leaves beyond
            // unwritten at -2 cannot equal plain.
            float plain = -1.0f, beyond = -2.0f;
            // The comparison is strict, so a hit exactly at the limit is dropped.
            const bool expected = intersect(ray, *object, plain) && plain > limit;
            ASSERT_EQ(intersect_beyond(ray, *object, limit, beyond), expected)
                << "ray " << i << " limit " << limit;
            if (expected) {
                EXPECT_EQ(beyond, plain);
                ++hits;
            } else if (intersect(ray, *object, plain)) {
                // Counts rays that do cross the object but not beyond the limit, the case the
                // early rejection has to get right.
                ++dropped;
            }
        }
    }
    // Guards the comparison itself: if nearly all 24000 rays missed, agreement would show little,
    // so both outcomes must occur often.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(dropped, 1000);
}

// intersect_rays_beyond for the rays of the mask against each ray's own intersect_beyond: the
// same hits, at the same distances to the bit, and none outside the mask; `found` the hits.
void check_rays_beyond(const Ray* rays, uint32_t mask, const SceneObject& object, float limit,
                       int round, uint32_t& found) {
    float distances[32];
    found = intersect_rays_beyond(rays, mask, object, limit, distances);
    ASSERT_EQ(found & ~mask, 0u) << "a ray outside the mask";
    for (int j = 0; j < 32; ++j) {
        if ((mask >> j & 1u) == 0) continue;
        float distance = -1.0f;
        const bool expected = intersect_beyond(rays[j], object, limit, distance);
        ASSERT_EQ((found >> j & 1u) != 0, expected) << "round " << round << " ray " << j;
        if (expected) {
            EXPECT_EQ(float_bits(distances[j]), float_bits(distance));
        }
    }
}

// The cast index decides a leaf's members for all the rays of a packet in one call, sharing what
// depends on their common origin: every kind must give each ray exactly its own intersect-beyond
// (hit or miss, distance to the bit), whatever the mask. Origins inside and outside the box, and
// directions with components below the parallel limits, are among the rays.
TEST(PrimitiveIntersect, IntersectRaysBeyondIsIntersectBeyondRayByRay) {
    Scene scene;
    SceneObject* box = scene.create_object(KIND_BBOX);
    box->lower = {-1, -1, 0.5f};
    box->upper = {1, 1.5f, 2};
    const std::vector<const SceneObject*> objects = {
        prepared(make_sphere(scene, {0, 0, 2}, 1)),
        prepared(make_planar(scene, KIND_PARALLELOGRAM, {-1, -1, 1}, {2, 0, 0}, {0, 2, 0.5f})),
        prepared(make_planar(scene, KIND_TRIANGLE, {-1, -1, 1}, {2, 0.3f, 0}, {0, 2, 0})),
        prepared(make_planar(scene, KIND_TRIANGLE, {0, -1, 0}, {0, 0, 3}, {0, 2.5f, 0})),
        prepared(make_ring(scene, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0.2f, 1.5f)),
        prepared(make_quadric(scene, {0, 0, 1}, {1, 1, 1}, 1)),
        prepared(make_planar(scene, KIND_PARALLELOGRAM, {0, 0, 0}, {1, 0, 0}, {2, 0, 0})),
        box,
    };
    std::mt19937 random(11);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    // Now and then a component the box and the planes take as parallel.
    auto component = [&] { return random() % 8 == 0 ? uniform(-0.002f, 0.002f) : uniform(-1, 1); };
    for (const SceneObject* object : objects) {
        SCOPED_TRACE(object->kind);
        int hits = 0, misses = 0;
        for (int round = 0; round < 300; ++round) {
            const Vector origin{uniform(-2, 2), uniform(-2, 2), uniform(-1, 3)};
            Ray rays[32];
            for (Ray& ray : rays) ray = make_ray(origin, {component(), component(), component()});
            // Limits around the crossings, and beyond the distance every box hit reports.
            const float limit = round % 3 == 0   ? 0.001f
                                : round % 7 == 0 ? uniform(9, 12)
                                                 : uniform(-1, 4);
            const uint32_t mask = round % 4 == 0 ? ~0u : uint32_t(random());
            uint32_t found = 0;
            ASSERT_NO_FATAL_FAILURE(check_rays_beyond(rays, mask, *object, limit, round, found));
            hits += std::popcount(found);
            misses += std::popcount(mask) - std::popcount(found);
        }
        // The parallelogram with parallel edges is never hit.
        if (object != objects[6]) {
            EXPECT_GT(hits, 100);
        }
        EXPECT_GT(misses, 100);
    }
}

// A box tells all the rays of a call at once when the range of their directions decides them:
// narrow bundles from one origin aimed at its corners, edges and faces (so that some graze it),
// some with a component near the parallel limit or from an origin on one of its planes, must
// each get exactly its own test's answer.
TEST(PrimitiveIntersect, BoxesTellNarrowBundlesAsEachRay) {
    Scene scene;
    SceneObject* solid = scene.create_object(KIND_BBOX);
    solid->lower = {-1, -1, 0.5f};
    solid->upper = {1, 1.5f, 2};
    SceneObject* flat = scene.create_object(KIND_BBOX);  // a group of flat members
    flat->lower = {-2, 0.25f, -2};
    flat->upper = {2, 0.25f, 2};
    std::mt19937 random(23);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    for (const SceneObject* box : {solid, flat}) {
        const float lo[3] = {box->lower.x, box->lower.y, box->lower.z};
        const float hi[3] = {box->upper.x, box->upper.y, box->upper.z};
        int all = 0, none = 0, mixed = 0;
        for (int round = 0; round < 4000; ++round) {
            float o[3], aim[3];
            for (int axis = 0; axis < 3; ++axis) {
                o[axis] = uniform(-4, 4);
                // A corner's, an edge's or a face's coordinate, or anywhere across.
                const int pick = int(random() % 3);
                aim[axis] = pick == 0   ? lo[axis]
                            : pick == 1 ? hi[axis]
                                        : uniform(lo[axis], hi[axis]);
            }
            if (round % 5 == 0) o[random() % 3] = random() % 2 ? lo[round % 3] : hi[round % 3];
            const Vector origin{o[0], o[1], o[2]};
            const float centre[3] = {aim[0] - o[0], aim[1] - o[1], aim[2] - o[2]};
            const float spread = std::pow(10.0f, uniform(-7, -0.5f));
            // Now and then one component of every ray about the parallel limit (0.001).
            const int flat_axis = round % 4 == 0 ? int(random() % 3) : -1;
            const float flat_value = uniform(-0.0015f, 0.0015f);
            Ray rays[32];
            for (Ray& ray : rays) {
                float d[3];
                for (int axis = 0; axis < 3; ++axis) {
                    d[axis] = axis == flat_axis ? flat_value * (1 + spread * uniform(-1, 1))
                                                : centre[axis] + spread * uniform(-1, 1);
                }
                ray = make_ray(origin, {d[0], d[1], d[2]});
            }
            const uint32_t mask = round % 3 == 0 ? uint32_t(random()) | 0xfu : ~0u;
            // Below the distance every box hit reports, so that each call tests the box.
            const float limit = round % 2 == 0 ? 0.001f : uniform(-1, 9);
            uint32_t found = 0;
            ASSERT_NO_FATAL_FAILURE(check_rays_beyond(rays, mask, *box, limit, round, found));
            const int hits = std::popcount(found);
            const int rays_in = std::popcount(mask);
            ++(hits == rays_in ? all : hits == 0 ? none : mixed);
        }
        // Bundles every ray of which hits, or misses, and bundles that split.
        EXPECT_GT(all, 300);
        EXPECT_GT(none, 300);
        EXPECT_GT(mixed, 300);
    }
}

TEST(PrimitiveIntersect, QuadricsWithTheDefaultAxis) {
    Scene scene;
    const Vector k{1, 1, 1};
    // Coefficients of 1 with a constant term of 4 make a sphere of radius 2.
    const SceneObject* ball = prepared(make_quadric(scene, {0, 0, 0}, k, 4));
    // These three keep the sphere but cut it in z, to -10..0, 0..10 and -1..1, so that near and
    // far roots are clipped separately and together.
    const SceneObject* upper_cut =
        prepared(make_quadric(scene, {0, 0, 0}, k, 4, {0, 1, 0}, {-10, -10, -10}, {10, 10, 0}));
    const SceneObject* lower_cut =
        prepared(make_quadric(scene, {0, 0, 0}, k, 4, {0, 1, 0}, {-10, -10, 0}, {10, 10, 10}));
    const SceneObject* thin_slab =
        prepared(make_quadric(scene, {0, 0, 0}, k, 4, {0, 1, 0}, {-10, -10, -1}, {10, 10, 1}));
    // The box is relative to the centre.
    const SceneObject* moved_cut =
        prepared(make_quadric(scene, {0, 0, 5}, k, 4, {0, 1, 0}, {-10, -10, 0}, {10, 10, 10}));
    // A zero y coefficient leaves x and z alone: a cylinder of radius 1 about the y axis.
    const SceneObject* cylinder = prepared(make_quadric(scene, {0, 0, 0}, {1, 0, 1}, 1));
    // Same direction as the default axis but of length 5, so only the direction may matter.
    const SceneObject* given_axis =
        prepared(make_quadric(scene, {0, 0, 0}, {1, 0, 1}, 1, {0, 5, 0}));
    const Vector up_z{0, 0, 1};
    // The crossings with the ball are at z = -2 and 2, distances 8 and 12. Clipping the near root
    // moves on to the far one instead of giving up. For the moved sphere they are at z = 3 and 7;
    // only 7 lies in its box, which covers 5 to 15, giving 17. Along the cylinder's axis the
    // quadratic term vanishes, and that is a miss even from inside.
    check_cases({
        {"sphere: near root", ball, {0, 0, -10}, up_z, true, 8},
        {"sphere from the centre: far root", ball, {0, 0, 0}, up_z, true, 2},
        {"sphere behind", ball, {0, 0, 10}, up_z, false, 0},
        {"touching ray is accepted", ball, {2, 0, -10}, up_z, true, 10},
        {"ZMAX 0 keeps the near root", upper_cut, {0, 0, -10}, up_z, true, 8},
        {"ZMIN 0 clips the near root", lower_cut, {0, 0, -10}, up_z, true, 12},
        {"both roots clipped", thin_slab, {0, 0, -10}, up_z, false, 0},
        {"clipping box follows the centre", moved_cut, {0, 0, -10}, up_z, true, 17},
        {"cylinder across its axis", cylinder, {-5, 0, 0}, {1, 0, 0}, true, 4},
        {"cylinder along its axis: a = 0", cylinder, {0, -5, 0}, {0, 1, 0}, false, 0},
        {"off-axis, along it", cylinder, {0.5f, -5, 0}, {0, 1, 0}, false, 0},
        {"axis (0, 5, 0) is the default", given_axis, {-5, 0, 0}, {1, 0, 0}, true, 4},
    });
}

TEST(PrimitiveNormal, WorkedNormals) {
    Scene scene;
    struct Case {
        const char* name;
        const SceneObject* object;
        Vector point;
        Vector expected;
    };
    const SceneObject* sphere = prepared(make_sphere(scene, {0, 0, 5}, 1));
    // Edges of length 2 and 3 show that the normal is scaled to unit length.
    const SceneObject* quad =
        prepared(make_planar(scene, KIND_PARALLELOGRAM, {0, 0, 0}, {2, 0, 0}, {0, 3, 0}));
    // The same two edges in the opposite order, which turns the normal from +z to -z.
    const SceneObject* flipped =
        prepared(make_planar(scene, KIND_TRIANGLE, {0, 0, 0}, {0, 3, 0}, {2, 0, 0}));
    const SceneObject* ball = prepared(make_quadric(scene, {1, 1, 1}, {1, 1, 1}, 4));
    // The surface is x*x + 4*y*y + z*z = 4, so (0, 1, 0) lies on it and its gradient points
    // straight along y.
    const SceneObject* ellipsoid = prepared(make_quadric(scene, {0, 0, 0}, {1, 4, 1}, 4));
    const Case cases[] = {
        {"sphere", sphere, {0, 0, 4}, {0, 0, -1}},
        {"planar: the point is not read", quad, {7, 7, 7}, {0, 0, 1}},
        {"planar: the edge order sets the face", flipped, {0, 0, 0}, {0, 0, -1}},
        {"quadric sphere off the origin", ball, {1, 1, -1}, {0, 0, -1}},
        {"ellipsoid gradient", ellipsoid, {0, 1, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts away from any expected value, so a component left unwritten shows up.
        Vector n{9, 9, 9};
        normal(n, *c.object, c.point);
        EXPECT_FLOAT_EQ(n.x, c.expected.x);
        EXPECT_FLOAT_EQ(n.y, c.expected.y);
        EXPECT_FLOAT_EQ(n.z, c.expected.z);
    }
}

// Double-precision oracle for a unit cylinder about a turned axis.
struct Cylinder {
    double centre[3];
    double axis[3];  // unit
};

double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Part of v across the axis.
void radial(const Cylinder& c, const double* v, double* out) {
    // Correct only for a unit axis: the projection is not divided by the axis length.
    const double along = dot3(v, c.axis);
    for (int i = 0; i < 3; ++i) out[i] = v[i] - along * c.axis[i];
}

// Smallest root beyond the near limit of |radial(o + t d - centre)| = 1 whose point lies
// within 10 of the centre along the axis (the default clipping box), or -1.
double cylinder_hit(const Cylinder& c, const double* o, const double* d) {
    double rel[3], ro[3], rd[3];
    for (int i = 0; i < 3; ++i) rel[i] = o[i] - c.centre[i];
    radial(c, rel, ro);
    radial(c, d, rd);
    // The quadratic in t uses just the parts across the axis, which turns the cylinder into a unit
    // circle.
    const double a = dot3(rd, rd), b = 2 * dot3(ro, rd), cc = dot3(ro, ro) - 1;
    const double disc = b * b - 4 * a * cc;
    // A zero quadratic term means the ray runs along the axis and never crosses the wall.
    if (disc < 0 || a == 0) return -1;
    // The quadratic term is positive here, so the smaller root comes first and the loop can return
    // the first one that qualifies.
    const double roots[2] = {(-b - std::sqrt(disc)) / (2 * a), (-b + std::sqrt(disc)) / (2 * a)};
    for (const double t : roots) {
        // Surface points are 1 from the axis, well within the box across it, so the coordinate
        // along the axis is the one that can be clipped.
        const double along = dot3(rel, c.axis) + t * dot3(d, c.axis);
        if (t > 0.001 && std::fabs(along) <= 10) return t;
    }
    return -1;
}

// A cylinder (A = 1, B = 0, C = 1, D = 1) turned onto an axis is hit exactly where the
// default one turned onto that axis would be: at distance 1 from the axis line, with a normal
// across the axis pointing away from it.
TEST(PrimitiveIntersect, TurnedQuadricsFollowTheirAxis) {
    // Includes axes that are not unit length, the exact reverse of the default, and one only 0.001
    // off it, which must still count as turned.
    const Vector axes[] = {{1, 0, 0},  {-1, 0, 0},  {0, 0, 1},      {1, 1, 0},
                           {0, -1, 0}, {-3, 1, -2}, {-1, -2, 0.5f}, {0.001f, 1, 0}};
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const Vector& given : axes) {
        SCOPED_TRACE(::testing::Message()
                     << "axis " << given.x << " " << given.y << " " << given.z);
        Scene scene;
        const Vector centre{1, -2, 3};
        SceneObject* cyl = prepared(make_quadric(scene, centre, {1, 0, 1}, 1, given));
        ASSERT_TRUE(cyl->derived.quadric.turned);
        // Holds even for axes with a negative y component, such as (0, -1, 0).
        EXPECT_GE(cyl->derived.quadric.turn_cos, 0.0f);

        // The rotation carries the axis onto +y and is orthonormal.
        const auto& m = cyl->derived.quadric.to_frame;
        // Read after prepare: the check below expects length 1, so (-3, 1, -2) must have been
        // normalised by then.
        const Vector& a = cyl->vect1;
        for (int row = 0; row < 3; ++row) {
            const double along =
                m[row][0] * double(a.x) + m[row][1] * double(a.y) + m[row][2] * double(a.z);
            // The middle row must give 1 and the outer rows 0, which places the axis on +y.
            EXPECT_NEAR(along, row == 1 ? 1.0 : 0.0, 1e-6);
            for (int other = 0; other < 3; ++other) {
                // The product of two rows is 1 for a row with itself and 0 otherwise.
                const double d = m[row][0] * double(m[other][0]) + m[row][1] * double(m[other][1]) +
                                 m[row][2] * double(m[other][2]);
                EXPECT_NEAR(d, row == other ? 1.0 : 0.0, 1e-6);
            }
        }

        // The length comes from the axis as given, not from vect1, so the reference does not
        // depend on what prepare stored.
        const double len = std::sqrt(double(given.x) * given.x + double(given.y) * given.y +
                                     double(given.z) * given.z);
        const Cylinder oracle{{centre.x, centre.y, centre.z},
                              {given.x / len, given.y / len, given.z / len}};
        int hits = 0;
        for (int i = 0; i < 200; ++i) {
            double o[3], target[3], d[3];
            for (int j = 0; j < 3; ++j) o[j] = oracle.centre[j] + 8 * unit(rng);
            // Aim near the axis, within the clipping box along it.
            for (int j = 0; j < 3; ++j)
                target[j] = oracle.centre[j] + 5 * unit(rng) * oracle.axis[j] + 0.7 * unit(rng);
            // Left unnormalised, so t = 1 is the target point and distances are in multiples of
            // this vector.
            for (int j = 0; j < 3; ++j) d[j] = target[j] - o[j];
            const Ray ray = make_ray({float(o[0]), float(o[1]), float(o[2])},
                                     {float(d[0]), float(d[1]), float(d[2])});
            // The reference receives the rounded float ray, not the double values it came from;
            // otherwise the two would solve slightly different rays.
            const double fo[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
            const double fd[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
            const double expected = cylinder_hit(oracle, fo, fd);
            float t = 0;
            const int hit = intersect(ray, *cyl, t);
            // The reference returns -1 for a miss, so a positive value means a hit. Grazing rays
            // are compared strictly too.
            ASSERT_EQ(hit != 0, expected > 0) << "ray " << i;
            if (!hit) continue;
            ++hits;
            // The allowance grows with the distance, as float rounding does.
            EXPECT_NEAR(t, expected, 1e-4 * (1 + expected)) << "ray " << i;

            Vector point, n;
            point_on_ray(point, ray, t);
            normal(n, *cyl, point);
            double rel[3] = {point.x - oracle.centre[0], point.y - oracle.centre[1],
                             point.z - oracle.centre[2]};
            double out[3];
            radial(oracle, rel, out);
            const double r = std::sqrt(dot3(out, out));
            EXPECT_NEAR(r, 1.0, 1e-3) << "ray " << i;
            const double nn[3] = {n.x, n.y, n.z};
            EXPECT_NEAR(dot3(nn, nn), 1.0, 1e-5);
            EXPECT_NEAR(dot3(nn, oracle.axis), 0.0, 1e-5) << "normal across the axis";
            // The radial vector is divided by its length, making this the cosine between it and
            // the normal. It must be 1, not -1, also when the ray starts inside the cylinder.
            EXPECT_NEAR(dot3(nn, out) / r, 1.0, 1e-4) << "normal pointing away from the axis";
        }
        EXPECT_GT(hits, 50);  // the rays mostly aim inside the cylinder

        // A ray passing the axis at 1.5 misses; at 0.5 it hits at the analytic distance.
        double w1[3], w2[3];
        // Must not be parallel to any listed axis: its part across the axis would then be zero and
        // the division below would fail.
        const double up[3] = {0.3, 0.5, 0.7};
        radial(oracle, up, w1);
        const double l1 = std::sqrt(dot3(w1, w1));
        for (double& x : w1) x /= l1;
        // The cross product of two perpendicular unit vectors, so w2 is a unit vector across both
        // the axis and w1.
        w2[0] = oracle.axis[1] * w1[2] - oracle.axis[2] * w1[1];
        w2[1] = oracle.axis[2] * w1[0] - oracle.axis[0] * w1[2];
        w2[2] = oracle.axis[0] * w1[1] - oracle.axis[1] * w1[0];
        for (const double offset : {0.5, 1.5}) {
            Vector o, d;
            float* po = &o.x;
            float* pd = &d.x;
            for (int j = 0; j < 3; ++j) {
                // Starts 5 back along w2 and offset to the side along w1, so the closest approach
                // to the axis is at t = 5. The shift of 2 along the axis stays inside the clipping
                // box.
                po[j] = float(oracle.centre[j] + 2 * oracle.axis[j] + offset * w1[j] - 5 * w2[j]);
                pd[j] = float(w2[j]);
            }
            const Ray ray = make_ray(o, d);
            float t = 0;
            const int hit = intersect(ray, *cyl, t);
            EXPECT_EQ(hit != 0, offset < 1.0) << "offset " << offset;
            if (hit) {
                // Half a chord before the closest approach: for offset 0.5 this is 5 - 0.866,
                // about 4.134.
                EXPECT_NEAR(t, 5 - std::sqrt(1 - offset * offset), 1e-4);
            }
        }
    }
}

// The default axis, given or implied, uses the untransformed formulas bit for bit.
TEST(PrimitiveIntersect, DefaultAxisTakesNoTransform) {
    Scene scene;
    SceneObject* implied = prepared(make_quadric(scene, {0.3f, 0.1f, -0.2f}, {1, -2, 3}, 2));
    SceneObject* given =
        prepared(make_quadric(scene, {0.3f, 0.1f, -0.2f}, {1, -2, 3}, 2, {0, 5, 0}));
    // Both ways of giving the axis must leave the flag clear, even though the second has length 5.
    EXPECT_FALSE(implied->derived.quadric.turned);
    EXPECT_FALSE(given->derived.quadric.turned);
    const Ray ray = make_ray({-7, 0.37f, 0.11f}, {1.3f, 0.05f, -0.02f});
    float t1 = 0, t2 = 0;
    // Stops the test on a miss, since the point and normals below are built from this distance.
    ASSERT_TRUE(intersect(ray, *implied, t1));
    ASSERT_TRUE(intersect(ray, *given, t2));
    // Exact equality on purpose: a rotation that changed even the last bit would show here.
    EXPECT_EQ(t1, t2);
    Vector p, n1, n2;
    point_on_ray(p, ray, t1);
    normal(n1, *implied, p);
    normal(n2, *given, p);
    EXPECT_EQ(n1, n2);
    // Hand-worked: the gradient (kA p.x, kB p.y, kC p.z) of the point relative to the centre.
    Vector expected{float(1.0 * (double(p.x) - 0.3f)), float(-2.0 * (double(p.y) - 0.1f)),
                    float(3.0 * (double(p.z) + 0.2f))};
    // The common factor 2 of the gradient is left out because normalising removes it. The sign of
    // each coefficient stays, so the -2 on y does turn that component round.
    vec_normalize(expected);
    EXPECT_FLOAT_EQ(n1.x, expected.x);
    EXPECT_FLOAT_EQ(n1.y, expected.y);
    EXPECT_FLOAT_EQ(n1.z, expected.z);
}

}  // namespace
}  // namespace vantrel

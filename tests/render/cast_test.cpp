#include <gtest/gtest.h>

#include "render/render_fixture.h"

namespace vantrel {
namespace {

using render_testing::LoadedScene;
using render_testing::ray_from;

constexpr float kStart = 1e15f;

// The hit cast_ray finds, taken apart for the checks: its object, and its distance in
// `distance`.
const SceneObject* cast(RenderState& state, const SceneObject* list, const Ray& ray,
                        float& distance, bool shadow_mode, LightFilter* filter) {
    const Hit hit = cast_ray(state, list, ray, shadow_mode, filter);
    distance = hit.distance;
    return hit.object;
}

TEST(RenderCast, EmptyListFindsNothing) {
    LoadedScene loaded("SPHERE ( POS (0 0 5) RADIUS 1 )");
    RenderState state(loaded.scene, loaded.settings);
    const Ray ray = ray_from({0, 0, 0}, {0, 0, 1});
    float distance = 0.0f;
    EXPECT_EQ(cast(state, nullptr, ray, distance, false, nullptr), nullptr);
    EXPECT_EQ(distance, kStart);
    EXPECT_EQ(distance, 999999986991104.0f);
    EXPECT_EQ(state.stats.intersect_tests, 0);
}

TEST(RenderCast, NearestHitWinsAndTiesGoToTheFirstVisited) {
    // Read order far, twin a, twin b: the list holds b, a, far.
    LoadedScene loaded(
        "SPHERE ( POS (0 0 9) RADIUS 1 DIFF (0 0 1) )"
        "SPHERE ( POS (0 0 5) RADIUS 1 DIFF (1 0 0) )"
        "SPHERE ( POS (0 0 5) RADIUS 1 DIFF (0 1 0) )");
    RenderState state(loaded.scene, loaded.settings);
    float distance = 0.0f;
    const SceneObject* hit =
        cast(state, loaded.scene.world, ray_from({0, 0, 0}, {0, 0, 1}), distance, false, nullptr);
    EXPECT_EQ(hit, loaded.scene.world);
    EXPECT_EQ(hit->color_info->diff.green, 255);
    EXPECT_FLOAT_EQ(distance, 4.0f);
    EXPECT_EQ(state.stats.intersect_tests, 3);
    EXPECT_EQ(state.stats.object_hits, 3);  // every hit counts, not only the nearest
}

TEST(RenderCast, BoxesAreEnteredOnlyWhenHit) {
    LoadedScene loaded(
        "BEGIN_BBOX SPHERE ( POS (10 0 5) RADIUS 1 ) SPHERE ( POS (10 3 5) RADIUS 1 ) END_BBOX "
        "BEGIN_BBOX SPHERE ( POS (0 0 7) RADIUS 1 ) SPHERE ( POS (0 3 7) RADIUS 1 ) END_BBOX");
    RenderState state(loaded.scene, loaded.settings);
    float distance = 0.0f;
    const SceneObject* hit =
        cast(state, loaded.scene.world, ray_from({0, 0, 0}, {0, 0, 1}), distance, false, nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->kind, KIND_SPHERE);
    EXPECT_FLOAT_EQ(distance, 6.0f);
    EXPECT_EQ(state.stats.intersect_tests, 4);  // two boxes, the two spheres of the hit box
    EXPECT_EQ(state.stats.bbox_hits, 1);
    EXPECT_EQ(state.stats.object_hits, 1);
}

TEST(RenderCast, HitsAtTheMinimumDistanceOrNearerAreIgnored) {
    LoadedScene loaded("PARALLELOGRAM ( POS (-1 -1 0) V1 (2 0 0) V2 (0 2 0) )");
    RenderState state(loaded.scene, loaded.settings);
    float distance = 0.0f;
    // A ray leaving the surface it starts on.
    EXPECT_EQ(
        cast(state, loaded.scene.world, ray_from({0, 0, 0}, {0, 0, 1}), distance, false, nullptr),
        nullptr);
    EXPECT_EQ(distance, kStart);
    EXPECT_EQ(state.stats.intersect_tests, 1);
    EXPECT_EQ(state.stats.object_hits, 0);
    // A direction so long that the plane is 0.001 away.
    EXPECT_EQ(cast(state, loaded.scene.world, ray_from({0, 0, -1}, {0, 0, 1000}), distance, false,
                   nullptr),
              nullptr);
    EXPECT_NE(cast(state, loaded.scene.world, ray_from({0, 0, -1}, {0, 0, 500}), distance, false,
                   nullptr),
              nullptr);
}

TEST(RenderCast, RemovePatternsCutHoles) {
    LoadedScene loaded(
        "PATTERN ( X_SIZE 10 Y_SIZE 10 NAME HOLE "
        "  RECTANGLE ( START_X 0.5 START_Y 0.5 END_X 1.5 END_Y 1.5 ) )"
        "SPHERE ( POS (0 0 20) RADIUS 1 )"
        "PARALLELOGRAM ( POS (-1 -1 5) V1 (2 0 0) V2 (0 2 0) REMOVE HOLE XMULT 0 )");
    const SceneObject* plane = loaded.scene.world;
    const SceneObject* sphere = plane->next;

    RenderState state(loaded.scene, loaded.settings);
    float distance = 0.0f;
    // Through the hole to the sphere behind (XMULT 0 does not apply to REMOVE).
    EXPECT_EQ(cast(state, plane, ray_from({0, 0, 0}, {0, 0, 1}), distance, false, nullptr), sphere);
    EXPECT_FLOAT_EQ(distance, 19.0f);
    EXPECT_EQ(state.stats.intersect_tests, 2);
    EXPECT_EQ(state.stats.object_hits, 1);
    EXPECT_EQ(state.stats.pattern_checks, 1);

    // Beside the hole the plane is solid.
    EXPECT_EQ(
        cast(state, plane, ray_from({0, 0, 0}, {-0.16f, -0.16f, 1}), distance, false, nullptr),
        plane);
    EXPECT_FLOAT_EQ(distance, 5.0f);
}

TEST(RenderCast, ShadowRaysStopAtOpaqueObjectsAndFilterThroughTransparentOnes) {
    // The shadow ray runs from the origin to a lamp at (0 0 10).
    struct Case {
        const char* scene;
        bool blocked;
        LightFilter filter;
        int64_t tests;
    };
    const float f102 = float(102.0 / 255.0 * (102.0 / 255.0));
    const float f25 = float(25.0 / 255.0 * (25.0 / 255.0));
    const Case cases[] = {
        {"SPHERE ( POS (0 0 5) RADIUS 1 )", true, {1, 1, 1}, 1},
        // Opaque first in the list: the second object is never tested.
        {"SPHERE ( POS (0 0 3) RADIUS 1 ) SPHERE ( POS (0 0 6) RADIUS 1 )", true, {1, 1, 1}, 1},
        {"SPHERE ( POS (0 0 20) RADIUS 1 )", false, {1, 1, 1}, 1},  // beyond the lamp
        {"SPHERE ( POS (0 0 5) RADIUS 1 TRANS (0.4 0.4 0.4) )", false, {f102, f102, f102}, 1},
        {"SPHERE ( POS (0 0 3) RADIUS 1 TRANS (0.4 0.4 0.4) )"
         "SPHERE ( POS (0 0 6) RADIUS 1 TRANS (0.4 0.4 0.4) )",
         false,
         {float(f102 * double(f102)), float(f102 * double(f102)), float(f102 * double(f102))},
         2},
        // One component at the colour threshold (25) is enough to let light through.
        {"SPHERE ( POS (0 0 5) RADIUS 1 TRANS (0.1 0 0) )", false, {f25, 0, 0}, 1},
        {"SPHERE ( POS (0 0 5) RADIUS 1 TRANS (0.09 0.09 0.09) )", true, {1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        LoadedScene loaded(c.scene);
        RenderState state(loaded.scene, loaded.settings);
        LightFilter filter;
        float distance = 0.0f;
        const SceneObject* blocker = cast(state, loaded.scene.world,
                                          ray_from({0, 0, 0}, {0, 0, 10}), distance, true, &filter);
        EXPECT_EQ(blocker != nullptr, c.blocked);
        EXPECT_EQ(state.cast_stopped, c.blocked);
        EXPECT_EQ(distance, kStart);
        EXPECT_FLOAT_EQ(filter.red, c.filter.red);
        EXPECT_FLOAT_EQ(filter.green, c.filter.green);
        EXPECT_FLOAT_EQ(filter.blue, c.filter.blue);
        EXPECT_EQ(state.stats.intersect_tests, c.tests);
    }
}

}  // namespace
}  // namespace vantrel

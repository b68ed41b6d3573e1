#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "render/render_fixture.h"

namespace vantrel {
namespace {

using render_testing::fatal_of;
using render_testing::LoadedScene;
using render_testing::ray_from;

// The colour of one ray from the origin, with the counters it left.
struct Shaded {
    ColorTriple color;
    RunStatistics stats;
    int32_t seed_after = 0;
};

// Traces and replays one ray at once, as the first ray of a pixel (a fresh tape): its colour.
ColorTriple shade_ray(RenderState& state, Random& random, const Ray& ray, float weight) {
    state.tape.clear();
    state.depth = 0;
    state.secondary_in_pixel = 0;
    trace_ray(state, ray, weight, PrimaryCast{});
    const TapeNode* node = state.tape.data();
    ColorTriple color;
    replay_tape(node, random, color);
    return color;
}

Shaded shade(const std::string& text, const Vector& direction, float weight = 1.0f,
             const Vector& origin = {0, 0, 0}) {
    LoadedScene loaded(text);
    RenderState state(loaded.scene, loaded.settings);
    Random random;
    Shaded result;
    result.color = shade_ray(state, random, ray_from(origin, direction), weight);
    result.stats = state.stats;
    result.seed_after = random.seed();
    return result;
}

// Something for the reader's world that no test ray meets.
const std::string kFarAway = "SPHERE ( POS (1000 1000 1000) RADIUS 1 ) ";

TEST(RenderShading, OverBrightColoursAreScaledBack) {
    struct Case {
        ColorTriple in, out;
    };
    const Case cases[] = {
        {{300, 128, 100}, {254, 108, 84}},
        {{510, 0, 0}, {255, 0, 0}},
        {{255, 255, 255}, {255, 255, 255}},
        {{-20, 510, 3}, {-10, 255, 1}},  // negative components move toward 0, not limited
        {{-400, 100, 255}, {-400, 100, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in.red << "," << c.in.green << "," << c.in.blue);
        ColorTriple color = c.in;
        scale_overbright(color);
        EXPECT_EQ(color, c.out);
    }
}

TEST(RenderShading, DitherDrawsThreeValuesAndOnlyBrightensDarkComponents) {
    Random random;
    ColorTriple color{100, 100, 100};
    apply_dither(color, 3, random);  // draws 176, 195, 52
    EXPECT_EQ(color, (ColorTriple{102, 102, 100}));

    color = {5, 100, 100};
    apply_dither(color, 255, random);  // draws 68, 195, -233
    EXPECT_EQ(color, (ColorTriple{73, 295, -133}));

    color = {100, 100, 9};
    Random shifted;
    shifted.advance(3);
    apply_dither(color, 255, shifted);
    EXPECT_EQ(color.blue, 9 + 233);  // below 10: the negative draw is turned around

    const int32_t before = random.seed();
    apply_dither(color, 0, random);
    EXPECT_EQ(random.seed(), before);  // no dither, no draws
}

TEST(RenderShading, SkyBlendsHorizonAndZenithByTheVerticalDirection) {
    const std::string sky = kFarAway + "SKY ( ZENITH (1 0 0) HORIZON (0 0.4 1) DITHER 0 )";
    struct Case {
        Vector direction;
        ColorTriple color;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 102, 255}}, {{0, 0, -7}, {0, 102, 255}}, {{0, 1, 0}, {255, 0, 0}},
        {{0, -3, 0}, {255, 0, 0}},  {{1, 1, 0}, {127, 51, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.direction.x << "," << c.direction.y << "," << c.direction.z);
        const Shaded shaded = shade(sky, c.direction);
        EXPECT_EQ(shaded.color, c.color);
        EXPECT_EQ(shaded.seed_after, Random::kInitialSeed);
    }

    // The sky's own dither applies; without a sky the background is black and not dithered.
    const Shaded dithered = shade(kFarAway + "SKY ( ZENITH (1 0 0) DITHER 3 )", {0, 1, 0});
    EXPECT_EQ(dithered.color, (ColorTriple{255, 1, 0}));  // (257, 2, 0) scaled back
    const Shaded black = shade(kFarAway, {0, 1, 0});
    EXPECT_EQ(black.color, (ColorTriple{}));
    EXPECT_EQ(black.seed_after, Random::kInitialSeed);
}

TEST(RenderShading, LitSphereByHand) {
    // Hit at (0 0 4), normal (0 0 -1); the lamp at the eye, DIST 2 from 4 away: k = 0.5.
    const std::string lit =
        "LAMP ( POS (0 0 0) RADIUS 0.1 DIST 2 ) "
        "SPHERE ( POS (0 0 5) RADIUS 1 DIFF (0.5 0.2 1) DITHER 0 ";
    // ambient 25 * diff / 255 = (12, 5, 25); diffuse 255 * 0.5 * diff / 255 = (63, 25, 127)
    const Shaded matte = shade(lit + ")", {0, 0, 1});
    EXPECT_EQ(matte.color, (ColorTriple{75, 30, 152}));
    EXPECT_EQ(matte.stats.lamp_rays, 1);
    // Highlight: c = 1, s = (127 / 255) * (1 * 2 / 4), times 255 for each component: 63.
    const Shaded shiny = shade(lit + "REFLECT 0.5 )", {0, 0, 1});
    EXPECT_EQ(shiny.color, (ColorTriple{138, 93, 215}));
}

TEST(RenderShading, ShadowsBlockAndTransparentBlockersFilter) {
    // Lamp at (0 3 0) seen from the hit (0 0 4): L = (0 3 -4), c = 0.8, k = 5 * 0.8 / 5.
    // Diffuse 255 * 0.8 = 204 over ambient 25; a blocker sits halfway along the shadow ray.
    const std::string lamp_and_sphere =
        "LAMP ( POS (0 3 0) RADIUS 0.1 DIST 5 ) SPHERE ( POS (0 0 5) RADIUS 1 DITHER 0 ) ";
    const std::string blocker = "SPHERE ( POS (0 1.5 2) RADIUS 0.2 DITHER 0 ";
    struct Case {
        const char* what;
        std::string scene;
        int32_t value;
        int64_t lamp_rays;
    };
    const Case cases[] = {
        {"lit", lamp_and_sphere, 229, 1},
        {"blocked", lamp_and_sphere + blocker + ")", 25, 1},
        {"shadows off", "DEFAULT ( NO_SHADOW ) " + lamp_and_sphere + blocker + ")", 229, 0},
        // (102 / 255)^2 = 0.16 of the light: 255 * 0.16 * 0.8 = 32.6
        {"glass blocker", lamp_and_sphere + blocker + "TRANS (0.4 0.4 0.4) )", 57, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Shaded shaded = shade(c.scene, {0, 0, 1});
        EXPECT_EQ(shaded.color, (ColorTriple{c.value, c.value, c.value}));
        EXPECT_EQ(shaded.stats.lamp_rays, c.lamp_rays);
    }
}

TEST(RenderShading, RaysBelowTheThresholdAreBlackAndCountNothing) {
    const Shaded faint = shade("SPHERE ( POS (0 0 5) RADIUS 1 )", {0, 0, 1}, 0.09f);
    EXPECT_EQ(faint.color, (ColorTriple{}));
    EXPECT_EQ(faint.stats.intersect_tests, 0);
    EXPECT_EQ(faint.seed_after, Random::kInitialSeed);
}

TEST(RenderShading, MirrorsTintWhatTheyReflect) {
    const std::string scene =
        "SKY ( HORIZON (0 0.4 1) DITHER 0 ) "
        "SPHERE ( POS (0 0 5) RADIUS 1 DIFF (0 0 0) DITHER 0 MIRROR ";
    struct Case {
        const char* mirror;
        ColorTriple color;
        int64_t secondary;
    };
    const Case cases[] = {
        {"(1 1 0.5) )", {0, 102, 127}, 1},     // the horizon behind the eye, tinted
        {"(0.09 0.09 0.09) )", {0, 0, 0}, 0},  // 22: below the colour threshold
        {"(0.1 0 0) )", {0, 0, 0}, 1},         // 25 reaches it; red horizon is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror);
        const Shaded shaded = shade(scene + c.mirror, {0, 0, 1});
        EXPECT_EQ(shaded.color, c.color);
        EXPECT_EQ(shaded.stats.secondary_rays, c.secondary);
    }
}

TEST(RenderShading, GlassTransmitsAndAbsorbsOnTheWayOut) {
    // INDEX 1 does not bend: in at z = 4, out at z = 6 (path 2), on to the horizon (200 each).
    const Shaded glass = shade(
        "SKY ( HORIZON (0.785 0.785 0.785) DITHER 0 ) "
        "SPHERE ( POS (0 0 5) RADIUS 1 DIFF (0 0 0) TRANS (1 1 1) INDEX 1 "
        "DENSITY (0.1 0.2 0) DITHER 0 )",
        {0, 0, 1});
    EXPECT_EQ(glass.color, (ColorTriple{160, 120, 200}));
    EXPECT_EQ(glass.stats.secondary_rays, 2);

    const FatalError zero_index = fatal_of([] {
        shade("SPHERE ( POS (0 0 5) RADIUS 1 TRANS (0.5 0.5 0.5) INDEX 0 )", {0, 0, 1});
    });
    EXPECT_EQ(zero_index.error_class, kZeroIndex);
    EXPECT_EQ(zero_index.code, 603);
    // An opaque surface never looks at its index.
    EXPECT_NO_THROW(shade("SPHERE ( POS (0 0 5) RADIUS 1 INDEX 0 )", {0, 0, 1}));
}

TEST(RenderShading, RecursionIsBoundedBetweenFacingMirrors) {
    // Full mirrors keep the weight at 1, above any threshold; 0.004 keeps the colour
    // threshold at 1, so the black default TRANS spawns nothing.
    const Shaded chain = shade(
        "DEFAULT ( THRESHOLD 0.004 DITHER 0 ) "
        "PARALLELOGRAM ( POS (-5 -5 -1) V1 (10 0 0) V2 (0 10 0) MIRROR (1 1 1) ) "
        "PARALLELOGRAM ( POS (-5 -5 1) V1 (10 0 0) V2 (0 10 0) MIRROR (1 1 1) )",
        {0, 0, 1});
    EXPECT_EQ(chain.stats.secondary_rays, kMaxRayDepth + 1);  // the last one built is black
    EXPECT_EQ(chain.color, (ColorTriple{255, 255, 255}));

    // A stack of plates that are mirror and glass at once: every hit branches, and the
    // per-pixel bound stops the tree.
    std::string plates = "DEFAULT ( THRESHOLD 0.004 DITHER 0 MIRROR (1 1 1) TRANS (1 1 1) ) ";
    for (int z = 1; z <= 6; ++z) {
        for (int side : {-1, 1}) {
            plates += "PARALLELOGRAM ( POS (-5 -5 " + std::to_string(z * side) +
                      ") V1 (10 0 0) V2 (0 10 0) INDEX 1 ) ";
        }
    }
    const Shaded tree = shade(plates, {0, 0, 1}, 1.0f, {0, 0, 0.5f});
    EXPECT_GT(tree.stats.secondary_rays, kMaxSecondaryRaysPerPixel);
    EXPECT_LE(tree.stats.secondary_rays, kMaxSecondaryRaysPerPixel + 2 * (kMaxRayDepth + 1));
}

// Only a Ray is traced: an object record handed over by mistake no longer compiles.
static_assert(!std::is_invocable_v<decltype(trace_ray), RenderState&, const SceneObject&, float,
                                   PrimaryCast>);
static_assert(
    std::is_invocable_v<decltype(trace_ray), RenderState&, const Ray&, float, PrimaryCast>);

}  // namespace
}  // namespace vantrel

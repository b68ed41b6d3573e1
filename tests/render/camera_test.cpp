/*
 * Checks the camera part of the renderer in two stages: compute_view_constants turns
 * RenderSettings into an image centre and scales, then setup_observer adds the observer's position
 * and axes from a Scene, and make_primary_ray uses the finished View for one pixel. The order
 * matters, since the second stage takes the first one's View as input. Each test builds its own
 * scenes and settings, so no state passes between tests. Expected values are mostly compared
 * exactly, which makes the tests sensitive to rounding as well as to geometry.
 */
#include <gtest/gtest.h>

#include "render/render_fixture.h"

namespace vantrel {
namespace {

using render_testing::fatal_of;

// An observer at the origin looking along +z with +y up, unless told otherwise.
Scene observer_scene(const Vector& position, const Vector& direction,
                     const Vector& up = {0.0f, 1.0f, 0.0f}) {
    Scene scene;
    SceneObject* observer = scene.create_object(KIND_OBSERVER);
    observer->location = position;
    observer->vect1 = direction;
    observer->vect2 = up;
    // setup_observer finds the camera through this pointer; a Scene with nothing in it fails with
    // kNoObserver.
    scene.observer = observer;
    return scene;
}

Vector primary_direction(const View& view, int x, int y) {
    Ray ray;
    make_primary_ray(view, x, y, ray);
    return ray.direction;
}

TEST(RenderCamera, ViewConstantsFollowResolutionFocalLengthAndAspect) {
    RenderSettings settings;
    View view = compute_view_constants(settings);
    EXPECT_EQ(view.view_center_x, 320);
    EXPECT_EQ(view.view_center_y, 240);
    EXPECT_EQ(view.view_x_scale, 400.0f);
    // The expected value is worked out in double and narrowed once, so the exact comparison also
    // pins the rounding.
    EXPECT_EQ(view.view_y_scale, float(480.0 * 50.0 / 70.0));

    // Odd sizes show that the centre is halved as an integer: 481 gives 240 and 7 gives 3.
    settings.x_resolution = 481;
    settings.y_resolution = 7;
    settings.aspect = 1.5f;
    view = compute_view_constants(settings);
    EXPECT_EQ(view.view_center_x, 240);
    EXPECT_EQ(view.view_center_y, 3);
    // Aspect enters the x scale only, next to the focal length of 50 that this test leaves at its
    // default.
    EXPECT_EQ(view.view_x_scale, float(481.0 * 50.0 * 1.5 / 60.0));
}

TEST(RenderCamera, PrimaryRaysOfTheDefaultView) {
    Scene scene = observer_scene({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
    const View view = setup_observer(compute_view_constants(RenderSettings{}), scene);
    EXPECT_EQ(view.view_horizontal, (Vector{1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(view.view_vertical, (Vector{0.0f, 1.0f, 0.0f}));

    // Kept as a float because the View holds the scale that way; the expected y values below
    // divide by this rounded number in double and narrow last.
    const float y_scale = float(480.0 * 50.0 / 70.0);
    struct Case {
        int x, y;
        Vector direction;
    };
    // Offsets are centre minus pixel, so column 0 lies towards +x and row 0 towards +y. For pixel
    // (639, 479), x is (320 - 639) / 400 = -0.7975. The z part stays 1, so directions are not
    // normalised.
    const Case cases[] = {
        {320, 240, {0.0f, 0.0f, 1.0f}},
        {0, 0, {0.8f, float(double(240.0f) / y_scale), 1.0f}},
        {639, 479, {-0.7975f, float(-239.0 / y_scale), 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        const Vector d = primary_direction(view, c.x, c.y);
        EXPECT_EQ(d, c.direction);
    }
    // Plain decimals check the y scale independently of the formula above: 240 / 342.857 is 0.7
    // and -239 / 342.857 is about -0.69708.
    EXPECT_NEAR(primary_direction(view, 0, 0).y, 0.7f, 1e-6f);
    EXPECT_NEAR(primary_direction(view, 639, 479).y, -0.69708f, 1e-5f);
}

TEST(RenderCamera, RaysDependOnlyOnTheDirectionOfLookatAndTheUsefulPartOfUp) {
    Scene reference = observer_scene({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f});
    Scene far_lookat = observer_scene({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 10.0f});
    // The z part of this up vector runs along the view and drops out; the remaining (0, 5, 0) has
    // the same direction as the default up, so its length must not matter either.
    Scene slanted_up = observer_scene({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 5.0f, 3.0f});
    const View constants = compute_view_constants(RenderSettings{});
    const View a = setup_observer(constants, reference);
    const View b = setup_observer(constants, far_lookat);
    const View c = setup_observer(constants, slanted_up);
    // The view has the unit direction; the scene keeps what it read.
    EXPECT_EQ(b.direction, (Vector{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(far_lookat.observer->vect1, (Vector{0.0f, 0.0f, 10.0f}));
    // The constants are carried over unchanged.
    EXPECT_EQ(b.view_x_scale, constants.view_x_scale);
    EXPECT_EQ(b.view_center_y, constants.view_center_y);
    // Both image edges and the centre row are sampled, with exact equality: scaling the look-at
    // vector or tilting up may not change even the last bit.
    for (int x : {0, 17, 639}) {
        for (int y : {0, 240, 479}) {
            EXPECT_EQ(primary_direction(a, x, y), primary_direction(b, x, y));
            EXPECT_EQ(primary_direction(a, x, y), primary_direction(c, x, y));
        }
    }
    Ray ray;
    make_primary_ray(a, 5, 5, ray);
    EXPECT_EQ(ray.origin, (Vector{1.0f, 2.0f, 3.0f}));
    EXPECT_FALSE(ray.inside);
}

TEST(RenderCamera, AspectAndFocalLengthNarrowTheSpread) {
    Scene scene = observer_scene({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
    RenderSettings wide;
    RenderSettings tall_aspect;
    tall_aspect.aspect = 1.5f;
    RenderSettings long_lens;
    long_lens.focal_length = 100.0f;
    const View w = setup_observer(compute_view_constants(wide), scene);
    const View t = setup_observer(compute_view_constants(tall_aspect), scene);
    const View l = setup_observer(compute_view_constants(long_lens), scene);
    const Vector dw = primary_direction(w, 0, 0);
    const Vector dt = primary_direction(t, 0, 0);
    const Vector dl = primary_direction(l, 0, 0);
    // Doubling the aspect from the default 0.75 to 1.5 doubles the x scale from 400 to 800, so the
    // corner's x falls from 0.8 to 0.4 while y is untouched.
    EXPECT_FLOAT_EQ(dt.x, dw.x / 2.0f);
    EXPECT_EQ(dt.y, dw.y);
    // Focal length is a factor in both scales, so going from 50 to 100 halves x and y alike.
    EXPECT_FLOAT_EQ(dl.x, dw.x / 2.0f);
    EXPECT_FLOAT_EQ(dl.y, dw.y / 2.0f);
}

TEST(RenderCamera, ObserverFailures) {
    struct Case {
        const char* what;
        Vector direction;
        Vector up;
        int error_class;
        int code;
    };
    // In each row the up vector has no part perpendicular to the view, or there is no view
    // direction at all, so no horizontal axis can be formed. All four share one error class and
    // code.
    const Case cases[] = {
        {"zero view direction", {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, kIllegalParameter, 2},
        {"up along the view", {0.0f, 2.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, kIllegalParameter, 2},
        {"up against the view", {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -3.0f}, kIllegalParameter, 2},
        {"zero up", {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, kIllegalParameter, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene = observer_scene({0.0f, 0.0f, 0.0f}, c.direction, c.up);
        const View view = compute_view_constants(RenderSettings{});
        // The constants are computed outside the lambda, so the captured error can only come from
        // setup_observer.
        const FatalError error = fatal_of([&] { setup_observer(view, scene); });
        EXPECT_EQ(error.error_class, c.error_class);
        EXPECT_EQ(error.code, c.code);
    }

    // A missing observer is reported under its own class and code, distinct from the bad-vector
    // cases above.
    Scene empty;
    const View view = compute_view_constants(RenderSettings{});
    const FatalError missing = fatal_of([&] { setup_observer(view, empty); });
    EXPECT_EQ(missing.error_class, kNoObserver);
    EXPECT_EQ(missing.code, 1);
}

}  // namespace
}  // namespace vantrel

// Spheres (and lamps, which answer to the sphere's geometry through their RADIUS).
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/diagnostics.h"
#include "geometry/error_codes.h"
#include "geometry/kind_support.h"
#include "geometry/sphere_hit.h"

namespace vantrel {

namespace {

bool is_sphere_or_lamp(const SceneObject& object) {
    return object.kind == KIND_SPHERE || object.kind == KIND_LAMP;
}

bool sphere_intersect(const Ray& ray, const SceneObject& object, float& distance) {
    if (!is_sphere_or_lamp(object)) fatal_error(kProgrammerConfusion, kSphereIntersectKindCode);
    return sphere_hit(ray, object.location, object.derived.sphere.radius_sq, distance);
}

void sphere_normal(Vector& normal, const SceneObject& object, const Vector& point) {
    if (!is_sphere_or_lamp(object)) fatal_error(kProgrammerConfusion, kSphereNormalKindCode);
    vec_sub(normal, point, object.location);
    vec_normalize(normal);
}

void sphere_prepare(SceneObject& object) {
    if (object.kind != KIND_SPHERE) fatal_error(kProgrammerConfusion, kSpherePrepareKindCode);
    const float radius = object.vect1.x;
    object.derived.sphere = SphereDerived{float(double(radius) * radius)};
}

void sphere_surface_position(const SceneObject& object, const Vector& point, float& u, float& v,
                             int /*mode*/) {
    if (object.kind != KIND_SPHERE) fatal_error(kProgrammerConfusion, kSphereSurfaceKindCode);
    Vector p;
    vec_sub(p, point, object.location);
    // The centre has no direction to map.
    if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
        fatal_error(kProgrammerConfusion, kCentreHasNoDirectionCode);
    const float radius = object.vect1.x;
    // Arc lengths: longitude around z, then elevation above the x-y plane.
    u = float(angle_of(p.x, p.y) * radius);
    const float planar = float(std::sqrt(double(p.x) * p.x + double(p.y) * p.y));
    v = float(angle_of(planar, p.z) * radius);
}

void sphere_extent(Vector& lower, Vector& upper, const SceneObject& object) {
    if (!is_sphere_or_lamp(object)) fatal_error(kProgrammerConfusion, kSphereExtentKindCode);
    const float r = object.vect1.x;
    const Vector& c = object.location;
    lower = {float(double(c.x) - r), float(double(c.y) - r), float(double(c.z) - r)};
    upper = {float(double(c.x) + r), float(double(c.y) + r), float(double(c.z) + r)};
}

void sphere_scale(SceneObject& object, const Vector& factors) {
    if (object.kind != KIND_SPHERE) fatal_error(kProgrammerConfusion, kSphereScaleKindCode);
    // A sphere stays a sphere: the smallest factor sizes its radius.
    const float m = std::min({factors.x, factors.y, factors.z});
    vec_mul(object.location, factors, object.location);
    object.vect1.x = float(double(object.vect1.x) * m);
}

bool sphere_bounds(const SceneObject& object, CullBounds& b) {
    const Vector& c = object.location;
    // The intersection uses the stored square; the extent the radius itself.
    const double r = std::max(std::fabs(double(object.vect1.x)),
                              std::sqrt(std::fabs(double(object.derived.sphere.radius_sq))));
    const double grown = r * (1.0 + kRelativeSlack);
    const double lower[3] = {c.x - grown, c.y - grown, c.z - grown};
    const double upper[3] = {c.x + grown, c.y + grown, c.z + grown};
    set_box(b, lower, upper);
    widen(b, kLinear * (length(c) + r) + kAbsoluteSlack);
    b.linear = kLinear;
    b.cone = std::sqrt(kSphereSpread);
    // sqrt(r^2 + s d^2) - r <= s d^2 / 2r; a point sphere has only the cone.
    b.bulge = r > 0.0 ? kSphereSpread / (2.0 * r) : std::numeric_limits<double>::max();
    return true;
}

// A lamp's intersection is sphere_hit too, but it has no prepared squared radius and never
// enters the cast index: only the sphere offers its centre and square.
bool sphere_exact_sphere(const SceneObject& object, Vector& centre, float& radius_sq) {
    centre = object.location;
    radius_sq = object.derived.sphere.radius_sq;
    return true;
}

}  // namespace

constexpr KindOperations kSphereOperations{
    KIND_SPHERE,
    sphere_intersect,
    intersect_then_limit<sphere_intersect>,
    each_ray_beyond<intersect_then_limit<sphere_intersect>>,
    sphere_normal,
    sphere_extent,
    sphere_surface_position,
    sphere_prepare,
    translate_location,
    sphere_scale,
    sphere_bounds,
    sphere_exact_sphere,
    LeafTest::kAtVisit,
};

// Lamps answer to the sphere's geometry through their RADIUS, but are never patterned, moved or
// put in the cast index.
constexpr KindOperations kLampOperations{
    KIND_LAMP,
    sphere_intersect,
    intersect_then_limit<sphere_intersect>,
    each_ray_beyond<intersect_then_limit<sphere_intersect>>,
    sphere_normal,
    sphere_extent,
    unsupported_operation,
    no_preparation,
    unsupported_operation,
    unsupported_operation,
    no_cull_bounds,
    no_exact_sphere,
    LeafTest::kAtVisit,
};

}  // namespace vantrel

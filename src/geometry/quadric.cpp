// Quadric surfaces kA x^2 + kB y^2 + kC z^2 = kD about a centre, clipped to a box relative to
// it, with an axis that turns the surface's y direction.
#include <cmath>

#include "base/diagnostics.h"
#include "geometry/error_codes.h"
#include "geometry/kind_support.h"

namespace vantrel {

namespace {

// A ray in the quadric's own frame; a plain local record, as intersect runs per ray.
struct LocalRay {
    Vector origin;
    Vector direction;
};

void to_frame(Vector& dst, const DerivedValues& d, const Vector& w) {
    const float(&m)[3][3] = d.quadric.to_frame;
    dst.x = float(double(m[0][0]) * w.x + double(m[0][1]) * w.y + double(m[0][2]) * w.z);
    dst.y = float(double(m[1][0]) * w.x + double(m[1][1]) * w.y + double(m[1][2]) * w.z);
    dst.z = float(double(m[2][0]) * w.x + double(m[2][1]) * w.y + double(m[2][2]) * w.z);
}

// The rotation is orthonormal, so its transpose carries frame vectors back.
void from_frame(Vector& dst, const DerivedValues& d, const Vector& f) {
    const float(&m)[3][3] = d.quadric.to_frame;
    dst.x = float(double(m[0][0]) * f.x + double(m[1][0]) * f.y + double(m[2][0]) * f.z);
    dst.y = float(double(m[0][1]) * f.x + double(m[1][1]) * f.y + double(m[2][1]) * f.z);
    dst.z = float(double(m[0][2]) * f.x + double(m[1][2]) * f.y + double(m[2][2]) * f.z);
}

// Box limits are inclusive and relative to the centre; a NaN point is outside.
bool inside_box(const SceneObject& object, const Vector& p) {
    const Vector& lo = object.lower;
    const Vector& hi = object.upper;
    return lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y && lo.z <= p.z && p.z <= hi.z;
}

// The sine of the angle whose opposite side is `a` and other side `b`, and its cosine, which is
// never negative; both 0 when a and b are.
void angle_of_pair(float a, float b, float& sine, float& cosine) {
    if (a == 0.0f && b == 0.0f) {
        sine = 0.0f;
        cosine = 0.0f;
        return;
    }
    sine = float(double(a) / std::sqrt(double(a) * a + double(b) * b));
    cosine = float(std::sqrt(1.0 - double(sine) * sine));
}

// Value given to a root whose point the box clips away.
constexpr float kClippedRoot = -1.0f;

bool quadric_intersect(const Ray& ray, const SceneObject& object, float& distance) {
    if (object.kind != KIND_QUADRATIC) fatal_error(kProgrammerConfusion, kQuadricIntersectKindCode);
    const float ka = object.vect2.x;
    const float kb = object.vect2.y;
    const float kc = object.vect2.z;
    const float kd = object.cterm;

    // The ray relative to the centre, in the quadric's frame.
    LocalRay local;
    local.origin.x = float(double(ray.origin.x) - object.location.x);
    local.origin.y = float(double(ray.origin.y) - object.location.y);
    local.origin.z = float(double(ray.origin.z) - object.location.z);
    local.direction = ray.direction;
    if (object.derived.quadric.turned) {
        const Vector origin = local.origin;
        to_frame(local.origin, object.derived, origin);
        to_frame(local.direction, object.derived, ray.direction);
    }
    const Vector& o = local.origin;
    const Vector& dir = local.direction;

    const float c = float((((double(o.x) * o.x) * ka - kd) + (double(o.y) * o.y) * kb) +
                          (double(o.z) * o.z) * kc);
    const float b = float(
        ((double(ka) * o.x) * dir.x + (double(kb) * o.y) * dir.y + (double(kc) * o.z) * dir.z) *
        2.0);
    const float a = float((double(dir.x) * dir.x) * ka + (double(dir.y) * dir.y) * kb +
                          (double(dir.z) * dir.z) * kc);
    const float disc = float(double(b) * b - (double(a) * 4.0) * c);
    if (!(disc >= 0.0f)) return false;  // a touching ray is accepted; NaN misses

    // With a = 0 the roots are infinite or NaN; their points then fail the box test.
    const float s = float(std::sqrt(double(disc)));
    distance = float((double(s) - b) / (double(a) + a));
    float t2 = float(-(double(b) + s) / (double(a) + a));
    Vector p1, p2;
    point_along(p1, local.origin, local.direction, distance);
    point_along(p2, local.origin, local.direction, t2);
    if (!inside_box(object, p1)) distance = kClippedRoot;
    if (!inside_box(object, p2)) t2 = kClippedRoot;

    // The smaller root beyond the near limit among those the box keeps.
    if (distance <= kMinIntersectDistance && t2 <= kMinIntersectDistance) return false;
    if (distance <= kMinIntersectDistance) distance = t2;
    if (distance > t2 && t2 > kMinIntersectDistance) distance = t2;
    return distance > kMinIntersectDistance;
}

void quadric_normal(Vector& normal, const SceneObject& object, const Vector& point) {
    if (object.kind != KIND_QUADRATIC) fatal_error(kProgrammerConfusion, kQuadricNormalKindCode);
    const Vector& k = object.vect2;
    Vector p;
    vec_sub(p, point, object.location);
    if (object.derived.quadric.turned) {
        // The gradient is formed in the quadric's frame and carried back.
        Vector local;
        to_frame(local, object.derived, p);
        vec_mul(local, k, local);
        from_frame(normal, object.derived, local);
    } else {
        vec_mul(normal, k, p);
    }
    vec_normalize(normal);
}

void quadric_prepare(SceneObject& object) {
    if (object.kind != KIND_QUADRATIC) fatal_error(kProgrammerConfusion, kQuadricPrepareKindCode);
    object.derived.quadric = QuadricDerived{};
    QuadricDerived& q = object.derived.quadric;
    vec_normalize(object.vect1);
    const float x = object.vect1.x;
    const float y = object.vect1.y;
    const float z = object.vect1.z;

    // Turn about y, then tilt about x.
    angle_of_pair(z, x, q.turn_sin, q.turn_cos);
    const float r = float(double(x) * q.turn_cos + double(z) * q.turn_sin);
    angle_of_pair(y, r, q.tilt_sin, q.tilt_cos);

    // The default axis takes no transform at all. A zero axis is NaN here: turned, and every
    // ray then misses.
    q.turned = !(x == 0.0f && y == 1.0f && z == 0.0f);
    if (!q.turned) return;

    // Frame rows, as world vectors: y' = the axis; x' = (z, 0, -x)/h, the horizontal
    // direction across it; z' = x' cross y' = (x y/h, -h, z y/h). This is the turn about y
    // that brings the axis's horizontal part onto +z followed by the tilt about x, built from
    // the axis itself so that a negative x turns the right way. An axis along -y (h = 0)
    // takes x' = (1, 0, 0).
    const float h = float(std::sqrt(double(x) * x + double(z) * z));
    Vector across{1.0f, 0.0f, 0.0f};
    if (h != 0.0f) across = {float(double(z) / h), 0.0f, float(-double(x) / h)};
    Vector third;
    vec_cross(third, across, object.vect1);
    const Vector rows[3] = {across, object.vect1, third};
    for (int i = 0; i < 3; ++i) {
        q.to_frame[i][0] = rows[i].x;
        q.to_frame[i][1] = rows[i].y;
        q.to_frame[i][2] = rows[i].z;
    }
}

void quadric_surface_position(const SceneObject& object, const Vector& point, float& u, float& v,
                              int /*mode*/) {
    // A projection onto the x-y plane through the centre; serves any kind it is given.
    u = float(double(point.x) - object.location.x);
    v = float(double(point.y) - object.location.y);
}

void quadric_extent(Vector& lower, Vector& upper, const SceneObject& object) {
    if (object.kind != KIND_QUADRATIC) fatal_error(kProgrammerConfusion, kQuadricExtentKindCode);
    vec_add(lower, object.lower, object.location);
    vec_add(upper, object.upper, object.location);
}

void quadric_scale(SceneObject& object, const Vector& factors) {
    if (object.kind != KIND_QUADRATIC) fatal_error(kProgrammerConfusion, kQuadricScaleKindCode);
    // The surface itself keeps its size; only its centre and clipping box follow the factors.
    vec_mul(object.upper, factors, object.upper);
    vec_mul(object.lower, factors, object.lower);
    vec_mul(object.location, factors, object.location);
}

// An accepted point goes through more rounded steps than another kind's: the offset from the
// centre, the frame's products on origin and direction (whose float rows are orthonormal only
// to a few roundings), then the point along the ray in that frame. So the widening takes
// kLinear, already many times one step's rounding, this many times over: for the part from the
// origin and the centre, and per unit of distance, where the turned direction's error grows
// with the distance as well.
constexpr double kQuadricFixedFactor = 8.0;
constexpr double kQuadricDistanceFactor = 16.0;

bool quadric_bounds(const SceneObject& object, CullBounds& b) {
    const Vector& loc = object.location;
    const Vector& lo = object.lower;
    const Vector& hi = object.upper;
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) return false;  // never hit
    // The clipping box's corner farthest from the centre, in the quadric's own frame.
    const double radius = length(std::max(std::fabs(double(lo.x)), std::fabs(double(hi.x))),
                                 std::max(std::fabs(double(lo.y)), std::fabs(double(hi.y))),
                                 std::max(std::fabs(double(lo.z)), std::fabs(double(hi.z)))) *
                          (1.0 + kRelativeSlack);
    if (object.derived.quadric.turned) {
        for (const auto& row : object.derived.quadric.to_frame) {
            if (!(std::isfinite(row[0]) && std::isfinite(row[1]) && std::isfinite(row[2]))) {
                return false;
            }
        }
        // Turned: bound the rotated box by its circumscribed sphere.
        const double lower[3] = {loc.x - radius, loc.y - radius, loc.z - radius};
        const double upper[3] = {loc.x + radius, loc.y + radius, loc.z + radius};
        set_box(b, lower, upper);
    } else {
        const double lower[3] = {double(loc.x) + lo.x, double(loc.y) + lo.y, double(loc.z) + lo.z};
        const double upper[3] = {double(loc.x) + hi.x, double(loc.y) + hi.y, double(loc.z) + hi.z};
        set_box(b, lower, upper);
    }
    widen(b, kQuadricFixedFactor * kLinear * (length(loc) + radius) + kRelativeSlack * radius +
                 kAbsoluteSlack);
    b.linear = kQuadricDistanceFactor * kLinear;
    return true;
}

}  // namespace

constexpr KindOperations kQuadricOperations{
    KIND_QUADRATIC,
    quadric_intersect,
    intersect_then_limit<quadric_intersect>,
    each_ray_beyond<intersect_then_limit<quadric_intersect>>,
    quadric_normal,
    quadric_extent,
    quadric_surface_position,
    quadric_prepare,
    translate_location,
    quadric_scale,
    quadric_bounds,
    no_exact_sphere,
    LeafTest::kAtVisit,
};

}  // namespace vantrel

// Parallelograms, triangles and rings: flat shapes spanned by two edge vectors from a corner
// (or, for a ring, two unit axes from its centre).
#include <algorithm>
#include <bit>
#include <cmath>

#include "base/diagnostics.h"
#include "geometry/error_codes.h"
#include "geometry/kind_support.h"

namespace vantrel {

namespace {

bool is_planar(const SceneObject& object) {
    return object.kind == KIND_PARALLELOGRAM || object.kind == KIND_TRIANGLE ||
           object.kind == KIND_RING;
}

// Inlined into the intersections, which run for every object a ray may hit. Cramer's rule on
// the first pair of axes whose determinant is usable; false when none is.
inline bool solve_u(const Vector& b, const Vector& p, float& u, float d_xy, float d_xz,
                    float d_yz) {
    if (d_xy != 0.0f) {
        u = float((double(p.x) * b.y - double(b.x) * p.y) / d_xy);
    } else if (d_xz != 0.0f) {
        u = float((double(p.x) * b.z - double(b.x) * p.z) / d_xz);
    } else if (d_yz != 0.0f) {
        u = float((double(p.y) * b.z - double(b.y) * p.z) / d_yz);
    } else {
        return false;
    }
    return true;
}

// Then v from the first nonzero component of b; false when b is zero.
inline bool solve_v(const Vector& a, const Vector& b, const Vector& p, float u, float& v) {
    if (b.x != 0.0f) {
        v = float((double(p.x) - double(a.x) * u) / b.x);
    } else if (b.y != 0.0f) {
        v = float((double(p.y) - double(a.y) * u) / b.y);
    } else if (b.z != 0.0f) {
        v = float((double(p.z) - double(a.z) * u) / b.z);
    } else {
        return false;
    }
    return true;
}

inline void solve(const Vector& a, const Vector& b, const Vector& p, float& u, float& v, float d_xy,
                  float d_xz, float d_yz) {
    if (!solve_u(b, p, u, d_xy, d_xz, d_yz)) {
        fatal_error(kIllegalObjectType, kNoUsableDeterminantCode);
    }
    if (!solve_v(a, b, p, u, v)) fatal_error(kIllegalObjectType, kZeroSecondEdgeCode);
}

// p = point - origin, as vec_sub computes it.
inline void difference(Vector& p, const Vector& point, const Vector& origin) {
    p.x = float(double(point.x) - origin.x);
    p.y = float(double(point.y) - origin.y);
    p.z = float(double(point.z) - origin.z);
}

// Whether the planar solve has a determinant and a nonzero second edge to use, so that it
// cannot fail.
bool solvable(const SceneObject& object) {
    const PlanarDerived& d = object.derived.planar;
    const Vector& b = object.vect2;
    return (d.det_xy != 0.0f || d.det_xz != 0.0f || d.det_yz != 0.0f) &&
           (b.x != 0.0f || b.y != 0.0f || b.z != 0.0f);
}

// Each shape's acceptance of the plane's coordinates, shared by all intersect slots, and what
// it asks of u alone, so that a point it rejects by u needs no v.
bool parallelogram_accepts(const SceneObject&, float u, float v) {
    return (u >= 0.0f && v >= 0.0f && u <= 1.0f && v <= 1.0f);
}
bool parallelogram_accepts_u(const SceneObject&, float u) {
    return u >= 0.0f && u <= 1.0f;
}
bool triangle_accepts(const SceneObject&, float u, float v) {
    return (u >= 0.0f && v >= 0.0f && double(u) + v <= 1.0);
}
bool triangle_accepts_u(const SceneObject&, float u) {
    return u >= 0.0f;
}
bool ring_accepts(const SceneObject& object, float u, float v) {
    // Measured in multiples of the axes: a distance only while they are unit and perpendicular.
    const float r = float(std::sqrt(double(u) * u + double(v) * v));
    return (object.vect3.x <= r && r <= object.vect3.y);
}
bool ring_accepts_u(const SceneObject&, float) {
    return true;
}

using Acceptance = bool(const SceneObject& object, float u, float v);
using FirstAcceptance = bool(const SceneObject& object, float u);

// The crossings of a flat shape's plane by rays from one origin, and their coordinates there in
// multiples of the two edges: the distance's numerator depends on the origin alone.
class PlaneCrossing {
  public:
    PlaneCrossing(const SceneObject& object, const Vector& origin)
        : object_(object),
          origin_(origin),
          numerator_(double(object.derived.planar.plane_offset) -
                     (double(object.derived.planar.plane_normal.x) * origin.x +
                      double(object.derived.planar.plane_normal.y) * origin.y +
                      double(object.derived.planar.plane_normal.z) * origin.z)),
          solvable_(solvable(object)) {}

    // Whether the shape accepts the point where the ray along `direction` crosses the plane.
    // False when the ray runs (nearly) parallel to the plane; then the distance is left
    // unwritten. The sign of the distance is not examined, unless `beyond`: then a crossing
    // not beyond `limit` is false at once, before the coordinates are solved, and so is a
    // point rejected by u before v is solved (when the solve cannot fail, so that no failure
    // is left out).
    template <Acceptance& accepts, FirstAcceptance& accepts_u>
    bool hits(const Vector& direction, float& distance, bool beyond = false,
              float limit = 0.0f) const {
        const Vector& n = object_.derived.planar.plane_normal;
        const float denom = float(double(n.x) * direction.x + double(n.y) * direction.y +
                                  double(n.z) * direction.z);
        // NaN-aware: an object with parallel edges has a NaN normal and is never hit.
        if (!(std::fabs(double(denom)) >= kMinIntersectDistance)) return false;
        distance = float(numerator_ / denom);
        if (beyond && !(distance > limit) && solvable_) return false;
        // point_on_ray and planar_surface_position (mode 1), without their kind checks: the
        // caller has made them.
        Vector point;
        point_along(point, origin_, direction, distance);
        Vector p;
        difference(p, point, object_.location);
        const PlanarDerived& d = object_.derived.planar;
        float u = 0.0f, v = 0.0f;
        if (!solvable_) {
            solve(object_.vect1, object_.vect2, p, u, v, d.det_xy, d.det_xz, d.det_yz);
            return accepts(object_, u, v);
        }
        solve_u(object_.vect2, p, u, d.det_xy, d.det_xz, d.det_yz);
        if (!accepts_u(object_, u)) return false;
        solve_v(object_.vect1, object_.vect2, p, u, v);
        return accepts(object_, u, v);
    }

  private:
    const SceneObject& object_;
    const Vector& origin_;
    const double numerator_;
    const bool solvable_;
};

// Corners of an extent, folded in per axis.
void include_point(Vector& lower, Vector& upper, const Vector& p) {
    lower = {std::min(lower.x, p.x), std::min(lower.y, p.y), std::min(lower.z, p.z)};
    upper = {std::max(upper.x, p.x), std::max(upper.y, p.y), std::max(upper.z, p.z)};
}

template <ObjectKind kKind, int kKindCode, Acceptance& accepts, FirstAcceptance& accepts_u>
bool shape_intersect(const Ray& ray, const SceneObject& object, float& distance) {
    if (object.kind != kKind) fatal_error(kProgrammerConfusion, kKindCode);
    return PlaneCrossing(object, ray.origin).hits<accepts, accepts_u>(ray.direction, distance);
}

template <ObjectKind kKind, int kKindCode, Acceptance& accepts, FirstAcceptance& accepts_u>
bool shape_intersect_beyond(const Ray& ray, const SceneObject& object, float limit,
                            float& distance) {
    if (object.kind != kKind) fatal_error(kProgrammerConfusion, kKindCode);
    return PlaneCrossing(object, ray.origin)
               .hits<accepts, accepts_u>(ray.direction, distance, true, limit) &&
           distance > limit;
}

template <ObjectKind kKind, int kKindCode, Acceptance& accepts, FirstAcceptance& accepts_u>
uint32_t shape_intersect_rays_beyond(const Ray* rays, uint32_t mask, const SceneObject& object,
                                     float limit, float* distances) {
    if (object.kind != kKind) fatal_error(kProgrammerConfusion, kKindCode);
    if (mask == 0) return 0;
    const PlaneCrossing crossing(object, rays[std::countr_zero(mask)].origin);
    uint32_t hits = 0;
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        float& distance = distances[j];
        if (crossing.hits<accepts, accepts_u>(rays[j].direction, distance, true, limit) &&
            distance > limit) {
            hits |= 1u << j;
        }
    }
    return hits;
}

// The intersect slots of each shape. Acceptance bounds are all inclusive: points on an edge hit.
constexpr auto& parallelogram_intersect =
    shape_intersect<KIND_PARALLELOGRAM, kParallelogramIntersectKindCode, parallelogram_accepts,
                    parallelogram_accepts_u>;
constexpr auto& parallelogram_intersect_beyond =
    shape_intersect_beyond<KIND_PARALLELOGRAM, kParallelogramIntersectKindCode,
                           parallelogram_accepts, parallelogram_accepts_u>;
constexpr auto& parallelogram_intersect_rays_beyond =
    shape_intersect_rays_beyond<KIND_PARALLELOGRAM, kParallelogramIntersectKindCode,
                                parallelogram_accepts, parallelogram_accepts_u>;
constexpr auto& triangle_intersect = shape_intersect<KIND_TRIANGLE, kTriangleIntersectKindCode,
                                                     triangle_accepts, triangle_accepts_u>;
constexpr auto& triangle_intersect_beyond =
    shape_intersect_beyond<KIND_TRIANGLE, kTriangleIntersectKindCode, triangle_accepts,
                           triangle_accepts_u>;
constexpr auto& triangle_intersect_rays_beyond =
    shape_intersect_rays_beyond<KIND_TRIANGLE, kTriangleIntersectKindCode, triangle_accepts,
                                triangle_accepts_u>;
constexpr auto& ring_intersect =
    shape_intersect<KIND_RING, kRingIntersectKindCode, ring_accepts, ring_accepts_u>;
constexpr auto& ring_intersect_beyond =
    shape_intersect_beyond<KIND_RING, kRingIntersectKindCode, ring_accepts, ring_accepts_u>;
constexpr auto& ring_intersect_rays_beyond =
    shape_intersect_rays_beyond<KIND_RING, kRingIntersectKindCode, ring_accepts, ring_accepts_u>;

void planar_normal(Vector& normal, const SceneObject& object, const Vector& /*point*/) {
    if (!is_planar(object)) fatal_error(kProgrammerConfusion, kPlanarNormalKindCode);
    normal = object.derived.planar.plane_normal;
}

void planar_prepare(SceneObject& object) {
    if (!is_planar(object)) fatal_error(kProgrammerConfusion, kPlanarPrepareKindCode);
    const Vector& v1 = object.vect1;
    const Vector& v2 = object.vect2;
    const Vector& loc = object.location;
    object.derived.planar = PlanarDerived{};  // the planar group becomes the one in use
    DerivedValues& d = object.derived;
    // Parallel edges leave a NaN normal, which no ray ever hits.
    vec_cross(d.planar.plane_normal, v1, v2);
    vec_normalize(d.planar.plane_normal);
    const Vector& n = d.planar.plane_normal;
    d.planar.plane_offset = float(double(n.x) * loc.x + double(n.y) * loc.y + double(n.z) * loc.z);
    d.planar.len1_sq = float(double(v1.x) * v1.x + double(v1.y) * v1.y + double(v1.z) * v1.z);
    d.planar.len2_sq = float(double(v2.x) * v2.x + double(v2.y) * v2.y + double(v2.z) * v2.z);
    d.planar.det_xy = float(double(v1.x) * v2.y - double(v1.y) * v2.x);
    d.planar.det_xz = float(double(v1.x) * v2.z - double(v1.z) * v2.x);
    d.planar.det_yz = float(double(v1.y) * v2.z - double(v1.z) * v2.y);
}

void planar_surface_position(const SceneObject& object, const Vector& point, float& u, float& v,
                             int mode) {
    if (!is_planar(object)) fatal_error(kProgrammerConfusion, kPlanarSurfaceKindCode);
    Vector p;
    vec_sub(p, point, object.location);
    const DerivedValues& d = object.derived;
    solve_in_basis(object.vect1, object.vect2, p, u, v, d.planar.det_xy, d.planar.det_xz,
                   d.planar.det_yz);
    if (mode == 0) {
        u = float(std::sqrt(double(d.planar.len1_sq)) * u);
        v = float(std::sqrt(double(d.planar.len2_sq)) * v);
    }
}

void parallelogram_extent(Vector& lower, Vector& upper, const SceneObject& object) {
    if (object.kind != KIND_PARALLELOGRAM)
        fatal_error(kProgrammerConfusion, kParallelogramExtentKindCode);
    Vector corner1, corner2, corner3;
    vec_add(corner1, object.location, object.vect1);
    vec_add(corner2, object.location, object.vect2);
    vec_add(corner3, corner2, object.vect1);
    lower = upper = object.location;
    include_point(lower, upper, corner1);
    include_point(lower, upper, corner2);
    include_point(lower, upper, corner3);
}

void triangle_extent(Vector& lower, Vector& upper, const SceneObject& object) {
    if (object.kind != KIND_TRIANGLE) fatal_error(kProgrammerConfusion, kTriangleExtentKindCode);
    Vector corner1, corner2;
    vec_add(corner1, object.location, object.vect1);
    vec_add(corner2, object.location, object.vect2);
    lower = upper = object.location;
    include_point(lower, upper, corner1);
    include_point(lower, upper, corner2);
}

void ring_extent(Vector& lower, Vector& upper, const SceneObject& object) {
    if (object.kind != KIND_RING) fatal_error(kProgrammerConfusion, kRingExtentKindCode);
    // The cube around the outer radius, whatever the ring's orientation.
    const float r = object.vect3.y;
    const Vector& c = object.location;
    lower = {float(double(c.x) - r), float(double(c.y) - r), float(double(c.z) - r)};
    upper = {float(double(c.x) + r), float(double(c.y) + r), float(double(c.z) + r)};
}

void planar_scale(SceneObject& object, const Vector& factors) {
    if (!is_planar(object)) fatal_error(kProgrammerConfusion, kPlanarScaleKindCode);
    const float m = std::min({factors.x, factors.y, factors.z});
    vec_mul(object.vect1, factors, object.vect1);
    vec_mul(object.vect2, factors, object.vect2);
    vec_mul(object.location, factors, object.location);
    object.vect3.x = float(double(object.vect3.x) * m);
    object.vect3.y = float(double(object.vect3.y) * m);
}

// The determinant and the component of the second edge that the planar solve will use, as
// indices: the projection drops axis `dropped`, v comes from axis `v_axis`.
bool planar_solve_axes(const SceneObject& object, int& dropped, double& det, int& v_axis) {
    const DerivedValues& d = object.derived;
    if (d.planar.det_xy != 0.0f) {
        dropped = 2;
        det = d.planar.det_xy;
    } else if (d.planar.det_xz != 0.0f) {
        dropped = 1;
        det = d.planar.det_xz;
    } else if (d.planar.det_yz != 0.0f) {
        dropped = 0;
        det = d.planar.det_yz;
    } else {
        return false;
    }
    const Vector& b = object.vect2;
    if (b.x != 0.0f) {
        v_axis = 0;
    } else if (b.y != 0.0f) {
        v_axis = 1;
    } else if (b.z != 0.0f) {
        v_axis = 2;
    } else {
        return false;
    }
    // v from an axis outside the projection would not match u's solve.
    return v_axis != dropped && std::isfinite(det);
}

bool planar_bounds(const SceneObject& object, CullBounds& b) {
    const Vector& loc = object.location;
    const Vector& e1 = object.vect1;
    const Vector& e2 = object.vect2;
    const DerivedValues& d = object.derived;
    const Vector& n = d.planar.plane_normal;
    if (!(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) &&
          std::isfinite(d.planar.plane_offset))) {
        return false;  // never hit, and no bounds to trust
    }
    int dropped = 0, v_axis = 0;
    double det = 0.0;
    if (!planar_solve_axes(object, dropped, det, v_axis)) return false;

    // How much the projected solve magnifies errors when lifted back onto the plane.
    const double cross =
        length(double(e1.y) * e2.z - double(e1.z) * e2.y, double(e1.z) * e2.x - double(e1.x) * e2.z,
               double(e1.x) * e2.y - double(e1.y) * e2.x);
    const double conditioning = cross / std::fabs(det);
    if (!(conditioning <= kWorstConditioning)) return false;

    const double l[3] = {loc.x, loc.y, loc.z};
    const double a[3] = {e1.x, e1.y, e1.z};
    const double c[3] = {e2.x, e2.y, e2.z};
    double lower[3], upper[3];
    double reach_uv = 1.0;  // the largest |u| or |v| an accepted point has
    if (object.kind == KIND_RING) {
        const double outer = object.vect3.y;
        if (!(outer >= 0.0)) return false;
        reach_uv = outer * (1.0 + kRelativeSlack);
        // The ellipse u a + v b with u^2 + v^2 <= R^2 reaches R sqrt(a_i^2 + b_i^2) per axis.
        for (int i = 0; i < 3; ++i) {
            const double half = reach_uv * std::sqrt(a[i] * a[i] + c[i] * c[i]);
            lower[i] = l[i] - half;
            upper[i] = l[i] + half;
        }
    } else {
        const bool parallelogram = object.kind == KIND_PARALLELOGRAM;
        for (int i = 0; i < 3; ++i) {
            double lo = std::min({0.0, a[i], c[i]});
            double hi = std::max({0.0, a[i], c[i]});
            if (parallelogram) {
                lo = std::min(lo, a[i] + c[i]);
                hi = std::max(hi, a[i] + c[i]);
            }
            lower[i] = l[i] + lo;
            upper[i] = l[i] + hi;
        }
    }
    set_box(b, lower, upper);
    const double v_component = std::fabs(c[v_axis]);
    const double fixed = length(loc) +
                         reach_uv * (length(e1) + length(e2) + std::fabs(det) / v_component) +
                         std::fabs(double(d.planar.plane_offset));
    widen(b, conditioning * kLinear * fixed + kAbsoluteSlack);
    b.linear = 2.0 * conditioning * kLinear;
    return true;
}

}  // namespace

void solve_in_basis(const Vector& a, const Vector& b, const Vector& p, float& u, float& v,
                    float d_xy, float d_xz, float d_yz) {
    solve(a, b, p, u, v, d_xy, d_xz, d_yz);
}

constexpr KindOperations kParallelogramOperations{
    KIND_PARALLELOGRAM,
    parallelogram_intersect,
    parallelogram_intersect_beyond,
    parallelogram_intersect_rays_beyond,
    planar_normal,
    parallelogram_extent,
    planar_surface_position,
    planar_prepare,
    translate_location,
    planar_scale,
    planar_bounds,
    no_exact_sphere,
    LeafTest::kAtLeaf,
};
constexpr KindOperations kTriangleOperations{
    KIND_TRIANGLE,
    triangle_intersect,
    triangle_intersect_beyond,
    triangle_intersect_rays_beyond,
    planar_normal,
    triangle_extent,
    planar_surface_position,
    planar_prepare,
    translate_location,
    planar_scale,
    planar_bounds,
    no_exact_sphere,
    LeafTest::kAtLeaf,
};
constexpr KindOperations kRingOperations{
    KIND_RING,          ring_intersect, ring_intersect_beyond,   ring_intersect_rays_beyond,
    planar_normal,      ring_extent,    planar_surface_position, planar_prepare,
    translate_location, planar_scale,   planar_bounds,           no_exact_sphere,
    LeafTest::kAtLeaf,
};

}  // namespace vantrel

// Conservative bounds of an object for the cast index: a box that holds every point the kind's
// own intersection arithmetic (single-precision intermediates included) can accept, and how much
// to widen it for a ray. Each kind computes its own in its file, beside its intersection.
#pragma once

#include <algorithm>
#include <cmath>

#include "base/vector.h"

namespace vantrel {

// An axis-aligned box, and how much to widen it for a ray:
// linear * (|origin| + reach) + min(cone * reach, bulge * reach^2), where reach bounds the
// distance from the ray's origin to the far side of the box. The kinds compute it in double;
// the cast index keeps it in single precision (FloatBounds).
template <typename Real>
struct BasicCullBounds {
    Real lower[3] = {0, 0, 0};
    Real upper[3] = {0, 0, 0};
    Real linear = 0;
    Real cone = 0;
    Real bulge = 0;
    // Holds a group box, whose test ignores an axis the ray runs parallel to when the origin
    // lies between its planes.
    bool box_rules = false;
};
using CullBounds = BasicCullBounds<double>;

// Unit roundoff of single precision: every intermediate the intersections store is a float.
inline constexpr double kUnitRound = 1.0 / 16777216.0;
// Widening per unit of distance for the rounding of an intersection: many times the few
// roundings each step makes, so that no accepted point can lie outside.
inline constexpr double kLinear = 64.0 * kUnitRound;
// The sphere's hit test is the sign of b^2 - 4ac (the final roundings keep the sign). With
// d = centre - origin (as rounded) and p the distance of that centre from the ray's line,
// b^2 / 4a = |d|^2 - p^2 and c = |d|^2 - r^2 before their roundings: a, b and c are rounded to
// single precision once each (a relative error of u), and their sums in double add at most
// 2^-52 of |d|^2. So a ray can pass only when p^2 < r^2 + (4u + u^2 + 2^-48) |d|^2; the spread
// below leaves 6 % to spare, and with |d| <= reach widens the radius a ray sees to
// sqrt(r^2 + spread * reach^2). Rays aimed at a box's side find hits up to about 3.5u.
inline constexpr double kSphereSpread = 4.25 * kUnitRound;
// Relative growth of radii and extents, and the smallest widening of all.
inline constexpr double kRelativeSlack = 1e-5;
inline constexpr double kAbsoluteSlack = 1e-20;
// Geometry and rays beyond this stay clear of float overflow inside every intersection.
inline constexpr double kLargest = 1e8;
// A plane solved through a nearly degenerate projection amplifies rounding beyond use.
inline constexpr double kWorstConditioning = 1e4;

inline double length(double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z);
}
inline double length(const Vector& v) {
    return length(v.x, v.y, v.z);
}

inline void set_box(CullBounds& b, const double lower[3], const double upper[3]) {
    for (int i = 0; i < 3; ++i) {
        b.lower[i] = lower[i];
        b.upper[i] = upper[i];
    }
}

inline void widen(CullBounds& b, double margin) {
    for (int i = 0; i < 3; ++i) {
        b.lower[i] -= margin;
        b.upper[i] += margin;
    }
}

inline double magnitude(const CullBounds& b) {
    double m = 0.0;
    for (int i = 0; i < 3; ++i) m = std::max({m, std::fabs(b.lower[i]), std::fabs(b.upper[i])});
    return m;
}

// Finite, ordered and well inside the range where the float arithmetic cannot overflow.
// NaN-aware: every comparison fails for NaN.
inline bool trustworthy(const CullBounds& b) {
    for (int i = 0; i < 3; ++i) {
        if (!(b.lower[i] <= b.upper[i])) return false;
        if (!(std::fabs(b.lower[i]) <= kLargest && std::fabs(b.upper[i]) <= kLargest)) {
            return false;
        }
    }
    return std::isfinite(b.linear) && std::isfinite(b.cone) && b.bulge >= 0.0;
}

}  // namespace vantrel

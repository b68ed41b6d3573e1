/*
 * Arithmetic on three-component vectors, with the cross product, normalising, mirroring and an
 * angle function built on it. Operands are widened to double before they are multiplied, added or
 * divided, and the vector functions round to float as they store a result. The per-component
 * functions finish one component before touching the next, so their destination may also be an
 * operand.
 */
#include "base/vector.h"

#include <cmath>

namespace vantrel {

void vec_add(Vector& dst, const Vector& a, const Vector& b) {
    dst.x = float(double(a.x) + b.x);
    dst.y = float(double(a.y) + b.y);
    dst.z = float(double(a.z) + b.z);
}

void vec_sub(Vector& dst, const Vector& a, const Vector& b) {
    dst.x = float(double(a.x) - b.x);
    dst.y = float(double(a.y) - b.y);
    dst.z = float(double(a.z) - b.z);
}

void vec_mul(Vector& dst, const Vector& a, const Vector& b) {
    dst.x = float(double(a.x) * b.x);
    dst.y = float(double(a.y) * b.y);
    dst.z = float(double(a.z) * b.z);
}

void vec_negate(Vector& dst, const Vector& src) {
    dst.x = -src.x;
    dst.y = -src.y;
    dst.z = -src.z;
}

void vec_scale(Vector& v, float s) {
    v.x = float(double(s) * v.x);
    v.y = float(double(s) * v.y);
    v.z = float(double(s) * v.z);
}

void vec_combine(Vector& dst, float a, const Vector& u, float b, const Vector& v) {
    dst.x = float((double(a) * u.x + double(b) * v.x) + dst.x);
    dst.y = float((double(a) * u.y + double(b) * v.y) + dst.y);
    dst.z = float((double(a) * u.z + double(b) * v.z) + dst.z);
}

void vec_cross(Vector& dst, const Vector& a, const Vector& b) {
    dst.x = float(double(a.y) * b.z - double(a.z) * b.y);
    dst.y = float(double(a.z) * b.x - double(a.x) * b.z);
    dst.z = float(double(a.x) * b.y - double(a.y) * b.x);
}

void vec_normalize(Vector& v) {
    // The length itself is rounded to float before the divisions; keeping it in double would
    // change the last bits of results.
    const float length =
        float(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z));
    v.x = float(double(v.x) / length);
    v.y = float(double(v.y) / length);
    v.z = float(double(v.z) / length);
}

void vec_reflect(Vector& dst, const Vector& v, const Vector& n) {
    // Passing d twice adds d*n two times: v = (1, -1, 0) and n = (0, 1, 0) give d = 1 and the
    // result (1, 1, 0).
    const float d = float(-vec_dot(v, n));
    dst = v;
    vec_combine(dst, d, n, d, n);
}

double angle_of(float x, float y) {
    constexpr float kHalfPi = 1.570796f;  // the single-precision constant, not pi/2 exactly
    constexpr double kPi = 3.1415926535;
    // Taken first because the quotients below divide by x.
    if (x == 0.0f) return y > 0.0f ? kHalfPi : -kHalfPi;
    if (x > 0.0f) return std::atan(double(y) / x);
    // For (-1, 1) this is pi - 0.785 = 2.356; (-1, -1) falls to the last line and gives 0.785 - pi
    // = -2.356.
    if (y > 0.0f) return kPi - std::atan(double(y) / -double(x));
    return std::atan(double(y) / x) - kPi;
}

}  // namespace vantrel

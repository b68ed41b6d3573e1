// Value types of the geometry and shading: vectors, colour triples and their helpers, and the
// sphere mapping's angle function.
//
// Stored values are single precision; the arithmetic inside one expression runs in double,
// as the wide registers of the original platform did. Write `double(a) * b` where a product
// must not round before it is used.
#pragma once

#include <cstdint>

namespace vantrel {

struct Vector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Components are nominally 0..255. They are 32 bits wide so that shading sums never wrap.
struct ColorTriple {
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
};

inline bool operator==(const Vector& a, const Vector& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator==(const ColorTriple& a, const ColorTriple& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

void vec_add(Vector& dst, const Vector& a, const Vector& b);
void vec_sub(Vector& dst, const Vector& a, const Vector& b);
void vec_mul(Vector& dst, const Vector& a, const Vector& b);
void vec_negate(Vector& dst, const Vector& src);
void vec_scale(Vector& v, float s);
// dst = dst + (a*u + b*v): per component the two products are summed first.
void vec_combine(Vector& dst, float a, const Vector& u, float b, const Vector& v);
// dst must be distinct from a and b.
void vec_cross(Vector& dst, const Vector& a, const Vector& b);
// A zero vector becomes NaN; callers that can meet one check for it.
void vec_normalize(Vector& v);
// dst = v - 2(v.n)n; dst must be distinct from n.
void vec_reflect(Vector& dst, const Vector& v, const Vector& n);
// Dot product summed x, y, z, in double.
inline double vec_dot(const Vector& a, const Vector& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// Four-quadrant angle of (x, y) in [-pi, pi): (0, 0) gives -1.570796, the negative x axis -pi.
double angle_of(float x, float y);

}  // namespace vantrel

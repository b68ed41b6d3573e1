/*
 * Pins the corner cases of the vector helpers and numeric conversions: axes and quadrants for
 * angles, reflection, zero length, and values outside an integer's range. Each test stands alone
 * and shares no state.
 */
#include "base/vector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/numeric.h"

namespace vantrel {
namespace {

TEST(Vector, AngleOfQuadrantsAndAxes) {
    struct Case {
        float x, y;
        double expected;
    };
    // On the y axis the expected value is the six-decimal float constant widened to double, not pi
    // / 2, and the comparison allows only a few units in the last place.
    const Case cases[] = {
        {0.0f, 0.0f, -1.570796f},  // the origin counts as straight down
        {0.0f, 2.0f, 1.570796f},
        {0.0f, -2.0f, -1.570796f},
        {-1.0f, 0.0f, -3.1415926535},  // the negative x axis gives -pi, not +pi
        {-1.0f, 0.5f, 3.1415926535 - std::atan(0.5)},
        {-1.0f, -0.5f, std::atan(0.5) - 3.1415926535},
        {1.0f, 1.0f, std::atan(1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        EXPECT_DOUBLE_EQ(angle_of(c.x, c.y), c.expected);
    }
    EXPECT_NEAR(angle_of(-1.0f, 0.5f), 2.677945, 1e-6);
}

TEST(Vector, ReflectAndCombine) {
    Vector out;
    vec_reflect(out, Vector{0, 0, -1}, Vector{0, 0, 1});
    EXPECT_EQ(out, (Vector{0, 0, 1}));
    vec_reflect(out, Vector{0, 0, -1}, Vector{0, 0, -1});
    EXPECT_EQ(out, (Vector{0, 0, 1}));  // the normal's sign cancels

    Vector u{1, 2, 3};
    vec_combine(u, 2.0f, u, 1.0f, Vector{1, 1, 1});  // destination aliasing an input
    EXPECT_EQ(u, (Vector{4, 7, 10}));
}

TEST(Vector, NormalizeKeepsDirection) {
    Vector v{3, 0, 4};
    vec_normalize(v);
    // The length is 5, so 3 / 5 and 4 / 5 remain.
    EXPECT_EQ(v, (Vector{0.6f, 0.0f, 0.8f}));
    Vector zero{};
    vec_normalize(zero);
    EXPECT_TRUE(std::isnan(zero.x));  // callers that can meet a zero vector check for NaN
}

// Fractions are cut toward zero, NaN gives 0 and out-of-range values stop at the nearest limit;
// low16 wraps instead, so 40000 becomes -25536.
TEST(Numeric, ConversionsAreDefinedEverywhere) {
    EXPECT_EQ(to_int(2.9), 2);
    EXPECT_EQ(to_int(-2.9), -2);
    EXPECT_EQ(to_int(std::nan("")), 0);
    EXPECT_EQ(to_int(1e30), INT32_MAX);
    EXPECT_EQ(to_int(-1e30), INT32_MIN);
    EXPECT_EQ(to_int(INFINITY), INT32_MAX);
    EXPECT_EQ(to_int64(1e300), INT64_MAX);
    EXPECT_EQ(to_int64(-INFINITY), INT64_MIN);
    EXPECT_EQ(low16(65536 + 300), 300);
    EXPECT_EQ(low16(40000), 40000 - 65536);
    EXPECT_EQ(low16(-1), -1);
}

}  // namespace
}  // namespace vantrel

/*
 * Matches points to the shapes of hand-built patterns and checks which colour, count or error
 * results. The fixture links the records in scene_ itself, without the reader, so a test can also
 * build patterns with wrong record kinds. Containment is tested through find_shape or straight on
 * the routine for one shape, while pattern_color is tested for the whole path: scale by the
 * multipliers, find a shape, else fall back to the object's own colours. The red diffuse component
 * serves as a label telling which shape answered, and the order of the add calls matters because
 * the newest shape is tried first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/render_fixture.h"

namespace vantrel {
namespace {

using render_testing::fatal_of;

// Builds patterns directly, newest shape first as the reader links them.
class RenderPatternColor : public ::testing::Test {
  protected:
    // A size of 0 on an axis means the pattern does not repeat along it. The definition starts
    // without shapes; add_shape hangs them on it.
    Pattern* definition(float x_size, float y_size) {
        Pattern* p = scene_.new_pattern_record();
        p->shape_kind = SHAPE_DEFINITION;
        p->x_size = x_size;
        p->y_size = y_size;
        return p;
    }
    // Links the shape at the head of the definition's list, so shapes are tried in the reverse of
    // the order in which they were added. The returned record still needs its geometry filled in
    // by the caller.
    Pattern* add_shape(Pattern* definition, ShapeKind kind, int32_t red) {
        Pattern* shape = scene_.new_pattern_record();
        shape->shape_kind = kind;
        shape->color_info.diff = {red, 0, 0};
        shape->next = definition->shapes;
        definition->shapes = shape;
        return shape;
    }
    // Takes two opposite corners, the lower one first. The default red of 1 differs from the 200
    // of flat_object, so a test can tell a hit from the fallback.
    Pattern* add_rectangle(Pattern* d, float x0, float y0, float x1, float y1, int32_t red = 1) {
        Pattern* r = add_shape(d, SHAPE_RECTANGLE, red);
        r->start_x = x0;
        r->start_y = y0;
        r->end_x = x1;
        r->end_y = y1;
        return r;
    }
    // The shape belongs to no definition: it is meant to be handed to in_polygon directly.
    Pattern* polygon(const std::vector<std::pair<float, float>>& points) {
        Pattern* shape = scene_.new_pattern_record();
        shape->shape_kind = SHAPE_POLYGON;
        for (const auto& [x, y] : points) {  // prepended: the list is reversed
            Pattern* point = scene_.new_pattern_record();
            point->start_x = x;
            point->start_y = y;
            point->points = shape->points;
            shape->points = point;
        }
        return shape;
    }
    // A quadric centred at the origin maps a point to (x, y) directly.
    SceneObject* flat_object(const Pattern* pattern, float xm = 1.0f, float ym = 1.0f) {
        SceneObject* object = scene_.create_object(KIND_QUADRATIC);
        object->pattern = pattern;
        object->xmult = xm;
        object->ymult = ym;
        // The surface colour of 200 is what pattern_color must give when no shape holds the point.
        ColorInfo surface;
        surface.diff = {200, 200, 200};
        object->color_info = scene_.share_color_info(surface);
        return object;
    }
    // The pattern is passed beside the object, so one object can serve several patterns whatever
    // its own pattern is. Both multipliers are 1, which leaves x and y unscaled.
    bool hits(const SceneObject& object, const Pattern* pattern, float x, float y) {
        return find_shape(stats_, object, pattern, {x, y, 0.0f}, 1.0f, 1.0f) != nullptr;
    }

    Scene scene_;
    // Adds up over all lookups of a test, so tests that check exact counts use a local
    // RunStatistics instead.
    RunStatistics stats_;
};

TEST_F(RenderPatternColor, TilesRepeatAndNegativeCoordinatesCountDown) {
    Pattern* tile = definition(1.0f, 1.0f);
    // The rectangle reaches past the tile in y, from -1 to 2, because borders count as outside;
    // this way x alone decides the result.
    add_rectangle(tile, 0.4f, -1.0f, 0.6f, 2.0f);
    Pattern* edge = definition(1.0f, 1.0f);
    add_rectangle(edge, 0.95f, -1.0f, 1.05f, 2.0f);  // holds 1.0 but not 0.0
    Pattern* untiled = definition(0.0f, 0.0f);
    add_rectangle(untiled, 4.5f, -6.0f, 5.5f, -4.0f);
    const SceneObject& object = *flat_object(tile);

    struct Case {
        const Pattern* pattern;
        float x, y;
        bool inside;
    };
    // The offset is measured upwards from the tile's lower edge, also below zero: -3.5 lies in
    // tile -4 at offset 0.5, inside 0.4 to 0.6, while 2.3 has offset 0.3 and misses.
    const Case cases[] = {
        {tile, 2.5f, 0.5f, true},   // tile 2, offset 0.5
        {tile, -0.5f, 0.5f, true},  // tile -1, offset 0.5
        {tile, -3.5f, 0.5f, true},     {tile, 2.3f, 0.5f, false},
        {edge, -2.0f, 0.5f, true},     // an exact negative multiple lands at the tile's far edge
        {edge, 2.0f, 0.5f, false},     // ... a positive one at 0
        {untiled, 5.0f, -5.0f, true},  // size 0: the coordinate itself, not repeated
        {untiled, 6.0f, -5.0f, false}, {untiled, 0.0f, 0.0f, false},
        {tile, 70000.5f, 0.5f, false},  // beyond 16-bit tile indices the shapes stop repeating
        {tile, 1e30f, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(hits(object, c.pattern, c.x, c.y), c.inside);
    }
}

TEST_F(RenderPatternColor, RectangleBorderIsOutsideCircleRimInside) {
    Pattern* rectangles = definition(10.0f, 10.0f);
    add_rectangle(rectangles, 1.0f, 1.0f, 3.0f, 2.0f);
    Pattern* circles = definition(10.0f, 10.0f);
    // The start stays at its default, and the cases place the centre at (0.5, 0.5), one radius
    // further along both axes.
    add_shape(circles, SHAPE_CIRCLE, 1)->radius = 0.5f;
    const SceneObject& object = *flat_object(rectangles);

    struct Case {
        const Pattern* pattern;
        float x, y;
        bool inside;
    };
    // The points (0.9, 0.9) and (0.1, 0.1) lie in the corners of the circle's bounding square,
    // about 0.57 from the centre and so beyond the radius of 0.5.
    const Case cases[] = {
        {rectangles, 2.0f, 1.5f, true},  {rectangles, 1.0f, 1.5f, false},
        {rectangles, 3.0f, 1.5f, false}, {rectangles, 2.0f, 2.0f, false},
        {rectangles, 2.0f, 1.0f, false}, {circles, 0.5f, 0.5f, true},
        {circles, 1.0f, 0.5f, true},     {circles, 0.5f, 0.0f, true},
        {circles, 0.9f, 0.9f, false},    {circles, 0.1f, 0.1f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(hits(object, c.pattern, c.x, c.y), c.inside);
    }
}

TEST_F(RenderPatternColor, PolygonsUseTheEvenOddRuleInEitherWinding) {
    const std::vector<std::pair<float, float>> triangle = {{0, 0}, {4, 0}, {0, 4}};
    const std::vector<std::pair<float, float>> reversed = {{0, 4}, {4, 0}, {0, 0}};
    // A "U": the notch between the arms is outside.
    const std::vector<std::pair<float, float>> u_shape = {{0, 0}, {3, 0}, {3, 3}, {2, 3},
                                                          {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    // The long side of the triangle is the line x + y = 4, so (3, 3) lies beyond it although it is
    // within the bounding box.
    for (const auto* points : {&triangle, &reversed}) {
        const Pattern& shape = *polygon(*points);
        EXPECT_TRUE(in_polygon(4.0f / 3.0f, 4.0f / 3.0f, shape));  // centroid
        EXPECT_FALSE(in_polygon(3.0f, 3.0f, shape));
        EXPECT_FALSE(in_polygon(-1.0f, 1.0f, shape));
    }
    const Pattern& u = *polygon(u_shape);
    // Crossings are counted towards +x. From (0.5, 2) the edges at x = 1, 2 and 3 are crossed, an
    // odd number, so the point is inside; from (1.5, 2) in the notch only those at 2 and 3 are, an
    // even number.
    EXPECT_TRUE(in_polygon(0.5f, 2.0f, u));
    EXPECT_TRUE(in_polygon(2.5f, 2.0f, u));
    EXPECT_TRUE(in_polygon(1.5f, 0.5f, u));
    EXPECT_FALSE(in_polygon(1.5f, 2.0f, u));
    // A horizontal line through a vertex: the two edges that meet there both count.
    EXPECT_FALSE(in_polygon(-1.0f, 1.0f, u));

    // edge_crosses: an end on the point's line is reached; an edge on the line crosses only
    // when it ends at the point from the left.
    EXPECT_TRUE(edge_crosses(0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f));
    // The arguments are the point, then the edge's start and end. Here the edge rises from y = -1
    // and ends on the point's line at x = 1, to the right of the point.
    EXPECT_TRUE(edge_crosses(0.0f, 0.0f, 1.0f, -1.0f, 1.0f, 0.0f));
    EXPECT_FALSE(edge_crosses(0.0f, 0.0f, -1.0f, -1.0f, -1.0f, 1.0f));
    EXPECT_TRUE(edge_crosses(0.0f, 0.0f, -2.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(edge_crosses(0.0f, 0.0f, 1.0f, 0.0f, 2.0f, 0.0f));
    EXPECT_FALSE(edge_crosses(0.0f, 0.0f, 1.0f, 1.0f, 2.0f, 2.0f));
}

TEST_F(RenderPatternColor, LaterShapeWinsAndEveryTriedShapeIsCounted) {
    Pattern* pattern = definition(10.0f, 10.0f);
    add_rectangle(pattern, 0.0f, 0.0f, 2.0f, 2.0f, 10);  // first defined
    add_rectangle(pattern, 7.0f, 7.0f, 8.0f, 8.0f, 20);
    add_rectangle(pattern, 1.0f, 1.0f, 3.0f, 3.0f, 30);  // defined last: tried first
    SceneObject& object = *flat_object(pattern);

    struct Case {
        float x, y;
        int32_t red;
        int64_t checks;
    };
    // The shapes are tried in the order 30, 20, 10, and the search stops at the first hit. Point
    // (7.5, 7.5) fails the first and hits the second, hence 2 checks; a miss costs all 3.
    const Case cases[] = {
        {1.5f, 1.5f, 30, 1},  // the overlap
        {0.5f, 0.5f, 10, 3},
        {7.5f, 7.5f, 20, 2},
        {5.0f, 5.0f, 200, 3},  // no shape: the object's own attributes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        RunStatistics stats;
        EXPECT_EQ(pattern_color(stats, object, {c.x, c.y, 0.0f}).diff.red, c.red);
        EXPECT_EQ(stats.pattern_checks, c.checks);
    }

    object.pattern = nullptr;
    RunStatistics stats;
    // Compares addresses, not values: without a pattern the result is a reference to the object's
    // own colour record, not a copy.
    EXPECT_EQ(&pattern_color(stats, object, {1.5f, 1.5f, 0.0f}), object.color_info);
    EXPECT_EQ(stats.pattern_checks, 0);
}

TEST_F(RenderPatternColor, MultipliersStretchThePattern) {
    Pattern* pattern = definition(2.0f, 100.0f);
    add_rectangle(pattern, 1.4f, 0.0f, 1.6f, 100.0f);
    // Surface coordinate 3.0 is looked up at 1.5.
    EXPECT_EQ(pattern_color(stats_, *flat_object(pattern, 2.0f, 1.0f), {3.0f, 1.0f, 0.0f}).diff.red,
              1);
    // Unstretched, 3.0 falls in the second tile of width 2 at offset 1.0, outside 1.4 to 1.6, so
    // the object's own colour comes back.
    EXPECT_EQ(pattern_color(stats_, *flat_object(pattern), {3.0f, 1.0f, 0.0f}).diff.red, 200);

    // One multiplier is zero at a time, so a check that covered only one axis would fail here.
    for (auto [xm, ym] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}}) {
        const SceneObject& zero = *flat_object(pattern, xm, ym);
        const FatalError error = fatal_of([&] { pattern_color(stats_, zero, {3.0f, 1.0f, 0.0f}); });
        EXPECT_EQ(error.error_class, kZeroMultiplier);
        EXPECT_EQ(error.code, 1002);
    }
    // Without a pattern the multipliers are never looked at.
    EXPECT_EQ(pattern_color(stats_, *flat_object(nullptr, 0.0f, 0.0f), {}).diff.red, 200);
}

TEST_F(RenderPatternColor, RecordKindsAreChecked) {
    Pattern* not_definition = definition(1.0f, 1.0f);
    not_definition->shape_kind = SHAPE_CIRCLE;
    Pattern* bad_shape = definition(1.0f, 1.0f);
    // A definition record is no drawable shape, so the search must stop with an error when it
    // meets one in the shape list instead of skipping it.
    add_shape(bad_shape, SHAPE_DEFINITION, 1);
    Pattern empty_polygon;
    empty_polygon.shape_kind = SHAPE_POLYGON;
    Pattern rectangle;
    rectangle.shape_kind = SHAPE_RECTANGLE;
    const SceneObject& object = *flat_object(nullptr);

    struct Case {
        const char* what;
        std::function<void()> action;
        int code;
    };
    // Each action breaks one expectation about record kinds, and the code tells which check caught
    // it. An empty polygon has the right kind for in_polygon but no points, so it gets past the
    // kind check and fails with 1006 rather than 1005.
    const std::vector<Case> cases = {
        {"definition", [&] { hits(object, not_definition, 0.5f, 0.5f); }, 1001},
        {"rectangle", [&] { in_rectangle(0.0f, 0.0f, empty_polygon); }, 1003},
        {"circle", [&] { in_circle(0.0f, 0.0f, rectangle); }, 1004},
        {"polygon", [&] { in_polygon(0.0f, 0.0f, rectangle); }, 1005},
        {"no points", [&] { in_polygon(0.0f, 0.0f, empty_polygon); }, 1006},
        {"shape kind 0", [&] { hits(object, bad_shape, 0.5f, 0.5f); }, 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FatalError error = fatal_of(c.action);
        EXPECT_EQ(error.error_class, kProgrammerConfusion);
        EXPECT_EQ(error.code, c.code);
    }
}

}  // namespace
}  // namespace vantrel

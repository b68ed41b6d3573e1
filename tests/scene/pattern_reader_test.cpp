/*
 * Scenes with PATTERN statements are read from strings, then checked for the records they leave,
 * for the way objects refer to those records, and for the errors that bad statements raise. A
 * SceneText holds both the text and the scene, so read_world() has to run before the lists are
 * inspected and the SceneText has to stay in scope while their pointers are used. The lists are
 * linked newest first, and chain() turns one into a vector so that tests can index it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/read_fixture.h"

namespace vantrel {
namespace {

using testing::expect_world_errors;
using testing::list_of;
using testing::SceneText;

const std::string kSphere = "SPHERE(POS(0 0 0) RADIUS 1)\n";

// The link is a pointer to member, so one loop can follow `next` through patterns and shapes or
// `points` through polygon corners. A null start gives an empty vector, and the walk relies on the
// list ending in null.
std::vector<const Pattern*> chain(const Pattern* first, const Pattern* Pattern::*link) {
    std::vector<const Pattern*> records;
    for (const Pattern* p = first; p; p = p->*link) records.push_back(p);
    return records;
}

TEST(PatternTest, ShapesAndPointsAreHeldNewestFirst) {
    SceneText text(
        "PATTERN(X_SIZE 4 NAME tiles Y_SIZE -2\n"
        "  RECTANGLE(START_X 0 START_Y 1 END_X 2 END_Y 3 DIFF(1 0 0))\n"
        "  CIRCLE(RADIUS .5)\n"
        "  POLYGON(POINT(0 0) POINT(1 0) AMB(0 0 0) POINT(1 1) POINT(0 1)))\n"
        "DEFAULT(DIFF(0 1 0))\n" +
        kSphere);
    text.read_world();
    const Pattern* definition = text.scene.pattern_list;
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->shape_kind, SHAPE_DEFINITION);
    // The text says tiles: names are stored in upper case, so expected strings must be too.
    EXPECT_STREQ(definition->name, "TILES");
    EXPECT_EQ(definition->x_size, 4.0f);
    EXPECT_EQ(definition->y_size, -2.0f);
    EXPECT_EQ(definition->next, nullptr);

    const auto shapes = chain(definition->shapes, &Pattern::next);
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0]->shape_kind, SHAPE_POLYGON);
    EXPECT_EQ(shapes[1]->shape_kind, SHAPE_CIRCLE);
    EXPECT_EQ(shapes[2]->shape_kind, SHAPE_RECTANGLE);

    // A polygon's `points` is the head of its corner list, and every corner links to the next
    // through that same field. The AMB between the second and third POINT must not split the list.
    const auto points = chain(shapes[0]->points, &Pattern::points);
    ASSERT_EQ(points.size(), 4u);
    // The source order (0 0), (1 0), (1 1), (0 1) reversed.
    const float expected[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(points[i]->start_x, expected[i][0]) << i;
        EXPECT_EQ(points[i]->start_y, expected[i][1]) << i;
    }
    EXPECT_EQ(shapes[0]->color_info.amb, (ColorTriple{0, 0, 0}));

    EXPECT_EQ(shapes[1]->radius, 0.5f);
    const Pattern& rectangle = *shapes[2];
    EXPECT_EQ(rectangle.start_x, 0.0f);
    EXPECT_EQ(rectangle.start_y, 1.0f);
    EXPECT_EQ(rectangle.end_x, 2.0f);
    EXPECT_EQ(rectangle.end_y, 3.0f);
    // Colour parts are given as fractions and stored in steps of 255, so DIFF(1 0 0) becomes 255,
    // 0, 0.
    EXPECT_EQ(rectangle.color_info.diff, (ColorTriple{255, 0, 0}));
    // A later DEFAULT does not reach shapes already read.
    EXPECT_EQ(shapes[1]->color_info.diff, (ColorTriple{255, 255, 255}));
}

TEST(PatternTest, ReferencesFindTheNewestDefinitionReadSoFar) {
    // NAME comes after the shape here, so a definition cannot depend on its name being read first.
    // The same text is used twice because a repeated name is allowed.
    const std::string definition = "(X_SIZE 1 Y_SIZE 1 CIRCLE(RADIUS .5) NAME dots)\n";
    SceneText text("PATTERN" + definition + "SPHERE(POS(1 0 0) RADIUS 1 PATTERN dots)\n" +
                   "PATTERN" + definition +
                   "SPHERE(POS(2 0 0) RADIUS 1 PATTERN dots REMOVE Dots)\n");
    text.read_world();
    const auto patterns = chain(text.scene.pattern_list, &Pattern::next);
    ASSERT_EQ(patterns.size(), 2u);
    const auto world = list_of(text.scene.world);
    ASSERT_EQ(world.size(), 2u);
    // The world list is newest first too: world[0] is the sphere at x 2, read after both
    // definitions, and gets the second. The sphere at x 1 was read when just the first existed and
    // keeps it, so a later definition does not rebind earlier objects.
    EXPECT_EQ(world[0]->pattern, patterns[0]);
    EXPECT_EQ(world[0]->remove_pattern, patterns[0]);
    EXPECT_EQ(world[1]->pattern, patterns[1]);
    EXPECT_EQ(world[1]->remove_pattern, nullptr);
    EXPECT_EQ(find_pattern(text.scene, "DOTS"), patterns[0]);
    // The whole name must match; a prefix such as DOT finds nothing.
    EXPECT_EQ(find_pattern(text.scene, "DOT"), nullptr);
}

TEST(PatternTest, Errors) {
    // Class 11 rows hold a key their block does not accept, and class 2 rows lack something
    // required, such as a third polygon corner. The first row fails because a pattern must be
    // defined before it is used. In the last row DIFF stands directly in the PATTERN block and
    // gets the same code as the misspelt shape.
    expect_world_errors({
        {"SPHERE(POS(0 0 0) RADIUS 1 PATTERN later)\n"
         "PATTERN(X_SIZE 1 Y_SIZE 1 NAME later CIRCLE(RADIUS 1))",
         8, 1101},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p CIRCLE(RADIUS 1 START_X 0))", 11, 1102},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p CIRCLE(DIFF(1 1 1)))", 2, 1103},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p CIRCLE(RADIUS -1))", 15, 1502},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p RECTANGLE(RADIUS 1))", 11, 1104},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p RECTANGLE(START_X 0 START_Y 0 END_X 1))", 2, 1105},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p POLYGON(POINT(0 0) POINT(1 2 3)))", 19, 1106},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p POLYGON(POINT 0 0)))", 18, 1504},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p POLYGON(POINT(0 0) RADIUS 1))", 11, 1107},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p POLYGON(POINT(0 0) POINT(1 0)))", 2, 1108},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p CIRCEL(RADIUS 1))", 11, 1109},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 CIRCLE(RADIUS 1))", 2, 1110},
        {"PATTERN(X_SIZE 1 NAME p CIRCLE(RADIUS 1))", 2, 1110},
        {"PATTERN(Y_SIZE 1 NAME p CIRCLE(RADIUS 1))", 2, 1110},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p)", 2, 1110},
        {"PATTERN(X_SIZE 1 Y_SIZE 1 NAME p CIRCLE(RADIUS 1) DIFF(1 1 1))", 11, 1109},
    });
}

}  // namespace
}  // namespace vantrel

/*
 * Whole scenes are read to check how statements combine: nesting of groups and instance blocks,
 * the reach of NAME and DEFAULT, global settings, line numbers in errors, and limits. Most tests
 * build the text from sphere(), run read_world(), and then use list_of() on the world, instance or
 * child lists. Those lists are newest first, so index 0 is the last object read. Tests of failures
 * use a new scene for each text, because a fatal error ends the reading.
 */
#include "scene/scene_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "scene/read_fixture.h"

namespace vantrel {
namespace {

using testing::ErrorCase;
using testing::expect_world_errors;
using testing::list_of;
using testing::SceneText;
using testing::world_error;

// A unit sphere whose centre's x tells it apart.
std::string sphere(int x) {
    // The text ends in a newline, so each sphere also moves the input on by one line. The tests
    // that check line numbers count on this.
    return "SPHERE(POS(" + std::to_string(x) + " 0 0) RADIUS 1)\n";
}
float id_of(const SceneObject* object) {
    return object->location.x;
}

TEST(SceneReaderTest, ListsHoldObjectsInReverseReadingOrder) {
    // At the top level the order read is sphere 1, the group, sphere 4, so the list is 4, group,
    // 1. The group's own list is reversed in the same way, giving 3, 2.
    SceneText text(sphere(1) + "BEGIN_BBOX " + sphere(2) + sphere(3) + "END_BBOX\n" + sphere(4));
    text.read_world();
    const auto world = list_of(text.scene.world);
    ASSERT_EQ(world.size(), 3u);
    EXPECT_EQ(id_of(world[0]), 4.0f);
    EXPECT_EQ(world[1]->kind, KIND_BBOX);
    EXPECT_EQ(id_of(world[2]), 1.0f);
    const auto group = list_of(world[1]->child);
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(id_of(group[0]), 3.0f);
    EXPECT_EQ(id_of(group[1]), 2.0f);
    // Four spheres were read; the group is an object in the list but is not counted.
    EXPECT_EQ(text.stats.object_count, 4);
    // Once reading has finished there is no current line, which is reported as -1.
    EXPECT_EQ(text.state.input.input_line(), -1);
    EXPECT_EQ(text.state.depth, 0);
}

TEST(SceneReaderTest, NameStaysPendingForEveryLaterGroupOfItsList) {
    // The outer list receives sphere 0, a group before the NAME, and two groups after it.
    // Reversed, the named groups are world[0] and world[1], the unnamed one is world[2] and the
    // sphere is world[3]. Using the name for one group does not clear it.
    SceneText text(sphere(0) + "BEGIN_BBOX " + sphere(1) + "END_BBOX NAME grp BEGIN_BBOX " +
                   "BEGIN_BBOX " + sphere(2) + "END_BBOX END_BBOX BEGIN_BBOX " + sphere(3) +
                   "END_BBOX");
    text.read_world();
    const auto world = list_of(text.scene.world);
    ASSERT_EQ(world.size(), 4u);
    ASSERT_NE(world[0]->name, nullptr);
    EXPECT_STREQ(world[0]->name, "GRP");
    ASSERT_NE(world[1]->name, nullptr);
    EXPECT_STREQ(world[1]->name, "GRP");
    EXPECT_EQ(world[1]->child->name, nullptr);  // nested lists start with no name
    EXPECT_EQ(world[2]->name, nullptr);         // read before the NAME
}

TEST(SceneReaderTest, InstanceBlockReplacesTheEarlierOne) {
    SceneText text(
        "BEGIN_INSTANCES SPHERE(NAME a POS(0 0 0) RADIUS 1) END_INSTANCES\n"
        "BEGIN_INSTANCES SPHERE(NAME b POS(0 0 0) RADIUS 1)"
        " SPHERE(NAME c POS(0 0 0) RADIUS 1) END_INSTANCES\n" +
        sphere(5));
    text.read_world();
    const auto instances = list_of(text.scene.instance_list);
    // Sphere a from the first block is gone: the second block's list takes its place and is not
    // appended to it.
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_STREQ(instances[0]->name, "C");
    EXPECT_STREQ(instances[1]->name, "B");
    EXPECT_EQ(list_of(text.scene.world).size(), 1u);
    EXPECT_EQ(text.stats.object_count, 4);  // definitions count, groups and copies do not
}

TEST(SceneReaderTest, EndKeywordsAndEndOfInputCloseLists) {
    // END_BBOX at the outermost level ends the scene; the rest is not read.
    SceneText ends_early(sphere(1) + "END_BBOX this is ( not { read");
    // The open brace would start an unfinished comment if the reader went on, so success shows
    // that it stopped at END_BBOX.
    ends_early.read_world();
    EXPECT_EQ(list_of(ends_early.scene.world).size(), 1u);

    // Either END keyword closes whichever list is open.
    SceneText mixed("BEGIN_BBOX " + sphere(1) + "END_INSTANCES " + sphere(2));
    // END_INSTANCES closes the group here, so sphere 2 lands beside the group in the world list
    // and not inside it.
    mixed.read_world();
    EXPECT_EQ(list_of(mixed.scene.world).size(), 2u);

    // Groups still open at the end are closed silently; a final BEGIN_BBOX has no children.
    SceneText open_groups(sphere(1) + "BEGIN_BBOX BEGIN_BBOX " + sphere(2) + "BEGIN_BBOX");
    open_groups.read_world();
    const auto world = list_of(open_groups.scene.world);
    ASSERT_EQ(world.size(), 2u);
    // The innermost open group holds sphere 2 and the final, empty group, which comes first as the
    // newest. An empty group is accepted here because the input ends; closed by END_BBOX it would
    // be error 206.
    const auto outer = list_of(world[0]->child);
    ASSERT_EQ(outer.size(), 1u);
    const auto inner = list_of(outer[0]->child);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0]->kind, KIND_BBOX);
    EXPECT_EQ(inner[0]->child, nullptr);

    // A word that starts nothing is ignored when the input ends directly after it.
    SceneText trailing_word(sphere(1) + "FOO");
    // The same word followed by a newline is error 207, as the grammar table shows.
    trailing_word.read_world();
    EXPECT_EQ(list_of(trailing_word.scene.world).size(), 1u);
}

TEST(SceneReaderTest, GrammarErrors) {
    const std::string lamp = "LAMP(POS(0 0 0) RADIUS 1 DIST 1)\n";
    // Code 201 means the scene ended without any object in the world; lamps, an observer, a sky or
    // instances alone are not enough. Closing an empty list gives 205 for instances and 206 for
    // groups. The numeric rows sit near or past their limits: a resolution of 32768 is one too
    // many, and 1E39 is beyond the largest float, about 3.4E38.
    expect_world_errors({
        {"", 3, 201},
        {"{ only a comment }", 3, 201},
        {"LAMP(POS(0 0 0) RADIUS 1 DIST 1) OBSERVER(POS(0 0 0) LOOKAT(0 0 1)) SKY()", 3, 201},
        {"BEGIN_INSTANCES SPHERE(POS(0 0 0) RADIUS 1) END_INSTANCES", 3, 201},
        {"BEGIN_BBOX END_BBOX", 5, 206},
        {"BEGIN_INSTANCES END_INSTANCES", 5, 205},
        {"END_BBOX", 5, 206},
        {"BEGIN_BBOX LAMP(POS(0 0 0) RADIUS 1 DIST 1) END_BBOX", 5, 206},
        {"SPHERE(POS(0 0 0) RADIUS 1) FOO\n", 5, 207},
        {"SPHERE(POS(0 0 0) RADIUS 1) )", 5, 207},
        {"SPHERE(POS(0 0 0) RADIUS 1) RADIUS 1", 5, 207},
        {"DEFAULT(BOGUS 1)", 11, 209},
        {"DEFAULT(X_RES 5\n", 11, 209},
        {"DEFAULT(X_RES -1)", 15, 1502},
        {"DEFAULT(X_RES 32768)", 1, 244},
        {"DEFAULT(Y_RES 1E6)", 1, 244},
        {"DEFAULT(ASPECT -1)", 15, 1502},
        {"DEFAULT(THRESHOLD -0.1)", 15, 1502},
        {"FOC_LENGTH -1", 15, 1502},
        {"FIRST_SCAN -1", 15, 1502},
        {"FIRST_SCAN 3E9", 1, 246},
        {"LAST_SCAN 2147483647", 1, 246},  // as a float it is 2^31
        {"LAMP(POS(0 0 0) RADIUS 1)", 6, 241},
        {"FOC_LENGTH 1E39", 1, 1507},
    });
}

TEST(SceneReaderTest, ErrorsCarryTheLineOfTheFailingToken) {
    struct Case {
        std::string text;
        int code;
        int line;
    };
    const Case cases[] = {
        {sphere(1) + "\n" + "SPHERE(POS(0 0 0)\n  RADIUS -1 )", 1502, 4},
        // The number ended at the newline, which has already been counted.
        {"SPHERE(POS(0 0 0) RADIUS -1\n)", 1502, 2},
        {sphere(1) + "FOO\n\n", 207, 3},
        {sphere(1) + "FOO BAR", 207, 2},
        {"{ one\n two\n}\n\n", 201, 5},
        {"{ one\r\n two\r\n}\r\nBEGIN_BBOX\r\nEND_BBOX", 206, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FatalError error = world_error(c.text);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.input_line, c.line);
    }
}

TEST(SceneReaderTest, NestingIsLimited) {
    std::string deepest;  // 999 groups: the innermost list is level 1000
    for (int i = 0; i < 999; ++i) deepest += "BEGIN_BBOX ";
    SceneText allowed(deepest + sphere(1));
    allowed.read_world();
    // The world list is level 1 and each group adds one, so 999 groups give 1000.
    int levels = 1;
    // The walk needs no null check, because the innermost list holds a sphere, whose kind ends the
    // loop.
    for (const SceneObject* o = allowed.scene.world; o->kind == KIND_BBOX; o = o->child) ++levels;
    EXPECT_EQ(levels, 1000);

    // The temporary string lives until the end of this full expression, so the pointer from
    // c_str() stays valid throughout the call.
    expect_world_errors({{(deepest + "BEGIN_BBOX " + sphere(1)).c_str(), 1, 247}});
    std::string huge;
    for (int i = 0; i < 100000; ++i) huge += "BEGIN_BBOX\n";
    const FatalError error = world_error(huge);
    EXPECT_EQ(error.code, 247);
    // The 1000th BEGIN_BBOX would open level 1001, and its newline has already been counted.
    // Reading stops there, so the other 99000 lines add no depth.
    EXPECT_EQ(error.input_line, 1001);
    std::string instances;
    for (int i = 0; i < 1000; ++i) instances += "BEGIN_INSTANCES ";
    expect_world_errors({{instances.c_str(), 1, 247}});
}

TEST(SceneReaderTest, SettingsStatements) {
    // Both statements with values that need conversion and a repeated FILE_NAME are included, to
    // show that the last name is used.
    SceneText text(
        "DEFAULT(NO_SHADOW NO_LAMP THRESHOLD 0.2 X_RES 320.9 Y_RES 200 ASPECT 1.5)\n"
        "FOC_LENGTH 35 FILE_NAME first.tga FILE_NAME out.tga\n" +
        sphere(1));
    text.read_world();
    EXPECT_FALSE(text.settings.shadows);
    EXPECT_EQ(text.settings.threshold, 0.2f);
    // The threshold is also kept on the 0 to 255 colour scale: 0.2 * 255 = 51.
    EXPECT_EQ(text.settings.color_threshold, 51);
    // The fraction is cut off and not rounded, so 320.9 gives 320.
    EXPECT_EQ(text.settings.x_resolution, 320);
    EXPECT_EQ(text.settings.y_resolution, 200);
    EXPECT_EQ(text.settings.aspect, 1.5f);
    EXPECT_EQ(text.settings.focal_length, 35.0f);
    EXPECT_EQ(text.settings.output_name, "OUT.TGA");

    // Values at the ends of the accepted ranges: zero is allowed, and 32767 is the largest
    // resolution that passes.
    SceneText zeros("DEFAULT(THRESHOLD 0 X_RES 0 Y_RES 32767)" + sphere(1));
    zeros.read_world();
    EXPECT_EQ(zeros.settings.color_threshold, 0);
    EXPECT_EQ(zeros.settings.x_resolution, 0);
    EXPECT_EQ(zeros.settings.y_resolution, 32767);
    EXPECT_TRUE(zeros.settings.shadows);
}

TEST(SceneReaderTest, DefaultReachesOnlyWhatFollowsIt) {
    // Newest first, world[0] is the group, then come spheres 3, 2 and 1. Sphere 3 overrides MIRROR
    // alone, so it keeps the red DIFF from the DEFAULT.
    SceneText text(sphere(1) + "DEFAULT(DIFF(1 0 0) MIRROR(1 1 1))\n" + sphere(2) +
                   "SPHERE(POS(3 0 0) RADIUS 1 MIRROR(0 0 0))\nBEGIN_BBOX " + sphere(4) +
                   "END_BBOX");
    text.read_world();
    const auto world = list_of(text.scene.world);
    ASSERT_EQ(world.size(), 4u);
    const ColorTriple red{255, 0, 0};
    const ColorTriple white{255, 255, 255};
    const ColorTriple black{0, 0, 0};
    // The group carries the attributes of its list's start, before the DEFAULT.
    EXPECT_EQ(world[0]->color_info->diff, white);
    // The nested list starts from the defaults in force when it opens, so its sphere is red
    // although the group itself is white.
    EXPECT_EQ(world[0]->child->color_info->diff, red);
    EXPECT_EQ(world[1]->color_info->diff, red);
    EXPECT_EQ(world[1]->color_info->mirror, black);
    EXPECT_EQ(world[2]->color_info->mirror, white);
    EXPECT_EQ(world[3]->color_info->diff, white);
    EXPECT_EQ(world[3]->color_info->mirror, black);
}

TEST(SceneReaderTest, ObsoleteScanStatementsWarnAndGoOn) {
    SceneText text(sphere(1) + "first_scan 10 LAST_SCAN\n7.5 " + sphere(2));
    text.read_world();
    EXPECT_EQ(text.console.str(),
              "\nInput line number 2\nWarning: obsolete option\n (FIRST_SCAN)\n"
              "\nInput line number 3\nWarning: obsolete option\n (LAST_SCAN)\n");
    // The scan values were consumed along with their keywords, so sphere 2 is still read normally.
    EXPECT_EQ(list_of(text.scene.world).size(), 2u);

    SceneText negative("FIRST_SCAN -1");
    const FatalError error = testing::fatal_of([&] { negative.read_world(); });
    EXPECT_EQ(error.code, 1502);
    // The warning is written before the value is checked, so it is on the console even though the
    // negative number then ends the reading.
    EXPECT_NE(negative.console.str().find("(FIRST_SCAN)"), std::string::npos);
}

}  // namespace
}  // namespace vantrel

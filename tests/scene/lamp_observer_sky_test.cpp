/*
 * Checks how lamps, the observer and the sky are read, which end up in fields of the scene and not
 * among the world's objects. Lamps collect in a list with the newest first, while a later observer
 * or SKY replaces the earlier one. The sky colours are kept apart from the sky record and so
 * survive its replacement. The error tests give rows of text, error class and code to
 * expect_world_errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "scene/read_fixture.h"

namespace vantrel {
namespace {

using testing::expect_world_errors;
using testing::list_of;
using testing::SceneText;

const std::string kSphere = "SPHERE(POS(0 0 0) RADIUS 1)\n";
const ColorTriple kWhite{255, 255, 255};
const ColorTriple kBlack{0, 0, 0};

TEST(LampTest, LampsAreListedNewestFirstWithTheirLight) {
    SceneText text(
        "LAMP(POS(1 0 0) RADIUS 1 DIST 10)\n"
        "BEGIN_BBOX LAMP(LOC(2 0 0) RADIUS 2 DIST 20 AMB(1 0 0) DIFF(0 0 0)) " +
        kSphere + "END_BBOX\n" +
        "DEFAULT(AMB(0 0 1)) LAMP(location(3 0 0) position(4 5 6) RADIUS 3 DIST 30)");
    text.read_world();
    const auto lamps = list_of(text.scene.lamp_list);
    ASSERT_EQ(lamps.size(), 3u);
    EXPECT_EQ(text.stats.lamp_count, 3);
    EXPECT_EQ(lamps[0]->kind, KIND_LAMP);
    // Both location and position set the same field, here in lower case, and the later value wins.
    EXPECT_EQ(lamps[0]->location, (Vector{4.0f, 5.0f, 6.0f}));
    // Holds radius and distance: RADIUS 3 and DIST 30.
    EXPECT_EQ(lamps[0]->vect1, (Vector{3.0f, 30.0f, 0.0f}));
    EXPECT_EQ(lamps[0]->color_info->amb, kWhite);  // the default does not reach lamps
    EXPECT_EQ(lamps[1]->color_info->amb, (ColorTriple{255, 0, 0}));
    EXPECT_EQ(lamps[1]->color_info->diff, kWhite);  // DIFF has no effect on a lamp
    EXPECT_EQ(lamps[2]->location, (Vector{1.0f, 0.0f, 0.0f}));
    // A lamp in a group belongs to the scene, not to the group.
    EXPECT_EQ(list_of(text.scene.world).size(), 1u);
    EXPECT_EQ(list_of(text.scene.world->child).size(), 1u);
    EXPECT_EQ(text.stats.object_count, 1);
}

TEST(LampTest, Errors) {
    // POS, RADIUS and DIST are each required, and leaving one out gives 241.
    expect_world_errors({
        {"LAMP(POS(0 0 0) RADIUS 1)", 6, 241},
        {"LAMP(RADIUS 1 DIST 1)", 6, 241},
        {"LAMP(POS(0 0 0) DIST 1)", 6, 241},
        {"LAMP(POS(0 0 0) RADIUS 1 DIST 1 UP(0 1 0))", 11, 214},
        {"LAMP(POS(0 0 0) RADIUS -1 DIST 1)", 15, 1502},
        {"LAMP(POS(0 0 0) RADIUS 1 DIST -1)", 15, 1502},
        {"LAMP POS(0 0 0)", 18, 1504},
    });
}

TEST(ObserverTest, LaterObserverReplacesEarlier) {
    SceneText text(
        "OBSERVER(POS(9 9 9) LOOKAT(0 0 0) UP(1 0 0))\n"
        "DEFAULT(DIFF(1 0 0)) OBSERVER(LOOKAT(1 5 3) LOC(1 2 3))\n" +
        kSphere);
    text.read_world();
    const SceneObject* observer = text.scene.observer;
    ASSERT_NE(observer, nullptr);
    EXPECT_EQ(observer->kind, KIND_OBSERVER);
    EXPECT_EQ(observer->location, (Vector{1.0f, 2.0f, 3.0f}));
    // The view direction is LOOKAT minus position, (1 5 3) - (1 2 3), though LOOKAT was written
    // first.
    EXPECT_EQ(observer->vect1, (Vector{0.0f, 3.0f, 0.0f}));
    // The UP of the replaced observer is not taken over.
    EXPECT_EQ(observer->vect2, (Vector{0.0f, 1.0f, 0.0f}));
    // Unlike a lamp, the observer does take the DEFAULT.
    EXPECT_EQ(observer->color_info->diff, (ColorTriple{255, 0, 0}));

    SceneText same_point("OBSERVER(POS(1 1 1) LOOKAT(1 1 1))" + kSphere);
    same_point.read_world();
    // Looking at one's own position is no error and leaves a zero direction.
    EXPECT_EQ(same_point.scene.observer->vect1, Vector{});
}

TEST(ObserverTest, Errors) {
    // Either key missing gives 217. A surface key inside the statement is refused with 216,
    // although a DEFAULT before it may set the same attribute.
    expect_world_errors({
        {"OBSERVER(POS(0 0 0))", 2, 217},
        {"OBSERVER(LOOKAT(0 0 0))", 2, 217},
        {"OBSERVER(POS(0 0 0) LOOKAT(0 0 1) DIFF(1 1 1))", 11, 216},
        {"OBSERVER(POS(0 0 0) LOOKAT(0 0 1 1))", 20, 1505},
    });
}

TEST(SkyTest, ColoursOutliveTheSkyRecord) {
    SceneText only_zenith("SKY(ZENITH(0 0 1))" + kSphere);
    only_zenith.read_world();
    EXPECT_EQ(only_zenith.scene.zenith_color, (ColorTriple{0, 0, 255}));
    EXPECT_EQ(only_zenith.scene.horizon_color, kBlack);
    EXPECT_EQ(only_zenith.scene.sky->color_info->dither, 3);

    SceneText two_skies(
        "SKY(ZENITH(0 0 1) HORIZ(1 1 1) DITHER 7)\n"
        "DEFAULT(DITHER 0) SKY()\n"
        "SKY(DITHER 1)" +
        kSphere + "SKY(HORIZON(.5 .5 .5))");
    two_skies.read_world();
    // Only the first SKY has a ZENITH, and it stays through three more; the horizon goes from
    // white to .5, stored as 127.
    EXPECT_EQ(two_skies.scene.zenith_color, (ColorTriple{0, 0, 255}));
    EXPECT_EQ(two_skies.scene.horizon_color, (ColorTriple{127, 127, 127}));
    ASSERT_NE(two_skies.scene.sky, nullptr);
    EXPECT_EQ(two_skies.scene.sky->kind, KIND_SKY);
    EXPECT_EQ(two_skies.scene.sky->color_info->dither, 0);  // the last SKY, after the DEFAULT
}

TEST(SkyTest, Errors) {
    expect_world_errors({
        {"SKY(UP(0 1 0))", 11, 222},
        {"SKY(ZENITH(0 0 2))", 14, 1501},
        {"SKY ZENITH", 18, 1504},
    });
}

}  // namespace
}  // namespace vantrel

/*
 * Checks that the pool keeps one record for each distinct set of surface attributes, so that equal
 * sets can be told by pointer alone. The first two tests hand ColorInfo values to share directly:
 * one changes a single field at a time, the other fills a pool with tens of thousands of sets and
 * asks for them again. The last reads a scene text and compares the color_info pointers of the
 * objects that come out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scene/read_fixture.h"
#include "scene/scene.h"

namespace vantrel {
namespace {

using testing::list_of;
using testing::SceneText;

// Compares the raw bytes, so -0.0f and 0.0f count as different although == calls them equal.
bool same_bytes(const ColorInfo& a, const ColorInfo& b) {
    return std::memcmp(&a, &b, sizeof(ColorInfo)) == 0;
}

TEST(ColorInfoPool, EqualAttributesShareARecordAndEveryFieldTellsThemApart) {
    struct Case {
        const char* name;
        std::function<void(ColorInfo&)> change;
    };
    // Each case differs from the default in one field only; the zeros differ only in sign.
    const std::vector<Case> cases = {
        {"amb", [](ColorInfo& c) { c.amb.blue = 26; }},
        {"diff", [](ColorInfo& c) { c.diff.red = 0; }},
        {"mirror", [](ColorInfo& c) { c.mirror.green = 1; }},
        {"trans", [](ColorInfo& c) { c.trans.blue = 255; }},
        {"density", [](ColorInfo& c) { c.density.z = 0.02f; }},
        {"negative zero density", [](ColorInfo& c) { c.density.y = -0.0f; }},
        {"positive zero density", [](ColorInfo& c) { c.density.y = 0.0f; }},
        {"sreflect", [](ColorInfo& c) { c.sreflect = 25.0f; }},
        {"index", [](ColorInfo& c) { c.index = 1.33f; }},
        {"fuzz", [](ColorInfo& c) { c.fuzz = 127; }},
        {"reflect", [](ColorInfo& c) { c.reflect = 255; }},
        {"dither", [](ColorInfo& c) { c.dither = 0; }},
    };
    // One pool serves all cases, so that each new record is compared with those of the earlier
    // cases as well as with the default one.
    ColorInfoPool pool;
    const ColorInfo* plain = pool.share(ColorInfo{});
    EXPECT_TRUE(same_bytes(*plain, kDefaultColorInfo));
    std::vector<const ColorInfo*> shared;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the defaults, so after the change it differs from plain in that one field.
        ColorInfo changed;
        c.change(changed);
        const ColorInfo* record = pool.share(changed);
        EXPECT_TRUE(same_bytes(*record, changed));
        EXPECT_NE(record, plain);
        for (const ColorInfo* earlier : shared) EXPECT_NE(record, earlier);
        shared.push_back(record);
        // Asked for again after another set: found in the table, not just remembered.
        EXPECT_EQ(pool.share(ColorInfo{}), plain);
        EXPECT_EQ(pool.share(changed), record);
    }
}

TEST(ColorInfoPool, RecordsStayWhereTheyAreAndAreFoundAsThePoolGrows) {
    constexpr int kSets = 50000;
    // The remainder and quotient by 256 together make each set unique: 1000 gives red 232 and
    // green 3. The highest quotient is 49999 / 256 = 195, which still fits a colour part of 0 to
    // 255.
    auto attributes = [](int i) {
        ColorInfo c;
        c.amb.red = i % 256;
        c.diff.green = i / 256;
        c.index = float(i) * 0.5f;
        return c;
    };
    ColorInfoPool pool;
    std::vector<const ColorInfo*> first;
    for (int i = 0; i < kSets; ++i) first.push_back(pool.share(attributes(i)));
    // Runs backwards and only after all sets are in, so a record moved by growth would show as
    // another address or as changed bytes behind the old pointer.
    for (int i = kSets - 1; i >= 0; --i) {
        const ColorInfo expected = attributes(i);
        ASSERT_EQ(pool.share(expected), first[size_t(i)]) << i;
        ASSERT_TRUE(same_bytes(*first[size_t(i)], expected)) << i;
    }
}

TEST(ColorInfoPool, ObjectsOfTheSameAttributesShareOneRecordHoweverTheyAreWritten) {
    SceneText text(
        "BEGIN_INSTANCES SPHERE ( NAME ball POS (0 0 0) RADIUS 1 DIFF (0 1 0) ) END_INSTANCES\n"
        "SPHERE ( POS (1 0 0) RADIUS 1 )\n"
        "TRIANGLE ( POS (0 0 0) V1 (1 0 0) V2 (0 1 0) DITHER 3 AMB (0.1 0.1 0.1) )\n"
        "SPHERE ( POS (2 0 0) RADIUS 1 DIFF (0 1 0) )\n"
        "INSTANCE_OF ( NAME ball POS (3 0 0) )\n"
        "BEGIN_BBOX SPHERE ( POS (4 0 0) RADIUS 1 ) END_BBOX\n"
        "DEFAULT ( MIRROR (1 1 1) )\n"
        "SPHERE ( POS (5 0 0) RADIUS 1 )\n"
        "SPHERE ( POS (6 0 0) RADIUS 1 MIRROR (0 0 0) )\n");
    text.read_world();
    // The list has the newest object first, so the first sphere of the world is at 6. The block's
    // sphere is in instance_list and the DEFAULT makes no object, which leaves seven.
    const auto world = list_of(text.scene.world);
    ASSERT_EQ(world.size(), 7u);
    const SceneObject& plain = *world[6];
    const SceneObject& same_as_plain = *world[5];  // keys that restate the default
    const SceneObject& green = *world[4];
    const SceneObject& copy = *world[3];
    const SceneObject& box = *world[2];
    const SceneObject& mirror = *world[1];
    const SceneObject& unmirrored = *world[0];
    const SceneObject& definition = *text.scene.instance_list;

    EXPECT_EQ(plain.color_info->amb, (ColorTriple{25, 25, 25}));
    EXPECT_EQ(same_as_plain.color_info, plain.color_info);
    EXPECT_EQ(box.color_info, plain.color_info);
    EXPECT_EQ(box.child->color_info, plain.color_info);
    // MIRROR (0 0 0) undoes the changed default, which leads back to the very first record.
    EXPECT_EQ(unmirrored.color_info, plain.color_info);

    EXPECT_EQ(green.color_info->diff, (ColorTriple{0, 255, 0}));
    EXPECT_NE(green.color_info, plain.color_info);
    EXPECT_EQ(definition.color_info, green.color_info);
    EXPECT_EQ(copy.color_info, definition.color_info);

    EXPECT_EQ(mirror.color_info->mirror, (ColorTriple{255, 255, 255}));
    EXPECT_NE(mirror.color_info, plain.color_info);
    EXPECT_NE(mirror.color_info, green.color_info);
}

}  // namespace
}  // namespace vantrel

/*
 * Checks the copying of named definitions into the world by INSTANCE_OF, mostly by reading a scene
 * text and looking at the lists it leaves. Definitions stay in instance_list; a copy is found by
 * name, duplicated with its children, scaled and then moved, and put at the head of the list being
 * read. Other tests call copy_subtree, translate_subtree, scale_subtree and measure_subtree on
 * hand-made objects. The later ones cover the two limits on copies, nesting depth and memory, with
 * helpers that build scene texts of a given depth.
 */
#include "scene/instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/statistics.h"
#include "geometry/geometry_fixtures.h"
#include "geometry/kind_support.h"
#include "scene/read_fixture.h"
#include "scene/read_state.h"
#include "scene/scene_reader.h"

namespace vantrel {
namespace {

using testing::expect_fatal;
using testing::fatal_of;
using testing::make_ray;
using testing::SceneText;

// Follows next only, so children of groups are not included and a null list gives an empty vector.
// In lists made by the reader, index 0 is the object written last.
std::vector<SceneObject*> list_of(SceneObject* first) {
    std::vector<SceneObject*> out;
    for (; first != nullptr; first = first->next) out.push_back(first);
    return out;
}

TEST(Instance, ScaleBeforeMoveAndTheSmallestFactor) {
    SceneText text(
        "BEGIN_INSTANCES SPHERE ( NAME ball POS (1 1 1) RADIUS 1 DIFF (0 1 0) ) END_INSTANCES\n"
        "INSTANCE_OF ( NAME BALL POS (0 5 0) SCALE (2 3 4) )\n"
        "INSTANCE_OF ( LOC (0 0 0) NAME Ball SCALE (-1 2 2) )\n");
    text.read_world();
    const auto world = list_of(text.scene.world);
    ASSERT_EQ(world.size(), 2u);
    const SceneObject& first = *world[1];
    const SceneObject& second = *world[0];
    EXPECT_EQ(first.kind, KIND_SPHERE);
    // Scaled first: (1 1 1) times (2 3 4) is (2 3 4), and the move by (0 5 0) gives (2 8 4). The
    // other order would give (2 18 4).
    EXPECT_EQ(first.location, (Vector{2, 8, 4}));
    // A sphere has one radius, so it takes the smallest of the three factors: 1 * 2.
    EXPECT_EQ(first.vect1.x, 2.0f);
    EXPECT_EQ(first.name, nullptr);
    EXPECT_EQ(first.color_info->diff, (ColorTriple{0, 255, 0}));  // the definition's surface
    EXPECT_EQ(second.location, (Vector{-1, 2, 2}));
    // Smallest goes by sign, not by size: of -1, 2 and 2 it is -1, and the radius turns negative.
    EXPECT_EQ(second.vect1.x, -1.0f);
    const SceneObject& definition = *text.scene.instance_list;
    EXPECT_EQ(definition.location, (Vector{1, 1, 1}));
    EXPECT_EQ(definition.vect1.x, 1.0f);
    EXPECT_EQ(text.stats.object_count, 1);  // copies are not counted
}

TEST(Instance, PlanarCopiesStretchTheirEdges) {
    SceneText text(
        "BEGIN_INSTANCES\n"
        "PARALLELOGRAM ( NAME P POS (1 1 1) V1 (1 0 0) V2 (0 1 0) )\n"
        "RING ( NAME R POS (0 0 0) V1 (3 0 0) V2 (0 1 0) RAD_1 1 RAD_2 2 )\n"
        "QUADRATIC ( NAME Q POS (1 1 1) A 1 B 1 C 1 D 4 )\n"
        "END_INSTANCES\n"
        "INSTANCE_OF ( NAME P POS (0 0 1) SCALE (2 1 1) )\n"
        "INSTANCE_OF ( NAME R POS (0 0 0) SCALE (2 2 2) )\n"
        "INSTANCE_OF ( NAME Q POS (0 0 0) SCALE (2 2 2) )\n");
    text.read_world();
    const auto world = list_of(text.scene.world);
    ASSERT_EQ(world.size(), 3u);
    const SceneObject& quad = *world[2];
    // (1 1 1) times (2 1 1), moved by (0 0 1). The edges below are only scaled, since they are
    // directions from that corner.
    EXPECT_EQ(quad.location, (Vector{2, 1, 2}));
    EXPECT_EQ(quad.vect1, (Vector{2, 0, 0}));
    EXPECT_EQ(quad.vect2, (Vector{0, 1, 0}));

    // The ring's axes double and so do its radii: it covers 4..8 from its centre.
    SceneObject& ring = *world[1];
    // V1 was written with length 3; it is 2 here, so it was brought to unit length before the
    // scaling.
    EXPECT_EQ(ring.vect1, (Vector{2, 0, 0}));
    // Axes of length 2 multiply the radii 2 and 4, which gives the range 4 to 8 tested below.
    EXPECT_EQ(ring.vect3, (Vector{2, 4, 0}));
    prepare(ring);
    for (const float x : {3.0f, 4.0f, 6.0f, 8.0f, 9.0f}) {
        SCOPED_TRACE(x);
        float t = 0;
        // The ray starts above the ring's plane and goes straight down, so it meets the plane at
        // distance x from the centre; the edges 4 and 8 count as hits.
        const int hit = intersect(make_ray({x, 0, 1}, {0, 0, -1}), ring, t);
        EXPECT_EQ(hit != 0, x >= 4 && x <= 8);
    }

    // The quadric keeps its surface; only its centre and box follow.
    const SceneObject& quadric = *world[0];
    EXPECT_EQ(quadric.location, (Vector{2, 2, 2}));
    EXPECT_EQ(quadric.upper, (Vector{20, 20, 20}));
    EXPECT_EQ(quadric.lower, (Vector{-20, -20, -20}));
    // A, B, C and D are as written, although the factor was 2.
    EXPECT_EQ(quadric.vect2, (Vector{1, 1, 1}));
    EXPECT_EQ(quadric.cterm, 4.0f);
}

TEST(Instance, GroupsAreCopiedWholeAndNameSearchIsPreOrder) {
    SceneText text(
        "BEGIN_INSTANCES\n"
        "SPHERE ( NAME BEFORE POS (9 9 9) RADIUS 1 )\n"
        "NAME GROUP BEGIN_BBOX\n"
        "  SPHERE ( NAME FIRST POS (1 0 0) RADIUS 1 )\n"
        "  TRIANGLE ( POS (0 0 0) V1 (1 0 0) V2 (0 1 0) )\n"
        "END_BBOX\n"
        "SPHERE ( NAME CUBE POS (1 0 0) RADIUS 1 )\n"
        "SPHERE ( NAME CUBE POS (2 0 0) RADIUS 1 )\n"
        "END_INSTANCES\n"
        "INSTANCE_OF ( NAME GROUP POS (0 0 10) )\n"
        "INSTANCE_OF ( NAME FIRST POS (0 0 0) )\n"
        "INSTANCE_OF ( NAME CUBE POS (0 0 0) )\n");
    text.read_world();
    const auto world = list_of(text.scene.world);
    ASSERT_EQ(world.size(), 3u);

    // The group: a new box with new children in the source's order, and no siblings.
    const SceneObject& box = *world[2];
    const SceneObject* source = find_named(text.scene.instance_list, "GROUP");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(box.kind, KIND_BBOX);
    EXPECT_EQ(box.name, nullptr);
    const auto copies = list_of(box.child);
    const auto originals = list_of(source->child);
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_EQ(originals.size(), 2u);
    // Same order, other addresses, and each child moved by the group's offset.
    for (size_t i = 0; i < copies.size(); ++i) {
        EXPECT_NE(copies[i], originals[i]);
        EXPECT_EQ(copies[i]->kind, originals[i]->kind);
        Vector moved;
        vec_add(moved, originals[i]->location, {0, 0, 10});
        EXPECT_EQ(copies[i]->location, moved);
    }

    // An object inside a named group is found by its own name.
    EXPECT_EQ(world[1]->location, (Vector{1, 0, 0}));
    // Of two namesakes the one written later wins.
    EXPECT_EQ(world[0]->location, (Vector{2, 0, 0}));
    EXPECT_EQ(find_named(text.scene.instance_list, "NOBODY"), nullptr);
}

TEST(Instance, CopiesAreIndependent) {
    Scene scene;
    SceneObject* sphere = testing::make_sphere(scene, {1, 2, 3}, 1);
    sphere->next = testing::make_sphere(scene, {4, 5, 6}, 1);
    // kNodeOnly drops the link to the sibling, kWithSiblings copies the rest of the list too. The
    // later changes to both copies must not reach the originals or each other.
    SceneObject* one = copy_subtree(scene, sphere, SubtreeReach::kNodeOnly);
    SceneObject* all = copy_subtree(scene, sphere, SubtreeReach::kWithSiblings);
    EXPECT_EQ(one->next, nullptr);
    ASSERT_NE(all->next, nullptr);
    EXPECT_EQ(all->next->location, (Vector{4, 5, 6}));
    translate_subtree(all, {1, 0, 0}, SubtreeReach::kWithSiblings);
    scale_subtree(one, {2, 2, 2}, SubtreeReach::kNodeOnly);
    EXPECT_EQ(all->location, (Vector{2, 2, 3}));
    EXPECT_EQ(all->next->location, (Vector{5, 5, 6}));
    EXPECT_EQ(one->location, (Vector{2, 4, 6}));
    EXPECT_EQ(sphere->location, (Vector{1, 2, 3}));
    EXPECT_EQ(sphere->next->location, (Vector{4, 5, 6}));
}

TEST(Instance, StatementErrors) {
    const std::string definitions =
        "BEGIN_INSTANCES SPHERE ( NAME BALL POS (0 0 0) RADIUS 1 ) END_INSTANCES\n";
    struct Case {
        std::string name;
        std::string text;
        int error_class;
        int code;
    };
    // 1203 is for a key the statement does not take and for the end of the input before the
    // closing bracket, 1204 for a missing NAME or position, 1205 for a name not found. SCALE may
    // be left out.
    const std::vector<Case> cases = {
        {"surface key", definitions + "INSTANCE_OF ( NAME BALL POS (0 0 0) DIFF (1 0 0) )", 11,
         1203},
        {"unknown key", definitions + "INSTANCE_OF ( NAME BALL RADIUS 2 POS (0 0 0) )", 11, 1203},
        {"end of input inside", definitions + "INSTANCE_OF ( NAME BALL POS (0 0 0)", 11, 1203},
        {"no position", definitions + "INSTANCE_OF ( NAME BALL SCALE (2 2 2) )", 2, 1204},
        {"no name", definitions + "INSTANCE_OF ( POS (0 0 0) )", 2, 1204},
        {"unknown name", definitions + "INSTANCE_OF ( NAME BAT POS (0 0 0) )", 17, 1205},
        {"no definitions at all", "INSTANCE_OF ( NAME BALL POS (0 0 0) )", 17, 1205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText text(c.text);
        expect_fatal([&] { text.read_world(); }, c.error_class, c.code);
    }
}

// Groups nested `levels` deep around `inner`, one keyword a line.
std::string nested(int levels, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "BEGIN_BBOX\n";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "END_BBOX\n";
    return text;
}

// A block defining D: a sphere inside `height` nested groups.
std::string definition(int height) {
    const std::string sphere = "SPHERE ( NAME D POS (0 0 0) RADIUS 1 )\n";
    if (height == 0) return "BEGIN_INSTANCES\n" + sphere + "END_INSTANCES\n";
    // NAME D names the outermost group, and the sphere inside is called D too. The search meets
    // the group before its children, so a copy of D has all its groups.
    return "BEGIN_INSTANCES\nNAME D\n" + nested(height, sphere) + "END_INSTANCES\n";
}

constexpr const char* kCopyOfD = "INSTANCE_OF ( NAME D POS (0 0 0) )\n";

int64_t line_of(const std::string& text, const std::string& what) {
    // The text sought must occur, as the result of find is used as an offset. The first occurrence
    // counts, and one on the first line gives 1.
    const size_t at = text.find(what);
    return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
}

// List levels of the tree below a list, the list itself included.
int list_levels(const SceneObject* first) {
    // The list itself is 1, even when empty. A sphere adds nothing; a group with one sphere in it
    // makes 2.
    int levels = 1;
    for (; first != nullptr; first = first->next) {
        levels = std::max(levels, 1 + measure_subtree(*first).levels);
    }
    return levels;
}

TEST(Instance, MeasureCountsOneObjectAndItsDescendants) {
    Scene scene;
    SceneObject* outer = scene.create_object(KIND_BBOX);
    SceneObject* inner = scene.create_object(KIND_BBOX);
    outer->child = testing::make_sphere(scene, {0, 0, 0}, 1);
    outer->child->next = inner;
    inner->child = testing::make_sphere(scene, {0, 0, 0}, 1);
    outer->next = testing::make_sphere(scene, {0, 0, 0}, 1);  // a sibling: not measured

    const SubtreeSize group = measure_subtree(*outer);
    // Two child lists lie one below the other: the one of outer and the one of inner. The four
    // records are both groups and the sphere in each.
    EXPECT_EQ(group.levels, 2);
    EXPECT_EQ(group.records, 4u);
    const SubtreeSize sphere = measure_subtree(*outer->next);
    EXPECT_EQ(sphere.levels, 0);
    EXPECT_EQ(sphere.records, 1u);
    EXPECT_EQ(scene.object_count(), 5u);
}

TEST(Instance, CopiesKeepTheTreeWithinTheNestingLimit) {
    // The world is list level 1; a definition block is level 2 and bounds D to 998 groups.
    struct Case {
        std::string name;
        std::string text;
        int world_levels;  // the deepest list of the world when read; 0 when refused
    };
    // E is 498 or 499 groups with a copy of D, 500 groups high, at the bottom. In the block that
    // is 2 + 498 + 500 = 1000 levels, just allowed; 499 makes 1001. In the world E starts one
    // level higher, hence the 999.
    const std::string chained = definition(500) + "BEGIN_INSTANCES\nNAME E\n";
    const std::string copy_of_e = "END_INSTANCES\nINSTANCE_OF ( NAME E POS (0 0 0) )\n";
    // The limit is 1000 levels. A copy inside n groups stands in list level n + 1, and the height
    // of D comes on top: 989 groups give 990 + 10 = 1000, and 990 groups give 1001.
    const std::vector<Case> cases = {
        {"sphere in the deepest list", definition(0) + nested(999, kCopyOfD), 1000},
        {"deep group up to the limit", definition(998) + nested(1, kCopyOfD), 1000},
        {"deep group one level past", definition(998) + nested(2, kCopyOfD), 0},
        {"shallow group up to the limit", definition(10) + nested(989, kCopyOfD), 1000},
        {"shallow group one level past", definition(10) + nested(990, kCopyOfD), 0},
        // A copy inside a definition makes it deeper for every later copy.
        {"copy in a definition up to the limit", chained + nested(498, kCopyOfD) + copy_of_e, 999},
        {"copy in a definition one level past", chained + nested(499, kCopyOfD) + copy_of_e, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText text(c.text);
        if (c.world_levels == 0) {
            const FatalError error = fatal_of([&] { text.read_world(); });
            EXPECT_EQ(error.error_class, 1);
            EXPECT_EQ(error.code, 247);
            // The first copy of D in the text is the one refused, and the error carries its line.
            EXPECT_EQ(error.input_line, line_of(c.text, kCopyOfD));
        } else {
            text.read_world();
            EXPECT_EQ(list_levels(text.scene.world), c.world_levels);
        }
    }
}

TEST(Instance, CopiesStopAtTheMemoryBudget) {
    // Four records per copy (a group of three spheres); 12 with both copies made.
    const std::string text =
        "BEGIN_INSTANCES NAME G BEGIN_BBOX\n"
        "SPHERE ( POS (0 0 0) RADIUS 1 ) SPHERE ( POS (1 0 0) RADIUS 1 )\n"
        "SPHERE ( POS (2 0 0) RADIUS 1 ) END_BBOX END_INSTANCES\n"
        "INSTANCE_OF ( NAME G POS (0 0 0) )\n"
        "INSTANCE_OF ( NAME G POS (0 0 5) )\n";
    // Budgets are in bytes, written as multiples of one object's size.
    constexpr uint64_t kRecord = sizeof(SceneObject);
    struct Case {
        std::string name;
        uint64_t budget;
        int64_t line;      // of the refused copy; 0 when both are made
        uint64_t records;  // made in all: nothing of a refused copy
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"exactly enough", 12 * kRecord, 0, 12, ""},
        {"no limit", UINT64_MAX, 0, 12, ""},
        {"a byte short", 12 * kRecord - 1, 5, 8,
         "INSTANCE_OF asked for 4 objects; the memory limit allows about 11 in all"},
        {"room for the definitions only", 7 * kRecord, 4, 4,
         "INSTANCE_OF asked for 4 objects; the memory limit allows about 7 in all"},
        // Definitions are not copies: they are read whatever the budget.
        {"nothing", 0, 4, 4,
         "INSTANCE_OF asked for 4 objects; the memory limit allows about 0 in all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText scene(text);
        // Set between construction and reading, because the state starts with the machine's limit.
        scene.state.memory_budget = c.budget;
        if (c.line == 0) {
            scene.read_world();
        } else {
            const FatalError error = fatal_of([&] { scene.read_world(); });
            EXPECT_EQ(error.error_class, kMallocFailure);
            EXPECT_EQ(error.code, 803);
            EXPECT_EQ(error.input_line, c.line);
            EXPECT_EQ(error.detail, c.detail);
        }
        EXPECT_EQ(scene.scene.object_count(), c.records);
    }
}

TEST(Instance, TheRefusalTellsWhatTheCopyAskedFor) {
    SceneText text(definition(0) + kCopyOfD);
    text.state.memory_budget = 0;
    const FatalError error = fatal_of([&] { text.read_world(); });
    std::ostringstream printed;
    print_fatal_error(printed, error);
    EXPECT_EQ(printed.str(),
              "\nInput line number 4\n\nFatal error code 803: malloc failure\n"
              "  INSTANCE_OF asked for 1 object; the memory limit allows about 0 in all\n");
}

TEST(Instance, TheDefaultBudgetIsTheMachines) {
    const uint64_t limit = machine_memory_limit();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    ASSERT_GT(pages, 0);
    ASSERT_GT(page_size, 0);
    EXPECT_GT(limit, 0u);
    // Both factors are widened before the product, so that it is not limited to the range of a
    // long. The limit may be lower than the physical memory but not higher.
    EXPECT_LE(limit, uint64_t(pages) * uint64_t(page_size));
    SceneText text(definition(0) + kCopyOfD);
    EXPECT_EQ(text.state.memory_budget, limit);
    // Reading must not fail: one copy fits into the default budget.
    text.read_world();
}

}  // namespace
}  // namespace vantrel

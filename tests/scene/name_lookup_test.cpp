// Which definition a name finds: PATTERN and REMOVE the newest pattern defined so far,
// INSTANCE_OF the first object of the instance list in pre-order. The reader answers from
// indexes; these cases pin the rule the list walks define.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "geometry/geometry_fixtures.h"
#include "scene/instance.h"
#include "scene/read_fixture.h"

namespace vantrel {
namespace {

using testing::fatal_of;
using testing::list_of;
using testing::SceneText;

// A definition told apart by its tile width.
std::string pattern(const std::string& name, int width) {
    return "PATTERN ( NAME " + name + " X_SIZE " + std::to_string(width) +
           " Y_SIZE 1 CIRCLE ( RADIUS 1 ) )\n";
}
std::string coloured_by(const std::string& name) {
    return "SPHERE ( POS (0 0 0) RADIUS 1 PATTERN " + name + " )\n";
}
std::string holed_by(const std::string& name) {
    return "SPHERE ( POS (0 0 0) RADIUS 1 REMOVE " + name + " )\n";
}

// A name with a NUL byte inside: names compare up to it.
std::string with_nul(const std::string& before, const std::string& after) {
    // The NUL is added as a char and so stays inside the string; in a plain literal it would end
    // the text.
    return before + '\0' + after;
}

// The primitives of a list and its groups in the order they were read.
std::vector<const SceneObject*> primitives_as_read(const SceneObject* first) {
    // Lists are newest first, so the walk goes from the back. A group is replaced by its
    // primitives at its place: a group of a and b followed by c gives a, b, c.
    std::vector<const SceneObject*> objects;
    const auto list = list_of(first);
    for (auto object = list.rbegin(); object != list.rend(); ++object) {
        if ((*object)->kind != KIND_BBOX) {
            objects.push_back(*object);
            continue;
        }
        for (const SceneObject* inner : primitives_as_read((*object)->child)) {
            objects.push_back(inner);
        }
    }
    return objects;
}

TEST(NameLookup, PatternReferencesFindTheNewestDefinitionReadSoFar) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> widths;  // of the pattern each world object uses, in reading order
        int code;                 // class 8 with this code; 0 when the scene reads
    };
    // Several rows turn on what is read when. In the first, the third definition comes after the
    // last reference and must not show up. The sphere inside BEGIN_INSTANCES goes to the
    // definitions, not the world, so the row on scoping expects three widths for four spheres. A
    // copy keeps the pattern its definition had, width 1, although A was redefined before the
    // INSTANCE_OF.
    const std::vector<Case> cases = {
        {"a redefinition is no error and hides the earlier one from later references",
         pattern("A", 1) + coloured_by("A") + pattern("A", 2) + coloured_by("A") + pattern("A", 3),
         {1, 2},
         0},
        {"REMOVE finds as PATTERN does",
         pattern("A", 1) + holed_by("A") + pattern("A", 2) + holed_by("A"),
         {1, 2},
         0},
        {"names are read in upper case",
         pattern("dots", 1) + coloured_by("DOTS") + coloured_by("Dots"),
         {1, 1},
         0},
        {"other names in between",
         pattern("A", 1) + pattern("B", 2) + pattern("C", 3) + coloured_by("B") + coloured_by("A"),
         {2, 1},
         0},
        {"groups and instance blocks do not scope definitions",
         "BEGIN_BBOX\n" + pattern("A", 1) + coloured_by("A") + "END_BBOX\n" + coloured_by("A") +
             "BEGIN_INSTANCES\n" + pattern("A", 2) + coloured_by("A") + "END_INSTANCES\n" +
             coloured_by("A"),
         {1, 1, 2},
         0},
        {"a definition is taken when its reference is read, copies included",
         pattern("A", 1) + "BEGIN_INSTANCES SPHERE ( NAME S POS (0 0 0) RADIUS 1 PATTERN A )\n" +
             "END_INSTANCES\n" + pattern("A", 2) + "INSTANCE_OF ( NAME S POS (0 0 0) )\n" +
             coloured_by("A"),
         {1, 2},
         0},
        {"a NUL byte ends a name",
         pattern(with_nul("A", "B"), 1) + coloured_by(with_nul("A", "C")),
         {1},
         0},
        {"a prefix is another name", pattern("DOTS", 1) + coloured_by("DOT"), {}, 1101},
        {"a longer name is another name", pattern("DOT", 1) + coloured_by("DOTS"), {}, 1101},
        {"defined further down", coloured_by("A") + pattern("A", 1), {}, 1101},
        {"no definitions at all", holed_by("A"), {}, 1101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText text(c.text);
        if (c.code != 0) {
            const FatalError error = fatal_of([&] { text.read_world(); });
            EXPECT_EQ(error.error_class, kPatternNotFound);
            EXPECT_EQ(error.code, c.code);
            // The read broke off, so the lists are not looked at.
            continue;
        }
        text.read_world();
        std::vector<int> widths;
        for (const SceneObject* object : primitives_as_read(text.scene.world)) {
            // Each test sphere has PATTERN or REMOVE, not both, so the one that is set is the one
            // to measure. An object with neither gives 0, a width that no row uses.
            const Pattern* used = object->pattern ? object->pattern : object->remove_pattern;
            widths.push_back(used ? int(used->x_size) : 0);
        }
        EXPECT_EQ(widths, c.widths);
    }
}

// A sphere told apart by its radius.
std::string sphere(const std::string& name, int radius) {
    // The radius survives copying because copy_of gives no SCALE, so it tells which definition was
    // taken.
    return "SPHERE ( NAME " + name + " POS (0 0 0) RADIUS " + std::to_string(radius) + " )\n";
}
std::string group(const std::string& name, const std::string& inside) {
    // NAME in front of BEGIN_BBOX names the group; it stays in force for later groups of the same
    // list, as one case below shows.
    return "NAME " + name + " BEGIN_BBOX\n" + inside + "END_BBOX\n";
}
std::string block(const std::string& inside) {
    return "BEGIN_INSTANCES\n" + inside + "END_INSTANCES\n";
}
std::string copy_of(const std::string& name) {
    return "INSTANCE_OF ( NAME " + name + " POS (0 0 0) )\n";
}

// A copy as text: R and the radius for a sphere, G and its list for a group.
std::string describe(const SceneObject& object) {
    // Children are written in list order, newest first: a group read as radius 1, then radius 2
    // becomes G(R2 R1).
    if (object.kind != KIND_BBOX) return "R" + std::to_string(int(object.vect1.x));
    std::string text = "G(";
    for (const SceneObject* child : list_of(object.child)) {
        // The text is longer than the opening G( once a child is in, so the first child gets no
        // space before it.
        text += (text.size() > 2 ? " " : "") + describe(*child);
    }
    return text + ")";
}

// A block can be searched only once it has ended, and it then replaces the one before. In the row
// with a block inside a block, G copies A and C from the inner block, which gives G(R3 R2); once
// the outer block ends, A and B are found in it, both of radius 1.
TEST(NameLookup, InstanceOfFindsTheFirstNamesakeInPreOrder) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> copies;  // the world's objects in reading order
        bool unknown;                     // refused with class 17, code 1205
    };
    // Pre-order runs over lists that have the newest object first, so what is read last is met
    // first, and a group comes before its children. In the row on deeper groups, A holds group B
    // and then an X of radius 2; its list starts with that X, hence R2. With the two swapped, B is
    // entered first and the X of radius 3 wins.
    const std::vector<Case> cases = {
        {"of two namesakes the one read later",
         block(sphere("X", 1) + sphere("X", 2)) + copy_of("X"),
         {"R2"},
         false},
        {"names are read in upper case",
         block(sphere("ball", 1)) + copy_of("BALL") + copy_of("Ball"),
         {"R1", "R1"},
         false},
        {"objects inside a named group by their own names",
         block(group("G", sphere("IN", 1) + sphere("IN2", 2))) + copy_of("IN2") + copy_of("IN") +
             copy_of("G"),
         {"R2", "R1", "G(R2 R1)"},
         false},
        {"a namesake in a group read later comes first",
         block(sphere("X", 1) + group("G", sphere("X", 2))) + copy_of("X"),
         {"R2"},
         false},
        {"a namesake read after the group comes first",
         block(group("G", sphere("X", 2)) + sphere("X", 1)) + copy_of("X"),
         {"R1"},
         false},
        {"a group before its own children",
         block(group("X", sphere("X", 1))) + copy_of("X"),
         {"G(R1)"},
         false},
        {"a group read later than a primitive of its name",
         block(sphere("X", 1) + group("X", sphere("Y", 2))) + copy_of("X"),
         {"G(R2)"},
         false},
        {"NAME names every later group of its list; the last read comes first",
         block("NAME G BEGIN_BBOX " + sphere("A", 1) + "END_BBOX BEGIN_BBOX " + sphere("B", 2) +
               "END_BBOX\n") +
             copy_of("G"),
         {"G(R2)"},
         false},
        {"deeper groups in pre-order",
         block(sphere("X", 1) + group("A", group("B", sphere("X", 3)) + sphere("X", 2))) +
             copy_of("X"),
         {"R2"},
         false},
        {"deeper groups in pre-order, the other way round",
         block(sphere("X", 1) + group("A", sphere("X", 2) + group("B", sphere("X", 3)))) +
             copy_of("X"),
         {"R3"},
         false},
        // The list is A4 C3 A2 B1: looking for B passes A2 after A4 was found.
        {"lookups in any order",
         block(sphere("B", 1) + sphere("A", 2) + sphere("C", 3) + sphere("A", 4)) + copy_of("C") +
             copy_of("B") + copy_of("A") + copy_of("C"),
         {"R3", "R1", "R4", "R3"},
         false},
        {"a later block replaces the earlier one",
         block(sphere("A", 1) + sphere("B", 2)) + copy_of("A") + copy_of("B") +
             block(sphere("A", 3)) + copy_of("A"),
         {"R1", "R2", "R3"},
         false},
        {"a name of a replaced block is gone",
         block(sphere("A", 1) + sphere("B", 2)) + copy_of("A") + block(sphere("A", 3)) +
             copy_of("B"),
         {},
         true},
        {"INSTANCE_OF inside a block copies from the one before",
         block(sphere("A", 1)) + block(sphere("A", 2) + group("G", copy_of("A"))) + copy_of("G") +
             copy_of("A"),
         {"G(R1)", "R2"},
         false},
        {"a block inside a block is replaced when the outer one ends",
         block(sphere("A", 1) + sphere("B", 1) + block(sphere("A", 2) + sphere("C", 3)) +
               group("G", copy_of("A") + copy_of("C"))) +
             copy_of("G") + copy_of("A") + copy_of("B"),
         {"G(R3 R2)", "R1", "R1"},
         false},
        {"a copy has no name",
         block(sphere("A", 1)) + block(copy_of("A")) + copy_of("A"),
         {},
         true},
        {"a NUL byte ends a name",
         block(sphere(with_nul("A", "B"), 1)) + copy_of(with_nul("A", "C")),
         {"R1"},
         false},
        {"a prefix is another name", block(sphere("BALL", 1)) + copy_of("BAL"), {}, true},
        {"names in the world are not definitions", sphere("W", 1) + copy_of("W"), {}, true},
        {"a block still open is not searched",
         block(sphere("A", 1)) + "BEGIN_INSTANCES\n" + sphere("B", 1) + copy_of("B"),
         {},
         true},
        {"no blocks at all", copy_of("A"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneText text(c.text);
        if (c.unknown) {
            const FatalError error = fatal_of([&] { text.read_world(); });
            EXPECT_EQ(error.error_class, kUndefinedName);
            EXPECT_EQ(error.code, 1205);
            continue;
        }
        text.read_world();
        std::vector<std::string> copies;
        for (const SceneObject* object : list_of(text.scene.world)) {
            // The world is newest first; putting each object at the front restores the reading
            // order.
            copies.insert(copies.begin(), describe(*object));
        }
        EXPECT_EQ(copies, c.copies);
    }
}

// A random list of up to `width` objects named from a few letters (many namesakes, some
// unnamed), with groups down to `levels`.
SceneObject* random_list(Scene& scene, std::mt19937& random, int levels, int width) {
    const char* const kNames[] = {"A", "B", "C", "D", "E"};
    SceneObject* first = nullptr;
    // At least one object, so no list or group is empty.
    const int count = std::uniform_int_distribution<>(1, width)(random);
    for (int i = 0; i < count; ++i) {
        // At level 0 only spheres are made, which ends the recursion; above it about one object in
        // three is a group.
        const bool is_group = levels > 0 && random() % 3 == 0;
        SceneObject* object =
            is_group ? scene.create_object(KIND_BBOX) : testing::make_sphere(scene, {0, 0, 0}, 1);
        if (is_group) object->child = random_list(scene, random, levels - 1, width);
        if (random() % 4 != 0) object->name = scene.store_name(kNames[random() % 5]);
        // Linked in at the head, as the reader does, so the list returned starts with the last
        // object made.
        object->next = first;
        first = object;
    }
    return first;
}

// The index against the walk that defines the rule, lookups in random order, the list replaced
// now and then (and an earlier one put back).
TEST(NameLookup, TheInstanceIndexAnswersAsTheWalk) {
    // A fixed seed repeats the same lists and lookups on each run, so a failing round can be run
    // again.
    std::mt19937 random(20261218);
    // F is given to no object, so lookups that find nothing are covered too.
    const char* const kAsked[] = {"A", "B", "C", "D", "E", "F"};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Scene scene;
        std::vector<SceneObject*> lists;
        // All three lists live in one scene, which lets a replaced list be put back while its
        // objects still exist.
        for (int i = 0; i < 3; ++i) lists.push_back(random_list(scene, random, 3, 6));
        for (int lookup = 0; lookup < 20; ++lookup) {
            // The field is set directly, with no call that tells the index. find_instance must
            // notice the change by itself, also when an earlier list comes back. The same list may
            // be drawn again, which must change no answer.
            if (random() % 5 == 0) scene.instance_list = lists[random() % lists.size()];
            const char* name = kAsked[random() % 6];
            SCOPED_TRACE(name);
            // Compares addresses, so the very same namesake must be found; for an unknown name
            // both must give null.
            ASSERT_EQ(scene.find_instance(name), find_named(scene.instance_list, name));
        }
    }
}

}  // namespace
}  // namespace vantrel

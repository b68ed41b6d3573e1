/*
 * Each kind of object statement is read from a short string and the resulting fields are checked,
 * including where shared vectors hold different quantities for different kinds. ReadObject does
 * the reading in its constructor and exposes the resulting object, while the error tables go
 * through expect_world_errors, which starts a new scene for each row. One test walks
 * kPrimitiveStatements itself, so a statement added to that table also needs a sample block here.
 */
#include "scene/primitive_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "scene/read_fixture.h"

namespace vantrel {
namespace {

using testing::expect_world_errors;
using testing::SceneText;

// The one object a statement creates.
struct ReadObject {
    // Reading happens during construction, so `object` is ready as soon as the ReadObject exists.
    // It takes the head of the world list, which is the whole list when the text holds one
    // statement.
    explicit ReadObject(const std::string& statement) : text(statement) {
        text.read_world();
        object = text.scene.world;
    }
    SceneText text;
    // Points into the scene held by `text`, so it must not be used after this ReadObject is gone.
    const SceneObject* object = nullptr;
};

TEST(PrimitiveReaderTest, SphereAcceptsAnyCaseAndFillsItsFields) {
    ReadObject read("sphere(pos(1 2 3) radius 2)");
    const SceneObject& s = *read.object;
    EXPECT_EQ(s.kind, KIND_SPHERE);
    EXPECT_EQ(s.location, (Vector{1.0f, 2.0f, 3.0f}));
    // A sphere keeps its radius in vect1.x, with the other two parts zero.
    EXPECT_EQ(s.vect1, (Vector{2.0f, 0.0f, 0.0f}));
    EXPECT_EQ(s.xmult, 1.0f);
    EXPECT_EQ(s.ymult, 1.0f);
    EXPECT_EQ(s.name, nullptr);
    EXPECT_EQ(s.pattern, nullptr);
    EXPECT_EQ(s.next, nullptr);
    EXPECT_EQ(read.text.stats.object_count, 1);
}

TEST(PrimitiveReaderTest, PlanarStatementsKeepTheirEdges) {
    // Both statements take the same keys and fill the same fields, so one body checks them and
    // just the kind differs.
    for (const auto& [keyword, kind] :
         {std::pair{"PARALLELOGRAM", KIND_PARALLELOGRAM}, std::pair{"TRIANGLE", KIND_TRIANGLE}}) {
        SCOPED_TRACE(keyword);
        // LOCATION and VECT1 are longer spellings of POS and V1. VECT1(2 0 0) and V1(4 0 0)
        // therefore write one field, and the later one stays. XMULT 0 is accepted, while the error
        // table shows that -1 is not.
        ReadObject read(std::string(keyword) +
                        "(LOCATION(1 1 1) VECT1(2 0 0) V2(0 3 0) V1(4 0 0) NAME Floor XMULT 0 "
                        "YMULT 2.5 DIFF(0 0 1))");
        const SceneObject& p = *read.object;
        EXPECT_EQ(p.kind, kind);
        EXPECT_EQ(p.location, (Vector{1.0f, 1.0f, 1.0f}));
        EXPECT_EQ(p.vect1, (Vector{4.0f, 0.0f, 0.0f}));  // the last value wins
        EXPECT_EQ(p.vect2, (Vector{0.0f, 3.0f, 0.0f}));
        EXPECT_STREQ(p.name, "FLOOR");
        EXPECT_EQ(p.xmult, 0.0f);
        EXPECT_EQ(p.ymult, 2.5f);
        EXPECT_EQ(p.color_info->diff, (ColorTriple{0, 0, 255}));
        // Surface keys of a statement do not change the default.
        EXPECT_EQ(read.text.state.default_color_info.diff, (ColorTriple{255, 255, 255}));
    }
}

TEST(PrimitiveReaderTest, RingAxesAreMadeUnitLength) {
    ReadObject read("RING(POS(0 0 0) V1(2 0 0) V2(0 0 -3) RAD_1 1 RAD_2 2.5)");
    const SceneObject& r = *read.object;
    EXPECT_EQ(r.kind, KIND_RING);
    EXPECT_EQ(r.vect1, (Vector{1.0f, 0.0f, 0.0f}));
    // V2(0 0 -3) has length 3, so dividing by it gives (0, 0, -1): the direction is kept and the
    // length is dropped.
    EXPECT_EQ(r.vect2, (Vector{0.0f, 0.0f, -1.0f}));
    // A ring stores its two radii in vect3.x and vect3.y.
    EXPECT_EQ(r.vect3, (Vector{1.0f, 2.5f, 0.0f}));

    // A zero axis is not rejected; it becomes NaN.
    ReadObject zero("RING(POS(0 0 0) V1(0 0 0) V2(0 1 0) RAD_1 0 RAD_2 1)");
    // NaN compares unequal even to itself, so isnan is needed here instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(zero.object->vect1.x));
}

TEST(PrimitiveReaderTest, QuadricDefaultsAndKeys) {
    ReadObject minimal("QUADRATIC(POS(1 2 3) A 1 B -1 C 0 D -4)");
    const SceneObject& q = *minimal.object;
    EXPECT_EQ(q.kind, KIND_QUADRATIC);
    // The bounds stay at -10 and 10 although POS is (1 2 3), so the defaults are not shifted by
    // the position.
    EXPECT_EQ(q.lower, (Vector{-10.0f, -10.0f, -10.0f}));
    EXPECT_EQ(q.upper, (Vector{10.0f, 10.0f, 10.0f}));
    EXPECT_EQ(q.vect1, (Vector{0.0f, 1.0f, 0.0f}));
    // A, B and C are packed into vect2 in that order, and D goes to cterm.
    EXPECT_EQ(q.vect2, (Vector{1.0f, -1.0f, 0.0f}));
    EXPECT_EQ(q.cterm, -4.0f);

    ReadObject full(
        "QUADRATIC(POS(0 0 0) A 1 B 2 C 3 D 4 XMIN -1 XMAX 1 YMIN -2 YMAX 2 ZMIN -3 ZMAX 3 "
        "DIR(0 0 5))");
    EXPECT_EQ(full.object->lower, (Vector{-1.0f, -2.0f, -3.0f}));
    EXPECT_EQ(full.object->upper, (Vector{1.0f, 2.0f, 3.0f}));
    // Unlike the ring's axes, DIR is stored with the length it was given.
    EXPECT_EQ(full.object->vect1, (Vector{0.0f, 0.0f, 5.0f}));
}

// Every statement of the grammar's table makes an object of a kind with a row of its own: a
// kind code left out of the table (or beyond kKindCount) fails here.
TEST(PrimitiveReaderTest, EveryStatementMakesAKindWithItsOwnRow) {
    // The smallest complete block of each statement; a new statement needs its own here.
    const std::map<std::string_view, std::string> blocks = {
        {"SPHERE", "(POS(0 0 0) RADIUS 1)"},
        {"PARALLELOGRAM", "(POS(0 0 0) V1(1 0 0) V2(0 1 0))"},
        {"TRIANGLE", "(POS(0 0 0) V1(1 0 0) V2(0 1 0))"},
        {"RING", "(POS(0 0 0) V1(1 0 0) V2(0 1 0) RAD_1 1 RAD_2 2)"},
        {"QUADRATIC", "(POS(0 0 0) A 1 B 1 C 1 D 1)"},
    };
    // Collects the kinds seen so far, to catch two statements that produce the same one.
    std::set<int> kinds;
    for (const PrimitiveStatement& statement : kPrimitiveStatements) {
        const std::string keyword(statement.keyword);
        SCOPED_TRACE(keyword);
        const auto block = blocks.find(statement.keyword);
        // This has to stop the test, because the next lines dereference the iterator.
        ASSERT_NE(block, blocks.end()) << "no block to read for this statement";
        ReadObject read(keyword + block->second);
        const int kind = read.object->kind;
        const KindOperations& row = kind_operations(kind);
        // Addresses are compared, since the question is which row was returned and not whether its
        // contents look alike.
        EXPECT_NE(&row, &kNoGeometry);
        EXPECT_EQ(row.kind, kind);
        EXPECT_TRUE(kinds.insert(kind).second) << "two statements make one kind";
    }
    // Catches the opposite mismatch: a sample block whose statement is no longer in the table
    // would leave fewer kinds than blocks.
    EXPECT_EQ(kinds.size(), blocks.size());
}

TEST(PrimitiveReaderTest, EndOfInputInsideAStatement) {
    // The last value met the end: the statement is complete.
    ReadObject complete("SPHERE(POS(1 2 3) RADIUS 4");
    // The closing parenthesis is missing, yet the radius is kept because the input ends directly
    // after the number.
    EXPECT_EQ(complete.object->vect1.x, 4.0f);
    // A newline after it: the next key read is empty, which is no key.
    expect_world_errors({{"SPHERE(POS(1 2 3) RADIUS 4\n", 11, 211}});
}

TEST(PrimitiveReaderTest, Errors) {
    // Each statement has its own pair of codes, the unknown key first and the incomplete block one
    // higher: 211 and 212 for SPHERE, 219 and 220 for TRIANGLE, 230 and 231 for QUADRATIC.
    // Negative values, missing patterns and a missing parenthesis give codes shared by all
    // statements. An optional key does not make up for a required one: XMIN in the last row leaves
    // C still missing.
    expect_world_errors({
        {"SPHERE(POS(0 0 0))", 2, 212},
        {"SPHERE(RADIUS 1)", 2, 212},
        {"SPHERE(POS(0 0 0) RADIUS 1 COLOUR(1 1 1))", 11, 211},
        {"SPHERE(POS(0 0 0) RADIUS -1)", 15, 1502},
        {"SPHERE(POS(0 0 0) RADIUS 1 XMULT -1)", 15, 1502},
        {"SPHERE(POS(0 0 0) RADIUS 1 YMULT -1)", 15, 1502},
        {"SPHERE(POS(0 0 0) RADIUS 1 PATTERN none)", 8, 1101},
        {"SPHERE(POS(0 0 0) RADIUS 1 REMOVE none)", 8, 1101},
        {"SPHERE POS(0 0 0) RADIUS 1)", 18, 1504},
        {"PARALLELOGRAM(POS(0 0 0) V1(1 0 0) RADIUS 1)", 11, 227},
        {"PARALLELOGRAM(POS(0 0 0) V1(1 0 0))", 2, 228},
        {"TRIANGLE(POS(0 0 0) V2(1 0 0) RAD_1 1)", 11, 219},
        {"TRIANGLE(V1(0 1 0) V2(1 0 0))", 2, 220},
        {"RING(POS(0 0 0) V1(1 0 0) V2(0 1 0) RAD_1 1 RADIUS 2)", 11, 224},
        {"RING(POS(0 0 0) V1(1 0 0) V2(0 1 0) RAD_1 1)", 2, 225},
        {"RING(POS(0 0 0) V1(1 0 0) V2(0 1 0) RAD_2 1)", 2, 225},
        {"RING(POS(0 0 0) V1(1 0 0) V2(0 1 0) RAD_1 -1 RAD_2 1)", 15, 1502},
        {"QUADRATIC(POS(0 0 0) A 1 B 1 C 1 D 1 E 1)", 11, 230},
        {"QUADRATIC(POS(0 0 0) A 1 B 1 C 1)", 2, 231},
        {"QUADRATIC(POS(0 0 0) A 1 B 1 D 1 XMIN 0)", 2, 231},
    });
}

}  // namespace
}  // namespace vantrel

/*
 * Reads single surface keys from short texts and checks the stored value, the input left after the
 * key or the fatal error. read_key takes the first token as the key and passes it on with the
 * input, so that the reader under test finds only the value ahead. Each call starts from a default
 * ColorInfo, which lets a test tell the changed field from the rest.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scene/color_info_reader.h"
#include "scene/read_fixture.h"

namespace vantrel {
namespace {

using testing::fatal_of;

// Reads one key and its value from the text into a record that starts with the defaults.
ColorInfo read_key(const std::string& text, bool* taken = nullptr) {
    std::istringstream stream(text);
    auto input = std::make_unique<SceneInput>(stream);
    Token key;
    input->read_token(key);
    ColorInfo info;
    // The key has already been read; this call takes only the value and tells whether it knew the
    // key.
    const bool was_key = read_color_info_key(*input, key, info);
    if (taken) *taken = was_key;
    return info;
}

TEST(ColorInfoTest, KeysStoreTheirValues) {
    struct Case {
        const char* text;
        std::function<bool(const ColorInfo&)> holds;
    };
    // Fractions are scaled by 255 and cut, not rounded: .5 gives 127.5 and is stored as 127, .1
    // gives 25. DITHER is cut as well, so 2.9 becomes 2, and 32767 is the highest value taken.
    const Case cases[] = {
        {"DIFF (1 .5 0)",
         [](const ColorInfo& c) {
             return c.diff == ColorTriple{255, 127, 0};
         }},
        {"AMB (.1 .1 .1)",
         [](const ColorInfo& c) {
             return c.amb == ColorTriple{25, 25, 25};
         }},
        {"MIRROR (1 1 1)",
         [](const ColorInfo& c) {
             return c.mirror == ColorTriple{255, 255, 255};
         }},
        {"TRANS (0 0 .2)",
         [](const ColorInfo& c) {
             return c.trans == ColorTriple{0, 0, 51};
         }},
        {"DENSITY (-1 0 2)",
         [](const ColorInfo& c) {
             return c.density == Vector{-1.0f, 0.0f, 2.0f};
         }},
        {"FUZZ .5", [](const ColorInfo& c) { return c.fuzz == 127; }},
        {"INDEX 0", [](const ColorInfo& c) { return c.index == 0.0f; }},
        {"INDEX 1.33", [](const ColorInfo& c) { return c.index == 1.33f; }},
        {"DITHER 2.9", [](const ColorInfo& c) { return c.dither == 2; }},
        {"DITHER 32767", [](const ColorInfo& c) { return c.dither == 32767; }},
        {"SREFLECT 3.5", [](const ColorInfo& c) { return c.sreflect == 3.5f; }},
        {"REFLECT 1", [](const ColorInfo& c) { return c.reflect == 255; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool taken = false;
        const ColorInfo info = read_key(c.text, &taken);
        EXPECT_TRUE(taken);
        EXPECT_TRUE(c.holds(info));
    }
    // Only the named field changes.
    ColorInfo expected;
    expected.diff = ColorTriple{255, 127, 0};
    const ColorInfo info = read_key("DIFF (1 .5 0)");
    EXPECT_EQ(info.amb, expected.amb);
    EXPECT_EQ(info.mirror, expected.mirror);
    EXPECT_EQ(info.density, expected.density);
    EXPECT_EQ(info.sreflect, expected.sreflect);
    EXPECT_EQ(info.dither, expected.dither);
}

TEST(ColorInfoTest, OtherTokensAreLeftUnread) {
    std::istringstream stream("SREFLECTX 5 REFLECT");
    auto input = std::make_unique<SceneInput>(stream);
    Token key;
    input->read_token(key);
    ColorInfo info;
    // A word that only starts like the key SREFLECT is refused, and the 5 after it must still be
    // there for the next read.
    EXPECT_FALSE(read_color_info_key(*input, key, info));
    EXPECT_EQ(input->read_number(), 5.0);
}

TEST(ColorInfoTest, BadValuesAreFatal) {
    // Fractions outside 0 to 1 give 1501, and a negative DITHER, INDEX or SREFLECT gives 1502. A
    // missing opening bracket gives 1504, a vector with the wrong count 1505 and a colour with the
    // wrong count 1506. DITHER is refused from 32768 on, one past the highest value that is
    // stored.
    const testing::ErrorCase cases[] = {
        {"REFLECT 1.01", 14, 1501}, {"FUZZ -0.5", 14, 1501},     {"DIFF (1 2 0)", 14, 1501},
        {"DIFF 1 0 0", 18, 1504},   {"AMB (1 1 1 1)", 21, 1506}, {"DENSITY (1 1)", 20, 1505},
        {"DITHER -1", 15, 1502},    {"INDEX -1", 15, 1502},      {"SREFLECT -2", 15, 1502},
        {"DITHER 32768", 1, 245},   {"DITHER 1E9", 1, 245},
    };
    for (const testing::ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        const FatalError error = fatal_of([&] { read_key(c.text); });
        EXPECT_EQ(error.error_class, c.error_class);
        EXPECT_EQ(error.code, c.code);
    }
}

}  // namespace
}  // namespace vantrel

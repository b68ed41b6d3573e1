#include "base/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(EscapeControls, ControlsAreWrittenAsHexAndTheRestStays) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"OUT.TGA", "OUT.TGA"},
        {"", ""},
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"\x1b]0;owned\a", "\\x1b]0;owned\\x07"},
        {std::string("A\0B", 3), "A\\x00B"},
        {"\t\n\r\x1f\x7f", "\\x09\\x0a\\x0d\\x1f\\x7f"},
        {" ~", " ~"},
        {"a\\x1b", "a\\x1b"},  // a backslash stays
        // Well-formed UTF-8 stays: two, three and four bytes, U+00A0, the last code point.
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xe6\x97\xa5\xe2\x9b\x84", "\xe6\x97\xa5\xe2\x9b\x84"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xc2\xa0", "\xc2\xa0"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        // C1 controls in UTF-8 (CSI, NEL) are escaped whole.
        {"\xc2\x9bm", "\\xc2\\x9bm"},
        {"\xc2\x80\xc2\x85", "\\xc2\\x80\\xc2\\x85"},
        // Outside well-formed UTF-8, 0x80 to 0x9F are C1 controls; 0xA0 to 0xFF are not.
        {"\x9bm", "\\x9bm"},
        {"\xe9t\xe9", "\xe9t\xe9"},
        {"\xe2\x82", "\xe2\\x82"},                    // cut off
        {"\xc0\x9b", "\xc0\\x9b"},                    // overlong
        {"\xed\xa0\x80", "\xed\xa0\\x80"},            // a surrogate
        {"\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xe0\x80\x80", "\xe0\\x80\\x80"},           // overlong
        {"\xc3", "\xc3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(escape_controls(c.text), c.shown);
    }
}

}  // namespace
}  // namespace vantrel

#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace vantrel {
namespace {

TEST(Diagnostics, PrintsLineNumberOnlyWhileReading) {
    std::ostringstream with_line, without_line;
    print_fatal_error(with_line, FatalError(5, 207, 12));
    print_fatal_error(without_line, FatalError(7, 804));
    EXPECT_EQ(with_line.str(), "\nInput line number 12\n\nFatal error code 207: syntax error\n");
    EXPECT_EQ(without_line.str(), "\nFatal error code 804: file error\n");
}

TEST(Diagnostics, LineNumbersPrintInFullWidth) {
    struct Case {
        int64_t line;
        const char* printed;  // empty: no line
    };
    const Case cases[] = {
        {0, "\nInput line number 0\n"},
        {INT32_MAX, "\nInput line number 2147483647\n"},
        {int64_t{1} << 31, "\nInput line number 2147483648\n"},
        {(int64_t{1} << 32) + 5, "\nInput line number 4294967301\n"},
        {INT64_MAX, "\nInput line number 9223372036854775807\n"},
        {-1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ostringstream fatal, warned;
        print_fatal_error(fatal, FatalError(kSyntaxError, 207, c.line));
        warning(warned, c.line, 1, "");
        EXPECT_EQ(fatal.str(), std::string(c.printed) + "\nFatal error code 207: syntax error\n");
        EXPECT_EQ(warned.str(), std::string(c.printed) + "Warning: obsolete option\n");
    }
}

TEST(Diagnostics, MessagesOfEveryClass) {
    EXPECT_EQ(error_message(1), "illegal parameter\n");
    EXPECT_EQ(error_message(12), "world contains non-homogenious object\n");
    EXPECT_EQ(error_message(22), "illegal command line option\n");
    for (int outside : {0, -1, 23, 9999}) {
        EXPECT_EQ(error_message(outside), "programmer stupidity error\n") << outside;
    }
}

TEST(Diagnostics, WarningLayout) {
    std::ostringstream out;
    warning(out, 3, 1, "FIRST_SCAN");
    EXPECT_EQ(out.str(), "\nInput line number 3\nWarning: obsolete option\n (FIRST_SCAN)\n");
    std::ostringstream other;
    warning(other, -1, 2, "");
    EXPECT_EQ(other.str(), "Warning: programmer stupidity error\n");
}

}  // namespace
}  // namespace vantrel

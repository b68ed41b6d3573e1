/*
 * Pins down the text of fatal errors and warnings, and the optional keeping of warnings as data.
 * Output goes to string streams and is compared whole, so one changed space or newline fails a
 * test.
 */
#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// The second error is built without a line and prints none. The class selects the wording, 5 for
// "syntax error", while the code is printed as a number.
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
        warning(warned, Warning{1, "", c.line, {}});
        // A fatal error starts with a newline of its own even without a line number; a warning
        // does not.
        EXPECT_EQ(fatal.str(), std::string(c.printed) + "\nFatal error code 207: syntax error\n");
        EXPECT_EQ(warned.str(), std::string(c.printed) + "Warning: obsolete option\n");
    }
}

TEST(Diagnostics, MessagesOfEveryClass) {
    EXPECT_EQ(error_message(1), "illegal parameter\n");
    EXPECT_EQ(error_message(12), "world contains non-homogenious object\n");
    EXPECT_EQ(error_message(22), "illegal command line option\n");
    // 0 and 23 lie just outside the classes 1 to 22 and get the fallback text.
    for (int outside : {0, -1, 23, 9999}) {
        EXPECT_EQ(error_message(outside), "programmer stupidity error\n") << outside;
    }
}

TEST(Diagnostics, WarningLayout) {
    std::ostringstream out;
    // Warnings have their own numbering: 1 is "obsolete option" here but "illegal parameter" in
    // error_message.
    warning(out, Warning{1, "FIRST_SCAN", 3, {}});
    EXPECT_EQ(out.str(), "\nInput line number 3\nWarning: obsolete option\n (FIRST_SCAN)\n");
    std::ostringstream other;
    warning(other, Warning{2, "", -1, {}});
    // An empty text drops the parenthesized line altogether.
    EXPECT_EQ(other.str(), "Warning: programmer stupidity error\n");
}

TEST(Diagnostics, WarningsAreKeptAsDataWhenAskedAndPrintedAlike) {
    // The line being read (4) differs from the word's line (3), so mixing up the two would show.
    const Warning first{1, "FIRST_SCAN", 4, {3, 7, 10}};
    const Warning second{1, "LAST_SCAN", -1, {5, 1, 9}};
    std::ostringstream printed, kept_printed;
    std::vector<Warning> kept;
    for (const Warning& w : {first, second}) {
        warning(printed, w);
        warning(kept_printed, w, &kept);
    }
    EXPECT_EQ(kept_printed.str(), printed.str());
    // ASSERT stops the test here, before the indexing below could run past the end.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, "FIRST_SCAN");
    EXPECT_EQ(kept[0].word, (WordPlace{3, 7, 10}));
    // The -1 is kept as data although it prints nothing.
    EXPECT_EQ(kept[1].input_line, -1);
    EXPECT_EQ(kept[1].word, (WordPlace{5, 1, 9}));
}

}  // namespace
}  // namespace vantrel

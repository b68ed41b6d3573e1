/*
 * Feeds option lists to parse_command_line and checks the settings it leaves, the text it prints
 * and the error it throws. A helper turns a thrown FatalError into plain fields, so accepted and
 * refused lines are compared in the same way. Options are read from left to right: a later one
 * overrides an earlier one, and an error stops the reading with the earlier settings in place.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "driver/driver.h"

namespace vantrel {
namespace {

struct Outcome {
    RenderSettings settings;
    // Stays 0 when parsing ends without a FatalError.
    int error_class = 0;
    int code = 0;
    std::string output;
    std::string detail;
};

Outcome parse(std::vector<const char*> args) {
    // The parser gets the list as argv, so the program name has to stand in front of the options.
    args.insert(args.begin(), "vantrel");
    Outcome outcome;
    std::ostringstream out;
    try {
        parse_command_line(int(args.size()), args.data(), outcome.settings, out);
    } catch (const FatalError& error) {
        outcome.error_class = error.error_class;
        outcome.code = error.code;
        outcome.detail = error.detail;
    }
    // Read after the catch, so text printed before a throw, such as the usage line, is kept along
    // with the error.
    outcome.output = out.str();
    return outcome;
}

TEST(CommandLine, AcceptedValues) {
    const Outcome none = parse({});
    EXPECT_EQ(none.settings.x_resolution, 640);
    EXPECT_EQ(none.settings.y_resolution, 480);

    const Outcome all = parse(
        {"-xres", "800", "-yres", "100", "-yres", "200", "-aspect", "1.5", "-foclen", "35.7"});
    EXPECT_EQ(all.error_class, 0);
    EXPECT_EQ(all.settings.x_resolution, 800);
    EXPECT_EQ(all.settings.y_resolution, 200);  // the last occurrence wins
    EXPECT_EQ(all.settings.aspect, 1.5f);
    EXPECT_EQ(all.settings.focal_length, 35.0f);  // the integer part only

    // --output takes the path as given; the extension, in any case, names the format.
    const Outcome png = parse({"--output", "shots/Final.PNG"});
    EXPECT_EQ(png.error_class, 0);
    EXPECT_EQ(png.settings.output_name, "shots/Final.PNG");
    EXPECT_EQ(png.settings.output_format, ImageFormat::kPng);
    const Outcome tga = parse({"--output", "a.b/c.tga"});
    EXPECT_EQ(tga.settings.output_name, "a.b/c.tga");
    EXPECT_EQ(tga.settings.output_format, ImageFormat::kTga);

    EXPECT_EQ(parse({}).settings.antialias, 1);
}

// The single-dash options read the integer their value starts with, as they always have.
TEST(CommandLine, SingleDashOptionsTakeTheLeadingInteger) {
    struct Case {
        const char* option;
        const char* value;
        int read;
    };
    const Case cases[] = {
        {"-xres", "32767", 32767}, {"-xres", "12abc", 12},   {"-xres", "1e3", 1},
        {"-xres", " 640", 640},    {"-xres", "+5", 5},       {"-xres", "03", 3},
        {"-yres", "2.9", 2},       {"-yres", "480px", 480},  {"-foclen", "35.7", 35},
        {"-foclen", "1e3", 1},     {"-foclen", "\t7 mm", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const Outcome outcome = parse({c.option, c.value});
        // Stops before the comparison reads a setting that a failed parse never set.
        ASSERT_EQ(outcome.error_class, 0);
        const RenderSettings& s = outcome.settings;
        const std::string option = c.option;
        // A double holds the int resolutions and the float focal length exactly, so one comparison
        // serves all three options.
        const double read = option == "-xres"   ? s.x_resolution
                            : option == "-yres" ? s.y_resolution
                                                : s.focal_length;
        EXPECT_EQ(read, c.read);
    }
}

// --antialias is ours and strict: one digit from 1 to 8 and nothing else.
TEST(CommandLine, AntialiasTakesOneDigit) {
    for (const char* value : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
        SCOPED_TRACE(value);
        const Outcome outcome = parse({"--antialias", value});
        EXPECT_EQ(outcome.error_class, 0);
        EXPECT_EQ(outcome.settings.antialias, value[0] - '0');
    }
    // Blanks, a plus sign, a leading zero and trailing characters are refused here although the
    // single-dash options accept them, and so is a digit outside ASCII.
    const char* const refused[] = {
        "0",   "9",   " 3", "3 ", "\t3", "+3",  "-3",  "03",       "3x",
        "2.5", "1e3", "10", "33", "",    "two", "3\n", "\xd9\xa3",  // ARABIC-INDIC DIGIT THREE
    };
    for (const char* value : refused) {
        SCOPED_TRACE(::testing::PrintToString(std::string(value)));
        const Outcome outcome = parse({"--antialias", value});
        EXPECT_EQ(outcome.error_class, 15);
        EXPECT_EQ(outcome.code, 13);
        // A refused value leaves the default in place.
        EXPECT_EQ(outcome.settings.antialias, 1);
        // The detail holds the value's raw bytes; control characters are escaped later, when run()
        // prints it.
        EXPECT_EQ(outcome.detail,
                  "--antialias takes one digit from 1 to 8 and nothing else, not \"" +
                      std::string(value) + "\"");
    }
}

TEST(CommandLine, Errors) {
    struct Case {
        std::vector<const char*> args;
        int error_class;
        int code;
    };
    // A missing value is class 2, a value out of range class 15 and an unknown option or file
    // extension class 22. 65636 would pass as 100 if it were cut to 16 bits, 1e39 is above the
    // largest float, 1e-50 rounds to 0 in single precision and 0.5 has a leading integer of 0.
    const std::vector<Case> cases = {
        {{"-xres"}, 2, 3},
        {{"-yres"}, 2, 5},
        {{"-aspect"}, 2, 7},
        {{"-foclen"}, 2, 9},
        {{"-xres", "0"}, 15, 4},
        {{"-xres", "-5"}, 15, 4},
        {{"-xres", "abc"}, 15, 4},
        {{"-xres", "32768"}, 15, 4},  // not wrapped to 16 bits
        {{"-xres", "65636"}, 15, 4},
        {{"-yres", "0"}, 15, 6},
        {{"-yres", "99999999999999999999999"}, 15, 6},
        {{"-aspect", "0"}, 15, 8},
        {{"-aspect", "-1"}, 15, 8},
        {{"-aspect", "inf"}, 15, 8},
        {{"-aspect", "1e39"}, 15, 8},
        {{"-aspect", "1e-50"}, 15, 8},
        {{"-foclen", "0.5"}, 15, 8},
        {{"-foclen", "40000"}, 15, 8},
        {{"-XRES", "100"}, 22, 9},
        {{"-xres", "100", "extra"}, 22, 9},
        {{"--output"}, 2, 10},
        {{"--output", "picture.jpg"}, 22, 11},
        {{"--output", "picture"}, 22, 11},
        {{"--output", "pictures.png/"}, 22, 11},
        {{"--output", ".png"}, 22, 11},
        {{"--outputs", "a.png"}, 22, 9},
        {{"--antialias"}, 2, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome outcome = parse(c.args);
        EXPECT_EQ(outcome.error_class, c.error_class);
        EXPECT_EQ(outcome.code, c.code);
    }
}

TEST(CommandLine, UnknownOptionPrintsUsage) {
    // The value of -xres is stored before -q is met, and reading stops there: the -yres without a
    // value would otherwise give code 5.
    const Outcome outcome = parse({"-xres", "10", "-q", "-yres"});
    EXPECT_EQ(outcome.code, 9);
    EXPECT_EQ(outcome.error_class, 22);
    EXPECT_EQ(outcome.output, "Usage: vantrel [-xres n] [-yres n] [-aspect n] [-foclen n]\n\n");
    EXPECT_EQ(outcome.settings.x_resolution, 10);
}

}  // namespace
}  // namespace vantrel

// Whole runs through the driver: console text, exit status and the file, as a user sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"

namespace vantrel {
namespace {

// A run's text starts with this banner, --help and --version aside. Its length also marks where
// the expected tails of the failure table begin, so a change to the printed banner must be made
// here too.
const std::string kBanner =
    "\nVantrel: a batch ray tracer for keyword scenes\nVersion 1.5 TARGA\n\n"
    "Ported to 32-bit protected mode with 24-bit TARGA output.\n"
    "This version writes out a 24 bit TARGA type 2 (uncompressed) file ONLY.\n"
    "It is NOT compatible with previous Vantrel postprocessor programs.\n"
    "Color space resolution is 16 Million colors.\n\n";

// Runs in a fresh folder of its own, since the scene names its output file relative to it.
class RunTest : public ::testing::Test {
  protected:
    // The process id and the test name together keep apart tests that run at the same time in
    // separate processes. Removing the folder first clears what a stopped earlier process with the
    // same id may have left. The current directory belongs to the whole process, so it is saved
    // before the switch, and tests of this class cannot run on several threads of one process.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        folder_ = std::filesystem::temp_directory_path() /
                  ("vantrel_run_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
    }
    // The order matters: the process leaves the folder before it is deleted, and the next test
    // then starts from a directory that exists.
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    // Feeds the scene text to run() as its standard input and keeps the console text in the output
    // member. Each call replaces that text, so a test that compares two runs copies the first
    // result before it starts the second. Files written by earlier calls stay in the folder. Two
    // threads are asked for, so the fixed expected texts must not depend on the order in which
    // threads finish.
    int run_scene(const std::string& scene, std::vector<const char*> args = {},
                  bool terminal = false) {
        args.insert(args.begin(), "vantrel");
        std::istringstream in(scene);
        std::ostringstream out;
        const int status = run(int(args.size()), args.data(), in, out,
                               RunOptions{.output_is_terminal = terminal, .thread_count = 2});
        output = out.str();
        return status;
    }

    // Read in binary so that the size is the exact byte count. A file that cannot be opened gives
    // an empty string, so a size check fails rather than throwing.
    std::string file(const char* name) {
        std::ifstream in(folder_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The names in the run's folder, so a test can tell that nothing was made.
    std::vector<std::string> files_made() const {
        // Names are collected before a caller deletes anything, because changing a folder while
        // iterating over it leaves open whether the iterator sees the change. Their order is
        // unspecified and subfolders are not entered.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string output;

  private:
    std::filesystem::path previous_, folder_;
};

// Four by three pixels give 12 primary rays, few enough to check the counts by hand. With
// NO_SHADOW the report shows no rays to lamps. The lower-case file name becomes SMALL.TGA on disk.
const char* kSmallScene =
    "FILE_NAME small.tga\n"
    "DEFAULT ( X_RES 4 Y_RES 3 NO_SHADOW )\n"
    "OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n"
    "LAMP ( POS (5 5 -5) RADIUS 1 DIST 10 )\n"
    "SPHERE ( POS (0 0 0) RADIUS 1 )\n";

TEST_F(RunTest, CompleteRunPrintsEveryMessage) {
    ASSERT_EQ(run_scene(kSmallScene), 0);
    // The time depends on the clock; everything else is fixed.
    const std::string timeless =
        std::regex_replace(output, std::regex("Time for Trace = [0-9]+\\.[0-9] seconds"), "TIME");
    // With one object, 12 rays make 12 intersection tests, and one of them hits the sphere. The
    // mix of line ends is part of the expected text: some lines end in a newline plus a carriage
    // return, and the scanline counter uses a lone carriage return so that each number overwrites
    // the last on a screen.
    EXPECT_EQ(timeless, kBanner +
                            "Resolution defined for this run is: 4 wide by 3 tall.\n\r"
                            "Aspect Ratio defined for this run is: 0.750\n\r\n"
                            "Standard in closed.\n\r"
                            "Observer has been located and setup.\n\r"
                            "Now beginning screen trace.\n\n"
                            "Now Tracing Scanline #: 1\rNow Tracing Scanline #: 2\r"
                            "Now Tracing Scanline #: 3\r"
                            "Screen trace is now complete.\n"
                            "TIME.\n\n"
                            "World Statistics:\n"
                            "  Objects:         1\n"
                            "  Lamps:           1\n"
                            "  Intersect tests         : 12      \n"
                            "  Total Intersections     : 1       \n"
                            "     Object intersections : 1       \n"
                            "     Bbox   intersections : 0       \n"
                            "  Rays traced             : 12      \n"
                            "     Primary              : 12      \n"
                            "     To lamps             : 0       \n"
                            "     Refl. or Trans.      : 0       \n"
                            "  Pattern match checks    : 0       \n\n"
                            "  Image statistics:\n"
                            "     X Resolution         : 4       \n"
                            "     Y Resolution         : 3       \n"
                            "     Aspect Ratio         : 0.7500  \n"
                            "\n  Data sent to: SMALL.TGA\a\a");
    // An 18-byte header and three bytes for each of the 12 pixels: 54 bytes.
    EXPECT_EQ(file("SMALL.TGA").size(), 18u + 3 * 4 * 3);
}

// The console text without the one line that depends on the clock.
std::string timeless(const std::string& text) {
    // Takes out the number and its label but leaves the word after them, so two runs compare equal
    // whatever time they took.
    return std::regex_replace(text, std::regex("Time for Trace = [0-9.]+"), "TIME");
}

TEST_F(RunTest, OneSamplePerPixelIsThePlainRun) {
    ASSERT_EQ(run_scene(kSmallScene), 0);
    const std::string plain_output = timeless(output);
    const std::string plain_file = file("SMALL.TGA");
    ASSERT_EQ(run_scene(kSmallScene, {"--antialias", "1"}), 0);
    EXPECT_EQ(timeless(output), plain_output);
    EXPECT_EQ(file("SMALL.TGA"), plain_file);
    // More samples count every ray: the report says 12 * 9 primary rays.
    ASSERT_EQ(run_scene(kSmallScene, {"--antialias", "3"}), 0);
    // The option's value is squared: 3 gives 9 samples for each pixel.
    EXPECT_NE(output.find("     Primary              : 108     \n"), std::string::npos);
}

TEST_F(RunTest, TimingsAddOneLineBeforeTheBells) {
    ASSERT_EQ(run_scene(kSmallScene), 0);
    const std::string plain_output = timeless(output);
    const std::string plain_file = file("SMALL.TGA");
    ASSERT_EQ(run_scene(kSmallScene, {"--timings"}), 0);
    EXPECT_EQ(file("SMALL.TGA"), plain_file);
    // The added text opens with the newline that ends the "Data sent to" line, which a plain run
    // leaves open before its two bells. Anchoring at the end makes sure that nothing follows the
    // bells.
    const std::regex added(
        "\nTimings: read [0-9]+\\.[0-9]{3} s, prepare [0-9]+\\.[0-9]{3} s, "
        "index [0-9]+\\.[0-9]{3} s, trace [0-9]+\\.[0-9]{3} s\n\a\a$");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, added)) << output;
    // The match begins right after the plain report, so the text before it plus the two bells must
    // rebuild the plain run's output, apart from the trace time.
    EXPECT_EQ(timeless(output.substr(0, size_t(match.position()))) + "\a\a", plain_output);
}

TEST_F(RunTest, CommandLineOverridesTheScene) {
    ASSERT_EQ(run_scene(kSmallScene, {"-xres", "6", "-yres", "2", "-aspect", "1.5"}), 0);
    // The scene asks for 4 by 3. Both sizes have 12 pixels and so give a file of 54 bytes, which
    // is why the printed lines have to show that the options won.
    EXPECT_NE(output.find("Resolution defined for this run is: 6 wide by 2 tall.\n\r"
                          "Aspect Ratio defined for this run is: 1.500\n\r"),
              std::string::npos);
    EXPECT_EQ(file("SMALL.TGA").size(), 18u + 3 * 6 * 2);
}

// The tails show the order of the stages. The scene is read first, then the options, then the
// settled resolution is printed, then the observer is placed and last the output file is opened.
// An error at one stage cuts off the text of those after it, so a bad option gives no resolution
// line and a missing FILE_NAME is reported only after the observer's line.
TEST_F(RunTest, FailuresAndTheirDiagnostics) {
    struct Case {
        std::string scene;
        std::vector<const char*> args;
        std::string tail;  // the output after the banner
    };
    const std::string observer = "OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n";
    const std::string sphere = "SPHERE ( POS (0 0 0) RADIUS 1 )\n";
    // Printed once both the scene and the options have been accepted; the sizes are the defaults,
    // since these scenes set none.
    const std::string settled =
        "Resolution defined for this run is: 640 wide by 480 tall.\n\r"
        "Aspect Ratio defined for this run is: 0.750\n\r\n"
        "Standard in closed.\n\r";
    // Each specified diagnostic is followed by one indented line that names the problem.
    const std::vector<Case> cases = {
        // A scene error wins over a bad option, and carries its line and the word read.
        {"FILE_NAME a.tga\nSPHERE ( POS (0 0 0) )\n",
         {"-xres", "0"},
         "\nInput line number 2\n\nFatal error code 212: too few parameters\n"
         "  the last word read was \")\", on line 2\n"},
        // The word stands on the line before the one being read.
        {"FILE_NAME a.tga\nSPHRE\n( POS (0 0 0) )\n",
         {},
         "\nInput line number 3\n\nFatal error code 207: syntax error\n"
         "  the last word read was \"SPHRE\", on line 2\n"},
        // The word's own line, also when a comment before it ends or breaks a line; the
        // specified line number stays the reader's.
        {"FILE_NAME a.tga\n" + observer + "{ a comment }\nSPHRE\n",
         {},
         "\nInput line number 5\n\nFatal error code 207: syntax error\n"
         "  the last word read was \"SPHRE\", on line 4\n"},
        {"FILE_NAME a.tga\n{ two\nlines } SPHRE ( POS (0 0 0) )\n",
         {},
         "\nInput line number 3\n\nFatal error code 207: syntax error\n"
         "  the last word read was \"SPHRE\", on line 3\n"},
        // At the end of the input a word that starts nothing is dropped; the error names it.
        {"FILE_NAME a.tga { c }\n\nSPHRE",
         {},
         "\nInput line number 3\n\nFatal error code 201: illegal object type\n"
         "  the last word read was \"SPHRE\", on line 3\n"},
        {"FILE_NAME a.tga\nFIRST_SCAN 10\n" + observer + "SPHERE ( POS (0 0 0) COLOUR 1 )",
         {},
         "\nInput line number 2\nWarning: obsolete option\n (FIRST_SCAN)\n"
         "\nInput line number 4\n\nFatal error code 211: undefined parameter\n"
         "  the last word read was \"COLOUR\", on line 4\n"},
        {"FILE_NAME a.tga\n" + observer + sphere,
         {"-aspect"},
         "\nFatal error code 7: too few parameters\n  -aspect needs a value after it\n"},
        {"FILE_NAME a.tga\n" + observer + sphere,
         {"-xres", "0"},
         "\nFatal error code 4: parameter should be >= 0\n"
         "  -xres takes the leading integer of its value (1e3 is 1), from 1 to 32767, not "
         "\"0\"\n"},
        {"FILE_NAME a.tga\n" + observer + sphere,
         {"-foclen", "0.5"},
         "\nFatal error code 8: parameter should be >= 0\n"
         "  -foclen takes the leading integer of its value (1e3 is 1, 35.7 is 35), from 1 to "
         "32767, not \"0.5\"\n"},
        {"FILE_NAME a.tga\n" + observer + sphere,
         {"-aspect", "-2"},
         "\nFatal error code 8: parameter should be >= 0\n"
         "  -aspect takes a number above 0 within single precision, not \"-2\"\n"},
        {"FILE_NAME a.tga\n" + observer + sphere,
         {"--output", "a.jpg"},
         "\nFatal error code 11: illegal command line option\n"
         "  --output takes a path ending in .tga or .png, not \"a.jpg\"\n"},
        {"FILE_NAME a.tga\n" + observer + sphere,
         {"-XRES", "5"},
         "Usage: vantrel [-xres n] [-yres n] [-aspect n] [-foclen n]\n\n"
         "\nFatal error code 9: illegal command line option\n"
         "  \"-XRES\" is not an option (--help lists them)\n"},
        {"FILE_NAME a.tga\n" + sphere, {}, settled + "\nFatal error code 1: no observer defined\n"},
        {observer + sphere,
         {},
         settled + "Observer has been located and setup.\n\r"
                   "\nFatal error code 804: file error\n"
                   "  the scene names no output file (FILE_NAME)\n"},
        {"FILE_NAME no_such_folder/a.tga\n" + observer + sphere,
         {},
         settled + "Observer has been located and setup.\n\r"
                   "\nFatal error code 804: file error\n"
                   "  cannot create NO_SUCH_FOLDER/A.TGA: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        EXPECT_EQ(run_scene(c.scene, c.args), 1);
        // This has to be an assertion: output shorter than the banner would make the substr on the
        // next line throw and hide which case failed.
        ASSERT_EQ(output.substr(0, kBanner.size()), kBanner);
        EXPECT_EQ(output.substr(kBanner.size()), c.tail);
        // A name from FILE_NAME is turned to upper case, so this is the file that the scenes'
        // a.tga would create.
        EXPECT_FALSE(std::filesystem::exists("A.TGA"));
    }
}

// A PNG cannot hold a picture without columns or rows: the run stops where the file would be
// made, before the trace, and leaves nothing behind (no file, no partial picture). A TGA of
// that size is a header alone, as before.
TEST_F(RunTest, PngWithoutColumnsOrRowsIsRefusedBeforeTheTrace) {
    struct Case {
        const char* size;
        const char* output;
        std::string tail;  // after the observer's line; empty for a complete run
    };
    // A fractional size is cut to its integer part, so 0.9 columns are 0. The name's extension
    // picks the format in any case, so Z.PNG is refused like z.png, while the same sizes as TGA
    // complete.
    const std::vector<Case> cases = {
        {"X_RES 0 Y_RES 3", "z.png",
         "\nFatal error code 807: file error\n"
         "  cannot write z.png: a PNG cannot hold a picture without columns or rows, and this "
         "one is 0 wide by 3 tall\n"},
        {"X_RES 4 Y_RES 0", "sub/Z.PNG",
         "\nFatal error code 807: file error\n"
         "  cannot write sub/Z.PNG: a PNG cannot hold a picture without columns or rows, and "
         "this one is 4 wide by 0 tall\n"},
        {"X_RES 0.9 Y_RES 0", "z.png",
         "\nFatal error code 807: file error\n"
         "  cannot write z.png: a PNG cannot hold a picture without columns or rows, and this "
         "one is 0 wide by 0 tall\n"},
        {"X_RES 0 Y_RES 3", "z.tga", ""},
        {"X_RES 4 Y_RES 0", "z.tga", ""},
    };
    // Made beforehand so that sub/Z.PNG fails for its size and not for a missing folder.
    std::filesystem::create_directory("sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.output);
        const std::string scene = "FILE_NAME a.tga\nDEFAULT ( " + std::string(c.size) +
                                  " )\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n"
                                  "SPHERE ( POS (0 0 0) RADIUS 1 )\n";
        const int status = run_scene(scene, {"--output", c.output});
        // An empty tail marks a run that must succeed: the file is the 18-byte header alone. It is
        // removed so that the folder listing made for a refused case shows only what that case
        // left.
        if (c.tail.empty()) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(file(c.output).size(), 18u);
            std::filesystem::remove(c.output);
            continue;
        }
        EXPECT_EQ(status, 1);
        const std::string observed = "Observer has been located and setup.\n\r";
        const size_t at = output.find(observed);
        // find() gives npos when the line is missing, and adding to it would wrap to a wrong
        // start.
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_EQ(output.substr(at + observed.size()), c.tail);
        EXPECT_EQ(output.find("Partial picture"), std::string::npos);
        // Nothing was created: the folder holds the empty "sub" alone.
        std::vector<std::string> left;
        // Recursive, so a file left inside sub would show up too.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
            left.push_back(entry.path().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"./sub"});
    }
}

// Words, paths and option values are echoed in the added lines with their control characters
// escaped, so a scene or a command line cannot clear or rewrite the user's terminal.
TEST_F(RunTest, AddedLinesEscapeControlCharacters) {
    struct Case {
        const char* name;
        std::string scene;
        std::vector<const char*> args;
        std::string ending;  // the last lines of the output
    };
    const std::string observer = "OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n";
    const std::string scene = "FILE_NAME a.tga\n" + observer + "SPHERE ( POS (0 0 0) RADIUS 1 )\n";
    // A transparent surface of index 0 stops the trace on its first row.
    const std::string failing_trace = observer + "DEFAULT ( X_RES 4 Y_RES 3 )\n" +
                                      "SPHERE ( POS (0 0 0) RADIUS 3 TRANS (1 1 1) INDEX 0 )\n";
    // Some strings are split after \x9b because a hex escape takes in every hex digit that
    // follows, and the 2 of "2J" would become part of it. A word and a FILE_NAME are echoed in
    // upper case, though the bytes of UTF-8 letters stay as they were, while option values keep
    // their case.
    const std::vector<Case> cases = {
        {"a word that clears the screen",
         "FILE_NAME a.tga\n\x1b[2J\x1b[H\n",
         {},
         "\nFatal error code 207: syntax error\n"
         "  the last word read was \"\\x1b[2J\\x1b[H\", on line 2\n"},
        {"a word with a C1 control and one with UTF-8",
         "FILE_NAME a.tga\nSPHERE ( POS (0 0 0) \x9b"
         "2J caf\xc3\xa9 )\n",
         {},
         "\nFatal error code 211: undefined parameter\n"
         "  the last word read was \"\\x9b"
         "2J\", on line 2\n"},
        {"UTF-8 stays",
         "FILE_NAME a.tga\nSPHERE ( POS (0 0 0) caf\xc3\xa9 )\n",
         {},
         "\nFatal error code 211: undefined parameter\n"
         "  the last word read was \"CAF\xc3\xa9\", on line 2\n"},
        {"a refused -xres",
         scene,
         {"-xres", "\x1b[31m"},
         "\nFatal error code 4: parameter should be >= 0\n"
         "  -xres takes the leading integer of its value (1e3 is 1), from 1 to 32767, not "
         "\"\\x1b[31m\"\n"},
        {"a refused -aspect",
         scene,
         {"-aspect", "\n-1"},
         "\nFatal error code 8: parameter should be >= 0\n"
         "  -aspect takes a number above 0 within single precision, not \"\\x0a-1\"\n"},
        {"a refused --antialias",
         scene,
         {"--antialias", "\a"},
         "\nFatal error code 13: parameter should be >= 0\n"
         "  --antialias takes one digit from 1 to 8 and nothing else, not \"\\x07\"\n"},
        {"a refused --output",
         scene,
         {"--output", "\x1b[2Jx.jpg"},
         "\nFatal error code 11: illegal command line option\n"
         "  --output takes a path ending in .tga or .png, not \"\\x1b[2Jx.jpg\"\n"},
        {"an unknown option",
         scene,
         {"-\x1b[2J"},
         "Usage: vantrel [-xres n] [-yres n] [-aspect n] [-foclen n]\n\n"
         "\nFatal error code 9: illegal command line option\n"
         "  \"-\\x1b[2J\" is not an option (--help lists them)\n"},
        {"a path that cannot be created",
         scene,
         {"--output", "no_folder/\x1b[2J.tga"},
         "\nFatal error code 804: file error\n"
         "  cannot create no_folder/\\x1b[2J.tga: No such file or directory\n"},
        {"a FILE_NAME that cannot be created",
         "FILE_NAME no_folder/\r.tga\n" + observer + "SPHERE ( POS (0 0 0) RADIUS 1 )\n",
         {},
         "\nFatal error code 804: file error\n"
         "  cannot create NO_FOLDER/\\x0d.TGA: No such file or directory\n"},
        {"the partial picture's path",
         failing_trace,
         {"--output", "\x1b[1mx.tga"},
         "\nFatal error code 603: an index of refraction is 0\n"
         "Partial picture: 0 of 3 scanlines kept in \\x1b[1mx.tga.partial\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_scene(c.scene, c.args), 1);
        // Sizes are unsigned, so without this check the subtraction below could wrap and substr
        // would throw.
        ASSERT_GE(output.size(), c.ending.size());
        EXPECT_EQ(output.substr(output.size() - c.ending.size()), c.ending);
    }
}

// "Data sent to" is a line of the report: into a pipe or a file it keeps the name's bytes; a
// terminal sees the name with its controls escaped. The picture has the name as given.
TEST_F(RunTest, DataSentToEscapesOnlyOnATerminal) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        bool terminal;
        std::string ending;
        const char* file;
    };
    // Each name with control bytes comes twice, into a pipe and onto a terminal, with the same
    // options and the same file; only the ending differs. The UTF-8 name has nothing to escape, so
    // it reads the same on a terminal.
    const std::vector<Case> cases = {
        {"FILE_NAME into a pipe", {}, false, "\n  Data sent to: \x1b[7MX.TGA\a\a", "\x1b[7MX.TGA"},
        {"FILE_NAME on a terminal",
         {},
         true,
         "\n  Data sent to: \\x1b[7MX.TGA\a\a",
         "\x1b[7MX.TGA"},
        {"--output into a pipe",
         {"--output", "\x9b\t.tga"},
         false,
         "\n  Data sent to: \x9b\t.tga\a\a",
         "\x9b\t.tga"},
        {"--output on a terminal",
         {"--output", "\x9b\t.tga"},
         true,
         "\n  Data sent to: \\x9b\\x09.tga\a\a",
         "\x9b\t.tga"},
        {"UTF-8 on a terminal",
         {"--output", "\xc3\xa9t\xc3\xa9.tga"},
         true,
         "\n  Data sent to: \xc3\xa9t\xc3\xa9.tga\a\a",
         "\xc3\xa9t\xc3\xa9.tga"},
    };
    // kSmallScene already names small.tga; the FILE_NAME added at the end replaces it.
    // Upper-casing also reaches the m of the escape sequence, hence the M in the expected name.
    const std::string scene = std::string(kSmallScene) + "FILE_NAME \x1b[7mx.tga\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run_scene(scene, c.args, c.terminal), 0);
        ASSERT_GE(output.size(), c.ending.size());
        EXPECT_EQ(output.substr(output.size() - c.ending.size()), c.ending);
        EXPECT_EQ(file(c.file).size(), 18u + 3 * 4 * 3);
        // Two cases in a row write the same name, so a picture left behind could pass the size
        // check for a run that wrote none.
        std::filesystem::remove(c.file);
    }
}

// --check does what a run does before it opens the picture, prints the same text, and adds
// one line; it writes no file. Its text before that line is the run's own, and after a
// failure the run's whole text.
TEST_F(RunTest, CheckPrintsWhatTheRunWouldAndOneLineMore) {
    struct Case {
        const char* what;
        std::string scene;
        std::vector<const char*> args;
        int status;
        std::string summary;  // the added line
    };
    const std::string observer = "OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n";
    // Two spheres and a triangle make 3 objects, and the nested BEGIN_BBOX blocks count as 2
    // groups. -xres 8 replaces the scene's 6 while the height of 4 stays, so the summary says 8 x
    // 4.
    const std::string groups =
        "FILE_NAME g.tga\nDEFAULT ( X_RES 6 Y_RES 4 )\n" + observer +
        "LAMP ( POS (5 5 -5) RADIUS 1 DIST 10 )\nLAMP ( POS (-5 5 -5) RADIUS 1 DIST 10 )\n"
        "BEGIN_BBOX SPHERE ( POS (0 0 0) RADIUS 1 )\n"
        "  BEGIN_BBOX SPHERE ( POS (2 0 0) RADIUS 1 ) END_BBOX\nEND_BBOX\n"
        "TRIANGLE ( POS (0 0 0) V1 (1 0 0) V2 (0 1 0) )\n";
    const std::vector<Case> cases = {
        {"valid",
         kSmallScene,
         {},
         0,
         "Scene checked: 1 object, 1 lamp, 0 groups; the picture would be 4 x 3.\n"},
        {"groups and options",
         groups,
         {"-xres", "8", "--check", "--timings"},
         0,
         "Scene checked: 3 objects, 2 lamps, 2 groups; the picture would be 8 x 4.\n"},
        {"a warning",
         "FIRST_SCAN 3\n" + std::string(kSmallScene),
         {},
         0,
         "Scene checked: 1 object, 1 lamp, 0 groups; the picture would be 4 x 3.\n"},
        {"a misspelt keyword",
         std::string(kSmallScene) + "{ note }\nSPHRE ( POS (0 0 0) )\n",
         {},
         1,
         "Scene checked: fatal error code 207; no picture would be made.\n"},
        {"no FILE_NAME",
         observer + "SPHERE ( POS (0 0 0) RADIUS 1 )\n",
         {},
         1,
         "Scene checked: fatal error code 804; no picture would be made.\n"},
        {"an empty PNG",
         std::string(kSmallScene) + "DEFAULT ( X_RES 0 )\n",
         {"--output", "empty.png"},
         1,
         "Scene checked: fatal error code 807; no picture would be made.\n"},
        {"a bad option",
         kSmallScene,
         {"-xres", "0"},
         1,
         "Scene checked: fatal error code 4; no picture would be made.\n"},
        {"no observer",
         "FILE_NAME a.tga\nSPHERE ( POS (0 0 0) RADIUS 1 )\n",
         {},
         1,
         "Scene checked: fatal error code 1; no picture would be made.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> args = c.args;
        // A case may place --check among its other options to show that its position does not
        // matter; the rest get it at the end. The string_view makes find compare characters, since
        // two char pointers would be compared by address.
        if (std::find(args.begin(), args.end(), std::string_view("--check")) == args.end()) {
            args.push_back("--check");
        }
        EXPECT_EQ(run_scene(c.scene, args), c.status);
        EXPECT_EQ(files_made(), std::vector<std::string>{});
        ASSERT_GE(output.size(), c.summary.size());
        const size_t split = output.size() - c.summary.size();
        EXPECT_EQ(output.substr(split), c.summary);
        const std::string checked = output.substr(0, split);

        // The same run without --check.
        std::erase(args, std::string_view("--check"));
        // This replaces output, so the check's text was copied first. The status has to match too:
        // a scene that passes the check must also run.
        EXPECT_EQ(run_scene(c.scene, args), c.status);
        // After a success the run goes on where the check stopped, and the 27 characters compared
        // are the length of the first line of the trace. After a failure neither goes further, so
        // the two texts are equal to the last byte.
        if (c.status == 0) {
            EXPECT_EQ(output.substr(0, checked.size()), checked);
            EXPECT_EQ(output.substr(checked.size(), 27), "Now beginning screen trace.");
            EXPECT_NE(checked.find("Observer has been located and setup.\n\r"), std::string::npos);
        } else {
            EXPECT_EQ(output, checked);
        }
        // The next case expects an empty folder after its check, so the picture written by this
        // run has to go.
        for (const std::string& name : files_made()) std::filesystem::remove(name);
    }
}

// What check() reports as data: the warnings, then the error, each with the word concerned.
TEST_F(RunTest, CheckReportsDiagnosticsAsData) {
    using Severity = Diagnostic::Severity;
    struct Case {
        const char* what;
        std::string scene;
        std::vector<const char*> args;
        int status;
        std::vector<Diagnostic> diagnostics;
        // Both are 0 when an error in the scene or the options comes before the size is settled.
        int32_t width, height;
        // Counts the objects read before the error, so it can be above 0 in a case that fails.
        int64_t objects;
    };
    const std::string tail =
        "OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\nSPHERE ( POS (0 0 0) RADIUS 1 )\n";
    // The last three numbers of a diagnostic are the word's line, column and length, with columns
    // counted from 1 and a tab as one column. After two tabs last_scan starts at column 3 and
    // takes 9, so -2 stands at column 13. Length counts the scene's own characters: SPH{, the line
    // break and }RE make 8, and the escape sequence is 4 although its printed form is longer.
    // Errors about options or the output file have zeros.
    const std::vector<Case> cases = {
        {"after a comment",
         "FILE_NAME a.tga\nSPHERE ( POS (0 0 0) RADIUS 1 )\n{ a comment }\nSPHRE ( POS (0 0 0) )\n",
         {},
         1,
         {{Severity::kError,
           5,
           207,
           "syntax error",
           "the last word read was \"SPHRE\", on line 4",
           {4, 1, 5}}},
         0,
         0,
         1},
        {"a word split by a comment",
         "FILE_NAME a.tga\n" + tail + "  SPH{\n}RE (",
         {},
         1,
         {{Severity::kError,
           5,
           207,
           "syntax error",
           "the last word read was \"SPHRE\", on line 4",
           {4, 3, 8}}},
         0,
         0,
         1},
        {"warnings, then the error",
         "FILE_NAME a.tga\nFIRST_SCAN 1\n\t\tlast_scan -2\n",
         {},
         1,
         {{Severity::kWarning, 1, 0, "obsolete option", "FIRST_SCAN", {2, 1, 10}},
          {Severity::kWarning, 1, 0, "obsolete option", "LAST_SCAN", {3, 3, 9}},
          {Severity::kError,
           15,
           1502,
           "parameter should be >= 0",
           "the last word read was \"-2\", on line 3",
           {3, 13, 2}}},
         0,
         0,
         0},
        {"a warning only",
         "FILE_NAME a.tga\n" + tail + "LAST_SCAN 5",
         {},
         0,
         {{Severity::kWarning, 1, 0, "obsolete option", "LAST_SCAN", {4, 1, 9}}},
         640,
         480,
         1},
        {"control bytes escaped",
         "FILE_NAME a.tga\n\x1b[2J\n",
         {},
         1,
         {{Severity::kError,
           5,
           207,
           "syntax error",
           "the last word read was \"\\x1b[2J\", on line 2",
           {2, 1, 4}}},
         0,
         0,
         0},
        {"an empty scene",
         "{ nothing }\n",
         {},
         1,
         {{Severity::kError, 3, 201, "illegal object type", "", {2, 0, 0}}},
         0,
         0,
         0},
        {"no FILE_NAME",
         tail,
         {},
         1,
         {{Severity::kError,
           7,
           804,
           "file error",
           "the scene names no output file (FILE_NAME)",
           {}}},
         640,
         480,
         1},
        {"a bad option",
         "FILE_NAME a.tga\n" + tail,
         {"-yres", "x"},
         1,
         {{Severity::kError,
           15,
           6,
           "parameter should be >= 0",
           "-yres takes the leading integer of its value (1e3 is 1), from 1 to 32767, not \"x\"",
           {}}},
         0,
         0,
         1},
        {"options applied",
         "FILE_NAME a.tga\n" + tail,
         {"-yres", "7", "--output", "b.png"},
         0,
         {},
         640,
         7,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> args = c.args;
        args.insert(args.begin(), "vantrel");
        std::istringstream in(c.scene);
        std::ostringstream out;
        // Called directly with no --check among the arguments: the result comes back as data, and
        // the text written to out is not looked at here.
        const CheckResult result = check(int(args.size()), args.data(), in, out);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
        EXPECT_EQ(result.objects, c.objects);
        // Asserted because the loop indexes both lists by the same number.
        ASSERT_EQ(result.diagnostics.size(), c.diagnostics.size());
        for (size_t i = 0; i < c.diagnostics.size(); ++i) {
            const Diagnostic& got = result.diagnostics[i];
            const Diagnostic& want = c.diagnostics[i];
            SCOPED_TRACE(want.message);
            EXPECT_EQ(got.severity, want.severity);
            EXPECT_EQ(got.error_class, want.error_class);
            EXPECT_EQ(got.code, want.code);
            EXPECT_EQ(got.message, want.message);
            EXPECT_EQ(got.detail, want.detail);
            EXPECT_EQ(got.word.line, want.word.line);
            EXPECT_EQ(got.word.column, want.word.column);
            EXPECT_EQ(got.word.length, want.word.length);
        }
        // Holds for the cases that pass too, such as the one that names b.png.
        EXPECT_EQ(files_made(), std::vector<std::string>{});
    }
}

// An input that notes whether anything tried to read it.
class WatchedInput : public std::streambuf {
  public:
    // Set by either override below and never cleared, so one object serves one run.
    bool was_read = false;

  protected:
    // No get area is ever set up, so a single-character read comes here each time. Returning end
    // of file lets a reader that does ask finish at once.
    int_type underflow() override {
        was_read = true;
        return traits_type::eof();
    }
    // Block reads enter through here and with this override do not reach underflow(), so the flag
    // is set here as well.
    std::streamsize xsgetn(char*, std::streamsize) override {
        was_read = true;
        return 0;
    }
};

// The arguments include the program name, because the usage line echoes it and one case puts a
// control sequence there. --help and --version win over a bad option that stands before them. A
// plain TEST is enough, since these runs write no file and need no folder.
TEST(RunQuestions, HelpAndVersionAnswerAtOnceWithoutReading) {
    struct Case {
        std::vector<const char*> args;
        std::string starts_with;
    };
    const std::vector<Case> cases = {
        {{"vantrel", "--help"},
         "Usage: vantrel [-xres n] [-yres n] [-aspect n] [-foclen n] [--output PATH] "
         "[--antialias N] [--timings] [--check] < scene\n"},
        {{"vantrel", "-xres", "0", "--help"}, "Usage: vantrel"},
        {{"\x1b[2Jvantrel", "--help"}, "Usage: \\x1b[2Jvantrel [-xres n]"},
        {{"vantrel", "--version"}, "Vantrel 1.5\n"},
        {{"vantrel", "-q", "--version"}, "Vantrel 1.5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        WatchedInput input;
        // The stream only points to the buffer, so input has to be declared before it and outlive
        // it.
        std::istream in(&input);
        std::ostringstream out;
        EXPECT_EQ(run(int(c.args.size()), c.args.data(), in, out), 0);
        EXPECT_FALSE(input.was_read);
        EXPECT_EQ(out.str().substr(0, c.starts_with.size()), c.starts_with);
        EXPECT_EQ(out.str().find("Vantrel: a batch ray tracer"), std::string::npos);  // no banner
    }
}

}  // namespace
}  // namespace vantrel

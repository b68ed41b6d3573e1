/*
 * Writes small and large pictures through ImageWriter into the system's temporary folder and
 * compares the resulting files byte by byte. The fixture tests share one path, and their usual
 * order is open_image, write_scanline for each row, then close_image, after which the target holds
 * the new picture. Tests that leave the scope without closing check that the target is untouched,
 * and keep_partial is checked as the way to save unfinished rows. The remaining tests need no
 * files: they call the extension lookup and the naming functions for staged files directly.
 */
#include "output/tga.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "output/encoder.h"
#include "output/image_writer.h"
#include "output/picture_file.h"

namespace vantrel {
namespace {

class TgaWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test's name keep the targets of parallel runs apart.
        // folder_entries relies on this too, since it counts by name in a folder shared with other
        // programs.
        path_ = std::filesystem::temp_directory_path() /
                ("vantrel_tga_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".tga");
    }
    void TearDown() override {
        // Removing a name that does not exist is no error, so tests that create nothing pass
        // through here as well. For a symbolic link this removes the link, not the file it points
        // at.
        std::filesystem::remove(path_);
        std::filesystem::remove(path_.string() + ".partial");
    }

    static std::string file_text(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as an empty string, so a missing file shows up as a
        // failed comparison in the caller.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Files in the test's folder that belong to this test.
    size_t folder_entries() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path())) {
            // A substring match instead of equality, so that names which add something before or
            // after the target's own name are counted too.
            if (entry.path().filename().string().find(path_.filename().string()) !=
                std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    std::vector<unsigned char> file_bytes() const {
        std::ifstream in(path_, std::ios::binary);
        // Unsigned bytes, so that values from 0x80 up compare equal to the expected numbers even
        // where plain char is signed.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path path_;
};

// Runs the action and returns a copy of the FatalError it throws, for the caller to inspect.
// Exceptions of other types pass through to the test framework.
FatalError fatal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& error) {
        return error;
    }
    // ASSERT macros need a void function, so the failure is recorded here and a dummy error is
    // returned; the caller's own checks then run on zeros.
    ADD_FAILURE() << "no fatal error";
    return FatalError(0, 0);
}

// A picture large enough to be handed to the disk in several steps while it is written (and in
// the second case made durable step by step): every row lands where it belongs.
TEST_F(TgaWriter, HeaderAndSizeOfAFullImage) {
    struct Case {
        int height;
        bool sync;
        std::vector<unsigned char> header;
    };
    // Width and height sit in bytes 12 to 15, low byte first: 0x80 + 2 * 256 = 640, 0xE0 + 1 * 256
    // = 480 and 0xB0 + 4 * 256 = 1200.
    const Case cases[] = {
        {480, false, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xE0, 0x01, 0x18, 0x20}},
        {1200, true, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xB0, 0x04, 0x18, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        ImageWriter image;
        image.open_image(path_.string(), 640, c.height);
        std::vector<ColorTriple> line(640);
        for (int y = 0; y < c.height; ++y) {
            // Red follows the row, green the column and blue their sum, so a swapped channel or a
            // row off by one changes the bytes. The pixel at x 3, y 2 is {2, 3, 5} and must be
            // stored as 5, 3, 2.
            for (int x = 0; x < 640; ++x) line[size_t(x)] = {y % 256, x % 256, (x + y) % 256};
            image.write_scanline(line.data());
            if (c.sync) image.sync_written_rows();
        }
        image.close_image();

        const std::vector<unsigned char> bytes = file_bytes();
        // Must stop the test on a mismatch, because the loops below index the bytes without
        // checking. For 480 rows the size is 18 + 921,600 = 921,618.
        ASSERT_EQ(bytes.size(), 18u + 640u * 3u * size_t(c.height));
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 18), c.header);
        // Wrong pixels are counted and reported once; an expectation per pixel could print 768,000
        // failures for the taller image.
        size_t wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < 640; ++x) {
                const size_t at = 18 + (size_t(y) * 640 + size_t(x)) * 3;
                wrong += bytes[at] != (x + y) % 256 || bytes[at + 1] != x % 256 ||
                         bytes[at + 2] != y % 256;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(TgaWriter, WidthIsStoredLowByteFirst) {
    ImageWriter image;
    image.open_image(path_.string(), 300, 2);
    // Neither of the two declared rows was written, yet closing still produces a file, and its
    // header keeps the declared height of 2.
    image.close_image();
    const std::vector<unsigned char> bytes = file_bytes();
    ASSERT_EQ(bytes.size(), 18u);  // header only
    EXPECT_EQ(bytes[12], 0x2C);
    EXPECT_EQ(bytes[13], 0x01);
    EXPECT_EQ(bytes[14], 2);
    EXPECT_EQ(bytes[15], 0);
}

TEST_F(TgaWriter, PixelsAreBlueGreenRedAndClampedToAByte) {
    ImageWriter image;
    image.open_image(path_.string(), 3, 1);
    // Each component is clamped before the order is reversed: {-5, 300, 256} becomes 0, 255, 255
    // and is stored as 255, 255, 0. 256 is the smallest value that plain narrowing would turn into
    // 0.
    const ColorTriple line[3] = {{255, 128, 0}, {-5, 300, 256}, {1000, -1, 10}};
    image.write_scanline(line);
    image.close_image();
    const std::vector<unsigned char> bytes = file_bytes();
    ASSERT_EQ(bytes.size(), 18u + 9u);
    const std::vector<unsigned char> pixels(bytes.begin() + 18, bytes.end());
    const std::vector<unsigned char> expected = {0x00, 0x80, 0xFF, 255, 255, 0, 10, 0, 255};
    EXPECT_EQ(pixels, expected);
}

TEST_F(TgaWriter, RowObserverSeesEachWrittenRowAsRgb) {
    struct Seen {
        int32_t row, width, height;
        std::vector<unsigned char> rgb;
    };
    std::vector<Seen> seen;
    ImageWriter image;
    image.set_row_observer(
        [&](int32_t row, int32_t width, int32_t height, const unsigned char* rgb) {
            // The row is copied during the call, so the checks below do not depend on how long the
            // pointer stays valid.
            seen.push_back({row, width, height, {rgb, rgb + size_t(width) * 3}});
        });
    image.open_image(path_.string(), 2, 3);
    // The second pixel is out of range to show that the observer gets clamped values: {-5, 300, 7}
    // arrives as 0, 255, 7.
    const ColorTriple first[2] = {{255, 128, 0}, {-5, 300, 7}};
    const ColorTriple second[2] = {{1, 2, 3}, {4, 5, 6}};
    image.write_scanline(first);
    image.write_scanline(second);
    // Checked with two of three rows written and the image still open, so the calls must come as
    // rows are written and not at the close.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].row, 0);
    EXPECT_EQ(seen[1].row, 1);
    EXPECT_EQ(seen[1].width, 2);
    EXPECT_EQ(seen[1].height, 3);
    // The bytes the file holds, in red, green, blue order.
    EXPECT_EQ(seen[0].rgb, (std::vector<unsigned char>{255, 128, 0, 0, 255, 7}));
    EXPECT_EQ(seen[1].rgb, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TgaWriter, AnExistingFileIsOverwritten) {
    { std::ofstream(path_) << std::string(5000, 'x'); }
    ImageWriter image;
    image.open_image(path_.string(), 1, 1);
    const ColorTriple pixel{1, 2, 3};
    image.write_scanline(&pixel);
    image.close_image();
    const std::vector<unsigned char> bytes = file_bytes();
    // 18 header bytes and one pixel of 3. The earlier file had 5,000 bytes, so a tail left over
    // from it would show in the size.
    ASSERT_EQ(bytes.size(), 21u);
    EXPECT_EQ(bytes[18], 3);
    EXPECT_EQ(bytes[20], 1);
}

TEST_F(TgaWriter, OpenAndCloseFailures) {
    struct Case {
        const char* what;
        std::function<void()> action;
        int code;
        const char* detail;  // the added line: the file and the system's reason
    };
    const std::vector<Case> cases = {
        {"no file name", [] { ImageWriter().open_image(std::nullopt, 4, 4); }, 804,
         "the scene names no output file (FILE_NAME)"},
        {"directory missing", [] { ImageWriter().open_image("/nonexistent-dir/x/out.tga", 4, 4); },
         804, "cannot create /nonexistent-dir/x/out.tga: No such file or directory"},
        {"device full",
         [] {
             ImageWriter image;
             // On Linux, writes to this device fail with "no space left". The whole picture is one
             // action, so the test accepts the error from a scanline or from the close.
             image.open_image("/dev/full", 64, 64);
             std::vector<ColorTriple> line(64);
             for (int y = 0; y < 64; ++y) image.write_scanline(line.data());
             image.close_image();
         },
         805, "cannot write /dev/full: No space left on device"},
        {"device full, PNG",
         [] {
             ImageWriter image;
             image.open_image("/dev/full", 64, 64, ImageFormat::kPng);
             std::vector<ColorTriple> line(64);
             for (int y = 0; y < 64; ++y) image.write_scanline(line.data());
             image.close_image();
         },
         805, "cannot write /dev/full: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FatalError error = fatal_of(c.action);
        EXPECT_EQ(error.error_class, kFileError);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.detail, c.detail);
    }
}

TEST_F(TgaWriter, AnUnfinishedImageLeavesTheTargetAsItWas) {
    { std::ofstream(path_) << "previous picture"; }
    {
        // The inner scope makes the writer's destructor run before the checks, with one of the
        // five declared rows written.
        ImageWriter image;
        image.open_image(path_.string(), 2, 5);
        const ColorTriple line[2] = {{9, 9, 9}, {9, 9, 9}};
        image.write_scanline(line);
    }  // a failure mid-trace leaves without close_image
    EXPECT_EQ(file_text(path_), "previous picture");
    EXPECT_EQ(folder_entries(), 1u);  // no temporary file is left behind
}

// The writer drops the cached pages of the file it will replace when it has time: the file keeps
// its bytes until the picture is in place, and a FIFO put at its name meanwhile is neither read
// nor waited for.
TEST_F(TgaWriter, ReleasingTheReplacedFilesPagesLeavesItAsItIs) {
    { std::ofstream(path_) << "previous picture"; }
    {
        ImageWriter image;
        image.open_image(path_.string(), 2, 5);
        const ColorTriple line[2] = {{9, 9, 9}, {9, 9, 9}};
        image.write_scanline(line);
        image.sync_written_rows();
        // Read while the writer is still open: neither the row nor the sync may have changed the
        // target.
        EXPECT_EQ(file_text(path_), "previous picture");
    }
    EXPECT_EQ(file_text(path_), "previous picture");
    {
        ImageWriter image;
        image.open_image(path_.string(), 2, 5);
        // The writer was opened on a regular file; mkfifo needs the name to be free, so the file
        // goes first. The sync then meets a different kind of file than open_image did.
        std::filesystem::remove(path_);
        ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
        image.sync_written_rows();  // would wait for a writer if it opened the FIFO blocking
    }
    EXPECT_TRUE(std::filesystem::is_fifo(path_));
}

TEST_F(TgaWriter, PartialPictureIsACompleteShorterImage) {
    { std::ofstream(path_) << "previous picture"; }
    ImageWriter image;
    image.open_image(path_.string(), 2, 5);
    const ColorTriple line[2] = {{1, 2, 3}, {4, 5, 6}};
    image.write_scanline(line);
    image.write_scanline(line);
    const std::optional<std::string> partial = image.keep_partial();
    // An empty optional compares unequal to the path, so this also guards the dereference below.
    ASSERT_EQ(partial, path_.string() + ".partial");
    const std::string bytes = file_text(*partial);
    std::filesystem::remove(*partial);
    ASSERT_EQ(bytes.size(), 18u + 2u * 2u * 3u);
    // The header must give the two rows written, not the five declared at opening; otherwise a
    // reader would expect 18 more bytes.
    EXPECT_EQ(bytes.substr(0, 18),
              std::string(reinterpret_cast<const char*>(tga_header(2, 2).data()), 18));
    EXPECT_EQ(bytes.substr(18, 6), std::string("\3\2\1\6\5\4", 6));
    EXPECT_EQ(file_text(path_), "previous picture");
}

TEST_F(TgaWriter, ALinkKeepsPointingAtTheReplacedFile) {
    const std::filesystem::path real = path_.string() + ".real";
    { std::ofstream(real) << "previous picture"; }
    std::filesystem::permissions(real, std::filesystem::perms(0640));
    // The link holds a bare file name, which resolves relative to the link's own folder, where the
    // real file also lies.
    std::filesystem::create_symlink(real.filename(), path_);
    ImageWriter image;
    image.open_image(path_.string(), 1, 1);
    const ColorTriple pixel{1, 2, 3};
    image.write_scanline(&pixel);
    image.close_image();
    // Replacing the link itself would turn path_ into a regular file and leave the real one with
    // its 16 bytes of old text.
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(file_text(real).size(), 21u);
    // The replacement keeps the permissions of the file it replaces.
    EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));
    std::filesystem::remove(real);
}

TEST(ImageFormats, ExtensionsNameTheirFormatInAnyCase) {
    // The leading dot is required and the whole extension must match, so "tga" and ".tgaa" name no
    // format.
    const std::vector<std::pair<std::string, std::optional<ImageFormat>>> cases = {
        {".tga", ImageFormat::kTga}, {".TGA", ImageFormat::kTga}, {".Png", ImageFormat::kPng},
        {".png", ImageFormat::kPng}, {".jpg", std::nullopt},      {".tgaa", std::nullopt},
        {"", std::nullopt},          {".", std::nullopt},         {"tga", std::nullopt},
    };
    for (const auto& [extension, format] : cases) {
        EXPECT_EQ(format_of_extension(extension), format) << extension;
    }
}

// Names the staging makes: they fit the folder's limit whatever the target's length, keep what
// ends them, and a later run recognises its host's temporary files and the process they name.
TEST(PictureFileNames, ShortenedNamesKeepTheirEnd) {
    struct Case {
        std::string name;
        // How many characters at the end must survive the shortening.
        size_t keep;
        long limit;
        std::string expected;
    };
    // Characters are dropped just before the kept end: "abcdef.tga" with 4 to keep and a limit of
    // 8 has room for 8 - 4 = 4 leading characters, giving "abcd" + ".tga". In the long case 255 -
    // 12 leaves 243.
    const std::vector<Case> cases = {
        {"OUT.TGA.partial", 12, 255, "OUT.TGA.partial"},
        {std::string(250, 'a') + ".tga.partial", 12, 255, std::string(243, 'a') + ".tga.partial"},
        {"abcdef.tga", 4, 8, "abcd.tga"},
        {"abcdef.tga", 20, 8, "cdef.tga"},  // more to keep than fits: the end wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shorten_name(c.name, c.keep, c.limit), c.expected);
        EXPECT_LE(shorten_name(c.name, c.keep, c.limit).size(), size_t(c.limit));
    }
}

TEST(PictureFileNames, TemporaryFilesNameTheirProcess) {
    // The last length already fills the limit of 255 by itself, so the prefix has to shorten the
    // base to leave room for the numbers.
    for (const size_t length : {size_t(7), size_t(200), size_t(255)}) {
        const std::string base(length, 'b');
        const std::string prefix = temporary_prefix(base, 255);
        // The longest name a run makes still fits.
        EXPECT_LE((prefix + "4294967295-99").size(), 255u) << length;
        EXPECT_EQ(temporary_owner(prefix + "1234-0", prefix), 1234) << length;
    }
    const std::string prefix = temporary_prefix("OUT.TGA", 255);
    // Near misses, in order: no second number, no process, a letter in the process, a third part,
    // process 0, a process number too large, the target's own name and the bare prefix. Each must
    // give an empty result, not a wrong process.
    for (const std::string& other :
         {prefix + "1234", prefix + "-0", prefix + "12x4-0", prefix + "1234-0-1", prefix + "0-0",
          prefix + "99999999999-0", std::string("OUT.TGA"), prefix}) {
        EXPECT_FALSE(temporary_owner(other, prefix)) << other;
    }
}

}  // namespace
}  // namespace vantrel

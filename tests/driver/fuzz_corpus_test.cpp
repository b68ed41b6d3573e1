// Every seed and every past finding of the fuzzer, through the whole program: each is a scene
// that renders, so each must end with the whole picture written. Under the sanitizer build
// this replays the fuzzer's checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/driver.h"

namespace vantrel {
namespace {

TEST(FuzzCorpus, EverySeedAndFindingEndsCleanly) {
    const std::filesystem::path fuzz = std::filesystem::path(VANTREL_FUZZ_DIR);
    const auto previous = std::filesystem::current_path();
    const auto folder =
        std::filesystem::temp_directory_path() / ("vantrel_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    int count = 0;
    for (const char* sub : {"corpus", "regressions"}) {
        for (const auto& entry : std::filesystem::directory_iterator(fuzz / sub)) {
            SCOPED_TRACE(entry.path().string());
            std::ifstream file(entry.path(), std::ios::binary);
            std::stringstream in;
            in << file.rdbuf();
            std::ostringstream out;
            const char* args[] = {"vantrel", "-xres", "4", "-yres", "3"};
            const int status = run(5, args, in, out, RunOptions{.thread_count = 1});
            const std::string text = out.str();
            EXPECT_EQ(status, 0) << text;
            EXPECT_EQ(text.find("Fatal error code "), std::string::npos);
            EXPECT_NE(text.find("Screen trace is now complete."), std::string::npos);
            // The picture named on the last line (the two bells after it aside): a header and
            // 4 x 3 pixels.
            const std::string marker = "Data sent to: ";
            const size_t at = text.rfind(marker);
            ASSERT_NE(at, std::string::npos);
            const size_t start = at + marker.size();
            const std::filesystem::path picture =
                text.substr(start, text.find('\a', start) - start);
            EXPECT_EQ(std::filesystem::file_size(picture), 18u + 4u * 3u * 3u);
            std::filesystem::remove(picture);
            ++count;
        }
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    EXPECT_GT(count, 5);
}

}  // namespace
}  // namespace vantrel

// Every seed and every past finding of the fuzzer, through the whole program: each must end
// with a picture or a diagnostic. Under the sanitizer build this replays the fuzzer's checks.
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
            EXPECT_TRUE(status == 0 || status == 1);
            if (status == 1) {
                EXPECT_NE(out.str().find("\nFatal error code "), std::string::npos);
            }
            ++count;
        }
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    EXPECT_GT(count, 5);
}

}  // namespace
}  // namespace vantrel

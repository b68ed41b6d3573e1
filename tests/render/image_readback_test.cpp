// Rendered pictures read back by an independent decoder: TGA, and PNG from --output.
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "render/render_fixture.h"

namespace vantrel {
namespace {

TEST(RenderImageReadback, DecodedPictureIsUprightWithKnownPixels) {
    // Seen along +z with +y up: +x shows at the left, +y at the top. Ambient light only, so
    // the green ball is pure (0 255 0) and the white one (255 255 255).
    const render_testing::RenderOutcome outcome = render_testing::render_scene(
        "OBSERVER ( POS (0 0 0) LOOKAT (0 0 1) UP (0 1 0) ) "
        "DEFAULT ( X_RES 40 Y_RES 30 DITHER 0 AMB (1 1 1) ) "
        "SKY ( HORIZON (0 0 1) ) "
        "SPHERE ( POS (3 0 10) RADIUS 1.5 DIFF (0 1 0) ) "
        "SPHERE ( POS (0 3 10) RADIUS 1.5 DIFF (1 1 1) )",
        2);
    ASSERT_EQ(outcome.error_class, 0);

    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(outcome.image.data()),
                              int(outcome.image.size()), &width, &height, &channels, 3),
        stbi_image_free);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    EXPECT_EQ(channels, 3);

    auto rgb = [&](int x, int y) {
        const unsigned char* p = pixels.get() + (size_t(y) * width + x) * 3;
        return ColorTriple{p[0], p[1], p[2]};
    };
    // Centres: columns 20 - 0.3 * 25, rows 15 - 0.3 * 21.4.
    EXPECT_EQ(rgb(12, 15), (ColorTriple{0, 255, 0}));
    EXPECT_EQ(rgb(20, 9), (ColorTriple{255, 255, 255}));
    EXPECT_EQ(rgb(20, 15), (ColorTriple{0, 0, 255}));  // the horizon straight ahead
    EXPECT_EQ(rgb(28, 15), (ColorTriple{0, 0, 255}));  // mirror image of the green ball: sky
    // Six rows down: b = -6 / 21.43, so the horizon weighs 1 / (1 + b^2) = 0.927: 236.
    EXPECT_EQ(rgb(20, 21), (ColorTriple{0, 0, 236}));
    EXPECT_LT(rgb(20, 29).blue, 200);
}

using Decoded = std::unique_ptr<unsigned char, void (*)(void*)>;

// The pixels of a picture file as red, green, blue bytes; empty when it does not decode.
std::string decode(const std::filesystem::path& path, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    int channels = 0;
    Decoded pixels(stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         int(bytes.size()), &width, &height, &channels, 3),
                   stbi_image_free);
    if (!pixels) return {};
    return {reinterpret_cast<const char*>(pixels.get()), size_t(width) * height * 3};
}

TEST(RenderImageReadback, PngFromOutputHasThePixelsOfTheTga) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vantrel_png_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "Pictures");
    const std::string scene =
        "FILE_NAME unused.tga\nOBSERVER ( POS (0 0 -6) LOOKAT (0 0 0) )\n"
        "DEFAULT ( X_RES 33 Y_RES 21 DITHER 20 )\n"
        "LAMP ( POS (4 5 -5) RADIUS 1 DIST 10 )\n"
        "SPHERE ( POS (0 0 0) RADIUS 2 DIFF (0.9 0.4 0.1) )\n";
    auto render = [&](std::vector<const char*> args) {
        args.insert(args.begin(), "vantrel");
        std::istringstream in(scene);
        std::ostringstream out;
        return run(int(args.size()), args.data(), in, out, RunOptions{.thread_count = 3});
    };
    const std::string tga = (folder / "plain.tga").string();
    ASSERT_EQ(render({"--output", tga.c_str()}), 0);
    // The path is taken as given: not upper-cased, into a folder, any case of the extension.
    const std::string png = (folder / "Pictures" / "Ball.PnG").string();
    ASSERT_EQ(render({"--output", png.c_str()}), 0);

    int tga_width = 0, tga_height = 0, png_width = 0, png_height = 0;
    const std::string tga_pixels = decode(tga, tga_width, tga_height);
    const std::string png_pixels = decode(png, png_width, png_height);
    ASSERT_EQ(tga_pixels.size(), 33u * 21u * 3u) << stbi_failure_reason();
    EXPECT_EQ(png_width, 33);
    EXPECT_EQ(png_height, 21);
    EXPECT_TRUE(png_pixels == tga_pixels);
    // A PNG on disk, not a TGA under another name.
    std::ifstream in(png, std::ios::binary);
    char signature[8] = {};
    in.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantrel

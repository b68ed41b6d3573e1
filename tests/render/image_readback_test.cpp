// A rendered picture read back by an independent TGA decoder.
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <memory>
#include <string>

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

}  // namespace
}  // namespace vantrel

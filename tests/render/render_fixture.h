// Scenes for renderer tests: read from text and prepared as the driver does, and whole
// renders into a temporary file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "base/console.h"
#include "base/diagnostics.h"
#include "base/settings.h"
#include "base/statistics.h"
#include "driver/scene_preparation.h"
#include "fatal_error_support.h"
#include "geometry/bbox.h"
#include "geometry/scene_object.h"
#include "output/image_writer.h"
#include "render/render.h"
#include "render/tracing.h"
#include "scene/read_fixture.h"
#include "scene/read_state.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"
#include "scene/tokenizer.h"

namespace vantrel::render_testing {

using testing::fatal_of;

// A scene read from text and prepared as the driver prepares it; `view` lacks the observer
// until observe() (most test scenes have none).
struct LoadedScene : testing::SceneText {
    explicit LoadedScene(const std::string& text) : SceneText(text) {
        read_world();
        view = prepare_scene(scene, settings);
    }

    // The observer's view, as the driver sets it up after preparation.
    void observe() { view = setup_observer(view, scene); }

    View view;
};

// Everything a render leaves behind.
struct RenderOutcome {
    std::string image;    // the finished file's bytes; empty after a failure
    std::string partial;  // after a failure: the partial picture kept beside the target
    std::string console;  // the progress text
    RunStatistics stats;
    int error_class = 0;  // 0: the render completed
    int error_code = 0;
};

inline std::filesystem::path temporary_image(const std::string& tag) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           ("vantrel_render_" + std::to_string(getpid()) + "_" + test->test_suite_name() + "_" +
            test->name() + "_" + tag + ".tga");
}

// The bytes of a file, which is removed; empty when there is none.
inline std::string take_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    std::filesystem::remove(path);
    return bytes;
}

// Renders as the driver does, from the observer set-up to closing the file.
inline RenderOutcome render_scene(const std::string& text, unsigned threads,
                                  CastMethod method = CastMethod::kIndexed,
                                  const TapeLimits& limits = {}, bool terminal = false,
                                  int32_t antialias = 1) {
    auto loaded = std::make_unique<LoadedScene>(text);
    loaded->settings.antialias = antialias;
    const std::filesystem::path path = temporary_image(
        std::to_string(threads) + (method == CastMethod::kIndexed ? "_indexed" : "_plain"));
    std::ostringstream console_text;
    Console console{console_text, terminal};
    RenderOutcome outcome;
    outcome.stats = loaded->stats;
    ImageWriter image;
    try {
        loaded->observe();
        image.open_image(path.string(), loaded->settings.x_resolution,
                         loaded->settings.y_resolution);
        trace_screen(loaded->scene, loaded->settings, loaded->view, image, outcome.stats, console,
                     threads, method, nullptr, limits);
        image.close_image();
    } catch (const FatalError& error) {
        outcome.error_class = error.error_class;
        outcome.error_code = error.code;
        if (const std::optional<std::string> partial = image.keep_partial()) {
            outcome.partial = take_file(*partial);
        }
    }
    outcome.image = take_file(path);
    outcome.console = console_text.str();
    return outcome;
}

inline Ray ray_from(const Vector& origin, const Vector& direction) {
    return Ray{origin, direction, false};
}

// Pixel (x, y) of a rendered image, counting from the top-left.
inline ColorTriple pixel_at(const RenderOutcome& outcome, int width, int x, int y) {
    const size_t at = 18 + (size_t(y) * width + x) * 3;
    if (outcome.image.size() < at + 3) {
        ADD_FAILURE() << "image too short for pixel " << x << "," << y;
        return {};
    }
    auto byte = [&](size_t i) { return int32_t(static_cast<unsigned char>(outcome.image[i])); };
    return {byte(at + 2), byte(at + 1), byte(at)};
}

}  // namespace vantrel::render_testing

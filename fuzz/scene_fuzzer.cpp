// Feeds arbitrary bytes through the whole pipeline. A FatalError is a normal outcome; anything
// else (a crash, a sanitizer report, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/console.h"
#include "base/diagnostics.h"
#include "base/statistics.h"
#include "driver/scene_preparation.h"
#include "output/image_writer.h"
#include "render/render.h"
#include "render/tracing.h"
#include "scene/read_state.h"
#include "scene/scene_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantrel;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream messages;
    Console console{messages, false};
    try {
        RenderSettings settings;
        RunStatistics stats;
        Scene scene;
        SceneInput input(in);
        ReadState state{input, scene, settings, stats, messages};
        // Copies are refused well before the fuzzer's own memory limit.
        state.memory_budget = uint64_t(512) << 20;
        read_world(state);
        // Whatever the scene asks for, a tiny picture keeps every input fast.
        settings.x_resolution = 4;
        settings.y_resolution = 3;
        settings.output_name = "/dev/null";
        const View view = setup_observer(prepare_scene(scene, settings), scene);
        ImageWriter image;
        image.open_image(settings.output_name, settings.x_resolution, settings.y_resolution);
        // The index, which a picture this small would not build, is what most needs fuzzing;
        // tiny tape pieces exercise handing tapes on mid-scanline.
        trace_screen(scene, settings, view, image, stats, console, 1, CastMethod::kIndexed, nullptr,
                     TapeLimits{16, 1});
        image.close_image();
    } catch (const FatalError&) {
    }
    return 0;
}

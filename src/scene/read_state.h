// What only reading the scene needs: the input, the scene being filled, the settings and
// counters that statements change, and the default surface attributes.
#pragma once

#include <ostream>

#include "driver/settings.h"
#include "driver/statistics.h"
#include "scene/color_info.h"
#include "scene/scene.h"
#include "scene/tokenizer.h"

namespace vantrel {

struct ReadState {
    SceneInput& input;
    Scene& scene;
    RenderSettings& settings;
    RunStatistics& stats;
    std::ostream& console;  // warnings go here
    ColorInfo default_color_info{};
    int depth = 0;  // nesting of the lists being read
};

// Reads one token and keeps it as a name owned by the scene.
const char* read_name(ReadState& state);
// Reads a name and returns the pattern definition it names (class 8, code 1101, when none).
const Pattern* read_pattern_reference(ReadState& state);

// Statement readers, each entered after its keyword; they return a new, unlinked object.
SceneObject* read_sphere(ReadState& state);
SceneObject* read_parallelogram(ReadState& state);
SceneObject* read_triangle(ReadState& state);
SceneObject* read_ring(ReadState& state);
SceneObject* read_quadratic(ReadState& state);
SceneObject* read_instance(ReadState& state);

}  // namespace vantrel

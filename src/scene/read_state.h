// What only reading the scene needs: the input, the scene being filled, the settings and
// counters that statements change, and the default surface attributes.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "base/color_info.h"
#include "base/diagnostics.h"
#include "base/settings.h"
#include "base/statistics.h"
#include "base/stop.h"
#include "scene/scene.h"
#include "scene/tokenizer.h"

namespace vantrel {

// Nesting limit for groups and instance blocks, in list levels: deep enough for any real scene.
// No walk of the tree recurses, so it bounds what their vectors of frames hold, not the stack.
// A list or a copy that would nest deeper is refused with kTooDeepCode.
constexpr int kMaxListDepth = 1000;

// Bytes the process may use at most: the least of physical memory, the address-space limit and
// the cgroup's memory limit, whichever are known.
uint64_t machine_memory_limit();

struct ReadState {
    SceneInput& input;
    Scene& scene;
    RenderSettings& settings;
    RunStatistics& stats;
    std::ostream& console;                     // warnings go here
    std::vector<Warning>* warnings = nullptr;  // and here too, as data, when set
    ColorInfo default_color_info{};
    int depth = 0;  // nesting of the lists being read
    // What the scene's records may take in all; copies beyond it stop the read (code 803).
    uint64_t memory_budget = machine_memory_limit();
    // Looked at while a copy is made: one INSTANCE_OF may copy millions of records.
    const StopRequest* stop = nullptr;
};

// Reads one token and keeps it as a name owned by the scene.
const char* read_name(ReadState& state);
// Reads a name and returns the pattern definition it names (class 8, code 1101, when none).
const Pattern* read_pattern_reference(ReadState& state);

}  // namespace vantrel

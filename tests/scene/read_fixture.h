// Scenes read from strings, and a way to catch the fatal error a reader raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "base/statistics.h"
#include "fatal_error_support.h"
#include "scene/read_state.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"
#include "scene/tokenizer.h"

namespace vantrel::testing {

// Everything a reader needs, reading `stream`, which outlives it.
struct SceneReading {
    explicit SceneReading(std::istream& stream)
        : input(std::make_unique<SceneInput>(stream)),
          state{*input, scene, settings, stats, console} {}

    void read_world() { vantrel::read_world(state); }

    std::unique_ptr<SceneInput> input;  // 64 KiB buffer: keep it off the stack
    Scene scene;
    RenderSettings settings;
    RunStatistics stats;
    std::ostringstream console;
    ReadState state;
};

// The text a SceneText reads, constructed before the reader.
struct TextHolder {
    explicit TextHolder(const std::string& text) : stream(text) {}
    std::istringstream stream;
};

// Everything a reader needs, reading the given text.
struct SceneText : TextHolder, SceneReading {
    explicit SceneText(const std::string& text) : TextHolder(text), SceneReading(stream) {}
};

// The error that reading the whole scene raises.
inline FatalError world_error(const std::string& text) {
    SceneText scene(text);
    return fatal_of([&] { scene.read_world(); });
}

// Objects of a list in list order.
inline std::vector<const SceneObject*> list_of(const SceneObject* first) {
    std::vector<const SceneObject*> objects;
    for (const SceneObject* o = first; o; o = o->next) objects.push_back(o);
    return objects;
}

// A case of a table whose scene must fail with this class and code.
struct ErrorCase {
    const char* text;
    int error_class;
    int code;
};

inline void expect_world_errors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.text);
        const FatalError error = world_error(c.text);
        EXPECT_EQ(error.error_class, c.error_class);
        EXPECT_EQ(error.code, c.code);
    }
}

}  // namespace vantrel::testing

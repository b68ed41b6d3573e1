// The five primitive statements: SPHERE, PARALLELOGRAM, TRIANGLE, RING and QUADRATIC.
#pragma once

#include <string_view>

#include "geometry/scene_object.h"
#include "scene/read_state.h"

namespace vantrel {

// Each is entered after its keyword and returns a new, unlinked object.
SceneObject* read_sphere(ReadState& state);
SceneObject* read_parallelogram(ReadState& state);
SceneObject* read_triangle(ReadState& state);
SceneObject* read_ring(ReadState& state);
SceneObject* read_quadric(ReadState& state);

// The statements by keyword, which the grammar looks up. A new kind's statement goes here;
// tests/kinds_test.py holds the language reference, the page's table and the fuzzer's
// dictionary to this list.
struct PrimitiveStatement {
    std::string_view keyword;
    SceneObject* (*read)(ReadState& state);
};
inline constexpr PrimitiveStatement kPrimitiveStatements[] = {
    {"SPHERE", read_sphere}, {"PARALLELOGRAM", read_parallelogram}, {"TRIANGLE", read_triangle},
    {"RING", read_ring},     {"QUADRATIC", read_quadric},
};

}  // namespace vantrel

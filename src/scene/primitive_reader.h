// The five primitive statements: SPHERE, PARALLELOGRAM, TRIANGLE, RING and QUADRATIC.
#pragma once

#include "geometry/scene_object.h"
#include "scene/read_state.h"

namespace vantrel {

// Each is entered after its keyword and returns a new, unlinked object.
SceneObject* read_sphere(ReadState& state);
SceneObject* read_parallelogram(ReadState& state);
SceneObject* read_triangle(ReadState& state);
SceneObject* read_ring(ReadState& state);
SceneObject* read_quadric(ReadState& state);

}  // namespace vantrel

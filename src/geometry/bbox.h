// Bounding boxes: their bounds from their children, and the ray-box test.
#pragma once

#include "geometry/scene_object.h"

namespace vantrel {

// Direction components below this count as parallel to a pair of box planes.
inline constexpr double kBoxParallelLimit = 0.001;

// Gives every box in the list starting at `first`, and below it, the bounds of its children.
void compute_box_bounds(SceneObject* first);

}  // namespace vantrel

// Bounding boxes: their bounds from their children, and the ray-box test.
#pragma once

#include "geometry/primitives.h"
#include "geometry/scene_object.h"

namespace vantrel {

// Gives every box in the list starting at `first`, and below it, the bounds of its children.
void compute_box_bounds(SceneObject* first);

}  // namespace vantrel

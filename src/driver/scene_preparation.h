// A scene as read, made ready to trace.
#pragma once

#include "base/settings.h"
#include "render/render.h"
#include "scene/scene.h"

namespace vantrel {

// Gives every group its bounds, works out the camera's constants from the settings (the
// command line already applied) and stores each object's derived values, in that order; the
// returned view still lacks the observer, which setup_observer adds. Scenes without an
// observer (most test scenes) can be prepared and traced from here.
View prepare_scene(Scene& scene, const RenderSettings& settings);

}  // namespace vantrel

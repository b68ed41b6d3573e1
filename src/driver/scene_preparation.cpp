/*
 * Runs the passes that ready a scene, changing its world list in place while the settings are only
 * read.
 */
#include "driver/scene_preparation.h"

#include "geometry/bbox.h"
#include "geometry/scene_object.h"

namespace vantrel {

View prepare_scene(Scene& scene, const RenderSettings& settings) {
    compute_box_bounds(scene.world);
    const View constants = compute_view_constants(settings);
    prepare_objects(scene.world);
    return constants;
}

}  // namespace vantrel

#include "geometry/scene_object.h"

#include "base/diagnostics.h"
#include "geometry/error_codes.h"
#include "geometry/kind_support.h"
#include "geometry/object_tree.h"

namespace vantrel {

// Fillers: a kind without the operation must never be asked for it.
bool unsupported_operation(const Ray&, const SceneObject&, float&) {
    fatal_error(kProgrammerConfusion, kUnsupportedOperationCode);
}
bool unsupported_operation(const Ray&, const SceneObject&, float, float&) {
    fatal_error(kProgrammerConfusion, kUnsupportedOperationCode);
}
void unsupported_operation(Vector&, const SceneObject&, const Vector&) {
    fatal_error(kProgrammerConfusion, kUnsupportedOperationCode);
}
void unsupported_operation(Vector&, Vector&, const SceneObject&) {
    fatal_error(kProgrammerConfusion, kUnsupportedOperationCode);
}
void unsupported_operation(const SceneObject&, const Vector&, float&, float&, int) {
    fatal_error(kProgrammerConfusion, kUnsupportedOperationCode);
}
void unsupported_operation(SceneObject&, const Vector&) {
    fatal_error(kProgrammerConfusion, kUnsupportedOperationCode);
}
void no_preparation(SceneObject&) {}
bool no_cull_bounds(const SceneObject&, CullBounds&) {
    return false;
}
bool no_exact_sphere(const SceneObject&, Vector&, float&) {
    return false;
}

// Lines, observers, the sky and the unused codes: never cast at, moved or prepared.
constexpr KindOperations kNoGeometry{
    KIND_NONE,
    unsupported_operation,
    unsupported_operation,
    each_ray_beyond<unsupported_operation>,
    unsupported_operation,
    unsupported_operation,
    unsupported_operation,
    no_preparation,
    unsupported_operation,
    unsupported_operation,
    no_cull_bounds,
    no_exact_sphere,
    LeafTest::kAtVisit,
};

void translate_location(SceneObject& object, const Vector& displacement) {
    // Edges, axes and box limits are relative to the location and stay as they are.
    vec_add(object.location, object.location, displacement);
}

void prepare_objects(SceneObject* first) {
    for_each_in_preorder(first, SubtreeReach::kWithSiblings, [](SceneObject& node, int) {
        prepare(node);
        if (node.child != nullptr && node.kind != KIND_BBOX) {
            fatal_error(kProgrammerConfusion, kChildOfNonBoxWhenPreparingCode);
        }
    });
}

}  // namespace vantrel

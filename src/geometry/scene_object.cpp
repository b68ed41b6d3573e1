#include "geometry/scene_object.h"

#include <array>

#include "base/diagnostics.h"
#include "geometry/primitives.h"

namespace vantrel {

namespace {

// One filler per slot signature: a kind without the operation must never be asked for it.
int unsupported_operation(const Ray&, const SceneObject&, float&) {
    fatal_error(kProgrammerConfusion, 9999);
}
void unsupported_operation(Vector&, const SceneObject&, const Vector&) {
    fatal_error(kProgrammerConfusion, 9999);
}
void unsupported_operation(Vector&, Vector&, const SceneObject&) {
    fatal_error(kProgrammerConfusion, 9999);
}
void unsupported_operation(const SceneObject&, const Vector&, float&, float&, int) {
    fatal_error(kProgrammerConfusion, 9999);
}
void unsupported_operation(SceneObject&, const Vector&) {
    fatal_error(kProgrammerConfusion, 9999);
}
void no_preparation(SceneObject&) {}

constexpr KindOperations kUnsupportedRow = {
    unsupported_operation, unsupported_operation, unsupported_operation, unsupported_operation,
    no_preparation,        unsupported_operation, unsupported_operation,
};

// Indexed by ObjectKind; every slot is filled, never null.
constexpr std::array<KindOperations, kKindCount> kOperationTable = {{
    kUnsupportedRow,  // 0: no kind
    kUnsupportedRow,  // KIND_LINE
    {sphere_intersect, sphere_normal, sphere_extent, sphere_surface_position, sphere_prepare,
     translate_object, sphere_scale},
    {parallelogram_intersect, planar_normal, parallelogram_extent, planar_surface_position,
     planar_prepare, translate_object, planar_scale},
    {triangle_intersect, planar_normal, triangle_extent, planar_surface_position, planar_prepare,
     translate_object, planar_scale},
    // Lamps answer to the sphere's geometry through their RADIUS, but are never patterned.
    {sphere_intersect, sphere_normal, sphere_extent, unsupported_operation, no_preparation,
     unsupported_operation, unsupported_operation},
    kUnsupportedRow,  // KIND_OBSERVER
    kUnsupportedRow,  // 7: no kind
    kUnsupportedRow,  // KIND_SKY
    {box_intersect, unsupported_operation, box_extent, unsupported_operation, no_preparation,
     box_offset, box_scale},
    {ring_intersect, planar_normal, ring_extent, planar_surface_position, planar_prepare,
     translate_object, planar_scale},
    {quadric_intersect, quadric_normal, quadric_extent, quadric_surface_position, quadric_prepare,
     translate_object, quadric_scale},
}};
static_assert(kOperationTable.size() == 12 && sizeof(KindOperations) == 7 * sizeof(void (*)()),
              "one row of seven operations for every kind code 0..11");

}  // namespace

const KindOperations& kind_operations(int kind) {
    if (kind < 0 || kind >= kKindCount) return kUnsupportedRow;
    return kOperationTable[static_cast<size_t>(kind)];
}

void translate_object(SceneObject& object, const Vector& displacement) {
    switch (object.kind) {
        case KIND_SPHERE:
        case KIND_PARALLELOGRAM:
        case KIND_TRIANGLE:
        case KIND_RING:
        case KIND_QUADRATIC:
            break;
        default:
            fatal_error(kProgrammerConfusion, 1301);
    }
    // Edges, axes and box limits are relative to the location and stay as they are.
    vec_add(object.location, object.location, displacement);
}

void prepare_objects(SceneObject* first) {
    for (SceneObject* node = first; node != nullptr; node = node->next) {
        prepare(*node);
        if (node->child != nullptr) {
            if (node->kind != KIND_BBOX) fatal_error(kProgrammerConfusion, 802);
            prepare_objects(node->child);
        }
    }
}

}  // namespace vantrel

// Bounding boxes: the extent of a group, its bounds from its children, the ray-box test.
#include "geometry/bbox.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/diagnostics.h"
#include "geometry/box_crossing.h"
#include "geometry/error_codes.h"
#include "geometry/kind_support.h"

namespace vantrel {

namespace {

// Whether a call holds enough rays (four) to work out their range of directions first. Bit by
// bit: std::popcount is a library call on the baseline x86-64, and most calls hold one ray.
inline bool enough_to_tell(uint32_t mask) {
    mask &= mask - 1;
    mask &= mask - 1;
    mask &= mask - 1;
    return mask != 0;
}

void box_extent(Vector& lower, Vector& upper, const SceneObject& object) {
    if (object.kind != KIND_BBOX) fatal_error(kProgrammerConfusion, kBoxExtentKindCode);
    lower = object.lower;
    upper = object.upper;
}

bool box_intersect(const Ray& ray, const SceneObject& box, float& distance) {
    distance = kReportedBoxDistance;
    if (box.kind != KIND_BBOX) fatal_error(kProgrammerConfusion, kBoxIntersectKindCode);
    return BoxCrossing(box, ray.origin).hits(ray.direction);
}

uint32_t box_intersect_rays_beyond(const Ray* rays, uint32_t mask, const SceneObject& box,
                                   float limit, float* distances) {
    if (mask == 0) return 0;
    if (box.kind != KIND_BBOX) fatal_error(kProgrammerConfusion, kBoxIntersectKindCode);
    if (!(kReportedBoxDistance > limit)) return 0;
    const BoxCrossing crossing(box, rays[std::countr_zero(mask)].origin);
    const BoxCrossing::Told told =
        enough_to_tell(mask) ? crossing.tell(rays, mask) : BoxCrossing::Told::kEach;
    if (told == BoxCrossing::Told::kNone) return 0;
    uint32_t hits = 0;
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        if (told == BoxCrossing::Told::kAll || crossing.hits(rays[j].direction)) {
            hits |= 1u << j;
            distances[j] = kReportedBoxDistance;
        }
    }
    return hits;
}

void box_offset(SceneObject& object, const Vector& /*displacement*/) {
    if (object.kind != KIND_BBOX) fatal_error(kProgrammerConfusion, kBoxOffsetKindCode);
    // The walk moves the children; the bounds are computed later.
}

void box_scale(SceneObject& object, const Vector& /*factors*/) {
    if (object.kind != KIND_BBOX) fatal_error(kProgrammerConfusion, kBoxScaleKindCode);
}

bool box_bounds(const SceneObject& object, CullBounds& b) {
    const double lower[3] = {object.lower.x, object.lower.y, object.lower.z};
    const double upper[3] = {object.upper.x, object.upper.y, object.upper.z};
    set_box(b, lower, upper);
    if (!trustworthy(b)) return false;
    widen(b, kLinear * magnitude(b) + kAbsoluteSlack);
    b.linear = kLinear;
    b.box_rules = true;
    return true;
}

// A group's bounds: those of its children, whose own are complete.
void bound_children(SceneObject& box) {
    Vector lower{kFarAway, kFarAway, kFarAway};
    Vector upper{-kFarAway, -kFarAway, -kFarAway};
    for (const SceneObject* child = box.child; child != nullptr; child = child->next) {
        Vector child_lower, child_upper;
        extent(child_lower, child_upper, *child);
        if (child_lower.x < lower.x) lower.x = child_lower.x;
        if (child_lower.y < lower.y) lower.y = child_lower.y;
        if (child_lower.z < lower.z) lower.z = child_lower.z;
        if (child_upper.x > upper.x) upper.x = child_upper.x;
        if (child_upper.y > upper.y) upper.y = child_upper.y;
        if (child_upper.z > upper.z) upper.z = child_upper.z;
    }
    box.lower = lower;
    box.upper = upper;
}

}  // namespace

void compute_box_bounds(SceneObject* first) {
    // Groups whose children are being walked, innermost last: a group's bounds are worked out
    // once those of the groups inside it are.
    std::vector<SceneObject*> open;
    SceneObject* node = first;
    for (;;) {
        if (node == nullptr) {
            if (open.empty()) return;
            SceneObject* box = open.back();
            open.pop_back();
            bound_children(*box);
            node = box->next;
            continue;
        }
        if (node->child != nullptr) {
            if (node->kind != KIND_BBOX) {
                fatal_error(kProgrammerConfusion, kChildOfNonBoxWhenBoundingCode);
            }
            open.push_back(node);
            node = node->child;
            continue;
        }
        if (node->kind == KIND_BBOX) bound_children(*node);
        node = node->next;
    }
}

// Boxes have no surface of their own: no normal, no surface position.
constexpr KindOperations kBoxOperations{
    KIND_BBOX,
    box_intersect,
    intersect_then_limit<box_intersect>,
    box_intersect_rays_beyond,
    unsupported_operation,
    box_extent,
    unsupported_operation,
    no_preparation,
    box_offset,
    box_scale,
    box_bounds,
    no_exact_sphere,
    LeafTest::kAtLeaf,
};

}  // namespace vantrel

#include "driver/diagnostics.h"
#include "render/tracing.h"

namespace vantrel {

namespace {

// Where a search starts: farther than any hit (1e15 held in single precision).
constexpr float kFarAway = 1e15f;
// A hit must lie strictly beyond this, so that a secondary or shadow ray does not find the
// surface it starts on. A hit at exactly 0.001 (as held in single precision) is ignored.
constexpr float kMinHitDistance = 0.001f;
// A shadow ray reaches its lamp at t = 1; only objects before it shade.
constexpr float kLampDistance = 1.0f;

constexpr int kCastRayKindCode = 607;

// Transmission of one channel through a transparent blocker: (c / 255)^2.
float filtered(float factor, int32_t transparency) {
    return float(double(transparency) / 255.0 * (double(transparency) / 255.0) * factor);
}

void walk(RenderState& state, const SceneObject* object, const SceneObject& ray, float& distance,
          bool shadow_mode, LightFilter* filter) {
    for (; object != nullptr && !state.cast_stopped; object = object->next) {
        float t = 0.0f;
        bool hit = intersect(ray, *object, t) != 0;
        if (hit && object->remove_pattern != nullptr) {
            // REMOVE patterns are laid without the object's multipliers.
            Vector point;
            point_on_ray(point, ray, t);
            if (find_shape(state.stats, *object, object->remove_pattern, point, 1.0f, 1.0f)) {
                hit = false;
            }
        }
        ++state.stats.intersect_tests;
        // NaN-aware: a NaN distance is no hit.
        if (!hit || !(t > kMinHitDistance)) continue;

        if (object->kind == KIND_BBOX) {
            // A box that is hit is always entered, however near the best hit so far.
            ++state.stats.bbox_hits;
            walk(state, object->child, ray, distance, shadow_mode, filter);
            continue;
        }
        ++state.stats.object_hits;
        if (shadow_mode) {
            if (!(t < kLampDistance)) continue;  // beyond the lamp
            // Blockers are judged by their own attributes, never by their pattern.
            const ColorTriple& trans = object->color_info.trans;
            const int32_t limit = state.settings.color_threshold;
            if (trans.red < limit && trans.green < limit && trans.blue < limit) {
                state.cast_stopped = true;
                state.nearest_object = object;
                return;
            }
            if (filter != nullptr) {
                filter->red = filtered(filter->red, trans.red);
                filter->green = filtered(filter->green, trans.green);
                filter->blue = filtered(filter->blue, trans.blue);
            }
        } else if (distance > t) {
            // Strict: at an equal distance the object visited first stays.
            distance = t;
            state.nearest_object = object;
        }
    }
}

}  // namespace

const SceneObject* cast_ray(RenderState& state, const SceneObject* list, const SceneObject& ray,
                            float& distance, bool shadow_mode, LightFilter* filter) {
    if (ray.kind != KIND_LINE) fatal_error(kProgrammerConfusion, kCastRayKindCode);
    distance = kFarAway;
    state.nearest_object = nullptr;
    state.cast_stopped = false;
    walk(state, list, ray, distance, shadow_mode, filter);
    return state.nearest_object;
}

}  // namespace vantrel

#include <cmath>
#include <limits>
#include <utility>

#include "base/diagnostics.h"
#include "render/accel.h"
#include "render/tracing.h"

namespace vantrel {

namespace {

// A hit must lie strictly beyond this, so that a secondary or shadow ray does not find the
// surface it starts on. A hit at exactly 0.001 (as held in single precision) is ignored; the
// intersections' own limit (kMinIntersectDistance, in double) lets it through.
constexpr float kMinCastDistance = 0.001f;
// A shadow ray reaches its lamp at t = 1; only objects before it shade.
constexpr float kLampDistance = 1.0f;

// Transmission of one channel through a transparent blocker: (c / 255)^2.
float filtered(float factor, int32_t transparency) {
    return float(double(transparency) / 255.0 * (double(transparency) / 255.0) * factor);
}

// What the walk does after visiting one object.
enum class Visit { kNext, kEnterBox, kStop };

// What the walk does with an object the ray hits at `t`, beyond the near limit.
inline Visit take_hit(RenderState& state, const SceneObject& object, float t, Hit& best,
                      bool shadow_mode, LightFilter* filter) {
    ++state.stats.object_hits;
    if (shadow_mode) {
        if (!(t < kLampDistance)) return Visit::kNext;  // beyond the lamp
        // Blockers are judged by their own attributes, never by their pattern.
        const ColorTriple& trans = object.color_info->trans;
        const int32_t limit = state.settings.color_threshold;
        if (trans.red < limit && trans.green < limit && trans.blue < limit) {
            state.cast_stopped = true;
            best.object = &object;
            return Visit::kStop;
        }
        if (filter != nullptr) {
            filter->red = filtered(filter->red, trans.red);
            filter->green = filtered(filter->green, trans.green);
            filter->blue = filtered(filter->blue, trans.blue);
        }
    } else if (best.distance > t) {
        // Strict: at an equal distance the object visited first stays.
        best.distance = t;
        best.object = &object;
    }
    return Visit::kNext;
}

// One object of a list, as both walks visit it: test, count, and keep or block.
inline Visit visit(RenderState& state, const SceneObject& object, const Ray& ray, Hit& best,
                   bool shadow_mode, LightFilter* filter) {
    float t = 0.0f;
    // A REMOVE pattern is tested at every hit, wherever it lies; other objects only matter
    // beyond the near limit, and some kinds can tell that sooner.
    bool hit = object.remove_pattern == nullptr ? intersect_beyond(ray, object, kMinCastDistance, t)
                                                : intersect(ray, object, t);
    if (hit && object.remove_pattern != nullptr) {
        // REMOVE patterns are laid without the object's multipliers.
        Vector point;
        point_on_ray(point, ray, t);
        if (find_shape(state.stats, object, object.remove_pattern, point, 1.0f, 1.0f)) {
            hit = false;
        }
    }
    ++state.stats.intersect_tests;
    // NaN-aware: a NaN distance is no hit.
    if (!hit || !(t > kMinCastDistance)) return Visit::kNext;

    if (object.kind == KIND_BBOX) {
        // A box that is hit is always entered, however near the best hit so far.
        ++state.stats.bbox_hits;
        return Visit::kEnterBox;
    }
    return take_hit(state, object, t, best, shadow_mode, filter);
}

// The reference walk: every object of every entered list, in list order.
void walk(RenderState& state, const SceneObject* object, const Ray& ray, Hit& best,
          bool shadow_mode, LightFilter* filter) {
    for (; object != nullptr && !state.cast_stopped; object = object->next) {
        const Visit next = visit(state, *object, ray, best, shadow_mode, filter);
        if (next == Visit::kEnterBox) {
            walk(state, object->child, ray, best, shadow_mode, filter);
        } else if (next == Visit::kStop) {
            return;
        }
    }
}

// The same walk over the index. Only the candidates are visited, in list order; the members
// skipped before each candidate are counted as tested (they are misses), and so is the rest
// of the list at its end, unless a blocker stopped the search.
// `gathered`, when set, holds the ray's candidates as ray `gathered_ray` of a packet.
void walk_indexed(RenderState& state, const CastIndex& index, uint32_t list_id, bool entered_box,
                  const CullRay& cull, const Ray& ray, Hit& best, bool shadow_mode,
                  LightFilter* filter, RayPacket* gathered, int gathered_ray) {
    const CastIndex::List& list = index.lists[list_id];
    const CastIndex::Member* members = index.members.data() + list.first_member;
    // Visits the member at `pos`; true when a blocker stopped the search. A sphere whose hit
    // the index has worked out (at `t`, else NaN) is taken as found, without its record.
    auto visit_member = [&](uint32_t pos, float t) {
        const CastIndex::Member& member = members[pos];
        Visit next = Visit::kNext;
        if (!std::isnan(t)) {
            ++state.stats.intersect_tests;
            if (t > kMinCastDistance) {
                next = take_hit(state, *member.object, t, best, shadow_mode, filter);
            }
        } else {
            next = visit(state, *member.object, ray, best, shadow_mode, filter);
        }
        if (next == Visit::kEnterBox) {
            walk_indexed(state, index, uint32_t(member.child_list), true, cull, ray, best,
                         shadow_mode, filter, gathered, gathered_ray);
        }
        return state.cast_stopped;
    };
    if (!list.indexed || !cull.usable) {
        for (uint32_t pos = 0; pos < list.member_count; ++pos) {
            if (visit_member(pos, std::numeric_limits<float>::quiet_NaN())) return;
        }
        return;
    }

    // The candidates come from the ray's packet, or are collected now into state.candidates.
    // Nested lists add theirs to the same vectors, which may move them: they are read through
    // indices.
    RayPacket::Segment segment;
    const bool from_packet = gathered != nullptr && gathered->find(gathered_ray, list_id, segment);
    std::vector<Candidate>& candidates = state.candidates;
    const size_t start = candidates.size();
    if (!from_packet) {
        // The ray hits a box that was entered, so its list's root need not be tested again.
        collect_candidates(index, list, ray, cull, !entered_box, candidates);
    }
    const size_t first = from_packet ? segment.begin : start;
    const size_t count = from_packet ? segment.end - segment.begin : candidates.size() - start;
    uint32_t counted = 0;
    for (size_t k = 0; k < count; ++k) {
        const Candidate candidate =
            from_packet ? (*segment.candidates)[first + k] : candidates[first + k];
        const uint32_t pos = candidate_position(candidate);
        state.stats.intersect_tests += pos - counted;
        counted = pos + 1;
        if (visit_member(pos, candidate_distance(candidate))) return;
    }
    state.stats.intersect_tests += list.member_count - counted;
    candidates.resize(start);
}

}  // namespace

Hit cast_ray(RenderState& state, const SceneObject* list, const Ray& ray, bool shadow_mode,
             LightFilter* filter) {
    Hit best;
    state.cast_stopped = false;
    // A packet's candidates serve one cast of their ray: the primary one.
    const int packet_ray = std::exchange(state.packet_ray, -1);
    const CastIndex* index = state.cast_index;
    if (index != nullptr && list == index->world && list != nullptr) {
        RayPacket* gathered = nullptr;
        CullRay cull;
        if (state.packet.holds(packet_ray, ray)) {
            gathered = &state.packet;
            cull = gathered->cull(packet_ray);
        } else {
            prepare_cull_ray(cull, ray);
        }
        state.candidates.clear();
        walk_indexed(state, *index, 0, false, cull, ray, best, shadow_mode, filter, gathered,
                     packet_ray);
    } else {
        walk(state, list, ray, best, shadow_mode, filter);
    }
    return best;
}

}  // namespace vantrel

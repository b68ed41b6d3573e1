#include <cmath>
#include <limits>
#include <vector>

#include "base/diagnostics.h"
#include "render/accel.h"
#include "render/candidates.h"
#include "render/ray_packet.h"
#include "render/tracing.h"

namespace vantrel {

namespace {

// A shadow ray reaches its lamp at t = 1; only objects before it shade.
constexpr float kLampDistance = 1.0f;

// Transmission of one channel through a transparent blocker: (c / 255)^2.
float filtered(float factor, int32_t transparency) {
    return float(double(transparency) / 255.0 * (double(transparency) / 255.0) * factor);
}

// What the walk does after visiting one object.
enum class Visit { kNext, kEnterBox, kStop };

// One cast: what it looks for, and the best hit so far.
struct Search {
    RenderState& state;
    const Ray& ray;
    bool shadow_mode;
    LightFilter* filter;
    Hit best;
};

// What the walk does with an object the ray hits at `t`, beyond the near limit.
inline Visit take_hit(Search& search, const SceneObject& object, float t) {
    RenderState& state = search.state;
    ++state.stats.object_hits;
    if (search.shadow_mode) {
        if (!(t < kLampDistance)) return Visit::kNext;  // beyond the lamp
        // Blockers are judged by their own attributes, never by their pattern.
        const ColorTriple& trans = object.color_info->trans;
        const int32_t limit = state.settings.color_threshold;
        if (trans.red < limit && trans.green < limit && trans.blue < limit) {
            state.cast_stopped = true;
            search.best.object = &object;
            return Visit::kStop;
        }
        if (LightFilter* filter = search.filter; filter != nullptr) {
            filter->red = filtered(filter->red, trans.red);
            filter->green = filtered(filter->green, trans.green);
            filter->blue = filtered(filter->blue, trans.blue);
        }
    } else if (search.best.distance > t) {
        // Strict: at an equal distance the object visited first stays.
        search.best.distance = t;
        search.best.object = &object;
    }
    return Visit::kNext;
}

// One object of a list, as both walks visit it: test, count, and keep or block.
inline Visit visit(Search& search, const SceneObject& object) {
    const Ray& ray = search.ray;
    float t = 0.0f;
    // A REMOVE pattern is tested at every hit, wherever it lies; other objects only matter
    // beyond the near limit, and some kinds can tell that sooner.
    bool hit = object.remove_pattern == nullptr ? intersect_beyond(ray, object, kMinCastDistance, t)
                                                : intersect(ray, object, t);
    if (hit && object.remove_pattern != nullptr) {
        // REMOVE patterns are laid without the object's multipliers.
        Vector point;
        point_on_ray(point, ray, t);
        if (find_shape(search.state.stats, object, object.remove_pattern, point, 1.0f, 1.0f)) {
            hit = false;
        }
    }
    ++search.state.stats.intersect_tests;
    // NaN-aware: a NaN distance is no hit.
    if (!hit || !(t > kMinCastDistance)) return Visit::kNext;

    if (object.kind == KIND_BBOX) {
        // A box that is hit is always entered, however near the best hit so far.
        ++search.state.stats.bbox_hits;
        return Visit::kEnterBox;
    }
    return take_hit(search, object, t);
}

// The reference walk: every object of every entered list, in list order. A list entered
// resumes after the group box's own list ends.
void walk(Search& search, const SceneObject* object) {
    RenderState& state = search.state;
    std::vector<const SceneObject*>& after_box = state.plain_resume;
    after_box.clear();
    for (;;) {
        while (object != nullptr) {
            if (state.cast_stopped) return;
            const Visit next = visit(search, *object);
            if (next == Visit::kStop) return;
            if (next == Visit::kEnterBox) {
                after_box.push_back(object->next);
                object = object->child;
            } else {
                object = object->next;
            }
        }
        if (after_box.empty()) return;
        object = after_box.back();
        after_box.pop_back();
    }
}

// The same walk over the index. Only the candidates are visited, in list order; the members
// skipped before each candidate are counted as tested (they are misses), and so is the rest
// of the list at its end, unless a blocker stopped the search.
class ListWalk {
  public:
    // A primary cast takes the candidates its packet gathered; any other collects its own.
    ListWalk(Search& search, const CastIndex& index, PrimaryCast primary)
        : search_(search), index_(index), primary_(primary) {
        if (primary_.packet != nullptr) {
            cull_ = primary_.packet->cull(primary_.ray);
        } else {
            prepare_cull_ray(cull_, search.ray);
        }
    }

    void run() {
        RenderState& state = search_.state;
        std::vector<ListCursor>& outer = state.indexed_resume;
        outer.clear();
        state.candidates.clear();
        ListCursor cursor = enter(0, false);
        for (;;) {
            const CastIndex::Member* member = nullptr;
            const Visit next = visit_candidates(cursor, member);
            if (state.cast_stopped) return;
            if (next == Visit::kEnterBox) {
                outer.push_back(cursor);
                cursor = enter(uint32_t(member->child_list), true);
                continue;
            }
            if (cursor.candidates != nullptr) {
                state.stats.intersect_tests += cursor.member_count - cursor.counted;
                state.candidates.resize(cursor.start);
            }
            if (outer.empty()) return;
            cursor = outer.back();
            outer.pop_back();
        }
    }

  private:
    // The cursor at the start of list `list_id`. Its candidates come from the primary cast's
    // packet, or are collected now into state.candidates; nested lists add theirs to the same
    // vectors, which may move them, so cursors hold indices.
    ListCursor enter(uint32_t list_id, bool entered_box) {
        const CastIndex::List& list = index_.lists[list_id];
        ListCursor cursor;
        cursor.members = index_.members.data() + list.first_member;
        cursor.member_count = list.member_count;
        if (!list.indexed || !cull_.usable) {
            cursor.end = list.member_count;
            return cursor;
        }
        std::vector<Candidate>& candidates = search_.state.candidates;
        RayPacket::Segment segment;
        const bool from_packet =
            primary_.packet != nullptr && primary_.packet->find(primary_.ray, list_id, segment);
        cursor.start = candidates.size();
        if (from_packet) {
            cursor.candidates = segment.candidates;
            cursor.next = segment.begin;
            cursor.end = segment.end;
        } else {
            // The ray hits a box that was entered, so its list's root need not be tested again.
            collect_candidates(index_, list, search_.ray, cull_, !entered_box, candidates);
            cursor.candidates = &candidates;
            cursor.next = cursor.start;
            cursor.end = candidates.size();
        }
        return cursor;
    }

    // Visits the cursor's members until its list ends, a box is entered (`member`) or the
    // search stops.
    // Inlined, so that the cursor stays in registers as the loop goes.
    [[gnu::always_inline]] Visit visit_candidates(ListCursor& cursor,
                                                  const CastIndex::Member*& member) {
        RenderState& state = search_.state;
        Visit next = Visit::kNext;
        while (cursor.next < cursor.end) {
            // A member whose hit the index has worked out (at `t`, else NaN) is taken as
            // found, or entered, without testing it again.
            float t = std::numeric_limits<float>::quiet_NaN();
            uint32_t pos = uint32_t(cursor.next);
            if (cursor.candidates != nullptr) {
                const Candidate candidate = (*cursor.candidates)[cursor.next];
                pos = candidate_position(candidate);
                state.stats.intersect_tests += pos - cursor.counted;
                cursor.counted = pos + 1;
                t = candidate_distance(candidate);
            }
            ++cursor.next;
            member = &cursor.members[pos];
            if (!std::isnan(t)) {
                ++state.stats.intersect_tests;
                if (!(t > kMinCastDistance)) {
                    next = Visit::kNext;
                } else if (member->child_list >= 0) {
                    // A box that is hit is always entered, however near the best hit so far.
                    ++state.stats.bbox_hits;
                    next = Visit::kEnterBox;
                } else {
                    next = take_hit(search_, *member->object, t);
                }
            } else {
                next = visit(search_, *member->object);
            }
            if (next == Visit::kEnterBox || state.cast_stopped) break;
        }
        return next;
    }

    Search& search_;
    const CastIndex& index_;
    const PrimaryCast primary_;
    CullRay cull_;
};

}  // namespace

Hit cast_ray(RenderState& state, const SceneObject* list, const Ray& ray, bool shadow_mode,
             LightFilter* filter, PrimaryCast primary) {
    Search search{state, ray, shadow_mode, filter, Hit{}};
    state.cast_stopped = false;
    const CastIndex* index = state.cast_index;
    if (index != nullptr && list == index->world && list != nullptr) {
        ListWalk(search, *index, primary).run();
    } else {
        walk(search, list);
    }
    // Field by field: a copy of the whole record loads the distance with its padding, which
    // waits for the store of the distance to leave the core (2/5 of the time spent in here).
    return Hit{search.best.object, search.best.distance};
}

}  // namespace vantrel

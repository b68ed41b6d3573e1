// A read-only index of the object tree that lets the ray cast skip objects a ray cannot hit,
// while it still visits, counts and decides in list order exactly as the plain walk does.
//
// Every list becomes an array of its members in list order. A longer list also gets a bounding
// volume hierarchy over widened bounds of its members: bounds that enclose every point the
// member's own intersection arithmetic (single-precision intermediates included) can accept.
// The widening has a fixed part and a part that grows with the distance from the ray's origin,
// because the rounding of an intersection grows with it. Members whose bounds cannot be trusted
// (REMOVE patterns, which run a pattern test for hits at any distance; NaN or huge geometry;
// badly conditioned planes; other kinds) are never skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/cull_bounds.h"
#include "geometry/scene_object.h"

namespace vantrel {

// The ray as the culling test sees it, in double.
struct CullRay {
    bool usable = false;  // false: not finite or degenerate; the whole list is walked
    double origin[3] = {0.0, 0.0, 0.0};
    double origin_size = 0.0;  // at least |origin|
    // 1 / direction; a negligible component (the coordinate stays put) gets a huge factor, so
    // that only an origin inside the slab passes it.
    double inverse[3] = {0.0, 0.0, 0.0};
    bool box_parallel[3] = {};  // below the box test's parallel limit
    bool any_box_parallel = false;
};

struct CastIndex {
    struct Member {
        const SceneObject* object = nullptr;
        int32_t child_list = -1;  // a group box's list, else -1
    };
    // A leaf (count > 0) names positions leaf_positions[first .. first + count); an inner node
    // (count 0) has its two children in pairs[first].
    struct Node {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    // Two sibling nodes with their bounds, tested together.
    struct ChildPair {
        CullBounds bounds[2];
        Node child[2];
    };
    struct List {
        uint32_t first_member = 0;
        uint32_t member_count = 0;
        bool indexed = false;  // false: no hierarchy, every member is visited
        CullBounds root_bounds;
        Node root;
        uint32_t first_kept = 0;
        uint32_t kept_count = 0;  // positions never skipped
    };

    const SceneObject* world = nullptr;
    std::vector<Member> members;
    std::vector<ChildPair> pairs;
    std::vector<uint32_t> leaf_positions;
    std::vector<uint32_t> kept_positions;
    std::vector<List> lists;  // lists[0] is the world's
};

// Builds the index of the tree below `world`; run after preparation, before tracing.
CastIndex build_cast_index(const SceneObject* world);

// Whether bounds computed for one kind can be trusted for culling; the widened box if so.
bool cull_bounds_of(const SceneObject& object, CullBounds& bounds);

void prepare_cull_ray(CullRay& cull, const Ray& ray);

// Appends the positions of `list` (which has a hierarchy) that the ray may hit, in ascending
// order. The root's test may be left out when the ray is known to reach the list's box.
void collect_candidates(const CastIndex& index, const CastIndex::List& list, const CullRay& cull,
                        bool test_root, std::vector<uint32_t>& out);

}  // namespace vantrel

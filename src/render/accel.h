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
//
// The hierarchy has four children to a node, tested together in single precision: the bounds
// are rounded outward, the widening coefficients upward, and the test adds what its own
// rounding may lose, so it passes every box the exact test would pass.
#pragma once

#include <cstdint>
#include <vector>

#include "base/huge_buffer.h"
#include "base/numeric.h"
#include "base/stop.h"
#include "geometry/cull_bounds.h"
#include "geometry/scene_object.h"

namespace vantrel {

// The builder splits by surface area down to this depth and by the median below it, so the
// binary splits stay below this plus log2 of the list length (at most 64); a node of four
// children takes at least one of them, so a walk's stack holds at most three entries per level.
constexpr int kSurfaceAreaDepth = 32;
constexpr int kTraversalStack = 256;

// The widened bounds in single precision: the box rounded outward, the coefficients upward.
using FloatBounds = BasicCullBounds<float>;

struct alignas(64) CastIndex {
    struct Member {
        const SceneObject* object = nullptr;
        int32_t child_list = -1;  // a group box's list, else -1
    };
    // A leaf (count > 0) names positions leaf_positions[first .. first + count); an inner node
    // (count 0) is nodes[first].
    struct Ref {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    // Up to four children with their bounds, one lane each, tested together.
    struct alignas(16) Node {
        float lower[3][4];
        float upper[3][4];
        float linear[4];
        float cone[4];
        float bulge[4];
        uint32_t first[4];
        uint32_t count[4];
        uint8_t present = 0;    // bit k: child k exists
        uint8_t box_rules = 0;  // bit k: child k holds a group box
    };
    struct List {
        uint32_t first_member = 0;
        uint32_t member_count = 0;
        bool indexed = false;  // false: no hierarchy, every member is visited
        uint32_t root = 0;     // nodes[root]; a list that is one leaf has a node of one child
        uint32_t first_kept = 0;
        uint32_t kept_count = 0;  // positions never skipped
        // The list holding this one's group box, and the box's position there; -1 for the
        // world's.
        int32_t parent = -1;
        uint32_t position_in_parent = 0;
    };

    // What a leaf keeps of each member, of any kind, for the last culling step: the exact sphere
    // of a kind that has one (exact_sphere), or a NaN radius for any other (always a candidate).
    struct LeafEntry {
        Vector centre;
        float radius_sq = 0.0f;
    };

    const SceneObject* world = nullptr;
    HugeVector<Member> members;
    HugeVector<Node> nodes;
    HugeVector<LeafEntry> leaf_entries;  // one per leaf position
    HugeVector<uint32_t> leaf_positions;
    std::vector<uint32_t> kept_positions;
    std::vector<List> lists;  // lists[0] is the world's
};

// A member of a list the ray may hit: its position in the list in the high half, and in the low
// half the bits of the distance at which the ray hits it when the index's last step has worked
// that out (the spheres of a leaf, whose records then need not be read), else a NaN's. Sorted
// as numbers, candidates are in list order.
using Candidate = uint64_t;

// The bits of a quiet NaN: the distance is not known.
constexpr uint32_t kUnknownDistance = 0x7fc00000u;

inline Candidate make_candidate(uint32_t position) {
    return Candidate(position) << 32 | kUnknownDistance;
}
inline Candidate make_candidate(uint32_t position, float distance) {
    return Candidate(position) << 32 | float_bits(distance);
}
inline uint32_t candidate_position(Candidate c) {
    return uint32_t(c >> 32);
}
// NaN when the distance is not known.
inline float candidate_distance(Candidate c) {
    return float_from_bits(uint32_t(c));
}

class WorkerPool;

// Builds the index of the tree below `world`; run after preparation, before tracing. A long
// list is built on the threads `pool` stands for (see run_tasks; the calling thread alone when
// null); the index is the same whatever their number. Throws Interrupted when `stop` is set
// meanwhile (a million spheres take a second).
CastIndex build_cast_index(const SceneObject* world, WorkerPool* pool,
                           const StopRequest* stop = nullptr);
// The same on up to `threads` threads of a pool of its own.
CastIndex build_cast_index(const SceneObject* world, unsigned threads = 1,
                           const StopRequest* stop = nullptr);

// Whether bounds computed for one kind can be trusted for culling; the widened box if so.
bool cull_bounds_of(const SceneObject& object, CullBounds& bounds);

// The float bounds of `bounds` (false when a coefficient is beyond single precision).
bool to_float_bounds(const CullBounds& bounds, FloatBounds& out);

}  // namespace vantrel

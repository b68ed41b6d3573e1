// Candidate collection: the walk down a list's hierarchy that gathers the members a ray may hit,
// for one ray or for the rays of a packet (which share their origin), and the leaf emitter both
// use. A ray's candidates are the same either way; tests compare them.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "geometry/box_crossing.h"
#include "geometry/ray.h"
#include "geometry/scene_object.h"
#include "geometry/sphere_hit.h"
#include "render/accel.h"
#include "render/node_test.h"

namespace vantrel {

// Appends the candidates of `list` (which has a hierarchy) for the ray, in list order; of the
// spheres of leaves only those `ray` hits, with the distance. The test of a root that is one leaf
// may be left out when the ray is known to reach the list's box.
void collect_candidates(const CastIndex& index, const CastIndex::List& list, const Ray& ray,
                        const CullRay& cull, bool test_root, std::vector<Candidate>& out);

// Sorts a short run of candidates in place.
void insertion_sort(Candidate* first, Candidate* last);

// A hit must lie strictly beyond this, so that a secondary or shadow ray does not find the
// surface it starts on. A hit at exactly 0.001 (as held in single precision) is ignored; the
// intersections' own limit (kMinIntersectDistance, in double) lets it through.
constexpr float kMinCastDistance = 0.001f;

struct FarWalkSpace;

// The rays one walk serves, ray j at rays[j], culls[j], sphere_directions[j] (its part of the
// sphere test), its candidates appended to out[j]. They share the origin of the first.
// `members` are those of the list walked; `far_space` is what a far walk needs (see
// walk_hierarchy); `span`, when given, is that of the rays walked or of more (a packet's walks
// decide children for all their rays at once from it).
struct RaySet {
    const Ray* rays = nullptr;
    const CullRay* culls = nullptr;
    const SphereDirection* sphere_directions = nullptr;
    std::vector<Candidate>* out = nullptr;
    const CastIndex::Member* members = nullptr;
    FarWalkSpace* far_space = nullptr;
    const InverseSpan* span = nullptr;
};

// Appends, for each ray of the mask `rays`, the positions of leaf entries [first, first + count)
// it may hit; returns how many were appended. A sphere, group box or flat shape a ray misses is
// dropped here, by the very test its visit would make: the walk counts it as a skipped member,
// as it would have counted the miss; one it hits is appended with the distance, which the walk
// takes (or for a box, enters) as its visit would. The rays share their origin, and so the part of
// a sphere's test that depends on it. One ray (kPacket false) is ray 0 whatever the mask: the loops
// over rays then fold away.
template <bool kPacket>
[[gnu::always_inline]] inline size_t emit_leaf(const CastIndex& index, uint32_t first,
                                               uint32_t count, const RaySet& set,
                                               uint32_t ray_mask) {
    const uint32_t rays = kPacket ? ray_mask : 1u;
    const uint32_t* leaf_positions = index.leaf_positions.data();
    const CastIndex::LeafEntry* leaf_entries = index.leaf_entries.data();
    const Vector& origin = set.rays[std::countr_zero(rays)].origin;
    size_t emitted = 0;
    for (uint32_t k = first; k < first + count; ++k) {
        const CastIndex::LeafEntry& entry = leaf_entries[k];
        if (std::isnan(entry.radius_sq)) {
            const SceneObject& object = *set.members[leaf_positions[k]].object;
            // The box's own call, with the cast's near limit, reports every hit at this distance.
            static_assert(kReportedBoxDistance > kMinCastDistance);
            if (!kPacket && object.kind == KIND_BBOX) {
                if (BoxCrossing(object, origin).hits(set.rays[0].direction)) {
                    set.out[0].push_back(make_candidate(leaf_positions[k], kReportedBoxDistance));
                    ++emitted;
                }
                continue;
            }
            if (tested_in_leaf(object)) {
                // One call for all the rays: they share the origin's part of the test.
                float distances[32];  // one per bit of the mask
                const uint32_t hits =
                    intersect_rays_beyond(set.rays, rays, object, kMinCastDistance, distances);
                for (uint32_t m = hits; m != 0; m &= m - 1) {
                    const int j = std::countr_zero(m);
                    set.out[j].push_back(make_candidate(leaf_positions[k], distances[j]));
                    ++emitted;
                }
                continue;
            }
            for (uint32_t m = rays; m != 0; m &= m - 1) {
                set.out[std::countr_zero(m)].push_back(make_candidate(leaf_positions[k]));
                ++emitted;
            }
            continue;
        }
        const SphereOffset offset = sphere_offset(origin, entry.centre, entry.radius_sq);
        for (uint32_t m = rays; m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            float distance = 0.0f;
            if (sphere_hit(set.sphere_directions[j], offset, distance)) {
                set.out[j].push_back(make_candidate(leaf_positions[k], distance));
                ++emitted;
            }
        }
    }
    return emitted;
}

// emit_leaf for rays of the mask from origins of their own (shadow rays toward one lamp): each
// ray's candidates and their order are those of emit_leaf for it alone, but a member is read
// once for all the rays, which reach a leaf 15 to 22 at a time in the benchmark scenes.
[[gnu::always_inline]] inline size_t emit_leaf_each(const CastIndex& index, uint32_t first,
                                                    uint32_t count, const RaySet& set,
                                                    uint32_t rays) {
    const uint32_t* leaf_positions = index.leaf_positions.data();
    const CastIndex::LeafEntry* leaf_entries = index.leaf_entries.data();
    size_t emitted = 0;
    for (uint32_t k = first; k < first + count; ++k) {
        const CastIndex::LeafEntry& entry = leaf_entries[k];
        const uint32_t position = leaf_positions[k];
        if (std::isnan(entry.radius_sq)) {
            const SceneObject& object = *set.members[position].object;
            const bool tested = tested_in_leaf(object);
            for (uint32_t m = rays; m != 0; m &= m - 1) {
                const int j = std::countr_zero(m);
                float distance = 0.0f;
                if (!tested) {
                    set.out[j].push_back(make_candidate(position));
                } else if (object.kind == KIND_BBOX) {
                    if (!BoxCrossing(object, set.rays[j].origin).hits(set.rays[j].direction)) {
                        continue;
                    }
                    set.out[j].push_back(make_candidate(position, kReportedBoxDistance));
                } else if (intersect_rays_beyond(set.rays + j, 1u, object, kMinCastDistance,
                                                 &distance) != 0) {
                    set.out[j].push_back(make_candidate(position, distance));
                } else {
                    continue;
                }
                ++emitted;
            }
            continue;
        }
        for (uint32_t m = rays; m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            const SphereOffset offset =
                sphere_offset(set.rays[j].origin, entry.centre, entry.radius_sq);
            float distance = 0.0f;
            if (sphere_hit(set.sphere_directions[j], offset, distance)) {
                set.out[j].push_back(make_candidate(position, distance));
                ++emitted;
            }
        }
    }
    return emitted;
}

// Asks for the cache line holding `address` without waiting for it. Inlined by force: GCC takes a
// function that only prefetches for one without effects and drops the calls to it.
[[gnu::always_inline]] inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

constexpr size_t kCacheLine = 64;

// Asks for what a far walk visits below the children in `passing` (a ray mask each); the nodes
// and leaves waiting before them give it the time to arrive. In a huge index, waiting for memory
// had been most of the time a walk took.
[[gnu::always_inline]] inline void prefetch_children(const CastIndex& index,
                                                     const CastIndex::Node& node,
                                                     const uint32_t passing[4]) {
    for (int k = 0; k < 4; ++k) {
        if (passing[k] == 0) continue;
        if (node.count[k] == 0) {
            const char* next = reinterpret_cast<const char*>(&index.nodes[node.first[k]]);
            for (size_t line = 0; line < sizeof(CastIndex::Node); line += kCacheLine) {
                prefetch(next + line);
            }
        } else {
            // Every line the entries touch, the first and the last whatever their alignment.
            const CastIndex::LeafEntry* entries = index.leaf_entries.data() + node.first[k];
            const auto first = reinterpret_cast<uintptr_t>(entries) / kCacheLine;
            const auto last =
                (reinterpret_cast<uintptr_t>(entries + node.count[k]) - 1) / kCacheLine;
            for (uintptr_t line = first; line <= last; ++line) {
                prefetch(reinterpret_cast<const void*>(line * kCacheLine));
            }
            prefetch(&index.leaf_positions[node.first[k]]);
        }
    }
}

// An index this large lies mostly beyond the core's own caches: a packet's walk through it asks
// for what it visits next well before it gets there (kFar below). A smaller one is walked as it
// is, since prefetching what is already at hand only costs.
constexpr size_t kFarIndexBytes = size_t(1) << 20;

inline bool far_index(const CastIndex& index) {
    return index.nodes.size() * sizeof(CastIndex::Node) +
               index.leaf_entries.size() * sizeof(CastIndex::LeafEntry) >
           kFarIndexBytes;
}

// The nodes a walk has still to visit, each with the rays that passed its parent's test. With
// kQueued they are taken oldest first from a ring, so that what was prefetched when a node passed
// has arrived by the time it is tested. When the ring is full the others go on a stack, which is
// emptied first: every entry on it was pushed while the ring was full, so it holds a depth-first
// walk below at most three siblings and stays within kTraversalStack, as the stack of a walk
// without a ring does.
struct PendingEntry {
    uint32_t node;
    uint32_t rays;
};
constexpr unsigned kPendingRing = 128;

// A far walk's leaves wait for the same reason, oldest first, in a ring of their own; they are
// emitted when it is full and at the end of the walk. Candidates are put in list order after the
// walk, so the order of emission does not show.
struct WaitingLeaf {
    uint32_t first;
    uint32_t count;
    uint32_t rays;
};
constexpr unsigned kWaitingRing = 64;

// Where a far walk keeps what waits, about 4 KiB: held by its packet, not on the stack, which the
// trace's other walks and casts share.
struct FarWalkSpace {
    PendingEntry stack[kTraversalStack];
    PendingEntry ring[kPendingRing];
    WaitingLeaf leaves[kWaitingRing];
};

// The counters live in the walk itself, so that they stay in registers; with kQueued the
// entries are those of a FarWalkSpace.
template <bool kQueued>
class PendingNodes {
  public:
    using Entry = PendingEntry;

    explicit PendingNodes(FarWalkSpace* space) {
        if constexpr (kQueued) {
            stack_ = space->stack;
            ring_ = space->ring;
        } else {
            (void)space;
        }
    }

    bool empty() const { return depth_ == 0 && queued_ == 0; }

    void push(const Entry& entry) {
        if (kQueued && queued_ < kPendingRing) {
            ring_[(oldest_ + queued_) % kPendingRing] = entry;
            ++queued_;
        } else {
            stack_[depth_++] = entry;
        }
    }

    Entry pop() {
        if (depth_ > 0) return stack_[--depth_];
        const Entry entry = ring_[oldest_];
        oldest_ = (oldest_ + 1) % kPendingRing;
        --queued_;
        return entry;
    }

  private:
    std::conditional_t<kQueued, Entry*, Entry[kTraversalStack]> stack_;
    Entry* ring_ = nullptr;
    int depth_ = 0;
    unsigned oldest_ = 0;
    unsigned queued_ = 0;
};

class WaitingLeaves {
  public:
    explicit WaitingLeaves(WaitingLeaf* ring) : ring_(ring) {}

    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == kWaitingRing; }
    void push(const WaitingLeaf& leaf) {
        ring_[(oldest_ + count_) % kWaitingRing] = leaf;
        ++count_;
    }
    WaitingLeaf pop() {
        const WaitingLeaf leaf = ring_[oldest_];
        oldest_ = (oldest_ + 1) % kWaitingRing;
        --count_;
        return leaf;
    }

  private:
    WaitingLeaf* ring_;
    unsigned oldest_ = 0;
    unsigned count_ = 0;
};

// passing[k]: the rays of the mask `rays` that pass child k of a node: all or none of them where
// `decided` (from their span) says so, else those whose own test `passes(j)` has bit k. Both
// packet walks share it.
template <typename Passes>
[[gnu::always_inline]] inline void passing_rays(unsigned present, uint32_t rays,
                                                const Decided& decided, Passes passes,
                                                uint32_t passing[4]) {
    for (unsigned all = decided.all; all != 0; all &= all - 1) {
        passing[std::countr_zero(all)] = rays;
    }
    const unsigned undecided = present & ~(decided.all | decided.none);
    for (uint32_t m = undecided != 0 ? rays : 0; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        for (unsigned hit = passes(j) & undecided; hit != 0; hit &= hit - 1) {
            passing[std::countr_zero(hit)] |= 1u << j;
        }
    }
}

// Walks the hierarchy below `root` for the rays of the mask `rays` and emits the leaves they
// reach. Nodes waiting passed their parent's test; a node's own test is that of its children, so
// a list's box needs no test of its own. `after_leaf(emitted)` returning false ends the walk, and
// then so does this, with false; the sum it is given does not depend on the order of the walk.
// kFar (packets only, with set.far_space) prefetches, takes nodes from a ring and lets leaves
// wait; otherwise the walk is depth first and emits each leaf as it passes. One ray (kPacket false)
// is ray 0: a single cast does too little at a node for prefetching to pay.
template <bool kPacket, bool kFar, typename AfterLeaf>
[[gnu::always_inline]] inline bool walk_hierarchy(const CastIndex& index, uint32_t root,
                                                  const RaySet& set, uint32_t rays,
                                                  AfterLeaf after_leaf) {
    using L = lanes::native::Lanes;
    const CastIndex::Node* nodes = index.nodes.data();
    const CullRay& shared = set.culls[std::countr_zero(rays)];
    static_assert(kPacket || !kFar, "only a packet's walk prefetches");
    PendingNodes<kFar> pending(set.far_space);
    WaitingLeaves waiting(kFar ? set.far_space->leaves : nullptr);
    // Most nodes' children are passed by every ray or by none: the span tells at once.
    const bool spanned = kPacket && set.span != nullptr && set.span->usable;
    pending.push({root, rays});
    const auto emit = [&](const WaitingLeaf& leaf) {
        return after_leaf(emit_leaf<kPacket>(index, leaf.first, leaf.count, set, leaf.rays));
    };
    while (!pending.empty()) {
        const auto entry = pending.pop();
        const CastIndex::Node& node = nodes[entry.node];
        // Bit k of `children`: some ray passes child k; passing[k]: which rays do.
        unsigned children = 0;
        uint32_t passing[4] = {};
        if constexpr (kPacket) {
            const Inside<L> inside = inside_of<L>(node, shared);
            passing_rays(
                node.present, entry.rays,
                spanned ? decide_ahead<L>(node, inside, *set.span) : Decided{},
                [&](int j) { return children_ahead<L>(node, inside, set.culls[j]); }, passing);
            for (int k = 0; k < 4; ++k) children |= passing[k] != 0 ? 1u << k : 0u;
            if constexpr (kFar) prefetch_children(index, node, passing);
        } else {
            children = test_children<L>(node, shared);
        }
        // Read before the pushes, which the compiler cannot tell from the node's memory.
        uint32_t first[4], count[4];
        for (int k = 0; k < 4; ++k) {
            first[k] = node.first[k];
            count[k] = node.count[k];
        }
        for (; children != 0; children &= children - 1) {
            const int k = std::countr_zero(children);
            const uint32_t child_rays = kPacket ? passing[k] : 1u;
            if (count[k] == 0) {
                pending.push({first[k], child_rays});
                continue;
            }
            const WaitingLeaf leaf{first[k], count[k], child_rays};
            if constexpr (kFar) {
                if (waiting.full() && !emit(waiting.pop())) return false;
                waiting.push(leaf);
            } else if (!emit(leaf)) {
                return false;
            }
        }
    }
    if constexpr (kFar) {
        while (!waiting.empty()) {
            if (!emit(waiting.pop())) return false;
        }
    }
    return true;
}

// The walk of shadow rays toward one lamp, rays of the mask `rays` from their own origins (plain
// ones only, see children_from_lamp): the part of a node's test that depends on the origin is
// worked out once, from the lamp, and each leaf gives each ray the candidates it gives one ray
// (emit_leaf_each). Depth first, even through a far index (prefetching there took 1.01 of the
// time); `after_leaf` as for walk_hierarchy.
template <typename AfterLeaf>
[[gnu::always_inline]] inline bool walk_from_lamp(const CastIndex& index, uint32_t root,
                                                  const RaySet& set, uint32_t rays,
                                                  const LampSide& lamp, AfterLeaf after_leaf) {
    using L = lanes::native::Lanes;
    const CastIndex::Node* nodes = index.nodes.data();
    PendingNodes<false> pending(nullptr);
    const bool spanned = set.span != nullptr && set.span->usable;
    pending.push({root, rays});
    while (!pending.empty()) {
        const auto entry = pending.pop();
        const CastIndex::Node& node = nodes[entry.node];
        const Inside<L> inside = inside_from_lamp<L>(node, lamp);
        uint32_t passing[4] = {};
        passing_rays(
            node.present, entry.rays,
            spanned ? decide_from_lamp<L>(node, inside, *set.span) : Decided{},
            [&](int j) { return children_from_lamp<L>(node, inside, set.culls[j]); }, passing);
        uint32_t first[4], count[4];
        for (int k = 0; k < 4; ++k) {
            first[k] = node.first[k];
            count[k] = node.count[k];
        }
        for (int k = 0; k < 4; ++k) {
            if (passing[k] == 0) continue;
            if (count[k] == 0) {
                pending.push({first[k], passing[k]});
                continue;
            }
            if (!after_leaf(emit_leaf_each(index, first[k], count[k], set, passing[k]))) {
                return false;
            }
        }
    }
    return true;
}

// Largest run of candidates put in order by insertion: beyond it, std::sort is faster.
constexpr ptrdiff_t kInsertionSortRun = 24;

// Adds the members never skipped and puts the candidates from `start` on in list order.
[[gnu::always_inline]] inline void finish_candidates(const CastIndex& index,
                                                     const CastIndex::List& list, size_t start,
                                                     std::vector<Candidate>& out) {
    const uint32_t* kept = index.kept_positions.data() + list.first_kept;
    for (uint32_t k = 0; k < list.kept_count; ++k) out.push_back(make_candidate(kept[k]));
    Candidate* first = out.data() + start;
    Candidate* last = out.data() + out.size();
    if (last - first <= kInsertionSortRun) {
        insertion_sort(first, last);
    } else {
        std::sort(first, last);
    }
}

}  // namespace vantrel

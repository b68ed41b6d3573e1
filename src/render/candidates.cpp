/*
 * Gathers one ray's candidates by walking a list's hierarchy as a set of one ray, then adds the
 * kept members and sorts.
 */
#include "render/candidates.h"

namespace vantrel {

void insertion_sort(Candidate* first, Candidate* last) {
    if (last - first < 2) return;  // also keeps `first + 1` off an empty (null) range
    for (Candidate* i = first + 1; i < last; ++i) {
        const Candidate value = *i;
        Candidate* j = i;
        // With 3, 7 and value 5, the 7 moves up a slot and 5 fills the gap.
        for (; j > first && *(j - 1) > value; --j) *j = *(j - 1);
        *j = value;
    }
}

void collect_candidates(const CastIndex& index, const CastIndex::List& list, const Ray& ray,
                        const CullRay& cull, bool test_root, std::vector<Candidate>& out) {
    // Entries already in `out` stay in front, unsorted with the new ones.
    const size_t start = out.size();
    const SphereDirection direction = sphere_direction(ray.direction);
    const RaySet one{&ray, &cull, &direction, &out, index.members.data() + list.first_member};
    const CastIndex::Node& root = index.nodes[list.root];
    // A `present` of 1 means lane 0 holds the only child; its nonzero count makes it a leaf.
    if (!test_root && root.present == 1 && root.count[0] > 0) {
        emit_leaf<false>(index, root.first[0], root.count[0], one, 1u);
    } else {
        // The callback never ends the walk, so its result needs no check.
        walk_hierarchy<false, false>(index, list.root, one, 1u, [](size_t) { return true; });
    }
    finish_candidates(index, list, start, out);
}

}  // namespace vantrel

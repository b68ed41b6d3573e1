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

#include "base/numeric.h"
#include "base/stop.h"
#include "geometry/cull_bounds.h"
#include "geometry/scene_object.h"

namespace vantrel {

// The ray as the culling test sees it.
struct CullRay {
    bool usable = false;  // false: not finite or degenerate; the whole list is walked
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float origin_size = 0.0f;  // |x| + |y| + |z| of the origin, rounded
    // 1 / direction, and its negation; 0 on a flat axis: a component so small next to the
    // largest that the ray keeps to its plane within the widening, so the origin decides.
    float inverse[3] = {0.0f, 0.0f, 0.0f};
    float negative_inverse[3] = {0.0f, 0.0f, 0.0f};
    bool flat[3] = {};
    bool box_parallel[3] = {};  // below the group box test's parallel limit
};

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

    // What a leaf keeps of its member for the last culling step: a sphere's centre and squared
    // radius, or a NaN radius for any other kind (always a candidate).
    struct LeafSphere {
        Vector centre;
        float radius_sq = 0.0f;
    };

    const SceneObject* world = nullptr;
    std::vector<Member> members;
    std::vector<Node> nodes;
    std::vector<LeafSphere> leaf_spheres;  // one per leaf position
    std::vector<uint32_t> leaf_positions;
    std::vector<uint32_t> kept_positions;
    std::vector<List> lists;  // lists[0] is the world's
};

// A member of a list the ray may hit: its position in the list in the high half, and in the low
// half the bits of the distance at which the ray hits it when the index's last step has worked
// that out (the spheres of a leaf, whose records then need not be read), else a NaN's. Sorted
// as numbers, candidates are in list order.
using Candidate = uint64_t;

inline Candidate make_candidate(uint32_t position) {
    return Candidate(position) << 32 | 0x7fc00000u;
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

// Builds the index of the tree below `world`; run after preparation, before tracing. A long
// list is built on up to `threads` threads; the index is the same whatever their number.
// Throws Interrupted when `stop` is set meanwhile (a million spheres take a second).
CastIndex build_cast_index(const SceneObject* world, unsigned threads = 1,
                           const StopRequest* stop = nullptr);

// Whether bounds computed for one kind can be trusted for culling; the widened box if so.
bool cull_bounds_of(const SceneObject& object, CullBounds& bounds);

void prepare_cull_ray(CullRay& cull, const Ray& ray);

// The children of `node` the ray may hit: bit k for child k. `portable` picks the plain form of
// the lanes instead of the machine's own (they agree; tests compare them).
unsigned children_passing(const CastIndex::Node& node, const CullRay& cull, bool portable = false);

// The float bounds of `bounds` (false when a coefficient is beyond single precision).
bool to_float_bounds(const CullBounds& bounds, FloatBounds& out);

// Appends the candidates of `list` (which has a hierarchy) for the ray, in list order; of the
// spheres of leaves only those `ray` hits, with the distance. The test of a root that is one leaf
// may be left out when the ray is known to reach the list's box.
void collect_candidates(const CastIndex& index, const CastIndex::List& list, const Ray& ray,
                        const CullRay& cull, bool test_root, std::vector<Candidate>& out);

// The candidates of several rays from one origin (the primary rays of a stretch of a scanline),
// gathered together: the part of a node's test that depends only on the origin is worked out
// once for all of them, and each node is read once. A ray's candidates in a list are those
// collect_candidates gives it there.
class RayPacket {
  public:
    static constexpr int kMaxRays = 32;
    static_assert(kMaxRays <= 32, "a packet's rays are bits of a 32-bit mask");

    // Ray k's candidates in one list: (*candidates)[begin .. end).
    struct Segment {
        const std::vector<Candidate>* candidates = nullptr;
        uint32_t begin = 0;
        uint32_t end = 0;
    };

    // Gathers the candidates of rays[0 .. count) in the world's list. A ray from another origin
    // than the first, or one the cull cannot use, gets none.
    void gather(const CastIndex& index, const Ray* rays, int count);

    // Whether ray k of the packet is `ray`.
    bool holds(int k, const Ray& ray) const;
    const CullRay& cull(int k) const { return culls_[k]; }

    // Ray k's candidates in list `list_id`; false when there are none to give. The rays are
    // cast in order: a group box's list is gathered when ray k first asks for it, for ray k
    // and every later ray that has the box among its candidates, unless that would pass a
    // bound on the work per packet.
    bool find(int k, uint32_t list_id, Segment& segment);

  private:
    // One list's candidates for the rays in the mask `rays`, ray j's at candidates_[j][begin[j]
    // .. end[j]).
    struct Job {
        uint32_t list = 0;
        uint32_t rays = 0;
        bool gathered = false;  // false for a world's list that is walked whole
        uint32_t begin[kMaxRays] = {};
        uint32_t end[kMaxRays] = {};
    };

    const Job* job_of(uint32_t list_id) const;
    // Adds and gathers the job of a group box's list for rays `first_ray` on (those before it
    // are cast already); null when it cannot be had.
    const Job* gather_nested(uint32_t list_id, int first_ray);
    bool gather_list(Job& job);
    // Emits leaf entries [first, first + count) for the rays in the mask `rays`.
    void emit_packet_leaf(uint32_t first, uint32_t count, uint32_t rays);

    const CastIndex* index_ = nullptr;
    int count_ = 0;
    Ray rays_[kMaxRays];
    CullRay culls_[kMaxRays];
    float direction_terms_[kMaxRays] = {};  // each ray's part of the sphere test
    std::vector<Candidate> candidates_[kMaxRays];
    size_t held_ = 0;  // candidates over all rays
    std::vector<Job> jobs_;
};

}  // namespace vantrel

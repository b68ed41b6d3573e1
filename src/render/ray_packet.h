// The ray packet: the primary rays of a stretch of a scanline, which share their origin, have
// their candidates gathered together before they are cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/ray.h"
#include "geometry/sphere_hit.h"
#include "render/accel.h"
#include "render/candidates.h"
#include "render/node_test.h"

namespace vantrel {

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

    const CullRay& cull(int k) const { return per_ray_->culls[k]; }

    // Ray k's candidates in list `list_id`; false when there are none to give. The rays are
    // cast in order: a group box's list is gathered when ray k first asks for it, for ray k
    // and every later ray that has the box among its candidates, unless that would pass a
    // bound on the work per packet.
    bool find(int k, uint32_t list_id, Segment& segment);

  private:
    // One list's candidates for the rays in the mask `rays`, ray j's at candidates[j][begin[j]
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
    // Loads the records of the members the job's rays hit, as far as the index knows them, in
    // a far index: the shading reads them soon, and there each waited for memory on its own
    // (prefetching them gained 1 to 2 %). Loaded here, together, the waits overlap.
    void load_hit_records(const Job& job) const;

    const CastIndex* index_ = nullptr;
    bool far_ = false;  // the index is far_index (and far_space_ is had): the walks prefetch
    std::unique_ptr<FarWalkSpace> far_space_;  // made at the first far gather
    int count_ = 0;
    // What the packet keeps of each ray, about 4.6 KiB: on the heap, made at the first gather,
    // so that the thread's stack keeps room for the casts.
    struct PerRay {
        Ray rays[kMaxRays];
        CullRay culls[kMaxRays];
        SphereDirection sphere_directions[kMaxRays];  // each ray's part of the sphere test
        std::vector<Candidate> candidates[kMaxRays];
    };
    std::unique_ptr<PerRay> per_ray_;
    size_t held_ = 0;  // candidates over all rays
    std::vector<Job> jobs_;
};

}  // namespace vantrel

// The ray packet: the primary rays of a stretch of a scanline, which share their origin, have
// their candidates gathered together before they are cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

    // Lamps whose shadow rays a packet gathers: the first few of the list.
    static constexpr int kShadowLamps = 4;

    // After gather: gathers, toward each of the first kShadowLamps lamps of `lamp_list`, the
    // shadow rays the shading is expected to cast from the hits the gathered candidates
    // foretell (the nearest of known distance in the world's list and the lists of the group
    // boxes the ray enters, which are gathered now), as a packet of their own holding their
    // candidates in the world's list. Their node tests share what is worked out from the lamp
    // (walk_from_lamp).
    void gather_shadows(const SceneObject* lamp_list);

    // The packet of the shadow rays toward lamp number `lamp` when its ray k is exactly `ray`,
    // else null: a shadow cast takes its candidates there as a primary cast does, and the
    // lists of group boxes as it enters them.
    RayPacket* shadows_toward(int lamp, int k, const Ray& ray);

    // Ray k's candidates in list `list_id`; false when there are none to give. The rays are
    // cast in order: a group box's list is gathered when ray k first asks for it (or when
    // gather_shadows looks for the hits), for ray k and every later ray that has the box among
    // its candidates, unless that would pass a bound on the work per packet.
    bool find(int k, uint32_t list_id, Segment& segment);

  private:
    // One list's candidates for the rays in the mask `rays`, ray j's at candidates[j][begin[j]
    // .. end[j]).
    // begin and end hold values for the job's rays once it is gathered, and are read for those
    // only: the constructor is the user's own so that a new job does not zero them (an eighth
    // of the time of adding one).
    struct Job {
        Job() {}
        uint32_t list = 0;
        uint32_t rays = 0;
        bool gathered = false;  // false for a world's list that is walked whole
        uint32_t begin[kMaxRays];
        uint32_t end[kMaxRays];
    };

    // Lists one packet gathers at most.
    static constexpr size_t kMaxLists = 64;

    const Job* job_of(uint32_t list_id) const;
    // Appends the job of list `list_id` for the rays of the mask; there must be room.
    Job& add_job(uint32_t list_id, uint32_t rays);
    // The nearest hit of known distance of ray k among its candidates in `job`'s list and the
    // lists of the group boxes it enters there (`depth` boxes deep); false when a box's list
    // has no gathered candidates for the ray, or lies too deep.
    bool foretell_hit(int k, const Job& job, int depth, float& nearest);
    bool foretell_in_box(int k, uint32_t list_id, int depth, float& nearest);
    // Adds and gathers the job of a group box's list for rays `first_ray` on (those before it
    // are cast already); null when it cannot be had.
    const Job* gather_nested(uint32_t list_id, int first_ray);
    bool gather_list(Job& job);
    // gather_list by one of the walks of the hierarchy.
    enum class Walk { kDepthFirst, kFar, kFromLamp };
    template <Walk kWalk>
    bool gather_by(Job& job);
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
    // The packets of the shadow rays toward each lamp, ray j's from ray j's hit, made at the
    // first gather_shadows (about 5 KiB each).
    std::unique_ptr<RayPacket[]> lamp_packets_;
    int shadow_lamps_ = 0;    // lamps gathered for the packet
    bool from_lamp_ = false;  // a packet of shadow rays, walked from lamp_side_
    size_t held_ = 0;         // candidates over all rays
    std::vector<Job> jobs_;
    InverseSpan span_;  // of the rays of the world's job
    // Each job's list, side by side: looking one up reads one or a few cache lines, not one a
    // job.
    uint32_t job_lists_[kMaxLists] = {};
    LampSide lamp_side_;
};

// Inline: every cast asks, and a call costs more than most answers.
inline const RayPacket::Job* RayPacket::job_of(uint32_t list_id) const {
    for (size_t i = 0; i < jobs_.size(); ++i) {
        if (job_lists_[i] == list_id) return &jobs_[i];
    }
    return nullptr;
}

inline RayPacket::Job& RayPacket::add_job(uint32_t list_id, uint32_t rays) {
    job_lists_[jobs_.size()] = list_id;
    Job& job = jobs_.emplace_back();
    job.list = list_id;
    job.rays = rays;
    return job;
}

inline bool RayPacket::find(int k, uint32_t list_id, Segment& segment) {
    if (k < 0 || k >= count_ || index_ == nullptr) return false;
    const Job* job = job_of(list_id);
    if (job == nullptr) job = gather_nested(list_id, k);
    if (job == nullptr || !job->gathered || (job->rays >> k & 1u) == 0) return false;
    segment = {&per_ray_->candidates[k], job->begin[k], job->end[k]};
    return true;
}

inline RayPacket* RayPacket::shadows_toward(int lamp, int k, const Ray& ray) {
    if (lamp < 0 || lamp >= shadow_lamps_ || k < 0 || k >= count_) return nullptr;
    RayPacket& shadows = lamp_packets_[lamp];
    if (shadows.jobs_.empty() || (shadows.jobs_[0].rays >> k & 1u) == 0) return nullptr;
    const Ray& gathered = shadows.per_ray_->rays[k];
    if (std::memcmp(&gathered.origin, &ray.origin, sizeof(Vector)) != 0 ||
        std::memcmp(&gathered.direction, &ray.direction, sizeof(Vector)) != 0) {
        return nullptr;
    }
    return &shadows;
}

}  // namespace vantrel

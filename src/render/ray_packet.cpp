#include "render/ray_packet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "geometry/sphere_hit.h"
#include "render/candidates.h"

namespace vantrel {

namespace {

// The candidates a packet may hold over all its rays; beyond them, or beyond kMaxLists lists,
// the rest is left to each ray's own cast.
constexpr size_t kPacketCandidates = size_t(1) << 16;
// How many group boxes deep a packet looks for its rays' hits: nesting is the scene's to choose.
constexpr int kForetoldDepth = 8;
// Candidates of a ray in one list up to which a box's is looked for one by one (8 to 48 gave the
// same times).
constexpr ptrdiff_t kScannedCandidates = 16;

}  // namespace

void RayPacket::gather(const CastIndex& index, const Ray* rays, int count) {
    if (per_ray_ == nullptr) per_ray_ = std::make_unique<PerRay>();
    index_ = &index;
    far_ = far_index(index);
    // Without room for a far walk's rings the walks go depth first.
    if (far_ && far_space_ == nullptr) far_space_.reset(new (std::nothrow) FarWalkSpace);
    far_ = far_ && far_space_ != nullptr;
    count_ = std::clamp(count, 0, kMaxRays);
    shadow_lamps_ = 0;
    jobs_.clear();
    jobs_.reserve(kMaxLists);
    held_ = 0;
    uint32_t usable = 0;
    for (int j = 0; j < count_; ++j) {
        per_ray_->rays[j] = rays[j];
        prepare_cull_ray(per_ray_->culls[j], rays[j]);
        per_ray_->sphere_directions[j] = sphere_direction(rays[j].direction);
        per_ray_->candidates[j].clear();
        // The shared part of the node test holds for one origin only.
        const bool same_origin = std::memcmp(&rays[j].origin, &rays[0].origin, sizeof(Vector)) == 0;
        if (per_ray_->culls[j].usable && same_origin) usable |= 1u << j;
    }
    if (usable == 0 || index.world == nullptr) return;
    // Of every ray gathered: each later job's rays are among them.
    span_ = span_of(per_ray_->culls, usable);
    if (!gather_list(add_job(0, usable))) {
        jobs_.clear();
        return;
    }
    if (far_) load_hit_records(jobs_.back());
}

void RayPacket::load_hit_records(const Job& job) const {
    if (!job.gathered) return;
    const CastIndex::Member* members =
        index_->members.data() + index_->lists[job.list].first_member;
    const auto each_hit = [&](auto take) {
        for (uint32_t m = job.rays; m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            for (uint32_t c = job.begin[j]; c < job.end[j]; ++c) {
                const Candidate candidate = per_ray_->candidates[j][c];
                if (!std::isnan(candidate_distance(candidate))) {
                    take(members[candidate_position(candidate)]);
                }
            }
        }
    };
    // First the members, then their records: each pass's loads are in flight together.
    each_hit([](const CastIndex::Member& member) { prefetch(&member); });
    each_hit([](const CastIndex::Member& member) {
        const auto* record = reinterpret_cast<const volatile unsigned char*>(member.object);
        for (size_t line = 0; line < sizeof(SceneObject); line += kCacheLine) {
            (void)record[line];
        }
    });
}

const RayPacket::Job* RayPacket::gather_nested(uint32_t list_id, int first_ray) {
    if (jobs_.size() >= kMaxLists) return nullptr;
    const CastIndex::List& list = index_->lists[list_id];
    // A ray that enters a box whose list is one leaf takes the whole leaf without a test:
    // gathering would only add one.
    const CastIndex::Node& root = index_->nodes[list.root];
    if (list.parent < 0 || !list.indexed || (root.present == 1 && root.count[0] > 0)) {
        return nullptr;
    }
    const Job* parent = job_of(uint32_t(list.parent));
    if (parent == nullptr) return nullptr;
    // The rays that may still enter the box: those not yet cast that have it among their
    // candidates, or all of those when its list is walked whole.
    const uint32_t later = parent->rays & (~0u << first_ray);
    uint32_t rays = parent->gathered ? 0u : later;
    for (uint32_t m = parent->gathered ? later : 0u; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        const Candidate* first = per_ray_->candidates[j].data() + parent->begin[j];
        const Candidate* last = per_ray_->candidates[j].data() + parent->end[j];
        // The least candidate at the box's position, whatever its distance. A ray seldom has
        // more than a few candidates in a list: looked for one by one, their test is one branch
        // that mispredicts once, where each step of a binary search is a guess (0.98 to 0.99 of
        // the time of scenes in groups).
        const Candidate key = Candidate(list.position_in_parent) << 32;
        const Candidate* found = first;
        if (last - first <= kScannedCandidates) {
            while (found != last && *found < key) ++found;
        } else {
            found = std::lower_bound(first, last, key);
        }
        if (found != last && candidate_position(*found) == list.position_in_parent) {
            rays |= 1u << j;
        }
    }
    if (rays == 0) return nullptr;
    if (!gather_list(add_job(list_id, rays))) {
        jobs_.pop_back();
        return nullptr;
    }
    if (far_) load_hit_records(jobs_.back());
    return &jobs_.back();
}

// Inlined where the world's list is looked through, the boxes' lists by foretell_in_box.
[[gnu::always_inline]] inline bool RayPacket::foretell_hit(int k, const Job& job, int depth,
                                                           float& nearest) {
    const CastIndex::List& list = index_->lists[job.list];
    const CastIndex::Member* members = index_->members.data() + list.first_member;
    float found = nearest;  // in a register while the loop goes
    // `job` stays where it is: room for kMaxLists jobs is reserved.
    for (uint32_t c = job.begin[k]; c < job.end[k]; ++c) {
        // By index: gathering a box's list may move the ray's candidates.
        const Candidate candidate = per_ray_->candidates[k][c];
        const float t = candidate_distance(candidate);
        const int32_t child_list = members[candidate_position(candidate)].child_list;
        if (child_list < 0) {
            // A member decided at its visit (NaN) may hide a nearer hit, but seldom: a shadow
            // ray gathered for a hit that was not found is never taken.
            if (t > kMinCastDistance) found = std::min(found, t);
            continue;
        }
        if (std::isnan(t)) return false;
        if (!(t > kMinCastDistance)) continue;  // a box the cast does not enter
        if (!foretell_in_box(k, uint32_t(child_list), depth + 1, found)) return false;
    }
    nearest = found;
    return true;
}

[[gnu::noinline]] bool RayPacket::foretell_in_box(int k, uint32_t list_id, int depth,
                                                  float& nearest) {
    if (depth > kForetoldDepth) return false;
    const Job* nested = job_of(list_id);
    if (nested == nullptr) nested = gather_nested(list_id, 0);
    return nested != nullptr && nested->gathered && (nested->rays >> k & 1u) != 0 &&
           foretell_hit(k, *nested, depth, nearest);
}

void RayPacket::gather_shadows(const SceneObject* lamp_list) {
    shadow_lamps_ = 0;
    if (jobs_.empty() || !jobs_[0].gathered || lamp_list == nullptr) return;
    const CastIndex& index = *index_;
    Vector points[kMaxRays];
    uint32_t shaded = 0;  // the rays whose hit is known
    for (uint32_t m = jobs_[0].rays; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        float nearest = std::numeric_limits<float>::infinity();
        if (!foretell_hit(j, jobs_[0], 0, nearest) ||
            !(nearest < std::numeric_limits<float>::infinity())) {
            continue;
        }
        // As the shading finds it.
        point_on_ray(points[j], per_ray_->rays[j], nearest);
        shaded |= 1u << j;
    }
    if (shaded == 0) return;
    if (lamp_packets_ == nullptr) lamp_packets_ = std::make_unique<RayPacket[]>(kShadowLamps);
    int number = 0;
    for (const SceneObject* lamp = lamp_list; lamp != nullptr && number < kShadowLamps;
         lamp = lamp->next, ++number) {
        RayPacket& shadows = lamp_packets_[number];
        shadows.jobs_.clear();
        shadow_lamps_ = number + 1;
        if (lamp->kind != KIND_LAMP) return;  // the shading fails there
        if (shadows.per_ray_ == nullptr) shadows.per_ray_ = std::make_unique<PerRay>();
        shadows.index_ = &index;
        shadows.count_ = count_;
        shadows.from_lamp_ = true;
        shadows.held_ = 0;
        shadows.jobs_.reserve(kMaxLists);
        PerRay& own = *shadows.per_ray_;
        uint32_t usable = 0;
        double largest = 0.0;  // of |D|_1
        constexpr float kInfinity = std::numeric_limits<float>::infinity();
        Vector low{kInfinity, kInfinity, kInfinity}, high{-kInfinity, -kInfinity, -kInfinity};
        for (uint32_t m = shaded; m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            Ray& ray = own.rays[j];
            ray.origin = points[j];
            vec_sub(ray.direction, lamp->location, points[j]);
            CullRay& cull = own.culls[j];
            prepare_cull_ray(cull, ray);
            own.sphere_directions[j] = sphere_direction(ray.direction);
            own.candidates[j].clear();
            if (!cull.usable || !cull.plain) continue;
            usable |= 1u << j;
            largest =
                std::max(largest, double(std::fabs(ray.direction.x)) + std::fabs(ray.direction.y) +
                                      std::fabs(ray.direction.z));
            low = {std::min(low.x, ray.origin.x), std::min(low.y, ray.origin.y),
                   std::min(low.z, ray.origin.z)};
            high = {std::max(high.x, ray.origin.x), std::max(high.y, ray.origin.y),
                    std::max(high.z, ray.origin.z)};
        }
        // The side holds for every subset of the rays, so for the lists of boxes too.
        if (usable == 0 ||
            !prepare_lamp_side(shadows.lamp_side_, lamp->location, low, high, largest)) {
            continue;
        }
        shadows.span_ = span_of(own.culls, usable);
        if (!shadows.gather_list(shadows.add_job(0, usable))) shadows.jobs_.clear();
    }
}

bool RayPacket::gather_list(Job& job) {
    // A function for each walk, which inlines it.
    if (from_lamp_) return gather_by<Walk::kFromLamp>(job);
    return far_ ? gather_by<Walk::kFar>(job) : gather_by<Walk::kDepthFirst>(job);
}

template <RayPacket::Walk kWalk>
bool RayPacket::gather_by(Job& job) {
    const CastIndex& index = *index_;
    const CastIndex::List& list = index.lists[job.list];
    // An unindexed list is walked whole: there is nothing to gather.
    if (!list.indexed) return true;
    const auto rays = size_t(std::popcount(job.rays));
    // The bound holds while the list is walked, not only after it: a list may hold far more
    // candidates than the bound for every ray.
    if (held_ + rays * list.kept_count > kPacketCandidates) return false;
    job.gathered = true;
    for (uint32_t m = job.rays; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        job.begin[j] = uint32_t(per_ray_->candidates[j].size());
    }
    const RaySet set{per_ray_->rays,
                     per_ray_->culls,
                     per_ray_->sphere_directions,
                     per_ray_->candidates,
                     index.members.data() + list.first_member,
                     far_space_.get(),
                     &span_};
    // Counted in locals, which the candidates' stores cannot alias, so that the walk may keep
    // them in registers.
    const size_t limit = kPacketCandidates - rays * list.kept_count;
    size_t held = held_;
    const auto after_leaf = [&](size_t emitted) {
        held += emitted;
        return held <= limit;
    };
    bool within_bound = false;
    if constexpr (kWalk == Walk::kFromLamp) {
        const LampSide side = lamp_side_;
        within_bound = walk_from_lamp(index, list.root, set, job.rays, side, after_leaf);
    } else {
        within_bound =
            walk_hierarchy<true, kWalk == Walk::kFar>(index, list.root, set, job.rays, after_leaf);
    }
    if (!within_bound) {
        for (uint32_t m = job.rays; m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            per_ray_->candidates[j].resize(job.begin[j]);
        }
        return false;
    }
    for (uint32_t m = job.rays; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        finish_candidates(index, list, job.begin[j], per_ray_->candidates[j]);
        job.end[j] = uint32_t(per_ray_->candidates[j].size());
    }
    held_ = held + rays * list.kept_count;
    return true;
}

}  // namespace vantrel

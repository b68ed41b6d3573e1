#include "render/accel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.h"
#include "geometry/bbox.h"

namespace vantrel {

namespace {

// Direction components this small next to the largest never move the ray off its plane
// by more than the widening.
constexpr double kFlatDirection = 1e-12;
// Stands for 1 / direction on such an axis: any distance to a slab plane beyond the widening
// becomes a parameter far past every other, of the sign that keeps or rejects the ray.
constexpr double kFlatInverse = 1e290;
// Lists with fewer members that may be skipped are walked whole.
constexpr uint32_t kMinIndexedMembers = 3;
// A node with more members than this is always split.
constexpr uint32_t kMaxLeafSize = 16;
// Cost of testing a node's two children, in units of visiting one member, for the
// surface-area split.
constexpr double kTraversalCost = 2.0;
constexpr int kBins = 12;
// Surface-area splits down to this depth, median splits below it: the depth stays below this
// plus log2 of the list length, and the traversal stack below twice that.
constexpr int kSurfaceAreaDepth = 32;
constexpr int kTraversalStack = 128;

void include(CullBounds& into, const CullBounds& b) {
    for (int i = 0; i < 3; ++i) {
        into.lower[i] = std::min(into.lower[i], b.lower[i]);
        into.upper[i] = std::max(into.upper[i], b.upper[i]);
    }
    into.linear = std::max(into.linear, b.linear);
    into.cone = std::max(into.cone, b.cone);
    into.bulge = std::max(into.bulge, b.bulge);
    into.box_rules = into.box_rules || b.box_rules;
}

// The bounds are held by value: the build reads them at every level, and the items are
// reordered as it goes, so a reference would be a cache miss each time.
struct Item {
    uint32_t position = 0;
    double centre[3] = {0.0, 0.0, 0.0};
    CullBounds bounds;
};

class IndexBuilder {
  public:
    explicit IndexBuilder(CastIndex& index) : index_(index) {}

    uint32_t build_list(const SceneObject* first) {
        const uint32_t list_id = uint32_t(index_.lists.size());
        index_.lists.emplace_back();
        CastIndex::List list;
        list.first_member = uint32_t(index_.members.size());
        for (const SceneObject* o = first; o != nullptr; o = o->next) {
            index_.members.push_back({o, -1});
        }
        list.member_count = uint32_t(index_.members.size()) - list.first_member;

        std::vector<Item> items;
        items.reserve(list.member_count);
        std::vector<uint32_t> kept;
        Item item;
        for (uint32_t pos = 0; pos < list.member_count; ++pos) {
            const uint32_t at = list.first_member + pos;
            const SceneObject& object = *index_.members[at].object;
            if (cull_bounds_of(object, item.bounds)) {
                item.position = pos;
                for (int i = 0; i < 3; ++i) {
                    item.centre[i] = 0.5 * (item.bounds.lower[i] + item.bounds.upper[i]);
                }
                items.push_back(item);
            } else {
                kept.push_back(pos);
            }
        }
        if (items.size() >= kMinIndexedMembers) {
            list.first_kept = uint32_t(index_.kept_positions.size());
            list.kept_count = uint32_t(kept.size());
            index_.kept_positions.insert(index_.kept_positions.end(), kept.begin(), kept.end());
            list.indexed = true;
            // Room for the whole hierarchy at once: growing it step by step copies it again.
            reserve_more(index_.leaf_positions, items.size());
            reserve_more(index_.pairs, items.size());
            list.root = fill_node(items.begin(), items.end(), 0, list.root_bounds, false);
        }
        index_.lists[list_id] = list;

        // Nested lists after this one's members, so that those stay contiguous.
        for (uint32_t pos = 0; pos < list.member_count; ++pos) {
            const uint32_t at = list.first_member + pos;
            const SceneObject* object = index_.members[at].object;
            if (object->kind == KIND_BBOX) {
                const int32_t child = int32_t(build_list(object->child));
                index_.members[at].child_list = child;
            }
        }
        return list_id;
    }

  private:
    using ItemIterator = std::vector<Item>::iterator;

    // Geometric growth, so that many small lists do not reallocate for each one.
    template <typename T>
    static void reserve_more(std::vector<T>& v, size_t extra) {
        if (v.size() + extra > v.capacity())
            v.reserve(std::max(v.size() + extra, 2 * v.capacity()));
    }

    // The node over the items, and its bounds (given when `known`).
    CastIndex::Node fill_node(ItemIterator begin, ItemIterator end, int depth, CullBounds& bounds,
                              bool known) {
        if (!known) {
            bounds = begin->bounds;
            for (ItemIterator it = begin; it != end; ++it) include(bounds, it->bounds);
        }
        const auto count = uint32_t(end - begin);
        CullBounds left, right;
        bool sides_known = false;
        const ItemIterator middle =
            count == 1 ? end : split(begin, end, bounds, depth, left, right, sides_known);
        if (middle == end) {
            CastIndex::Node leaf{uint32_t(index_.leaf_positions.size()), count};
            for (ItemIterator it = begin; it != end; ++it) {
                index_.leaf_positions.push_back(it->position);
            }
            return leaf;
        }
        const auto pair_id = uint32_t(index_.pairs.size());
        index_.pairs.emplace_back();
        const CastIndex::Node left_node = fill_node(begin, middle, depth + 1, left, sides_known);
        const CastIndex::Node right_node = fill_node(middle, end, depth + 1, right, sides_known);
        index_.pairs[pair_id] = {{left, right}, {left_node, right_node}};
        return {pair_id, 0};
    }

    // Where to split the items: the binned surface-area split when it beats a leaf, a median
    // split deep down (which bounds the depth), or `end` for a leaf. A surface-area split also
    // gives the bounds of both sides, merged from its bins.
    ItemIterator split(ItemIterator begin, ItemIterator end, const CullBounds& bounds, int depth,
                       CullBounds& left_bounds, CullBounds& right_bounds, bool& sides_known) {
        const auto count = size_t(end - begin);
        double low[3], high[3];
        for (int i = 0; i < 3; ++i) low[i] = high[i] = begin->centre[i];
        for (ItemIterator it = begin; it != end; ++it) {
            for (int i = 0; i < 3; ++i) {
                low[i] = std::min(low[i], it->centre[i]);
                high[i] = std::max(high[i], it->centre[i]);
            }
        }
        int widest = 0;
        for (int i = 1; i < 3; ++i) {
            if (high[i] - low[i] > high[widest] - low[widest]) widest = i;
        }
        if (depth >= kSurfaceAreaDepth || !(high[widest] > low[widest])) {
            return median_split(begin, end, widest);
        }

        double best_cost = area(bounds) * double(count);  // a leaf
        int best_axis = -1;
        int64_t best_bin = 0;  // the first bin on the right
        // All three axes binned in one pass over the items; the bins live in the builder, as
        // clearing them for every small node would cost more than the binning.
        double scales[3];
        for (int axis = 0; axis < 3; ++axis) {
            for (Bin& bin : bins_[axis]) bin.count = 0;
            scales[axis] = high[axis] > low[axis] ? double(kBins) / (high[axis] - low[axis]) : 0.0;
        }
        for (ItemIterator it = begin; it != end; ++it) {
            const CullBounds& item_bounds = it->bounds;
            for (int axis = 0; axis < 3; ++axis) {
                const auto b = to_int64((it->centre[axis] - low[axis]) * scales[axis]);
                Bin& bin = bins_[axis][std::clamp<int64_t>(b, 0, kBins - 1)];
                if (bin.count++ == 0) {
                    bin.merged = item_bounds;
                } else {
                    include(bin.merged, item_bounds);
                }
            }
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (!(high[axis] > low[axis])) continue;
            const Bin* bins = bins_[axis];
            // Costs of every plane between bins: sweep from the right, then from the left.
            double right_cost[kBins] = {};
            size_t right_count = 0;
            CullBounds right;
            for (int b = kBins - 1; b > 0; --b) {
                if (bins[b].count > 0) {
                    if (right_count == 0) right = bins[b].merged;
                    include(right, bins[b].merged);
                    right_count += bins[b].count;
                }
                right_cost[b] = right_count > 0 ? area(right) * double(right_count) : 0.0;
            }
            size_t left_count = 0;
            CullBounds left;
            for (int b = 0; b < kBins - 1; ++b) {
                if (bins[b].count > 0) {
                    if (left_count == 0) left = bins[b].merged;
                    include(left, bins[b].merged);
                    left_count += bins[b].count;
                }
                if (left_count == 0 || left_count == count) continue;
                const double cost = kTraversalCost * area(bounds) +
                                    area(left) * double(left_count) + right_cost[b + 1];
                if (cost < best_cost) {
                    best_cost = cost;
                    best_axis = axis;
                    best_bin = b + 1;
                }
            }
        }
        if (best_axis < 0) {
            return count <= kMaxLeafSize ? end : median_split(begin, end, widest);
        }
        // The same binning as above, so both sides keep their items.
        const double scale = double(kBins) / (high[best_axis] - low[best_axis]);
        const ItemIterator middle = std::partition(begin, end, [&](const Item& item) {
            const auto b = to_int64((item.centre[best_axis] - low[best_axis]) * scale);
            return std::clamp<int64_t>(b, 0, kBins - 1) < best_bin;
        });
        if (middle == begin || middle == end) return median_split(begin, end, widest);
        bool left_started = false, right_started = false;
        for (int64_t b = 0; b < kBins; ++b) {
            const Bin& bin = bins_[best_axis][b];
            if (bin.count == 0) continue;
            CullBounds& side = b < best_bin ? left_bounds : right_bounds;
            bool& started = b < best_bin ? left_started : right_started;
            if (started) {
                include(side, bin.merged);
            } else {
                side = bin.merged;
                started = true;
            }
        }
        sides_known = true;
        return middle;
    }

    static ItemIterator median_split(ItemIterator begin, ItemIterator end, int axis) {
        const ItemIterator middle = begin + (end - begin) / 2;
        std::nth_element(begin, middle, end, [axis](const Item& a, const Item& b) {
            return a.centre[axis] < b.centre[axis] ||
                   (a.centre[axis] == b.centre[axis] && a.position < b.position);
        });
        return middle;
    }

    static double area(const CullBounds& b) {
        const double x = b.upper[0] - b.lower[0];
        const double y = b.upper[1] - b.lower[1];
        const double z = b.upper[2] - b.lower[2];
        return x * y + y * z + z * x;
    }

    // A bin's merged bounds are only meaningful while its count is above 0.
    struct Bin {
        size_t count = 0;
        CullBounds merged;
    };

    CastIndex& index_;
    Bin bins_[3][kBins];
};

void insertion_sort(uint32_t* first, uint32_t* last) {
    if (last - first < 2) return;  // also keeps `first + 1` off an empty (null) range
    for (uint32_t* i = first + 1; i < last; ++i) {
        const uint32_t value = *i;
        uint32_t* j = i;
        for (; j > first && *(j - 1) > value; --j) *j = *(j - 1);
        *j = value;
    }
}

}  // namespace

bool cull_bounds_of(const SceneObject& object, CullBounds& bounds) {
    // A REMOVE pattern is tested for every hit, wherever it lies; such objects stay.
    if (object.remove_pattern != nullptr) return false;
    return cull_bounds(object, bounds) && trustworthy(bounds);
}

CastIndex build_cast_index(const SceneObject* world) {
    CastIndex index;
    index.world = world;
    IndexBuilder(index).build_list(world);
    return index;
}

void prepare_cull_ray(CullRay& cull, const Ray& ray) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    double largest_d = 0.0;
    double size = 0.0;
    bool in_range = true;
    for (int i = 0; i < 3; ++i) {
        // NaN-aware: NaN and infinity fail the range tests.
        in_range = in_range && std::fabs(o[i]) <= kLargest && std::fabs(d[i]) <= kLargest;
        largest_d = std::max(largest_d, std::fabs(d[i]));
        size += std::fabs(o[i]);
    }
    cull.usable = in_range && largest_d >= 1e-6;
    if (!cull.usable) return;
    cull.any_box_parallel = false;
    for (int i = 0; i < 3; ++i) {
        cull.origin[i] = o[i];
        const bool flat = std::fabs(d[i]) <= kFlatDirection * largest_d;
        cull.inverse[i] = flat ? kFlatInverse : 1.0 / d[i];
        cull.box_parallel[i] = std::fabs(d[i]) < kBoxParallelLimit;
        cull.any_box_parallel = cull.any_box_parallel || cull.box_parallel[i];
    }
    // The sum of the components is no less than the length.
    cull.origin_size = size;
}

namespace {

inline bool passes(const CullBounds& b, const CullRay& cull) {
    // Distances from the origin to the box's planes, positive toward the inside.
    double below[3], above[3];
    double reach = 0.0;  // bounds the distance from the origin to any point of the box
    for (int i = 0; i < 3; ++i) {
        below[i] = cull.origin[i] - b.lower[i];
        above[i] = b.upper[i] - cull.origin[i];
        reach += std::max(below[i], above[i]);
    }
    const double margin =
        b.linear * (cull.origin_size + reach) + std::min(b.cone * reach, b.bulge * reach * reach);
    // Entry and exit parameters of each slab; written without branches, which the ray's
    // direction would make hard to predict.
    double near[3], far[3];
    for (int i = 0; i < 3; ++i) {
        const double t1 = -(below[i] + margin) * cull.inverse[i];
        const double t2 = (above[i] + margin) * cull.inverse[i];
        near[i] = std::min(t1, t2);
        far[i] = std::max(t1, t2);
    }
    const double enter = std::max(std::max(near[0], near[1]), near[2]);
    const double leave = std::min(std::min(far[0], far[1]), far[2]);
    // Only the part ahead of the origin counts.
    if ((enter <= leave) & (leave >= 0.0)) return true;
    if (!b.box_rules || !cull.any_box_parallel) return false;

    // The box test takes no limit from an axis the ray runs parallel to while the origin lies
    // between its planes.
    double from = 0.0;
    double to = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        if (cull.box_parallel[i] && below[i] + margin > 0.0 && above[i] + margin > 0.0) continue;
        from = std::max(from, near[i]);
        to = std::min(to, far[i]);
    }
    return from <= to;
}

}  // namespace

void collect_candidates(const CastIndex& index, const CastIndex::List& list, const CullRay& cull,
                        bool test_root, std::vector<uint32_t>& out) {
    const size_t start = out.size();
    const uint32_t* leaf_positions = index.leaf_positions.data();
    auto emit = [&](const CastIndex::Node& leaf) {
        for (uint32_t k = 0; k < leaf.count; ++k) out.push_back(leaf_positions[leaf.first + k]);
    };

    if (!test_root || passes(list.root_bounds, cull)) {
        if (list.root.count > 0) {
            emit(list.root);
        } else {
            // Pairs on the stack belong to nodes that passed.
            const CastIndex::ChildPair* pairs = index.pairs.data();
            uint32_t stack[kTraversalStack];
            int depth = 0;
            stack[depth++] = list.root.first;
            while (depth > 0) {
                const CastIndex::ChildPair& pair = pairs[stack[--depth]];
                const bool hit[2] = {passes(pair.bounds[0], cull), passes(pair.bounds[1], cull)};
                for (int side = 0; side < 2; ++side) {
                    if (!hit[side]) continue;
                    const CastIndex::Node& child = pair.child[side];
                    if (child.count > 0) {
                        emit(child);
                    } else {
                        stack[depth++] = child.first;
                    }
                }
            }
        }
    }
    const uint32_t* kept = index.kept_positions.data() + list.first_kept;
    for (uint32_t k = 0; k < list.kept_count; ++k) out.push_back(kept[k]);
    uint32_t* first = out.data() + start;
    uint32_t* last = out.data() + out.size();
    if (last - first <= 24) {
        insertion_sort(first, last);
    } else {
        std::sort(first, last);
    }
}

}  // namespace vantrel

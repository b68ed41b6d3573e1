#include "render/accel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "base/huge_buffer.h"
#include "base/numeric.h"
#include "base/stop.h"
#include "geometry/bbox.h"
#include "geometry/sphere_hit.h"
#include "render/lanes.h"

namespace vantrel {

namespace {

// Direction components this small next to the largest never move the ray off its plane
// by more than the widening.
constexpr double kFlatDirection = 1e-12;
// Lists with fewer members that may be skipped are walked whole.
constexpr uint32_t kMinIndexedMembers = 3;
// Members measured between two looks at a stop request.
constexpr size_t kStopCheckItems = 4096;
// A node with more members than this is always split.
constexpr uint32_t kMaxLeafSize = 16;
// Costs for the surface-area split, in units of a sphere at a leaf (dropped there by its own hit
// test when the ray misses it): testing a node's children, and visiting any other member, which
// takes a call through its kind's row and its full intersection.
constexpr double kTraversalCost = 2.0;
constexpr float kVisitCost = 3.0f;
constexpr int kBins = 12;
// Surface-area splits down to this depth, median splits below it: the depth of the binary
// splits stays below this plus log2 of the list length (at most 64), a node of four children
// takes at least one of them, and the traversal stack holds at most three entries per level.
constexpr int kSurfaceAreaDepth = 32;
constexpr int kTraversalStack = 256;
// A list this long is built in parts: its items are measured in chunks, and below the top of
// its hierarchy, subtrees of at most 1/kParts of it are built as separate tasks, on several
// threads when the render has them. The parts do not depend on the thread count, so neither
// does the index.
constexpr size_t kPartedItems = size_t(1) << 16;
constexpr size_t kParts = 16;
// Widening coefficients are kept in single precision up to this: a member with a larger linear
// or cone term stays out of the index, a larger bulge becomes infinity (the margin then takes
// the cone term, as it would anyway). A margin that overflows is infinite, which passes.
constexpr double kLargestCoefficient = 1e30;

void include(FloatBounds& into, const FloatBounds& b) {
    for (int i = 0; i < 3; ++i) {
        into.lower[i] = std::min(into.lower[i], b.lower[i]);
        into.upper[i] = std::max(into.upper[i], b.upper[i]);
    }
    into.linear = std::max(into.linear, b.linear);
    into.cone = std::max(into.cone, b.cone);
    into.bulge = std::max(into.bulge, b.bulge);
    into.box_rules = into.box_rules || b.box_rules;
}

float round_down(double x) {
    const float f = float(x);
    return double(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

float round_up(double x) {
    const float f = float(x);
    return double(f) < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// The bounds are held by value: the build reads them at every level, and the items are
// reordered as it goes, so a reference would be a cache miss each time. The centre is worked
// out where it is needed: a million items would hold 12 MB of centres.
struct Item {
    float centre(int axis) const { return 0.5f * (bounds.lower[axis] + bounds.upper[axis]); }

    uint32_t position = 0;
    float cost = 1.0f;  // of the member at a leaf
    FloatBounds bounds;
};

// Runs task(0) .. task(count - 1) on up to `threads` threads (the calling one among them) and
// rethrows the first failure. Threads the system refuses leave their share to the others.
template <typename Task>
void run_tasks(size_t count, unsigned threads, const Task& task) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (size_t k = next++; k < count; k = next++) {
            try {
                task(k);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(threads, count);
    {
        const StopSignalsBlocked for_the_helpers;
        for (size_t i = 1; i < wanted; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

// The items of one list, in memory of huge pages that the threads measuring them touch first.
class ItemStore {
  public:
    // Room for `count` items, not yet made.
    void reserve(size_t count) {
        memory_ = HugeBuffer(std::max<size_t>(count, 1) * sizeof(Item));
        first_ = static_cast<Item*>(memory_.data());
        size_ = 0;
    }
    Item* begin() const { return first_; }
    Item* end() const { return first_ + size_; }
    size_t size() const { return size_; }
    Item& operator[](size_t k) const { return first_[k]; }
    void set_size(size_t size) { size_ = size; }
    void release() {
        memory_ = HugeBuffer();
        first_ = nullptr;
        size_ = 0;
    }

  private:
    HugeBuffer memory_;
    Item* first_ = nullptr;
    size_t size_ = 0;
};
static_assert(std::is_trivially_destructible_v<Item>, "items are released without destructors");

class IndexBuilder {
  public:
    IndexBuilder(CastIndex& index, unsigned threads, const StopRequest* stop)
        : index_(index), threads_(threads), stop_(stop) {}

    // Builds the lists of the tree below `first`, each list before those of its group boxes,
    // which follow in list order (depth first). The lists whose boxes are being gone through
    // are kept here, not in frames of a recursive call, so that the build takes the same stack
    // however deep the groups nest.
    void build_tree(const SceneObject* first) {
        struct OpenList {
            uint32_t list_id = 0;
            uint32_t next_position = 0;  // the next member to look at for a group box
        };
        std::vector<OpenList> open{{build_list(first), 0}};
        while (!open.empty()) {
            throw_if_stopped(stop_);
            OpenList& current = open.back();
            const CastIndex::List& list = index_.lists[current.list_id];
            uint32_t pos = current.next_position;
            while (pos < list.member_count &&
                   index_.members[list.first_member + pos].object->kind != KIND_BBOX) {
                ++pos;
            }
            if (pos == list.member_count) {
                open.pop_back();
                continue;
            }
            current.next_position = pos + 1;
            const uint32_t at = list.first_member + pos;
            const uint32_t parent = current.list_id;
            const uint32_t child = build_list(index_.members[at].object->child);
            index_.members[at].child_list = int32_t(child);
            index_.lists[child].parent = int32_t(parent);
            index_.lists[child].position_in_parent = pos;
            open.push_back({child, 0});
        }
    }

  private:
    using ItemIterator = Item*;

    // One list's members and hierarchy; its group boxes' lists are left to build_tree.
    uint32_t build_list(const SceneObject* first) {
        const uint32_t list_id = uint32_t(index_.lists.size());
        index_.lists.emplace_back();
        CastIndex::List list;
        list.first_member = uint32_t(index_.members.size());
        for (const SceneObject* o = first; o != nullptr; o = o->next) {
            index_.members.push_back({o, -1});
        }
        list.member_count = uint32_t(index_.members.size()) - list.first_member;

        ItemStore items;
        std::vector<uint32_t> kept;
        measure_items(list, items, kept);
        if (items.size() >= kMinIndexedMembers) {
            list.first_kept = uint32_t(index_.kept_positions.size());
            list.kept_count = uint32_t(kept.size());
            index_.kept_positions.insert(index_.kept_positions.end(), kept.begin(), kept.end());
            list.indexed = true;
            // Room for the whole hierarchy at once: growing it step by step copies it again.
            reserve_more(index_.leaf_positions, items.size());
            reserve_more(index_.nodes, items.size() / 4 + 1);
            Range all;
            all.begin = items.begin();
            all.end = items.end();
            all.bounds = items[0].bounds;
            for (const Item& it : items) include(all.bounds, it.bounds);
            decide(all);
            const size_t first_leaf = index_.leaf_positions.size();
            defer_up_to_ = items.size() >= kPartedItems ? items.size() / kParts : 0;
            list.root = all.leaf ? leaf_node(all) : build_node(all);
            build_deferred(items);
            // After the items are gone, so that a huge list's peak memory does not hold both.
            items.release();
            keep_leaf_spheres(list, first_leaf);
        }
        items.release();
        index_.lists[list_id] = list;
        return list_id;
    }

    // The items of a list's members that may be skipped, in list order, and the positions of
    // those that may not. A long list is measured in chunks, each into its own part of `items`.
    void measure_items(const CastIndex::List& list, ItemStore& items, std::vector<uint32_t>& kept) {
        constexpr uint32_t kSkipped = UINT32_MAX;  // marks a member that is never skipped
        items.reserve(list.member_count);
        const CastIndex::Member* members = index_.members.data() + list.first_member;
        const size_t chunks = list.member_count >= kPartedItems ? kParts : 1;
        const size_t chunk = (list.member_count + chunks - 1) / chunks;
        run_tasks(chunks, threads_, [&](size_t c) {
            CullBounds bounds;
            const size_t end = std::min<size_t>(list.member_count, (c + 1) * chunk);
            for (size_t pos = c * chunk; pos < end; ++pos) {
                if (pos % kStopCheckItems == 0) throw_if_stopped(stop_);
                const SceneObject& object = *members[pos].object;
                Item& item = *new (&items[pos]) Item;
                if (cull_bounds_of(object, bounds) && to_float_bounds(bounds, item.bounds)) {
                    item.position = uint32_t(pos);
                    item.cost = object.kind == KIND_SPHERE ? 1.0f : kVisitCost;
                } else {
                    item.position = kSkipped;
                }
            }
        });
        size_t used = 0;
        for (size_t pos = 0; pos < list.member_count; ++pos) {
            if (items[pos].position == kSkipped) {
                kept.push_back(uint32_t(pos));
            } else {
                items[used++] = items[pos];
            }
        }
        items.set_size(used);
    }

    // A subtree left for later by build_node: its range and the lane that will point to it.
    struct Deferred {
        uint32_t node = 0;
        int lane = 0;
        size_t range = 0;  // in deferred_ranges_
    };

    // Builds the deferred subtrees, each into an index of its own, and splices them in, in the
    // order they were deferred. The items are released first: the parts then take their place.
    void build_deferred(ItemStore& items) {
        if (deferred_.empty()) return;
        struct Subtree {
            CastIndex part;
            uint32_t root = 0;
        };
        std::vector<Subtree> subtrees(deferred_.size());
        run_tasks(deferred_.size(), threads_, [&](size_t t) {
            IndexBuilder builder(subtrees[t].part, 1, stop_);
            subtrees[t].root = builder.build_node(deferred_ranges_[deferred_[t].range]);
        });
        deferred_ranges_.clear();
        items.release();
        size_t total_nodes = 0;
        for (const Subtree& subtree : subtrees) total_nodes += subtree.part.nodes.size();
        reserve_more(index_.nodes, total_nodes);
        for (size_t t = 0; t < deferred_.size(); ++t) {
            throw_if_stopped(stop_);
            const auto node_offset = uint32_t(index_.nodes.size());
            const auto leaf_offset = uint32_t(index_.leaf_positions.size());
            const CastIndex& part = subtrees[t].part;
            for (CastIndex::Node node : part.nodes) {
                if (index_.nodes.size() % kStopCheckItems == 0) throw_if_stopped(stop_);
                for (int k = 0; k < 4; ++k) {
                    if ((node.present >> k & 1u) == 0) continue;
                    node.first[k] += node.count[k] > 0 ? leaf_offset : node_offset;
                }
                index_.nodes.push_back(node);
            }
            index_.leaf_positions.insert(index_.leaf_positions.end(), part.leaf_positions.begin(),
                                         part.leaf_positions.end());
            index_.nodes[deferred_[t].node].first[deferred_[t].lane] =
                subtrees[t].root + node_offset;
            subtrees[t] = Subtree{};  // its memory goes back before the next is copied
        }
        deferred_.clear();
        defer_up_to_ = 0;
    }

    void keep_leaf_spheres(const CastIndex::List& list, size_t first_leaf) {
        std::vector<CastIndex::LeafSphere>& spheres = index_.leaf_spheres;
        reserve_more(spheres, index_.leaf_positions.size() - first_leaf);
        for (size_t k = first_leaf; k < index_.leaf_positions.size(); ++k) {
            const SceneObject& object =
                *index_.members[list.first_member + index_.leaf_positions[k]].object;
            if (object.kind == KIND_SPHERE) {
                spheres.push_back({object.location, object.derived.sphere.radius_sq});
            } else {
                spheres.push_back({object.location, std::numeric_limits<float>::quiet_NaN()});
            }
        }
    }

    // Items under one child, with their bounds and how they split (once decided).
    struct Range {
        ItemIterator begin, end;
        int depth = 0;
        FloatBounds bounds;
        bool leaf = false;
        ItemIterator middle;
        FloatBounds left, right;
    };

    // Geometric growth, so that many small lists do not reallocate for each one.
    template <typename T>
    static void reserve_more(std::vector<T>& v, size_t extra) {
        if (v.size() + extra > v.capacity())
            v.reserve(std::max(v.size() + extra, 2 * v.capacity()));
    }

    void decide(Range& r) {
        if (r.end - r.begin == 1) {
            r.leaf = true;
            return;
        }
        bool sides_known = false;
        r.middle = split(r.begin, r.end, r.bounds, r.depth, r.left, r.right, sides_known);
        r.leaf = r.middle == r.end;
        if (r.leaf || sides_known) return;
        r.left = bounds_of(r.begin, r.middle);
        r.right = bounds_of(r.middle, r.end);
    }

    static FloatBounds bounds_of(ItemIterator begin, ItemIterator end) {
        FloatBounds b = begin->bounds;
        for (ItemIterator it = begin; it != end; ++it) include(b, it->bounds);
        return b;
    }

    Range side(const Range& r, bool right) {
        Range s;
        s.begin = right ? r.middle : r.begin;
        s.end = right ? r.end : r.middle;
        s.depth = r.depth + 1;
        s.bounds = right ? r.right : r.left;
        decide(s);
        return s;
    }

    CastIndex::Ref emit_leaf(const Range& r) {
        const CastIndex::Ref leaf{uint32_t(index_.leaf_positions.size()),
                                  uint32_t(r.end - r.begin)};
        for (ItemIterator it = r.begin; it != r.end; ++it) {
            index_.leaf_positions.push_back(it->position);
        }
        return leaf;
    }

    // A node whose one child is the leaf of the whole range.
    uint32_t leaf_node(const Range& r) {
        const auto node_id = uint32_t(index_.nodes.size());
        index_.nodes.emplace_back();
        CastIndex::Node node{};
        for (int i = 0; i < 3; ++i) {
            node.lower[i][0] = r.bounds.lower[i];
            node.upper[i][0] = r.bounds.upper[i];
        }
        node.linear[0] = r.bounds.linear;
        node.cone[0] = r.bounds.cone;
        node.bulge[0] = r.bounds.bulge;
        const CastIndex::Ref leaf = emit_leaf(r);
        node.first[0] = leaf.first;
        node.count[0] = leaf.count;
        node.present = 1;
        node.box_rules = r.bounds.box_rules ? 1 : 0;
        index_.nodes[node_id] = node;
        return node_id;
    }

    // A node over a range that splits: its two sides, and the sides of the largest of those
    // while there is room for four children.
    uint32_t build_node(const Range& r) {
        throw_if_stopped(stop_);
        Range children[4] = {side(r, false), side(r, true)};
        int count = 2;
        while (count < 4) {
            int widest = -1;
            double widest_area = -1.0;
            for (int k = 0; k < count; ++k) {
                if (!children[k].leaf && area(children[k].bounds) > widest_area) {
                    widest = k;
                    widest_area = area(children[k].bounds);
                }
            }
            if (widest < 0) break;
            const Range parent = children[widest];
            children[widest] = side(parent, false);
            children[count++] = side(parent, true);
        }
        const auto node_id = uint32_t(index_.nodes.size());
        index_.nodes.emplace_back();
        CastIndex::Node node{};
        for (int k = 0; k < 4; ++k) {
            // Absent lanes hold a point at the origin; `present` keeps them out of every answer.
            const FloatBounds& b = k < count ? children[k].bounds : FloatBounds{};
            for (int i = 0; i < 3; ++i) {
                node.lower[i][k] = b.lower[i];
                node.upper[i][k] = b.upper[i];
            }
            node.linear[k] = b.linear;
            node.cone[k] = b.cone;
            node.bulge[k] = b.bulge;
            node.first[k] = 0;
            node.count[k] = 0;
        }
        for (int k = 0; k < count; ++k) {
            const Range& child = children[k];
            CastIndex::Ref ref;
            if (child.leaf) {
                ref = emit_leaf(child);
            } else if (size_t(child.end - child.begin) <= defer_up_to_) {
                // Its lane is set when the subtree is built.
                deferred_.push_back({node_id, k, deferred_ranges_.size()});
                deferred_ranges_.push_back(child);
            } else {
                ref = {build_node(child), 0};
            }
            node.first[k] = ref.first;
            node.count[k] = ref.count;
            node.present = uint8_t(node.present | (1u << k));
            if (children[k].bounds.box_rules) node.box_rules = uint8_t(node.box_rules | (1u << k));
        }
        index_.nodes[node_id] = node;
        return node_id;
    }

    // Where to split the items: the binned surface-area split when it beats a leaf, a median
    // split deep down (which bounds the depth), or `end` for a leaf. A surface-area split also
    // gives the bounds of both sides, merged from its bins.
    ItemIterator split(ItemIterator begin, ItemIterator end, const FloatBounds& bounds, int depth,
                       FloatBounds& left_bounds, FloatBounds& right_bounds, bool& sides_known) {
        const auto count = size_t(end - begin);
        float low[3], high[3];
        double total_cost = 0.0;
        for (int i = 0; i < 3; ++i) low[i] = high[i] = begin->centre(i);
        for (ItemIterator it = begin; it != end; ++it) {
            total_cost += it->cost;
            for (int i = 0; i < 3; ++i) {
                low[i] = std::min(low[i], it->centre(i));
                high[i] = std::max(high[i], it->centre(i));
            }
        }
        int widest = 0;
        for (int i = 1; i < 3; ++i) {
            if (high[i] - low[i] > high[widest] - low[widest]) widest = i;
        }
        if (depth >= kSurfaceAreaDepth || !(high[widest] > low[widest])) {
            return median_split(begin, end, widest);
        }

        double best_cost = area(bounds) * total_cost;  // a leaf
        int best_axis = -1;
        int64_t best_bin = 0;  // the first bin on the right
        // All three axes binned in one pass over the items; the bins live in the builder, as
        // clearing them for every small node would cost more than the binning.
        double scales[3];
        for (int axis = 0; axis < 3; ++axis) {
            for (Bin& bin : bins_[axis]) {
                bin.count = 0;
                bin.cost = 0.0;
            }
            scales[axis] = high[axis] > low[axis]
                               ? double(kBins) / (double(high[axis]) - double(low[axis]))
                               : 0.0;
        }
        for (ItemIterator it = begin; it != end; ++it) {
            const FloatBounds& item_bounds = it->bounds;
            for (int axis = 0; axis < 3; ++axis) {
                const auto b = to_int64((double(it->centre(axis)) - low[axis]) * scales[axis]);
                Bin& bin = bins_[axis][std::clamp<int64_t>(b, 0, kBins - 1)];
                bin.cost += it->cost;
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
            double right_items = 0.0;
            FloatBounds right;
            for (int b = kBins - 1; b > 0; --b) {
                if (bins[b].count > 0) {
                    if (right_count == 0) right = bins[b].merged;
                    include(right, bins[b].merged);
                    right_count += bins[b].count;
                    right_items += bins[b].cost;
                }
                right_cost[b] = right_count > 0 ? area(right) * right_items : 0.0;
            }
            size_t left_count = 0;
            double left_items = 0.0;
            FloatBounds left;
            for (int b = 0; b < kBins - 1; ++b) {
                if (bins[b].count > 0) {
                    if (left_count == 0) left = bins[b].merged;
                    include(left, bins[b].merged);
                    left_count += bins[b].count;
                    left_items += bins[b].cost;
                }
                if (left_count == 0 || left_count == count) continue;
                const double cost =
                    kTraversalCost * area(bounds) + area(left) * left_items + right_cost[b + 1];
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
        const double scale = scales[best_axis];
        const float base = low[best_axis];
        const ItemIterator middle = std::partition(begin, end, [&](const Item& item) {
            const auto b = to_int64((double(item.centre(best_axis)) - base) * scale);
            return std::clamp<int64_t>(b, 0, kBins - 1) < best_bin;
        });
        if (middle == begin || middle == end) return median_split(begin, end, widest);
        bool left_started = false, right_started = false;
        for (int64_t b = 0; b < kBins; ++b) {
            const Bin& bin = bins_[best_axis][b];
            if (bin.count == 0) continue;
            FloatBounds& side = b < best_bin ? left_bounds : right_bounds;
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
            const float ca = a.centre(axis), cb = b.centre(axis);
            return ca < cb || (ca == cb && a.position < b.position);
        });
        return middle;
    }

    static double area(const FloatBounds& b) {
        const double x = double(b.upper[0]) - b.lower[0];
        const double y = double(b.upper[1]) - b.lower[1];
        const double z = double(b.upper[2]) - b.lower[2];
        return x * y + y * z + z * x;
    }

    // A bin's merged bounds are only meaningful while its count is above 0.
    struct Bin {
        size_t count = 0;
        double cost = 0.0;  // of its items at a leaf
        FloatBounds merged;
    };

    CastIndex& index_;
    const unsigned threads_;
    const StopRequest* const stop_;
    Bin bins_[3][kBins];
    size_t defer_up_to_ = 0;  // subtrees of at most this many items are deferred; 0: none
    std::vector<Deferred> deferred_;
    std::vector<Range> deferred_ranges_;
};

void insertion_sort(Candidate* first, Candidate* last) {
    if (last - first < 2) return;  // also keeps `first + 1` off an empty (null) range
    for (Candidate* i = first + 1; i < last; ++i) {
        const Candidate value = *i;
        Candidate* j = i;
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

bool to_float_bounds(const CullBounds& bounds, FloatBounds& out) {
    if (!(bounds.linear <= kLargestCoefficient && bounds.cone <= kLargestCoefficient)) return false;
    for (int i = 0; i < 3; ++i) {
        out.lower[i] = round_down(bounds.lower[i]);
        out.upper[i] = round_up(bounds.upper[i]);
    }
    out.linear = round_up(bounds.linear);
    out.cone = round_up(bounds.cone);
    // Infinity leaves the smaller cone term to the margin, which is what it would pick anyway.
    out.bulge = bounds.bulge <= kLargestCoefficient ? round_up(bounds.bulge)
                                                    : std::numeric_limits<float>::infinity();
    out.box_rules = bounds.box_rules;
    return true;
}

CastIndex build_cast_index(const SceneObject* world, unsigned threads, const StopRequest* stop) {
    CastIndex index;
    index.world = world;
    IndexBuilder(index, std::max(threads, 1u), stop).build_tree(world);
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
    for (int i = 0; i < 3; ++i) {
        cull.origin[i] = float(o[i]);  // exact: the origin is a float
        cull.flat[i] = std::fabs(d[i]) <= kFlatDirection * largest_d;
        cull.inverse[i] = cull.flat[i] ? 0.0f : float(1.0 / d[i]);
        cull.negative_inverse[i] = -cull.inverse[i];
        cull.box_parallel[i] = std::fabs(d[i]) < kBoxParallelLimit;
    }
    // Within a unit roundoff of the sum, which the node test's allowance covers.
    cull.origin_size = float(size);
}

namespace {

// The four-wide test in single precision. With u the unit roundoff of a float, each computed
// reach, coefficient product and sum is within a few u of its exact value, so the margin grown
// by 64u and 16u of the reach is no less than the exact margin plus what the float plane
// positions can lose to rounding; the parameters along the ray then carry a relative error of
// at most 2u each, which the 16u allowance on the exit parameter covers. A box the exact test
// passes therefore always passes here.
constexpr float kMarginGrowth = 1.0f + 64.0f / 16777216.0f;
constexpr float kReachSlack = 16.0f / 16777216.0f;
constexpr float kExitGrowth = 1.0f + 16.0f / 16777216.0f;
// Keeps products of the reach clear of underflow (and of 0 times an infinite coefficient).
constexpr float kSmallestReach = 1e-18f;
constexpr float kTinySlack = 1e-30f;

// What the test of a node's four boxes shares among rays from one origin: how far inside each
// widened slab plane the origin lies.
template <typename L>
struct Inside {
    L low[3], high[3];
};

// Both halves are inlined into every test: kept as calls, the lanes go through memory.
template <typename L>
[[gnu::always_inline]] inline Inside<L> inside_of(const CastIndex::Node& node,
                                                  const CullRay& cull) {
    L below[3], above[3];
    L reach = L::splat(kSmallestReach);
    for (int i = 0; i < 3; ++i) {
        const L origin = L::splat(cull.origin[i]);
        below[i] = origin - L::load(node.lower[i]);
        above[i] = L::load(node.upper[i]) - origin;
        reach = reach + max(below[i], above[i]);
    }
    const L margin = L::load(node.linear) * (L::splat(cull.origin_size) + reach) +
                     min(L::load(node.cone) * reach, L::load(node.bulge) * reach * reach);
    const L widened =
        margin * L::splat(kMarginGrowth) + reach * L::splat(kReachSlack) + L::splat(kTinySlack);
    Inside<L> inside;
    for (int i = 0; i < 3; ++i) {
        inside.low[i] = below[i] + widened;
        inside.high[i] = above[i] + widened;
    }
    return inside;
}

// The rest of the test, which depends on the ray's direction.
template <typename L>
[[gnu::always_inline]] inline unsigned children_ahead(const CastIndex::Node& node,
                                                      const Inside<L>& inside,
                                                      const CullRay& cull) {
    const L zero = L::splat(0.0f);
    const L infinity = L::splat(std::numeric_limits<float>::infinity());
    L enter = zero - infinity;
    L leave = infinity;
    for (int i = 0; i < 3; ++i) {
        const L& inside_low = inside.low[i];
        const L& inside_high = inside.high[i];
        const L t1 = inside_low * L::splat(cull.negative_inverse[i]);
        const L t2 = inside_high * L::splat(cull.inverse[i]);
        L near = min(t1, t2);
        L far = max(t1, t2);
        if (cull.flat[i]) {
            // The ray keeps to its plane: the origin decides.
            const L inside_both = both(less_equal(zero, inside_low), less_equal(zero, inside_high));
            near = select(inside_both, zero - infinity, infinity);
            far = infinity;
        } else if (cull.box_parallel[i] && node.box_rules != 0) {
            // A group box's test ignores an axis the ray runs parallel to while the origin
            // lies between its planes.
            const L ignored = both(L::mask_of(node.box_rules),
                                   both(less(zero, inside_low), less(zero, inside_high)));
            near = select(ignored, zero - infinity, near);
            far = select(ignored, infinity, far);
        }
        enter = max(enter, near);
        leave = min(leave, far);
    }
    const L ahead = both(less_equal(enter, leave * L::splat(kExitGrowth)), less_equal(zero, leave));
    return bits(ahead) & node.present;
}

template <typename L>
unsigned test_children(const CastIndex::Node& node, const CullRay& cull) {
    return children_ahead<L>(node, inside_of<L>(node, cull), cull);
}

}  // namespace

unsigned children_passing(const CastIndex::Node& node, const CullRay& cull, bool portable) {
    return portable ? test_children<lanes::portable::Lanes>(node, cull)
                    : test_children<lanes::native::Lanes>(node, cull);
}

namespace {

// Appends the positions of leaf entries [first, first + count) the ray may hit. A sphere the ray
// misses is dropped here, by the very test its visit would make: the walk counts it as a
// skipped member, as it would have counted the miss.
[[gnu::always_inline]] inline void emit_leaf(const CastIndex& index, const Ray& ray, uint32_t first,
                                             uint32_t count, std::vector<Candidate>& out) {
    const uint32_t* leaf_positions = index.leaf_positions.data();
    const CastIndex::LeafSphere* leaf_spheres = index.leaf_spheres.data();
    for (uint32_t k = first; k < first + count; ++k) {
        const CastIndex::LeafSphere& sphere = leaf_spheres[k];
        float distance = 0.0f;
        if (std::isnan(sphere.radius_sq)) {
            out.push_back(make_candidate(leaf_positions[k]));
        } else if (sphere_hit(ray, sphere.centre, sphere.radius_sq, distance)) {
            out.push_back(make_candidate(leaf_positions[k], distance));
        }
    }
}

// Adds the members never skipped and puts the candidates from `start` on in list order.
[[gnu::always_inline]] inline void finish_candidates(const CastIndex& index,
                                                     const CastIndex::List& list, size_t start,
                                                     std::vector<Candidate>& out) {
    const uint32_t* kept = index.kept_positions.data() + list.first_kept;
    for (uint32_t k = 0; k < list.kept_count; ++k) out.push_back(make_candidate(kept[k]));
    Candidate* first = out.data() + start;
    Candidate* last = out.data() + out.size();
    if (last - first <= 24) {
        insertion_sort(first, last);
    } else {
        std::sort(first, last);
    }
}

// Asks for the cache line holding `address` without waiting for it.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Lists whose candidates one packet gathers, and the candidates it may hold over all its rays;
// beyond either, the rest is left to each ray's own cast.
constexpr size_t kPacketLists = 64;
constexpr size_t kPacketCandidates = size_t(1) << 16;

}  // namespace

void collect_candidates(const CastIndex& index, const CastIndex::List& list, const Ray& ray,
                        const CullRay& cull, bool test_root, std::vector<Candidate>& out) {
    const size_t start = out.size();
    const CastIndex::Node* nodes = index.nodes.data();
    const CastIndex::Node& root = nodes[list.root];
    if (!test_root && root.present == 1 && root.count[0] > 0) {
        emit_leaf(index, ray, root.first[0], root.count[0], out);
    } else {
        // Nodes on the stack passed their parent's test; a node's own test is that of its
        // children, so a list's box needs no test of its own.
        uint32_t stack[kTraversalStack];
        int depth = 0;
        stack[depth++] = list.root;
        while (depth > 0) {
            const CastIndex::Node& node = nodes[stack[--depth]];
            unsigned hit = test_children<lanes::native::Lanes>(node, cull);
            while (hit != 0) {
                const int k = std::countr_zero(hit);
                hit &= hit - 1;
                if (node.count[k] > 0) {
                    emit_leaf(index, ray, node.first[k], node.count[k], out);
                } else {
                    stack[depth++] = node.first[k];
                }
            }
        }
    }
    finish_candidates(index, list, start, out);
}

void RayPacket::gather(const CastIndex& index, const Ray* rays, int count) {
    index_ = &index;
    count_ = std::clamp(count, 0, kMaxRays);
    jobs_.clear();
    jobs_.reserve(kPacketLists);
    held_ = 0;
    uint32_t usable = 0;
    for (int j = 0; j < count_; ++j) {
        rays_[j] = rays[j];
        prepare_cull_ray(culls_[j], rays[j]);
        direction_terms_[j] = sphere_direction_term(rays[j].direction);
        candidates_[j].clear();
        // The shared part of the node test holds for one origin only.
        const bool same_origin = std::memcmp(&rays[j].origin, &rays[0].origin, sizeof(Vector)) == 0;
        if (culls_[j].usable && same_origin) usable |= 1u << j;
    }
    if (usable == 0 || index.world == nullptr) return;
    Job world;
    world.list = 0;
    world.rays = usable;
    jobs_.push_back(world);
    if (!gather_list(jobs_.back())) jobs_.clear();
}

const RayPacket::Job* RayPacket::job_of(uint32_t list_id) const {
    for (const Job& job : jobs_) {
        if (job.list == list_id) return &job;
    }
    return nullptr;
}

const RayPacket::Job* RayPacket::gather_nested(uint32_t list_id, int first_ray) {
    if (jobs_.size() >= kPacketLists) return nullptr;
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
    Job job;
    job.list = list_id;
    for (uint32_t m = parent->rays & (~0u << first_ray); m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        const Candidate* first = candidates_[j].data() + parent->begin[j];
        const Candidate* last = candidates_[j].data() + parent->end[j];
        // The least candidate at the box's position, whatever its distance.
        const Candidate* found =
            std::lower_bound(first, last, Candidate(list.position_in_parent) << 32);
        if (!parent->gathered ||
            (found != last && candidate_position(*found) == list.position_in_parent)) {
            job.rays |= 1u << j;
        }
    }
    if (job.rays == 0) return nullptr;
    jobs_.push_back(job);
    if (!gather_list(jobs_.back())) {
        jobs_.pop_back();
        return nullptr;
    }
    return &jobs_.back();
}

bool RayPacket::find(int k, uint32_t list_id, Segment& segment) {
    if (k < 0 || k >= count_ || index_ == nullptr) return false;
    const Job* job = job_of(list_id);
    if (job == nullptr) job = gather_nested(list_id, k);
    if (job == nullptr || !job->gathered || (job->rays >> k & 1u) == 0) return false;
    segment = {&candidates_[k], job->begin[k], job->end[k]};
    return true;
}

bool RayPacket::gather_list(Job& job) {
    const CastIndex& index = *index_;
    const CastIndex::List& list = index.lists[job.list];
    // An unindexed list is walked whole: there is nothing to gather.
    if (!list.indexed) return true;
    const auto rays = size_t(std::popcount(job.rays));
    // The bound holds while the list is walked, not only after it: a list may hold far more
    // candidates than the bound for every ray.
    if (held_ + rays * list.kept_count > kPacketCandidates) return false;
    job.gathered = true;
    using L = lanes::native::Lanes;
    for (uint32_t m = job.rays; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        job.begin[j] = uint32_t(candidates_[j].size());
    }
    auto give_up = [&] {
        for (uint32_t m = job.rays; m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            held_ -= candidates_[j].size() - job.begin[j];
            candidates_[j].resize(job.begin[j]);
        }
        return false;
    };
    const CastIndex::Node* nodes = index.nodes.data();
    const CastIndex::LeafSphere* leaf_spheres = index.leaf_spheres.data();
    const uint32_t* leaf_positions = index.leaf_positions.data();
    const CullRay& shared = culls_[std::countr_zero(job.rays)];
    struct Entry {
        uint32_t node;
        uint32_t rays;
    };
    Entry stack[kTraversalStack];
    int depth = 0;
    stack[depth++] = {list.root, job.rays};
    while (depth > 0) {
        const Entry entry = stack[--depth];
        const CastIndex::Node& node = nodes[entry.node];
        const Inside<L> inside = inside_of<L>(node, shared);
        uint32_t passing[4] = {};
        for (uint32_t m = entry.rays; m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            for (unsigned hit = children_ahead<L>(node, inside, culls_[j]); hit != 0;
                 hit &= hit - 1) {
                passing[std::countr_zero(hit)] |= 1u << j;
            }
        }
        // A packet spends long enough on a node for what it visits next to arrive meanwhile;
        // in a huge index that is most of the time a walk takes.
        for (int k = 0; k < 4; ++k) {
            if (passing[k] == 0) continue;
            if (node.count[k] == 0) {
                const char* next = reinterpret_cast<const char*>(&nodes[node.first[k]]);
                for (size_t line = 0; line < sizeof(CastIndex::Node); line += 64) {
                    prefetch(next + line);
                }
            } else {
                const char* first = reinterpret_cast<const char*>(&leaf_spheres[node.first[k]]);
                const char* last =
                    reinterpret_cast<const char*>(&leaf_spheres[node.first[k] + node.count[k]]);
                for (const char* line = first; line < last; line += 64) prefetch(line);
                prefetch(&leaf_positions[node.first[k]]);
            }
        }
        for (int k = 0; k < 4; ++k) {
            if (passing[k] == 0) continue;
            if (node.count[k] == 0) {
                stack[depth++] = {node.first[k], passing[k]};
                continue;
            }
            emit_packet_leaf(node.first[k], node.count[k], passing[k]);
            if (held_ + rays * list.kept_count > kPacketCandidates) return give_up();
        }
    }
    for (uint32_t m = job.rays; m != 0; m &= m - 1) {
        const int j = std::countr_zero(m);
        finish_candidates(index, list, job.begin[j], candidates_[j]);
        job.end[j] = uint32_t(candidates_[j].size());
    }
    held_ += rays * list.kept_count;
    return true;
}

void RayPacket::emit_packet_leaf(uint32_t first, uint32_t count, uint32_t rays) {
    const uint32_t* leaf_positions = index_->leaf_positions.data();
    const CastIndex::LeafSphere* leaf_spheres = index_->leaf_spheres.data();
    // The rays share their origin, and so the part of a sphere's test that depends on it.
    const Vector& origin = rays_[std::countr_zero(rays)].origin;
    for (uint32_t k = first; k < first + count; ++k) {
        const CastIndex::LeafSphere& sphere = leaf_spheres[k];
        if (std::isnan(sphere.radius_sq)) {
            for (uint32_t m = rays; m != 0; m &= m - 1) {
                candidates_[std::countr_zero(m)].push_back(make_candidate(leaf_positions[k]));
                ++held_;
            }
            continue;
        }
        const SphereOffset offset = sphere_offset(origin, sphere.centre, sphere.radius_sq);
        for (uint32_t m = rays; m != 0; m &= m - 1) {
            const int j = std::countr_zero(m);
            float distance = 0.0f;
            if (sphere_hit(rays_[j].direction, direction_terms_[j], offset, distance)) {
                candidates_[j].push_back(make_candidate(leaf_positions[k], distance));
                ++held_;
            }
        }
    }
}

bool RayPacket::holds(int k, const Ray& ray) const {
    return k >= 0 && k < count_ &&
           std::memcmp(&rays_[k].origin, &ray.origin, sizeof(Vector)) == 0 &&
           std::memcmp(&rays_[k].direction, &ray.direction, sizeof(Vector)) == 0;
}

}  // namespace vantrel

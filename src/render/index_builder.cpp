// The cast index's builder: each list's members measured into items, a hierarchy of four-child
// nodes over them by binned surface-area splits, and the leaf entries the last culling step reads.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/huge_buffer.h"
#include "base/numeric.h"
#include "base/stop.h"
#include "geometry/bbox.h"
#include "render/accel.h"
#include "render/index_split.h"
#include "render/worker_pool.h"

namespace vantrel {

namespace {

// Lists with fewer members that may be skipped are walked whole.
constexpr uint32_t kMinIndexedMembers = 3;
// Members measured between two looks at a stop request.
constexpr size_t kStopCheckItems = 4096;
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

float round_down(double x) {
    const float f = float(x);
    return double(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

float round_up(double x) {
    const float f = float(x);
    return double(f) < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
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
    // `pool` may be null: the build then runs on the calling thread alone.
    IndexBuilder(CastIndex& index, WorkerPool* pool, const StopRequest* stop)
        : index_(index), pool_(pool), stop_(stop) {}

    // Builds the lists of the tree below `first`: first every list's members, each list before
    // those of its group boxes, which follow in list order (depth first); then the hierarchies,
    // in the same order.
    void build_tree(const SceneObject* first) {
        list_members(first);
        build_hierarchies();
    }

  private:
    using ItemIterator = Item*;

    // The lists whose boxes are being gone through are kept here, not in frames of a recursive
    // call, so that the build takes the same stack however deep the groups nest.
    void list_members(const SceneObject* first) {
        struct OpenList {
            uint32_t list_id = 0;
            uint32_t next_position = 0;  // the next member to look at for a group box
        };
        std::vector<OpenList> open{{add_list(first), 0}};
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
            const uint32_t child = add_list(index_.members[at].object->child);
            index_.members[at].child_list = int32_t(child);
            index_.lists[child].parent = int32_t(parent);
            index_.lists[child].position_in_parent = pos;
            open.push_back({child, 0});
        }
    }

    uint32_t add_list(const SceneObject* first) {
        const uint32_t list_id = uint32_t(index_.lists.size());
        CastIndex::List list;
        list.first_member = uint32_t(index_.members.size());
        for (const SceneObject* o = first; o != nullptr; o = o->next) {
            index_.members.push_back({o, -1});
        }
        list.member_count = uint32_t(index_.members.size()) - list.first_member;
        index_.lists.push_back(list);
        return list_id;
    }

    // The short lists between two long ones are built side by side (build_short_lists); a long
    // list is built into this index on all the threads.
    void build_hierarchies() {
        const size_t count = index_.lists.size();
        size_t next = 0;
        while (next < count) {
            size_t end = next;
            while (end < count && index_.lists[end].member_count < kPartedItems) ++end;
            build_short_lists(next, end);
            if (end < count) build_hierarchy(index_.lists[end]);
            next = end + 1;
        }
    }

    // In batches of at most kPartedItems members, so that what waits to be spliced stays small
    // next to the index. A batch is cut into runs of lists of about equal members, each run
    // built as a task into an index of its own; a batch of fewer than kSideBySideLists lists is
    // not worth the threads' wake-up and is built here.
    void build_short_lists(size_t begin, size_t end) {
        constexpr size_t kSideBySideLists = 4;
        constexpr size_t kRunsPerThread = 4;  // so that uneven runs even out
        struct Run {
            size_t first = 0, last = 0;  // lists [first, last)
            CastIndex part;
            std::vector<CastIndex::List> lists;
        };
        std::vector<Run> runs;
        for (size_t first = begin; first < end;) {
            size_t last = first;
            size_t members = 0;
            while (last < end &&
                   (last == first || members + index_.lists[last].member_count <= kPartedItems)) {
                members += index_.lists[last++].member_count;
            }
            if (pool_ == nullptr || pool_->size() == 0 || last - first < kSideBySideLists) {
                for (size_t l = first; l < last; ++l) build_hierarchy(index_.lists[l]);
                first = last;
                continue;
            }
            // Runs of at least `share` members (a member more for each list, so that empty
            // lists count), cut in list order.
            const size_t run_count = std::min(last - first, kRunsPerThread * pool_->size());
            const size_t share = (members + (last - first)) / run_count + 1;
            runs.clear();
            for (size_t l = first; l < last;) {
                Run run;
                run.first = l;
                for (size_t weight = 0; l < last && weight < share; ++l) {
                    weight += index_.lists[l].member_count + 1;
                }
                run.last = l;
                runs.push_back(std::move(run));
            }
            run_tasks(runs.size(), pool_, [&](size_t r) {
                Run& run = runs[r];
                run.lists.assign(index_.lists.begin() + ptrdiff_t(run.first),
                                 index_.lists.begin() + ptrdiff_t(run.last));
                IndexBuilder builder(run.part, nullptr, stop_);
                for (CastIndex::List& list : run.lists) {
                    builder.build_hierarchy(list, index_.members.data());
                }
            });
            for (Run& run : runs) {
                throw_if_stopped(stop_);
                splice(run.part, run.lists, run.first);
                run = Run{};  // its memory goes back before the next is copied
            }
            first = last;
        }
    }

    // Appends the hierarchies of the lists from `first` on, built into `part` (their nodes,
    // leaves and kept positions numbered from 0 there), and moves their references to where
    // they land.
    void splice(const CastIndex& part, const std::vector<CastIndex::List>& built, size_t first) {
        const auto kept_offset = uint32_t(index_.kept_positions.size());
        reserve_more(index_.nodes, part.nodes.size());
        const uint32_t node_offset = append_nodes_and_leaves(part);
        for (size_t k = 0; k < built.size(); ++k) {
            CastIndex::List& list = index_.lists[first + k];
            list = built[k];
            if (!list.indexed) continue;
            list.root += node_offset;
            list.first_kept += kept_offset;
        }
        index_.leaf_entries.insert(index_.leaf_entries.end(), part.leaf_entries.begin(),
                                   part.leaf_entries.end());
        index_.kept_positions.insert(index_.kept_positions.end(), part.kept_positions.begin(),
                                     part.kept_positions.end());
    }

    // Appends the nodes and leaf positions of `part` (numbered from 0 there), each reference
    // moved to where they land; returns where its nodes begin.
    uint32_t append_nodes_and_leaves(const CastIndex& part) {
        const auto node_offset = uint32_t(index_.nodes.size());
        const auto leaf_offset = uint32_t(index_.leaf_positions.size());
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
        return node_offset;
    }

    // One list's hierarchy over its members (`members` those of the whole tree).
    void build_hierarchy(CastIndex::List& list) { build_hierarchy(list, index_.members.data()); }
    void build_hierarchy(CastIndex::List& list, const CastIndex::Member* tree_members) {
        const CastIndex::Member* members = tree_members + list.first_member;
        ItemStore items;
        std::vector<uint32_t> kept;
        measure_items(list, members, items, kept);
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
            keep_leaf_entries(members, first_leaf);
        }
        items.release();
    }

    // The items of a list's members that may be skipped, in list order, and the positions of
    // those that may not. A long list is measured in chunks, each into its own part of `items`.
    void measure_items(const CastIndex::List& list, const CastIndex::Member* members,
                       ItemStore& items, std::vector<uint32_t>& kept) {
        constexpr uint32_t kSkipped = UINT32_MAX;  // marks a member that is never skipped
        items.reserve(list.member_count);
        const size_t chunks = list.member_count >= kPartedItems ? kParts : 1;
        const size_t chunk = (list.member_count + chunks - 1) / chunks;
        run_tasks(chunks, pool_, [&](size_t c) {
            CullBounds bounds;
            Vector centre;
            float radius_sq = 0.0f;
            const size_t end = std::min<size_t>(list.member_count, (c + 1) * chunk);
            for (size_t pos = c * chunk; pos < end; ++pos) {
                if (pos % kStopCheckItems == 0) throw_if_stopped(stop_);
                const SceneObject& object = *members[pos].object;
                Item& item = *new (&items[pos]) Item;
                if (cull_bounds_of(object, bounds) && to_float_bounds(bounds, item.bounds)) {
                    item.position = uint32_t(pos);
                    item.cost = exact_sphere(object, centre, radius_sq) ? 1.0f : kVisitCost;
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
        run_tasks(deferred_.size(), pool_, [&](size_t t) {
            IndexBuilder builder(subtrees[t].part, nullptr, stop_);
            subtrees[t].root = builder.build_node(deferred_ranges_[deferred_[t].range]);
        });
        deferred_ranges_.clear();
        items.release();
        size_t total_nodes = 0;
        for (const Subtree& subtree : subtrees) total_nodes += subtree.part.nodes.size();
        reserve_more(index_.nodes, total_nodes);
        for (size_t t = 0; t < deferred_.size(); ++t) {
            throw_if_stopped(stop_);
            const uint32_t node_offset = append_nodes_and_leaves(subtrees[t].part);
            index_.nodes[deferred_[t].node].first[deferred_[t].lane] =
                subtrees[t].root + node_offset;
            subtrees[t] = Subtree{};  // its memory goes back before the next is copied
        }
        deferred_.clear();
        defer_up_to_ = 0;
    }

    // A member whose kind gives an exact sphere keeps it, so that the leaf works out its hit;
    // any other keeps a NaN radius and its location.
    void keep_leaf_entries(const CastIndex::Member* members, size_t first_leaf) {
        auto& entries = index_.leaf_entries;
        reserve_more(entries, index_.leaf_positions.size() - first_leaf);
        for (size_t k = first_leaf; k < index_.leaf_positions.size(); ++k) {
            const SceneObject& object = *members[index_.leaf_positions[k]].object;
            CastIndex::LeafEntry entry;
            if (!exact_sphere(object, entry.centre, entry.radius_sq)) {
                entry = {object.location, std::numeric_limits<float>::quiet_NaN()};
            }
            entries.push_back(entry);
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
    template <typename T, typename Allocator>
    static void reserve_more(std::vector<T, Allocator>& v, size_t extra) {
        if (v.size() + extra > v.capacity())
            v.reserve(std::max(v.size() + extra, 2 * v.capacity()));
    }

    void decide(Range& r) {
        if (r.end - r.begin == 1) {
            r.leaf = true;
            return;
        }
        bool sides_known = false;
        r.middle =
            splitter_.split(r.begin, r.end, r.bounds, r.depth, r.left, r.right, sides_known, pool_);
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

    CastIndex::Ref add_leaf(const Range& r) {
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
        const CastIndex::Ref leaf = add_leaf(r);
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
                ref = add_leaf(child);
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

    CastIndex& index_;
    WorkerPool* const pool_;
    const StopRequest* const stop_;
    SurfaceAreaSplit splitter_;
    size_t defer_up_to_ = 0;  // subtrees of at most this many items are deferred; 0: none
    std::vector<Deferred> deferred_;
    std::vector<Range> deferred_ranges_;
};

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

CastIndex build_cast_index(const SceneObject* world, WorkerPool* pool, const StopRequest* stop) {
    CastIndex index;
    index.world = world;
    IndexBuilder(index, pool, stop).build_tree(world);
    return index;
}

CastIndex build_cast_index(const SceneObject* world, unsigned threads, const StopRequest* stop) {
    WorkerPool pool(threads > 1 ? threads : 0);
    return build_cast_index(world, &pool, stop);
}

}  // namespace vantrel

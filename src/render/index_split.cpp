#include "render/index_split.h"

#include <algorithm>
#include <vector>

#include "base/numeric.h"
#include "render/worker_pool.h"

namespace vantrel {

namespace {

// A node with more members than this is always split.
constexpr uint32_t kMaxLeafSize = 16;
// What testing a node's children costs, in the units of kVisitCost.
constexpr double kTraversalCost = 2.0;
// A range this long is measured and binned in kBinningParts parts, on a pool's threads when
// there is one. The parts are fixed and folded in order, and every fold is exact (least and
// greatest values, sums of whole-number costs), so the bins, and the split, are those of one
// pass whatever the thread count.
constexpr size_t kParallelItems = size_t(1) << 16;
constexpr size_t kBinningParts = 16;

}  // namespace

SurfaceAreaSplit::Centres SurfaceAreaSplit::measure(ItemIterator begin, ItemIterator end) {
    Centres centres;
    for (int i = 0; i < 3; ++i) centres.low[i] = centres.high[i] = begin->centre(i);
    for (ItemIterator it = begin; it != end; ++it) {
        centres.total_cost += it->cost;
        for (int i = 0; i < 3; ++i) {
            centres.low[i] = std::min(centres.low[i], it->centre(i));
            centres.high[i] = std::max(centres.high[i], it->centre(i));
        }
    }
    return centres;
}

void SurfaceAreaSplit::merge(Centres& into, const Centres& later) {
    into.total_cost += later.total_cost;
    for (int i = 0; i < 3; ++i) {
        into.low[i] = std::min(into.low[i], later.low[i]);
        into.high[i] = std::max(into.high[i], later.high[i]);
    }
}

// All three axes binned in one pass over the items.
void SurfaceAreaSplit::bin(ItemIterator begin, ItemIterator end, const float low[3],
                           const double scales[3], Bins& bins) {
    for (auto& axis_bins : bins.of) {
        for (Bin& b : axis_bins) {
            b.count = 0;
            b.cost = 0.0;
        }
    }
    for (ItemIterator it = begin; it != end; ++it) {
        const FloatBounds& item_bounds = it->bounds;
        for (int axis = 0; axis < 3; ++axis) {
            const auto b = to_int64((double(it->centre(axis)) - low[axis]) * scales[axis]);
            Bin& into = bins.of[axis][std::clamp<int64_t>(b, 0, kBins - 1)];
            into.cost += it->cost;
            if (into.count++ == 0) {
                into.merged = item_bounds;
            } else {
                include(into.merged, item_bounds);
            }
        }
    }
}

void SurfaceAreaSplit::merge(Bins& into, const Bins& later) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int b = 0; b < kBins; ++b) {
            const Bin& from = later.of[axis][b];
            if (from.count == 0) continue;
            Bin& to = into.of[axis][b];
            if (to.count == 0) {
                to.merged = from.merged;
            } else {
                include(to.merged, from.merged);
            }
            to.count += from.count;
            to.cost += from.cost;
        }
    }
}

SurfaceAreaSplit::ItemIterator SurfaceAreaSplit::split(ItemIterator begin, ItemIterator end,
                                                       const FloatBounds& bounds, int depth,
                                                       FloatBounds& left_bounds,
                                                       FloatBounds& right_bounds, bool& sides_known,
                                                       WorkerPool* pool) {
    const auto count = size_t(end - begin);
    const size_t parts = pool != nullptr && count >= kParallelItems ? kBinningParts : 1;
    // Part k holds the items [part(k), part(k + 1)); none is empty.
    const size_t part_size = (count + parts - 1) / parts;
    const auto part = [&](size_t k) { return begin + std::min(count, k * part_size); };
    Centres centres;
    if (parts == 1) {
        centres = measure(begin, end);
    } else {
        std::vector<Centres> part_centres(parts);
        run_tasks(parts, pool, [&](size_t k) { part_centres[k] = measure(part(k), part(k + 1)); });
        centres = part_centres[0];
        for (size_t k = 1; k < parts; ++k) merge(centres, part_centres[k]);
    }
    const float* low = centres.low;
    const float* high = centres.high;
    const double total_cost = centres.total_cost;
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
    double scales[3];
    for (int axis = 0; axis < 3; ++axis) {
        scales[axis] =
            high[axis] > low[axis] ? double(kBins) / (double(high[axis]) - double(low[axis])) : 0.0;
    }
    if (parts == 1) {
        bin(begin, end, low, scales, bins_);
    } else {
        std::vector<Bins> part_bins(parts);
        run_tasks(parts, pool,
                  [&](size_t k) { bin(part(k), part(k + 1), low, scales, part_bins[k]); });
        bins_ = part_bins[0];
        for (size_t k = 1; k < parts; ++k) merge(bins_, part_bins[k]);
    }
    const double traversal = kTraversalCost * area(bounds);
    for (int axis = 0; axis < 3; ++axis) {
        if (!(high[axis] > low[axis])) continue;
        const Bin* bins = bins_.of[axis];
        // Costs of every plane between bins: sweep from the right, then from the left.
        double right_cost[kBins] = {};
        size_t right_count = 0;
        double right_items = 0.0;
        FloatBounds right;
        // The planes on both sides of an empty bin split the items alike, so it adds nothing:
        // its plane costs what the one before it did, which never wins over the first.
        for (int b = kBins - 1; b > 0; --b) {
            if (bins[b].count == 0) {
                right_cost[b] = b + 1 < kBins ? right_cost[b + 1] : 0.0;
                continue;
            }
            if (right_count == 0) right = bins[b].merged;
            include(right, bins[b].merged);
            right_count += bins[b].count;
            right_items += bins[b].cost;
            right_cost[b] = area(right) * right_items;
        }
        size_t left_count = 0;
        double left_items = 0.0;
        FloatBounds left;
        for (int b = 0; b < kBins - 1; ++b) {
            if (bins[b].count == 0) continue;
            if (left_count == 0) left = bins[b].merged;
            include(left, bins[b].merged);
            left_count += bins[b].count;
            left_items += bins[b].cost;
            if (left_count == count) continue;
            const double cost = traversal + area(left) * left_items + right_cost[b + 1];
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
        const Bin& bin = bins_.of[best_axis][b];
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

SurfaceAreaSplit::ItemIterator SurfaceAreaSplit::median_split(ItemIterator begin, ItemIterator end,
                                                              int axis) {
    // Two or more items leave neither half empty: five give two and three.
    const ItemIterator middle = begin + (end - begin) / 2;
    std::nth_element(begin, middle, end, [axis](const Item& a, const Item& b) {
        const float ca = a.centre(axis), cb = b.centre(axis);
        return ca < cb || (ca == cb && a.position < b.position);
    });
    return middle;
}

}  // namespace vantrel

/*
 * Cuts a range of items in two, reordering it in place so that each side is contiguous, or returns
 * `end` to make it a leaf. The centres' spread picks the fallback axis, then one pass bins the
 * items on three axes, and two sweeps per axis price the planes between bins against a leaf. The
 * median takes over where depth, coinciding centres or an oversized leaf rule that choice out. The
 * bins are shared state overwritten by each binning call, so one splitter must not serve two
 * threads at once. Side bounds are filled in only when `sides_known` is set; after a median cut
 * the caller must merge them itself.
 */
#include "render/index_split.h"

#include <algorithm>

#include "base/numeric.h"

namespace vantrel {

namespace {

// A node with more members than this is always split.
constexpr uint32_t kMaxLeafSize = 16;
// What testing a node's children costs, in the units of kVisitCost.
constexpr double kTraversalCost = 2.0;

}  // namespace

SurfaceAreaSplit::ItemIterator SurfaceAreaSplit::split(ItemIterator begin, ItemIterator end,
                                                       const FloatBounds& bounds, int depth,
                                                       FloatBounds& left_bounds,
                                                       FloatBounds& right_bounds,
                                                       bool& sides_known) {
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
    // Coinciding centres leave no plane to bin by, so even a small range is halved here, by list
    // position.
    if (depth >= kSurfaceAreaDepth || !(high[widest] > low[widest])) {
        return median_split(begin, end, widest);
    }

    // A plane must be strictly cheaper than this. With area 10 and four items of cost 1 a leaf
    // costs 40; two sides of area 4 holding two items each cost 2 * 10 + 8 + 8 = 36, so the range
    // splits.
    double best_cost = area(bounds) * total_cost;  // a leaf
    int best_axis = -1;
    int64_t best_bin = 0;  // the first bin on the right
    // All three axes binned in one pass over the items.
    double scales[3];
    for (int axis = 0; axis < 3; ++axis) {
        for (Bin& bin : bins_[axis]) {
            bin.count = 0;
            bin.cost = 0.0;
        }
        scales[axis] =
            high[axis] > low[axis] ? double(kBins) / (double(high[axis]) - double(low[axis])) : 0.0;
    }
    for (ItemIterator it = begin; it != end; ++it) {
        const FloatBounds& item_bounds = it->bounds;
        for (int axis = 0; axis < 3; ++axis) {
            // Centres from 2 to 8 give a scale of 2: centre 5 falls in bin 6, and centre 8 gives
            // 12, which the clamp brings back to bin 11.
            const auto b = to_int64((double(it->centre(axis)) - low[axis]) * scales[axis]);
            Bin& bin = bins_[axis][std::clamp<int64_t>(b, 0, kBins - 1)];
            bin.cost += it->cost;
            // The first item overwrites `merged`, which may still hold bounds from an earlier
            // call.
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
            // The cost of bins b and up together, so the plane after bin b pairs with entry b + 1.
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
            // A plane with all items on one side separates nothing.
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
        // Seventeen items are halved even though no plane beat the leaf.
        return count <= kMaxLeafSize ? end : median_split(begin, end, widest);
    }
    // The same binning as above, so both sides keep their items.
    const double scale = scales[best_axis];
    const float base = low[best_axis];
    const ItemIterator middle = std::partition(begin, end, [&](const Item& item) {
        const auto b = to_int64((double(item.centre(best_axis)) - base) * scale);
        return std::clamp<int64_t>(b, 0, kBins - 1) < best_bin;
    });
    // An empty side must not get out: `end` would be read as a leaf.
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

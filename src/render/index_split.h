// The items the cast index's builder orders, and where it splits a range of them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "render/accel.h"

namespace vantrel {

// The bounds are held by value: the build reads them at every level, and the items are
// reordered as it goes, so a reference would be a cache miss each time. The centre is worked
// out where it is needed: a million items would hold 12 MB of centres.
struct Item {
    float centre(int axis) const { return 0.5f * (bounds.lower[axis] + bounds.upper[axis]); }

    uint32_t position = 0;
    float cost = 1.0f;  // of the member at a leaf
    FloatBounds bounds;
};

// Grows `into` to hold `b`.
inline void include(FloatBounds& into, const FloatBounds& b) {
    for (int i = 0; i < 3; ++i) {
        into.lower[i] = std::min(into.lower[i], b.lower[i]);
        into.upper[i] = std::max(into.upper[i], b.upper[i]);
    }
    into.linear = std::max(into.linear, b.linear);
    into.cone = std::max(into.cone, b.cone);
    into.bulge = std::max(into.bulge, b.bulge);
    into.box_rules = into.box_rules || b.box_rules;
}

// Half the surface area of the box: what the split weighs its sides by.
inline double area(const FloatBounds& b) {
    const double x = double(b.upper[0]) - b.lower[0];
    const double y = double(b.upper[1]) - b.lower[1];
    const double z = double(b.upper[2]) - b.lower[2];
    return x * y + y * z + z * x;
}

// What visiting a member costs at a leaf, in units of a member with an exact sphere (dropped
// there by its sphere's hit test when the ray misses it): any other member takes a call through
// its kind's row and its full intersection.
constexpr float kVisitCost = 3.0f;

class WorkerPool;

class SurfaceAreaSplit {
  public:
    using ItemIterator = Item*;
    static constexpr int kBins = 12;

    // Where to split the items: the binned surface-area split when it beats a leaf, a median
    // split deep down (which bounds the depth), or `end` for a leaf. A surface-area split also
    // gives the bounds of both sides, merged from its bins. With a pool, a long range is
    // measured and binned on its threads; the split is the same.
    ItemIterator split(ItemIterator begin, ItemIterator end, const FloatBounds& bounds, int depth,
                       FloatBounds& left_bounds, FloatBounds& right_bounds, bool& sides_known,
                       WorkerPool* pool = nullptr);

    // The median along `axis`, ties broken by list position, so the order never depends on the
    // sort's implementation.
    static ItemIterator median_split(ItemIterator begin, ItemIterator end, int axis);

  private:
    // A bin's merged bounds are only meaningful while its count is above 0.
    struct Bin {
        size_t count = 0;
        double cost = 0.0;  // of its items at a leaf
        FloatBounds merged;
    };
    struct Bins {
        Bin of[3][kBins];  // per axis
    };

    // The extent of the items' centres and their summed cost.
    struct Centres {
        float low[3], high[3];
        double total_cost = 0.0;
    };

    static Centres measure(ItemIterator begin, ItemIterator end);
    // Folds `later` (items after those of `into`) into `into`.
    static void merge(Centres& into, const Centres& later);
    static void bin(ItemIterator begin, ItemIterator end, const float low[3],
                    const double scales[3], Bins& bins);
    static void merge(Bins& into, const Bins& later);

    // Kept here, not made per node: clearing them for every small node would cost more than the
    // binning.
    Bins bins_;
};

}  // namespace vantrel

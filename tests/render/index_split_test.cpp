#include "render/index_split.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "render/worker_pool.h"

namespace vantrel {
namespace {

bool same_bounds(const FloatBounds& a, const FloatBounds& b) {
    return std::memcmp(a.lower, b.lower, sizeof a.lower) == 0 &&
           std::memcmp(a.upper, b.upper, sizeof a.upper) == 0 && a.linear == b.linear &&
           a.cone == b.cone && a.bulge == b.bulge && a.box_rules == b.box_rules;
}

// A range long enough to be binned in parts on a pool's threads splits exactly as one pass over
// it does: the same plane, the same order of items, the same bounds of both sides. The items mix
// both costs and the coefficients, and the least lower bounds are zeros of both signs, which a
// fold in another order would tell apart.
TEST(SurfaceAreaSplit, BinningInPartsSplitsAsOnePass) {
    std::mt19937 random(5);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    std::vector<Item> items(100003);
    for (size_t k = 0; k < items.size(); ++k) {
        Item& item = items[k];
        item.position = uint32_t(k);
        item.cost = k % 7 == 0 ? kVisitCost : 1.0f;
        for (int i = 0; i < 3; ++i) {
            const float centre = uniform(5, 85);
            const float half = uniform(0, 2);
            item.bounds.lower[i] = k % 13 == 0 ? -0.0f : k % 13 == 6 ? 0.0f : centre - half;
            item.bounds.upper[i] = centre + half;
        }
        item.bounds.linear = uniform(0, 1e-5f);
        item.bounds.cone = uniform(0, 1e-6f);
        item.bounds.bulge = k % 17 == 0 ? 0.0f : uniform(0, 1e-3f);
        item.bounds.box_rules = k % 101 == 0;
    }
    FloatBounds all = items[0].bounds;
    for (const Item& item : items) include(all, item.bounds);

    WorkerPool pool(4);
    for (const int depth : {0, 3}) {
        std::vector<Item> alone = items, parted = items;
        SurfaceAreaSplit one, several;
        FloatBounds left[2], right[2];
        bool known[2] = {false, false};
        const Item* middle_alone = one.split(alone.data(), alone.data() + alone.size(), all, depth,
                                             left[0], right[0], known[0]);
        const Item* middle_parted = several.split(parted.data(), parted.data() + parted.size(), all,
                                                  depth, left[1], right[1], known[1], &pool);
        ASSERT_EQ(middle_alone - alone.data(), middle_parted - parted.data());
        ASSERT_NE(middle_alone, alone.data() + alone.size()) << "a range this long is split";
        ASSERT_TRUE(known[0]);
        ASSERT_TRUE(known[1]);
        EXPECT_TRUE(same_bounds(left[0], left[1]));
        EXPECT_TRUE(same_bounds(right[0], right[1]));
        for (size_t k = 0; k < items.size(); ++k) {
            ASSERT_EQ(alone[k].position, parted[k].position) << k;
        }
    }
}

}  // namespace
}  // namespace vantrel

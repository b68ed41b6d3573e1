/*
 * Pins the generator's first six outputs and signed 32-bit seeds from the default state, then
 * checks that advance(n) lands on the seed that n calls of next() reach.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantrel {
namespace {

TEST(Random, SequenceFromItsSeed) {
    Random random;
    const int32_t values[] = {176, 195, 52, 68, 195, -233};
    const int32_t seeds[] = {3236, 236325, 17251822, 1259383103, 1740653400, -1781320583};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(random.next(), values[i]) << i;
        EXPECT_EQ(random.seed(), seeds[i]) << i;
    }
}

TEST(Random, AdvanceMatchesSteppingOneByOne) {
    for (uint64_t n : {0u, 1u, 2u, 7u, 1000u, 123457u}) {
        Random stepped, jumped;
        for (uint64_t i = 0; i < n; ++i) stepped.next();
        jumped.advance(n);
        EXPECT_EQ(jumped.seed(), stepped.seed()) << n;
    }
    // The map is a full-period generator modulo 2^32.
    Random full;
    // The 1 is widened first because shifting a 32-bit 1 by 32 places is undefined.
    full.advance(uint64_t(1) << 32);
    EXPECT_EQ(full.seed(), Random::kInitialSeed);
}

}  // namespace
}  // namespace vantrel

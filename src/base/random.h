// The dither generator: one pseudo-random sequence for the whole picture.
#pragma once

#include <cstdint>

namespace vantrel {

// The dither generator: seed = seed*73 + 97 (wrapping 32-bit), value = seed % 255 (sign of
// the dividend). One sequence runs through the whole picture; `advance` jumps ahead.
class Random {
  public:
    static constexpr int32_t kInitialSeed = 43;

    int32_t next();
    // Moves the sequence forward by n values in O(log n), as if next() had been called n times.
    void advance(uint64_t n);
    int32_t seed() const { return seed_; }

  private:
    int32_t seed_ = kInitialSeed;
};

}  // namespace vantrel

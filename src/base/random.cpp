#include "base/random.h"

namespace vantrel {

namespace {
constexpr uint32_t kMultiplier = 73;
constexpr uint32_t kIncrement = 97;
}  // namespace

int32_t Random::next() {
    // Unsigned arithmetic wraps exactly as two's complement does, without signed overflow.
    seed_ = static_cast<int32_t>(static_cast<uint32_t>(seed_) * kMultiplier + kIncrement);
    return seed_ % 255;
}

void Random::advance(uint64_t n) {
    // Compose the affine map x -> m*x + c with itself by squaring, modulo 2^32.
    uint32_t step_mul = kMultiplier, step_add = kIncrement;
    uint32_t total_mul = 1, total_add = 0;
    while (n != 0) {
        if (n & 1u) {
            total_mul = total_mul * step_mul;
            total_add = total_add * step_mul + step_add;
        }
        step_add = step_add * step_mul + step_add;
        step_mul = step_mul * step_mul;
        n >>= 1;
    }
    seed_ = static_cast<int32_t>(total_mul * static_cast<uint32_t>(seed_) + total_add);
}

}  // namespace vantrel

#include "base/huge_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantrel {
namespace {

// A vector grows through heap blocks into mapped ones and shrinks back: every block must be
// handed back the way it was taken, and the records must survive each move.
TEST(HugeVector, KeepsItsRecordsAcrossTheMappedSize) {
    constexpr uint32_t kCount = 3 * (HugeBuffer::kHugePage / sizeof(uint32_t)) / 2;
    HugeVector<uint32_t> values;
    for (uint32_t k = 0; k < kCount; ++k) values.push_back(k * 2654435761u);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % HugeBuffer::kHugePage, 0u);
#endif
    const HugeVector<uint32_t> copy = values;
    values.resize(100);
    values.shrink_to_fit();
    ASSERT_EQ(copy.size(), kCount);
    for (uint32_t k = 0; k < kCount; ++k) ASSERT_EQ(copy[k], k * 2654435761u) << k;
    for (uint32_t k = 0; k < 100; ++k) ASSERT_EQ(values[k], k * 2654435761u) << k;
}

}  // namespace
}  // namespace vantrel

// Run counters and the closing report.
#pragma once

#include <cstdint>
#include <ostream>

#include "base/settings.h"

namespace vantrel {

// 64-bit counters: 32 bits overflow on ordinary large renders. Each render thread keeps its own
// and they are merged at the end, so the totals never depend on the thread count.
struct RunStatistics {
    int64_t object_count = 0;
    int64_t lamp_count = 0;
    int64_t group_count = 0;  // BEGIN_BBOX lists read; not in the report
    int64_t intersect_tests = 0;
    int64_t object_hits = 0;
    int64_t bbox_hits = 0;
    int64_t primary_rays = 0;
    int64_t lamp_rays = 0;
    int64_t secondary_rays = 0;
    int64_t pattern_checks = 0;

    void merge(const RunStatistics& other);
    bool operator==(const RunStatistics&) const = default;
};

// `to_terminal`: the output file's name is shown with its control characters escaped.
void print_statistics(std::ostream& out, const RunStatistics& stats, const RenderSettings& settings,
                      bool to_terminal);

}  // namespace vantrel

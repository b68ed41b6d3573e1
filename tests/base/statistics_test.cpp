/*
 * Checks the counters that a render collects and the text report made from them. One test fixes
 * the report byte for byte, including totals that the struct does not hold; the others walk the
 * counters to show that comparison and merge() take in each one, so partial counts can be added up
 * without loss.
 */
#include "base/statistics.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantrel {
namespace {

TEST(Statistics, ReportLayout) {
    RunStatistics stats;
    stats.object_count = 3;
    stats.lamp_count = 12345;            // wider than its field: printed whole
    stats.intersect_tests = 5000000000;  // beyond 32 bits
    stats.object_hits = 7;
    stats.bbox_hits = 2;
    // Totals in the report are sums of these counters: 12 + 4 + 1 gives the 17 rays traced, and 7
    // + 2 above gives the 9 intersections.
    stats.primary_rays = 12;
    stats.lamp_rays = 4;
    stats.secondary_rays = 1;
    stats.pattern_checks = 0;
    RenderSettings settings;
    settings.output_name = "OUT.TGA";
    std::ostringstream out;
    print_statistics(out, stats, settings, false);
    EXPECT_EQ(out.str(),
              "World Statistics:\n"
              "  Objects:         3\n"
              "  Lamps:        12345\n"
              "  Intersect tests         : 5000000000\n"
              "  Total Intersections     : 9       \n"
              "     Object intersections : 7       \n"
              "     Bbox   intersections : 2       \n"
              "  Rays traced             : 17      \n"
              "     Primary              : 12      \n"
              "     To lamps             : 4       \n"
              "     Refl. or Trans.      : 1       \n"
              "  Pattern match checks    : 0       \n"
              "\n"
              "  Image statistics:\n"
              "     X Resolution         : 640     \n"
              "     Y Resolution         : 480     \n"
              "     Aspect Ratio         : 0.7500  \n"
              "\n"
              "  Data sent to: OUT.TGA");
}

// Statistics compare equal only when every counter does: changing any one of them tells.
TEST(Statistics, EqualityLooksAtEveryCounter) {
    int64_t RunStatistics::*const counters[] = {
        &RunStatistics::object_count,   &RunStatistics::lamp_count,
        &RunStatistics::group_count,    &RunStatistics::intersect_tests,
        &RunStatistics::object_hits,    &RunStatistics::bbox_hits,
        &RunStatistics::primary_rays,   &RunStatistics::lamp_rays,
        &RunStatistics::secondary_rays, &RunStatistics::pattern_checks,
    };
    // Ten 8-byte counters must fill the struct exactly, so a new counter that is left out of the
    // table stops the build instead of going unchecked.
    static_assert(sizeof(counters) / sizeof(counters[0]) * sizeof(int64_t) ==
                  sizeof(RunStatistics));
    for (auto counter : counters) {
        // Both start at zero for each counter, so a difference can come only from the one set
        // below.
        RunStatistics a, b;
        EXPECT_EQ(a, b);
        b.*counter = 1;
        EXPECT_NE(a, b);
        a.merge(b);
        EXPECT_EQ(a, b);  // merging adds that counter and no other
    }
}

TEST(Statistics, MergeAddsEveryCounter) {
    RunStatistics a, b;
    a.intersect_tests = 5;
    a.pattern_checks = 1;
    b.intersect_tests = 7;
    b.lamp_rays = 2;
    a.merge(b);
    EXPECT_EQ(a.intersect_tests, 12);
    // Set in b alone, so it is a's zero plus 2.
    EXPECT_EQ(a.lamp_rays, 2);
    EXPECT_EQ(a.pattern_checks, 1);
}

}  // namespace
}  // namespace vantrel

/*
 * Sums run counters and prints them as a report with a fixed layout. merge folds one set of
 * counters into another; print_statistics only reads a set, together with the settings, and sends
 * its formatted lines through print.
 */
#include "driver/statistics.h"

#include <cinttypes>
#include <cstdio>

namespace vantrel {

// Object and lamp counts are added like the rest, so two sides that both counted the same 5
// objects give 10.
void RunStatistics::merge(const RunStatistics& other) {
    object_count += other.object_count;
    lamp_count += other.lamp_count;
    intersect_tests += other.intersect_tests;
    object_hits += other.object_hits;
    bbox_hits += other.bbox_hits;
    primary_rays += other.primary_rays;
    lamp_rays += other.lamp_rays;
    secondary_rays += other.secondary_rays;
    pattern_checks += other.pattern_checks;
}

namespace {
void print(std::ostream& out, const char* format, auto... values) {
    char line[160];
    const int length = std::snprintf(line, sizeof line, format, values...);
    // snprintf returns the length the whole text needed, so a result of 200 is cut to the 159
    // characters that line holds. A negative result, a formatting error, writes nothing.
    if (length > 0) out.write(line, std::min<int>(length, int(sizeof line) - 1));
}
}  // namespace

void print_statistics(std::ostream& out, const RunStatistics& s, const RenderSettings& settings) {
    print(out, "World Statistics:\n");
    print(out, "  Objects:      %4" PRId64 "\n", s.object_count);
    print(out, "  Lamps:        %4" PRId64 "\n", s.lamp_count);
    print(out, "  Intersect tests         : %-8" PRId64 "\n", s.intersect_tests);
    // Worked out here from its two parts: 30 object hits and 12 box hits print 42.
    print(out, "  Total Intersections     : %-8" PRId64 "\n", s.object_hits + s.bbox_hits);
    print(out, "     Object intersections : %-8" PRId64 "\n", s.object_hits);
    print(out, "     Bbox   intersections : %-8" PRId64 "\n", s.bbox_hits);
    print(out, "  Rays traced             : %-8" PRId64 "\n",
          s.primary_rays + s.lamp_rays + s.secondary_rays);
    print(out, "     Primary              : %-8" PRId64 "\n", s.primary_rays);
    print(out, "     To lamps             : %-8" PRId64 "\n", s.lamp_rays);
    print(out, "     Refl. or Trans.      : %-8" PRId64 "\n", s.secondary_rays);
    print(out, "  Pattern match checks    : %-8" PRId64 "\n\n", s.pattern_checks);
    print(out, "  Image statistics:\n");
    print(out, "     X Resolution         : %-8d\n", int(settings.x_resolution));
    print(out, "     Y Resolution         : %-8d\n", int(settings.y_resolution));
    print(out, "     Aspect Ratio         : %-8.4f\n", double(settings.aspect));
    // Goes straight to the stream, so a long name is not cut at print's limit; no newline follows.
    out << "\n  Data sent to: " << settings.output_name.value_or("(null)");
}

}  // namespace vantrel

/*
 * Adds up run counters and prints the closing report. Threads count into separate records, which
 * merge folds into one; print_statistics then writes that record together with the image settings.
 * The totals for intersections and rays are not stored but summed from their parts while printing,
 * so they cannot disagree with the lines below them.
 */
#include "base/statistics.h"

#include <cinttypes>
#include <cstdio>

#include "base/escape.h"

namespace vantrel {

// Plain sums, so the order of merging does not matter, but each record must be merged only once. A
// counter added to the struct needs a line here, or its per-thread counts are lost.
void RunStatistics::merge(const RunStatistics& other) {
    object_count += other.object_count;
    lamp_count += other.lamp_count;
    group_count += other.group_count;
    intersect_tests += other.intersect_tests;
    object_hits += other.object_hits;
    bbox_hits += other.bbox_hits;
    primary_rays += other.primary_rays;
    lamp_rays += other.lamp_rays;
    secondary_rays += other.secondary_rays;
    pattern_checks += other.pattern_checks;
}

namespace {
// Counts are left-aligned in eight columns; the object and lamp counts right-aligned in four.
void print_count(std::ostream& out, const char* label, int64_t value) {
    // Room for any 64-bit value, at most 20 characters with its sign. Eight is a minimum width: 42
    // is padded with six spaces, while a longer count prints in full.
    char text[32];
    std::snprintf(text, sizeof text, "%-8" PRId64, value);
    out << label << text << '\n';
}

void print_small_count(std::ostream& out, const char* label, int64_t value) {
    char text[32];
    // 7 prints as three spaces and the digit; 12345 widens the column rather than being cut.
    std::snprintf(text, sizeof text, "%4" PRId64, value);
    out << label << text << '\n';
}

void print_setting(std::ostream& out, const char* label, int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%-8d", value);
    out << label << text << '\n';
}
}  // namespace

void print_statistics(std::ostream& out, const RunStatistics& s, const RenderSettings& settings,
                      bool to_terminal) {
    out << "World Statistics:\n";
    print_small_count(out, "  Objects:      ", s.object_count);
    print_small_count(out, "  Lamps:        ", s.lamp_count);
    print_count(out, "  Intersect tests         : ", s.intersect_tests);
    // Hits on objects and on bounding boxes together: 30 and 12 print as 42, with the parts on the
    // next two lines.
    print_count(out, "  Total Intersections     : ", s.object_hits + s.bbox_hits);
    print_count(out, "     Object intersections : ", s.object_hits);
    print_count(out, "     Bbox   intersections : ", s.bbox_hits);
    print_count(out,
                "  Rays traced             : ", s.primary_rays + s.lamp_rays + s.secondary_rays);
    print_count(out, "     Primary              : ", s.primary_rays);
    print_count(out, "     To lamps             : ", s.lamp_rays);
    print_count(out, "     Refl. or Trans.      : ", s.secondary_rays);
    print_count(out, "  Pattern match checks    : ", s.pattern_checks);
    out << "\n  Image statistics:\n";
    print_setting(out, "     X Resolution         : ", settings.x_resolution);
    print_setting(out, "     Y Resolution         : ", settings.y_resolution);
    char aspect[32];
    // Four decimals, padded to eight columns: 0.75 becomes "0.7500" and two spaces. snprintf cuts
    // an extremely large ratio to fit the buffer.
    std::snprintf(aspect, sizeof aspect, "%-8.4f", double(settings.aspect));
    out << "     Aspect Ratio         : " << aspect << '\n';
    // The name as given, byte for byte, to a file or a pipe; a terminal gets no controls.
    const std::string name = settings.output_name.value_or("(null)");
    // The report ends without a newline, so whatever is printed next continues on this line.
    out << "\n  Data sent to: " << (to_terminal ? escape_controls(name) : name);
}

}  // namespace vantrel

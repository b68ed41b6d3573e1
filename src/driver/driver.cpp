#include "driver/driver.h"

#include "driver/diagnostics.h"

namespace vantrel {

// Placeholder until the reader, geometry and renderer land.
int run(int, const char* const*, std::istream&, std::ostream&, const RunOptions&) { return 0; }
void parse_command_line(int, const char* const*, RenderSettings&, std::ostream&) {}

}  // namespace vantrel

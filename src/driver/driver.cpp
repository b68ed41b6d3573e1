#include "driver/driver.h"

#include "driver/diagnostics.h"

namespace vantrel {

int run(int, const char* const*, std::istream&, std::ostream&) { return 0; }

}  // namespace vantrel

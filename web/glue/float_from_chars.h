// Emscripten's libc++ (before LLVM 17) has std::from_chars for integers only, and the scene
// reader parses numbers with the double overload. This declares that overload for such a
// library; it is force-included (-include) into the core's sources by build.sh, so the core
// compiles unchanged.
#pragma once

#include <charconv>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
namespace std {

// Decimal text only (optional '-', digits with an optional point, optional exponent), correctly
// rounded. Like the standard one: result_out_of_range, value untouched, when the number rounds
// to infinity or a non-zero number rounds to 0; denormals are in range.
from_chars_result from_chars(const char* first, const char* last, double& value,
                             chars_format format = chars_format::general);

}  // namespace std
#endif

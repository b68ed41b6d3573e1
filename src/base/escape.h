// User bytes made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// The text with every control character written as \xNN (two lower-case hex digits), so that a
// word of the scene or a path cannot clear, move or retitle the user's terminal. Controls are
// the C0 bytes (below 0x20), DEL, and C1: U+0080 to U+009F written in UTF-8 (both of its bytes
// escaped), and the bytes 0x80 to 0x9F outside a well-formed UTF-8 sequence, which terminals
// of 8-bit character sets obey. Every other byte stays as it is, well-formed UTF-8 and the
// backslash included.
std::string escape_controls(std::string_view text);

}  // namespace vantrel

// Error codes raised by more than one layer. Each layer's own codes are in its error_codes.h;
// a code has one name and one value (tests/error_codes_test.py).
#pragma once

namespace vantrel {

inline constexpr int kOutOfMemoryCode = 803;  // class 4: the scene outgrew the memory

}  // namespace vantrel

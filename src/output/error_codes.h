// The error codes of the picture's output, all class 7.
#pragma once

namespace vantrel {

inline constexpr int kOpenFailedCode = 804;   // no name, or the file cannot be opened
inline constexpr int kWriteFailedCode = 805;  // a write, the sync or the putting in place failed

}  // namespace vantrel

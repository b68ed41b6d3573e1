// The error codes of the command line and the run, grouped by the class each is raised with.
#pragma once

namespace vantrel {

// Class 2: an option without its value.
inline constexpr int kMissingXresCode = 3;
inline constexpr int kMissingYresCode = 5;
inline constexpr int kMissingAspectCode = 7;
inline constexpr int kMissingFocalLengthCode = 9;
inline constexpr int kMissingOutputCode = 10;
inline constexpr int kMissingSamplesCode = 12;

// Class 15: a refused value.
inline constexpr int kBadXresCode = 4;
inline constexpr int kBadYresCode = 6;
inline constexpr int kBadAspectOrFocalLengthCode = 8;
inline constexpr int kBadSamplesCode = 13;

// Class 22: an option or format we do not know.
inline constexpr int kUnknownOptionCode = 9;
inline constexpr int kUnknownFormatCode = 11;

// Class 7: a PNG without columns or rows.
inline constexpr int kEmptyPngCode = 807;

}  // namespace vantrel

// The error codes of the renderer, grouped by the class each is raised with.
#pragma once

namespace vantrel {

// Class 1: an observer whose view direction or UP leaves no usable axis.
inline constexpr int kDegenerateObserverCode = 2;

// Class 10: a scene without an observer.
inline constexpr int kNoObserverCode = 1;

// Class 13: a refractive index of zero, outside or of the surface.
inline constexpr int kZeroIndexCode = 603;

// Class 16: a pattern multiplier of zero.
inline constexpr int kZeroMultiplierCode = 1002;

// Class 6: impossible states. A lamp list or the sky holding a record of another kind.
inline constexpr int kLampKindCode = 601;
inline constexpr int kSkyKindCode = 606;
// A pattern reference that is not a definition, a shape test given another shape, a polygon
// without points, and a shape kind no test knows.
inline constexpr int kNotADefinitionCode = 1001;
inline constexpr int kNotARectangleCode = 1003;
inline constexpr int kNotACircleCode = 1004;
inline constexpr int kNotAPolygonCode = 1005;
inline constexpr int kNoPointsCode = 1006;
inline constexpr int kUnsupportedCode = 9999;

}  // namespace vantrel

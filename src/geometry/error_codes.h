// The error codes of the geometry layer, with the class each is raised with. An operation given
// a record of another kind (class 6) names the operation and the kind family.
#pragma once

namespace vantrel {

// Class 3: geometry that cannot be used.
inline constexpr int kNoUsableDeterminantCode = 700;
inline constexpr int kZeroSecondEdgeCode = 701;

// Class 6: extent of a record of another kind.
inline constexpr int kBoxExtentKindCode = 101;
inline constexpr int kSphereExtentKindCode = 102;
inline constexpr int kParallelogramExtentKindCode = 103;
inline constexpr int kTriangleExtentKindCode = 104;
inline constexpr int kRingExtentKindCode = 105;
inline constexpr int kQuadricExtentKindCode = 106;

// Class 6: intersection with a record of another kind.
inline constexpr int kBoxIntersectKindCode = 302;
inline constexpr int kRingIntersectKindCode = 304;
inline constexpr int kParallelogramIntersectKindCode = 306;
inline constexpr int kTriangleIntersectKindCode = 308;
inline constexpr int kSphereIntersectKindCode = 310;
inline constexpr int kQuadricIntersectKindCode = 312;

// Class 6: normal, surface position and preparation of a record of another kind.
inline constexpr int kSphereNormalKindCode = 501;
inline constexpr int kPlanarNormalKindCode = 502;
inline constexpr int kQuadricNormalKindCode = 503;
inline constexpr int kPlanarSurfaceKindCode = 702;
inline constexpr int kSphereSurfaceKindCode = 703;
inline constexpr int kSpherePrepareKindCode = 901;
inline constexpr int kPlanarPrepareKindCode = 902;
inline constexpr int kQuadricPrepareKindCode = 903;

// Class 6: offset and scale of a record of another kind.
inline constexpr int kBoxOffsetKindCode = 1302;
inline constexpr int kSphereScaleKindCode = 1401;
inline constexpr int kPlanarScaleKindCode = 1402;
inline constexpr int kQuadricScaleKindCode = 1403;
inline constexpr int kBoxScaleKindCode = 1404;

// Class 6: other impossible states.
inline constexpr int kCentreHasNoDirectionCode = 704;
// A record that is not a box has children: found while bounding the boxes, or while preparing.
inline constexpr int kChildOfNonBoxWhenBoundingCode = 801;
inline constexpr int kChildOfNonBoxWhenPreparingCode = 802;
// A kind asked for an operation it lacks (the `unsupported_operation` filler).
inline constexpr int kUnsupportedOperationCode = 9999;

}  // namespace vantrel

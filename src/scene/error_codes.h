// The error codes of the scene reader, grouped by the class each is raised with.
#pragma once

namespace vantrel {

// Class 1: a value out of range.
inline constexpr int kResolutionTooLargeCode = 244;
inline constexpr int kDitherTooLargeCode = 245;
inline constexpr int kScanTooLargeCode = 246;
inline constexpr int kTooDeepCode = 247;  // groups nested too deep, copies included
inline constexpr int kNumberTooLargeCode = 1507;

// Class 2: a statement without a required key.
inline constexpr int kSphereIncompleteCode = 212;
inline constexpr int kObserverIncompleteCode = 217;
inline constexpr int kTriangleIncompleteCode = 220;
inline constexpr int kRingIncompleteCode = 225;
inline constexpr int kParallelogramIncompleteCode = 228;
inline constexpr int kQuadricIncompleteCode = 231;
inline constexpr int kCircleIncompleteCode = 1103;
inline constexpr int kRectangleIncompleteCode = 1105;
inline constexpr int kPolygonTooFewPointsCode = 1108;
inline constexpr int kPatternIncompleteCode = 1110;
inline constexpr int kInstanceIncompleteCode = 1204;

// Class 3: a WORLD statement without objects.
inline constexpr int kEmptyWorldCode = 201;

// Class 5: syntax.
inline constexpr int kEmptyInstancesCode = 205;
inline constexpr int kEmptyBoxCode = 206;
inline constexpr int kUnknownStatementCode = 207;

// Class 6: the reader's own impossible states.
inline constexpr int kLampIncompleteCode = 241;
inline constexpr int kCopyFailedCode = 1206;

// Class 7: the scene could not be read.
inline constexpr int kUnreadableInputCode = 806;

// Class 8: no pattern of that name.
inline constexpr int kPatternUnknownCode = 1101;

// Class 11: a key the statement does not have.
inline constexpr int kDefaultUnknownKeyCode = 209;
inline constexpr int kSphereUnknownKeyCode = 211;
inline constexpr int kLampUnknownKeyCode = 214;
inline constexpr int kObserverUnknownKeyCode = 216;
inline constexpr int kTriangleUnknownKeyCode = 219;
inline constexpr int kSkyUnknownKeyCode = 222;
inline constexpr int kRingUnknownKeyCode = 224;
inline constexpr int kParallelogramUnknownKeyCode = 227;
inline constexpr int kQuadricUnknownKeyCode = 230;
inline constexpr int kCircleUnknownKeyCode = 1102;
inline constexpr int kRectangleUnknownKeyCode = 1104;
inline constexpr int kPolygonUnknownKeyCode = 1107;
inline constexpr int kPatternUnknownKeyCode = 1109;
inline constexpr int kInstanceUnknownKeyCode = 1203;

// Classes 14, 15 and 18 to 21: malformed values.
inline constexpr int kNotAFractionCode = 1501;    // class 14
inline constexpr int kNegativeCode = 1502;        // class 15
inline constexpr int kNoOpenParenCode = 1504;     // class 18
inline constexpr int kPointNotClosedCode = 1106;  // class 19
inline constexpr int kBadVectorCode = 1505;       // class 20
inline constexpr int kBadColorTripleCode = 1506;  // class 21

// Class 17: an INSTANCE_OF of no definition.
inline constexpr int kUnknownDefinitionCode = 1205;

}  // namespace vantrel

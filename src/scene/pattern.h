// Pattern definitions: one record layout for a definition, its shapes and a polygon's points.
#pragma once

#include <cstdint>

#include "base/color_info.h"

namespace vantrel {

enum ShapeKind : int16_t {
    SHAPE_DEFINITION = 0,
    SHAPE_RECTANGLE = 1,
    SHAPE_CIRCLE = 2,
    SHAPE_POLYGON = 3,
};

struct Pattern {
    int16_t shape_kind = SHAPE_DEFINITION;
    float x_size = 0.0f;  // definition: tile size
    float y_size = 0.0f;
    float start_x = 0.0f;  // rectangle corners; a polygon point's coordinates
    float start_y = 0.0f;
    float end_x = 0.0f;
    float end_y = 0.0f;
    float radius = 0.0f;  // circle
    ColorInfo color_info;
    const char* name = nullptr;       // definition only
    const Pattern* shapes = nullptr;  // definition: first shape (newest first)
    const Pattern* next = nullptr;    // next definition, or next shape of the same definition
    const Pattern* points = nullptr;  // polygon: first point; point: next point
};

}  // namespace vantrel

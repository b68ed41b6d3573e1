#include "base/diagnostics.h"
#include "base/numeric.h"
#include "render/error_codes.h"
#include "render/tracing.h"

namespace vantrel {

namespace {

// Index of the tile that holds coordinate `c`, with tiles of width `size`, and c's offset
// inside it. Indices are 16-bit, so far from the origin the shapes stop repeating. A tile of
// size 0 never repeats: the index is 0 (-1 below zero) and the offset is c itself.
float tile_offset(float c, float size) {
    int16_t index = size == 0.0f ? 0 : low16(to_int64(double(c) / size));
    if (c < 0.0f) index = low16(int64_t(index) - 1);
    return float(double(c) - double(index) * size);
}

bool shape_contains(float u, float v, const Pattern& shape) {
    switch (shape.shape_kind) {
        case SHAPE_RECTANGLE:
            return in_rectangle(u, v, shape);
        case SHAPE_CIRCLE:
            return in_circle(u, v, shape);
        case SHAPE_POLYGON:
            return in_polygon(u, v, shape);
        default:
            fatal_error(kProgrammerConfusion, kUnsupportedCode);
    }
}

}  // namespace

const Pattern* find_shape(RunStatistics& stats, const SceneObject& object, const Pattern* pattern,
                          const Vector& point, float xm, float ym) {
    if (pattern == nullptr) return nullptr;
    if (pattern->shape_kind != SHAPE_DEFINITION) {
        fatal_error(kProgrammerConfusion, kNotADefinitionCode);
    }
    if (xm == 0.0f || ym == 0.0f) fatal_error(kZeroMultiplier, kZeroMultiplierCode);

    float u = 0.0f;
    float v = 0.0f;
    pattern_position(object, point, u, v, 0);
    u = float(double(u) / xm);
    v = float(double(v) / ym);
    const float tile_u = tile_offset(u, pattern->x_size);
    const float tile_v = tile_offset(v, pattern->y_size);

    // Newest shape first, so where shapes overlap the one defined last wins.
    for (const Pattern* shape = pattern->shapes; shape != nullptr; shape = shape->next) {
        ++stats.pattern_checks;
        if (shape_contains(tile_u, tile_v, *shape)) return shape;
    }
    return nullptr;
}

const ColorInfo& pattern_color(RunStatistics& stats, const SceneObject& object,
                               const Vector& point) {
    const Pattern* shape =
        find_shape(stats, object, object.pattern, point, object.xmult, object.ymult);
    return shape != nullptr ? shape->color_info : *object.color_info;
}

bool in_rectangle(float u, float v, const Pattern& shape) {
    if (shape.shape_kind != SHAPE_RECTANGLE) fatal_error(kProgrammerConfusion, kNotARectangleCode);
    // Strict: the border belongs to the background.
    return shape.start_x < u && u < shape.end_x && shape.start_y < v && v < shape.end_y;
}

bool in_circle(float u, float v, const Pattern& shape) {
    if (shape.shape_kind != SHAPE_CIRCLE) fatal_error(kProgrammerConfusion, kNotACircleCode);
    // The circle touches the tile's lower and left edges; its rim belongs to it.
    const float du = float(double(u) - shape.radius);
    const float dv = float(double(v) - shape.radius);
    return double(du) * du + double(dv) * dv <= double(shape.radius) * shape.radius;
}

bool in_polygon(float u, float v, const Pattern& shape) {
    if (shape.shape_kind != SHAPE_POLYGON) fatal_error(kProgrammerConfusion, kNotAPolygonCode);
    const Pattern* first = shape.points;
    if (first == nullptr) fatal_error(kProgrammerConfusion, kNoPointsCode);

    // Even-odd rule over every edge, the last point joined back to the first.
    bool inside = false;
    for (const Pattern* point = first; point != nullptr; point = point->points) {
        const Pattern* following = point->points != nullptr ? point->points : first;
        if (edge_crosses(u, v, point->start_x, point->start_y, following->start_x,
                         following->start_y)) {
            inside = !inside;
        }
    }
    return inside;
}

bool edge_crosses(float u, float v, float x1, float y1, float x2, float y2) {
    const float a1 = float(double(x1) - u);
    const float a2 = float(double(x2) - u);
    const float b1 = float(double(y1) - v);
    const float b2 = float(double(y2) - v);
    if (b1 > 0.0f && b2 > 0.0f) return false;  // wholly above the point's line
    if (b1 < 0.0f && b2 < 0.0f) return false;  // wholly below
    if (a1 < 0.0f && a2 < 0.0f) return false;  // wholly to the left
    if (b1 != b2) {
        // An end exactly on the line counts as reached, so both edges meeting there cross.
        const float s = float(-double(b1) / (double(b2) - b1));
        const float x = float((double(a2) - a1) * s + a1);
        return x > 0.0f;
    }
    // The edge lies on the point's line: it crosses only when it ends at the point from
    // the left.
    return a1 <= 0.0f && a2 <= 0.0f;
}

}  // namespace vantrel

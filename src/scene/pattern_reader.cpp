// PATTERN definitions, their RECTANGLE, CIRCLE and POLYGON shapes, and lookup by name.
#include "base/diagnostics.h"
#include "scene/error_codes.h"
#include "scene/parameter_block.h"
#include "scene/scene_reader.h"

namespace vantrel {

namespace {

// A POINT entry "(" x y ")", prepended to the polygon's points.
void read_polygon_point(ReadState& state, Pattern& polygon) {
    SceneInput& input = state.input;
    input.expect_open_paren();
    Pattern* point = state.scene.new_pattern_record();
    point->start_x = float(input.read_number());
    point->start_y = float(input.read_number());
    // The point's own ")" has to be taken here; left in the input, it would end the whole polygon
    // block in read_parameter_block.
    if (!input.next_is_close_paren()) fatal_error(kRightParenExpected, kPointNotClosedCode);
    // Points end up in reverse order: P1, P2, P3 are linked P3, P2, P1.
    point->points = polygon.points;
    polygon.points = point;
}

}  // namespace

// Fills a new record key by key and links it into the scene only after the completeness test, so a
// reference can never find a half-read definition.
void read_pattern_statement(ReadState& state) {
    SceneInput& input = state.input;
    Pattern* definition = state.scene.new_pattern_record();
    definition->shape_kind = SHAPE_DEFINITION;
    bool has_x_size = false;
    bool has_y_size = false;
    // The null surface means that a definition takes no surface keys of its own; they belong
    // inside its shapes' blocks.
    read_parameter_block(input, nullptr, kPatternUnknownKeyCode, [&](const Token& key) {
        if (key == "X_SIZE") {
            definition->x_size = float(input.read_number());
            has_x_size = true;
        } else if (key == "Y_SIZE") {
            definition->y_size = float(input.read_number());
            has_y_size = true;
        } else if (key == "NAME") {
            definition->name = read_name(state);
        } else if (Pattern* shape = read_shape_statement(state, key)) {
            // Newest first: where shapes overlap, the one written last wins.
            shape->next = definition->shapes;
            definition->shapes = shape;
        } else {
            return false;
        }
        return true;
    });
    // The sizes are tested by flag, so a written 0 counts as given. The name and the shape list
    // start as null, so their pointers serve as the test.
    if (!has_x_size || !has_y_size || !definition->name || !definition->shapes) {
        fatal_error(kTooFewParameters, kPatternIncompleteCode);
    }
    // No test for a name already defined: the newer definition hides the older one.
    state.scene.define_pattern(definition);
}

// Reads the block of the shape that the keyword names. For another keyword it returns null with no
// input consumed, which lets read_pattern_statement report the key as unknown.
Pattern* read_shape_statement(ReadState& state, const Token& keyword) {
    if (keyword == "RECTANGLE") return read_rectangle(state);
    if (keyword == "CIRCLE") return read_circle(state);
    if (keyword == "POLYGON") return read_polygon(state);
    return nullptr;
}

// A shape record of the given kind, its attributes read from its block. `own_key` handles the
// shape's own keys.
template <typename OwnKey>
Pattern* read_shape(ReadState& state, ShapeKind kind, int undefined_code, OwnKey&& own_key) {
    Pattern* shape = state.scene.new_pattern_record();
    shape->shape_kind = kind;
    // Each shape starts from its own copy of the defaults, so a surface key in one shape does not
    // carry over to the next.
    ColorInfo color_info = state.default_color_info;
    read_parameter_block(state.input, &color_info, undefined_code,
                         [&](const Token& key) { return own_key(*shape, key); });
    // Pattern holds its attributes by value, unlike scene objects, which point to a record shared
    // through the pool.
    shape->color_info = color_info;
    return shape;
}

Pattern* read_rectangle(ReadState& state) {
    SceneInput& input = state.input;
    bool seen[4] = {};
    Pattern* shape = read_shape(
        state, SHAPE_RECTANGLE, kRectangleUnknownKeyCode, [&](Pattern& r, const Token& key) {
            // Both arrays and seen use the same index, so their order must match: END_X is found
            // at i = 2, writes r.end_x and sets seen[2]. Corners are stored as written, with no
            // swap when a start exceeds its end.
            float* const fields[4] = {&r.start_x, &r.start_y, &r.end_x, &r.end_y};
            const char* const names[4] = {"START_X", "START_Y", "END_X", "END_Y"};
            for (int i = 0; i < 4; ++i) {
                if (key == names[i]) {
                    *fields[i] = float(input.read_number());
                    seen[i] = true;
                    return true;
                }
            }
            return false;
        });
    if (!(seen[0] && seen[1] && seen[2] && seen[3]))
        fatal_error(kTooFewParameters, kRectangleIncompleteCode);
    return shape;
}

// The lambda sets has_radius while read_shape runs the block, so the flag can be tested only after
// that call returns.
Pattern* read_circle(ReadState& state) {
    bool has_radius = false;
    Pattern* shape = read_shape(state, SHAPE_CIRCLE, kCircleUnknownKeyCode,
                                [&](Pattern& circle, const Token& key) {
                                    if (!(key == "RADIUS")) return false;
                                    circle.radius = require_nonnegative(state.input.read_number());
                                    has_radius = true;
                                    return true;
                                });
    if (!has_radius) fatal_error(kTooFewParameters, kCircleIncompleteCode);
    return shape;
}

// POINT is the one key here whose repeats add up instead of replacing the earlier value. Entries
// are counted without comparing coordinates, so three equal points pass the test while two
// different ones do not.
Pattern* read_polygon(ReadState& state) {
    int point_count = 0;
    Pattern* shape = read_shape(state, SHAPE_POLYGON, kPolygonUnknownKeyCode,
                                [&](Pattern& polygon, const Token& key) {
                                    if (!(key == "POINT")) return false;
                                    read_polygon_point(state, polygon);
                                    ++point_count;
                                    return true;
                                });
    if (point_count < 3) fatal_error(kTooFewParameters, kPolygonTooFewPointsCode);
    return shape;
}

// Returns null for an unknown name, where read_pattern_reference treats it as a fatal error.
const Pattern* find_pattern(const Scene& scene, std::string_view name) {
    return scene.find_pattern(name);
}

// Finds only definitions already read, so a pattern must be defined before it is used. A later
// definition of the same name does not affect a pointer returned here.
const Pattern* read_pattern_reference(ReadState& state) {
    // Looked up straight from the token: the name itself is not kept.
    Token token;
    state.input.read_token(token);
    // name_key cuts the token at its first NUL, the same way the index forms its keys, so both
    // sides compare alike.
    const Pattern* pattern = state.scene.find_pattern(name_key(token.text));
    if (!pattern) fatal_error(kPatternNotFound, kPatternUnknownCode);
    return pattern;
}

}  // namespace vantrel

// PATTERN definitions, their RECTANGLE, CIRCLE and POLYGON shapes, and lookup by name.
#include <cstring>

#include "driver/diagnostics.h"
#include "scene/scene_reader.h"

namespace vantrel {

namespace {

// Names compare as C strings do: up to the first NUL.
std::string_view c_string_view(const char* text) {
    return {text, std::strlen(text)};
}

// A POINT entry "(" x y ")", prepended to the polygon's points.
void read_polygon_point(ReadState& state, Pattern& polygon) {
    SceneInput& input = state.input;
    input.expect_open_paren();
    Pattern* point = state.scene.new_pattern_record();
    point->start_x = float(input.read_number());
    point->start_y = float(input.read_number());
    if (!input.next_is_close_paren()) fatal_error(kRightParenExpected, 1106);
    point->points = polygon.points;
    polygon.points = point;
}

}  // namespace

void read_pattern_statement(ReadState& state) {
    SceneInput& input = state.input;
    input.expect_open_paren();
    Pattern* definition = state.scene.new_pattern_record();
    definition->shape_kind = SHAPE_DEFINITION;
    bool has_x_size = false;
    bool has_y_size = false;
    Token key;
    while (!input.at_end_of_input()) {
        input.read_token(key);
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
        } else if (key == ")") {
            break;
        } else {
            fatal_error(kUndefinedParameter, 1109);
        }
    }
    if (!has_x_size || !has_y_size || !definition->name || !definition->shapes) {
        fatal_error(kTooFewParameters, 1110);
    }
    // No test for a name already defined: the newer definition hides the older one.
    definition->next = state.scene.pattern_list;
    state.scene.pattern_list = definition;
}

Pattern* read_shape_statement(ReadState& state, const Token& keyword) {
    if (keyword == "RECTANGLE") return read_rectangle(state);
    if (keyword == "CIRCLE") return read_circle(state);
    if (keyword == "POLYGON") return read_polygon(state);
    return nullptr;
}

Pattern* read_rectangle(ReadState& state) {
    SceneInput& input = state.input;
    Pattern* shape = state.scene.new_pattern_record();
    shape->shape_kind = SHAPE_RECTANGLE;
    ColorInfo color_info = state.default_color_info;
    input.expect_open_paren();
    bool seen[4] = {};
    Token key;
    while (!input.at_end_of_input()) {
        input.read_token(key);
        if (read_color_info_key(input, key, color_info)) continue;
        if (key == "START_X") {
            shape->start_x = float(input.read_number());
            seen[0] = true;
        } else if (key == "START_Y") {
            shape->start_y = float(input.read_number());
            seen[1] = true;
        } else if (key == "END_X") {
            shape->end_x = float(input.read_number());
            seen[2] = true;
        } else if (key == "END_Y") {
            shape->end_y = float(input.read_number());
            seen[3] = true;
        } else if (key == ")") {
            break;
        } else {
            fatal_error(kUndefinedParameter, 1104);
        }
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3])) fatal_error(kTooFewParameters, 1105);
    shape->color_info = color_info;
    return shape;
}

Pattern* read_circle(ReadState& state) {
    SceneInput& input = state.input;
    Pattern* shape = state.scene.new_pattern_record();
    shape->shape_kind = SHAPE_CIRCLE;
    ColorInfo color_info = state.default_color_info;
    input.expect_open_paren();
    bool has_radius = false;
    Token key;
    while (!input.at_end_of_input()) {
        input.read_token(key);
        if (read_color_info_key(input, key, color_info)) continue;
        if (key == "RADIUS") {
            shape->radius = require_nonnegative(input.read_number());
            has_radius = true;
        } else if (key == ")") {
            break;
        } else {
            fatal_error(kUndefinedParameter, 1102);
        }
    }
    if (!has_radius) fatal_error(kTooFewParameters, 1103);
    shape->color_info = color_info;
    return shape;
}

Pattern* read_polygon(ReadState& state) {
    SceneInput& input = state.input;
    Pattern* shape = state.scene.new_pattern_record();
    shape->shape_kind = SHAPE_POLYGON;
    ColorInfo color_info = state.default_color_info;
    input.expect_open_paren();
    int point_count = 0;
    Token key;
    while (!input.at_end_of_input()) {
        input.read_token(key);
        if (read_color_info_key(input, key, color_info)) continue;
        if (key == "POINT") {
            read_polygon_point(state, *shape);
            ++point_count;
        } else if (key == ")") {
            break;
        } else {
            fatal_error(kUndefinedParameter, 1107);
        }
    }
    if (point_count < 3) fatal_error(kTooFewParameters, 1108);
    shape->color_info = color_info;
    return shape;
}

const Pattern* find_pattern(const Scene& scene, std::string_view name) {
    for (const Pattern* p = scene.pattern_list; p; p = p->next) {
        if (p->name && c_string_view(p->name) == name) return p;
    }
    return nullptr;
}

const Pattern* read_pattern_reference(ReadState& state) {
    // Looked up straight from the token: the name itself is not kept.
    Token token;
    state.input.read_token(token);
    const Pattern* pattern = find_pattern(state.scene, c_string_view(token.text));
    if (!pattern) fatal_error(kPatternNotFound, 1101);
    return pattern;
}

}  // namespace vantrel

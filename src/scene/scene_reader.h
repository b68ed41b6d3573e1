// The grammar of the scene language: object lists, groups, the instance block and every
// statement that is not a primitive. `read_world` is the one entry point of the reader.
#pragma once

#include "scene/read_state.h"

namespace vantrel {

// Reads the whole scene into state.scene. Failures carry the input line at which they were
// found; the line is 1 while reading and -1 afterwards.
void read_world(ReadState& state);

// Reads one list up to its closing keyword or the end of the input; returns its first object
// (the last one read), or null for an empty list.
SceneObject* read_object_list(ReadState& state);

// Runs the settings statement the keyword starts; false when the keyword starts none.
bool read_setting_statement(ReadState& state, const Token& keyword);
// Runs the object statement the keyword starts and returns the new, unlinked object; null when
// the keyword starts none.
SceneObject* read_object_statement(ReadState& state, const Token& keyword);
void read_default_statement(ReadState& state);

// Lamps, the observer and the sky.
// False when the position, RADIUS or DIST is missing; nothing is created then.
bool read_lamp_statement(ReadState& state);
void read_observer_statement(ReadState& state);
void read_sky_statement(ReadState& state);
void add_lamp(Scene& scene, SceneObject* lamp);

// Pattern definitions and their shapes.
void read_pattern_statement(ReadState& state);
// The shape the keyword names ("RECTANGLE", "CIRCLE", "POLYGON"), or null without reading.
Pattern* read_shape_statement(ReadState& state, const Token& keyword);
Pattern* read_rectangle(ReadState& state);
Pattern* read_circle(ReadState& state);
Pattern* read_polygon(ReadState& state);
// The newest definition with exactly this name, or null.
const Pattern* find_pattern(const Scene& scene, std::string_view name);

}  // namespace vantrel

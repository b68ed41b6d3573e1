// LAMP, OBSERVER and SKY: what lights the scene, where it is seen from, what lies behind it.
#include "base/diagnostics.h"
#include "scene/error_codes.h"
#include "scene/parameter_block.h"
#include "scene/scene_reader.h"

namespace vantrel {

namespace {

constexpr ColorTriple kWhite{255, 255, 255};
}  // namespace

// Puts the lamp at the front, so the list runs newest first: lamps read as A, B, C are linked C,
// B, A. The lamp's own next pointer is overwritten, so it must not be in another list.
void add_lamp(Scene& scene, SceneObject* lamp) {
    lamp->next = scene.lamp_list;
    scene.lamp_list = lamp;
}

// Collects the keys in locals and creates the lamp only once position, radius and distance have
// all been seen. A false return therefore leaves the lamp list and lamp_count as they were, and
// the caller decides what a missing key means.
bool read_lamp_statement(ReadState& state) {
    SceneInput& input = state.input;
    // A lamp's colour is its AMB, white unless given; the default attributes do not apply.
    ColorInfo light;
    light.amb = kWhite;
    Vector position;
    float radius = 0.0f;
    float distance = 0.0f;
    bool has_position = false;
    bool has_radius = false;
    bool has_distance = false;

    read_parameter_block(input, &light, kLampUnknownKeyCode, [&](const Token& key) {
        if (is_position_key(key)) {
            input.read_vector(position);
            has_position = true;
        } else if (key == "RADIUS") {
            radius = require_nonnegative(input.read_number());
            has_radius = true;
        } else if (key == "DIST") {
            distance = require_nonnegative(input.read_number());
            has_distance = true;
        } else {
            return false;
        }
        return true;
    });
    // The flags record that a key was given, whatever its value; the initial zeros of radius and
    // distance would not show that.
    if (!has_position || !has_radius || !has_distance) return false;

    light.diff = kWhite;  // whatever the statement said
    SceneObject* lamp = state.scene.create_object(KIND_LAMP);
    lamp->location = position;
    set_lamp_size(*lamp, radius, distance);
    lamp->color_info = state.scene.share_color_info(light);
    add_lamp(state.scene, lamp);
    ++state.stats.lamp_count;
    return true;
}

// The surface attributes are the current defaults and cannot be set here: with a null surface,
// keys such as AMB reach the lambda, which refuses them as unknown. UP may be left out and is then
// the y axis.
void read_observer_statement(ReadState& state) {
    SceneInput& input = state.input;
    const ColorInfo color_info = state.default_color_info;
    Vector position;
    Vector look_at;
    Vector up{0.0f, 1.0f, 0.0f};
    bool has_position = false;
    bool has_look_at = false;

    read_parameter_block(input, nullptr, kObserverUnknownKeyCode, [&](const Token& key) {
        if (is_position_key(key)) {
            input.read_vector(position);
            has_position = true;
        } else if (key == "LOOKAT") {
            input.read_vector(look_at);
            has_look_at = true;
        } else if (key == "UP") {
            input.read_vector(up);
        } else {
            return false;
        }
        return true;
    });
    if (!has_position || !has_look_at) fatal_error(kTooFewParameters, kObserverIncompleteCode);

    SceneObject* observer = state.scene.create_object(KIND_OBSERVER);
    observer->location = position;
    // Computed after the block because POS and LOOKAT may come in either order. The difference
    // keeps its length: POS 0 0 -5 with LOOKAT 0 0 0 gives (0, 0, 5).
    vec_sub(view_direction(*observer), look_at, position);
    up_direction(*observer) = up;
    observer->color_info = state.scene.share_color_info(color_info);
    state.scene.observer = observer;  // a later OBSERVER replaces this one
}

// No key is required, so an empty block still makes a sky with the default attributes. Surface
// keys change only the local copy of those defaults.
void read_sky_statement(ReadState& state) {
    SceneInput& input = state.input;
    ColorInfo color_info = state.default_color_info;
    read_parameter_block(input, &color_info, kSkyUnknownKeyCode, [&](const Token& key) {
        // The two colours belong to the scene, not to this record: a later SKY keeps them.
        if (key == "ZENITH") {
            input.read_color_triple(state.scene.zenith_color);
        } else if (key == "HORIZ" || key == "HORIZON") {
            input.read_color_triple(state.scene.horizon_color);
        } else {
            return false;
        }
        return true;
    });
    SceneObject* sky = state.scene.create_object(KIND_SKY);
    sky->color_info = state.scene.share_color_info(color_info);
    // Just one sky is current: a later statement puts its record in place of this one.
    state.scene.sky = sky;
}

}  // namespace vantrel

// The five primitive statements: SPHERE, PARALLELOGRAM, TRIANGLE, RING and QUADRATIC.
#include "scene/primitive_reader.h"

#include "base/diagnostics.h"
#include "scene/error_codes.h"
#include "scene/parameter_block.h"
#include "scene/read_state.h"

namespace vantrel {

namespace {

// Required keys, one bit each.
enum RequiredKey : unsigned {
    kPosition = 1u << 0,
    kRadius = 1u << 1,
    kV1 = 1u << 2,
    kV2 = 1u << 3,
    kRad1 = 1u << 4,
    kRad2 = 1u << 5,
    kA = 1u << 6,
    kB = 1u << 7,
    kC = 1u << 8,
    kD = 1u << 9,
};

// Everything a primitive statement collects before its object is created: the record itself,
// filled as the keys are read, its attributes (shared once complete) and the required keys
// seen so far.
struct PrimitiveValues {
    SceneObject fields;
    ColorInfo surface;
    unsigned seen = 0;
};

// Error codes of one statement: a key it does not have, a required key missing.
struct StatementCodes {
    int undefined_key;
    int too_few;
};
constexpr StatementCodes kSphereCodes{kSphereUnknownKeyCode, kSphereIncompleteCode};
constexpr StatementCodes kTriangleCodes{kTriangleUnknownKeyCode, kTriangleIncompleteCode};
constexpr StatementCodes kRingCodes{kRingUnknownKeyCode, kRingIncompleteCode};
constexpr StatementCodes kParallelogramCodes{kParallelogramUnknownKeyCode,
                                             kParallelogramIncompleteCode};
constexpr StatementCodes kQuadricCodes{kQuadricUnknownKeyCode, kQuadricIncompleteCode};

// The keys every primitive accepts. Returns false when the key is not one of them.
bool read_common_key(ReadState& state, const Token& key, PrimitiveValues& values) {
    SceneInput& input = state.input;
    if (is_position_key(key)) {
        input.read_vector(values.fields.location);
        values.seen |= kPosition;
    } else if (key == "PATTERN") {
        values.fields.pattern = read_pattern_reference(state);
    } else if (key == "REMOVE") {
        values.fields.remove_pattern = read_pattern_reference(state);
    } else if (key == "XMULT") {
        values.fields.xmult = require_nonnegative(input.read_number());
    } else if (key == "YMULT") {
        values.fields.ymult = require_nonnegative(input.read_number());
    } else if (key == "NAME") {
        values.fields.name = read_name(state);
    } else {
        return false;
    }
    return true;
}

// The statement loop shared by all five readers: surface keys, common keys, then the
// statement's own keys through `own_key` (which returns whether it took the key).
template <typename OwnKey>
void read_primitive_block(ReadState& state, PrimitiveValues& values, unsigned required,
                          StatementCodes codes, OwnKey own_key) {
    read_parameter_block(state.input, &values.surface, codes.undefined_key, [&](const Token& key) {
        return read_common_key(state, key, values) || own_key(key);
    });
    if ((values.seen & required) != required) fatal_error(kTooFewParameters, codes.too_few);
}

SceneObject* create_primitive(ReadState& state, ObjectKind kind, const PrimitiveValues& values) {
    SceneObject* object = state.scene.create_object(kind, values.fields);
    object->color_info = state.scene.share_color_info(values.surface);
    ++state.stats.object_count;
    return object;
}

// V1 / VECT1 and V2 / VECT2, shared by the planar statements.
bool read_edge_key(SceneInput& input, const Token& key, PrimitiveValues& values) {
    if (key == "V1" || key == "VECT1") {
        input.read_vector(first_edge(values.fields));
        values.seen |= kV1;
    } else if (key == "V2" || key == "VECT2") {
        input.read_vector(second_edge(values.fields));
        values.seen |= kV2;
    } else {
        return false;
    }
    return true;
}

PrimitiveValues start_values(const ReadState& state) {
    PrimitiveValues values;
    values.surface = state.default_color_info;
    values.fields.xmult = 1.0f;
    values.fields.ymult = 1.0f;
    return values;
}

// A parallelogram and a triangle differ only in kind and codes.
SceneObject* read_planar(ReadState& state, ObjectKind kind, StatementCodes codes) {
    PrimitiveValues values = start_values(state);
    read_primitive_block(state, values, kPosition | kV1 | kV2, codes,
                         [&](const Token& key) { return read_edge_key(state.input, key, values); });
    return create_primitive(state, kind, values);
}

}  // namespace

SceneObject* read_sphere(ReadState& state) {
    PrimitiveValues values = start_values(state);
    read_primitive_block(state, values, kPosition | kRadius, kSphereCodes, [&](const Token& key) {
        if (!(key == "RADIUS")) return false;
        set_sphere_radius(values.fields, require_nonnegative(state.input.read_number()));
        values.seen |= kRadius;
        return true;
    });
    return create_primitive(state, KIND_SPHERE, values);
}

SceneObject* read_parallelogram(ReadState& state) {
    return read_planar(state, KIND_PARALLELOGRAM, kParallelogramCodes);
}

SceneObject* read_triangle(ReadState& state) {
    return read_planar(state, KIND_TRIANGLE, kTriangleCodes);
}

SceneObject* read_ring(ReadState& state) {
    PrimitiveValues values = start_values(state);
    const unsigned required = kPosition | kV1 | kV2 | kRad1 | kRad2;
    read_primitive_block(state, values, required, kRingCodes, [&](const Token& key) {
        if (read_edge_key(state.input, key, values)) return true;
        if (key == "RAD_1") {
            inner_radius(values.fields) = require_nonnegative(state.input.read_number());
            values.seen |= kRad1;
        } else if (key == "RAD_2") {
            outer_radius(values.fields) = require_nonnegative(state.input.read_number());
            values.seen |= kRad2;
        } else {
            return false;
        }
        return true;
    });
    // The axes are unit length from here on; instancing scales these unit axes.
    vec_normalize(first_edge(values.fields));
    vec_normalize(second_edge(values.fields));
    return create_primitive(state, KIND_RING, values);
}

SceneObject* read_quadric(ReadState& state) {
    PrimitiveValues values = start_values(state);
    values.fields.lower = Vector{-10.0f, -10.0f, -10.0f};
    values.fields.upper = Vector{10.0f, 10.0f, 10.0f};
    quadric_axis(values.fields) = Vector{0.0f, 1.0f, 0.0f};  // made unit length when prepared
    const unsigned required = kPosition | kA | kB | kC | kD;
    read_primitive_block(state, values, required, kQuadricCodes, [&](const Token& key) {
        SceneInput& input = state.input;
        Vector& coefficients = quadric_coefficients(values.fields);
        // Coefficients and clipping limits take any sign.
        struct NumberKey {
            const char* keyword;
            float* destination;
            unsigned seen;
        };
        const NumberKey number_keys[] = {
            {"A", &coefficients.x, kA},           {"B", &coefficients.y, kB},
            {"C", &coefficients.z, kC},           {"D", &quadric_constant(values.fields), kD},
            {"XMIN", &values.fields.lower.x, 0u}, {"XMAX", &values.fields.upper.x, 0u},
            {"YMIN", &values.fields.lower.y, 0u}, {"YMAX", &values.fields.upper.y, 0u},
            {"ZMIN", &values.fields.lower.z, 0u}, {"ZMAX", &values.fields.upper.z, 0u},
        };
        for (const NumberKey& number_key : number_keys) {
            if (key == number_key.keyword) {
                *number_key.destination = float(input.read_number());
                values.seen |= number_key.seen;
                return true;
            }
        }
        if (!(key == "DIR")) return false;
        input.read_vector(quadric_axis(values.fields));
        return true;
    });
    return create_primitive(state, KIND_QUADRATIC, values);
}

}  // namespace vantrel

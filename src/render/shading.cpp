#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/diagnostics.h"
#include "base/numeric.h"
#include "render/error_codes.h"
#include "render/tracing.h"

namespace vantrel {

namespace {

// A specular highlight needs the reflected lamp direction to point at least this much
// toward the viewer.
constexpr float kMinSpecular = 0.001f;

// Dither on a component below this only brightens it.
constexpr int32_t kDarkComponent = 10;

// Components are 32-bit; sums are formed in 64 bits and saturate, so a pathological scene
// (a lamp almost touching a surface) cannot overflow.
int32_t saturate(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

void add_to(int32_t& component, int64_t amount) {
    component = saturate(int64_t(component) + amount);
}

int32_t largest(const ColorTriple& c) {
    return std::max({c.red, c.green, c.blue});
}

bool below_threshold(const ColorTriple& c, int32_t limit) {
    return c.red < limit && c.green < limit && c.blue < limit;
}

float length_of(const Vector& v) {
    return float(std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z));
}

void add_ambient(ColorTriple& result, const ColorInfo& ci) {
    add_to(result.red, int64_t(ci.amb.red) * ci.diff.red / 255);
    add_to(result.green, int64_t(ci.amb.green) * ci.diff.green / 255);
    add_to(result.blue, int64_t(ci.amb.blue) * ci.diff.blue / 255);
}

// Diffuse and specular light of every lamp that the point sees. Light falls off as DIST over
// the distance, not its square.
void add_lamps(RenderState& state, ColorTriple& result, const ColorInfo& ci, const Vector& n,
               const Vector& point, const Ray& ray, PrimaryCast primary) {
    if (state.scene.lamp_list == nullptr) return;
    Ray& shadow = state.shadow_ray;
    shadow.origin = point;
    const bool diffuse = ci.diff.red > 0 || ci.diff.green > 0 || ci.diff.blue > 0;

    int number = 0;
    for (const SceneObject* lamp = state.scene.lamp_list; lamp != nullptr;
         lamp = lamp->next, ++number) {
        if (lamp->kind != KIND_LAMP) fatal_error(kProgrammerConfusion, kLampKindCode);
        // Not normalised: the lamp itself lies at t = 1.
        vec_sub(shadow.direction, lamp->location, point);
        LightFilter filter;
        if (state.settings.shadows) {
            // A primary ray's packet may have gathered this shadow ray's candidates.
            RayPacket* gathered = primary.packet != nullptr
                                      ? primary.packet->shadows_toward(number, primary.ray, shadow)
                                      : nullptr;
            const Hit blocker =
                cast_ray(state, state.scene.world, shadow, true, &filter, {gathered, primary.ray});
            ++state.stats.lamp_rays;
            if (blocker.object != nullptr) continue;
        }

        const Vector& to_lamp = shadow.direction;
        const float d2 = float(double(to_lamp.x) * to_lamp.x + double(to_lamp.y) * to_lamp.y +
                               double(to_lamp.z) * to_lamp.z);
        Vector l = to_lamp;
        vec_normalize(l);
        const float dist = lamp_distance(*lamp);
        const ColorTriple& light = lamp->color_info->amb;

        if (diffuse) {
            const float c = float(vec_dot(n, l));
            if (c > 0.0f) {
                const float k = float(double(dist) * c / std::sqrt(double(d2)));
                add_to(result.red,
                       to_int(double(light.red) * filter.red * k * ci.diff.red / 255.0));
                add_to(result.green,
                       to_int(double(light.green) * filter.green * k * ci.diff.green / 255.0));
                add_to(result.blue,
                       to_int(double(light.blue) * filter.blue * k * ci.diff.blue / 255.0));
            }
        }
        // The highlight ignores the surface colour and whether the diffuse term applied; the
        // viewing ray is not normalised, so a long primary ray brightens it.
        if (ci.reflect > 0) {
            vec_negate(l, l);
            Vector reflected;
            vec_reflect(reflected, l, n);
            const float c = float(-vec_dot(ray.direction, reflected));
            if (c > kMinSpecular) {
                // The power is taken in double and not narrowed before the division.
                float s =
                    float(std::pow(double(c), double(ci.sreflect)) * dist / std::sqrt(double(d2)));
                s = float(double(ci.reflect) / 255.0 * s);
                add_to(result.red, to_int(double(s) * filter.red * light.red));
                add_to(result.green, to_int(double(s) * filter.green * light.green));
                add_to(result.blue, to_int(double(s) * filter.blue * light.blue));
            }
        }
    }
}

// Counts a secondary ray and traces it, unless it lies past the recursion bounds: then its
// node is black.
void trace_secondary(RenderState& state, const Ray& ray, float weight) {
    throw_if_stopped(state.stop);
    ++state.stats.secondary_rays;
    ++state.secondary_in_pixel;
    if (state.depth >= kMaxRayDepth || state.secondary_in_pixel > kMaxSecondaryRaysPerPixel) {
        state.tape.emplace_back();
        return;
    }
    ++state.depth;
    trace_ray(state, ray, weight, PrimaryCast{});
    --state.depth;
}

// The refracted ray: only the component of the direction along the surface is scaled by the
// ratio of the indices; there is no total internal reflection.
void add_transmission(RenderState& state, size_t node, const ColorInfo& ci, const Vector& n,
                      const Vector& point, const Ray& ray, float weight) {
    const RenderSettings& settings = state.settings;
    if (below_threshold(ci.trans, settings.color_threshold)) return;
    if (settings.outside_index == 0.0f || ci.index == 0.0f) {
        fatal_error(kZeroIndex, kZeroIndexCode);
    }

    const bool exit = ray.inside;
    float ratio = 0.0f;
    float path_length = 0.0f;
    if (exit) {
        ratio = float(double(ci.index) / settings.outside_index);
        Vector path;
        vec_sub(path, point, state.entry_point);
        path_length = length_of(path);
    } else {
        ratio = float(double(settings.outside_index) / ci.index);
        state.entry_point = point;
    }

    Ray transmitted;
    transmitted.origin = point;
    transmitted.inside = !exit;
    Vector incoming;
    vec_negate(incoming, ray.direction);
    const float c = float(vec_dot(n, incoming));
    Vector along_surface;
    vec_combine(along_surface, -c, n, 1.0f, incoming);
    vec_scale(along_surface, float(1.0 - double(ratio)));
    vec_add(transmitted.direction, ray.direction, along_surface);
    vec_normalize(transmitted.direction);
    const float child_weight = float(double(largest(ci.trans)) * weight / 255.0);

    TapeNode& record = state.tape[node];
    record.children |= TapeNode::kTransmitted;
    if (exit) {
        record.children |= TapeNode::kExit;
        record.path_length = path_length;
    }
    trace_secondary(state, transmitted, child_weight);
}

void add_mirror(RenderState& state, size_t node, const ColorInfo& ci, const Vector& n,
                const Vector& point, const Ray& ray, float weight) {
    if (below_threshold(ci.mirror, state.settings.color_threshold)) return;

    Ray mirrored;
    mirrored.origin = point;
    vec_reflect(mirrored.direction, ray.direction, n);
    // A mirror ray stays on the side of the surface its parent travelled.
    mirrored.inside = ray.inside;
    const float child_weight = float(double(largest(ci.mirror)) * weight / 255.0);

    state.tape[node].children |= TapeNode::kMirrored;
    trace_secondary(state, mirrored, child_weight);
}

// The sky's gradient from horizon (horizontal rays) to zenith (vertical rays, up or down).
void sky_color(RenderState& state, const Ray& ray, size_t node) {
    const SceneObject* sky = state.scene.sky;
    if (sky == nullptr) return;  // black, and not dithered
    if (sky->kind != KIND_SKY) fatal_error(kProgrammerConfusion, kSkyKindCode);

    const Vector& d = ray.direction;
    const float l2 = float(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    const float a = float(double(d.y) * d.y / l2);
    const float b = float((double(d.x) * d.x + double(d.z) * d.z) / l2);
    const ColorTriple& zenith = state.scene.zenith_color;
    const ColorTriple& horizon = state.scene.horizon_color;
    TapeNode& record = state.tape[node];
    record.base.red = to_int(double(zenith.red) * a + double(horizon.red) * b);
    record.base.green = to_int(double(zenith.green) * a + double(horizon.green) * b);
    record.base.blue = to_int(double(zenith.blue) * a + double(horizon.blue) * b);
    record.surface = sky->color_info;
    if (record.surface->dither > 0) ++state.dithered_nodes;
}

// Light lost on the way through an object: density * path * colour, never below 0 for a
// component that was not negative.
void absorb(int32_t& component, float density, float path_length) {
    const int64_t lost = to_int(double(density) * path_length * component);
    component = saturate(int64_t(component) - std::min<int64_t>(component, lost));
}

}  // namespace

void trace_ray(RenderState& state, const Ray& ray, float weight, PrimaryCast primary) {
    const size_t node = state.tape.size();
    state.tape.emplace_back();  // black until shaded
    if (weight < state.settings.threshold) return;

    const Hit hit = cast_ray(state, state.scene.world, ray, false, nullptr, primary);
    if (hit.object == nullptr) {
        sky_color(state, ray, node);
        return;
    }

    Vector point;
    point_on_ray(point, ray, hit.distance);
    Vector n;
    normal(n, *hit.object, point);
    // Turn the normal toward the ray; a grazing ray (exactly 0) keeps it.
    if (vec_dot(ray.direction, n) > 0.0) vec_negate(n, n);
    const ColorInfo& ci = pattern_color(state.stats, *hit.object, point);

    ColorTriple base;
    add_ambient(base, ci);
    add_lamps(state, base, ci, n, point, ray, primary);
    state.tape[node].base = base;
    state.tape[node].surface = &ci;
    if (ci.dither > 0) ++state.dithered_nodes;
    add_transmission(state, node, ci, n, point, ray, weight);
    add_mirror(state, node, ci, n, point, ray, weight);
}

void replay_tape(const TapeNode*& node, Random& random, ColorTriple& color) {
    const TapeNode& record = *node++;
    color = record.base;
    if (record.children & TapeNode::kTransmitted) {
        ColorTriple sub;
        replay_tape(node, random, sub);
        add_to(color.red, sub.red);
        add_to(color.green, sub.green);
        add_to(color.blue, sub.blue);
        if (record.children & TapeNode::kExit) {
            const Vector& density = record.surface->density;
            absorb(color.red, density.x, record.path_length);
            absorb(color.green, density.y, record.path_length);
            absorb(color.blue, density.z, record.path_length);
        }
    }
    if (record.children & TapeNode::kMirrored) {
        ColorTriple sub;
        replay_tape(node, random, sub);
        const ColorTriple& mirror = record.surface->mirror;
        add_to(color.red, int64_t(sub.red) * mirror.red / 255);
        add_to(color.green, int64_t(sub.green) * mirror.green / 255);
        add_to(color.blue, int64_t(sub.blue) * mirror.blue / 255);
    }
    if (record.surface != nullptr) apply_dither(color, record.surface->dither, random);
    scale_overbright(color);
}

void apply_dither(ColorTriple& color, int32_t dither, Random& random) {
    if (dither <= 0) return;
    // All three values are drawn before any is used (kDrawsPerDitheredNode).
    int32_t red = random.next();
    int32_t green = random.next();
    int32_t blue = random.next();
    // Dark components (below kDarkComponent) are only brightened.
    if (color.red < kDarkComponent) red = std::abs(red);
    if (color.green < kDarkComponent) green = std::abs(green);
    if (color.blue < kDarkComponent) blue = std::abs(blue);
    add_to(color.red, int64_t(red) * dither / 255);
    add_to(color.green, int64_t(green) * dither / 255);
    add_to(color.blue, int64_t(blue) * dither / 255);
}

void scale_overbright(ColorTriple& color) {
    const int32_t m = largest(color);
    if (m <= 255) return;
    // s is held in single precision, so the largest component comes out as 254 or 255.
    const float s = float(double(m) / 255.0);
    color.red = to_int(double(color.red) / s);
    color.green = to_int(double(color.green) / s);
    color.blue = to_int(double(color.blue) / s);
}

}  // namespace vantrel

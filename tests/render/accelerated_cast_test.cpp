// The indexed cast against the plain walk: same objects, distances, filters, counters and
// failures, for random scenes and rays aimed at the edges where rounding decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "render/accel.h"
#include "render/candidates.h"
#include "render/node_test.h"
#include "render/ray_packet.h"
#include "render/render_fixture.h"

namespace vantrel {
namespace {

using render_testing::LoadedScene;
using render_testing::ray_from;

float origin_component(const Vector& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

// The slab test of one widened box in double precision, whose rounding is negligible next to
// the widening: the model the single-precision node test must never fall short of. An axis the
// direction barely moves along (1e-12 of the largest component) is decided by the origin alone;
// a group box ignores an axis the ray runs parallel to (below 0.001) while the origin lies
// between its planes.
bool double_box_test(const CullBounds& b, const Ray& ray) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double largest = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
    double below[3], above[3], reach = 0.0;
    for (int i = 0; i < 3; ++i) {
        below[i] = o[i] - b.lower[i];
        above[i] = b.upper[i] - o[i];
        reach += std::max(below[i], above[i]);
    }
    const double size = std::fabs(o[0]) + std::fabs(o[1]) + std::fabs(o[2]);
    const double margin =
        b.linear * (size + reach) + std::min(b.cone * reach, b.bulge * reach * reach);
    double from = 0.0, to = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        const double low = below[i] + margin, high = above[i] + margin;
        if (std::fabs(d[i]) <= 1e-12 * largest) {
            if (low < 0.0 || high < 0.0) return false;
            continue;
        }
        if (b.box_rules && std::fabs(d[i]) < 0.001 && low > 0.0 && high > 0.0) continue;
        const double t1 = -low / d[i], t2 = high / d[i];
        from = std::max(from, std::min(t1, t2));
        to = std::min(to, std::max(t1, t2));
    }
    return from <= to;
}

// ---- Random scenes ----

class SceneWriter {
  public:
    explicit SceneWriter(uint32_t seed) : random_(seed) {}

    // A scene of random objects in nested groups (with `flat`, in the world's list only), with
    // instances, patterns, transparent and mirroring surfaces, and a share of degenerate and
    // far-out geometry.
    std::string scene(int objects, bool flat = false) {
        flat_ = flat;
        text_ =
            "PATTERN ( X_SIZE 1 Y_SIZE 1 NAME HOLES CIRCLE ( RADIUS 0.3 ) ) "
            "PATTERN ( X_SIZE 2 Y_SIZE 2 NAME CHECKS "
            "  RECTANGLE ( START_X 0 START_Y 0 END_X 1 END_Y 1 DIFF (1 0 0) ) ) "
            "BEGIN_INSTANCES "
            "  RING ( NAME HALO POS (0 0 0) V1 (1 0 0) V2 (0.6 0.8 0) RAD_1 0.3 RAD_2 1 ) "
            "  NAME CLUSTER BEGIN_BBOX "
            "    SPHERE ( POS (0 0 0) RADIUS 0.5 ) "
            "    TRIANGLE ( POS (0 0 0) V1 (1 0 0) V2 (0 1 1) REMOVE HOLES ) "
            "    QUADRATIC ( POS (0 0 0) A 1 B 0 C 1 D 0.25 YMIN -1 YMAX 1 DIR (1 1 0) ) "
            "  END_BBOX "
            "END_INSTANCES ";
        list(objects, 0);
        return text_;
    }

    // After scene(): a group box of `objects` members near the origin (so that the index can
    // bound it), some of them groups as large, `levels` deep; large enough for their lists to
    // have hierarchies of their own.
    std::string group(int objects, int levels) {
        const bool was_near = std::exchange(near_, true);
        std::string text = "BEGIN_BBOX ";
        for (int i = 0; i < objects; ++i) {
            text += levels > 1 && chance(0.1) ? group(objects, levels - 1) : primitive();
        }
        near_ = was_near;
        return text + "END_BBOX ";
    }

    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(random_);
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    std::mt19937& engine() { return random_; }

  private:
    static std::string number(double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%.9g", v);
        return text;
    }
    std::string vec(double x, double y, double z) {
        return "(" + number(x) + " " + number(y) + " " + number(z) + ") ";
    }
    std::string random_vec(double size) {
        return vec(uniform(-size, size), uniform(-size, size), uniform(-size, size));
    }
    std::string colour() { return vec(uniform(0, 1), uniform(0, 1), uniform(0, 1)); }

    // Where objects stand: mostly near the origin, some far out or tiny.
    std::string position() {
        const double r = near_ ? 1.0 : uniform(0, 1);
        if (r < 0.05) return random_vec(3e7);
        if (r < 0.08) return random_vec(1e12);
        return random_vec(12.0);
    }
    double size() {
        const double r = uniform(0, 1);
        if (r < 0.04) return 0.0;
        if (r < 0.08) return uniform(0, 1e-4);
        if (r < 0.12) return uniform(10, 1e4);
        return uniform(0.05, 3.0);
    }

    std::string surface() {
        std::string s;
        if (chance(0.15)) s += "TRANS " + colour() + "INDEX " + number(uniform(1, 2)) + " ";
        if (chance(0.15)) s += "MIRROR " + colour();
        if (chance(0.15)) s += "REMOVE HOLES ";
        if (chance(0.1)) s += "PATTERN CHECKS ";
        return s;
    }

    std::string edge() {
        const double length = size();
        return vec(uniform(-1, 1) * length, uniform(-1, 1) * length, uniform(-1, 1) * length);
    }

    std::string primitive() {
        switch (std::uniform_int_distribution<>(0, 5)(random_)) {
            case 0:
                return "SPHERE ( POS " + position() + "RADIUS " + number(size()) + " " + surface() +
                       ") ";
            case 1:
            case 2: {
                const std::string kind = chance(0.5) ? "PARALLELOGRAM" : "TRIANGLE";
                std::string v1 = edge();
                // Parallel edges leave the shape without a normal.
                const std::string v2 = chance(0.05) ? v1 : edge();
                return kind + " ( POS " + position() + "V1 " + v1 + "V2 " + v2 + surface() + ") ";
            }
            case 3: {
                const double outer = size();
                const double inner = chance(0.1) ? outer * 2 : outer * uniform(0, 1);
                return "RING ( POS " + position() + "V1 " + edge() + "V2 " + edge() + "RAD_1 " +
                       number(inner) + " RAD_2 " + number(outer) + " " + surface() + ") ";
            }
            case 4: {
                std::string q = "QUADRATIC ( POS " + position() + "A " + number(uniform(-2, 2)) +
                                " B " + number(uniform(-2, 2)) + " C " + number(uniform(-2, 2)) +
                                " D " + number(uniform(-4, 4)) + " ";
                for (const char* axis : {"X", "Y", "Z"}) {
                    const double a = uniform(-3, 3), b = chance(0.05) ? a - 1 : uniform(a, 4);
                    q += std::string(axis) + "MIN " + number(a) + " " + axis + "MAX " + number(b) +
                         " ";
                }
                if (chance(0.6)) q += "DIR " + (chance(0.05) ? vec(0, 0, 0) : random_vec(1));
                return q + surface() + ") ";
            }
            default: {
                const std::string name = flat_ || chance(0.5) ? "HALO" : "CLUSTER";
                return "INSTANCE_OF ( NAME " + name + " POS " + position() + "SCALE " +
                       vec(uniform(0.2, 3), uniform(0.2, 3), uniform(0.2, 3)) + ") ";
            }
        }
    }

    void list(int objects, int depth) {
        for (int i = 0; i < objects; ++i) {
            if (!flat_ && depth < 3 && chance(0.15)) {
                text_ += "BEGIN_BBOX ";
                list(std::uniform_int_distribution<>(1, 12)(random_), depth + 1);
                text_ += "END_BBOX ";
            } else {
                text_ += primitive();
            }
        }
    }

    std::mt19937 random_;
    std::string text_;
    bool flat_ = false;
    bool near_ = false;
};

// ---- Casting both ways ----

struct CastOutcome {
    const SceneObject* object = nullptr;
    float distance = 0.0f;
    LightFilter filter;
    RunStatistics stats;
    int error_class = 0;
    int error_code = 0;
};

CastOutcome cast_once(RenderState& state, const Ray& ray, bool shadow_mode,
                      PrimaryCast primary = {}) {
    CastOutcome outcome;
    state.stats = RunStatistics{};
    try {
        const Hit hit = cast_ray(state, state.scene.world, ray, shadow_mode,
                                 shadow_mode ? &outcome.filter : nullptr, primary);
        outcome.object = hit.object;
        outcome.distance = hit.distance;
    } catch (const FatalError& error) {
        outcome.error_class = error.error_class;
        outcome.error_code = error.code;
    }
    outcome.stats = state.stats;
    return outcome;
}

void expect_same(const CastOutcome& fast, const CastOutcome& plain) {
    EXPECT_EQ(fast.object, plain.object);
    EXPECT_EQ(std::bit_cast<uint32_t>(fast.distance), std::bit_cast<uint32_t>(plain.distance));
    EXPECT_EQ(std::bit_cast<uint32_t>(fast.filter.red), std::bit_cast<uint32_t>(plain.filter.red));
    EXPECT_EQ(std::bit_cast<uint32_t>(fast.filter.green),
              std::bit_cast<uint32_t>(plain.filter.green));
    EXPECT_EQ(std::bit_cast<uint32_t>(fast.filter.blue),
              std::bit_cast<uint32_t>(plain.filter.blue));
    EXPECT_EQ(fast.stats, plain.stats);
    EXPECT_EQ(fast.error_class, plain.error_class);
    EXPECT_EQ(fast.error_code, plain.error_code);
}

// Both casts of one ray, in both modes.
struct Comparison {
    Comparison(const LoadedScene& loaded, const CastIndex& index)
        : plain(loaded.scene, loaded.settings), fast(loaded.scene, loaded.settings) {
        fast.cast_index = &index;
    }

    // Compares both modes; returns the plain walk's normal-mode outcome.
    CastOutcome check(const Ray& ray) {
        CastOutcome normal;
        for (bool shadow_mode : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << (shadow_mode ? "shadow" : "normal") << " ray from (" << ray.origin.x
                         << ", " << ray.origin.y << ", " << ray.origin.z << ") along ("
                         << ray.direction.x << ", " << ray.direction.y << ", " << ray.direction.z
                         << ")");
            const CastOutcome reference = cast_once(plain, ray, shadow_mode);
            expect_same(cast_once(fast, ray, shadow_mode), reference);
            if (!shadow_mode) normal = reference;
        }
        return normal;
    }

    RenderState plain;
    RenderState fast;
};

void collect_tree(const SceneObject* object, std::vector<const SceneObject*>& out) {
    for (; object != nullptr; object = object->next) {
        out.push_back(object);
        collect_tree(object->child, out);
    }
}

Vector combine(const Vector& p, double a, const Vector& u, double b, const Vector& v) {
    return {float(p.x + a * u.x + b * v.x), float(p.y + a * u.y + b * v.y),
            float(p.z + a * u.z + b * v.z)};
}

// A point on the rim of an object, where a ray just touches or just misses it.
Vector rim_point(const SceneObject& o, SceneWriter& random) {
    const double s = random.uniform(0, 1);
    const double angle = random.uniform(0, 6.283185307);
    switch (o.kind) {
        case KIND_SPHERE: {
            Vector axis{float(random.uniform(-1, 1)), float(random.uniform(-1, 1)),
                        float(random.uniform(-1, 1))};
            vec_normalize(axis);
            return combine(o.location, o.vect1.x, axis, 0.0, axis);
        }
        case KIND_PARALLELOGRAM:
            return combine(o.location, random.chance(0.5) ? 1.0 : s, o.vect1,
                           random.chance(0.5) ? 1.0 : 0.0, o.vect2);
        case KIND_TRIANGLE:
            return combine(o.location, s, o.vect1, 1.0 - s, o.vect2);
        case KIND_RING: {
            const double r = random.chance(0.5) ? o.vect3.y : o.vect3.x;
            return combine(o.location, r * std::cos(angle), o.vect1, r * std::sin(angle), o.vect2);
        }
        default: {  // boxes and quadrics: a corner of the box limits
            const bool relative = o.kind == KIND_QUADRATIC;
            Vector corner{random.chance(0.5) ? o.lower.x : o.upper.x,
                          random.chance(0.5) ? o.lower.y : o.upper.y,
                          random.chance(0.5) ? o.lower.z : o.upper.z};
            return relative ? combine(o.location, 1.0, corner, 0.0, corner) : corner;
        }
    }
}

// Rays of every sort: from far away, from inside groups, from surface points (as shadow and
// secondary rays start), aimed at rims or random, of any length, some parallel to an axis.
Ray random_ray(const std::vector<const SceneObject*>& tree, SceneWriter& random,
               const std::vector<Vector>& surface_points) {
    auto pick = [&]() -> const SceneObject& {
        return *tree[std::uniform_int_distribution<size_t>(0, tree.size() - 1)(random.engine())];
    };
    Vector origin{float(random.uniform(-15, 15)), float(random.uniform(-15, 15)),
                  float(random.uniform(-15, 15))};
    const double where = random.uniform(0, 1);
    if (where < 0.1) {
        origin = {float(random.uniform(-1e5, 1e5)), float(random.uniform(-1e5, 1e5)),
                  float(random.uniform(-1e5, 1e5))};
    } else if (where < 0.3 && !surface_points.empty()) {
        origin = surface_points[std::uniform_int_distribution<size_t>(
            0, surface_points.size() - 1)(random.engine())];
    } else if (where < 0.45) {
        const SceneObject& box = pick();
        if (box.kind == KIND_BBOX) {
            origin.x =
                float(box.lower.x + random.uniform(0, 1) * (double(box.upper.x) - box.lower.x));
            origin.y =
                float(box.lower.y + random.uniform(0, 1) * (double(box.upper.y) - box.lower.y));
            origin.z =
                float(box.lower.z + random.uniform(0, 1) * (double(box.upper.z) - box.lower.z));
        }
    }
    Vector direction{float(random.uniform(-1, 1)), float(random.uniform(-1, 1)),
                     float(random.uniform(-1, 1))};
    if (random.chance(0.7)) {
        const Vector target = rim_point(pick(), random);
        vec_sub(direction, target, origin);
    }
    if (random.chance(0.1)) direction.x = float(random.uniform(-0.001, 0.001));
    if (random.chance(0.05)) direction.y = 0.0f;
    vec_scale(direction, float(std::pow(10.0, random.uniform(-3, 3))));
    return ray_from(origin, direction);
}

// A random scene of `objects` objects with its index, both casts and every object of its tree.
struct RandomCastScene {
    RandomCastScene(uint32_t seed, int objects)
        : writer(seed),
          loaded(writer.scene(objects)),
          index(build_cast_index(loaded.scene.world)),
          both(loaded, index) {
        collect_tree(loaded.scene.world, tree);
    }

    SceneWriter writer;
    const LoadedScene loaded;
    const CastIndex index;
    Comparison both;
    std::vector<const SceneObject*> tree;
};

TEST(AcceleratedCast, RandomScenesAndRaysMatchThePlainWalk) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(::testing::Message() << "scene seed " << seed);
        RandomCastScene random(seed, seed % 4 == 0 ? 120 : 25);
        std::vector<Vector> surface_points;
        for (int i = 0; i < 400; ++i) {
            const Ray ray = random_ray(random.tree, random.writer, surface_points);
            const CastOutcome hit = random.both.check(ray);
            // Hit points feed later rays, as shading starts shadow and secondary rays there.
            if (hit.object != nullptr && hit.error_code == 0) {
                Vector point;
                point_on_ray(point, ray, hit.distance);
                surface_points.push_back(point);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Rays from one origin gathered as a packet: each ray's candidates in every gathered list are
// exactly those it collects alone, and a cast that takes them matches the plain walk. A few
// rays start elsewhere or cannot be culled; they are left to their own casts.
TEST(AcceleratedCast, PacketsGatherEachRaysOwnCandidates) {
    size_t gathered_lists = 0;
    size_t gathered_nested = 0;  // lists of group boxes
    for (uint32_t seed = 200; seed < 230; ++seed) {
        SCOPED_TRACE(::testing::Message() << "scene seed " << seed);
        RandomCastScene random(seed, seed % 3 == 0 ? 120 : 25);
        SceneWriter& writer = random.writer;
        const CastIndex& index = random.index;
        Comparison& both = random.both;
        const std::vector<const SceneObject*>& tree = random.tree;
        const std::vector<Vector> no_points;
        for (int p = 0; p < 30; ++p) {
            Ray rays[RayPacket::kMaxRays];
            const Ray first = random_ray(tree, writer, no_points);
            for (Ray& ray : rays) {
                ray = random_ray(tree, writer, no_points);
                if (!writer.chance(0.1)) {
                    Vector direction;
                    vec_sub(direction, ray.origin, first.origin);
                    vec_add(direction, direction, ray.direction);
                    ray = ray_from(first.origin, writer.chance(0.05) ? Vector{} : direction);
                }
            }
            const int count = 1 + p % RayPacket::kMaxRays;
            RayPacket packet;
            packet.gather(index, rays, count);
            for (int j = 0; j < count; ++j) {
                SCOPED_TRACE(::testing::Message() << "packet " << p << ", ray " << j);
                CullRay cull;
                prepare_cull_ray(cull, rays[j]);
                for (uint32_t list = 0; list < index.lists.size(); ++list) {
                    RayPacket::Segment segment;
                    if (!packet.find(j, list, segment)) continue;
                    ++gathered_lists;
                    if (list > 0) ++gathered_nested;
                    std::vector<Candidate> own;
                    collect_candidates(index, index.lists[list], rays[j], cull, true, own);
                    EXPECT_EQ(std::vector<Candidate>(segment.candidates->begin() + segment.begin,
                                                     segment.candidates->begin() + segment.end),
                              own);
                }
                // Ray j's primary cast takes the packet's candidates.
                expect_same(cast_once(both.fast, rays[j], false, {&packet, j}),
                            cast_once(both.plain, rays[j], false));
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(gathered_lists, 1000u);
    EXPECT_GT(gathered_nested, 1000u);
}

// An index too large for the core's caches is walked another way for packets (a ring of nodes
// spilling onto a stack, prefetching, leaves emitted later): each ray must still get exactly its
// own candidates, for packets as narrow as a stretch of a scanline, spread over the picture, and
// grazing the whole grid along its plane, which overflows the ring.
TEST(AcceleratedCast, PacketsThroughAFarIndexGatherEachRaysOwnCandidates) {
    constexpr int kSide = 220;
    std::string text;
    for (int i = 0; i < kSide; ++i) {
        for (int j = 0; j < kSide; ++j) {
            char sphere[96];
            std::snprintf(sphere, sizeof sphere, "SPHERE ( POS (%.5f %.5f %.5f) RADIUS %.5f ) ",
                          -5 + (i + 0.5) * 10.0 / kSide, -5 + (j + 0.5) * 10.0 / kSide,
                          (i * 7 + j * 3) % 5 * 0.01, 0.3 * 10.0 / kSide);
            text += sphere;
        }
    }
    const LoadedScene loaded(text);
    const CastIndex index = build_cast_index(loaded.scene.world);
    ASSERT_TRUE(far_index(index));
    std::mt19937 random(11);
    auto uniform = [&](double lo, double hi) {
        return float(std::uniform_real_distribution<>(lo, hi)(random));
    };
    size_t compared = 0;
    for (int p = 0; p < 60; ++p) {
        // Narrow: towards a short row of points, as the rays of a stretch of a scanline; wide:
        // towards anywhere on the grid; grazing: from beside the grid, across it.
        const int kind = p % 3;
        const Vector eye = kind == 2 ? Vector{-6, uniform(-5, 5), 0.02f}
                                     : Vector{uniform(-1, 1), uniform(-1, 1), uniform(-12, -8)};
        const float row_x = uniform(-5, 4.7f), row_y = uniform(-5, 5);
        Ray rays[RayPacket::kMaxRays];
        for (int j = 0; j < RayPacket::kMaxRays; ++j) {
            const Vector at = kind == 0   ? Vector{row_x + 0.01f * float(j), row_y, 0}
                              : kind == 1 ? Vector{uniform(-5, 5), uniform(-5, 5), 0}
                                          : Vector{5, uniform(-5, 5), uniform(-0.01, 0.05)};
            Vector direction;
            vec_sub(direction, at, eye);
            rays[j] = ray_from(eye, direction);
        }
        RayPacket packet;
        packet.gather(index, rays, RayPacket::kMaxRays);
        for (int j = 0; j < RayPacket::kMaxRays; ++j) {
            SCOPED_TRACE(::testing::Message() << "packet " << p << ", ray " << j);
            RayPacket::Segment segment;
            ASSERT_TRUE(packet.find(j, 0, segment));
            CullRay cull;
            prepare_cull_ray(cull, rays[j]);
            std::vector<Candidate> own;
            collect_candidates(index, index.lists[0], rays[j], cull, true, own);
            ASSERT_EQ(std::vector<Candidate>(segment.candidates->begin() + segment.begin,
                                             segment.candidates->begin() + segment.end),
                      own);
            compared += own.size();
        }
    }
    EXPECT_GT(compared, 400u);
}

// The shadow rays from the hits of a packet's rays toward each lamp, gathered together: a shadow
// cast that takes them matches the plain walk. Scenes of one flat list, and scenes of large
// nested groups, whose lists the shadow casts gather as they enter them; lamps among the objects
// and far away. The hits are the plain walk's, so a packet that foresaw another hit gives that
// ray nothing.
TEST(AcceleratedCast, PacketsGatherTheShadowRaysOfTheirHits) {
    size_t taken = 0, cast = 0;
    size_t taken_in_groups = 0, cast_in_groups = 0, gathered_in_boxes = 0;
    for (uint32_t seed = 300; seed < 346; ++seed) {
        SCOPED_TRACE(::testing::Message() << "scene seed " << seed);
        SceneWriter writer(seed);
        const bool flat = seed < 330;
        std::string text;
        for (int l = 0; l < 3; ++l) {
            const double reach = l == 2 ? 500.0 : 14.0;
            char lamp[128];
            std::snprintf(lamp, sizeof lamp, "LAMP ( POS (%.6g %.6g %.6g) RADIUS 0.5 DIST 9 ) ",
                          writer.uniform(-reach, reach), writer.uniform(-reach, reach),
                          writer.uniform(-reach, reach));
            text += lamp;
        }
        if (flat) {
            text += writer.scene(seed % 3 == 0 ? 150 : 30, true);
        } else {
            text += writer.scene(20, true);
            text += writer.group(40, 3) + writer.group(60, 2);
        }
        const LoadedScene loaded(text);
        const CastIndex index = build_cast_index(loaded.scene.world);
        ASSERT_EQ(index.lists.size() > 1, !flat);  // the groups have lists of their own
        Comparison both(loaded, index);
        std::vector<const SceneObject*> tree;
        collect_tree(loaded.scene.world, tree);
        const std::vector<Vector> no_points;
        for (int p = 0; p < 20; ++p) {
            const Ray first = random_ray(tree, writer, no_points);
            Ray rays[RayPacket::kMaxRays];
            for (Ray& ray : rays) {
                const Ray other = random_ray(tree, writer, no_points);
                Vector direction;
                vec_sub(direction, other.origin, first.origin);
                vec_add(direction, direction, other.direction);
                ray = ray_from(first.origin, direction);
            }
            RayPacket packet;
            packet.gather(index, rays, RayPacket::kMaxRays);
            packet.gather_shadows(loaded.scene.lamp_list);
            for (int j = 0; j < RayPacket::kMaxRays; ++j) {
                const CastOutcome hit = cast_once(both.plain, rays[j], false);
                if (hit.object == nullptr || hit.error_code != 0) continue;
                Vector point;
                point_on_ray(point, rays[j], hit.distance);
                int number = 0;
                for (const SceneObject* lamp = loaded.scene.lamp_list; lamp != nullptr;
                     lamp = lamp->next, ++number) {
                    SCOPED_TRACE(::testing::Message()
                                 << "packet " << p << ", ray " << j << ", lamp " << number);
                    Ray shadow = rays[j];
                    shadow.origin = point;
                    vec_sub(shadow.direction, lamp->location, point);
                    RayPacket* gathered = packet.shadows_toward(number, j, shadow);
                    const bool from_packet = gathered != nullptr;
                    (flat ? taken : taken_in_groups) += from_packet ? 1 : 0;
                    ++(flat ? cast : cast_in_groups);
                    expect_same(cast_once(both.fast, shadow, true, {gathered, j}),
                                cast_once(both.plain, shadow, true));
                    // The lists of the boxes the cast entered are the packet's now.
                    RayPacket::Segment segment;
                    for (uint32_t id = 1; from_packet && id < index.lists.size(); ++id) {
                        if (gathered->find(j, id, segment)) ++gathered_in_boxes;
                    }
                }
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Most shadow rays were the ones gathered, and many in groups took their boxes' lists there.
    EXPECT_GT(taken, cast / 2);
    EXPECT_GT(taken, 4000u);
    EXPECT_GT(taken_in_groups, cast_in_groups / 2);
    EXPECT_GT(gathered_in_boxes, 100000u);
}

// The nodes still to visit come out once each, with their rays, whether they waited in the ring
// or, once it was full, on the stack: a walk of a full four-way tree of 5,461 nodes, whose lower
// levels are far wider than the ring.
TEST(AcceleratedCast, PendingNodesGiveBackEveryEntryOnce) {
    constexpr uint32_t kNodes = 1 + 4 + 16 + 64 + 256 + 1024 + 4096;
    FarWalkSpace space;
    PendingNodes<true> pending(&space);
    std::vector<int> seen(kNodes, 0);
    pending.push({0, 0});
    while (!pending.empty()) {
        const auto entry = pending.pop();
        ASSERT_LT(entry.node, kNodes);
        ASSERT_EQ(entry.rays, entry.node * 3);
        ++seen[entry.node];
        for (uint32_t child = 4 * entry.node + 1; child <= 4 * entry.node + 4; ++child) {
            if (child < kNodes) pending.push({child, child * 3});
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(kNodes));
}

// ---- Whole renders ----

// Nested scenes, and scenes where packets gather the shadow rays of their hits: of one flat list,
// and of large groups, whose lists those rays gather too.
TEST(AcceleratedCast, RandomRendersMatchThePlainWalk) {
    for (uint32_t seed = 100; seed < 124; ++seed) {
        SCOPED_TRACE(::testing::Message() << "scene seed " << seed);
        SceneWriter writer(seed);
        const bool flat = seed >= 112 && seed < 120;
        const bool large_groups = seed >= 120;
        const std::string settings = std::string("DEFAULT ( X_RES 40 Y_RES 30 ") +
                                     (seed % 3 == 0 ? "NO_SHADOW " : "") + ") ";
        const std::string text =
            settings + "OBSERVER ( POS (0 3 -25) LOOKAT (0 0 0) UP (0 1 0) ) " +
            "SKY ( ZENITH (0.1 0.2 0.6) HORIZON (0.8 0.8 0.9) ) " +
            "LAMP ( POS (8 14 -9) RADIUS 0.5 DIST 20 ) LAMP ( POS (-9 5 2) RADIUS 0.5 DIST 9 ) " +
            (large_groups ? writer.scene(10, true) + writer.group(40, 3) + writer.group(40, 2)
                          : writer.scene(40, flat));
        const auto plain = render_testing::render_scene(text, 1, CastMethod::kPlainWalk);
        const auto fast = render_testing::render_scene(text, 1, CastMethod::kIndexed);
        EXPECT_GT(plain.image.size() + plain.partial.size(), 18u);
        EXPECT_TRUE(fast.image == plain.image);
        EXPECT_TRUE(fast.partial == plain.partial);
        EXPECT_EQ(fast.console, plain.console);
        EXPECT_EQ(fast.error_class, plain.error_class);
        EXPECT_EQ(fast.error_code, plain.error_code);
        EXPECT_EQ(fast.stats, plain.stats);
    }
}

// ---- Directed cases ----

// Spheres in a row beside the z axis, enough to make a list indexed.
std::string row_of_spheres(int count, double z) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text +=
            "SPHERE ( POS (" + std::to_string(i * 3) + " 0 " + std::to_string(z) + ") RADIUS 1 ) ";
    }
    return text;
}

TEST(AcceleratedCast, TiesAtEqualDistanceGoToTheFirstInListOrder) {
    // Two twins among many: the list holds them in reverse reading order.
    const LoadedScene loaded(
        row_of_spheres(12, 30) + "SPHERE ( POS (0 0 5) RADIUS 1 DIFF (1 0 0) ) " +
        row_of_spheres(12, 40) + "SPHERE ( POS (0 0 5) RADIUS 1 DIFF (0 1 0) ) " +
        row_of_spheres(12, 50));
    const CastIndex index = build_cast_index(loaded.scene.world);
    ASSERT_TRUE(index.lists[0].indexed);
    Comparison both(loaded, index);
    const Ray ray = ray_from({0, 0, 0}, {0, 0, 1});
    const CastOutcome fast = cast_once(both.fast, ray, false);
    expect_same(fast, cast_once(both.plain, ray, false));
    ASSERT_NE(fast.object, nullptr);
    EXPECT_EQ(fast.object->color_info->diff.green, 255);  // the one read last
    EXPECT_EQ(fast.stats.intersect_tests, 38);
    EXPECT_EQ(fast.stats.object_hits, 2);
}

TEST(AcceleratedCast, ShadowStopInsideANestedBoxEndsTheCountThere) {
    // Read order: a row, an outer box (a row, an inner box (a row, the blocker, a row), a
    // row), a row. A shadow ray along z meets only the blocker; nothing after it is tested,
    // in any list.
    const LoadedScene loaded(
        row_of_spheres(6, 30) + "BEGIN_BBOX " + row_of_spheres(5, 20) + "BEGIN_BBOX " +
        row_of_spheres(4, 10) + "SPHERE ( POS (0 0 6) RADIUS 1 ) " + row_of_spheres(4, 12) +
        "END_BBOX " + row_of_spheres(5, 22) + "END_BBOX " + row_of_spheres(6, 50));
    const CastIndex index = build_cast_index(loaded.scene.world);
    Comparison both(loaded, index);
    // The lamp at z 100: t = 1 there, so every sphere on the way lies before it.
    const Ray ray = ray_from({0, 0, 0}, {0, 0, 100});
    const CastOutcome fast = cast_once(both.fast, ray, true);
    expect_same(fast, cast_once(both.plain, ray, true));
    ASSERT_NE(fast.object, nullptr);
    EXPECT_EQ(fast.object->location.z, 6.0f);
    // Top list: the 6 spheres read last, then the box; the outer box: its 5 last spheres, then
    // the inner box; the inner box: its 4 last spheres, then the blocker.
    EXPECT_EQ(fast.stats.intersect_tests, 7 + 6 + 5);
    EXPECT_EQ(fast.stats.bbox_hits, 2);
    EXPECT_EQ(fast.stats.object_hits, 1);
}

TEST(AcceleratedCast, PlanarRemoveObjectHitBehindTheOriginRunsItsPatternTest) {
    // The plane lies behind the ray's origin: no hit ahead, but the crossing at negative t is
    // still tested against the REMOVE pattern, and that is counted.
    const LoadedScene loaded(
        "PATTERN ( X_SIZE 1 Y_SIZE 1 NAME HOLES CIRCLE ( RADIUS 0.3 ) ) " + row_of_spheres(10, 20) +
        "PARALLELOGRAM ( POS (-5 -5 -3) V1 (10 0 0) V2 (0 10 0) REMOVE HOLES ) " +
        row_of_spheres(10, 30));
    const CastIndex index = build_cast_index(loaded.scene.world);
    ASSERT_EQ(index.lists[0].kept_count, 1u);
    Comparison both(loaded, index);
    const Ray ray = ray_from({0.5f, 0.5f, 0}, {0, 0, 1});
    const CastOutcome fast = cast_once(both.fast, ray, false);
    expect_same(fast, cast_once(both.plain, ray, false));
    EXPECT_EQ(fast.object, nullptr);
    EXPECT_EQ(fast.stats.intersect_tests, 21);
    EXPECT_GT(fast.stats.pattern_checks, 0);
}

// A height field of 2 (cells x cells) triangles, one group box per tile of tile x tile cells
// and one per row of tiles, as a scene author groups one, over a water plane.
std::string height_field(int cells, int tile) {
    auto height = [](double x, double z) {
        return 1.5 + std::sin(0.55 * x + 0.3) * std::cos(0.45 * z) +
               0.4 * std::sin(1.1 * x - 0.8 * z);
    };
    const double step = 0.5;
    auto corner = [&](int i, int j) {
        return std::vector<double>{-4 + i * step, height(-4 + i * step, -4 + j * step),
                                   -4 + j * step};
    };
    auto vec = [](const std::vector<double>& v) {
        char text[100];
        std::snprintf(text, sizeof text, "(%.5f %.5f %.5f) ", v[0], v[1], v[2]);
        return std::string(text);
    };
    auto edge = [](const std::vector<double>& from, const std::vector<double>& to) {
        return std::vector<double>{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    };
    std::string text = "PARALLELOGRAM ( POS (-30 0.9 -20) V1 (60 0 0) V2 (0 0 50) ) ";
    for (int tj = 0; tj < cells / tile; ++tj) {
        text += "BEGIN_BBOX ";
        for (int ti = 0; ti < cells / tile; ++ti) {
            text += "BEGIN_BBOX ";
            for (int j = tj * tile; j < (tj + 1) * tile; ++j) {
                for (int i = ti * tile; i < (ti + 1) * tile; ++i) {
                    const auto p00 = corner(i, j), p10 = corner(i + 1, j);
                    const auto p01 = corner(i, j + 1), p11 = corner(i + 1, j + 1);
                    text += "TRIANGLE ( POS " + vec(p00) + "V1 " + vec(edge(p00, p10)) + "V2 " +
                            vec(edge(p00, p11)) + ") ";
                    text += "TRIANGLE ( POS " + vec(p00) + "V1 " + vec(edge(p00, p11)) + "V2 " +
                            vec(edge(p00, p01)) + ") ";
                }
            }
            text += "END_BBOX ";
        }
        text += "END_BBOX ";
    }
    return text;
}

// In a leaf the index makes the triangles' and group boxes' own tests itself: of those a ray's
// candidates hold exactly the ones it hits beyond the near limit, each with the distance its
// own test gives (a member never skipped stays unknown). Primary rays cast as packets and
// shadow rays from the points they hit match the plain walk, counters included.
TEST(AcceleratedCast, LeavesDecideTheirTrianglesAndGroupBoxes) {
    const LoadedScene loaded(height_field(16, 4));
    const CastIndex index = build_cast_index(loaded.scene.world);
    Comparison both(loaded, index);
    const Vector eye{0.3f, 7, -11};
    const Vector lamp{-14, 13, -7};
    size_t known_triangles = 0, known_boxes = 0, shadows = 0;
    for (int row = 0; row < 24; ++row) {
        Ray rays[RayPacket::kMaxRays];
        for (int j = 0; j < RayPacket::kMaxRays; ++j) {
            const Vector target{float(-5 + 0.31 * j), float(0.3 + 0.05 * row),
                                float(-4.5 + 0.4 * row)};
            Vector direction;
            vec_sub(direction, target, eye);
            rays[j] = ray_from(eye, direction);
        }
        RayPacket packet;
        packet.gather(index, rays, RayPacket::kMaxRays);
        for (int j = 0; j < RayPacket::kMaxRays; ++j) {
            SCOPED_TRACE(::testing::Message() << "row " << row << ", ray " << j);
            const Ray& ray = rays[j];
            for (uint32_t list_id = 0; list_id < index.lists.size(); ++list_id) {
                RayPacket::Segment segment;
                if (!packet.find(j, list_id, segment)) continue;
                const CastIndex::List& list = index.lists[list_id];
                const std::vector<Candidate> candidates(segment.candidates->begin() + segment.begin,
                                                        segment.candidates->begin() + segment.end);
                for (uint32_t pos = 0; pos < list.member_count; ++pos) {
                    const SceneObject& member = *index.members[list.first_member + pos].object;
                    if (member.kind != KIND_TRIANGLE && member.kind != KIND_BBOX) continue;
                    const auto found =
                        std::find_if(candidates.begin(), candidates.end(),
                                     [&](Candidate c) { return candidate_position(c) == pos; });
                    const bool kept = std::count(
                        index.kept_positions.begin() + list.first_kept,
                        index.kept_positions.begin() + list.first_kept + list.kept_count, pos);
                    float t = 0.0f;
                    const bool hit = intersect_beyond(ray, member, kMinCastDistance, t);
                    if (kept) {
                        ASSERT_NE(found, candidates.end());
                        EXPECT_TRUE(std::isnan(candidate_distance(*found)));
                        continue;
                    }
                    ASSERT_EQ(found != candidates.end(), hit) << "position " << pos;
                    if (!hit) continue;
                    EXPECT_EQ(std::bit_cast<uint32_t>(candidate_distance(*found)),
                              std::bit_cast<uint32_t>(t));
                    ++(member.kind == KIND_TRIANGLE ? known_triangles : known_boxes);
                }
            }
            const CastOutcome plain = cast_once(both.plain, ray, false);
            expect_same(cast_once(both.fast, ray, false, {&packet, j}), plain);
            if (plain.object == nullptr) continue;
            Vector point, to_lamp;
            point_on_ray(point, ray, plain.distance);
            vec_sub(to_lamp, lamp, point);
            both.check(ray_from(point, to_lamp));
            ++shadows;
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(known_triangles, 200u);
    EXPECT_GT(known_boxes, 500u);
    EXPECT_GT(shadows, 600u);
}

// Tiny spheres far from the rays' origins: rounding of the sphere's own arithmetic lets rays
// pass at up to about sqrt(4 u) times the distance from the centre, far beyond the radius. Rays
// graze them from just inside that reach to well outside it; each must be decided as the plain
// walk decides it, while the index still skips most spheres for most rays.
TEST(AcceleratedCast, RaysGrazingFarTinySpheresMatchThePlainWalk) {
    struct Case {
        double distance;
        double radius;
    };
    const Case cases[] = {{20, 0},  {20, 1e-6},  {3e3, 0},  {3e3, 1e-5}, {3e3, 0.05},
                          {4e5, 0}, {4e5, 1e-3}, {4e5, 20}, {2e7, 0},    {2e7, 1}};
    std::mt19937 random(7);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(random);
    };
    auto unit = [&]() {
        double v[3];
        double size = 0.0;
        do {
            for (double& c : v) c = uniform(-1, 1);
            size = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        } while (size < 0.1 || size > 1.0);
        return std::vector<double>{v[0] / size, v[1] / size, v[2] / size};
    };
    std::string text;
    for (const Case& c : cases) {
        for (int i = 0; i < 8; ++i) {
            const std::vector<double> at = unit();
            char sphere[160];
            std::snprintf(sphere, sizeof sphere, "SPHERE ( POS (%.9g %.9g %.9g) RADIUS %.9g ) ",
                          at[0] * c.distance, at[1] * c.distance, at[2] * c.distance, c.radius);
            text += sphere;
        }
    }
    const LoadedScene loaded(text);
    const CastIndex index = build_cast_index(loaded.scene.world);
    ASSERT_TRUE(index.lists[0].indexed);
    ASSERT_EQ(index.lists[0].kept_count, 0u);
    Comparison both(loaded, index);

    constexpr double kUnit = 1.0 / 16777216.0;
    int rays = 0, hits_beyond_radius = 0;
    size_t candidates = 0;
    std::vector<Candidate> collected;
    for (const SceneObject* o = loaded.scene.world; o != nullptr; o = o->next) {
        for (int k = 0; k < 60; ++k) {
            // From the world's origin or from a point near it, as secondary rays start.
            const Vector origin = k % 2 == 0 ? Vector{0, 0, 0}
                                             : Vector{float(uniform(-2, 2)), float(uniform(-2, 2)),
                                                      float(uniform(-2, 2))};
            const double to[3] = {o->location.x - double(origin.x),
                                  o->location.y - double(origin.y),
                                  o->location.z - double(origin.z)};
            const double d = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
            // A unit vector across the line of sight.
            std::vector<double> across = unit();
            const double along = (across[0] * to[0] + across[1] * to[1] + across[2] * to[2]) / d;
            double size = 0.0;
            for (int i = 0; i < 3; ++i) {
                across[i] -= along * to[i] / d;
                size += across[i] * across[i];
            }
            size = std::sqrt(size);
            // Offsets from the radius out to three times the widest reach rounding allows.
            const double r = o->vect1.x;
            const double spread = uniform(0.0, 12.0) * kUnit;
            const double offset = std::sqrt(r * r + spread * d * d);
            Vector direction;
            direction.x = float(to[0] + offset * across[0] / size);
            direction.y = float(to[1] + offset * across[1] / size);
            direction.z = float(to[2] + offset * across[2] / size);
            vec_scale(direction, float(std::pow(10.0, uniform(-2, 2)) / d));
            const Ray ray = ray_from(origin, direction);
            const CastOutcome plain = both.check(ray);
            if (::testing::Test::HasFailure()) return;
            ++rays;
            if (plain.object == o && offset > r * 1.001 + 1e-30) ++hits_beyond_radius;
            CullRay cull;
            prepare_cull_ray(cull, ray);
            collected.clear();
            collect_candidates(index, index.lists[0], ray, cull, true, collected);
            candidates += collected.size();
            // Only spheres the ray hits are left to visit, each with the distance a visit finds.
            for (const Candidate candidate : collected) {
                const uint32_t pos = candidate_position(candidate);
                float t = 0.0f;
                EXPECT_TRUE(intersect(ray, *index.members[pos].object, t)) << "position " << pos;
                EXPECT_EQ(candidate_distance(candidate), t) << "position " << pos;
            }
        }
    }
    // Rounding really does widen the spheres the plain walk sees ...
    EXPECT_GT(hits_beyond_radius, rays / 50);
    // ... and the rays that hit one leave it as a candidate.
    EXPECT_GE(candidates, size_t(hits_beyond_radius));
}

// Where a far sphere's rounding, not its radius, decides: rays that pass a sphere's box at the
// middle of a face, across the line of sight, where the box is no wider than the spread of
// sphere_bounds allows (and the reach is the distance). Every hit the sphere's own arithmetic finds
// there stays a candidate; the band of offsets holds hits up to about 3.5 u d^2 beyond r^2, so a
// spread of 3 u loses some.
TEST(AcceleratedCast, HitsOfTheRoundingAtTheSideOfTheBoxStayCandidates) {
    // Each centre lies on an axis (`along`), so that the reach the node test takes is the
    // distance itself; the rays pass it along the next axis.
    struct Case {
        int along;
        double at;  // signed distance
        double radius;
    };
    const Case cases[] = {{2, 100, 0},     {2, -3e3, 0},   {0, 1e5, 0},
                          {0, -400, 1e-4}, {1, 2e4, 1e-2}, {1, -7e3, 0}};
    std::string text;
    for (const Case& c : cases) {
        double at[3] = {0, 0, 0};
        at[c.along] = c.at;
        char sphere[160];
        std::snprintf(sphere, sizeof sphere, "SPHERE ( POS (%.9g %.9g %.9g) RADIUS %.9g ) ", at[0],
                      at[1], at[2], c.radius);
        text += sphere;
    }
    const LoadedScene loaded(text);
    const CastIndex index = build_cast_index(loaded.scene.world);
    ASSERT_TRUE(index.lists[0].indexed);
    std::mt19937 random(5);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(random);
    };
    constexpr double kUnit = 1.0 / 16777216.0;
    int far_hits = 0;
    uint32_t position = 0;
    std::vector<Candidate> collected;
    for (const SceneObject* o = loaded.scene.world; o != nullptr; o = o->next, ++position) {
        const double centre[3] = {o->location.x, o->location.y, o->location.z};
        const int along = centre[0] != 0.0 ? 0 : centre[1] != 0.0 ? 1 : 2;
        const int across = (along + 1) % 3;
        const double distance =
            std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
        const double r = o->vect1.x;
        // Such hits are rare: about one ray in 10,000 of this band.
        for (int k = 0; k < 300000; ++k) {
            const double spread = uniform(3.0, 3.7) * kUnit;
            const double offset = std::sqrt(r * r + spread * distance * distance);
            // From a point in the plane of the line of sight, so that the offset is across it.
            float from[3] = {float(uniform(-2, 2)), float(uniform(-2, 2)), float(uniform(-2, 2))};
            from[across] = 0.0f;
            // Of any length, so that its components round apart from the centre's.
            const double scale = std::pow(10.0, uniform(-2, 2));
            double direction[3];
            for (int i = 0; i < 3; ++i) direction[i] = (centre[i] - from[i]) * scale;
            direction[across] = (k % 2 == 0 ? offset : -offset) * scale;
            const Ray ray =
                ray_from({from[0], from[1], from[2]},
                         {float(direction[0]), float(direction[1]), float(direction[2])});
            float t = 0.0f;
            if (!intersect(ray, *o, t)) continue;
            if (spread > 3.2 * kUnit) ++far_hits;
            CullRay cull;
            prepare_cull_ray(cull, ray);
            collected.clear();
            collect_candidates(index, index.lists[0], ray, cull, true, collected);
            const bool kept = std::any_of(
                collected.begin(), collected.end(),
                [&](Candidate candidate) { return candidate_position(candidate) == position; });
            ASSERT_TRUE(kept) << "sphere " << position << ", offset " << offset << ", spread "
                              << spread / kUnit << " u";
        }
    }
    EXPECT_GT(far_hits, 10);
}

// The four-wide single-precision node test against the double-precision test of one box: at
// the very edge where the double test stops passing a box, the node test still passes it, for
// ordinary rays, rays flat along an axis and rays parallel to a group box's side, and the plain
// lanes give the same answers as the machine's own.
// Lane k of `node`: a random box near the origin at `scale`, widened in one of the kinds'
// shapes (0: linear only, 1: a sphere's cone and bulge, 2: a badly conditioned plane's wide
// linear term); `box` is the box as the node holds it, exactly, for the double test.
template <typename Uniform>
void random_lane(Uniform& uniform, double scale, int shape, bool box_rules, int k,
                 CastIndex::Node& node, CullBounds& box) {
    constexpr double kUnit = 1.0 / 16777216.0;
    CullBounds b;
    for (int i = 0; i < 3; ++i) {
        const double centre = uniform(-1, 1) * scale;
        const double half = std::pow(10.0, uniform(-4, 0)) * scale;
        b.lower[i] = centre - half;
        b.upper[i] = centre + half;
    }
    b.linear = shape == 2 ? 2e4 * 64 * kUnit : 64 * kUnit;
    b.cone = shape == 1 ? std::sqrt(8 * kUnit) : 0.0;
    b.bulge = shape == 1 ? 8 * kUnit / (2 * std::pow(10.0, uniform(-4, 0)) * scale) : 0.0;
    b.box_rules = box_rules;
    FloatBounds f;
    ASSERT_TRUE(to_float_bounds(b, f));
    for (int i = 0; i < 3; ++i) {
        node.lower[i][k] = box.lower[i] = f.lower[i];
        node.upper[i][k] = box.upper[i] = f.upper[i];
    }
    node.linear[k] = box.linear = f.linear;
    node.cone[k] = box.cone = f.cone;
    node.bulge[k] = box.bulge = f.bulge;
    box.box_rules = box_rules;
}

// The edge of a sweep s -> `passes(s)` that passes at 0: [in, out] closes on where it stops
// passing; false when it still passes at a million.
template <typename Passes>
bool find_edge(Passes passes, double& in, double& out) {
    in = 0.0;
    out = 1.0;
    while (passes(out) && out < 1e6) out *= 2.0;
    if (passes(out)) return false;
    for (int step = 0; step < 80; ++step) {
        const double mid = 0.5 * (in + out);
        (passes(mid) ? in : out) = mid;
    }
    return true;
}

TEST(AcceleratedCast, FourWideTestPassesEveryBoxTheDoubleTestPasses) {
    std::mt19937 random(11);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(random);
    };
    int grazes = 0, lanes_rejected = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        const double scale = std::pow(10.0, uniform(-3, 3));
        CastIndex::Node node{};
        CullBounds boxes[4];
        for (int k = 0; k < 4; ++k) {
            random_lane(uniform, scale, (trial + k) % 3, k % 2 == 1, k, node, boxes[k]);
            if (::testing::Test::HasFatalFailure()) return;
        }
        node.present = 0xf;
        node.box_rules = 0xa;

        const int k = trial % 4;
        const Vector origin{float(uniform(-3, 3) * scale), float(uniform(-3, 3) * scale),
                            float(uniform(-3, 3) * scale)};
        // Toward a corner of box k, swept sideways past it.
        double toward[3], sideways[3];
        for (int i = 0; i < 3; ++i) {
            const double corner = uniform(0, 1) < 0.5 ? boxes[k].lower[i] : boxes[k].upper[i];
            toward[i] = corner - origin_component(origin, i);
            sideways[i] = uniform(-1, 1) * scale;
        }
        // A third of the rays run flat along an axis or nearly parallel to it.
        const int axis = trial % 3;
        const int kind = (trial / 4) % 3;
        if (kind == 1) toward[axis] = sideways[axis] = 0.0;
        if (kind == 2) {
            toward[axis] = uniform(-5e-4, 5e-4);
            sideways[axis] = 0.0;
        }
        auto ray_at = [&](double s) {
            Vector d{float(toward[0] + s * sideways[0]), float(toward[1] + s * sideways[1]),
                     float(toward[2] + s * sideways[2])};
            return ray_from(origin, d);
        };
        auto exact_passes = [&](double s) { return double_box_test(boxes[k], ray_at(s)); };
        double in, out;
        if (!exact_passes(0.0) || !find_edge(exact_passes, in, out)) continue;
        ++grazes;
        for (const double s : {0.0, in, out}) {
            CullRay cull;
            prepare_cull_ray(cull, ray_at(s));
            const unsigned native = children_passing(node, cull);
            EXPECT_EQ(native, children_passing(node, cull, true)) << "trial " << trial;
            ASSERT_TRUE(cull.usable);
            for (int lane = 0; lane < 4; ++lane) {
                const bool exact = double_box_test(boxes[lane], ray_at(s));
                if (exact) {
                    EXPECT_TRUE((native >> lane) & 1u) << "trial " << trial << " lane " << lane;
                }
                if (((native >> lane) & 1u) == 0) ++lanes_rejected;
            }
        }
    }
    // The edge was found often, and the node test does reject boxes.
    EXPECT_GT(grazes, 2000);
    EXPECT_GT(lanes_rejected, 1000);
}

// Shadow rays tested from their lamp (children_from_lamp): every box the double test passes for
// the ray from its own origin passes, whether the box lies between the origin and the lamp,
// beyond the lamp or around the origin, for rays swept across its corner (the origin moves, so
// the ray turns about the lamp), and for a lamp side taken for a larger packet.
TEST(AcceleratedCast, TestFromTheLampPassesEveryBoxTheDoubleTestPasses) {
    using Native = lanes::native::Lanes;
    using Portable = lanes::portable::Lanes;
    std::mt19937 random(23);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(random);
    };
    int grazes = 0, lanes_rejected = 0, lanes_passed = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        const double scale = std::pow(10.0, uniform(-2, 2));
        CastIndex::Node node{};
        CullBounds boxes[4];
        const int shape = (trial / 12) % 3;
        for (int k = 0; k < 4; ++k) {
            random_lane(uniform, scale, shape, false, k, node, boxes[k]);
            if (::testing::Test::HasFatalFailure()) return;
        }
        node.present = 0xf;

        const int k = trial % 4;
        const Vector lamp{float(uniform(-3, 3) * scale), float(uniform(-3, 3) * scale),
                          float(uniform(-3, 3) * scale)};
        double corner[3], origin[3], sideways[3];
        for (int i = 0; i < 3; ++i) {
            corner[i] = uniform(0, 1) < 0.5 ? boxes[k].lower[i] : boxes[k].upper[i];
            sideways[i] = uniform(-1, 1) * scale;
        }
        // Box k between the origin and the lamp, beyond the lamp, or about the origin; some
        // origins far beyond the lamp from the box, whose rounded direction moves the ray's
        // line off the lamp point by more than the box's margin.
        const bool far_origin = trial % 7 == 0;
        const int where = far_origin ? 1 : (trial / 4) % 3;
        const double f = far_origin   ? uniform(1e3, 1e4)
                         : where == 0 ? uniform(1.2, 4)
                                      : uniform(0.2, 3);
        const Vector lamp_at{lamp.x, lamp.y, lamp.z};
        for (int i = 0; i < 3; ++i) {
            const double l = origin_component(lamp_at, i);
            origin[i] = where == 0   ? l + (corner[i] - l) * f
                        : where == 1 ? l - (corner[i] - l) * f
                                     : corner[i] + uniform(-0.1, 0.1) * scale;
        }
        auto ray_at = [&](double s) {
            const Vector from{float(origin[0] + s * sideways[0]),
                              float(origin[1] + s * sideways[1]),
                              float(origin[2] + s * sideways[2])};
            Vector direction;
            vec_sub(direction, lamp, from);  // as the shading makes it
            return ray_from(from, direction);
        };
        auto exact_passes = [&](double s) { return double_box_test(boxes[k], ray_at(s)); };
        double in, out;
        if (!exact_passes(0.0) || !find_edge(exact_passes, in, out)) continue;
        ++grazes;
        for (const double s : {0.0, in, out, 0.5 * out, 2.0 * out}) {
            const Ray ray = ray_at(s);
            CullRay cull;
            prepare_cull_ray(cull, ray);
            if (!cull.usable || !cull.plain) continue;
            // The ray alone, or among others: the box of the origins holds more, and the
            // largest distance to the lamp is longer.
            const double own = double(std::fabs(ray.direction.x)) + std::fabs(ray.direction.y) +
                               std::fabs(ray.direction.z);
            Vector low = ray.origin, high = ray.origin;
            if (trial % 5 == 0) {
                low.x = float(low.x - uniform(0, 1) * scale);
                high.z = float(high.z + uniform(0, 1) * scale);
            }
            LampSide side;
            ASSERT_TRUE(prepare_lamp_side(side, lamp, low, high, trial % 5 == 0 ? own * 3 : own));
            const unsigned native =
                children_from_lamp<Native>(node, inside_from_lamp<Native>(node, side), cull);
            EXPECT_EQ(native, children_from_lamp<Portable>(
                                  node, inside_from_lamp<Portable>(node, side), cull))
                << "trial " << trial;
            for (int lane = 0; lane < 4; ++lane) {
                const bool passes = (native >> lane & 1u) != 0;
                if (double_box_test(boxes[lane], ray)) {
                    EXPECT_TRUE(passes) << "trial " << trial << " lane " << lane << " s " << s;
                }
                ++(passes ? lanes_passed : lanes_rejected);
            }
        }
    }
    // The edge was found often, and the test does reject boxes (behind the origin, beside the
    // line) and pass others.
    EXPECT_GT(grazes, 2000);
    EXPECT_GT(lanes_rejected, 2000);
    EXPECT_GT(lanes_passed, 2000);
}

// A node's children decided for a set of rays at once (decide_ahead, decide_from_lamp) as each
// ray's own test decides them: a child every ray passes, or none does. Sets of rays from one
// origin, and shadow rays toward one lamp, whose directions spread a little about a ray grazing
// a corner of one of the boxes, so that the sets straddle its edge; native and portable lanes
// agree.
TEST(AcceleratedCast, SpansDecideChildrenAsEachRayWould) {
    using Native = lanes::native::Lanes;
    using Portable = lanes::portable::Lanes;
    std::mt19937 random(31);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(random);
    };
    int all = 0, none = 0, left = 0;
    const auto check = [&](const Decided& decided, const Decided& portable, const CullRay* culls,
                           int count, auto own_test, int trial) {
        EXPECT_EQ(decided.all, portable.all) << "trial " << trial;
        EXPECT_EQ(decided.none, portable.none) << "trial " << trial;
        EXPECT_EQ(decided.all & decided.none, 0u) << "trial " << trial;
        unsigned passed_by_one = 0, passed_by_all = 0xf;
        for (int j = 0; j < count; ++j) {
            const unsigned own = own_test(culls[j]);
            passed_by_one |= own;
            passed_by_all &= own;
        }
        EXPECT_EQ(decided.all & ~passed_by_all, 0u) << "trial " << trial;
        EXPECT_EQ(decided.none & passed_by_one, 0u) << "trial " << trial;
        all += std::popcount(decided.all);
        none += std::popcount(decided.none);
        left += 4 - std::popcount(decided.all | decided.none);
    };
    for (int trial = 0; trial < 4000; ++trial) {
        const double scale = std::pow(10.0, uniform(-2, 2));
        CastIndex::Node node{};
        CullBounds boxes[4];
        for (int k = 0; k < 4; ++k) {
            random_lane(uniform, scale, (trial + k) % 3, false, k, node, boxes[k]);
            if (::testing::Test::HasFatalFailure()) return;
        }
        node.present = 0xf;
        const int k = trial % 4;
        const bool from_lamp = trial % 2 == 1;
        const Vector point{float(uniform(-3, 3) * scale), float(uniform(-3, 3) * scale),
                           float(uniform(-3, 3) * scale)};
        double corner[3];
        for (int i = 0; i < 3; ++i) {
            corner[i] = uniform(0, 1) < 0.5 ? boxes[k].lower[i] : boxes[k].upper[i];
        }
        // From `point` toward the corner, or, with `point` as the lamp, from origins on its line
        // through the corner, short of the corner or beyond it; each ray moved by up to
        // `spread`.
        const double spread = std::pow(10.0, uniform(-6, -1)) * scale;
        const int count = 2 + trial % 31;
        Ray rays[RayPacket::kMaxRays];
        CullRay culls[RayPacket::kMaxRays];
        Vector low{}, high{};
        double largest = 0.0;
        int usable = 0;
        for (int j = 0; j < count; ++j) {
            Ray& ray = rays[usable];
            if (from_lamp) {
                const double f = uniform(0.5, 3);
                ray.origin = {float(point.x + (corner[0] - point.x) * f + uniform(-1, 1) * spread),
                              float(point.y + (corner[1] - point.y) * f + uniform(-1, 1) * spread),
                              float(point.z + (corner[2] - point.z) * f + uniform(-1, 1) * spread)};
                vec_sub(ray.direction, point, ray.origin);
            } else {
                ray.origin = point;
                ray.direction = {float(corner[0] - point.x + uniform(-1, 1) * spread),
                                 float(corner[1] - point.y + uniform(-1, 1) * spread),
                                 float(corner[2] - point.z + uniform(-1, 1) * spread)};
            }
            prepare_cull_ray(culls[usable], ray);
            if (!culls[usable].usable || !culls[usable].plain) continue;
            low = usable == 0 ? ray.origin
                              : Vector{std::min(low.x, ray.origin.x), std::min(low.y, ray.origin.y),
                                       std::min(low.z, ray.origin.z)};
            high = usable == 0
                       ? ray.origin
                       : Vector{std::max(high.x, ray.origin.x), std::max(high.y, ray.origin.y),
                                std::max(high.z, ray.origin.z)};
            largest =
                std::max(largest, double(std::fabs(ray.direction.x)) + std::fabs(ray.direction.y) +
                                      std::fabs(ray.direction.z));
            ++usable;
        }
        if (usable == 0) continue;
        const InverseSpan span = span_of(culls, ~0u >> (32 - usable));
        ASSERT_TRUE(span.usable);
        if (from_lamp) {
            LampSide side;
            ASSERT_TRUE(prepare_lamp_side(side, point, low, high, largest));
            const Inside<Native> inside = inside_from_lamp<Native>(node, side);
            check(
                decide_from_lamp<Native>(node, inside, span),
                decide_from_lamp<Portable>(node, inside_from_lamp<Portable>(node, side), span),
                culls, usable,
                [&](const CullRay& cull) { return children_from_lamp<Native>(node, inside, cull); },
                trial);
        } else {
            const Inside<Native> inside = inside_of<Native>(node, culls[0]);
            check(
                decide_ahead<Native>(node, inside, span),
                decide_ahead<Portable>(node, inside_of<Portable>(node, culls[0]), span), culls,
                usable,
                [&](const CullRay& cull) { return children_ahead<Native>(node, inside, cull); },
                trial);
        }
        if (::testing::Test::HasFailure()) return;
    }
    // Many children were decided either way, and many left to the rays.
    EXPECT_GT(all, 1000);
    EXPECT_GT(none, 1000);
    EXPECT_GT(left, 1000);
}

// A set holding a ray that is not plain has no span: its tests adjust some axes.
TEST(AcceleratedCast, SpansTakePlainRaysOnly) {
    CullRay culls[2];
    prepare_cull_ray(culls[0], ray_from({0, 0, 0}, {1, 2, 3}));
    prepare_cull_ray(culls[1], ray_from({0, 0, 0}, {1, 0, 3}));
    ASSERT_TRUE(culls[0].plain);
    ASSERT_FALSE(culls[1].plain);
    EXPECT_TRUE(span_of(culls, 1u).usable);
    EXPECT_FALSE(span_of(culls, 3u).usable);
    EXPECT_FALSE(span_of(culls, 0u).usable);
    const InverseSpan span = span_of(culls, 1u);
    EXPECT_EQ(span.inverse_low[1], 0.5f);
    EXPECT_EQ(span.negative_high[2], -1.0f / 3.0f);
}

// A list long enough to be built in parts, on several threads: the same index as on one thread,
// node for node, and casts through it that match the plain walk.
TEST(AcceleratedCast, ALongListBuiltOnSeveralThreadsIsTheSameIndex) {
    std::mt19937 random(17);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(random);
    };
    std::string text;
    char object[160];
    for (int i = 0; i < 70000; ++i) {
        // Spheres and triangles scattered through a slab, so both kinds of leaf are parted.
        const double x = uniform(-50, 50), y = uniform(-50, 50), z = uniform(0, 20);
        if (i % 5 == 0) {
            std::snprintf(object, sizeof object,
                          "TRIANGLE ( POS (%.5g %.5g %.5g) V1 (0.3 0 0.1) V2 (0 0.3 0) ) ", x, y,
                          z);
        } else {
            std::snprintf(object, sizeof object, "SPHERE ( POS (%.5g %.5g %.5g) RADIUS %.4g ) ", x,
                          y, z, uniform(0.01, 0.3));
        }
        text += object;
    }
    const LoadedScene loaded(text);
    const CastIndex one = build_cast_index(loaded.scene.world, 1);
    const CastIndex several = build_cast_index(loaded.scene.world, 5);
    ASSERT_TRUE(one.lists[0].indexed);
    ASSERT_EQ(one.nodes.size(), several.nodes.size());
    ASSERT_EQ(one.leaf_positions, several.leaf_positions);
    for (size_t n = 0; n < one.nodes.size(); ++n) {
        const CastIndex::Node& a = one.nodes[n];
        const CastIndex::Node& b = several.nodes[n];
        ASSERT_EQ(a.present, b.present) << "node " << n;
        for (int k = 0; k < 4; ++k) {
            if ((a.present >> k & 1u) == 0) continue;
            ASSERT_EQ(a.first[k], b.first[k]) << "node " << n << " lane " << k;
            ASSERT_EQ(a.count[k], b.count[k]) << "node " << n << " lane " << k;
            ASSERT_EQ(a.lower[0][k], b.lower[0][k]) << "node " << n << " lane " << k;
        }
    }
    // Every position is in exactly one leaf, and every inner lane names a node.
    std::vector<int> seen(one.lists[0].member_count, 0);
    for (const uint32_t pos : one.leaf_positions) ++seen[pos];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(seen.size()));
    for (const CastIndex::Node& node : one.nodes) {
        for (int k = 0; k < 4; ++k) {
            if ((node.present >> k & 1u) != 0 && node.count[k] == 0) {
                ASSERT_LT(node.first[k], one.nodes.size());
            }
        }
    }

    Comparison both(loaded, several);
    for (int i = 0; i < 200; ++i) {
        const Vector origin{float(uniform(-60, 60)), float(uniform(-60, 60)),
                            float(uniform(-20, -5))};
        const Vector toward{float(uniform(-50, 50)), float(uniform(-50, 50)),
                            float(uniform(0, 20))};
        Vector direction;
        vec_sub(direction, toward, origin);
        both.check(ray_from(origin, direction));
        if (::testing::Test::HasFailure()) return;
    }
}

// Every record of two indices, field by field.
void expect_same_index(const CastIndex& a, const CastIndex& b) {
    ASSERT_EQ(a.lists.size(), b.lists.size());
    for (size_t l = 0; l < a.lists.size(); ++l) {
        const CastIndex::List &x = a.lists[l], &y = b.lists[l];
        EXPECT_TRUE(x.first_member == y.first_member && x.member_count == y.member_count &&
                    x.indexed == y.indexed && x.root == y.root && x.first_kept == y.first_kept &&
                    x.kept_count == y.kept_count && x.parent == y.parent &&
                    x.position_in_parent == y.position_in_parent)
            << "list " << l;
    }
    ASSERT_EQ(a.members.size(), b.members.size());
    for (size_t m = 0; m < a.members.size(); ++m) {
        EXPECT_EQ(a.members[m].object, b.members[m].object) << "member " << m;
        EXPECT_EQ(a.members[m].child_list, b.members[m].child_list) << "member " << m;
    }
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (size_t n = 0; n < a.nodes.size(); ++n) {
        const CastIndex::Node &x = a.nodes[n], &y = b.nodes[n];
        ASSERT_EQ(x.present, y.present) << "node " << n;
        ASSERT_EQ(x.box_rules, y.box_rules) << "node " << n;
        for (int k = 0; k < 4; ++k) {
            if ((x.present >> k & 1u) == 0) continue;
            bool same = x.first[k] == y.first[k] && x.count[k] == y.count[k] &&
                        float_bits(x.linear[k]) == float_bits(y.linear[k]) &&
                        float_bits(x.cone[k]) == float_bits(y.cone[k]) &&
                        float_bits(x.bulge[k]) == float_bits(y.bulge[k]);
            for (int i = 0; i < 3; ++i) {
                same = same && float_bits(x.lower[i][k]) == float_bits(y.lower[i][k]) &&
                       float_bits(x.upper[i][k]) == float_bits(y.upper[i][k]);
            }
            ASSERT_TRUE(same) << "node " << n << " lane " << k;
        }
    }
    EXPECT_EQ(a.leaf_positions, b.leaf_positions);
    EXPECT_EQ(a.kept_positions, b.kept_positions);
    ASSERT_EQ(a.leaf_entries.size(), b.leaf_entries.size());
    for (size_t e = 0; e < a.leaf_entries.size(); ++e) {
        const CastIndex::LeafEntry &x = a.leaf_entries[e], &y = b.leaf_entries[e];
        EXPECT_TRUE(float_bits(x.centre.x) == float_bits(y.centre.x) &&
                    float_bits(x.centre.y) == float_bits(y.centre.y) &&
                    float_bits(x.centre.z) == float_bits(y.centre.z) &&
                    float_bits(x.radius_sq) == float_bits(y.radius_sq))
            << "leaf entry " << e;
    }
}

// Short lists are built side by side, in batches, and spliced in list order, a long one among
// them on all the threads: the same index as on one thread, record for record.
TEST(AcceleratedCast, ATreeOfManyListsBuiltOnSeveralThreadsIsTheSameIndex) {
    std::string text =
        "PATTERN ( NAME P X_SIZE 1 Y_SIZE 1 RECTANGLE ( START_X 0 START_Y 0 "
        "END_X 0.5 END_Y 0.5 ) ) " +
        height_field(16, 4);
    // A long list between the groups, then groups of spheres, boxes and members never skipped,
    // some too short to be indexed.
    text += "BEGIN_BBOX ";
    char object[120];
    for (int i = 0; i < 66000; ++i) {
        std::snprintf(object, sizeof object, "SPHERE ( POS (%d %d 30) RADIUS 0.3 ) ", i % 300,
                      i / 300);
        text += object;
    }
    text += "END_BBOX ";
    for (int g = 0; g < 12; ++g) {
        text += "BEGIN_BBOX ";
        for (int i = 0; i <= g; ++i) {
            std::snprintf(object, sizeof object, "SPHERE ( POS (%d %d 10) RADIUS 0.4 ) ", i, g);
            text += object;
            if (i % 4 == 3) text += "BEGIN_BBOX SPHERE ( POS (0 0 12) RADIUS 1 ) END_BBOX ";
        }
        // Never skipped: the kept positions of each list land after those before it.
        text += "PARALLELOGRAM ( POS (-1 -1 1) V1 (2 0 0) V2 (0 2 0) REMOVE P ) ";
        text += "END_BBOX ";
    }
    // Twenty groups of 4,000: more members than one batch of short lists takes.
    for (int g = 0; g < 20; ++g) {
        text += "BEGIN_BBOX ";
        for (int i = 0; i < 4000; ++i) {
            std::snprintf(object, sizeof object, "SPHERE ( POS (%d %d %d) RADIUS 0.3 ) ", i % 80,
                          i / 80, 40 + g);
            text += object;
        }
        text += "END_BBOX ";
    }
    text += height_field(8, 2);
    const LoadedScene loaded(text);
    const CastIndex one = build_cast_index(loaded.scene.world, 1);
    ASSERT_GT(one.lists.size(), 40u);
    ASSERT_GT(one.kept_positions.size(), 8u);
    for (unsigned threads : {2u, 5u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        expect_same_index(one, build_cast_index(loaded.scene.world, threads));
    }
}

// A packet holds a bounded number of candidates over all its rays: a list that would give
// more (members never skipped, or a stack of members every ray may hit) is left to each ray's
// own cast, and those casts still match the plain walk.
TEST(AcceleratedCast, PacketsLeaveListsBeyondTheirBoundToEachRay) {
    std::string never_skipped = "PATTERN ( X_SIZE 1 Y_SIZE 1 NAME P CIRCLE ( RADIUS 0.3 ) ) ";
    std::string stacked;
    for (int i = 0; i < 5000; ++i) {
        const std::string z = std::to_string(2 + i * 0.01);
        never_skipped += "SPHERE ( POS (0 0 " + z + ") RADIUS 0.5 REMOVE P ) ";
        stacked += "PARALLELOGRAM ( POS (-4 -4 " + z + ") V1 (8 0 0) V2 (0 8 0) ) ";
    }
    never_skipped += row_of_spheres(4, 1.0);
    for (const std::string& text : {never_skipped, stacked}) {
        const LoadedScene loaded(text);
        const CastIndex index = build_cast_index(loaded.scene.world);
        ASSERT_TRUE(index.lists[0].indexed);
        Comparison both(loaded, index);
        Ray rays[RayPacket::kMaxRays];
        for (int j = 0; j < RayPacket::kMaxRays; ++j) {
            rays[j] = ray_from({0.0f, 0.0f, -10.0f}, {0.01f * float(j - 8), 0.005f, 1.0f});
        }
        RayPacket packet;
        packet.gather(index, rays, RayPacket::kMaxRays);
        for (int j = 0; j < RayPacket::kMaxRays; ++j) {
            RayPacket::Segment segment;
            EXPECT_FALSE(packet.find(j, 0, segment));
            expect_same(cast_once(both.fast, rays[j], false, {&packet, j}),
                        cast_once(both.plain, rays[j], false));
        }
    }
    // Shadow rays beyond the bound: the rays hit a sphere, and each shadow ray, past its lamp,
    // crosses 5,000 planes behind the observer.
    std::string beyond_the_lamp = "LAMP ( POS (0 0 -5) RADIUS 0.5 DIST 9 ) " +
                                  row_of_spheres(4, 1.0) + "SPHERE ( POS (0 0 0) RADIUS 1 ) ";
    for (int i = 0; i < 5000; ++i) {
        beyond_the_lamp += "PARALLELOGRAM ( POS (-40 -40 " + std::to_string(-20 - i * 0.01) +
                           ") V1 (80 0 0) V2 (0 80 0) ) ";
    }
    const LoadedScene loaded(beyond_the_lamp);
    const CastIndex index = build_cast_index(loaded.scene.world);
    Comparison both(loaded, index);
    Ray rays[RayPacket::kMaxRays];
    for (int j = 0; j < RayPacket::kMaxRays; ++j) {
        rays[j] = ray_from({0.0f, 0.0f, -10.0f}, {0.002f * float(j - 8), 0.001f, 1.0f});
    }
    RayPacket packet;
    packet.gather(index, rays, RayPacket::kMaxRays);
    packet.gather_shadows(loaded.scene.lamp_list);
    for (int j = 0; j < RayPacket::kMaxRays; ++j) {
        RayPacket::Segment segment;
        ASSERT_TRUE(packet.find(j, 0, segment));
        const CastOutcome hit = cast_once(both.plain, rays[j], false);
        ASSERT_NE(hit.object, nullptr);
        Ray shadow = rays[j];
        point_on_ray(shadow.origin, rays[j], hit.distance);
        vec_sub(shadow.direction, loaded.scene.lamp_list->location, shadow.origin);
        EXPECT_EQ(packet.shadows_toward(0, j, shadow), nullptr);
        const CastOutcome plain = cast_once(both.plain, shadow, true);
        EXPECT_EQ(plain.stats.object_hits, 5000);
        expect_same(cast_once(both.fast, shadow, true), plain);
    }
}

TEST(AcceleratedCast, UntrustworthyObjectsAreNeverSkipped) {
    CullBounds bounds;
    const auto culled = [&](const std::string& text) {
        const LoadedScene loaded(text);
        return cull_bounds_of(*loaded.scene.world, bounds);
    };
    EXPECT_TRUE(culled("SPHERE ( POS (1 2 3) RADIUS 2 )"));
    EXPECT_LE(bounds.lower[0], -1.0);
    EXPECT_GE(bounds.upper[2], 5.0);
    const char* const kept[] = {
        "PATTERN ( X_SIZE 1 Y_SIZE 1 NAME P CIRCLE ( RADIUS 0.3 ) ) "
        "SPHERE ( POS (1 2 3) RADIUS 2 REMOVE P )",
        "PARALLELOGRAM ( POS (0 0 0) V1 (1 1 0) V2 (2 2 0) )",    // parallel edges
        "SPHERE ( POS (1e12 0 0) RADIUS 2 )",                     // beyond the float-safe range
        "QUADRATIC ( POS (0 0 0) A 1 B 1 C 1 D 1 DIR (0 0 0) )",  // no axis
        "QUADRATIC ( POS (0 0 0) A 1 B 1 C 1 D 1 XMIN 2 XMAX 1 )",
        // solved through a nearly edge-on projection
        "TRIANGLE ( POS (0 0 0) V1 (1 1e-6 0) V2 (1 2e-6 1) )",
    };
    for (const char* text : kept) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(culled(text));
    }
}

}  // namespace
}  // namespace vantrel

// Cost of one intersect call per kind, through the kind table as the ray cast makes it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "geometry/bbox.h"
#include "geometry/kind_support.h"
#include "geometry/scene_object.h"
#include "scene/scene.h"

namespace vantrel {
namespace {

// Rays from in front of the origin towards a spread of points around it, so that hits and
// misses mix as they do over a picture.
std::vector<Ray> make_rays() {
    // Draws all values from one generator with a fixed seed, so each benchmark gets the same 1024
    // rays and their timings and hit ratios can be compared.
    std::vector<Ray> rays;
    uint32_t state = 12345;
    auto next = [&state] {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so the overflow is
        // well defined.
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits and divides the other 24 by 2^24, giving [0, 1), then stretches
        // that to [-3, 3). A state of 0x80000000 gives 0.5 and so 0.0.
        return float(double(state >> 8) / double(1u << 24) * 6.0 - 3.0);
    };
    for (int i = 0; i < 1024; ++i) {
        Ray ray;
        // Braced lists are evaluated left to right, so the order of the draws, and with it the ray
        // set, does not depend on the compiler.
        ray.origin = {next() * 0.1f, next() * 0.1f, -10.0f};
        const float tx = next(), ty = next(), tz = next() * 0.1f;
        // Target minus origin, left unnormalised: z runs from about 9.7 to 10.3.
        ray.direction = {tx - ray.origin.x, ty - ray.origin.y, tz - ray.origin.z};
        rays.push_back(ray);
    }
    return rays;
}

// Times `object` as it stands, so a kind that needs prepare() must have had it before this call.
// The rays are built ahead of the loop and stay out of the timing.
void run(benchmark::State& state, const SceneObject& object) {
    const std::vector<Ray> rays = make_rays();
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        float distance = 0.0f;
        // Summing the result feeds the hit ratio and also keeps the call from being optimised
        // away.
        hits += intersect(rays[i], object, distance);
        benchmark::DoNotOptimize(distance);
        // The mask wraps 1023 + 1 back to 0. It works only because the ray count is a power of
        // two, and must change along with the count in make_rays.
        i = (i + 1) & 1023u;
    }
    // kAvgIterations divides the sum by the iterations: 300 hits in 1000 calls show as 0.3.
    state.counters["hit_ratio"] =
        benchmark::Counter(double(hits), benchmark::Counter::kAvgIterations);
}

// Edges of length 3 from the corner (-1.5, -1.5) centre the parallelogram on the origin in the
// plane z = 0. The caller still has to run prepare() once the edges are set.
SceneObject* planar(Scene& scene, ObjectKind kind) {
    SceneObject* p = scene.create_object(kind);
    p->location = {-1.5f, -1.5f, 0.0f};
    first_edge(*p) = {3.0f, 0.0f, 0.0f};
    second_edge(*p) = {0.0f, 3.0f, 0.0f};
    return p;
}

SceneObject* quadric(Scene& scene, const Vector& axis) {
    SceneObject* q = scene.create_object(KIND_QUADRATIC);
    quadric_axis(*q) = axis;
    quadric_coefficients(*q) = {1.0f, 0.0f, 1.0f};  // a cylinder of radius 1
    quadric_constant(*q) = 1.0f;
    // The box corners are written by hand here, before the caller runs prepare().
    q->lower = {-2.0f, -2.0f, -2.0f};
    q->upper = {2.0f, 2.0f, 2.0f};
    return q;
}

void BM_Sphere(benchmark::State& state) {
    Scene scene;
    SceneObject* s = scene.create_object(KIND_SPHERE);
    set_sphere_radius(*s, 1.5f);
    prepare(*s);
    run(state, *s);
}

void BM_Parallelogram(benchmark::State& state) {
    Scene scene;
    SceneObject* p = planar(scene, KIND_PARALLELOGRAM);
    prepare(*p);
    run(state, *p);
}

void BM_Triangle(benchmark::State& state) {
    Scene scene;
    SceneObject* p = planar(scene, KIND_TRIANGLE);
    prepare(*p);
    run(state, *p);
}

void BM_Ring(benchmark::State& state) {
    Scene scene;
    SceneObject* r = scene.create_object(KIND_RING);
    first_edge(*r) = {1.0f, 0.0f, 0.0f};
    second_edge(*r) = {0.0f, 1.0f, 0.0f};
    inner_radius(*r) = 0.5f;
    outer_radius(*r) = 1.5f;
    prepare(*r);
    run(state, *r);
}

void BM_QuadricDefaultAxis(benchmark::State& state) {
    Scene scene;
    SceneObject* q = quadric(scene, {0.0f, 1.0f, 0.0f});
    prepare(*q);
    run(state, *q);
}

// Differs from BM_QuadricDefaultAxis only in the axis, so the gap between the two times is the
// cost of an oblique axis.
void BM_QuadricTurned(benchmark::State& state) {
    Scene scene;
    SceneObject* q = quadric(scene, {-1.0f, 1.0f, 0.5f});
    prepare(*q);
    run(state, *q);
}

// The one benchmark that calls no prepare(): the box is timed with just its two corners set.
void BM_Box(benchmark::State& state) {
    Scene scene;
    SceneObject* box = scene.create_object(KIND_BBOX);
    box->lower = {-1.0f, -1.0f, -1.0f};
    box->upper = {1.0f, 1.0f, 1.0f};
    run(state, *box);
}

BENCHMARK(BM_Sphere);
BENCHMARK(BM_Parallelogram);
BENCHMARK(BM_Triangle);
BENCHMARK(BM_Ring);
BENCHMARK(BM_QuadricDefaultAxis);
BENCHMARK(BM_QuadricTurned);
BENCHMARK(BM_Box);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();

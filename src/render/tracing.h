// The inside of the renderer: the per-thread render state, the ray cast over the object
// tree, pattern colouring, and shading recorded on a tape and replayed.
//
// Shading is split in two so that scanlines can be traced in parallel while the dither keeps
// drawing from one sequence in pixel order. Tracing a ray does all the geometry (casts,
// normals, patterns, lamps and shadows, secondary rays) and records, in pre-order, one
// TapeNode per ray: the part of its colour that needs no random numbers, and which children
// follow. Replaying the tape in pixel order applies the rest - children's colours,
// absorption, mirror tint, dither, over-bright scaling - in exactly the order a direct
// recursive trace would, drawing random numbers as it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/color_info.h"
#include "base/random.h"
#include "base/settings.h"
#include "base/statistics.h"
#include "base/vector.h"
#include "geometry/scene_object.h"
#include "render/accel.h"
#include "render/ray_packet.h"
#include "render/render.h"
#include "scene/pattern.h"
#include "scene/scene.h"

namespace vantrel {

// Secondary rays beyond these bounds are not traced and count as black. Facing full mirrors
// with a zero threshold would otherwise recurse without end.
constexpr int32_t kMaxRayDepth = 256;
constexpr int32_t kMaxSecondaryRaysPerPixel = 10000;

// One traced ray on the tape. A node without `surface` is black: below the threshold, past
// the recursion bounds, or the background of a scene without sky.
struct TapeNode {
    enum : uint8_t {
        kTransmitted = 1,  // the transmitted ray's nodes follow
        kExit = 2,         // ... and it left a transparent object: absorb over path_length
        kMirrored = 4,     // the mirror ray's nodes follow (after the transmitted ones)
    };
    ColorTriple base;                    // ambient and lamps of a hit, or the sky's gradient
    float path_length = 0.0f;            // with kExit: distance from the entry point
    const ColorInfo* surface = nullptr;  // dither, mirror colour and density at the hit
    uint8_t children = 0;
};

// Light let through by the transparent objects between a point and a lamp.
struct LightFilter {
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;
};

// Where an indexed cast stands in a list while it walks the list of a group box it entered.
struct ListCursor {
    const CastIndex::Member* members = nullptr;
    uint32_t member_count = 0;
    uint32_t counted = 0;  // the members before this position are counted as tested
    // Candidates [next, end) are still to be visited; null: every member, positions [next, end).
    const std::vector<Candidate>* candidates = nullptr;
    size_t next = 0;
    size_t end = 0;
    size_t start = 0;  // the size of RenderState::candidates when the list was entered
};

// Everything that changes while one thread traces: cast state, the entry point of the last
// transmitted ray, counters, recursion bookkeeping and the tape being recorded.
struct RenderState {
    RenderState(const Scene& scene_, const RenderSettings& settings_)
        : scene(scene_), settings(settings_) {}

    const Scene& scene;
    const RenderSettings& settings;
    RunStatistics stats;
    // Whether the one search in progress has met a blocker; searches never nest.
    bool cast_stopped = false;
    Vector entry_point;
    int32_t depth = 0;               // of the ray being traced; primary rays are at 0
    int32_t secondary_in_pixel = 0;  // secondary rays built for the current primary ray
    std::vector<TapeNode> tape;
    // Nodes recorded with a surface that dithers, whose replay draws random numbers; kept by
    // trace_ray, reset by whoever empties the tape. A tape without any replays the same colours
    // wherever the dither sequence stands.
    size_t dithered_nodes = 0;
    // When set, casts from its world skip what the index proves a ray misses; results and
    // counters stay those of the plain walk.
    const CastIndex* cast_index = nullptr;
    std::vector<Candidate> candidates;  // scratch of the indexed cast, one segment per list
    // Where a cast comes back to when the list of a group box ends, innermost last: kept here,
    // not in frames of a recursive call, so that a cast takes the same stack however deep the
    // groups nest (worker threads' stacks are as small as `ulimit -s`).
    std::vector<const SceneObject*> plain_resume;
    std::vector<ListCursor> indexed_resume;
    // Looked at before every secondary ray: a pixel behind mirrors and glass may take
    // seconds.
    const StopRequest* stop = nullptr;
    // The one shadow ray record, refilled for every lamp of every shaded hit (shadow casts
    // never nest), so that shading does not build a record per hit.
    Ray shadow_ray;
};

// ---- Ray casting ----

// How casts find their hits: the plain walk over every list, or through a CastIndex built
// for the render. Both give the same results, counters and failures.
enum class CastMethod { kPlainWalk, kIndexed };

// How much tape the screen trace holds: a scanline's tape is handed from its tracer to the
// writer in pieces of `piece_nodes` (ending on a pixel), and the pieces traced but not yet
// replayed may take `pending_bytes` over all workers (the writer's own scanline is exempt).
struct TapeLimits {
    size_t piece_nodes = (size_t(64) << 10) / sizeof(TapeNode);
    size_t pending_bytes = size_t(64) << 20;
};

// trace_screen with a chosen cast method (trace_screen itself uses the index unless the
// picture is tiny).
void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  CastMethod method, const StopRequest* stop = nullptr,
                  const TapeLimits& limits = {}, TracePhases* phases = nullptr);

// A primary ray whose candidates its packet gathered: ray `ray` of `packet`, which was
// gathered over the render's index. None (a null packet) for every other ray.
struct PrimaryCast {
    RayPacket* packet = nullptr;  // finds the lists of group boxes as the ray enters them
    int ray = -1;
};

// Nearest object hit beyond the minimum distance, searching `list` and the boxes it enters.
// In shadow mode (ray toward a lamp at t = 1) the hit's object is the opaque object that
// blocks the lamp, or none, and `filter` is multiplied by the transparent objects on the way.
// A primary cast of the world takes its candidates from its packet.
Hit cast_ray(RenderState& state, const SceneObject* list, const Ray& ray, bool shadow_mode,
             LightFilter* filter, PrimaryCast primary = {});

// ---- Pattern colouring ----

// The first shape of `pattern` that contains `point` of `object`, or none. Surface
// coordinates are divided by xm and ym before tiling (class 16, code 1002 when one is 0).
const Pattern* find_shape(RunStatistics& stats, const SceneObject& object, const Pattern* pattern,
                          const Vector& point, float xm, float ym);

// The surface attributes at `point`: those of the object's pattern shape there, else the
// object's own.
const ColorInfo& pattern_color(RunStatistics& stats, const SceneObject& object,
                               const Vector& point);

// Shape tests in tile coordinates.
bool in_rectangle(float u, float v, const Pattern& shape);
bool in_circle(float u, float v, const Pattern& shape);
bool in_polygon(float u, float v, const Pattern& shape);
// Whether the edge (x1, y1)-(x2, y2) crosses the ray from (u, v) toward increasing u.
bool edge_crosses(float u, float v, float x1, float y1, float x2, float y2);

// ---- Shading ----

// Traces `ray` and appends its nodes to state.tape. A primary ray carries its packet (see
// PrimaryCast); secondary rays pass none.
void trace_ray(RenderState& state, const Ray& ray, float weight, PrimaryCast primary);

// The colour of the ray recorded at `node`, into `color`; moves `node` past its subtree. Not
// returned: GCC builds a returned colour in memory and loads it 8 bytes at a time where it has
// just stored 4, and the load waits for the stores to leave the core (2/3 of the replay).
void replay_tape(const TapeNode*& node, Random& random, ColorTriple& color);

// Adds dither noise: three draws (red, green, blue), dark components only brightened.
void apply_dither(ColorTriple& color, int32_t dither, Random& random);
// What the replay of a node whose surface dithers draws, and of any other node: nothing.
inline constexpr uint64_t kDrawsPerDitheredNode = 3;

// Scales a colour whose largest component exceeds 255 back into range.
void scale_overbright(ColorTriple& color);

}  // namespace vantrel

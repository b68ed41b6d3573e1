// The renderer as the driver sees it: the camera, the screen trace and the thread count.
#pragma once

#include <cstdint>
#include <string>

#include "base/console.h"
#include "base/settings.h"
#include "base/statistics.h"
#include "base/stop.h"
#include "base/vector.h"
#include "geometry/scene_object.h"
#include "output/image_writer.h"
#include "scene/scene.h"

namespace vantrel {

class WorkerPool;

// The pinhole camera, computed once per run and read-only during the trace.
struct View {
    int32_t view_center_x = 0;
    int32_t view_center_y = 0;
    float view_x_scale = 0.0f;
    float view_y_scale = 0.0f;
    Vector view_horizontal;  // unit; column 0 lies toward it
    Vector view_vertical;    // unit; scanline 0 lies toward it
    Vector eye;              // the observer's location
    Vector direction;        // the observer's unit view direction
};

// Screen centre and scales from the resolution, focal length and aspect ratio.
View compute_view_constants(const RenderSettings& settings);

// The view of the scene's observer: `constants` with the eye, the unit view direction and the
// view-plane axes. The scene is left as it is. Class 10, code 1 without an observer; class 1,
// code 2 when the direction is zero or UP is parallel to it (the axes would have no value).
View setup_observer(const View& constants, const Scene& scene);

// Fills `ray` with the primary ray of pixel (x, y).
// The direction is not normalised and there is no half-pixel offset.
void make_primary_ray(const View& view, int32_t x, int32_t y, Ray& ray);
// The ray through the point (x + dx, y + dy) of the picture, dx and dy in pixel steps: the
// samples of a supersampled pixel. Offsets of 0 give exactly the pixel's own ray.
void make_primary_ray(const View& view, int32_t x, int32_t y, double dx, double dy, Ray& ray);

// Where the screen trace spent its time, for --timings.
struct TracePhases {
    double index_seconds = 0.0;  // building the cast index
};

// Traces every pixel and hands the scanlines, top first, to `image`. Output, console text,
// counters and failures are those of a one-thread trace whatever `thread_count` is. When
// `stop` is set, the trace ends with Interrupted before the next scanline is written.
void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  const StopRequest* stop = nullptr, TracePhases* phases = nullptr);
// The same on the threads of `pool` (the calling thread alone when it has none), which the
// caller started for a render on n CPUs with render_threads(n), and may close (WorkerPool::close)
// once this returns, so that the threads end while it puts the picture in place.
void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, WorkerPool& pool,
                  const StopRequest* stop = nullptr, TracePhases* phases = nullptr);

// The threads a render on `thread_count` CPUs runs beside the calling thread: none for one.
unsigned render_threads(unsigned thread_count);

// The progress line shown at a terminal while scanline y (from 0) of `height` is traced.
std::string terminal_progress(int32_t y, int32_t height, double elapsed_seconds);

// CPUs this process may run on (its affinity mask); at least 1.
unsigned available_cpus();

}  // namespace vantrel

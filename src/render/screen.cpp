// The screen trace: every pixel once, scanline by scanline from the top, left to right, on the
// calling thread alone (render/trace_sequential.cpp) or with workers (render/trace_parallel.cpp).
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "base/numeric.h"
#include "render/accel.h"
#include "render/render.h"
#include "render/screen_trace.h"
#include "render/tracing.h"
#include "render/worker_pool.h"

namespace vantrel {

namespace {

// Where the progress line stands on a terminal.
constexpr int kProgressRow = 1;
constexpr int kProgressColumn = 19;
// More workers than this would not make the single writer faster, and each may hold a
// piece in progress beyond the budget.
constexpr unsigned kMaxWorkers = 64;

// Building the index costs about as much as a few hundred rays through the plain walk of the
// same lists, so a picture of fewer pixels than that is traced without it.
CastMethod method_for(const RenderSettings& settings) {
    constexpr int64_t kIndexWorthPixels = 256;
    const int64_t pixels =
        int64_t(std::max(settings.x_resolution, 0)) * std::max(settings.y_resolution, 0);
    return pixels >= kIndexWorthPixels ? CastMethod::kIndexed : CastMethod::kPlainWalk;
}

// The index build and the trace on the pool's threads, or on the calling thread alone.
void trace_on(const Scene& scene, const RenderSettings& settings, const View& view,
              ImageWriter& image, RunStatistics& stats, Console& console, WorkerPool& pool,
              CastMethod method, const StopRequest* stop, const TapeLimits& limits,
              TracePhases* phases) {
    console.set_text_position(kProgressRow, kProgressColumn);
    // Built once, read by every thread; on the heap, in lines of its own, since the writer's
    // busiest variables on this stack would otherwise share a cache line with it.
    std::unique_ptr<CastIndex> built;
    const CastIndex* index = nullptr;
    if (method == CastMethod::kIndexed) {
        const auto start = std::chrono::steady_clock::now();
        built = std::make_unique<CastIndex>(build_cast_index(scene.world, &pool, stop));
        index = built.get();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        if (phases != nullptr) phases->index_seconds = spent.count();
    }
    const unsigned workers =
        std::min<unsigned>(pool.size(), unsigned(std::max(settings.y_resolution, 0)));
    if (workers > 1 && trace_parallel(scene, settings, view, image, stats, console, pool, workers,
                                      index, stop, limits)) {
        return;
    }
    trace_sequential(scene, settings, view, image, stats, console, index, stop, limits);
}

}  // namespace

unsigned render_threads(unsigned thread_count) {
    const unsigned threads = std::min(thread_count, kMaxWorkers);
    return threads > 1 ? threads : 0;
}

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  const StopRequest* stop, TracePhases* phases) {
    WorkerPool pool(render_threads(thread_count));
    trace_on(scene, settings, view, image, stats, console, pool, method_for(settings), stop, {},
             phases);
}

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, WorkerPool& pool,
                  const StopRequest* stop, TracePhases* phases) {
    trace_on(scene, settings, view, image, stats, console, pool, method_for(settings), stop, {},
             phases);
}

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  CastMethod method, const StopRequest* stop, const TapeLimits& limits,
                  TracePhases* phases) {
    WorkerPool pool(render_threads(thread_count));
    trace_on(scene, settings, view, image, stats, console, pool, method, stop, limits, phases);
}

std::string terminal_progress(int32_t y, int32_t height, double elapsed_seconds) {
    std::string text = "Now Tracing Scanline #: " + std::to_string(y + 1) + " of " +
                       std::to_string(height) + "  " +
                       std::to_string(int64_t(y) * 100 / std::max(height, 1)) + "%";
    // An estimate from less than a second or no finished line says nothing yet.
    if (y > 0 && elapsed_seconds >= 1.0) {
        const double left = elapsed_seconds * (height - y) / y;
        const int64_t seconds = to_int64(left + 0.5);
        char buffer[48];
        if (seconds < 60) {
            std::snprintf(buffer, sizeof buffer, "%lld s", static_cast<long long>(seconds));
        } else if (seconds < 3600) {
            std::snprintf(buffer, sizeof buffer, "%lld min %02lld s",
                          static_cast<long long>(seconds / 60),
                          static_cast<long long>(seconds % 60));
        } else {
            std::snprintf(buffer, sizeof buffer, "%lld h %02lld min",
                          static_cast<long long>(seconds / 3600),
                          static_cast<long long>(seconds / 60 % 60));
        }
        text += ", about " + std::string(buffer) + " left";
    }
    return text;
}

unsigned available_cpus() {
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return unsigned(count);
    }
#endif
    // Elsewhere (the WebAssembly build among them) there is no affinity mask to ask.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vantrel

// The one-thread trace: scanline by scanline, each traced piece by piece and replayed at once,
// with the same tape and replay as the parallel trace.
#include <algorithm>

#include "render/screen_trace.h"

namespace vantrel {

void trace_sequential(const Scene& scene, const RenderSettings& settings, const View& view,
                      ImageWriter& image, RunStatistics& stats, Console& console,
                      const CastIndex* index, const StopRequest* stop, const TapeLimits& limits) {
    // A negative resolution becomes 0 here; cast to size_t it would ask for a huge row.
    const int32_t width = std::max(settings.x_resolution, 0);
    RenderState state(scene, settings);
    state.cast_index = index;
    state.stop = stop;
    RayPacket packet;
    // Lives outside the scanline loop, so the dither sequence runs on from one row to the next.
    Random random;
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    Progress progress(console, settings.y_resolution);
    SampleReplay replay(row, settings.antialias);
    const int64_t samples_per_pixel = int64_t(settings.antialias) * settings.antialias;
    for (int32_t y = 0; y < settings.y_resolution; ++y) {
        throw_if_stopped(stop);
        progress.line(y);
        state.stats = RunStatistics{};
        try {
            // Counted in samples, not pixels: 640 pixels at antialias 3 give 640 * 9 = 5760. The
            // loop ends only because trace_piece moves q forward.
            const int64_t end = int64_t(width) * samples_per_pixel;
            replay.start(0);
            for (int64_t q = 0; q < end;) {
                state.tape.clear();
                const int64_t first = q;
                trace_piece(state, packet, view, y, q, end, limits.piece_nodes,
                            [&] { return stop_requested(stop); });
                replay.replay(state.tape, q - first, random);
                throw_if_stopped(stop);
            }
        } catch (...) {
            // A scanline cut short by a stop or a failure still adds its counters. They restart
            // with each scanline, so earlier rows are not counted twice.
            stats.merge(state.stats);
            throw;
        }
        stats.merge(state.stats);
        // A stop seen here leaves the finished row unwritten.
        throw_if_stopped(stop);
        image.write_bgr_scanline(row.data());
    }
}

}  // namespace vantrel

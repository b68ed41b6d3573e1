// The parallel screen trace. Workers take units (stretches of a scanline) in picture order and
// trace them into tapes (see render/tracing.h): all geometry and counting, but no random numbers.
// The calling thread is the writer: it handles units strictly in order - prints a scanline's
// progress line at its first unit, replays the tapes with the one dither sequence, writes the
// scanline after its last unit - so the image and the console text are those of a one-thread
// trace. Counters are kept per unit and merged by the writer in order. A failure while tracing
// unit k is kept with k; the writer reaches k, stops the workers and rethrows, so the partial
// picture holds exactly the scanlines before it and the counters are those of a one-thread
// trace up to the failure. A piece of tape on which nothing dithers draws no random numbers, so
// its colours do not depend on the sequence: its tracer replays it at once, keeping the tape in
// its own cache, and the writer only takes the colours. A piece that dithers draws three numbers
// per dithering node, counted while it is traced: once every unit before its own is traced, the
// draws before it are known, and any worker replays it from that place in the sequence (jumping
// there with Random::advance), before it claims a new unit. The writer replays only what no
// worker has taken when it gets there, and otherwise moves its sequence past the piece's draws.
//
// Memory. A pixel's tape holds a node per ray, and with mirrors and glass at a zero threshold
// a pixel may trace thousands of rays. Units are sized from the tape their pixels record, and
// a unit's tape is handed to the writer in pieces of a fixed size as it grows. The bytes of all
// pieces traced and not yet replayed share one budget: a worker that would start a piece over
// budget waits, unless its unit is the writer's or one of the next few holding less than its
// share. A worker runs at most `window` units ahead of the writer.
#include <algorithm>
#include <exception>
#include <vector>

#include "render/screen_trace.h"
#include "render/unit_queue.h"
#include "render/worker_pool.h"

namespace vantrel {

namespace {

// Replays the samples of a tape that draws no random numbers into the piece.
void replay_here(const std::vector<TapeNode>& tape, TapePiece& piece, UnitQueue& queue) {
    Random unused;  // nothing on the tape dithers
    queue.replay_into(tape, piece.samples, unused, piece);
    piece.replayed = true;
}

// A worker's part of a unit: traced piece by piece and handed to the writer.
void trace_unit(RenderState& state, RayPacket& packet, const View& view, const WorkUnit& unit,
                UnitQueue& queue) {
    state.stats = RunStatistics{};
    std::exception_ptr failure;
    size_t nodes = 0;
    size_t held = 0;
    uint64_t draws = 0;
    try {
        const int64_t per_pixel = int64_t(state.settings.antialias) * state.settings.antialias;
        const int64_t end = unit.x_end * per_pixel;
        int64_t q = unit.x_begin * per_pixel;
        do {
            if (!queue.wait_for_room(unit.index, held)) break;
            if (state.tape.capacity() == 0) state.tape = queue.spare_tape();
            state.tape.clear();
            state.dithered_nodes = 0;
            const int64_t first = q;
            trace_piece(state, packet, view, unit.y, q, end, queue.piece_nodes(),
                        [&] { return queue.stopping(); });
            TapePiece piece;
            piece.samples = q - first;
            piece.draws = kDrawsPerDitheredNode * state.dithered_nodes;
            piece.first_draw = draws;
            draws += piece.draws;
            nodes += state.tape.size();
            if (state.dithered_nodes == 0) {
                replay_here(state.tape, piece, queue);
            } else {
                piece.tape = std::move(state.tape);
                state.tape = {};
            }
            held += UnitQueue::bytes_of(piece);
            queue.publish(unit.index, std::move(piece));
        } while (q < end && !queue.stopping());
    } catch (...) {
        failure = std::current_exception();
    }
    queue.finish(unit, state.stats, std::move(failure), nodes, draws);
}

// Stops the workers and waits for them however the writer leaves, so no worker outlives the trace.
class WorkerGroup {
  public:
    WorkerGroup(UnitQueue& queue, WorkerPool& pool) : queue_(queue), pool_(pool) {}
    ~WorkerGroup() {
        queue_.stop();
        pool_.wait();
    }
    // Starts up to `count` workers on the pool's threads and returns how many run.
    unsigned start(unsigned count, const Scene& scene, const RenderSettings& settings,
                   const View& view, const CastIndex* index, const StopRequest* stop) {
        const unsigned started = std::min(count, pool_.size());
        if (started == 0) return 0;
        pool_.start(started, [this, &scene, &settings, &view, index, stop](unsigned) {
            // Copies of what every ray reads, on this thread's own stack: the originals sit
            // beside what the writer changes.
            const RenderSettings own_settings = settings;
            const View own_view = view;
            RenderState state(scene, own_settings);
            state.cast_index = index;
            state.stop = stop;
            RayPacket packet;
            // Tape whose place in the dither sequence is known goes first: the writer waits
            // for it sooner than for a new unit.
            for (;;) {
                while (queue_.replay_next()) {
                }
                const WorkUnit unit = queue_.claim();
                if (unit.index == UnitQueue::kReplayFirst) continue;
                if (unit.index < 0) break;
                trace_unit(state, packet, own_view, unit, queue_);
            }
        });
        return started;
    }

  private:
    UnitQueue& queue_;
    WorkerPool& pool_;
};

}  // namespace

bool trace_parallel(const Scene& scene, const RenderSettings& settings, const View& view,
                    ImageWriter& image, RunStatistics& stats, Console& console, WorkerPool& pool,
                    unsigned workers, const CastIndex* index, const StopRequest* stop,
                    const TapeLimits& limits) {
    const int32_t width = std::max(settings.x_resolution, 0);
    UnitQueue queue(width, settings.y_resolution, workers, limits, settings.antialias == 1);
    Random random;
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    WorkerGroup group(queue, pool);
    if (group.start(workers, scene, settings, view, index, stop) == 0) return false;
    Progress progress(console, settings.y_resolution);
    SampleReplay replay(row, settings.antialias);
    TapePiece piece;
    for (int64_t k = 0;; ++k) {
        throw_if_stopped(stop);
        // Time this thread would spend waiting is better spent waiting for the disk, until the
        // last units are claimed: then their tracers are done in moments.
        if (!queue.all_claimed() && !queue.piece_ready(k)) image.sync_written_rows();
        const WorkUnit unit = queue.wait_claimed(k, stop);
        if (unit.index < 0) break;
        if (unit.x_begin == 0) progress.line(unit.y);
        replay.start(unit.x_begin);
        while (queue.next_piece(k, piece, stop)) {
            if (piece.replayed) {
                random.advance(piece.draws);
                if (queue.bgr()) {
                    replay.take_bgr(piece.bgr.data(), piece.samples);
                } else {
                    replay.take(piece.colors.data(), piece.samples);
                }
            } else {
                replay.replay(piece.tape, piece.samples, random);
            }
            queue.release(piece);
        }
        const UnitSlot& traced = queue.traced(k);
        stats.merge(traced.stats);
        if (traced.failure) std::rethrow_exception(traced.failure);
        if (unit.x_end == width) {
            throw_if_stopped(stop);
            image.write_bgr_scanline(row.data());
        }
        queue.mark_written(k);
    }
    return true;
}

}  // namespace vantrel

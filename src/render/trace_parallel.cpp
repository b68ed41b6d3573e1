// The parallel screen trace. Workers take units (stretches of a scanline) in picture order and
// trace them into tapes (see render/tracing.h): all geometry and counting, but no random numbers.
// A tape also tells how many numbers its replay draws, so once every unit before unit k is
// traced (not yet replayed), where the one dither sequence stands at k's first sample is known
// by jumping ahead (Random::advance), and any thread may replay k: its own tracer, while the
// tape is still in its cache, else a free worker. The calling thread is the writer: it handles
// units strictly in order - prints a scanline's progress line at its first unit, waits for the
// unit's replay (doing it itself when nobody has taken it), writes the scanline after its last
// unit - so the image and the console text are those of a one-thread trace. Counters are kept
// per unit and merged by the writer in order. A failure while tracing unit k is kept with k;
// the writer reaches k, stops the workers and rethrows, so the partial picture holds exactly
// the scanlines before it and the counters are those of a one-thread trace up to the failure.
//
// Memory. A pixel's tape holds a node per ray, and with mirrors and glass at a zero threshold
// a pixel may trace thousands of rays. Units are sized from the tape their pixels record, and
// a unit's tape is handed on in pieces of a fixed size as it grows. The bytes of all pieces
// traced and not yet replayed share one budget: a worker that would start a piece over budget
// replays what it can meanwhile, then waits, unless its unit is the oldest not yet traced (whose
// pieces are replayed as they come) or one of the next few holding less than its share. A
// worker runs at most `window` units ahead of the writer.
#include <algorithm>
#include <exception>
#include <vector>

#include "render/screen_trace.h"
#include "render/unit_queue.h"
#include "render/worker_pool.h"

namespace vantrel {

namespace {

// Nodes a piece's last sample may record beyond the piece's size without growing the tape.
constexpr size_t kPieceSlackNodes = 256;

// Replays the pieces of unit k, whose replay the caller owns, until none is left for now.
void replay_unit(UnitQueue& queue, int64_t k) {
    UnitSlot& unit = queue.owned(k);
    // Replayed in locals: the slot shares cache lines with its neighbours, which others change.
    Random random = unit.random;
    SampleReplay replay = unit.replay;
    TapePiece piece;
    for (;;) {
        // Where the replay stands, for the next owner: asking for a piece may let go of it.
        unit.random = random;
        unit.replay = replay;
        if (!queue.next_replay_piece(k, piece)) break;
        replay.replay(piece.tape, piece.samples, random);
        queue.release(piece);
    }
}

// A worker's part of a unit: traced piece by piece and handed on.
void trace_unit(RenderState& state, RayPacket& packet, const View& view, const WorkUnit& unit,
                UnitQueue& queue) {
    state.stats = RunStatistics{};
    std::exception_ptr failure;
    size_t nodes = 0;
    size_t held = 0;
    try {
        const int64_t per_pixel = int64_t(state.settings.antialias) * state.settings.antialias;
        const int64_t end = unit.x_end * per_pixel;
        int64_t q = unit.x_begin * per_pixel;
        do {
            WorkerTask other;
            const WorkerTask::Kind next = queue.wait_for_room(unit.index, held, other, state.stop);
            if (next == WorkerTask::kNone) break;
            if (next == WorkerTask::kReplay) {
                replay_unit(queue, other.unit.index);
                continue;
            }
            TapePiece piece;
            state.tape = queue.spare_tape();
            // Room for the piece and the rays of its last sample, so the tape does not grow
            // (a copy, and fresh pages) as it records.
            state.tape.reserve(queue.piece_nodes() + kPieceSlackNodes);
            state.dither_draws = 0;
            const int64_t first = q;
            trace_piece(state, packet, view, unit.y, q, end, queue.piece_nodes(),
                        [&] { return queue.stopping() || stop_requested(state.stop); });
            piece.samples = q - first;
            piece.draws = state.dither_draws;
            nodes += state.tape.size();
            held += state.tape.capacity() * sizeof(TapeNode);
            piece.tape = std::move(state.tape);
            state.tape = {};
            // Replayed at once when its dither's start is known, while still in this cache.
            if (queue.publish(unit.index, std::move(piece))) replay_unit(queue, unit.index);
        } while (q < end && !queue.stopping());
    } catch (...) {
        failure = std::current_exception();
    }
    if (queue.finish(unit, state.stats, std::move(failure), nodes)) {
        replay_unit(queue, unit.index);
    }
}

// Stops the workers and waits for them however the writer leaves, so no worker outlives the trace.
class WorkerGroup {
  public:
    WorkerGroup(UnitQueue& queue, WorkerPool& pool) : queue_(queue), pool_(pool) {}
    ~WorkerGroup() {
        queue_.stop();
        pool_.wait();
    }
    // Starts `count` workers (numbered 0 .. count - 1) on the pool's threads.
    void start(unsigned count, const Scene& scene, const RenderSettings& settings, const View& view,
               const CastIndex* index, const StopRequest* stop) {
        pool_.start(count, [this, &scene, &settings, &view, index, stop](unsigned worker) {
            // Copies of what every ray reads, on this thread's own stack: the originals sit
            // beside what the writer changes.
            const RenderSettings own_settings = settings;
            const View own_view = view;
            RenderState state(scene, own_settings);
            state.cast_index = index;
            state.stop = stop;
            RayPacket packet;
            for (WorkerTask task = queue_.next_task(worker); task.kind != WorkerTask::kNone;
                 task = queue_.next_task(worker)) {
                if (task.kind == WorkerTask::kReplay) {
                    replay_unit(queue_, task.unit.index);
                } else {
                    trace_unit(state, packet, own_view, task.unit, queue_);
                }
            }
        });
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
    // The writer is a tracer too, the last: it traces and replays while it waits.
    const unsigned started = std::min(workers - 1, pool.size());
    if (started == 0) return false;
    UnitQueue queue(width, settings.y_resolution, settings.antialias, started + 1, limits);
    WorkerGroup group(queue, pool);
    group.start(started, scene, settings, view, index, stop);
    RenderState state(scene, settings);
    state.cast_index = index;
    state.stop = stop;
    RayPacket packet;
    const auto work = [&](const WorkerTask& task) {
        if (task.kind == WorkerTask::kReplay) {
            replay_unit(queue, task.unit.index);
        } else {
            trace_unit(state, packet, view, task.unit, queue);
        }
    };
    std::vector<ColorTriple> row(static_cast<size_t>(width));
    Progress progress(console, settings.y_resolution);
    for (int64_t k = 0;; ++k) {
        throw_if_stopped(stop);
        const WorkUnit unit = queue.wait_claimed(k, stop, work);
        if (unit.index < 0) break;
        if (unit.x_begin == 0) progress.line(unit.y);
        queue.wait_replayed(k, stop, work);
        const UnitSlot& done = queue.finished(k);
        stats.merge(done.stats);
        if (done.failure) std::rethrow_exception(done.failure);
        std::copy(done.pixels.begin(), done.pixels.begin() + (unit.x_end - unit.x_begin),
                  row.begin() + unit.x_begin);
        if (unit.x_end == width) {
            throw_if_stopped(stop);
            image.write_scanline(row.data());
        }
        queue.mark_written(k);
    }
    return true;
}

}  // namespace vantrel

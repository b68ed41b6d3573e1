// The screen trace: every pixel once, scanline by scanline from the top, left to right.
//
// Parallel scheme. Workers take units (stretches of a scanline) in picture order and trace
// them into tapes (see render/tracing.h): all geometry and counting, but no random numbers.
// The calling thread is the writer: it handles units strictly in order - prints a scanline's
// progress line at its first unit, replays the tapes with the one dither sequence, writes the
// scanline after its last unit - so the image and the console text are those of a one-thread
// trace. Counters are kept per unit and merged by the writer in order. A failure while tracing
// unit k is kept with k; the writer reaches k, stops the workers and rethrows, so the partial
// picture holds exactly the scanlines before it and the counters are those of a one-thread
// trace up to the failure.
//
// Memory. A pixel's tape holds a node per ray, and with mirrors and glass at a zero threshold
// a pixel may trace thousands of rays. Units are sized from the tape their pixels record, and
// a unit's tape is handed to the writer in pieces of a fixed size as it grows. The bytes of all
// pieces traced and not yet replayed share one budget: a worker that would start a piece over
// budget waits, unless its unit is the writer's or one of the next few holding less than its
// share. A worker runs at most `window` units ahead of the writer.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/numeric.h"
#include "render/accel.h"
#include "render/ray_packet.h"
#include "render/render.h"
#include "render/tracing.h"
#include "render/worker_pool.h"

namespace vantrel {

namespace {

// Where the progress line stands on a terminal.
constexpr int kProgressRow = 1;
constexpr int kProgressColumn = 19;

// Units a worker may trace ahead of the writer, per worker.
constexpr size_t kWindowPerWorker = 8;
// More workers than this would not make the single writer faster, and each may hold a
// piece in progress beyond the budget.
constexpr unsigned kMaxWorkers = 64;
// How often a writer waiting for a scanline looks for a stop request.
constexpr std::chrono::milliseconds kStopPoll{50};

// Where sample i of n lies across a pixel, in pixel steps from its centre.
double sample_offset(int32_t i, int32_t n) {
    return (i + 0.5) / n - 0.5;
}

// Traces the samples of scanline y from sample q on into state.tape, until the tape holds a
// piece, sample `end` is reached or `quit` says so; `q` ends after the last sample traced
// whole. Sample q is sample q mod n^2 of pixel q / n^2 (n = the samples across a pixel), and
// a pixel's samples run in rows, then columns; without supersampling a sample is a pixel.
// Primary rays go a packet at a time: with an index, their candidates are gathered together
// first into `packet`, and each ray's cast takes its own.
template <typename Quit>
void trace_piece(RenderState& state, RayPacket& packet, const View& view, int32_t y, int64_t& q,
                 int64_t end, size_t piece_nodes, Quit quit) {
    const int32_t n = state.settings.antialias;
    const int64_t per_pixel = int64_t(n) * n;
    Ray rays[RayPacket::kMaxRays];
    int64_t packet_first = q;
    int64_t packet_size = 0;
    while (q < end && state.tape.size() < piece_nodes && !quit()) {
        if (q - packet_first >= packet_size) {
            packet_first = q;
            packet_size = std::min<int64_t>(RayPacket::kMaxRays, end - q);
            for (int64_t k = 0; k < packet_size; ++k) {
                const int64_t sample_index = q + k;
                if (n == 1) {
                    make_primary_ray(view, int32_t(sample_index), y, rays[k]);
                } else {
                    const int32_t x = int32_t(sample_index / per_pixel);
                    const int32_t sample = int32_t(sample_index % per_pixel);
                    make_primary_ray(view, x, y, sample_offset(sample % n, n),
                                     sample_offset(sample / n, n), rays[k]);
                }
            }
            if (state.cast_index != nullptr) {
                packet.gather(*state.cast_index, rays, int(packet_size));
            }
        }
        const int k = int(q - packet_first);
        state.depth = 0;
        state.secondary_in_pixel = 0;
        const PrimaryCast primary{state.cast_index != nullptr ? &packet : nullptr, k};
        trace_ray(state, rays[k], 1.0f, primary);
        ++state.stats.primary_rays;
        ++q;
    }
}

// The progress line of each scanline. Piped, it is the plain counter; at a terminal it also
// clears what stood on the row before and tells how far the trace is and how long it may take.
class Progress {
  public:
    Progress(Console& console, int32_t height)
        : console_(console), height_(height), start_(std::chrono::steady_clock::now()) {}

    void line(int32_t y) {
        if (!console_.is_terminal) {
            console_.out << "Now Tracing Scanline #: " << y + 1 << '\r';
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        console_.out << "\x1b[2K\r" << terminal_progress(y, height_, elapsed.count()) << '\r';
        console_.out.flush();
    }

  private:
    Console& console_;
    const int32_t height_;
    const std::chrono::steady_clock::time_point start_;
};

// Replays samples into the pixels of a scanline, in order: a pixel is its one sample's colour,
// or the rounded average of the final colours of its n x n samples.
class SampleReplay {
  public:
    SampleReplay(std::vector<ColorTriple>& pixels, int32_t n)
        : pixels_(pixels), per_pixel_(int64_t(n) * n) {}

    // The samples of a unit start at its first pixel.
    void start(int32_t x) {
        x_ = x;
        taken_ = 0;
        red_ = green_ = blue_ = 0;
    }

    void replay(const std::vector<TapeNode>& tape, int64_t count, Random& random) {
        const TapeNode* node = tape.data();
        for (int64_t i = 0; i < count; ++i) {
            const ColorTriple color = replay_tape(node, random);
            if (per_pixel_ == 1) {
                pixels_[size_t(x_++)] = color;
                continue;
            }
            red_ += color.red;
            green_ += color.green;
            blue_ += color.blue;
            if (++taken_ < per_pixel_) continue;
            const double n = double(per_pixel_);
            pixels_[size_t(x_++)] = {to_int(std::floor(double(red_) / n + 0.5)),
                                     to_int(std::floor(double(green_) / n + 0.5)),
                                     to_int(std::floor(double(blue_) / n + 0.5))};
            start(x_);
        }
    }

  private:
    std::vector<ColorTriple>& pixels_;
    const int64_t per_pixel_;
    int32_t x_ = 0;
    int64_t taken_ = 0;
    int64_t red_ = 0, green_ = 0, blue_ = 0;
};

void trace_sequential(const Scene& scene, const RenderSettings& settings, const View& view,
                      ImageWriter& image, RunStatistics& stats, Console& console,
                      const CastIndex* index, const StopRequest* stop, const TapeLimits& limits) {
    const int32_t width = std::max(settings.x_resolution, 0);
    RenderState state(scene, settings);
    state.cast_index = index;
    state.stop = stop;
    RayPacket packet;
    Random random;
    std::vector<ColorTriple> pixels(static_cast<size_t>(width));
    Progress progress(console, settings.y_resolution);
    SampleReplay replay(pixels, settings.antialias);
    const int64_t samples_per_pixel = int64_t(settings.antialias) * settings.antialias;
    for (int32_t y = 0; y < settings.y_resolution; ++y) {
        throw_if_stopped(stop);
        progress.line(y);
        state.stats = RunStatistics{};
        try {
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
            stats.merge(state.stats);
            throw;
        }
        stats.merge(state.stats);
        throw_if_stopped(stop);
        image.write_scanline(pixels.data());
    }
}

// A run of whole samples of one unit's tape.
struct TapePiece {
    std::vector<TapeNode> tape;
    int64_t samples = 0;
};

// A stretch of one scanline, the unit of parallel work. Units follow the picture's order; their
// length adapts to how much tape a pixel records, so that a unit's tape stays about the same
// size whatever the scene.
struct WorkUnit {
    int64_t index = -1;  // place in the picture's order; -1 for none
    int32_t y = 0;
    int32_t x_begin = 0;
    int32_t x_end = 0;
};

// One unit in flight: its pieces not yet replayed, and once traced, its counters and the
// failure that ended it, if any.
struct UnitSlot {
    WorkUnit unit;
    std::deque<TapePiece> pieces;
    RunStatistics stats;
    std::exception_ptr failure;
    bool done = false;
};

// Shared between the writer and the workers; everything is guarded by `mutex_`, and a few
// values are mirrored in atomics for the workers' cheap checks.
class UnitQueue {
  public:
    UnitQueue(int32_t width, int32_t height, unsigned workers, const TapeLimits& limits)
        : width_(width),
          height_(height),
          workers_(int64_t(workers)),
          limits_(limits),
          slots_(size_t(workers) * kWindowPerWorker) {}

    size_t piece_nodes() const { return limits_.piece_nodes; }

    // The next unit to trace; none when every unit is claimed or the trace is stopping.
    WorkUnit claim() {
        std::unique_lock lock(mutex_);
        claimable_.wait(lock, [&] {
            return stopping() || failed_ || next_y_ >= height_ ||
                   next_index_ < written_ + int64_t(slots_.size());
        });
        if (stopping() || failed_ || next_y_ >= height_) return {};
        const int32_t length = int32_t(std::clamp<double>(double(kUnitNodes) / nodes_per_pixel_,
                                                          1.0, double(width_ - next_x_)));
        const WorkUnit unit{next_index_++, next_y_, next_x_, next_x_ + length};
        next_x_ = unit.x_end;
        if (next_x_ >= width_) {
            next_x_ = 0;
            ++next_y_;
        }
        slot(unit.index).unit = unit;
        const bool wake_writer = unit.index == awaited_;
        lock.unlock();
        if (wake_writer) ready_.notify_one();
        return unit;
    }

    // The writer has left the trace; work in progress is dropped.
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    // Waits until unit k may hand on one more piece; false when the trace is stopping. The
    // unit the writer replays never waits, nor do the few after it while each holds less than
    // its share of the budget, so the trace always moves on every worker.
    bool wait_for_room(int64_t k, size_t held) {
        if (has_room(k, held)) return !stopping();
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopping() || has_room(k, held); });
        return !stopping();
    }

    // An empty tape to fill, from the spares when there is one.
    std::vector<TapeNode> spare_tape() {
        std::lock_guard lock(mutex_);
        if (spares_.empty()) return {};
        std::vector<TapeNode> tape = std::move(spares_.back());
        spares_.pop_back();
        spare_bytes_ -= tape.capacity() * sizeof(TapeNode);
        return tape;
    }

    void publish(int64_t k, TapePiece&& piece) {
        bool wake_writer = false;
        {
            std::lock_guard lock(mutex_);
            pending_ += bytes_of(piece);
            slot(k).pieces.push_back(std::move(piece));
            wake_writer = k == awaited_;
        }
        if (wake_writer) ready_.notify_one();
    }

    // Unit k is traced (`nodes` of tape over its pixels) or has failed.
    void finish(const WorkUnit& unit, const RunStatistics& stats, std::exception_ptr failure,
                size_t nodes) {
        bool wake_writer = false;
        const bool failed = bool(failure);
        {
            std::lock_guard lock(mutex_);
            UnitSlot& done = slot(unit.index);
            done.stats = stats;
            done.failure = std::move(failure);
            done.done = true;
            // Later units would never be written; earlier ones are still needed.
            if (failed) failed_ = true;
            if (unit.x_end > unit.x_begin) {
                const double measured = double(nodes) / (unit.x_end - unit.x_begin);
                nodes_per_pixel_ = std::max(0.5 * (nodes_per_pixel_ + measured), 1.0);
            }
            wake_writer = unit.index == awaited_;
        }
        if (wake_writer) ready_.notify_one();
        if (failed) wake_all();
    }

    // The writer's unit k once it is claimed; none when the picture has no unit k. Throws
    // Interrupted when a stop is requested while it waits.
    WorkUnit wait_claimed(int64_t k, const StopRequest* stop) {
        std::unique_lock lock(mutex_);
        awaited_ = k;
        while (slot(k).unit.index != k && !(next_y_ >= height_ && next_index_ <= k)) {
            wait_polling(lock, stop);
        }
        awaited_ = -1;
        const WorkUnit unit = slot(k).unit;
        if (unit.index != k) return {};
        writer_unit_ = k;
        lock.unlock();
        room_.notify_all();
        return unit;
    }

    // The next piece of unit k into `piece`, waiting for it; false once the unit is traced
    // and every piece taken. Throws Interrupted when a stop is requested meanwhile.
    bool next_piece(int64_t k, TapePiece& piece, const StopRequest* stop) {
        std::unique_lock lock(mutex_);
        UnitSlot& waited = slot(k);
        awaited_ = k;
        while (waited.pieces.empty() && !waited.done) wait_polling(lock, stop);
        awaited_ = -1;
        if (waited.pieces.empty()) return false;
        piece = std::move(waited.pieces.front());
        waited.pieces.pop_front();
        return true;
    }

    // The writer has replayed `piece`: its bytes leave the budget and its tape is kept for
    // reuse while the spares stay small.
    void release(TapePiece& piece) {
        {
            std::lock_guard lock(mutex_);
            const size_t bytes = bytes_of(piece);
            pending_ -= bytes;
            if (spares_.size() < slots_.size() && spare_bytes_ + bytes <= kSpareBytes) {
                piece.tape.clear();
                spares_.push_back(std::move(piece.tape));
                spare_bytes_ += bytes;
            }
        }
        piece.tape = {};
        room_.notify_all();
    }

    // Unit k once next_piece has said it is traced: the writer's alone until mark_written.
    const UnitSlot& traced(int64_t k) { return slot(k); }

    // Unit k is written; its slot takes a new unit. The slot is emptied here, not when
    // claimed, so the writer never mistakes the old unit for the new one.
    void mark_written(int64_t k) {
        {
            std::lock_guard lock(mutex_);
            UnitSlot& freed = slot(k);
            freed.unit = WorkUnit{};
            freed.pieces.clear();
            freed.failure = nullptr;
            freed.done = false;
            written_ = k + 1;
        }
        claimable_.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_all();
    }

  private:
    // Tape nodes a unit is sized to record (256 KiB): a whole scanline of an ordinary scene,
    // a single pixel behind facing mirrors.
    static constexpr size_t kUnitNodes = (size_t(256) << 10) / sizeof(TapeNode);
    // Replayed tapes kept for reuse, in bytes.
    static constexpr size_t kSpareBytes = size_t(16) << 20;

    static size_t bytes_of(const TapePiece& piece) {
        return piece.tape.capacity() * sizeof(TapeNode);
    }
    UnitSlot& slot(int64_t k) { return slots_[size_t(k) % slots_.size()]; }

    bool has_room(int64_t k, size_t held) const {
        const int64_t writer = writer_unit_.load(std::memory_order_relaxed);
        return pending_.load(std::memory_order_relaxed) <= limits_.pending_bytes || k == writer ||
               (k < writer + workers_ && held < limits_.pending_bytes / size_t(workers_));
    }

    void wait_polling(std::unique_lock<std::mutex>& lock, const StopRequest* stop) {
        ready_.wait_for(lock, kStopPoll);
        if (stop_requested(stop)) {
            awaited_ = -1;
            lock.unlock();
            throw_if_stopped(stop);
        }
    }

    void wake_all() {
        claimable_.notify_all();
        room_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable claimable_;
    std::condition_variable ready_;
    std::condition_variable room_;
    const int32_t width_;
    const int32_t height_;
    const int64_t workers_;
    const TapeLimits limits_;
    int64_t next_index_ = 0;
    int32_t next_y_ = 0;
    int32_t next_x_ = 0;
    double nodes_per_pixel_ = 64.0;  // until units are measured, assume a heavy scene
    int64_t written_ = 0;
    int64_t awaited_ = -1;               // the unit the writer waits for, if any
    bool failed_ = false;                // a unit failed: nothing after it is claimed
    std::atomic<bool> stopping_{false};  // the writer has left: everything stops
    std::atomic<size_t> pending_{0};
    std::atomic<int64_t> writer_unit_{-1};
    std::vector<UnitSlot> slots_;
    std::vector<std::vector<TapeNode>> spares_;
    size_t spare_bytes_ = 0;
};

// A worker's part of a unit: traced piece by piece and handed to the writer.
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
            if (!queue.wait_for_room(unit.index, held)) break;
            TapePiece piece;
            state.tape = queue.spare_tape();
            const int64_t first = q;
            trace_piece(state, packet, view, unit.y, q, end, queue.piece_nodes(),
                        [&] { return queue.stopping(); });
            piece.samples = q - first;
            nodes += state.tape.size();
            held += state.tape.capacity() * sizeof(TapeNode);
            piece.tape = std::move(state.tape);
            state.tape = {};
            queue.publish(unit.index, std::move(piece));
        } while (q < end && !queue.stopping());
    } catch (...) {
        failure = std::current_exception();
    }
    queue.finish(unit, state.stats, std::move(failure), nodes);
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
            for (WorkUnit unit = queue_.claim(); unit.index >= 0; unit = queue_.claim()) {
                trace_unit(state, packet, own_view, unit, queue_);
            }
        });
        return started;
    }

  private:
    UnitQueue& queue_;
    WorkerPool& pool_;
};

// False when no worker thread could be started; nothing has been traced or printed then.
bool trace_parallel(const Scene& scene, const RenderSettings& settings, const View& view,
                    ImageWriter& image, RunStatistics& stats, Console& console, WorkerPool& pool,
                    unsigned workers, const CastIndex* index, const StopRequest* stop,
                    const TapeLimits& limits) {
    const int32_t width = std::max(settings.x_resolution, 0);
    UnitQueue queue(width, settings.y_resolution, workers, limits);
    Random random;
    std::vector<ColorTriple> pixels(static_cast<size_t>(width));
    WorkerGroup group(queue, pool);
    if (group.start(workers, scene, settings, view, index, stop) == 0) return false;
    Progress progress(console, settings.y_resolution);
    SampleReplay replay(pixels, settings.antialias);
    TapePiece piece;
    for (int64_t k = 0;; ++k) {
        throw_if_stopped(stop);
        const WorkUnit unit = queue.wait_claimed(k, stop);
        if (unit.index < 0) break;
        if (unit.x_begin == 0) progress.line(unit.y);
        replay.start(unit.x_begin);
        while (queue.next_piece(k, piece, stop)) {
            replay.replay(piece.tape, piece.samples, random);
            queue.release(piece);
        }
        const UnitSlot& traced = queue.traced(k);
        stats.merge(traced.stats);
        if (traced.failure) std::rethrow_exception(traced.failure);
        if (unit.x_end == width) {
            throw_if_stopped(stop);
            image.write_scanline(pixels.data());
        }
        queue.mark_written(k);
    }
    return true;
}

}  // namespace

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  const StopRequest* stop, TracePhases* phases) {
    // Building the index costs about as much as a few hundred rays through the plain walk of
    // the same lists, so a picture of fewer pixels than that is traced without it.
    constexpr int64_t kIndexWorthPixels = 256;
    const int64_t pixels =
        int64_t(std::max(settings.x_resolution, 0)) * std::max(settings.y_resolution, 0);
    const CastMethod method =
        pixels >= kIndexWorthPixels ? CastMethod::kIndexed : CastMethod::kPlainWalk;
    trace_screen(scene, settings, view, image, stats, console, thread_count, method, stop, {},
                 phases);
}

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  CastMethod method, const StopRequest* stop, const TapeLimits& limits,
                  TracePhases* phases) {
    console.set_text_position(kProgressRow, kProgressColumn);
    // The threads of the index build and of the trace; none for one CPU.
    const unsigned threads = std::min(thread_count, kMaxWorkers);
    WorkerPool pool(threads > 1 ? threads : 0);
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
    const unsigned workers = std::min<unsigned>(
        {thread_count, kMaxWorkers, unsigned(std::max(settings.y_resolution, 0))});
    if (workers > 1 && trace_parallel(scene, settings, view, image, stats, console, pool, workers,
                                      index, stop, limits)) {
        return;
    }
    trace_sequential(scene, settings, view, image, stats, console, index, stop, limits);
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

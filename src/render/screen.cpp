// The screen trace: every pixel once, scanline by scanline from the top, left to right.
//
// Parallel scheme. Workers take scanlines in increasing order and trace them into tapes
// (see render/tracing.h): all geometry and counting, but no random numbers. The calling
// thread is the writer: it handles scanlines strictly in order - prints the progress line,
// replays the tapes with the one dither sequence, writes the scanline - so the image and the
// console text are those of a one-thread trace. Counters are kept per scanline and merged by
// the writer in order. A failure while tracing scanline k is kept with k; the writer reaches
// k, prints its progress line, stops the workers and rethrows, so the file holds exactly
// scanlines 0 .. k-1 and the counters are those of a one-thread trace up to the failure.
//
// Memory. A pixel's tape holds a node per ray, and with mirrors and glass at a zero
// threshold a pixel may trace thousands of rays, so a scanline's tape is handed to the
// writer in pieces of a fixed size as it grows. The bytes of all pieces traced and not yet
// replayed share one budget: a worker that would start a piece over budget waits, unless
// its scanline is the one the writer needs next. A worker runs at most `window` scanlines
// ahead of the writer.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "geometry/numeric.h"
#include "render/accel.h"
#include "render/render.h"
#include "render/tracing.h"

namespace vantrel {

namespace {

// Where the progress line stands on a terminal.
constexpr int kProgressRow = 1;
constexpr int kProgressColumn = 19;

// Scanlines a worker may trace ahead of the writer, per worker.
constexpr int32_t kWindowPerWorker = 8;
// More workers than this would not make the single writer faster, and each may hold a
// piece in progress beyond the budget.
constexpr unsigned kMaxWorkers = 64;
// How often a writer waiting for a scanline looks for a stop request.
constexpr std::chrono::milliseconds kStopPoll{50};

void throw_if_stopped(const StopRequest* stop) {
    if (stop == nullptr) return;
    if (const int signal = stop->load(std::memory_order_relaxed); signal != 0) {
        throw TraceInterrupted(signal);
    }
}

bool stop_requested(const StopRequest* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

// Traces the pixels of scanline y from column x on into state.tape, until the tape holds a
// piece, the scanline ends or `quit` says so. `x` ends after the last pixel traced whole.
template <typename Quit>
void trace_piece(RenderState& state, const View& view, int32_t y, int32_t& x, int32_t width,
                 SceneObject& ray, size_t piece_nodes, Quit quit) {
    while (x < width && state.tape.size() < piece_nodes && !quit()) {
        make_primary_ray(view, x, y, ray);
        state.depth = 0;
        state.secondary_in_pixel = 0;
        trace_ray(state, ray, 1.0f);
        ++state.stats.primary_rays;
        ++x;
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

// Replays `count` pixels of a tape into `pixels` from column x on.
void replay_pixels(const std::vector<TapeNode>& tape, int32_t count, Random& random,
                   std::vector<ColorTriple>& pixels, int32_t& x) {
    const TapeNode* node = tape.data();
    for (int32_t i = 0; i < count; ++i) pixels[size_t(x++)] = replay_tape(node, random);
}

void trace_sequential(const Scene& scene, const RenderSettings& settings, const View& view,
                      ImageWriter& image, RunStatistics& stats, Console& console,
                      const CastIndex* index, const StopRequest* stop, const TapeLimits& limits) {
    const int32_t width = std::max(settings.x_resolution, 0);
    RenderState state(scene, settings);
    state.cast_index = index;
    Random random;
    std::vector<ColorTriple> pixels(static_cast<size_t>(width));
    SceneObject ray = new_ray();
    Progress progress(console, settings.y_resolution);
    for (int32_t y = 0; y < settings.y_resolution; ++y) {
        throw_if_stopped(stop);
        progress.line(y);
        state.stats = RunStatistics{};
        try {
            int32_t x = 0;
            while (x < width) {
                state.tape.clear();
                const int32_t first = x;
                trace_piece(state, view, y, x, width, ray, limits.piece_nodes,
                            [&] { return stop_requested(stop); });
                int32_t at = first;
                replay_pixels(state.tape, x - first, random, pixels, at);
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

// A run of whole pixels of one scanline's tape.
struct TapePiece {
    std::vector<TapeNode> tape;
    int32_t pixels = 0;
};

// One scanline in flight: its pieces not yet replayed, and once traced, its counters and the
// failure that ended it, if any.
struct LineSlot {
    std::deque<TapePiece> pieces;
    RunStatistics stats;
    std::exception_ptr failure;
    bool done = false;
};

// Shared between the writer and the workers; everything is guarded by `mutex_`, and a few
// values are mirrored in atomics for the workers' cheap checks.
class LineQueue {
  public:
    LineQueue(int32_t height, int32_t window, const TapeLimits& limits)
        : height_(height), limits_(limits), lines_(size_t(window)) {}

    size_t piece_nodes() const { return limits_.piece_nodes; }

    // The next scanline to trace, or -1 when there is none or the trace is stopping.
    int32_t claim() {
        std::unique_lock lock(mutex_);
        claimable_.wait(lock, [&] {
            return stopping() || failed_ || next_ >= height_ || next_ < window_end();
        });
        if (stopping() || failed_ || next_ >= height_) return -1;
        return next_++;
    }

    // The writer has left the trace; work in progress is dropped.
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    // Waits until a new piece of scanline y fits the budget; false when the trace is
    // stopping. The writer's own scanline never waits, so the trace always moves.
    bool wait_for_room(int32_t y) {
        if (pending_.load(std::memory_order_relaxed) <= limits_.pending_bytes ||
            y == writer_line_.load(std::memory_order_relaxed)) {
            return !stopping();
        }
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
            return stopping() || pending_.load() <= limits_.pending_bytes ||
                   y == writer_line_.load();
        });
        return !stopping();
    }

    // An empty tape to fill, from the spares when there is one.
    std::vector<TapeNode> spare_tape() {
        std::lock_guard lock(mutex_);
        if (spares_.empty()) return {};
        std::vector<TapeNode> tape = std::move(spares_.back());
        spares_.pop_back();
        return tape;
    }

    void publish(int32_t y, TapePiece&& piece) {
        bool wake_writer = false;
        {
            std::lock_guard lock(mutex_);
            pending_ += bytes_of(piece);
            line(y).pieces.push_back(std::move(piece));
            wake_writer = y == awaited_;
        }
        if (wake_writer) ready_.notify_one();
    }

    void finish(int32_t y, const RunStatistics& stats, std::exception_ptr failure) {
        bool wake_writer = false;
        bool failed = bool(failure);
        {
            std::lock_guard lock(mutex_);
            LineSlot& slot = line(y);
            slot.stats = stats;
            slot.failure = std::move(failure);
            slot.done = true;
            // Later lines would never be written; earlier ones are still needed.
            if (failed) failed_ = true;
            wake_writer = y == awaited_;
        }
        if (wake_writer) ready_.notify_one();
        if (failed) wake_all();
    }

    // The writer starts on scanline y: its worker may go on over budget.
    void begin_line(int32_t y) {
        {
            std::lock_guard lock(mutex_);
            writer_line_ = y;
        }
        room_.notify_all();
    }

    // The next piece of scanline y into `piece`, waiting for it; false once the scanline is
    // traced and every piece taken. Throws TraceInterrupted when a stop is requested.
    bool next_piece(int32_t y, TapePiece& piece, const StopRequest* stop) {
        std::unique_lock lock(mutex_);
        LineSlot& slot = line(y);
        awaited_ = y;
        while (slot.pieces.empty() && !slot.done) {
            ready_.wait_for(lock, kStopPoll);
            if (stop_requested(stop)) {
                awaited_ = -1;
                lock.unlock();
                throw_if_stopped(stop);
            }
        }
        awaited_ = -1;
        if (slot.pieces.empty()) return false;
        piece = std::move(slot.pieces.front());
        slot.pieces.pop_front();
        return true;
    }

    // The writer has replayed `piece`: its bytes leave the budget and its tape is kept for
    // reuse unless it grew large.
    void release(TapePiece& piece) {
        {
            std::lock_guard lock(mutex_);
            pending_ -= bytes_of(piece);
            if (piece.tape.capacity() <= 2 * limits_.piece_nodes &&
                spares_.size() < lines_.size()) {
                piece.tape.clear();
                spares_.push_back(std::move(piece.tape));
            }
        }
        piece.tape = {};
        room_.notify_all();
    }

    LineSlot& line(int32_t y) { return lines_[size_t(y) % lines_.size()]; }

    // One more line fits the window, so one waiting worker may claim it. The slot is emptied
    // here, not when claimed, so the writer never mistakes the old line for the new one.
    void mark_written(int32_t y) {
        {
            std::lock_guard lock(mutex_);
            LineSlot& slot = line(y);
            slot.pieces.clear();
            slot.failure = nullptr;
            slot.done = false;
            written_ = y + 1;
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
    static size_t bytes_of(const TapePiece& piece) {
        return piece.tape.capacity() * sizeof(TapeNode);
    }
    int32_t window_end() const { return written_ + int32_t(lines_.size()); }
    void wake_all() {
        claimable_.notify_all();
        room_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable claimable_;
    std::condition_variable ready_;
    std::condition_variable room_;
    const int32_t height_;
    const TapeLimits limits_;
    int32_t next_ = 0;
    int32_t written_ = 0;
    int32_t awaited_ = -1;               // the line the writer waits for, if any
    bool failed_ = false;                // a line failed: nothing after it is claimed
    std::atomic<bool> stopping_{false};  // the writer has left: everything stops
    std::atomic<size_t> pending_{0};
    std::atomic<int32_t> writer_line_{-1};
    std::vector<LineSlot> lines_;
    std::vector<std::vector<TapeNode>> spares_;
};

// A worker's part of scanline y: traced piece by piece and handed to the writer.
void trace_line(RenderState& state, const View& view, int32_t y, int32_t width, SceneObject& ray,
                LineQueue& queue) {
    state.stats = RunStatistics{};
    std::exception_ptr failure;
    try {
        int32_t x = 0;
        do {
            if (!queue.wait_for_room(y)) break;
            TapePiece piece;
            state.tape = queue.spare_tape();
            const int32_t first = x;
            trace_piece(state, view, y, x, width, ray, queue.piece_nodes(),
                        [&] { return queue.stopping(); });
            piece.pixels = x - first;
            piece.tape = std::move(state.tape);
            state.tape = {};
            queue.publish(y, std::move(piece));
        } while (x < width && !queue.stopping());
    } catch (...) {
        failure = std::current_exception();
    }
    queue.finish(y, state.stats, std::move(failure));
}

// Stops and joins the workers however the writer leaves, so no worker outlives the trace.
class WorkerGroup {
  public:
    explicit WorkerGroup(LineQueue& queue) : queue_(queue) {}
    ~WorkerGroup() {
        queue_.stop();
        for (std::thread& worker : workers_) worker.join();
    }
    // Starts up to `count` workers and returns how many run; the system may refuse threads.
    unsigned start(unsigned count, const Scene& scene, const RenderSettings& settings,
                   const View& view, int32_t width, const CastIndex* index) {
        try {
            for (unsigned i = 0; i < count; ++i) {
                workers_.emplace_back([this, &scene, &settings, &view, width, index] {
                    RenderState state(scene, settings);
                    state.cast_index = index;
                    SceneObject ray = new_ray();
                    for (int32_t y = queue_.claim(); y >= 0; y = queue_.claim()) {
                        trace_line(state, view, y, width, ray, queue_);
                    }
                });
            }
        } catch (const std::system_error&) {
        }
        return unsigned(workers_.size());
    }

  private:
    LineQueue& queue_;
    std::vector<std::thread> workers_;
};

// False when no worker thread could be started; nothing has been traced or printed then.
bool trace_parallel(const Scene& scene, const RenderSettings& settings, const View& view,
                    ImageWriter& image, RunStatistics& stats, Console& console, unsigned workers,
                    const CastIndex* index, const StopRequest* stop, const TapeLimits& limits) {
    const int32_t width = std::max(settings.x_resolution, 0);
    const int32_t height = settings.y_resolution;
    LineQueue queue(height, int32_t(workers) * kWindowPerWorker, limits);
    Random random;
    std::vector<ColorTriple> pixels(static_cast<size_t>(width));
    WorkerGroup group(queue);
    if (group.start(workers, scene, settings, view, width, index) == 0) return false;
    TapePiece piece;
    Progress progress(console, height);
    for (int32_t y = 0; y < height; ++y) {
        throw_if_stopped(stop);
        progress.line(y);
        queue.begin_line(y);
        int32_t x = 0;
        while (queue.next_piece(y, piece, stop)) {
            replay_pixels(piece.tape, piece.pixels, random, pixels, x);
            queue.release(piece);
        }
        LineSlot& line = queue.line(y);
        stats.merge(line.stats);
        if (line.failure) std::rethrow_exception(line.failure);
        throw_if_stopped(stop);
        image.write_scanline(pixels.data());
        queue.mark_written(y);
    }
    return true;
}

}  // namespace

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  const StopRequest* stop) {
    // Building the index costs about as much as a few hundred rays through the plain walk of
    // the same lists, so a picture of fewer pixels than that is traced without it.
    constexpr int64_t kIndexWorthPixels = 256;
    const int64_t pixels =
        int64_t(std::max(settings.x_resolution, 0)) * std::max(settings.y_resolution, 0);
    const CastMethod method =
        pixels >= kIndexWorthPixels ? CastMethod::kIndexed : CastMethod::kPlainWalk;
    trace_screen(scene, settings, view, image, stats, console, thread_count, method, stop);
}

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  CastMethod method, const StopRequest* stop, const TapeLimits& limits) {
    console.set_text_position(kProgressRow, kProgressColumn);
    // Built once, read by every thread.
    CastIndex built;
    const CastIndex* index = nullptr;
    if (method == CastMethod::kIndexed) {
        built = build_cast_index(scene.world);
        index = &built;
    }
    const unsigned workers = std::min<unsigned>(
        {thread_count, kMaxWorkers, unsigned(std::max(settings.y_resolution, 0))});
    if (workers > 1 && trace_parallel(scene, settings, view, image, stats, console, workers, index,
                                      stop, limits)) {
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
                          static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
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
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return unsigned(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vantrel

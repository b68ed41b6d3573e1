// The screen trace: every pixel once, scanline by scanline from the top, left to right.
//
// Parallel scheme. Workers take scanlines in increasing order and trace them into tapes
// (see render/tracing.h): all geometry and counting, but no random numbers. The calling
// thread is the writer: it handles scanlines strictly in order - prints the progress line,
// replays the tape with the one dither sequence, writes the scanline - so the image and the
// console text are those of a one-thread trace. A worker may run at most `window` scanlines
// ahead of the writer, which bounds the memory held in tapes. Counters are kept per scanline
// and merged by the writer in order. A failure while tracing scanline k is kept with k; the
// writer reaches k, prints its progress line, stops the workers and rethrows, so the file
// holds exactly scanlines 0 .. k-1 and the counters are those of a one-thread trace up to the
// failure.
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// One scanline's trace: its tape, its counters and the failure that ended it, if any.
struct TracedLine {
    std::vector<TapeNode> tape;
    RunStatistics stats;
    std::exception_ptr failure;
    bool ready = false;
};

// Traces scanline y into `line`. The state's tape and counters are the line's while it runs;
// a failure is kept, not thrown.
void trace_line(RenderState& state, const View& view, int32_t y, int32_t width, TracedLine& line) {
    state.tape.swap(line.tape);
    state.tape.clear();
    state.stats = RunStatistics{};
    line.failure = nullptr;
    try {
        SceneObject ray = new_ray();
        for (int32_t x = 0; x < width; ++x) {
            make_primary_ray(view, x, y, ray);
            state.depth = 0;
            state.secondary_in_pixel = 0;
            trace_ray(state, ray, 1.0f);
            ++state.stats.primary_rays;
        }
    } catch (...) {
        line.failure = std::current_exception();
    }
    state.tape.swap(line.tape);
    line.stats = state.stats;
}

void print_progress(Console& console, int32_t y) {
    console.out << "Now Tracing Scanline #: " << y + 1 << '\r';
    if (console.is_terminal) console.out.flush();
}

// The writer's part of scanline y once it is traced: replay and output, or the line's
// failure.
void finish_line(TracedLine& line, Random& random, std::vector<ColorTriple>& pixels,
                 ImageWriter& image, RunStatistics& stats) {
    stats.merge(line.stats);
    if (line.failure) std::rethrow_exception(line.failure);
    const TapeNode* node = line.tape.data();
    for (ColorTriple& pixel : pixels) pixel = replay_tape(node, random);
    image.write_scanline(pixels.data());
}

void trace_sequential(const Scene& scene, const RenderSettings& settings, const View& view,
                      ImageWriter& image, RunStatistics& stats, Console& console,
                      const CastIndex* index) {
    const int32_t width = std::max(settings.x_resolution, 0);
    RenderState state(scene, settings);
    state.cast_index = index;
    TracedLine line;
    Random random;
    std::vector<ColorTriple> pixels(static_cast<size_t>(width));
    for (int32_t y = 0; y < settings.y_resolution; ++y) {
        print_progress(console, y);
        trace_line(state, view, y, width, line);
        finish_line(line, random, pixels, image, stats);
    }
}

// Shared between the writer and the workers; everything but the lines' contents is guarded
// by `mutex`. A line's contents belong to the worker that claimed it until it is ready, then
// to the writer until it has been written.
class LineQueue {
  public:
    LineQueue(int32_t height, int32_t window) : height_(height), lines_(size_t(window)) {}

    // The next scanline to trace, or -1 when there is none or the trace is stopping.
    int32_t claim() {
        std::unique_lock lock(mutex_);
        claimable_.wait(
            lock, [&] { return stopping_ || next_ >= height_ || next_ < written_ + window(); });
        if (stopping_ || next_ >= height_) return -1;
        return next_++;
    }

    TracedLine& line(int32_t y) { return lines_[size_t(y) % lines_.size()]; }

    // Wakes only whoever the news concerns: the writer when it waits for this very line, the
    // workers only when a failure stops the trace.
    void mark_ready(int32_t y) {
        bool wake_writer = false;
        bool failed = false;
        {
            std::lock_guard lock(mutex_);
            line(y).ready = true;
            failed = bool(line(y).failure);
            if (failed) stopping_ = true;  // later lines would never be written
            wake_writer = y == awaited_;
        }
        if (wake_writer) ready_.notify_one();
        if (failed) claimable_.notify_all();
    }

    TracedLine& wait_ready(int32_t y) {
        std::unique_lock lock(mutex_);
        awaited_ = y;
        ready_.wait(lock, [&] { return line(y).ready; });
        awaited_ = -1;
        return line(y);
    }

    // One more line fits the window, so one waiting worker may claim it.
    void mark_written(int32_t y) {
        {
            std::lock_guard lock(mutex_);
            line(y).ready = false;
            written_ = y + 1;
        }
        claimable_.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        claimable_.notify_all();
    }

  private:
    int32_t window() const { return int32_t(lines_.size()); }

    std::mutex mutex_;
    std::condition_variable claimable_;
    std::condition_variable ready_;
    const int32_t height_;
    int32_t next_ = 0;
    int32_t written_ = 0;
    int32_t awaited_ = -1;  // the line the writer waits for, if any
    bool stopping_ = false;
    std::vector<TracedLine> lines_;
};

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
                    for (int32_t y = queue_.claim(); y >= 0; y = queue_.claim()) {
                        trace_line(state, view, y, width, queue_.line(y));
                        queue_.mark_ready(y);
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
                    const CastIndex* index) {
    const int32_t width = std::max(settings.x_resolution, 0);
    const int32_t height = settings.y_resolution;
    LineQueue queue(height, int32_t(workers) * kWindowPerWorker);
    Random random;
    std::vector<ColorTriple> pixels(static_cast<size_t>(width));
    WorkerGroup group(queue);
    if (group.start(workers, scene, settings, view, width, index) == 0) return false;
    for (int32_t y = 0; y < height; ++y) {
        print_progress(console, y);
        TracedLine& line = queue.wait_ready(y);
        finish_line(line, random, pixels, image, stats);
        queue.mark_written(y);
    }
    return true;
}

}  // namespace

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console,
                  unsigned thread_count) {
    // Building the index costs about as much as a few hundred rays through the plain walk of
    // the same lists, so a picture of fewer pixels than that is traced without it.
    constexpr int64_t kIndexWorthPixels = 256;
    const int64_t pixels =
        int64_t(std::max(settings.x_resolution, 0)) * std::max(settings.y_resolution, 0);
    const CastMethod method =
        pixels >= kIndexWorthPixels ? CastMethod::kIndexed : CastMethod::kPlainWalk;
    trace_screen(scene, settings, view, image, stats, console, thread_count, method);
}

void trace_screen(const Scene& scene, const RenderSettings& settings, const View& view,
                  ImageWriter& image, RunStatistics& stats, Console& console, unsigned thread_count,
                  CastMethod method) {
    console.set_text_position(kProgressRow, kProgressColumn);
    // Built once, read by every thread.
    CastIndex built;
    const CastIndex* index = nullptr;
    if (method == CastMethod::kIndexed) {
        built = build_cast_index(scene.world);
        index = &built;
    }
    const unsigned workers =
        std::min<unsigned>(thread_count, unsigned(std::max(settings.y_resolution, 0)));
    if (workers > 1 &&
        trace_parallel(scene, settings, view, image, stats, console, workers, index)) {
        return;
    }
    trace_sequential(scene, settings, view, image, stats, console, index);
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
